#!/usr/bin/env bash
# Runs one scenario: a fresh work folder holding the program, a private Wine set up by
# tools/wine-env.sh, and rbmdrive working through the scenario's commands in that folder.
#   run-scenario.sh SCENARIO DRIVER PROGRAM WORKDIR [--screenshot PNG] [--without-face-mapping]
#                   [--dpi N] [--drive LETTER] [--unpack ZIP FOLDER]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
scenario=$(realpath "$1") driver=$(realpath "$2") program=$(realpath "$3") work=$(realpath -m "$4")
shift 4
screenshot= face_mapping=yes dpi= drive= zip= zip_folder=
while (($#)); do
  case $1 in
    --screenshot) screenshot=$(realpath -m "$2") && shift ;;
    --without-face-mapping) face_mapping=no ;;
    --dpi) dpi=$2 && shift ;;
    --drive) drive=$2 && shift ;;
    --unpack) zip=$(realpath "$2") zip_folder=$3 && shift 2 ;;
    *) echo "run-scenario: unknown option $1" >&2 && exit 2 ;;
  esac
  shift
done

source "$here/../../tools/wine-env.sh"

rm -rf "$work"
mkdir -p "$work"
cp "$program" "$work/rbmconv.exe"
cp "$scenario" "$work/scenario.txt"
cd "$work"
# A download unpacked as a user would, with a tool that honours the zip's UTF-8 names.
[ -z "$zip" ] || /usr/bin/python3 -m zipfile -e "$zip" "$zip_folder"
wine_env_start
[ "$face_mapping" = yes ] || wine_env_unmap_face
[ -z "$dpi" ] || wine_env_set_dpi "$dpi"
# A drive of its own, whose root is the folder "drive" in the work folder.
drive_link=
if [ -n "$drive" ]; then
  drive_link="$WINEPREFIX/dosdevices/${drive,,}:"
  mkdir -p drive
  ln -sfn "$work/drive" "$drive_link"
fi

# MessageBeep sounds as an X bell: xbell writes a line for each into bells.txt for the driver.
cc -O2 -o xbell "$here/xbell.c" -lX11
./xbell >bells.txt &
xbell_pid=$!
trap 'kill $xbell_pid 2>/dev/null || true; [ -z "$drive_link" ] || rm -f "$drive_link"; wine_env_stop' EXIT
until grep -q listening bells.txt; do sleep 0.05; done

wine "$driver" scenario.txt

if [ -n "$screenshot" ]; then
  mkdir -p "$(dirname "$screenshot")"
  # Pillow writes no time stamps, so an unchanged window gives an unchanged file.
  /usr/bin/python3 -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2], optimize=True)' \
    screenshot.bmp "$screenshot"
fi
