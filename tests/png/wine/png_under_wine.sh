#!/usr/bin/env bash
# The PNG writer of the Windows build (zlib) under Wine: png_write_check.exe writes two pictures
# (an RGB file and a palette file) at several levels on one and on four threads; here pngcheck
# passes every file, ImageMagick reads the picture's pixels back from each, the thread count
# changes no byte, and the program imports no zlib DLL.
#   png_under_wine.sh PNG_WRITE_CHECK_EXE WORKDIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exe=$(realpath "$1") work=$(realpath -m "$2")

source "$here/../../../tools/wine-env.sh"
rm -rf "$work"
mkdir -p "$work"
cd "$work"
wine_env_start

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

wine "$exe" . || fail "png_write_check.exe exited with status $?"
for name in picture palette; do
  convert "$name.ppm" "rgb:$name.rgb"
  files=("$name"-level-*.png)
  [ "${#files[@]}" -ge 8 ] || fail "$name: expected 8 PNG files or more, found ${#files[@]}"
  for png in "${files[@]}"; do
    pngcheck -q "$png" >/dev/null || fail "pngcheck: $png: $(pngcheck "$png" 2>&1 | tail -n 1)"
    convert "$png" rgb:- | cmp -s - "$name.rgb" || fail "$png: not the picture's pixels"
  done
  for one in "$name"-level-*-threads-1.png; do
    cmp -s "$one" "${one%-1.png}-4.png" || fail "${one%-threads-1.png}: four threads give another file than one"
  done
done
# A palette file for the picture of few colours, 4-bit indices: IHDR's bit depth and colour type.
[ "$(od -An -tu1 -j24 -N2 palette-level-8-threads-1.png | tr -s ' ')" = " 4 3" ] ||
  fail "palette: not a palette file of 4-bit indices"
imports=$(i686-w64-mingw32-objdump -p "$exe" | sed -n 's/^\tDLL Name: //p')
if grep -qi zlib <<<"$imports"; then fail "the program imports a zlib DLL: $imports"; fi

((failures == 0)) || exit 1
echo "png_under_wine: $(ls ./*.png | wc -l) files checked"
