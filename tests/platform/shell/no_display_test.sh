#!/usr/bin/env bash
# Without a display the window cannot start: one line on standard error and
# a non-zero exit status, nothing else.
#   no_display_test.sh QUILLMARK_BINARY
set -uo pipefail
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME="$scratch" XDG_CACHE_HOME="$scratch" \
  "$1" >"$scratch/out" 2>"$scratch/err"
status=$?
if ((status == 0)); then
  echo "expected a non-zero exit status" >&2
  exit 1
fi
if [[ $(cat "$scratch/err") != "error while running Quillmark: cannot open the display" ]]; then
  echo "unexpected standard error:" >&2
  cat "$scratch/err" >&2
  exit 1
fi
[[ ! -s $scratch/out ]] || { echo "unexpected standard output" >&2; exit 1; }
echo "1 passed, 0 failed"
