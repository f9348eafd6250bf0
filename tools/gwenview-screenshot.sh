#!/usr/bin/env bash
# Makes docs/gwenview.png: KDE's image viewer (Gwenview) showing an RBM picture through the Qt
# plugin of the build tree, on a virtual X display (Xvfb). The picture is a plasma fractal drawn by
# ImageMagick and made into RBM by the test encoder; the MIME type comes from the database that the
# tests make in the build tree.
set -euo pipefail
cd "$(dirname "$0")/.."

source tools/viewer-screenshot.sh qrbm rbm_encode test_mime_database
export QT_PLUGIN_PATH=$build/integrations/qt
export XDG_DATA_DIRS=$build/tests/mime/share:/usr/share
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data
export XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
dbus-run-session -- gwenview "$work/Pictures/plasma.rbm" >"$work/viewer.log" 2>&1 &
viewer_pid=$!
screenshot_window gwenview 5 docs/gwenview.png
