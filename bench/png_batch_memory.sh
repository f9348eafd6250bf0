#!/usr/bin/env bash
# Peak memory of a batch of 20000 x 20000 PNG conversions at the default -j: makes the picture
# from the benchmark's 4000 x 3000 photograph (five tiles across, each from its own row of the
# photograph and every other one mirrored, so that no stretch of a row repeats within deflate's
# 32 KiB window), encodes it, converts COPIES links to it (default 4) in one run of
# `rbm2bmp -f png` and prints /usr/bin/time -v's peak resident memory and time, with the memory
# the system had available. Needs about 1.2 GB of disk in DIR for the picture while it is
# encoded, and 0.5 GB for each PNG file.
#
# Usage: png_batch_memory.sh RBM2BMP RBM_ENCODE PHOTO.ppm DIR [COPIES]
set -euo pipefail
rbm2bmp=$(realpath "$1") encode=$(realpath "$2") photo=$(realpath "$3") dir=$4 copies=${5:-4}
mkdir -p "$dir"
cd "$dir"
if [ ! -e big.rbm ]; then
  /usr/bin/python3 - "$photo" big.ppm <<'PY'
import sys
src = open(sys.argv[1], "rb").read()
fields, i = [], 0
while len(fields) < 4:
    while src[i:i + 1].isspace(): i += 1
    j = i
    while not src[j:j + 1].isspace(): j += 1
    fields.append(src[i:j]); i = j
data = src[i + 1:]
w, h = int(fields[1]), int(fields[2])
size = 20000
rows = [data[y * w * 3:(y + 1) * w * 3] for y in range(h)]
mirrored = {}
def mirror(y):
    if y not in mirrored:
        r = rows[y]
        mirrored[y] = b"".join(r[k:k + 3] for k in range(len(r) - 3, -1, -3))
    return mirrored[y]
with open(sys.argv[2], "wb") as out:
    out.write(b"P6\n%d %d\n255\n" % (size, size))
    for y in range(size):
        tiles = [(y + k * 617 + (y // h) * 211) % h for k in range(size // w)]
        out.write(b"".join(mirror(t) if k % 2 else rows[t] for k, t in enumerate(tiles)))
PY
  "$encode" big.ppm big.rbm
  rm big.ppm
fi
sources=()
for i in $(seq "$copies"); do
  ln -f big.rbm "big$i.rbm"
  sources+=("big$i.rbm")
done
rm -rf out
mkdir out
available=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo)
/usr/bin/time -v "$rbm2bmp" -q -f png -o out "${sources[@]}" 2>time.log
peak=$(awk '/Maximum resident set size/ { print $NF }' time.log)
elapsed=$(awk '/Elapsed \(wall clock\)/ { print $NF }' time.log)
echo "$copies x 20000 x 20000, $(nproc) processors: peak RSS $peak KiB, $elapsed, MemAvailable before $available KiB"
rm -rf out "${sources[@]}"
