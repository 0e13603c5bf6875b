#!/usr/bin/env bash
# A private PulseAudio server for tests and for scripts/run on machines without
# a sound card: nothing of the user's own session is touched.
#
# Devices (all null sinks, so audio flows at the pace of the clock):
#   speakers  48 kHz stereo, the default sink: its monitor is the system audio
#   micfeed   48 kHz mono, what tests play into the microphone
#   mic       the default source: a remap of micfeed's monitor
#   both      a combined sink that plays into speakers and micfeed at once
# Each monitor carries a pinned keep-alive stream: without one a null sink
# renders seconds ahead, and a new record stream then waits about two seconds
# for its first data. Its latency (QM_AUDIO_KEEPALIVE_MSEC, default 10) sets
# the sinks' render block, about a third of it: streams started at nearly the
# same moment begin up to one block apart, so the alignment tests need it
# small; a larger one (50) stands for a real device's pace in CPU benchmarks.
#
# Sourced:  qm_audio_server_start DIR   starts it, exports PULSE_SERVER and
#                                       QM_AUDIO_SERVER_PID (registered with
#                                       qm_service_started when available)
#           qm_audio_server_stop        stops it by pid
# Run:      audio_server.sh exec DIR    becomes the server (foreground)
#           audio_server.sh setup DIR   waits until it is ready and primed
# shellcheck shell=bash

qm_audio_socket() { printf '%s/native' "$1"; }

qm_audio_server_exec() {
  local dir=$1
  mkdir -p "$dir/home" "$dir/runtime"
  cat >"$dir/server.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$(qm_audio_socket "$dir")
load-module module-null-sink sink_name=speakers rate=48000 channels=2 sink_properties=device.description=Speakers
load-module module-null-sink sink_name=micfeed rate=48000 channels=1 sink_properties=device.description=MicFeed
load-module module-remap-source source_name=mic master=micfeed.monitor channels=1 channel_map=mono master_channel_map=mono source_properties=device.description=Microphone
load-module module-null-sink sink_name=keepalive rate=48000 channels=1 sink_properties=device.description=KeepAlive
load-module module-loopback source=speakers.monitor sink=keepalive source_dont_move=true sink_dont_move=true latency_msec=${QM_AUDIO_KEEPALIVE_MSEC:-10}
load-module module-loopback source=micfeed.monitor sink=keepalive source_dont_move=true sink_dont_move=true latency_msec=${QM_AUDIO_KEEPALIVE_MSEC:-10}
load-module module-combine-sink sink_name=both slaves=speakers,micfeed
set-default-sink speakers
set-default-source mic
PA
  export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" PULSE_RUNTIME_PATH="$dir/runtime"
  # No session bus: without an address libdbus would find (or autolaunch,
  # where dbus-x11 is installed) the one of the X display the window tests
  # run on, and a second private server would then find the first one's
  # name there and refuse to start.
  unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY
  exec pulseaudio --daemonize=no --use-pid-file=no --exit-idle-time=-1 --log-target=stderr \
    --log-level=error -n -F "$dir/server.pa" 2>>"$dir/server.log"
}

# Waits for the server, checks that the defaults came up (a failing
# load-module does not stop it), then primes the null sinks.
qm_audio_server_setup() {
  local dir=$1 i info
  export PULSE_SERVER="unix:$(qm_audio_socket "$dir")"
  for ((i = 0; i < 100; i++)); do
    info=$(pactl info 2>/dev/null) && break
    sleep 0.05
  done
  if ! grep -q '^Default Sink: speakers$' <<<"$info" || ! grep -q '^Default Source: mic$' <<<"$info"; then
    echo "audio server in $dir did not come up as configured:" >&2
    cat "$dir/server.log" >&2 2>/dev/null
    return 1
  fi
  # A suspend and resume makes each null sink drop what it rendered ahead.
  local sink
  for sink in speakers micfeed; do
    pactl suspend-sink "$sink" 1 && pactl suspend-sink "$sink" 0
  done
}

qm_audio_server_start() {
  local dir=$1
  ( qm_audio_server_exec "$dir" ) &
  QM_AUDIO_SERVER_PID=$!
  export QM_AUDIO_SERVER_PID
  if declare -F qm_service_started >/dev/null; then qm_service_started "$QM_AUDIO_SERVER_PID"; fi
  qm_audio_server_setup "$dir"
}

qm_audio_server_stop() {
  [[ -n ${QM_AUDIO_SERVER_PID:-} ]] || return 0
  kill "$QM_AUDIO_SERVER_PID" 2>/dev/null || true
  wait "$QM_AUDIO_SERVER_PID" 2>/dev/null || true
  unset QM_AUDIO_SERVER_PID
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  set -euo pipefail
  case ${1:-} in
    exec) qm_audio_server_exec "$2" ;;
    setup) qm_audio_server_setup "$2" ;;
    *) echo "usage: $0 exec|setup DIR" >&2; exit 2 ;;
  esac
fi
