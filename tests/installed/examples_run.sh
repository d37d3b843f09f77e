#!/usr/bin/env bash
# Runs the guide's examples that need a server (built against the install by
# build_installed.sh) against the server stand-in and a fresh Firebird database, without a
# display: testuser sets up a user, whose login then passes, and a wrong password is refused;
# async runs a slow read and typed operations off the GUI thread while its timer ticks.
#   examples_run.sh BUILD_DIR SOURCE_DIR STAND_IN_PROGRAM
set -euo pipefail
build=$1
source=$2
simulator=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

examples=$build/installed/examples
# The staging prefix is not on the loader's path, and installed libraries carry no run path.
export LD_LIBRARY_PATH=$build/installed/stage/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
[ -x "$examples/testuser" ] || fail "$examples/testuser not built"

work=$(mktemp -d)
db=/var/lib/firebird/3.0/data/examples-run-$$.fdb
sim=
cleanup() {
  if [ -n "$sim" ]; then
    kill "$sim" 2>/dev/null || true
    wait "$sim" 2>/dev/null || true
  fi
  as_root rm -f "$db"
  rm -rf "$work"
}
trap cleanup EXIT

"$source/scripts/firebird" create "$db" "$source/tests/fixtures/schema.sql" >/dev/null
NUVSIM_DB_PASSWORD=$(as_root sed -n 's/^ISC_PASSWORD=//p' /etc/firebird/3.0/SYSDBA.password | tr -d '"')
export NUVSIM_DB_PASSWORD
export NUV_LOGIN_HASH_PREFIX='#ex' NUV_LOGIN_HASH_SUFFIX='!'
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM

# The stand-in on a port the system chooses; it names the port once it listens.
"$simulator" --port 0 --db-host 127.0.0.1 --db-name "$db" --db-user SYSDBA \
  2>"$work/sim.err" >/dev/null &
sim=$!
port=
for _ in $(seq 1 100); do
  port=$(sed -n 's/.*listening on [^:]*:\([0-9]*\).*/\1/p' "$work/sim.err")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || fail "stand-in did not listen: $(cat "$work/sim.err")"

NUV_TESTUSER_PASSWORD='Leitstelle 112' "$examples/testuser" --port "$port" Pruefer ||
  fail "testuser could not set up its user"
# The stored digest is the documented one.
digest=$(printf '%s' "${NUV_LOGIN_HASH_PREFIX}pruefer:Leitstelle 112${NUV_LOGIN_HASH_SUFFIX}" | md5sum | cut -d' ' -f1)
rows=$(isql-fb -user SYSDBA -password "$NUVSIM_DB_PASSWORD" -q "127.0.0.1:$db" <<<"SELECT BENUTZERNAME, PASSWORT FROM BENUTZER;" | tr -s ' ')
grep -q "Pruefer $digest" <<<"$rows" || fail "user row is not as documented: $rows"
# Set again with another password: the old one no longer logs in (the example checks the new).
NUV_TESTUSER_PASSWORD='anders' "$examples/testuser" --port "$port" PRUEFER ||
  fail "testuser could not change the password"
rows=$(isql-fb -user SYSDBA -password "$NUVSIM_DB_PASSWORD" -q "127.0.0.1:$db" <<<"SELECT COUNT(*) FROM BENUTZER;" | tr -s ' \n' ' ')
grep -q " 1 " <<<" $rows " || fail "a second row for the same user: $rows"

"$examples/async" --port "$port" || fail "async: a result did not come as expected"
echo "examples ok"
