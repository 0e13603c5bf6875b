#!/usr/bin/env bash
# Runs the window tests in a world of their own: a private X display, the
# hosted app's stand-in on a local https server with a test certificate, a
# fake default browser that records what it is asked to open, and a private
# audio server. Everything started here is stopped by pid on exit.
#   run_shell_tests.sh TEST_BINARY SCREENSHOT_DIR [gtest args...]
set -euo pipefail
test_bin=$1
shots=$2
shift 2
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

qm_start_xvfb

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj /CN=app.localhost -addext "subjectAltName=DNS:app.localhost,DNS:other.localhost" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
python3 "$here/https_server.py" --root "$here/site" --cert "$work/cert.pem" --key "$work/key.pem" \
  --ports-file "$work/ports" --lifetime 1200 &
qm_service_started $!
for ((i = 0; i < 100; i++)); do [[ -s $work/ports ]] && break; sleep 0.05; done
read -r https_port http_port <"$work/ports"

# The fake default browser and mail client.
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
cat >"$work/fake-browser" <<SH
#!/bin/sh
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

qm_audio_server_start "$work/audio"

export QM_SHELL_TEST_CERT="$work/cert.pem" QM_SHELL_TEST_HTTPS_PORT="$https_port" \
  QM_SHELL_TEST_HTTP_PORT="$http_port" QM_SHELL_TEST_OPENED_LOG="$work/opened.log" \
  QM_SHELL_TEST_SCREENSHOTS="$shots" QM_SHELL_TEST_AUDIO_DIR="$work/audio"
"$test_bin" "$@"
