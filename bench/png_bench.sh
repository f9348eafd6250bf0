#!/usr/bin/env bash
# PNG output against ImageMagick, side by side in one run, on photographs and screenshots: for each
# picture `convert PICTURE.bmp PICTURE.png` (ImageMagick 6's defaults: zlib level 7, Z_FILTERED,
# adaptive filters, one thread) against `rbm2bmp -f png --level 8 PICTURE.rbm` (PNG_BENCH_LEVEL sets
# another), on all processors and on one (-j 1), each into a folder of its own (its first run makes
# the file, the others replace it), started directly (no shell) and timed by hyperfine; on the first
# picture also levels 1, 6 and 12. PNG_BENCH_BASELINE=OTHER_RBM2BMP times another build's default
# run in the same rounds (a column of its own). Every PNG file must hold ImageMagick's pixels.
# Prints a Markdown table.
#
# Usage: png_bench.sh RBM2BMP RBM_ENCODE DIR PICTURE...
#   PICTURE: any file ImageMagick reads; its name without the extension names it in the table (a
#   wallpaper package's .../NAME/contents/images/SIZE.jpg: NAME).
set -euo pipefail
rbm2bmp=$(realpath "$1") encode=$(realpath "$2") dir=$3
shift 3
pictures=()
for picture in "$@"; do pictures+=("$(realpath "$picture")"); done
baseline=${PNG_BENCH_BASELINE:+$(realpath "$PNG_BENCH_BASELINE")}
mkdir -p "$dir"
cd "$dir"
runs=${PNG_BENCH_RUNS:-5}
level=${PNG_BENCH_LEVEL:-8}

rows=()
for picture in "${pictures[@]}"; do
  name=$(basename "${picture%.*}")
  [[ $picture == */contents/images/* ]] && name=$(basename "${picture%/contents/images/*}")
  rm -rf "$name"
  mkdir -p "$name/out"
  convert "$picture" -alpha off -strip -depth 8 "$name/$name.ppm"
  convert "$name/$name.ppm" "$name/$name.bmp"
  "$encode" "$name/$name.ppm" "$name/$name.rbm"
  (
    cd "$name"
    commands=(-n convert "convert $name.bmp out/convert.png"
      -n default "$rbm2bmp -f png --level $level -o out/default $name.rbm"
      -n j1 "$rbm2bmp -f png --level $level -j 1 -o out/j1 $name.rbm")
    [ -n "$baseline" ] &&
      commands+=(-n baseline "$baseline -f png --level $level -o out/baseline $name.rbm")
    if [ "$picture" = "${pictures[0]}" ]; then
      for other in 1 6 12; do
        commands+=(-n "level $other" "$rbm2bmp -f png --level $other -o out/$other $name.rbm")
      done
    fi
    hyperfine --style none --warmup 1 --runs "$runs" -N --export-json times.json "${commands[@]}" \
      >/dev/null
    convert out/convert.png rgb:convert.rgb
    for png in out/*/"$name.png"; do
      convert "$png" rgb:- | cmp -s - convert.rgb || {
        echo "png_bench: $name: $png differs from ImageMagick's pixels" >&2
        exit 1
      }
    done
  )
  rows+=("$name")
done

/usr/bin/python3 - "$(nproc)" "$level" "${rows[@]}" <<'PY'
import json, os, subprocess, sys
processors, level, names = sys.argv[1], sys.argv[2], sys.argv[3:]
print(f"{processors} processors; median of the runs (min-max); sizes and speeds against convert\n")
with_baseline = any(r["command"] == "baseline"
                    for r in json.load(open(f"{names[0]}/times.json"))["results"])
print(f"| picture | size | convert | `rbm2bmp -f png --level {level}` | speed | file | `-j 1` | speed |"
      + (" baseline | speed | file |" if with_baseline else ""))
print("|---|---|---|---|---|---|---|---|" + ("---|---|---|" if with_baseline else ""))
levels = []
for name in names:
    results = {r["command"]: r for r in json.load(open(f"{name}/times.json"))["results"]}
    size = subprocess.run(["identify", "-format", "%wx%h", f"{name}/{name}.ppm"],
                          capture_output=True, text=True, check=True).stdout
    anchor = results["convert"]["median"]
    anchor_bytes = os.path.getsize(f"{name}/out/convert.png")
    def time(r): return f"{r['median']:.3f} s ({r['min']:.3f}-{r['max']:.3f})"
    def file(folder): return os.path.getsize(f"{name}/out/{folder}/{name}.png") / anchor_bytes
    print(f"| {name} | {size} | {time(results['convert'])} | {time(results['default'])} "
          f"| {anchor / results['default']['median']:.1f}x | {file('default'):.3f}x "
          f"| {time(results['j1'])} | {anchor / results['j1']['median']:.1f}x |"
          + (f" {time(results['baseline'])} | {anchor / results['baseline']['median']:.1f}x "
             f"| {file('baseline'):.3f}x |" if with_baseline else ""))
    for other in (1, 6, 12):
        if f"level {other}" in results:
            r = results[f"level {other}"]
            levels.append(f"| {name} `--level {other}` | {time(r)} | {anchor / r['median']:.1f}x "
                          f"| {file(str(other)):.3f}x |")
if levels:
    print("\n| picture, level | time | speed | file |\n|---|---|---|---|")
    print("\n".join(levels))
PY
