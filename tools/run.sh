#!/usr/bin/env bash
# Builds the Windows program if needed and starts it under Wine, set up like a Japanese Windows.
# Shows the window on $DISPLAY; without one, on a virtual X display (Xvfb) that nobody sees.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
[ -f build/mingw/build.ninja ] || cmake --preset mingw >/dev/null
cmake --build --preset mingw -j "$(nproc)" >/dev/null

source tools/wine-env.sh
if [ -z "${DISPLAY:-}" ]; then
  echo "run: DISPLAY is not set; the window opens on a virtual display (Xvfb). Stop with Ctrl+C." >&2
fi
wine_env_start --keep-display
echo "run: starting build/mingw/app/rbmconv.exe; it writes its BMP files into build/mingw/app/" >&2
wine build/mingw/app/rbmconv.exe
