#!/usr/bin/env bash
# PNG output against ImageMagick on a 4000 x 3000 photograph, side by side in one run:
# `convert photo.bmp photo.png` (ImageMagick's defaults) and `rbm2bmp -f png photo.rbm` at several
# levels and thread counts, each writing a new file, timed by hyperfine; then the file sizes.
#
# The photograph is four of Debian's KDE wallpaper photographs (plasma-workspace-wallpapers),
# each scaled down and cropped to 2000 x 1500, in a 2 x 2 grid: camera detail at every pixel, not
# the smoothness of a picture scaled up.
#
# Usage: png_bench.sh RBM2BMP RBM_ENCODE DIR
set -euo pipefail
rbm2bmp=$1 encode=$2 dir=$3
mkdir -p "$dir"
cd "$dir"

if [ ! -f photo.rbm ]; then
  part() {
    echo "/usr/share/wallpapers/$1/contents/images/2560x1600.jpg"
  }
  convert \( "$(part EveningGlow)" "$(part OneStandsOut)" -resize '2000x1500^' -gravity center \
             -extent 2000x1500 +append \) \
          \( "$(part Path)" "$(part BytheWater)" -resize '2000x1500^' -gravity center \
             -extent 2000x1500 +append \) \
          -append -depth 8 photo.ppm
  convert photo.ppm photo.bmp
  "$encode" photo.ppm photo.rbm
fi
mkdir -p out

threads=$(nproc)
hyperfine --style basic --warmup 1 --runs 7 -N --export-json png_bench.json \
  -n "convert photo.bmp photo.png" "convert photo.bmp out/convert.png" \
  -n "rbm2bmp -f png (level 1, $threads threads)" "$rbm2bmp -f png -o out/1 photo.rbm" \
  -n "rbm2bmp -f png --level 6" "$rbm2bmp -f png --level 6 -o out/6 photo.rbm" \
  -n "rbm2bmp -f png --level 12" "$rbm2bmp -f png --level 12 -o out/12 photo.rbm" \
  -n "rbm2bmp -f png -j 1 (one thread)" "$rbm2bmp -f png -j 1 -o out/j1 photo.rbm" \
  -n "rbm2bmp -j 1 (BMP)" "$rbm2bmp -j 1 -o out/bmp photo.rbm" >/dev/null

# The outputs hold the same pixels.
for png in out/1/photo.png out/6/photo.png out/12/photo.png out/j1/photo.png; do
  cmp -s <(convert out/convert.png rgb:-) <(convert "$png" rgb:-) || {
    echo "png_bench: $png differs from ImageMagick's" >&2
    exit 1
  }
done

/usr/bin/python3 - "$(nproc)" <<'PY'
import json, os, sys
results = json.load(open("png_bench.json"))["results"]
files = ["out/convert.png", "out/1/photo.png", "out/6/photo.png", "out/12/photo.png",
         "out/j1/photo.png", "out/bmp/photo.bmp"]
anchor_time = results[0]["median"]
anchor_size = os.path.getsize(files[0])
print(f"4000 x 3000 photograph, {sys.argv[1]} processors; median of 7 runs (min-max)\n")
print("| command | time | speed vs convert | file | size vs convert |")
print("|---|---|---|---|---|")
for result, path in zip(results, files):
    size = os.path.getsize(path)
    print(f"| `{result['command']}` | {result['median']:.3f} s ({result['min']:.3f}-{result['max']:.3f}) "
          f"| {anchor_time / result['median']:.1f}x | {size / 1e6:.2f} MB | {size / anchor_size:.3f}x |")
PY
