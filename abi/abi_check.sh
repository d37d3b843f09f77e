#!/usr/bin/env bash
# Compares the binary interface of each built library (unstripped) with the committed baseline
# abi/lib<name>.abi, looking at the types of the public headers only. Fails on any change but an
# addition. With --update, writes the baseline from this build:
# done together with a new SONAME, when a change breaks the interface on purpose (README).
#   abi_check.sh BUILD_DIR SOURCE_DIR [--update]
set -euo pipefail
build=$1
source=$2
update=${3:-}
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v abidiff >/dev/null || fail "abidiff missing (Debian package abigail-tools, scripts/setup)"

# The public headers where the debug information names them: include/nuv of each library's
# folder and the generated export headers.
headers=()
for folder in core logging database client; do
  headers+=(--headers-dir "$source/$folder/include/nuv" --headers-dir "$build/$folder/include/nuv")
done

status=0
for library in core/libnuvcore logging/libnuvlogfile database/libnuvdatabase client/libnuvclient; do
  built=$build/$library.so
  baseline=$source/abi/$(basename "$library").abi
  if [ "$update" = --update ]; then
    abidw "${headers[@]}" --drop-private-types --no-corpus-path --out-file "$baseline" "$built"
    continue
  fi
  [ -e "$baseline" ] || fail "no baseline $baseline"
  set +e
  report=$(abidiff "${headers[@]//--headers-dir/--headers-dir2}" --drop-private-types \
    --no-added-syms "$baseline" "$built")
  result=$?
  set -e
  # abidiff's status is a bit set: 1 an error, 2 a usage error, 4 a change, 8 an incompatible one.
  # Additions are left out of the report (--no-added-syms), so any change left breaks callers: a
  # data member added to a public class changes its size, which abidiff counts as a change only.
  if (( result != 0 )); then
    echo "$report"
    echo "FAIL: $(basename "$library") breaks the binary interface of its SONAME (abidiff $result)" >&2
    status=1
  fi
done
[ "$update" = --update ] && echo "baseline written to $source/abi"
exit $status
