# A private X display for the window's tests: Xvfb on a free display number,
# its pid kept so it is stopped with the other services.
# shellcheck shell=bash

# qm_start_xvfb: starts Xvfb and exports DISPLAY. Needs common.sh (for
# qm_service_started) to be sourced first.
qm_start_xvfb() {
  local fifo display pid
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  pid=$!
  qm_service_started "$pid"
  read -r -t 20 display <"$fifo" || true
  rm -f "$fifo"
  if [[ -z $display ]]; then
    echo "Xvfb did not start" >&2
    return 1
  fi
  export DISPLAY=":$display"
}
