#!/usr/bin/env bash
# The headless host as a script sees it: requests on stdin, one answer per line.
set -euo pipefail
host=$1
version=$2
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
export XDG_DATA_HOME=$data

expect() {
  local input=$1 want=$2 got
  got=$(printf '%s\n' "$input" | "$host")
  if [[ "$got" != "$want" ]]; then
    printf 'FAIL\n  sent: %s\n  want: %s\n  got:  %s\n' "$input" "$want" "$got" >&2
    exit 1
  fi
}

expect '{"call":"get_app_version","seq":1}' "{\"seq\":1,\"ok\":\"$version\"}"
expect '{"call":"get_audio_capture_status"}' \
  '{"ok":{"recording":false,"elapsedSeconds":0.0,"mic":false,"system":false,"micLevel":0.0,"systemLevel":0.0}}'
expect '{"call":"Get_app_version","seq":2}' \
  '{"seq":2,"error":"command Get_app_version not found","bridge":"not-found"}'

# End of input with nothing pending ends the host with status 0.
"$host" </dev/null
echo "headless_cli: ok"
