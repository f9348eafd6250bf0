#!/usr/bin/env bash
# Makes docs/eog.png: GNOME's image viewer (eog) showing an RBM picture through the gdk-pixbuf
# loader of the build tree, on a virtual X display (Xvfb). The picture is a plasma fractal drawn by
# ImageMagick and made into RBM by the test encoder.
set -euo pipefail
cd "$(dirname "$0")/.."

# The whole build, for the tests' loaders cache and MIME database, which eog is given here.
source tools/viewer-screenshot.sh
export GDK_PIXBUF_MODULE_FILE=$build/tests/gdk-pixbuf/loaders.cache
export XDG_DATA_DIRS=$build/tests/mime/share:/usr/share
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
dbus-run-session -- eog --new-instance "$work/Pictures/plasma.rbm" >"$work/viewer.log" 2>&1 &
viewer_pid=$!
screenshot_window eog 3 docs/eog.png
