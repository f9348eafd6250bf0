#!/usr/bin/env bash
# Dolphin makes the thumbnail of an RBM file through the Qt plugin of the build tree: KIO's image
# thumbnailer reads every image/* type that QImageReader knows. Dolphin runs on a virtual X display
# (Xvfb) with a home folder of its own; the thumbnail it saves must hold rbm2bmp's pixels (the
# picture is smaller than a thumbnail, so it is not scaled).
#   dolphin_thumbnail_test.sh QT_PLUGIN_FOLDER MIME_DATA_FOLDER RBM2BMP RBM_ENCODE
set -euo pipefail
plugins=$1 mime_data=$2 rbm2bmp=$3 encode=$4
work=$(mktemp -d)
xvfb_pid= dolphin_pid=
cleanup() {
  [ -z "$dolphin_pid" ] || kill "$dolphin_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "dolphin_thumbnail_test: $*" >&2; cat "$work/dolphin.log" >&2; exit 1; }

mkdir "$work/Pictures"
convert rose: "$work/rose.ppm"
"$encode" "$work/rose.ppm" "$work/Pictures/rose.rbm"
"$rbm2bmp" -q -c "$work/Pictures/rose.rbm" >"$work/rose.bmp"

display_number=90
while [ -e "/tmp/.X11-unix/X$display_number" ]; do display_number=$((display_number + 1)); done
Xvfb ":$display_number" -screen 0 1000x700x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display_number"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

export QT_PLUGIN_PATH=$plugins XDG_DATA_DIRS=$mime_data:/usr/share
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
export XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" -m 700 "$XDG_RUNTIME_DIR"
dbus-run-session -- dolphin --new-window "$work/Pictures" >"$work/dolphin.log" 2>&1 &
dolphin_pid=$!

# The freedesktop thumbnail cache: the file named after the MD5 sum of the picture's URI.
thumbnail=$XDG_CACHE_HOME/thumbnails/normal/$(printf '%s' "file://$work/Pictures/rose.rbm" | md5sum | cut -d' ' -f1).png
for _ in $(seq 600); do [ -s "$thumbnail" ] && break; sleep 0.1; done
[ -s "$thumbnail" ] || fail "no thumbnail of rose.rbm in $XDG_CACHE_HOME/thumbnails"
sleep 0.5  # written whole
[ "$(identify -format '%[Thumb::Mimetype]' "$thumbnail")" = image/x-rbm ] || fail "not of image/x-rbm"
cmp -s <(convert "$thumbnail" -alpha off -depth 8 rgb:-) <(convert "$work/rose.bmp" -depth 8 rgb:-) ||
  fail "the thumbnail's pixels are not rbm2bmp's"
echo "dolphin_thumbnail_test: Dolphin made the thumbnail of rose.rbm"
