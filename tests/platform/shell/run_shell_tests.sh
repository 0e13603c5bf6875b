#!/usr/bin/env bash
# Runs the window tests in a world of their own: a private X display, the
# hosted app's stand-in on a local https server with a test certificate that
# records every request, a fake default browser that records what it is asked
# to open (and fetches web addresses once, as a browser would), a private
# session bus with a notification service that records what it is given and
# the system's sleep inhibitors that record what holds sleep off (the same
# bus stands for the system bus, where logind would be), a downloads folder
# of its own, and a private audio server. Everything started
# here is stopped by pid on exit.
#   run_shell_tests.sh TEST_BINARY NOTIFICATION_DAEMON SCREENSHOT_DIR [gtest args...]
set -euo pipefail
test_bin=$1
daemon_bin=$2
shots=$3
shift 3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../.." && pwd)
source "$root/scripts/lib/common.sh"
source "$root/scripts/lib/xvfb.sh"
source "$root/scripts/lib/audio_server.sh"

work=$(mktemp -d /tmp/qm-shell.XXXXXX)
cleanup() {
  qm_stop_services
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$shots"

wait_for_file() {
  local i
  for ((i = 0; i < 200; i++)); do [[ -s $1 ]] && return 0; sleep 0.05; done
  echo "$2 did not start" >&2
  return 1
}

qm_start_xvfb

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj /CN=app.localhost -addext "subjectAltName=DNS:app.localhost,DNS:other.localhost" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
touch "$work/requests.log"
python3 "$here/https_server.py" --root "$here/site" --cert "$work/cert.pem" --key "$work/key.pem" \
  --ports-file "$work/ports" --requests-log "$work/requests.log" --down-flag "$work/down" \
  --lifetime 1200 &
qm_service_started $!
wait_for_file "$work/ports" "the test server"
read -r https_port http_port <"$work/ports"

# The fake default browser and mail client: it notes each address and, for
# a web address, fetches it once (so a test can tell its request from the
# window's at the server). curl reaches *.localhost on loopback.
export GSETTINGS_BACKEND=memory
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
cat >"$work/fake-browser" <<SH
#!/bin/sh
case "\$1" in
  http://*|https://*)
    curl -sk --max-time 10 --connect-to ::127.0.0.1: -o /dev/null "\$1" || true ;;
esac
printf '%s\n' "\$1" >>"$work/opened.log"
SH
chmod +x "$work/fake-browser"
cat >"$XDG_DATA_HOME/applications/quillmark-test-browser.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Test browser
Exec=$work/fake-browser %u
MimeType=x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/mailto;
DESKTOP
cat >"$XDG_CONFIG_HOME/mimeapps.list" <<LIST
[Default Applications]
x-scheme-handler/https=quillmark-test-browser.desktop
x-scheme-handler/http=quillmark-test-browser.desktop
x-scheme-handler/mailto=quillmark-test-browser.desktop
LIST
touch "$work/opened.log"

# The user's downloads folder, where a save dialog starts.
mkdir -p "$work/downloads"
printf 'XDG_DOWNLOAD_DIR="%s"\n' "$work/downloads" >"$XDG_CONFIG_HOME/user-dirs.dirs"

# A private session bus, and the notification service on it.
cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile --print-address=3 \
  3>"$work/bus.address" 2>/dev/null &
qm_service_started $!
wait_for_file "$work/bus.address" "the session bus"
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus.address")
export DBUS_SESSION_BUS_ADDRESS
mkdir -p "$work/notifications"
"$daemon_bin" "$work/notifications" &
qm_service_started $!
wait_for_file "$work/notifications/ready" "the notification service"
"$QM_SHELL_TEST_INHIBIT_SERVICE" "$work/inhibitors" &
qm_service_started $!
wait_for_file "$work/inhibitors/ready" "the sleep inhibitors"
#export DBUS_SYSTEM_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS

qm_audio_server_start "$work/audio"

# GLib's plain network monitor, which always has a network: whether this
# machine has a default route must not change what the offline page says.
export GIO_USE_NETWORK_MONITOR=base

export QM_SHELL_TEST_CERT="$work/cert.pem" QM_SHELL_TEST_HTTPS_PORT="$https_port" \
  QM_SHELL_TEST_HTTP_PORT="$http_port" QM_SHELL_TEST_OPENED_LOG="$work/opened.log" \
  QM_SHELL_TEST_REQUESTS_LOG="$work/requests.log" QM_SHELL_TEST_DOWN_FLAG="$work/down" \
  QM_SHELL_TEST_NOTIFICATIONS="$work/notifications" QM_SHELL_TEST_DOWNLOADS="$work/downloads" \
  QM_SHELL_TEST_SCREENSHOTS="$shots" QM_SHELL_TEST_AUDIO_DIR="$work/audio" \
  QM_SHELL_TEST_INHIBITORS="$work/inhibitors/inhibitors.json"
"$test_bin" "$@"
