#!/usr/bin/env bash
# Builds the Debian packages in one CPack run and checks them: metadata and computed
# dependencies, the files of each with their modes and the libraries' SONAMEs, stripped programs
# and libraries without a run path beside their debug symbols, the manual pages, lintian (no
# hardening tag either, no manual-page check overridden), the hardening of the service unit.
# Then installs them for real, finds each program's manual page by name, has the installed
# monitor answer --help without a display, builds a program against the installed development
# package, runs the installed close tool as the service user against Firebird and the installed
# server stand-in, plants code and a qt.conf in every folder that user may write and runs the
# tool as root to show that it reads neither, runs it as root and then as the service user to
# show that root leaves nothing in the log folder the service cannot write, and removes and
# purges the packages again, checking that nothing is left but what the README names.
#   package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

packages=(libnuvclient2 libnuv-dev nuv-autoclose nuv-server-sim nuv-monitor)
debug_packages=(libnuvclient2-dbg nuv-autoclose-dbg nuv-server-sim-dbg nuv-monitor-dbg)
installed() { dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null | grep -qv '^not-installed$'; }
logdir=/var/log/nuvcloseeinsatz
unit=/lib/systemd/system/nuvcloseeinsatz.service

[ "$(id -u)" -eq 0 ] || skip "needs root to install the packages and run the tool as the service user"
for p in "${packages[@]}" "${debug_packages[@]}"; do
  ! installed "$p" || skip "$p is installed on this machine; the test would replace it"
done
for path in /etc/nuv $logdir; do
  [ ! -e $path ] || skip "$path exists on this machine; the test would change it"
done

