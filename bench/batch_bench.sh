#!/bin/bash
# batch_bench.sh RBM_ENCODE PICTURE.ppm DIR RBM2BMP...: a batch of 2,000 small files in one folder
# (DIR/in: 256 x 256 tiles cut from PICTURE, encoded by RBM_ENCODE), converted by each RBM2BMP build
# with -j 4 and with -j 15, writing new outputs (the old ones removed first) and replacing the
# outputs of the run before; everything is on the disk (sync) before each timed run, as outputs of
# an earlier day's run would be. The builds and -j values take turns within each round, the first
# build another each round (BATCH_ROUNDS, 4 unless set); each time is the whole process's, in ms.
set -euo pipefail
encode=$1 picture=$2 dir=$3
shift 3
rounds=${BATCH_ROUNDS:-4}

mkdir -p "$dir/tiles" "$dir/in"
if [ ! -e "$dir/in/1999.rbm" ]; then
  convert "$picture" -crop 256x256 +repage -define ppm:format=raw "$dir/tiles/%03d.ppm"
  tiles=()
  for tile in "$dir"/tiles/*.ppm; do
    if [ "$(identify -format %wx%h "$tile")" = 256x256 ]; then
      "$encode" "$tile" "${tile%.ppm}.rbm"
      tiles+=("${tile%.ppm}.rbm")
    fi
  done
  for i in $(seq 0 1999); do cp "${tiles[$((i % ${#tiles[@]}))]}" "$dir/in/$i.rbm"; done
  rm -rf "$dir/tiles"
fi
cd "$dir/in"

milliseconds() {
  local start end
  start=$(date +%s%N)
  "$@"
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

declare -A times
programs=("$@")
for round in $(seq "$rounds"); do
  line="round $round:"
  # Which build goes first turns each round: a run finds the folder as the one before left it.
  for turn in $(seq 0 $((${#programs[@]} - 1))); do
    program=${programs[$(((round + turn) % ${#programs[@]}))]}
    for jobs in 4 15; do
      rm -f ./*.bmp
      sync
      new=$(milliseconds "$program" -q -j "$jobs" ./*.rbm)
      sync
      replacing=$(milliseconds "$program" -q -j "$jobs" ./*.rbm)
      times["$program new $jobs"]+="$new "
      times["$program replacing $jobs"]+="$replacing "
      line+="  -j $jobs new $new replacing $replacing"
    done
    line+="  ($program)"
  done
  echo "$line"
done

median() { tr ' ' '\n' | grep . | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
for program in "$@"; do
  echo "$program, median of $rounds rounds:"
  for kind in new replacing; do
    four=$(echo "${times["$program $kind 4"]}" | median)
    fifteen=$(echo "${times["$program $kind 15"]}" | median)
    printf "    %s: -j 4 %d ms, -j 15 %d ms, %.2fx\n" "$kind" "$four" "$fifteen" "$(echo "scale=3; $four / $fifteen" | bc)"
  done
done
