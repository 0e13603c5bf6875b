#!/usr/bin/env bash
# The headless host's event log through GLib: event lines on standard error,
# only protocol answers on standard output, failures at GLib's warning level,
# text in the user's UTF-8 locale written as UTF-8 (not "?"), and debug lines
# only when G_MESSAGES_DEBUG names the log domain (or "all").
#   glib_log_test.sh QUILLMARK_HEADLESS
set -uo pipefail
host=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  printf 'FAIL: %s\n' "$*" >&2
  printf -- '--- stdout\n' >&2; cat "$scratch/out" >&2
  printf -- '--- stderr\n' >&2; cat "$scratch/err" >&2
  exit 1
}

# G_MESSAGES_DEBUG's value (unset: "-") and whether debug lines show.
cases=(
  "-|no"
  "quillmark|yes"
  "all|yes"
  "GLib-GIO|no"
  "GLib quillmark|yes"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r debug_value debug_shown <<<"$entry"
  env_args=(-u G_MESSAGES_DEBUG)
  [[ $debug_value == - ]] || env_args=(G_MESSAGES_DEBUG="$debug_value")
  rm -rf "$scratch/data"
  # No audio server: a recording starts and stops with no device, so its
  # start, stop and failed mixdown are logged without any sound.
  printf '%s\n' '{"call":"start_audio_capture","seq":1}' '{"call":"no_such_command","seq":2}' \
    '{"call":"stop_audio_capture","seq":3}' |
    env "${env_args[@]}" LC_ALL=C.UTF-8 XDG_DATA_HOME="$scratch/data" PULSE_SERVER="unix:$scratch/no-server" \
      "$host" >"$scratch/out" 2>"$scratch/err" || fail "exit status $?"

  # Standard output: the three answers and nothing else.
  mapfile -t answers <"$scratch/out"
  ((${#answers[@]} == 3)) || fail "G_MESSAGES_DEBUG=$debug_value: ${#answers[@]} lines on stdout"
  for answer in "${answers[@]}"; do
    [[ $answer == '{"seq":'* ]] || fail "not an answer on stdout: $answer"
  done
  id=$(sed -n 's/^{"seq":1,"ok":"\([0-9]*\)"}$/\1/p' "$scratch/out")
  [[ -n $id ]] || fail "no recording id"

  # Standard error: one line per event, none in the stream-error form; the
  # failures as warnings of the program that wrote them.
  for want in "^quillmark-Message: .*: recording $id starting in " \
              "^(quillmark-headless:[0-9]*): quillmark-WARNING \*\*: .*: recording $id: no mic device" \
              "^quillmark-Message: .*: recording $id stopped after " \
              "^(quillmark-headless:[0-9]*): quillmark-WARNING \*\*: .*: mixdown of $id failed after .*No audio was captured \xe2\x80\x94 no microphone"; do
    grep -q "$(printf '%b' "$want")" "$scratch/err" || fail "G_MESSAGES_DEBUG=$debug_value: no line $want"
  done
  ! grep -q '^\[audio_capture\]' "$scratch/err" || fail "an [audio_capture] line"
  if [[ $debug_shown == yes ]]; then
    grep -q 'quillmark-DEBUG: .*: request refused: no command no_such_command$' "$scratch/err" ||
      fail "G_MESSAGES_DEBUG=$debug_value: no debug line"
  else
    ! grep -q 'DEBUG' "$scratch/err" || fail "G_MESSAGES_DEBUG=$debug_value: a debug line"
  fi
done
echo "glib_log: ${#cases[@]} passed, 0 failed"