work=$(mktemp -d)
chmod 755 "$work"
server=""
db=""
planted=()
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  [ -n "$db" ] && rm -f "$db"
  [ ${#planted[@]} -eq 0 ] || rm -f "${planted[@]}"
  local present=()
  for p in "${debug_packages[@]}" "${packages[@]}"; do installed "$p" && present+=("$p"); done
  [ ${#present[@]} -eq 0 ] || dpkg --purge "${present[@]}" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# What is on the machine before, to compare with what the purge leaves. Folders that other work
# on the machine changes meanwhile (package caches, databases, logs, temporary files) are left out.
snapshot() {
  { find /etc /usr /opt /srv /var/lib $logdir 2>/dev/null || true; } |
    grep -Ev '^/var/lib/(dpkg|apt|firebird|ucf|systemd/(timers|coredump))(/|$)|^/etc/(ld\.so\.cache|passwd-|group-|shadow-|gshadow-)$' |
    sort
}
snapshot >"$work/before.txt"

(cd "$build" && cpack -G DEB -B "$work/package" >"$work/cpack.txt" 2>&1) || { cat "$work/cpack.txt" >&2; fail "cpack"; }
declare -A deb
for p in "${packages[@]}" "${debug_packages[@]}"; do
  deb[$p]=$(ls "$work"/package/"${p}"_*.deb 2>/dev/null) || fail "no package $p"
done
[ "$(ls "$work"/package/*.deb | wc -l)" -eq ${#deb[@]} ] ||
  fail "unexpected packages: $(ls "$work"/package)"

# --- metadata: names, dependencies computed by dpkg-shlibdeps and between the packages
version=$(dpkg-deb -f "${deb[libnuvclient2]}" Version)
depends_on() {  # package dependency...
  local depends
  depends=$(dpkg-deb -f "${deb[$1]}" Depends)
  for d in "${@:2}"; do
    grep -Eq "(^|, )$d( |,|$)" <<<"$depends" || fail "$1: dependency $d missing in: $depends"
  done
}
depends_on libnuvclient2 libqt6core6 libqt6network6 libqt6widgets6 libfbclient2 libpugixml1v5 qt6-translations-l10n
depends_on libnuv-dev libnuvclient2 qt6-base-dev
depends_on nuv-autoclose libnuvclient2 libqt6core6 libqt6widgets6 adduser
depends_on nuv-server-sim libnuvclient2 libqt6core6 libqt6network6
depends_on nuv-monitor libnuvclient2 libqt6core6 libqt6widgets6
for p in libnuv-dev nuv-autoclose nuv-server-sim nuv-monitor; do
  grep -q "libnuvclient2 (= $version)" <<<"$(dpkg-deb -f "${deb[$p]}" Depends)" || fail "$p not tied to libnuvclient2 $version"
done
for p in "${debug_packages[@]}"; do
  [ "$(dpkg-deb -f "${deb[$p]}" Depends)" = "${p%-dbg} (= $version)" ] || fail "$p not tied to ${p%-dbg} $version"
done
for script in postinst prerm postrm conffiles; do
  dpkg-deb --info "${deb[nuv-autoclose]}" "$script" >/dev/null || fail "control file $script missing"
done
grep -qx /etc/nuv/nuv.ini <<<"$(dpkg-deb --info "${deb[nuv-autoclose]}" conffiles)" || fail "nuv.ini is no conffile"
grep -qx 'activate-noawait ldconfig' <<<"$(dpkg-deb --info "${deb[libnuvclient2]}" triggers)" ||
  fail "libnuvclient2 does not activate the ldconfig trigger"
shlibs=$(dpkg-deb --info "${deb[libnuvclient2]}" shlibs) || fail "libnuvclient2 has no shlibs file"

# --- files
libdir=usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libraries=(nuvcore nuvlogfile nuvdatabase nuvclient)
expect() {  # package mode path
  grep -Eq "^$2 root/root .* \./$3( -> .*)?\$" <<<"$(dpkg-deb --contents "${deb[$1]}")" ||
    fail "$1: missing or wrong mode: $2 $3"
}
refuse() {  # package pattern
  ! dpkg-deb --contents "${deb[$1]}" | grep -E "$2" || fail "$1 holds what it must not: $2"
}
for lib in "${libraries[@]}"; do
  expect libnuvclient2 '-rw-r--r--' "$libdir/lib$lib.so.2.0.0"
  expect libnuvclient2 'lrwxrwxrwx' "$libdir/lib$lib.so.2"
  expect libnuv-dev 'lrwxrwxrwx' "$libdir/lib$lib.so"
  grep -qx "lib$lib 2 libnuvclient2 (= $version)" <<<"$shlibs" || fail "shlibs lacks lib$lib: $shlibs"
done
refuse libnuvclient2 '\.so$|/include/|\.cmake$|/opt/'
for header in NUVClient.h NUVDatabase.h LogFile.h Exceptions.h; do
  expect libnuv-dev '-rw-r--r--' "usr/include/nuv/$header"
done
for file in NUVConfig.cmake NUVConfigVersion.cmake NUVTargets.cmake; do
  expect libnuv-dev '-rw-r--r--' "$libdir/cmake/NUV/$file"
done
expect libnuv-dev '-rw-r--r--' 'usr/share/doc/libnuv-dev/guide/guide.md'
expect libnuv-dev '-rwxr-xr-x' 'usr/bin/nuv-create-devdb'
for sql in schema.sql dispatch.sql; do
  expect libnuv-dev '-rw-r--r--' "usr/share/nuv/sql/$sql"
done
private_headers='FirebirdClient|SqlParameters|NUVDatabaseConnection|NUVClientPrivate|TelegrammFramer'
private_headers+='|TelegrammFields|XorString|WireCodec'
refuse libnuv-dev "/($private_headers)\.h| \./[^ ]*\.so\.2|/opt/"
expect nuv-autoclose '-rwxr-xr-x' 'usr/sbin/nuvcloseeinsatz'
expect nuv-autoclose '-rw-r-----' 'etc/nuv/nuv.ini'
expect nuv-autoclose '-rw-r--r--' 'etc/default/nuvcloseeinsatz'
expect nuv-autoclose '-rw-r--r--' 'lib/systemd/system/nuvcloseeinsatz.service'
expect nuv-autoclose '-rw-r--r--' 'lib/systemd/system/nuvcloseeinsatz.timer'
refuse nuv-autoclose 'nuvserver-sim|nuvmonitor|\.so|/opt/'
expect nuv-server-sim '-rwxr-xr-x' 'usr/bin/nuvserver-sim'
refuse nuv-server-sim 'nuvcloseeinsatz|nuvmonitor|\.so|/opt/'
expect nuv-monitor '-rwxr-xr-x' 'usr/bin/nuvmonitor'
refuse nuv-monitor 'nuvcloseeinsatz|nuvserver-sim|\.so|/opt/'
# Each program's manual page, in its section, compressed.
declare -A manual_page=([nuv-autoclose]=man8/nuvcloseeinsatz.8 [nuv-server-sim]=man1/nuvserver-sim.1
  [nuv-monitor]=man1/nuvmonitor.1 [libnuv-dev]=man1/nuv-create-devdb.1)
for p in "${!manual_page[@]}"; do
  expect "$p" '-rw-r--r--' "usr/share/man/${manual_page[$p]}.gz"
done
for p in "${packages[@]}" "${debug_packages[@]}"; do
  expect "$p" '-rw-r--r--' "usr/share/doc/$p/copyright"
  expect "$p" '-rw-r--r--' "usr/share/doc/$p/changelog.gz"
done

# Programs and libraries: stripped, no run path, their symbols in the debug package by build id.
mkdir "$work/unpacked"
for p in "${!deb[@]}"; do dpkg-deb -x "${deb[$p]}" "$work/unpacked"; done
elves=("$work/unpacked/usr/sbin/nuvcloseeinsatz" "$work/unpacked/usr/bin/nuvserver-sim"
  "$work/unpacked/usr/bin/nuvmonitor")
for lib in "${libraries[@]}"; do elves+=("$work/unpacked/$libdir/lib$lib.so.2.0.0"); done
for elf in "${elves[@]}"; do
  name=${elf#"$work/unpacked"}
  file -b "$elf" | grep -q ', stripped' || fail "$name is not stripped"
  # lintian does not look for the stack protector.
  grep -q ' __stack_chk_fail@' <<<"$(readelf --dyn-syms -W "$elf")" || fail "$name is built without the stack protector"
  ! readelf -d "$elf" | grep -Eq '\((RPATH|RUNPATH)\)' || fail "$name has a run path: $(readelf -d "$elf" | grep -E 'R(UN)?PATH')"
  id=$(readelf -n "$elf" | awk '/Build ID/ {print $3}')
  debug="$work/unpacked/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
  [ -f "$debug" ] && readelf -S "$debug" 2>/dev/null | grep -q '\.debug_info' || fail "$name: no debug symbols for build id $id"
done

# --- Debian's checks: no error, no warning that is not overridden with its reason, and no
# hardening tag, which lintian gives as information only. Only its false positive of a fortified
# program that calls no checked function may be overridden. The checks of manual pages are never
# overridden.
! grep -r 'manual-page' "$work/unpacked/usr/share/lintian/overrides" || fail "a check of manual pages is overridden"
lintian --tag-display-limit 0 --display-info --fail-on error,warning "${deb[@]}" >"$work/lintian.txt" 2>&1 ||
  { cat "$work/lintian.txt" >&2; fail "lintian"; }
overridden=$(grep -hE '^[^#]*hardening-' "$work"/unpacked/usr/share/lintian/overrides/* |
  grep -v ': hardening-no-fortify-functions ' || true)
[ -z "$overridden" ] || fail "a hardening tag is overridden: $overridden"
unhardened=$(grep -E '^[A-Z]: [^ ]+: hardening-' "$work/lintian.txt" || true)
[ -z "$unhardened" ] || fail "built without Debian's hardening flags:"$'\n'"$unhardened"
echo "lintian: $(grep -c '^E: ' "$work/lintian.txt" || true) errors, $(grep -c '^W: ' "$work/lintian.txt" || true) warnings"

# --- installed for real
dpkg -i "${deb[@]}" >"$work/dpkg-install.txt" 2>&1 || { cat "$work/dpkg-install.txt" >&2; fail "dpkg -i"; }
for p in "${!deb[@]}"; do
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$p")" = installed ] || fail "$p not installed"
done
for lib in "${libraries[@]}"; do
  soname=$(objdump -p "/$libdir/lib$lib.so.2.0.0" | awk '$1 == "SONAME" {print $2}')
  [ "$soname" = "lib$lib.so.2" ] || fail "lib$lib: SONAME $soname"
  grep -q "lib$lib.so.2 " <<<"$(ldconfig -p)" || fail "lib$lib.so.2 not in the linker cache"
done
grep -Eq "libnuvclient\.so\.2 => /(usr/)?${libdir#usr/}/" <<<"$(ldd /usr/sbin/nuvcloseeinsatz)" ||
  fail "the close tool does not find the installed library"
# As an administrator types it: man finds each program's page by name.
for page in "${manual_page[@]}"; do
  name=${page##*/}
  [ "$(man -w "${name##*.}" "${name%.*}" 2>&1)" = "/usr/share/man/$page.gz" ] ||
    fail "man does not find ${name%.*}(${name##*.}): $(man -w "${name##*.}" "${name%.*}" 2>&1)"
done
# The installed monitor answers --help where there is no display (a server, a terminal over ssh).
status=0
help=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM /usr/bin/nuvmonitor --help 2>"$work/monitor-help.txt") || status=$?
[ "$status" -eq 0 ] && grep -q -- '--server <rechner>' <<<"$help" ||
  { cat "$work/monitor-help.txt" >&2; fail "nuvmonitor --help without a display: status $status"; }

systemd-analyze verify $unit /lib/systemd/system/nuvcloseeinsatz.timer || fail "systemd-analyze verify"
systemd-analyze security --offline=yes --threshold=20 $unit >"$work/security.txt" 2>&1 ||
  { cat "$work/security.txt" >&2; fail "the unit is exposed beyond 2.0"; }
grep 'Overall exposure level' "$work/security.txt"
grep -qx 'LimitCORE=0' $unit || fail "the unit lets the tool leave a core dump (no LimitCORE=0)"
# A program of the dispatch system, built against the installed development package alone.
mkdir -p "$work/app"
cat >"$work/app/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(app LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(NUV 1.0 REQUIRED COMPONENTS Client)
add_executable(app main.cpp)
target_link_libraries(app PRIVATE NUV::Client)
CMAKE
cat >"$work/app/main.cpp" <<'CPP'
#include <nuv/NUVClient.h>
#include <QCoreApplication>
#include <cstdio>
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TNUVClient client(nullptr);
    client.SetServerName(QStringLiteral("127.0.0.1"));
    std::puts(qPrintable(client.GetServerNameString1()));
    return 0;
}
CPP
cmake -S "$work/app" -B "$work/app/build" -G Ninja >/dev/null || fail "configure against libnuv-dev"
cmake --build "$work/app/build" >/dev/null || fail "build against libnuv-dev"
[ "$(QT_QPA_PLATFORM=offscreen "$work/app/build/app")" = "nuvsrv://127.0.0.1:2200" ] ||
  fail "program built against libnuv-dev"

# The installed close tool as the service user the package created, against the installed
# server stand-in. The log of yesterday in the log folder is archived there by the first run of
# the day; nothing is written beside the program.
getent passwd nuv >/dev/null || fail "the package did not create the service user"
[ "$(stat -c '%U:%G %a' /etc/nuv/nuv.ini)" = "root:nuv 640" ] || fail "nuv.ini rights"
[ "$(stat -c '%U:%G %a' $logdir)" = "nuv:nuv 750" ] || fail "log folder rights: $(stat -c '%U:%G %a' $logdir)"
# The database to run on, made by the installed development package's command: with its demo
# data, refused a second time, and its tables alone for the run.
password=$(sed -n 's/^ISC_PASSWORD=//p' /etc/firebird/3.0/SYSDBA.password | tr -d '"')
"$source/scripts/firebird" start
db=/var/lib/firebird/3.0/data/nuv-package-test-$$.fdb
env -u ISC_USER -u ISC_PASSWORD nuv-create-devdb -p /etc/firebird/3.0/SYSDBA.password "$db" >/dev/null ||
  fail "nuv-create-devdb of the installed package"
isql_db() { LC_ALL=C.UTF-8 ISC_USER=SYSDBA ISC_PASSWORD="$password" isql-fb -q "inet://127.0.0.1:3050/$db"; }
units=$(printf 'SET HEADING OFF;\nSELECT COUNT(*) FROM EINSATZMITTEL;\n' | isql_db | tr -d ' \n')
[ "$units" = "$(grep -c '^INSERT INTO EINSATZMITTEL ' /usr/share/nuv/sql/dispatch.sql)" ] ||
  fail "the database of nuv-create-devdb holds $units units"
status=0
again=$(ISC_PASSWORD="$password" nuv-create-devdb "$db" 2>&1) || status=$?
[ "$status" -eq 1 ] && [ "$again" = "nuv-create-devdb: Datenbank existiert bereits und wird nicht überschrieben: $db" ] ||
  fail "nuv-create-devdb on a database that is there: status $status, $again"
echo 'DROP DATABASE;' | isql_db || fail "drop the database of nuv-create-devdb"
ISC_PASSWORD="$password" nuv-create-devdb --ohne-demodaten "$db" >/dev/null ||
  fail "nuv-create-devdb --ohne-demodaten of the installed package"
NUVSIM_DB_PASSWORD="$password" nuvserver-sim --port 2200 \
  --db-host 127.0.0.1 --db-name "$db" --db-user SYSDBA --enq-interval 0 \
  >"$work/telegrams.txt" 2>"$work/server.txt" &
server=$!
for _ in $(seq 1 100); do
  grep -q listening "$work/server.txt" 2>/dev/null && break
  sleep 0.1
done

log=$logdir/nuvcloseeinsatz.log
yesterday="$(date -d yesterday '+%d.%m.%y | %H:%M:%S') | Info      | Closetool wird beendet."
runuser -u nuv -- sh -c "printf '%s\r\n' '$yesterday' >$log"
status=0
runuser -u nuv -- env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin /usr/sbin/nuvcloseeinsatz \
  2>"$work/journal.txt" || status=$?
[ "$status" -eq 0 ] || { cat "$work/journal.txt" >&2; fail "close tool ended with status $status"; }
[ "$(stat -c %U "$log")" = nuv ] || fail "log not written by the service user"
grep -q 'Hinweis   | Close-Tool wird gestartet, bitte warten...' "$log" || fail "start entry missing in the log"
! grep -qF "$yesterday" "$log" || fail "yesterday's entry still in today's log"
archive=$logdir/Logs/nuvcloseeinsatz_$(date -d yesterday +%Y_%m_%d).log
[ "$(cat "$archive" 2>/dev/null)" = "$yesterday"$'\r' ] || fail "yesterday's log not archived in $logdir/Logs"
[ "$(stat -c %U "$archive")" = nuv ] || fail "archive not written by the service user"
grep -qx '<5>Close-Tool wird gestartet, bitte warten...' "$work/journal.txt" || fail "start entry missing on stderr"
grep -qx '<5>Unwettermodus nicht aktiv.' "$work/journal.txt" || fail "storm mode entry missing on stderr"
grep -qx '<6>Closetool wird beendet.' "$work/journal.txt" || fail "end entry missing on stderr"
[ ! -e /usr/sbin/nuvcloseeinsatz.log ] && [ ! -e /usr/sbin/Logs ] || fail "the tool wrote beside the program"

# A library the tool loads and a qt.conf (which names Qt's plugin folder) in every folder the
# service user may write, planted by that user; the tool run as root reads neither, nor anything
# else in those folders but its log. The trace shows where the tool did look: its library in the
# system's library folder, qt.conf beside the program only. Root's own runtime folder stands in
# for the one its login session has.
writable=$(runuser -u nuv -- find / \( -path /proc -o -path /sys \) -prune -o -type d -writable -print 2>/dev/null || true)
grep -qx $logdir <<<"$writable" || fail "the service user cannot write its log folder"
while read -r dir; do
  for plant in libnuvcore.so.2 qt.conf qt6.conf; do
    [ ! -e "$dir/$plant" ] && [ ! -L "$dir/$plant" ] || continue
    if [ $plant = libnuvcore.so.2 ]; then
      runuser -u nuv -- cp "/$libdir/libnuvcore.so.2.0.0" "$dir/$plant" 2>/dev/null || continue
    else
      runuser -u nuv -- sh -c "printf '[Paths]\nPrefix=%s\nPlugins=plugins\n' '$dir' >'$dir/$plant'" 2>/dev/null || continue
    fi
    planted+=("$dir/$plant")
  done
done <<<"$writable"
for plant in "$logdir/qt.conf" "$logdir/libnuvcore.so.2" /tmp/qt.conf /tmp/libnuvcore.so.2; do
  printf '%s\n' "${planted[@]}" | grep -qx "$plant" || fail "not planted: $plant"
done
echo "planted as nuv: ${#planted[@]} files in $(dirname "${planted[@]}" | sort -u | wc -l) folders"
mkdir -m 700 "$work/runtime"
status=0
strace -f -qq -e trace=%file -o "$work/trace.txt" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
  XDG_RUNTIME_DIR="$work/runtime" /usr/sbin/nuvcloseeinsatz -dryrun 2>"$work/root-journal.txt" || status=$?
[ "$status" -eq 0 ] || { cat "$work/root-journal.txt" >&2; fail "close tool as root ended with status $status"; }
grep -q '^<5>Vorschau beendet' "$work/root-journal.txt" || fail "the preview as root did not complete"
read_there=$(grep -oE '"/[^"]*"' "$work/trace.txt" | tr -d '"' | sort -u |
  awk -v logdir="$logdir" 'NR == FNR { dirs[$0]; next }
    $0 == logdir || $0 == logdir "/nuvcloseeinsatz.log" || index($0, logdir "/Logs") == 1 { next }
    { dir = $0; sub("/[^/]*$", "", dir) } $0 in dirs || dir in dirs' <(echo "$writable") -)
[ -z "$read_there" ] || fail "the tool run as root looked into folders the service user may write: $read_there"
grep -Eq "open.*\"/(usr/)?${libdir#usr/}/libnuvcore\.so\.2\"" "$work/trace.txt" ||
  fail "trace: libnuvcore.so.2 not loaded from /$libdir"
grep -q '"/usr/sbin/qt.conf"' "$work/trace.txt" || fail "trace: Qt did not look for qt.conf beside the program"
rm -f "${planted[@]}"
planted=()

# A run as root that makes the log, Logs/ and yesterday's archive, as an administrator's first
# trial would; the service user's run after it still writes its log, and everything in the log
# folder stays the folder owner's.
rm -rf "$log" $logdir/Logs
runuser -u nuv -- sh -c "printf '%s\r\n' '$yesterday' >$log"
status=0
env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin XDG_RUNTIME_DIR="$work/runtime" /usr/sbin/nuvcloseeinsatz \
  2>"$work/root-run.txt" || status=$?
[ "$status" -eq 0 ] || { cat "$work/root-run.txt" >&2; fail "close tool as root ended with status $status"; }
[ -f "$archive" ] || fail "the run as root did not archive yesterday's log"
status=0
runuser -u nuv -- env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin /usr/sbin/nuvcloseeinsatz \
  2>"$work/after-root.txt" || status=$?
[ "$status" -eq 0 ] || { cat "$work/after-root.txt" >&2; fail "the service user's run after root's ended with status $status"; }
[ "$(grep -c 'Close-Tool wird gestartet' "$log")" -eq 2 ] || fail "the log lacks a run as root or the one after it"
owner=$(stat -c %u:%g $logdir)
not_owned=$(find $logdir \( ! -uid "${owner%:*}" -o ! -gid "${owner#*:}" \) -printf '%u:%g %p\n')
[ -z "$not_owned" ] || fail "not the log folder owner's after a run as root:"$'\n'"$not_owned"

# The tool as the unit runs it, where systemd runs the machine: a preview with the unit's
# settings, its hardening included.
if [ -d /run/systemd/system ]; then
  properties=()
  while read -r line; do
    case "$line" in '' | '#'* | Type=* | ExecStart=* | TimeoutStartSec=* | SuccessExitStatus=*) continue ;; esac
    properties+=(-p "$line")
  done < <(sed -n '/^\[Service\]/,$p' $unit | tail -n +2)
  status=0
  systemd-run --quiet --wait --pipe "${properties[@]}" /usr/sbin/nuvcloseeinsatz -dryrun \
    >"$work/unit-journal.txt" 2>&1 || status=$?
  [ "$status" -eq 0 ] || { cat "$work/unit-journal.txt" >&2; fail "the tool as the unit ended with status $status"; }
  grep -q '^<5>Vorschau: ' "$work/unit-journal.txt" || fail "the preview as the unit did not complete"
  echo "preview as the unit: $(grep '^<5>Vorschau: ' "$work/unit-journal.txt" | tail -1)"
else
  echo "systemd is not PID 1 here: the run as the unit (systemd-run) is skipped"
fi
kill "$server"
wait "$server" 2>/dev/null || true
server=""

# --- removal: the files go, the settings and the log stay until purged
systemctl enable nuvcloseeinsatz.timer >/dev/null 2>&1 || fail "systemctl enable nuvcloseeinsatz.timer"
files=$(for p in "${!deb[@]}"; do dpkg -L "$p"; done)
dpkg -r "${debug_packages[@]}" nuv-autoclose nuv-server-sim nuv-monitor libnuv-dev libnuvclient2 >"$work/dpkg-remove.txt" 2>&1 ||
  { cat "$work/dpkg-remove.txt" >&2; fail "dpkg -r"; }
while read -r path; do
  [ -d "$path" ] && continue  # folders may be shared with other packages
  [ -e "$path" ] || [ -L "$path" ] || continue
  case "$path" in
    /etc/nuv/nuv.ini | /etc/default/nuvcloseeinsatz) ;;
    *) fail "left after removal: $path" ;;
  esac
done <<<"$files"
[ -f /etc/nuv/nuv.ini ] || fail "settings removed before purge"
! grep -q 'libnuvclient\.so\.2 ' <<<"$(ldconfig -p)" || fail "libnuvclient.so.2 still in the linker cache"
[ -f "$log" ] && [ -f "$archive" ] || fail "the log went with the package"

# --- purge: what is left is what the README names, the user and group nuv
dpkg --purge "${!deb[@]}" >"$work/dpkg-purge.txt" 2>&1 || { cat "$work/dpkg-purge.txt" >&2; fail "dpkg --purge"; }
for p in "${!deb[@]}"; do ! installed "$p" || fail "$p still known to dpkg after purge"; done
left=$(comm -13 "$work/before.txt" <(snapshot))
[ -z "$left" ] || fail "left after purge: $left"
getent passwd nuv >/dev/null && getent group nuv >/dev/null || fail "the user or group nuv went with the purge"
echo "packages ok: $(cd "$work/package" && ls *.deb | tr '\n' ' ')"
