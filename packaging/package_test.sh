#!/usr/bin/env bash
# Builds the Debian package and checks it: metadata and computed dependencies, the files with
# their modes, the systemd units, and the installed close tool run as the service user against
# Firebird and the server stand-in, with its log beside the program and its entries on
# standard error with their syslog priorities.
#   package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || skip "needs root to create the service user and run the tool as it"

work=$(mktemp -d)
chmod 755 "$work"
server=""
db=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  [ -n "$db" ] && rm -f "$db"
  rm -rf "$work"
}
trap cleanup EXIT

(cd "$build" && cpack -G DEB -B "$work/package" >/dev/null) || fail "cpack"
deb=$(ls "$work"/package/nuv-autoclose_*.deb)

info=$(dpkg-deb --info "$deb")
grep -q '^ Package: nuv-autoclose$' <<<"$info" || fail "package name"
depends=$(sed -n 's/^ Depends: //p' <<<"$info")
for lib in libqt6core6 libqt6network6 libqt6widgets6 libfbclient2 libpugixml1v5 adduser; do
  grep -q "$lib" <<<"$depends" || fail "dependency $lib missing in: $depends"
done
for script in postinst prerm postrm conffiles; do
  dpkg-deb --info "$deb" "$script" >/dev/null || fail "control file $script missing"
done
dpkg-deb --info "$deb" conffiles | grep -qx /etc/nuv/nuv.ini || fail "nuv.ini is no conffile"

contents=$(dpkg-deb --contents "$deb")
expect() {  # mode path
  grep -Eq "^$1 root/root .* \./$2\$" <<<"$contents" || fail "missing or wrong mode: $1 $2"
}
expect '-rwxr-xr-x' 'opt/nuv/closetool/nuvcloseeinsatz'
expect 'drwxr-xr-x' 'opt/nuv/closetool/Logs/'
expect '-rwxr-xr-x' 'opt/nuv/tools/nuvserver-sim'
expect '-rw-r-----' 'etc/nuv/nuv.ini'
expect '-rw-r--r--' 'etc/default/nuvcloseeinsatz'
expect '-rw-r--r--' 'lib/systemd/system/nuvcloseeinsatz.service'
expect '-rw-r--r--' 'lib/systemd/system/nuvcloseeinsatz.timer'

root="$work/root"
dpkg-deb -x "$deb" "$root"

if command -v systemd-analyze >/dev/null; then
  # Verified as installed, but with the program where the package was unpacked.
  units="$work/units"
  mkdir -p "$units"
  for unit in nuvcloseeinsatz.service nuvcloseeinsatz.timer; do
    sed "s|/opt/nuv|$root/opt/nuv|g" "$root/lib/systemd/system/$unit" >"$units/$unit"
  done
  systemd-analyze verify "$units/nuvcloseeinsatz.service" "$units/nuvcloseeinsatz.timer" ||
    fail "systemd-analyze verify"
else
  echo "systemd-analyze not present: unit files not verified"
fi

# What the package's postinst does on a real installation.
getent passwd nuv >/dev/null || adduser --system --group --no-create-home --home /opt/nuv nuv >/dev/null
chown root:nuv "$root/opt/nuv/closetool" && chmod 1775 "$root/opt/nuv/closetool"
chown nuv:nuv "$root/opt/nuv/closetool/Logs" && chmod 0750 "$root/opt/nuv/closetool/Logs"
chmod 755 "$root" "$root/opt" "$root/opt/nuv"

db=/var/lib/firebird/3.0/data/nuv-package-test-$$.fdb
"$source/scripts/firebird" create "$db" "$source/tests/fixtures/schema.sql" >/dev/null
password=$(sed -n 's/^ISC_PASSWORD=//p' /etc/firebird/3.0/SYSDBA.password | tr -d '"')
NUVSIM_DB_PASSWORD="$password" "$root/opt/nuv/tools/nuvserver-sim" --port 2200 \
  --db-host 127.0.0.1 --db-name "$db" --db-user SYSDBA --enq-interval 0 \
  >"$work/telegrams.txt" 2>"$work/server.txt" &
server=$!
for _ in $(seq 1 100); do
  grep -q listening "$work/server.txt" 2>/dev/null && break
  sleep 0.1
done

status=0
runuser -u nuv -- env -i PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen \
  "$root/opt/nuv/closetool/nuvcloseeinsatz" 2>"$work/journal.txt" || status=$?
[ "$status" -eq 0 ] || { cat "$work/journal.txt" >&2; fail "close tool ended with status $status"; }

log="$root/opt/nuv/closetool/nuvcloseeinsatz.log"
[ -f "$log" ] || fail "no log beside the program"
[ "$(stat -c %U "$log")" = nuv ] || fail "log not written by the service user"
grep -q 'Hinweis   | Close-Tool wird gestartet, bitte warten...' "$log" || fail "start entry missing in the log"
grep -qx '<5>Close-Tool wird gestartet, bitte warten...' "$work/journal.txt" || fail "start entry missing on stderr"
grep -qx '<5>Unwettermodus nicht aktiv.' "$work/journal.txt" || fail "storm mode entry missing on stderr"
grep -qx '<6>Closetool wird beendet.' "$work/journal.txt" || fail "end entry missing on stderr"
echo "package ok: $(basename "$deb")"
