#!/usr/bin/env bash
# PNG output against ImageMagick on the benchmark's 4000 x 3000 photograph (make_inputs.sh), side
# by side in one run: `convert photo.bmp photo.png` (ImageMagick's defaults) and
# `rbm2bmp -f png photo.rbm` at several levels and thread counts, each writing a new file, timed
# by hyperfine; then the file sizes.
#
# Usage: png_bench.sh RBM2BMP PHOTO.ppm PHOTO.rbm DIR
set -euo pipefail
rbm2bmp=$1 ppm=$(realpath "$2") rbm=$(realpath "$3") dir=$4
mkdir -p "$dir"
cd "$dir"
convert "$ppm" photo.bmp
ln -sf "$rbm" photo.rbm
mkdir -p out

threads=$(nproc)
hyperfine --style basic --warmup 1 --runs 7 -N --export-json png_bench.json \
  -n "convert photo.bmp photo.png" "convert photo.bmp out/convert.png" \
  -n "rbm2bmp -f png (level 2, $threads threads)" "$rbm2bmp -f png -o out/2 photo.rbm" \
  -n "rbm2bmp -f png --level 1" "$rbm2bmp -f png --level 1 -o out/1 photo.rbm" \
  -n "rbm2bmp -f png --level 6" "$rbm2bmp -f png --level 6 -o out/6 photo.rbm" \
  -n "rbm2bmp -f png --level 12" "$rbm2bmp -f png --level 12 -o out/12 photo.rbm" \
  -n "rbm2bmp -f png -j 1 (one thread)" "$rbm2bmp -f png -j 1 -o out/j1 photo.rbm" \
  -n "rbm2bmp -j 1 (BMP)" "$rbm2bmp -j 1 -o out/bmp photo.rbm" >/dev/null

# The outputs hold the same pixels.
for png in out/2/photo.png out/1/photo.png out/6/photo.png out/12/photo.png out/j1/photo.png; do
  cmp -s <(convert out/convert.png rgb:-) <(convert "$png" rgb:-) || {
    echo "png_bench: $png differs from ImageMagick's" >&2
    exit 1
  }
done

/usr/bin/python3 - "$(nproc)" <<'PY'
import json, os, sys
results = json.load(open("png_bench.json"))["results"]
files = ["out/convert.png", "out/2/photo.png", "out/1/photo.png", "out/6/photo.png",
         "out/12/photo.png", "out/j1/photo.png", "out/bmp/photo.bmp"]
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
