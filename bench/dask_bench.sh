#!/usr/bin/env bash
# Files per second of python3 -m rbm.convert on a local Dask cluster of 1, 2 and 4 worker
# processes, against rbm2bmp -j 1, 2 and 4 on the same files, in one run, timed by hyperfine.
#
# The archive: the benchmark's 4000 x 3000 photograph (make_inputs.sh) cut into twelve 1000 x 1000
# tiles, encoded by the test encoder, 30 copies of each in 12 folders: 360 files of 1 megapixel.
# Every run converts the whole tree (-r for rbm2bmp) into an emptied output folder. The Dask
# figures include starting the cluster and its worker processes, as a user's command does.
#
# Usage: dask_bench.sh BUILD_DIR WORK_DIR   (BUILD_DIR: a build with rbm2bmp, rbm_encode and the
#        Python package, such as build/native)
set -euo pipefail
build=$(realpath "$1") work=$2
source_dir=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$work"
work=$(realpath "$work")
export PYTHONPATH=$build/python
rbm2bmp=$build/cli/rbm2bmp

if [ ! -d "$work/archive" ]; then
  bash "$source_dir/bench/make_inputs.sh" "$work"
  convert "$work/photo.ppm" -crop 1000x1000 +repage "$work/tile-%02d.ppm"
  for tile in "$work"/tile-*.ppm; do
    "$build/tools/encoder/rbm_encode" "$tile" "${tile%.ppm}.rbm"
  done
  for folder in $(seq -w 1 12); do
    mkdir -p "$work/archive/$folder"
    for copy in $(seq -w 1 30); do
      tile=$(printf '%02d' $(((10#$folder + 10#$copy) % 12)))
      cp "$work/tile-$tile.rbm" "$work/archive/$folder/shot$copy.rbm"
    done
  done
fi
files=$(find "$work/archive" -name '*.rbm' | wc -l)

commands=()
for format in png bmp; do
  for workers in 1 2 4; do
    commands+=(-n "rbm.convert --workers $workers -f $format"
      "/usr/bin/python3 -m rbm.convert --workers $workers -f $format -o $work/out $work/archive")
    commands+=(-n "rbm2bmp -j $workers -f $format"
      "$rbm2bmp -q -j $workers -f $format -r -o $work/out $work/archive")
  done
done
hyperfine --style basic --warmup 1 --runs 5 --prepare "rm -rf $work/out" \
  --export-json "$work/dask_bench.json" --output=null "${commands[@]}" >/dev/null

/usr/bin/python3 - "$work/dask_bench.json" "$files" <<'PYTHON'
import json, statistics, sys
results, files = json.load(open(sys.argv[1]))["results"], int(sys.argv[2])
print(f"{files} files of 1000 x 1000 pixels; median of 5 runs (range)")
print(f"{'command':<34} {'files/s':>8}  {'range':>15}")
for result in results:
    rates = sorted(files / t for t in result["times"])
    print(f"{result['command']:<34} {files / result['median']:8.1f}  "
          f"{rates[0]:6.1f} .. {rates[-1]:6.1f}")
PYTHON
