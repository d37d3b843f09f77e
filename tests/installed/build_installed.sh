#!/usr/bin/env bash
# Installs the runtime and development components into a staging prefix, checks that only
# public headers are installed and that each compiles on its own with a connection to each of
# its signals (and fails to without an include it needs), then configures and builds
# nuvmonitor (with its test) and the guide's examples against that install alone.
#   build_installed.sh BUILD_DIR SOURCE_DIR [WARNINGS_AS_ERRORS (1 or 0)]
set -euo pipefail
build=$1
source=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

out=$build/installed
stage=$out/stage
rm -rf "$out"
for component in runtime development; do
  cmake --install "$build" --prefix "$stage" --component "$component" >/dev/null
done
include=$stage/usr/include/nuv

# The engine stays private: none of these may be installed, none named by a public header.
private=(FirebirdClient.h SqlParameters.h NUVDatabaseConnection.h MoveFile.h
  AnswerWatchdog.h BoundedCall.h ServerLiveness.h StatementCache.h SchemaEvents.h CLocaleScope.h
  StopOnSignals.h XMLhelper.h
  NUVClientFormPosition.h NUVClientPrivate.h TelegrammFramer.h TelegrammFields.h WireCodec.h
  XorString.h CloseRunStatements.h NuvServerSim.h)
[ ! -e "$include/firebird" ] || fail "the database engine's folder firebird/ is installed"
for header in "${private[@]}"; do
  [ ! -e "$include/$header" ] || fail "private header installed: $header"
  ! grep -lE "#include [<\"](nuv/)?(firebird/)?$header[>\"]" "$include"/*.h || fail "a public header includes $header"
done
# Public headers include each other as <nuv/...>, and each of those is installed; no engine
# library's header (Firebird, pugixml) is named.
! grep -l '#include "' "$include"/*.h || fail "a public header includes a header by a quoted name"
! grep -lE '#include <(firebird/|ibase|pugixml)' "$include"/*.h || fail "a public header needs an engine library"
grep -ho '#include <nuv/[^>]*>' "$include"/*.h | sort -u | while read -r _ name; do
  name=${name#<nuv/}
  name=${name%>}
  [ -e "$include/$name" ] || fail "public header includes nuv/$name, which is not installed"
done

# Each installed library exports what its committed binary interface (abi/) holds and nothing
# else: a symbol that is not in the baseline is an internal that leaked (the Firebird wrapper, the
# wire engine, the XML parser, a private class), or an addition whose baseline was not written.
for library in "$stage"/usr/lib/*/libnuv*.so; do
  name=$(basename "$library" .so)
  baseline=$source/abi/$name.abi
  [ -e "$baseline" ] || fail "no baseline $baseline for $(basename "$library")"
  grep -o "elf-symbol name='[^']*'" "$baseline" | sed "s/^elf-symbol name='//; s/'\$//" | sort -u \
    >"$out/$name.allowed"
  nm -D --defined-only "$library" | awk '{print $3}' | sed 's/@.*//' |
    grep -Evx '__bss_start|_edata|_end|_init|_fini' | sort -u >"$out/$name.exported"
  leaked=$(comm -13 "$out/$name.allowed" "$out/$name.exported" | c++filt)
  [ -z "$leaked" ] || fail "$(basename "$library") exports what its baseline abi/$name.abi does not hold (an internal, or an addition: then abi/abi_check.sh BUILD SOURCE --update):
$leaked"
done

flags="-Wall -Wextra"
# The programs built on the install are held to the warnings rule of the build that staged it.
[ "${3:-0}" = 1 ] && flags="$flags -Werror"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
build_against_install() {  # source binary [cmake options]
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_PREFIX_PATH="$stage/usr" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    "${launcher[@]}" "${@:3}" >/dev/null || fail "configure $1"
  cmake --build "$2" || fail "build $1"
  # Built against the install alone: no include path or library into the library's tree.
  ! grep -E "$source/(core|logging|database|client)|$build/(core|logging|database|client)" \
    "$2/compile_commands.json" "$2/build.ninja" || fail "$1 reaches into the library's tree"
}
# Each public header on its own, with a connection to every signal it declares (generated from
# the headers), through the package's targets only.
build_against_install "$source/tests/installed/signal_uses" "$out/headers"
# The check sees a header that lost an include: without <QTcpSocket> a connection to
# connectionStateChange does not compile.
lost=$out/lost-include
mkdir -p "$lost/nuv"
cp "$include"/*.h "$lost/nuv/"
grep -q '^#include <QTcpSocket>' "$lost/nuv/NUVClient.h" || fail "NUVClient.h does not include <QTcpSocket>"
sed -i '/^#include <QTcpSocket>/d' "$lost/nuv/NUVClient.h"
cmake -S "$source/tests/installed/signal_uses" -B "$out/lost-include-build" -G Ninja \
  -DCMAKE_PREFIX_PATH="$stage/usr" -DCMAKE_CXX_FLAGS="$flags" -DNUV_HEADERS_BEFORE="$lost" \
  "${launcher[@]}" >/dev/null || fail "configure the header check on $lost"
! cmake --build "$out/lost-include-build" >"$out/lost-include.log" 2>&1 ||
  fail "the header check passes NUVClient.h without <QTcpSocket>"
grep -q "FAILED: .*/NUVClient.cpp.o" "$out/lost-include.log" ||
  fail "the header check failed elsewhere than on NUVClient.h: $(cat "$out/lost-include.log")"
build_against_install "$source/tools/nuvmonitor" "$out/nuvmonitor" -DNUVMONITOR_TESTS=ON
build_against_install "$source/docs/examples" "$out/examples"
echo "installed build ok"
