#!/usr/bin/env bash
# Makes docs/gwenview.png: KDE's image viewer (Gwenview) showing an RBM picture through the Qt
# plugin of the build tree, on a virtual X display (Xvfb). The picture is a plasma fractal drawn by
# ImageMagick and made into RBM by the test encoder; the MIME type comes from the database that the
# tests make in the build tree.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
cmake --preset integrations >/dev/null
cmake --build --preset integrations -j 8 --target qrbm rbm_encode test_mime_database >/dev/null
build=$PWD/build/integrations

work=$(mktemp -d)
xvfb_pid= viewer_pid=
cleanup() {
  [ -z "$viewer_pid" ] || kill "$viewer_pid" 2>/dev/null || true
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

export QT_PLUGIN_PATH=$build/integrations/qt
export XDG_DATA_DIRS=$build/tests/mime/share:/usr/share
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data
export XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
dbus-run-session -- gwenview "$work/Pictures/plasma.rbm" >"$work/gwenview.log" 2>&1 &
viewer_pid=$!
window=$(timeout 60 xdotool search --sync --onlyvisible --class gwenview | head -n 1) ||
  { cat "$work/gwenview.log" >&2; exit 1; }
xdotool windowmove "$window" 0 0 windowsize --sync "$window" 900 640
sleep 5  # until the picture is drawn at the new size
import -window "$window" docs/gwenview.png
echo "gwenview-screenshot: wrote docs/gwenview.png" >&2
