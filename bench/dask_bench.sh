#!/usr/bin/env bash
# Files per second of python3 -m rbm.convert on a local Dask cluster of 1, 2 and 4 worker
# processes, against rbm2bmp -j 1, 2 and 4 on the same files, in one run, timed by hyperfine.
#
# The archive: the benchmark's 4000 x 3000 photograph (make_inputs.sh) cut into twelve 1000 x 1000
# tiles, encoded by the test encoder, 30 copies of each in 12 folders: 360 files of 1 megapixel.
# PNG files at level 2 for both (the default when the figures in bench/README.md were taken).
# Every run converts the whole tree (-r for rbm2bmp) into an emptied output folder. The Dask
# figures include starting the cluster and its worker processes, as a user's command does; the
# last column takes that time (a run over an empty folder) away.
#
# Usage: dask_bench.sh BUILD_DIR WORK_DIR [PHOTO.ppm]   (BUILD_DIR: a build with rbm2bmp,
#        rbm_encode and the Python package, such as build/native; without PHOTO.ppm,
#        make_inputs.sh makes it in WORK_DIR)
set -euo pipefail
build=$(realpath "$1") work=$2 photo=${3:-}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$work"
work=$(realpath "$work")
export PYTHONPATH=$build/python
rbm2bmp=$build/cli/rbm2bmp

if [ ! -d "$work/archive" ]; then
  if [ -z "$photo" ]; then
    bash "$source_dir/bench/make_inputs.sh" "$work"
    photo=$work/photo.ppm
  fi
  convert "$photo" -crop 1000x1000 +repage "$work/tile-%02d.ppm"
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

mkdir -p "$work/empty"

# Each command of a row runs on as many processors as it has workers or jobs (taskset), so that
# rbm2bmp's PNG compression does not spread over the processors that -j leaves over, and the Dask
# scheduler and client share them. The empty folder times starting and stopping the cluster.
commands=()
for workers in 1 2 4; do
  cpus=(taskset -c "0-$((workers - 1))")
  for format in png bmp; do
    commands+=(-n "rbm.convert --workers $workers -f $format"
      "${cpus[*]} /usr/bin/python3 -m rbm.convert --workers $workers -f $format --level 2 -o $work/out $work/archive")
    commands+=(-n "rbm2bmp -j $workers -f $format"
      "${cpus[*]} $rbm2bmp -q -j $workers -f $format --level 2 -r -o $work/out $work/archive")
  done
  commands+=(-n "rbm.convert --workers $workers, no files"
    "${cpus[*]} /usr/bin/python3 -m rbm.convert --workers $workers -o $work/out $work/empty")
done
hyperfine --style basic --warmup 1 --runs 5 --prepare "rm -rf $work/out" \
  --export-json "$work/dask_bench.json" --output=null "${commands[@]}" >/dev/null

/usr/bin/python3 - "$work/dask_bench.json" "$files" <<'PYTHON'
import json, sys
results, files = json.load(open(sys.argv[1]))["results"], int(sys.argv[2])
start = {r["command"].split(",")[0]: r["median"] for r in results if r["command"].endswith("no files")}
print(f"{files} files of 1000 x 1000 pixels; medians of 5 runs (the range of the runs)")
print(f"{'command':<34} {'seconds':>8} {'files/s':>8} {'range':>16} {'after start-up':>15}")
for r in results:
    if r["command"].endswith("no files"):
        print(f"{r['command']:<34} {r['median']:8.2f}")
        continue
    rates = sorted(files / t for t in r["times"])
    started = start.get(r["command"].rsplit(" -f", 1)[0])
    after = f"{files / (r['median'] - started):15.1f}" if started else ""
    print(f"{r['command']:<34} {r['median']:8.2f} {files / r['median']:8.1f} "
          f"{rates[0]:7.1f} .. {rates[-1]:5.1f} {after}")
PYTHON
