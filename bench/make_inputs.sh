#!/usr/bin/env bash
# Makes the benchmark's 4000 x 3000 pictures, as binary PPM files in DIR:
#   photo.ppm       four camera photographs from Debian's wallpaper packages, each a 2000 x 1500
#                   crop at its own scale (no resampling), as JPEG decoding leaves them
#   screenshot.ppm  Chromium (headless, at twice the CSS pixel size) showing a long local HTML
#                   document: a sidebar, the GPL in text columns, and C headers in grey boxes
#   noise.ppm       the worst case: ImageMagick's rose, enlarged, with sensor-like noise, so that
#                   few pixels repeat exactly and nearly every token is a literal
#   flat.ppm        one colour all over: every token the longest copy the format has, 16 pixels
#                   from 1 pixel back, so the most a copy token can make (LZ4 takes the whole
#                   picture in a few long matches)
# and a second set, each picture whole at its own size, that neither the set above nor the tests
# use:
#   water.ppm       a camera photograph: a jetty by a lake, 2560 x 1600 (plasma-workspace-wallpapers)
#   raindrops.ppm   a camera photograph: a close-up of drops on a leaf, 1920 x 1200 (mate-backgrounds)
#   gwenview.ppm    a program's screenshot: Gwenview browsing photographs, 1223 x 844, from its
#                   handbook (gwenview)
#   dolphin.ppm     a program's screenshot: Dolphin's file view, 760 x 534, from its handbook (dolphin)
set -euo pipefail
dir=$1
plasma=/usr/share/wallpapers
mate=/usr/share/backgrounds/mate/nature

crop() { convert "$1" -gravity center -crop 2000x1500+0+0 +repage "$2"; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

crop "$plasma/Path/contents/images/2560x1600.jpg" "$tmp/forest.ppm"
crop "$plasma/EveningGlow/contents/images/2560x1600.jpg" "$tmp/boats.ppm"
crop "$plasma/FallenLeaf/contents/images/2560x1600.jpg" "$tmp/leaf.ppm"
crop "$mate/Wood.jpg" "$tmp/wood.ppm"
convert \( "$tmp/forest.ppm" "$tmp/boats.ppm" +append \) \
  \( "$tmp/leaf.ppm" "$tmp/wood.ppm" +append \) -append -strip -depth 8 "$dir/photo.ppm"

# The document: the licence text as paragraphs, then LZ4's headers as code, lightly coloured.
sources=(/usr/include/lz4.h /usr/include/lz4hc.h /usr/include/lz4frame.h)
escape() { sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' "$@"; }
{
  cat <<'EOF'
<!DOCTYPE html><html><head><meta charset="utf-8"><style>
body { margin: 0; font: 15px/1.45 "DejaVu Sans", sans-serif; color: #1d1d1f; display: flex; }
nav { width: 260px; background: #2b303b; padding: 16px; flex: none; }
nav a { display: block; color: #c0c5ce; text-decoration: none; padding: 3px 0; }
main { column-width: 560px; column-gap: 40px; padding: 24px 32px; }
h1 { font-size: 28px; column-span: all; border-bottom: 1px solid #ddd; }
h2 { font-size: 19px; color: #0b5394; }
pre { font: 13px/1.35 "DejaVu Sans Mono", monospace; background: #f6f8fa;
      border: 1px solid #e1e4e8; padding: 8px; white-space: pre-wrap; }
.kw { color: #a626a4; } .cm { color: #a0a1a7; font-style: italic; }
</style></head><body><nav>
EOF
  for f in "${sources[@]}"; do echo "<a href=\"#\">$(basename "$f")</a>"; done
  echo '</nav><main><h1>GNU General Public License and LZ4</h1>'
  escape /usr/share/common-licenses/GPL-3 |
    awk 'BEGIN { RS = "" } /^ *[0-9]+\. / { print "<h2>" substr($0, 1, 60) "</h2>" } { print "<p>" $0 "</p>" }'
  for f in "${sources[@]}"; do
    echo "<h2>$(basename "$f")</h2><pre>"
    escape "$f" | sed -E \
      -e 's#\b(const|return|if|for|while|static|inline|constexpr|namespace|struct|class|auto|void|template)\b#<span class="kw">\1</span>#g' \
      -e 's#(^|[^:])(//.*)$#\1<span class="cm">\2</span>#'
    echo '</pre>'
  done
  echo '</main></body></html>'
} >"$tmp/document.html"
# Chromium wants a writable home for its profile; its messages about D-Bus are harmless.
HOME=$tmp chromium --headless --disable-gpu --no-sandbox --hide-scrollbars \
  --force-device-scale-factor=2 --window-size=2000,1500 --screenshot="$tmp/screenshot.png" \
  "file://$tmp/document.html" >"$tmp/chromium.log" 2>&1 || { cat "$tmp/chromium.log" >&2; exit 1; }
convert "$tmp/screenshot.png" -alpha off -depth 8 "$dir/screenshot.ppm"

convert -seed 1 rose: -resize '4000x3000!' -attenuate 0.4 +noise Gaussian -depth 8 "$dir/noise.ppm"
convert -size 4000x3000 'xc:#2b303b' -depth 8 "$dir/flat.ppm"

convert "$plasma/BytheWater/contents/images/2560x1600.jpg" -strip -depth 8 "$dir/water.ppm"
convert "$mate/RainDrops.jpg" -strip -depth 8 "$dir/raindrops.ppm"
# The handbooks' screenshots have a transparent drop shadow: laid on white, as a page shows them.
handbook=/usr/share/doc/HTML/en
for shot in gwenview/fullscreen-browse dolphin/grouping-view; do
  convert "$handbook/$shot.png" -background white -alpha remove -alpha off -depth 8 \
    "$dir/${shot%%/*}.ppm"
done
