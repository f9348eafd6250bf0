#!/usr/bin/env bash
# Makes docs/eog.png: GNOME's image viewer (eog) showing an RBM picture through the gdk-pixbuf
# loader of the build tree, on a virtual X display (Xvfb). The picture is a plasma fractal drawn by
# ImageMagick and made into RBM by the test encoder.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
cmake --preset integrations >/dev/null
# Also makes the tests' loaders cache and MIME database, which eog is given here.
cmake --build --preset integrations -j 8 >/dev/null
build=$PWD/build/integrations

work=$(mktemp -d)
xvfb_pid= eog_pid=
cleanup() {
  [ -z "$eog_pid" ] || kill "$eog_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

convert -size 800x500 -seed 20 plasma:steelblue-seagreen -blur 0x1 \
  -gravity center -font DejaVu-Sans-Bold -pointsize 64 -fill white -annotate 0 'RBM' \
  -depth 8 "$work/picture.ppm"
mkdir "$work/Pictures"
"$build/tools/encoder/rbm_encode" "$work/picture.ppm" "$work/Pictures/plasma.rbm"

display_number=77
while [ -e "/tmp/.X11-unix/X$display_number" ]; do display_number=$((display_number + 1)); done
Xvfb ":$display_number" -screen 0 1000x700x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display_number"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

export GDK_PIXBUF_MODULE_FILE=$build/tests/gdk-pixbuf/loaders.cache
export XDG_DATA_DIRS=$build/tests/mime/share:/usr/share
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
dbus-run-session -- eog --new-instance "$work/Pictures/plasma.rbm" >"$work/eog.log" 2>&1 &
eog_pid=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --class eog | head -n 1)
xdotool windowmove "$window" 0 0 windowsize --sync "$window" 900 640
sleep 3  # until the picture is drawn at the new size
import -window "$window" docs/eog.png
echo "eog-screenshot: wrote docs/eog.png" >&2
