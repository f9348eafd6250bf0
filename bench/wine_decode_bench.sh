#!/usr/bin/env bash
# The decode benchmark as the Windows program's decoder runs: built by MinGW-w64 for i686 (the
# mingw preset's toolchain, in build/mingw-bench) and run under Wine, on the pictures that the
# native `bench` target has made.
#   bash bench/wine_decode_bench.sh [FILE.rbm...]   (default: every build/native/bench/*.rbm)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake --preset mingw -B build/mingw-bench -DRBM_BENCH=ON -DRBM_TESTS=OFF >/dev/null
cmake --build build/mingw-bench -j 8 --target rbm_decode_bench >/dev/null
files=("$@")
if ((${#files[@]} == 0)); then
  shopt -s nullglob
  files=(build/native/bench/*.rbm)
  ((${#files[@]})) || { echo "wine_decode_bench: no pictures (build the native bench target first)" >&2; exit 1; }
fi
for file in "${files[@]}"; do
  [ -f "$file" ] || { echo "wine_decode_bench: no $file (build the native bench target first)" >&2; exit 1; }
done

source tools/wine-env.sh
wine_env_start
wine build/mingw-bench/bench/rbm_decode_bench.exe "${files[@]}"
