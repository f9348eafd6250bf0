# Sourced by tools/eog-screenshot.sh and tools/gwenview-screenshot.sh, which show one picture in two
# viewers: builds TARGETS of the integrations preset (all of them without any), makes the picture
# (a plasma fractal drawn by ImageMagick, made into RBM by the test encoder) as
# $work/Pictures/plasma.rbm, and starts a virtual X display (Xvfb). On exit the viewer (viewer_pid)
# and Xvfb are stopped and $work removed.
#
#   source tools/viewer-screenshot.sh [TARGET...]   # from the top of the source tree
#   VIEWER "$work/Pictures/plasma.rbm" >"$work/viewer.log" 2>&1 & viewer_pid=$!
#   screenshot_window CLASS SECONDS docs/NAME.png   # SECONDS: for the picture to be drawn again
bash tools/install-deps.sh
cmake --preset integrations >/dev/null
cmake --build --preset integrations -j 8 ${1:+--target} "$@" >/dev/null
build=$PWD/build/integrations

work=$(mktemp -d)
xvfb_pid= viewer_pid=
screenshot_cleanup() {
  [ -z "$viewer_pid" ] || kill "$viewer_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap screenshot_cleanup EXIT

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

# The viewer's window, once shown, moved to the corner at 900 x 640 and taken into OUTPUT.
screenshot_window() {  # screenshot_window CLASS SECONDS OUTPUT
  local window
  window=$(timeout 60 xdotool search --sync --onlyvisible --class "$1" | head -n 1) ||
    { cat "$work/viewer.log" >&2; return 1; }
  xdotool windowmove "$window" 0 0 windowsize --sync "$window" 900 640
  sleep "$2"
  import -window "$window" "$3"
  echo "$(basename "$0" .sh): wrote $3" >&2
}
