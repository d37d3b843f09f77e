#!/usr/bin/env bash
# Builds the Debian packages in one CPack run and checks them: metadata and computed
# dependencies, the files of each with their modes and the libraries' SONAMEs; then installs
# them for real, builds a program against the installed development package, runs the
# installed close tool as the service user against Firebird and the installed server stand-in,
# and removes and purges them again, checking that nothing of theirs is left behind.
#   package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

packages=(libnuv1 libnuv-dev nuv-autoclose nuv-server-sim)
installed() { dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null | grep -qv '^not-installed$'; }

[ "$(id -u)" -eq 0 ] || skip "needs root to install the packages and run the tool as the service user"
for p in "${packages[@]}"; do
  ! installed "$p" || skip "$p is installed on this machine; the test would replace it"
done
[ ! -e /opt/nuv ] || skip "/opt/nuv exists on this machine; the test would change it"

work=$(mktemp -d)
chmod 755 "$work"
server=""
db=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  [ -n "$db" ] && rm -f "$db"
  local present=()
  for p in "${packages[@]}"; do installed "$p" && present+=("$p"); done
  [ ${#present[@]} -eq 0 ] || dpkg --purge "${present[@]}" >/dev/null 2>&1 || true
  rm -rf /opt/nuv "$work"
}
trap cleanup EXIT

(cd "$build" && cpack -G DEB -B "$work/package" >/dev/null) || fail "cpack"
declare -A deb
for p in "${packages[@]}"; do
  deb[$p]=$(ls "$work"/package/"${p}"_*.deb 2>/dev/null) || fail "no package $p"
done
[ "$(ls "$work"/package/*.deb | wc -l)" -eq ${#packages[@]} ] || fail "unexpected packages: $(ls "$work"/package)"

# --- metadata: names, dependencies computed by dpkg-shlibdeps and between the packages
version=$(dpkg-deb -f "${deb[libnuv1]}" Version)
depends_on() {  # package dependency...
  local depends
  depends=$(dpkg-deb -f "${deb[$1]}" Depends)
  for d in "${@:2}"; do
    grep -Eq "(^|, )$d( |,|$)" <<<"$depends" || fail "$1: dependency $d missing in: $depends"
  done
}
depends_on libnuv1 libqt6core6 libqt6network6 libqt6widgets6 libfbclient2 libpugixml1v5 qt6-translations-l10n
depends_on libnuv-dev libnuv1 qt6-base-dev libpugixml-dev
depends_on nuv-autoclose libnuv1 libqt6core6 libqt6widgets6 adduser
depends_on nuv-server-sim libnuv1 libqt6core6 libqt6network6
for p in libnuv-dev nuv-autoclose nuv-server-sim; do
  grep -q "libnuv1 (= $version)" <<<"$(dpkg-deb -f "${deb[$p]}" Depends)" || fail "$p not tied to libnuv1 $version"
done
for script in postinst prerm postrm conffiles; do
  dpkg-deb --info "${deb[nuv-autoclose]}" "$script" >/dev/null || fail "control file $script missing"
done
grep -qx /etc/nuv/nuv.ini <<<"$(dpkg-deb --info "${deb[nuv-autoclose]}" conffiles)" || fail "nuv.ini is no conffile"
grep -q ldconfig <<<"$(dpkg-deb --info "${deb[libnuv1]}" postinst)" || fail "libnuv1 does not run ldconfig"
shlibs=$(dpkg-deb --info "${deb[libnuv1]}" shlibs) || fail "libnuv1 has no shlibs file"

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
  expect libnuv1 '-rw-r--r--' "$libdir/lib$lib.so.1.0.0"
  expect libnuv1 'lrwxrwxrwx' "$libdir/lib$lib.so.1"
  expect libnuv-dev 'lrwxrwxrwx' "$libdir/lib$lib.so"
  grep -qx "lib$lib 1 libnuv1 (= $version)" <<<"$shlibs" || fail "shlibs lacks lib$lib: $shlibs"
done
refuse libnuv1 '\.so$|/include/|\.cmake$|/opt/'
for header in NUVClient.h NUVDatabase.h LogFile.h Exceptions.h; do
  expect libnuv-dev '-rw-r--r--' "usr/include/nuv/$header"
done
for file in NUVConfig.cmake NUVConfigVersion.cmake NUVTargets.cmake; do
  expect libnuv-dev '-rw-r--r--' "$libdir/cmake/NUV/$file"
done
expect libnuv-dev '-rw-r--r--' 'usr/share/doc/libnuv-dev/guide/guide.md'
private_headers='FirebirdClient|SqlParameters|NUVDatabaseConnection|NUVClientPrivate|TelegrammFramer'
private_headers+='|TelegrammFields|NUVClientXor|WireCodec'
refuse libnuv-dev "/($private_headers)\.h| \./[^ ]*\.so\.1|/opt/"
expect nuv-autoclose '-rwxr-xr-x' 'opt/nuv/closetool/nuvcloseeinsatz'
expect nuv-autoclose 'drwxr-xr-x' 'opt/nuv/closetool/Logs/'
expect nuv-autoclose '-rw-r-----' 'etc/nuv/nuv.ini'
expect nuv-autoclose '-rw-r--r--' 'etc/default/nuvcloseeinsatz'
expect nuv-autoclose '-rw-r--r--' 'lib/systemd/system/nuvcloseeinsatz.service'
expect nuv-autoclose '-rw-r--r--' 'lib/systemd/system/nuvcloseeinsatz.timer'
refuse nuv-autoclose 'nuvserver-sim|\.so'
expect nuv-server-sim '-rwxr-xr-x' 'opt/nuv/tools/nuvserver-sim'
refuse nuv-server-sim 'nuvcloseeinsatz|\.so'

# --- installed for real
dpkg -i "${deb[@]}" >"$work/dpkg-install.txt" 2>&1 || { cat "$work/dpkg-install.txt" >&2; fail "dpkg -i"; }
for p in "${packages[@]}"; do
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$p")" = installed ] || fail "$p not installed"
done
for lib in "${libraries[@]}"; do
  soname=$(objdump -p "/$libdir/lib$lib.so.1.0.0" | awk '$1 == "SONAME" {print $2}')
  [ "$soname" = "lib$lib.so.1" ] || fail "lib$lib: SONAME $soname"
  grep -q "lib$lib.so.1 " <<<"$(ldconfig -p)" || fail "lib$lib.so.1 not in the linker cache"
done
grep -Eq "libnuvclient\.so\.1 => /(usr/)?${libdir#usr/}/" <<<"$(ldd /opt/nuv/closetool/nuvcloseeinsatz)" ||
  fail "the close tool does not find the installed library"

if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify /lib/systemd/system/nuvcloseeinsatz.service \
    /lib/systemd/system/nuvcloseeinsatz.timer || fail "systemd-analyze verify"
else
  echo "systemd-analyze not present: unit files not verified"
fi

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
#include <NUVClient.h>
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

# The installed close tool as the service user the package created.
getent passwd nuv >/dev/null || fail "the package did not create the service user"
[ "$(stat -c '%U:%G %a' /opt/nuv/closetool)" = "root:nuv 1775" ] || fail "closetool folder rights"
[ "$(stat -c '%U:%G %a' /etc/nuv/nuv.ini)" = "root:nuv 640" ] || fail "nuv.ini rights"
db=/var/lib/firebird/3.0/data/nuv-package-test-$$.fdb
"$source/scripts/firebird" create "$db" "$source/tests/fixtures/schema.sql" >/dev/null
password=$(sed -n 's/^ISC_PASSWORD=//p' /etc/firebird/3.0/SYSDBA.password | tr -d '"')
NUVSIM_DB_PASSWORD="$password" /opt/nuv/tools/nuvserver-sim --port 2200 \
  --db-host 127.0.0.1 --db-name "$db" --db-user SYSDBA --enq-interval 0 \
  >"$work/telegrams.txt" 2>"$work/server.txt" &
server=$!
for _ in $(seq 1 100); do
  grep -q listening "$work/server.txt" 2>/dev/null && break
  sleep 0.1
done

status=0
runuser -u nuv -- env -i PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen \
  /opt/nuv/closetool/nuvcloseeinsatz 2>"$work/journal.txt" || status=$?
[ "$status" -eq 0 ] || { cat "$work/journal.txt" >&2; fail "close tool ended with status $status"; }

log=/opt/nuv/closetool/nuvcloseeinsatz.log
[ -f "$log" ] || fail "no log beside the program"
[ "$(stat -c %U "$log")" = nuv ] || fail "log not written by the service user"
grep -q 'Hinweis   | Close-Tool wird gestartet, bitte warten...' "$log" || fail "start entry missing in the log"
grep -qx '<5>Close-Tool wird gestartet, bitte warten...' "$work/journal.txt" || fail "start entry missing on stderr"
grep -qx '<5>Unwettermodus nicht aktiv.' "$work/journal.txt" || fail "storm mode entry missing on stderr"
grep -qx '<6>Closetool wird beendet.' "$work/journal.txt" || fail "end entry missing on stderr"
kill "$server"
wait "$server" 2>/dev/null || true
server=""

# --- removal: the files go, the settings stay until purged, the log stays beside the tool
files=$(for p in "${packages[@]}"; do dpkg -L "$p"; done)
dpkg -r nuv-autoclose nuv-server-sim libnuv-dev libnuv1 >"$work/dpkg-remove.txt" 2>&1 ||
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
! grep -q 'libnuvclient\.so\.1 ' <<<"$(ldconfig -p)" || fail "libnuvclient.so.1 still in the linker cache"
[ -f "$log" ] || fail "the log went with the package"
dpkg --purge "${packages[@]}" >"$work/dpkg-purge.txt" 2>&1 || { cat "$work/dpkg-purge.txt" >&2; fail "dpkg --purge"; }
for p in "${packages[@]}"; do ! installed "$p" || fail "$p still known to dpkg after purge"; done
[ ! -e /etc/nuv/nuv.ini ] && [ ! -e /etc/default/nuvcloseeinsatz ] || fail "settings left after purge"
echo "packages ok: $(cd "$work/package" && ls *.deb | tr '\n' ' ')"
