#!/usr/bin/env bash
# Runs one scenario: a fresh work folder holding the program, a private Wine set up by
# tools/wine-env.sh, and rbmdrive working through the scenario's commands in that folder.
#   run-scenario.sh SCENARIO DRIVER PROGRAM WORKDIR [--screenshot PNG] [--without-face-mapping]
#                   [--dpi N] [--drive LETTER] [--small-disk SIZE]
# --small-disk gives the work folder a folder "disk" on a file system of its own, SIZE big (as
# tmpfs takes it: 8m), mounted in a mount namespace of the run's own, so that nothing outlives it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
scenario=$(realpath "$1") driver=$(realpath "$2") program=$(realpath "$3") work=$(realpath -m "$4")
shift 4
arguments=("$@")
screenshot= face_mapping=yes dpi= drive= small_disk=
while (($#)); do
  case $1 in
    --screenshot) screenshot=$(realpath -m "$2") && shift ;;
    --without-face-mapping) face_mapping=no ;;
    --dpi) dpi=$2 && shift ;;
    --drive) drive=$2 && shift ;;
    --small-disk) small_disk=$2 && shift ;;
    *) echo "run-scenario: unknown option $1" >&2 && exit 2 ;;
  esac
  shift
done

if [ -n "$small_disk" ] && [ -z "${RUN_SCENARIO_IN_NAMESPACE:-}" ]; then
  # Root may mount in a mount namespace of its own; any user is root in a user namespace, where
  # the system allows them.
  for namespace in "unshare --mount" "unshare --user --map-root-user --mount"; do
    if [ "$namespace" = "unshare --mount" ] && [ "$(id -u)" -ne 0 ]; then continue; fi
    # shellcheck disable=SC2086 # the words of the command
    $namespace true 2>/dev/null || continue
    # shellcheck disable=SC2086
    RUN_SCENARIO_IN_NAMESPACE=1 exec $namespace bash "$0" "$scenario" "$driver" "$program" \
      "$work" "${arguments[@]}"
  done
  echo "run-scenario: skipped: no mount namespace for a small disk here" >&2
  exit 77
fi

source "$here/../../tools/wine-env.sh"

rm -rf "$work"
mkdir -p "$work"
cp "$program" "$work/rbmconv.exe"
cp "$scenario" "$work/scenario.txt"
if [ -n "$small_disk" ]; then
  mkdir "$work/disk"
  mount -t tmpfs -o "size=$small_disk" rbmconv-small-disk "$work/disk"
fi
cd "$work"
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
