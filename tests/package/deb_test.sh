#!/usr/bin/env bash
# The .deb as a user gets it: its metadata, its files, and the app started
# from a scratch root (extracted, not installed, so the machine is untouched).
#   deb_test.sh PACKAGE.deb VERSION
# Needs a display (DISPLAY set, e.g. Xvfb) to start the window, and lintian,
# binutils (readelf) and man-db.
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
for needed in libwebkit2gtk-4.1 libgtk-3 libpulse libcurl libsodium libopus libogg libflac bubblewrap xdg-dbus-proxy \
              gstreamer1.0-plugins-base gstreamer1.0-plugins-good; do
  grep -q "$needed" <<<"$depends" || fail "Depends lacks $needed: $depends"
done

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
programs=(quillmark quillmark-headless quillmark-dsp)
for program in "${programs[@]}"; do
  for path in "./usr/bin/$program" "./usr/share/man/man1/$program.1.gz"; do
    grep -qx "$path" <<<"$contents" || fail "missing $path"
  done
done
for path in ./usr/share/doc/quillmark/changelog.gz \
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
for key in Keywords StartupNotify X-GNOME-UsesNotifications; do
  grep -q "^$key=." "$desktop" || fail "desktop entry lacks $key"
done
validation=$(desktop-file-validate "$desktop" 2>&1) || true
[[ -z $validation ]] || { echo "$validation" >&2; fail "desktop-file-validate has something to say"; }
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

# Debian's own judgement of the package at its strictest. Every override the
# package keeps carries a comment saying why.
# (Its remarks on itself, such as running as root, go to standard error.)
lintian_out=$(lintian --pedantic --display-info --fail-on error,warning,info,pedantic \
  --tag-display-limit 0 "$deb" 2>"$root/lintian-stderr") ||
  { echo "$lintian_out" >&2; cat "$root/lintian-stderr" >&2; fail "lintian"; }
[[ -z $lintian_out ]] || { echo "$lintian_out" >&2; fail "lintian has something to say"; }
overrides="$root/usr/share/lintian/overrides/quillmark"
if [[ -f $overrides ]]; then
  awk '/^#/ { reason = 1; next } /^[^ ]/ && !reason { bad = 1; print "no reason: " $0 } { reason = 0 }
       END { exit bad }' "$overrides" >&2 || fail "a lintian override without its reason"
fi

for program in "${programs[@]}"; do
  exe="$root/usr/bin/$program"
  # Every library each program needs resolves on this machine.
  libraries=$(ldd "$exe")
  ! grep -q 'not found' <<<"$libraries" || { echo "$libraries" >&2; fail "$program: unresolved libraries"; }
  # Hardened as Debian builds its own: position independent, relocations
  # read-only and bound at start (RELRO + BIND_NOW), a stack protector, and
  # libc calls checked against their buffers' sizes (the __*_chk variants).
  dynamic=$(readelf -d -W "$exe")
  grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" || fail "$program: no BIND_NOW"
  grep -Eq '\(FLAGS_1\).*PIE' <<<"$dynamic" || fail "$program: not PIE"
  segments=$(readelf -l -W "$exe")
  grep -q GNU_RELRO <<<"$segments" || fail "$program: no RELRO segment"
  symbols=$(readelf --dyn-syms -W "$exe")
  grep -Eq ' __[a-z_]+_chk(@|$)' <<<"$symbols" || fail "$program: no fortified libc calls"
  grep -q ' __stack_chk_fail' <<<"$symbols" || fail "$program: no stack protector"

  # Its manual page renders without a complaint from groff, and man finds it
  # by name among the package's pages.
  page="$root/usr/share/man/man1/$program.1.gz"
  rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 "$page" 2>"$root/man-warnings" |
    col -b)
  [[ ! -s "$root/man-warnings" ]] || { cat "$root/man-warnings" >&2; fail "$program.1: groff warnings"; }
  grep -q "^NAME" <<<"$rendered" || fail "$program.1 does not render"
  [[ $(MANPATH="$root/usr/share/man" man -w "$program") == "$page" ]] || fail "man does not find $program"
  shown=$(MANPATH="$root/usr/share/man" MANWIDTH=80 man "$program" 2>/dev/null | col -b)
  grep -q "^SYNOPSIS" <<<"$shown" || fail "man $program shows no page"
done
# The root install helper is hardened as the programs are, and its
# libraries resolve.
helper="$root/usr/lib/quillmark/quillmark-install-helper"
! ldd "$helper" | grep -q 'not found' || { ldd "$helper" >&2; fail "install helper: unresolved libraries"; }
grep -Eq '\(FLAGS_1\).*NOW.*PIE|\(FLAGS_1\).*PIE.*NOW' <<<"$(readelf -d -W "$helper")" ||
  fail "install helper: not PIE with BIND_NOW"
grep -q GNU_RELRO <<<"$(readelf -l -W "$helper")" || fail "install helper: no RELRO segment"
grep -q ' __stack_chk_fail' <<<"$(readelf --dyn-syms -W "$helper")" ||
  fail "install helper: no stack protector"

changelog=$(zcat "$root/usr/share/doc/quillmark/changelog.gz")
[[ ${changelog%%$'\n'*} == "quillmark ($version) "* ]] || fail "the changelog's latest entry is not $version"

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
