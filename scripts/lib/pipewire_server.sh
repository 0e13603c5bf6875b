#!/usr/bin/env bash
# A private PipeWire stack for tests, the PulseAudio fixture's twin: PipeWire,
# WirePlumber (the session manager that keeps the defaults) and
# pipewire-pulse (the PulseAudio protocol the app speaks), on a D-Bus session
# bus of their own, in a runtime folder of their own. Nothing of the user's
# session is touched.
#
# Devices, made through pipewire-pulse as scripts/lib/audio_server.sh makes
# them on PulseAudio:
#   speakers  48 kHz stereo, the default sink: its monitor is the system audio
#   micfeed   48 kHz mono, what tests play into the microphone
#   mic       the default source: a remap of micfeed's monitor
#   both      a combined sink that plays into speakers and micfeed at once
# PipeWire runs its null sinks from its own dummy driver at the graph's pace,
# so no keep-alive streams are needed.
#
# Run:  pipewire_server.sh exec DIR   becomes the stack's supervisor: it
#                                     starts the four processes, and when one
#                                     of them ends (a crash, a kill) ends the
#                                     others and itself; SIGTERM stops all
#       pipewire_server.sh setup DIR  waits for the PulseAudio socket, makes
#                                     the devices and waits for the defaults
# The socket: DIR/runtime/pulse/native; DIR/pipewire.pid is the daemon's pid.
# shellcheck shell=bash

qm_pipewire_socket() { printf '%s/runtime/pulse/native' "$1"; }

qm_pipewire_server_exec() {
  local dir=$1 i
  mkdir -p "$dir/home" "$dir/runtime"
  chmod 700 "$dir/runtime"
  # The shell's own notes too ("Killed" when a test kills the daemon).
  exec 2>>"$dir/server.log"
  export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" XDG_CONFIG_HOME="$dir/home/.config"
  export XDG_STATE_HOME="$dir/home/.local/state" XDG_DATA_HOME="$dir/home/.local/share"
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus"
  unset PULSE_SERVER PIPEWIRE_REMOTE
  rm -f "$dir/bus"
  local pids=()
  trap 'kill "${pids[@]}" 2>/dev/null; wait; exit 0' TERM INT
  dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" \
    2>>"$dir/server.log" &
  pids+=($!)
  for ((i = 0; i < 100; i++)); do [[ -S $dir/bus ]] && break; sleep 0.02; done
  pipewire 2>>"$dir/server.log" &
  pids+=($!)
  echo $! >"$dir/pipewire.pid"
  for ((i = 0; i < 100; i++)); do [[ -S $XDG_RUNTIME_DIR/pipewire-0 ]] && break; sleep 0.02; done
  wireplumber 2>>"$dir/server.log" &
  pids+=($!)
  pipewire-pulse 2>>"$dir/server.log" &
  pids+=($!)
  # One of them gone is the whole server gone, as a crash takes a desktop's.
  wait -n "${pids[@]}" || true
  kill "${pids[@]}" 2>/dev/null || true
  wait || true
}

qm_pipewire_server_setup() {
  local dir=$1 i info
  export PULSE_SERVER="unix:$(qm_pipewire_socket "$dir")"
  for ((i = 0; i < 250; i++)); do
    info=$(pactl info 2>/dev/null) && break
    sleep 0.02
  done
  if [[ -z $info ]]; then
    echo "PipeWire in $dir did not come up:" >&2
    cat "$dir/server.log" >&2 2>/dev/null
    return 1
  fi
  pactl load-module module-null-sink sink_name=speakers rate=48000 channels=2 \
    sink_properties=device.description=Speakers >/dev/null
  pactl load-module module-null-sink sink_name=micfeed rate=48000 channels=1 \
    sink_properties=device.description=MicFeed >/dev/null
  pactl load-module module-remap-source source_name=mic master=micfeed.monitor channels=1 \
    channel_map=mono master_channel_map=mono source_properties=device.description=Microphone >/dev/null
  pactl load-module module-combine-sink sink_name=both slaves=speakers,micfeed >/dev/null
  # WirePlumber takes the defaults in its own time.
  for ((i = 0; i < 250; i++)); do
    pactl set-default-sink speakers && pactl set-default-source mic
    info=$(pactl info)
    if grep -q '^Default Sink: speakers$' <<<"$info" && grep -q '^Default Source: mic$' <<<"$info"; then
      return 0
    fi
    sleep 0.02
  done
  echo "PipeWire in $dir did not take the defaults:" >&2
  echo "$info" >&2
  return 1
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  set -euo pipefail
  case ${1:-} in
    exec) qm_pipewire_server_exec "$2" ;;
    setup) qm_pipewire_server_setup "$2" ;;
    *) echo "usage: $0 exec|setup DIR" >&2; exit 2 ;;
  esac
fi
