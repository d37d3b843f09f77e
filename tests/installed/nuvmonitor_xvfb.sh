#!/usr/bin/env bash
# Runs nuvmonitor's window test (built against the install by build_installed.sh) on Xvfb with
# openbox, against the server stand-in and a fresh Firebird database holding one login, at two
# font resolutions. Screenshots go to BUILD_DIR/installed/screenshots/dpi<N>.
#   nuvmonitor_xvfb.sh BUILD_DIR SOURCE_DIR STAND_IN_PROGRAM
set -euo pipefail
build=$1
source=$2
export NUVMONITOR_SERVERSIM=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

program=$build/installed/nuvmonitor/nuvmonitor_test
# The staging prefix is not on the loader's path, and installed libraries carry no run path.
export LD_LIBRARY_PATH=$build/installed/stage/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
[ -x "$program" ] || fail "$program not built"
command -v xvfb-run >/dev/null || fail "xvfb-run missing (scripts/setup installs it)"
command -v openbox >/dev/null || fail "openbox missing (scripts/setup installs it)"

work=$(mktemp -d)
db=/var/lib/firebird/3.0/data/nuvmonitor-test-$$.fdb
cleanup() {
  as_root rm -f "$db"
  rm -rf "$work"
}
trap cleanup EXIT

export NUVMONITOR_USER=monitor NUVMONITOR_PASSWORD='Leitstelle 112'
export NUV_LOGIN_HASH_PREFIX='#mon' NUV_LOGIN_HASH_SUFFIX='!'
digest=$(printf '%s' "${NUV_LOGIN_HASH_PREFIX}${NUVMONITOR_USER}:${NUVMONITOR_PASSWORD}${NUV_LOGIN_HASH_SUFFIX}" |
  md5sum | cut -d' ' -f1)
printf "INSERT INTO BENUTZER (BENUTZERNAME, PASSWORT, ADMINRECHTE) VALUES ('%s', '%s', 7);\nCOMMIT;\n" \
  "$NUVMONITOR_USER" "$digest" >"$work/login.sql"
"$source/scripts/firebird" create "$db" "$source/tests/fixtures/schema.sql" "$work/login.sql" >/dev/null
export NUVMONITOR_DB=$db
NUVSIM_DB_PASSWORD=$(as_root sed -n 's/^ISC_PASSWORD=//p' /etc/firebird/3.0/SYSDBA.password | tr -d '"')
export NUVSIM_DB_PASSWORD
export QT_QPA_PLATFORM=xcb

# The test starts once openbox manages the screen, so that no window is reparented midway.
cat >"$work/session.sh" <<'SESSION'
ready=$(mktemp -u)
openbox --startup "touch $ready" >/dev/null 2>&1 &
wm=$!
for _ in $(seq 1 300); do [ -e "$ready" ] && break; sleep 0.1; done
rm -f "$ready"
status=0
"$@" || status=$?
kill $wm
exit $status
SESSION
for dpi in 96 144; do
  export QT_FONT_DPI=$dpi NUVMONITOR_SHOTS=$build/installed/screenshots/dpi$dpi
  xvfb-run -a -s "-screen 0 1280x1024x24" bash "$work/session.sh" "$program" ||
    fail "window test at $dpi dpi"
done
echo "nuvmonitor ok; screenshots in $build/installed/screenshots"
