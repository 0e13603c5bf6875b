# Shared by scripts/test and scripts/run: package installation, build trees,
# and the bookkeeping of background services so that each is stopped by pid.
# shellcheck shell=bash

QM_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# Debian packages, by what needs them. Every package the build, the tests and
# the app need is listed here: a clean machine has nothing else.
QM_BUILD_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config g++ clang libclang-rt-14-dev clang-format-14 python3
  dpkg-dev
  nlohmann-json3-dev libexpected-dev libbrotli-dev brotli
  libsodium-dev libcurl4-openssl-dev ca-certificates
  libpulse-dev libglib2.0-dev
  libspeexdsp-dev libopus-dev libogg-dev libflac-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libnotify-dev bubblewrap xdg-dbus-proxy
)
# What the window plays the page's media with (WAV, Opus in Ogg): the .deb
# depends on the same.
QM_MEDIA_PACKAGES=(
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
)
QM_TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev
  minisign openssl
  pulseaudio pulseaudio-utils pipewire pipewire-pulse wireplumber
  e2fsprogs util-linux mount
  libsoxr-dev sox
  opus-tools flac flite pocketsphinx pocketsphinx-en-us libwebrtc-audio-processing-dev
  xvfb dbus-daemon curl
  desktop-file-utils appstream x11-utils
  lintian binutils man-db
  nodejs
  "${QM_MEDIA_PACKAGES[@]}"
  strace
)

# What scripts/run needs beyond the build: the demo server, a display and an
# audio server when the machine has none, a screenshot tool, and the
# GStreamer plugins the web view plays the page's WAV and Opus audio with.
QM_RUN_PACKAGES=(
  openssl xvfb xauth pulseaudio pulseaudio-utils sox imagemagick
  "${QM_MEDIA_PACKAGES[@]}"
)

# The Windows cross-build of the headless host (its signatures checked with
# libgcrypt), its installer, and its tests under Wine.
QM_WINDOWS_PACKAGES=(
  mingw-w64 wine wine64 nsis libgcrypt-mingw-w64-dev
)

# With the seconds since the script started, so a slow step shows in CI's log.
qm_log() { printf '\n==> [%d s] %s\n' "$SECONDS" "$*"; }

# The app's version, read from its one source: project(... VERSION ...) in
# the top CMakeLists.txt.
qm_version() {
  sed -n 's/^project(quillmark VERSION \([^ )]*\).*/\1/p' "$QM_ROOT/CMakeLists.txt"
}

qm_as_root() {
  if [[ $(id -u) -eq 0 ]]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    echo "need root (or sudo) to run: $*" >&2
    return 1
  fi
}

# Installs whichever of the named packages are missing; does nothing (and
# touches no network) when all are there.
qm_install_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  ((${#missing[@]} == 0)) && return 0
  qm_log "installing ${missing[*]}"
  if [[ -z ${QM_APT_UPDATED:-} ]]; then
    qm_as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    export QM_APT_UPDATED=1
  fi
  qm_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
}

# Several trees compile the same sources with the same flags (the release
# tree and the development app, the Windows build and its older-looking
# twin): a compiler cache under the repo lets the second of each reuse the
# first's objects, even on a clean machine. A cache the caller set up wins.
qm_compiler_cache() {
  command -v ccache >/dev/null 2>&1 || return 0
  export CCACHE_DIR=${CCACHE_DIR:-$QM_ROOT/.cache/ccache}
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$QM_ROOT}
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
  export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
  export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
}

# Tools from the npm registry, each pinned, installed once into a folder of
# the checkout's own cache: the TypeScript compiler checks the client
# module's types, and the README's example against them.
QM_NPM_TOOLS=(typescript@5.9.3)
QM_NPM_TOOLS_DIR="$QM_ROOT/.cache/npm-tools"

# Installs the pinned npm tools unless they are there already (then it
# touches no network); tests running at once wait for each other.
qm_install_npm_tools() {
  mkdir -p "$QM_NPM_TOOLS_DIR"
  (
    flock 9
    local want have
    want=$(printf '%s\n' "${QM_NPM_TOOLS[@]}")
    have=$(cat "$QM_NPM_TOOLS_DIR/installed" 2>/dev/null || true)
    [[ $want == "$have" ]] && exit 0
    qm_log "installing ${QM_NPM_TOOLS[*]} into $QM_NPM_TOOLS_DIR"
    npm install --silent --no-audit --no-fund --no-save --prefix "$QM_NPM_TOOLS_DIR" \
      "${QM_NPM_TOOLS[@]}" >&2
    printf '%s\n' "$want" >"$QM_NPM_TOOLS_DIR/installed"
  ) 9>"$QM_NPM_TOOLS_DIR/.lock"
}

# qm_npm_tool NAME: the path of an installed npm tool's command.
qm_npm_tool() { echo "$QM_NPM_TOOLS_DIR/node_modules/.bin/$1"; }

# qm_configure DIR [cmake args...]: configures a Ninja tree under the repo.
qm_configure() {
  local dir=$1
  shift
  qm_compiler_cache
  cmake -S "$QM_ROOT" -B "$QM_ROOT/$dir" -G Ninja -Wno-dev "$@" >/dev/null
}

qm_build() { cmake --build "$QM_ROOT/$1" --parallel "$(nproc)"; }

# ctest, then a failure for any test that skipped (a skip return code, a
# GTEST_SKIP) and is not on scripts/lib/allowed_skips.txt: where everything
# is installed, a skip is a test that did not run.
qm_ctest() {
  local junit
  junit=$(mktemp /tmp/qm-ctest.XXXXXX.xml)
  ctest "$@" --output-junit "$junit" --test-output-size-passed 4000000 \
    --test-output-size-failed 4000000
  python3 "$QM_ROOT/scripts/lib/no_skips.py" "$junit"
  rm -f "$junit"
}

# Background services: started with qm_service_started PID, stopped together.
QM_SERVICE_PIDS=()
qm_service_started() { QM_SERVICE_PIDS+=("$1"); }
qm_stop_services() {
  local pid
  for pid in "${QM_SERVICE_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${QM_SERVICE_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  QM_SERVICE_PIDS=()
}
