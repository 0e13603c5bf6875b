#!/usr/bin/env bash
# Runs a command against an audio server: the one PULSE_SERVER names, or else
# a private one started here and stopped by pid afterwards.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/audio_server.sh"
if [[ -z ${PULSE_SERVER:-} ]]; then
  dir=$(mktemp -d /tmp/qm-audio.XXXXXX)
  trap 'qm_audio_server_stop; rm -rf "$dir"' EXIT
  qm_audio_server_start "$dir"
fi
"$@"
