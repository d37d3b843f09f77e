#!/usr/bin/env bash
# Checks each program against its manual page: the program answers --help (and --version, where
# its help lists it) without a display, every option that its help lists is in the page, and
# the page formats without a warning from groff or man, as lintian formats it, with a whatis
# entry that names the program.
#   man_pages_test.sh PROGRAM PAGE [PROGRAM PAGE]...
set -euo pipefail
[ $# -gt 0 ] && [ $(($# % 2)) -eq 0 ] || { echo "usage: $0 PROGRAM PAGE [PROGRAM PAGE]..." >&2; exit 2; }
failures=()
fail() { failures+=("$*"); }
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT

windowless() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@"; }

# The options in the left column of a help text: "-h, --help", "--port <port>", "-em1h".
help_options() {
  sed -nE 's/^ +(-.*)$/\1/p' | sed -E 's/  .*//' | tr ',' '\n' |
    sed -nE 's/^ *(-{1,2}[[:alnum:]?][[:alnum:]-]*).*/\1/p' | sort -u
}
# Every word of the formatted page that reads as an option.
page_options() {
  groff -man -Tascii -rLL=2000n -rHY=0 -P-cbou "$1" 2>/dev/null |
    grep -oE '(^|[^[:alnum:]-])-{1,2}[[:alnum:]?][[:alnum:]-]*' | sed -E 's/^[^-]//' | sort -u
}

while [ $# -gt 0 ]; do
  program=$1 page=$2
  shift 2
  name=$(basename "$program")
  [ -f "$page" ] || { fail "$name: no manual page $page"; continue; }

  status=0
  help=$(windowless "$program" --help 2>"$errors") || status=$?
  if [ "$status" -ne 0 ]; then
    fail "$name --help without a display ended with status $status: $(cat "$errors")"
    continue
  fi
  options=$(help_options <<<"$help")
  [ -n "$options" ] || { fail "$name --help lists no option: $help"; continue; }
  documented=$(page_options "$page")
  missing=$(comm -23 <(echo "$options") <(echo "$documented") | tr '\n' ' ')
  if [ -n "$missing" ]; then
    fail "$name: options of --help missing in $(basename "$page"): $missing"
  else
    echo "$name: $(wc -l <<<"$options") options of --help, each in $(basename "$page")"
  fi

  if grep -qx -- '--version' <<<"$options"; then
    status=0
    version=$(windowless "$program" --version 2>/dev/null) || status=$?
    [ "$status" -eq 0 ] && [[ $version == "$name "[0-9]* ]] ||
      fail "$name --version without a display: status $status, \"$version\""
  fi

  # lintian formats every page this way and reports each message.
  for width in 80 120; do
    messages=$(LC_ALL=C.UTF-8 MANWIDTH=$width MANROFFSEQ='' man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    [ -z "$messages" ] || fail "$(basename "$page"): man at width $width: $messages"
  done
  messages=$(groff -man -ww -z "$page" 2>&1)
  [ -z "$messages" ] || fail "$(basename "$page"): groff: $messages"
  whatis=$(LC_ALL=C.UTF-8 lexgrog "$page" 2>&1) || fail "$(basename "$page"): no whatis entry: $whatis"
  [[ $whatis == *": \"$name - "* ]] || fail "$(basename "$page"): the whatis entry does not name $name: $whatis"
done

if [ ${#failures[@]} -gt 0 ]; then
  printf 'FAIL: %s\n' "${failures[@]}" >&2
  exit 1
fi
echo "manual pages ok"
