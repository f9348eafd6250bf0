#!/usr/bin/env bash
# Draws the benchmark's two 4000 x 3000 pictures with ImageMagick, as binary PPM files in DIR:
#   photo.ppm       ImageMagick's built-in photograph of a rose, enlarged, with sensor-like noise
#                   (few pixels repeat exactly, so it encodes mostly to literal tokens)
#   screenshot.ppm  a desktop with windows of anti-aliased text, a picture and flat areas
#                   (it encodes mostly to copy tokens)
set -euo pipefail
dir=$1
font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
mono=/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf
text=/usr/share/common-licenses/GPL-3

convert -seed 1 rose: -resize '4000x3000!' -attenuate 0.4 +noise Gaussian -depth 8 "$dir/photo.ppm"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# text FILE FACE SIZE FIRST LAST: lines FIRST..LAST of the licence text, dark on white, one
# annotation per line ("%" would start an ImageMagick escape).
text() {
  local args=() y=0 line
  while IFS= read -r line; do
    y=$((y + $3 * 6 / 5))
    args+=(-annotate "+4+$y" "${line//%/ }")
  done < <(sed -n "$4,$5p" "$text")
  convert -size "1880x$((y + $3))" xc:white -fill '#101010' -font "$2" -pointsize "$3" \
    "${args[@]}" "$1"
}

# window FILE W H TITLE CONTENT: a window frame with a title bar around CONTENT.
window() {
  convert -size "$2x$3" xc:'#d4d0c8' -fill '#0a246a' -draw "rectangle 3,3 $(($2 - 4)),26" \
    -font "$font" -pointsize 14 -fill white -annotate +10+20 "$4" \
    \( -size "$(($2 - 16))x$(($3 - 44))" xc:white "$5" -composite \) -geometry +8+36 -composite \
    "$1"
}

text "$tmp/code.ppm" "$mono" 15 1 140
text "$tmp/prose.ppm" "$font" 17 141 220
convert logo: -resize '1800x1300!' "$tmp/picture.ppm"
window "$tmp/editor.ppm" 1900 2700 'GPL-3 - Text Editor' "$tmp/code.ppm"
window "$tmp/viewer.ppm" 1800 1300 'License - Viewer' "$tmp/prose.ppm"
convert -size 4000x3000 xc:'#3a6ea5' \
  "$tmp/editor.ppm" -geometry +60+40 -composite \
  "$tmp/viewer.ppm" -geometry +2080+40 -composite \
  "$tmp/picture.ppm" -geometry +2080+1400 -composite \
  -fill '#d4d0c8' -draw 'rectangle 0,2960 3999,2999' \
  -depth 8 "$dir/screenshot.ppm"
