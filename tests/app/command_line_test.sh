#!/usr/bin/env bash
# The three programs' command lines: --help and --version on standard output
# with status 0, an unknown option as usage on standard error with status 2.
# The window's --help opens nothing: it runs here without a display.
#   command_line_test.sh VERSION QUILLMARK HEADLESS DSP
set -uo pipefail
version=$1
shift
fail() {
  printf 'FAIL: %s\n' "$*" >&2
  exit 1
}
for program in "$@"; do
  name=$(basename "$program")
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" --version 2>/dev/null </dev/null)
  [[ $? -eq 0 && $out == "$name $version" ]] || fail "$name --version said '$out'"
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" --help 2>/dev/null </dev/null)
  [[ $? -eq 0 && $out == usage:* ]] || fail "$name --help said '$out'"
  err=$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" --no-such-option 2>&1 >/dev/null </dev/null)
  status=$?
  [[ $status -eq 2 && $err == *usage:* ]] || fail "$name --no-such-option: status $status, '$err'"
done
echo "command_line: ok"
