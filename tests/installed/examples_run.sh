#!/usr/bin/env bash
# Runs the guide's examples that need a server (built against the install by
# build_installed.sh) against the server stand-in and a fresh Firebird database, without a
# display: testuser sets up a user, whose login then passes, and a wrong password is refused;
# async runs a slow read and typed operations off the GUI thread while its timer ticks;
# two status boards at two computers, one of which takes the map's lock and announces a unit's
# new status, which the other shows as the telegrams name them.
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
for example in testuser async statusboard; do
  [ -x "$examples/$example" ] || fail "$examples/$example not built"
done

work=$(mktemp -d)
db=/var/lib/firebird/3.0/data/examples-run-$$.fdb
sim=
board=
cleanup() {
  for pid in $board $sim; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  as_root rm -f "$db"
  rm -rf "$work"
}
trap cleanup EXIT

"$source/scripts/firebird" create "$db" "$source/tests/fixtures/schema.sql" \
  "$source/scripts/demo-data/dispatch.sql" >/dev/null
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

# The status board. Each instance is a workstation of its own (ComputerName), logged in with
# the stored credentials as a window nobody answers does.
NUV_TESTUSER_PASSWORD='Leitstelle 112' "$examples/testuser" --port "$port" Disponentin ||
  fail "testuser could not set up the second user"
statusboard() {  # SECONDS COMPUTER USER PASSWORD OPTIONS...: ended after SECONDS at the latest
  timeout "$1" env ComputerName="$2" NUV_STATUSBOARD_PASSWORD="$4" "$examples/statusboard" \
    --port "$port" --user "$3" "${@:5}"
}
# Waits until FILE holds LINE (the whole line) or the program PID has ended, at most SECONDS.
wait_for_line() {  # FILE LINE SECONDS PID
  local deadline=$((SECONDS + $3))
  until grep -qxF -- "$2" "$1"; do
    kill -0 "$4" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ] ||
      fail "no line '$2' in $1 (ended or $3 s passed): $(cat "$1" "${1%.out}.err")"
    sleep 0.1
  done
}
has_line() {  # FILE LINE
  grep -qxF -- "$2" "$1" || fail "no line '$2' in $1: $(cat "$1" "${1%.out}.err")"
}
unit='ELW 1 Bürgerwehr'  # status 2 in the demo data

# The watching board: it runs until it is stopped, at most two minutes.
ComputerName=LEITSTAND-1 NUV_STATUSBOARD_PASSWORD=anders "$examples/statusboard" --port "$port" \
  --user Pruefer --for-seconds 120 >"$work/watch.out" 2>"$work/watch.err" &
board=$!
wait_for_line "$work/watch.out" "Lagekarte: frei" 60 "$board"
has_line "$work/watch.out" "Verbindung: verbunden"
has_line "$work/watch.out" "Einsatzmittel $unit: Status 2"

# The other board takes the free lock without a question, sets the status, announces it and ends.
statusboard 90 LEITSTAND-2 Disponentin 'Leitstelle 112' --lock --set-status "$unit=3" \
  --quit-after-start --for-seconds 60 >"$work/change.out" 2>"$work/change.err" ||
  fail "the changing board failed: $(cat "$work/change.out" "$work/change.err")"
# Its own lock comes as a change too, and is known as this workstation's.
has_line "$work/change.out" "Lagekarte: gesperrt von Disponentin an LEITSTAND-2 (dieser Arbeitsplatz)"
has_line "$work/change.out" "Gemeldet: UPDATE|EMITTEL|$unit"
has_line "$work/change.out" "Einsatzmittel $unit: Status 3"

# The watching board shows the holder as the telegram names it, and the unit re-read at its
# notification.
wait_for_line "$work/watch.out" "Lagekarte: gesperrt von Disponentin an LEITSTAND-2" 30 "$board"
wait_for_line "$work/watch.out" "Einsatzmittel $unit: Status 3" 30 "$board"

# A board started now reads the holder from the table, and cannot take another's lock.
status=0
statusboard 90 LEITSTAND-3 Pruefer anders --lock --quit-after-start --for-seconds 60 \
  >"$work/late.out" 2>"$work/late.err" || status=$?
[ "$status" = 1 ] || fail "the late board ended with $status, not 1: $(cat "$work/late.out" "$work/late.err")"
has_line "$work/late.out" "Lagekarte: gesperrt von Disponentin an LEITSTAND-2"
has_line "$work/late.out" "Lagekarte nicht gesperrt: sie gehört einem anderen Arbeitsplatz"
has_line "$work/late.out" "Einsatzmittel $unit: Status 3"
rows=$(isql-fb -user SYSDBA -password "$NUVSIM_DB_PASSWORD" -q "127.0.0.1:$db" \
  <<<"SELECT MODUL, BENUTZER, COMPUTER FROM LOCKINGS;" | tr -s ' \n' ' ')
grep -q "^ *MODUL BENUTZER COMPUTER [= ]* LAGEKARTE Disponentin LEITSTAND-2 *$" <<<"$rows" ||
  fail "the map's lock is not the changing board's alone: $rows"

# Stopped as any program on the library, in order, with the signal's status.
kill -TERM "$board"
for _ in $(seq 1 100); do
  kill -0 "$board" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$board" 2>/dev/null && fail "the watching board did not end within 10 s of SIGTERM"
status=0
wait "$board" || status=$?
board=
[ "$status" = 143 ] || fail "the watching board ended with $status after SIGTERM: $(cat "$work/watch.err")"
echo "examples ok"
