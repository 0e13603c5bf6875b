#!/usr/bin/env bash
# The .deb as a user gets it: its metadata, its files, and the app started
# from a scratch root (extracted, not installed, so the machine is untouched).
#   deb_test.sh PACKAGE.deb VERSION
# Needs a display (DISPLAY set, e.g. Xvfb) to start the window.
set -euo pipefail
deb=$1
version=$2
root=$(mktemp -d /tmp/qm-deb.XXXXXX)
app_pid=
# The app ends by our SIGTERM (status 143): that is not this test's result.
cleanup() {
  if [[ -n $app_pid ]]; then
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
  rm -rf "$root"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

[[ $(dpkg-deb -f "$deb" Package) == quillmark ]] || fail "package name"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "version"
[[ $(dpkg-deb -f "$deb" Maintainer) =~ ^.+\ \<[^@\ ]+@[^@\ ]+\>$ ]] || fail "maintainer without an address"
[[ -n $(dpkg-deb -f "$deb" Homepage) ]] || fail "homepage"
depends=$(dpkg-deb -f "$deb" Depends)
[[ $(dpkg-deb -f "$deb" Recommends) == *pkexec* ]] || fail "Recommends lacks pkexec"
for needed in libwebkit2gtk-4.1 libgtk-3 libpulse libcurl libsodium bubblewrap xdg-dbus-proxy; do
  grep -q "$needed" <<<"$depends" || fail "Depends lacks $needed: $depends"
done

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/quillmark \
            ./usr/share/applications/io.com.quillmark.desktop \
            ./usr/share/icons/hicolor/32x32/apps/quillmark.png \
            ./usr/share/icons/hicolor/128x128/apps/quillmark.png \
            ./usr/share/icons/hicolor/256x256/apps/quillmark.png \
            ./usr/share/icons/hicolor/scalable/apps/quillmark.svg \
            ./usr/share/metainfo/io.com.quillmark.metainfo.xml \
            ./usr/share/doc/quillmark/copyright \
            ./usr/lib/quillmark/quillmark-install-helper \
            ./usr/share/polkit-1/actions/io.com.quillmark.install-update.policy; do
  grep -qx "$path" <<<"$contents" || fail "missing $path"
done

dpkg-deb -x "$deb" "$root"
desktop="$root/usr/share/applications/io.com.quillmark.desktop"
grep -qx 'Exec=quillmark' "$desktop" || fail "desktop entry Exec"
grep -qx 'Icon=quillmark' "$desktop" || fail "desktop entry Icon"
desktop-file-validate "$desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/io.com.quillmark.metainfo.xml"
grep -q "^Copyright: .*[0-9]\{4\} " "$root/usr/share/doc/quillmark/copyright" || fail "copyright"

# The root install helper: root's own and nobody else's to change, and the
# polkit action that lets pkexec start it names it by that path.
helper_entry=$(dpkg-deb -c "$deb" | awk '$6 == "./usr/lib/quillmark/quillmark-install-helper" { print $1, $2 }')
[[ $helper_entry == "-rwxr-xr-x root/root" ]] || fail "install helper is $helper_entry, not -rwxr-xr-x root/root"
python3 - "$root/usr/share/polkit-1/actions/io.com.quillmark.install-update.policy" <<'PY' || fail "polkit policy"
import sys
import xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
actions = root.findall("action")
assert root.tag == "policyconfig" and len(actions) == 1, "one action in a policyconfig"
action = actions[0]
assert action.get("id") == "io.com.quillmark.install-update", action.get("id")
paths = [a.text for a in action.findall("annotate") if a.get("key") == "org.freedesktop.policykit.exec.path"]
assert paths == ["/usr/lib/quillmark/quillmark-install-helper"], paths
assert "Quillmark" in action.findtext("message") and "update" in action.findtext("message")
assert action.findtext("defaults/allow_active") in ("auth_admin", "auth_admin_keep")
PY

# Every library the executable needs resolves on this machine.
for program in "$root/usr/bin/quillmark" "$root/usr/lib/quillmark/quillmark-install-helper"; do
  if ldd "$program" | grep -q 'not found'; then
    ldd "$program" >&2
    fail "unresolved libraries of $program"
  fi
done

# Started, the app opens its window and keeps running until it is closed
# (the hosted origin is unreachable here; the window stays up regardless).
HOME="$root/home" XDG_DATA_HOME="$root/data" "$root/usr/bin/quillmark" 2>"$root/stderr" &
app_pid=$!
sleep 6
kill -0 "$app_pid" 2>/dev/null || { cat "$root/stderr" >&2; fail "the app did not keep running"; }

# The desktop matches the window to its entry by the window's class.
window=$(xwininfo -root -tree | awk '/"Quillmark": \(/ { print $1; exit }')
[[ -n $window ]] || fail "no window titled Quillmark"
wm_class=$(xprop -id "$window" WM_CLASS | sed 's/.*= //')
wanted=$(sed -n 's/^StartupWMClass=//p' "$desktop")
[[ $wm_class == "\"$wanted\", \"$wanted\"" ]] || fail "window class $wm_class, desktop entry $wanted"
echo "deb_test: ok ($(basename "$deb"))"
