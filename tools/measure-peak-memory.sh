#!/usr/bin/env bash
# Peak memory of rbm2bmp converting a small and a huge image: with the conversion streamed, both
# need the same few MiB. Makes the two RBM files (4000 x 3000 and 20000 x 20000, a mix of literal
# pixels and long copies), converts each with /usr/bin/time -v and prints the maximum resident set
# size. Needs about 1.3 GB of free disk space in $TMPDIR for the larger BMP file.
#
#   bash tools/measure-peak-memory.sh [path/to/rbm2bmp]    # default: the native build, made here
set -euo pipefail
cd "$(dirname "$0")/.."

rbm2bmp=${1:-}
if [ -z "$rbm2bmp" ]; then
  cmake --preset native >/dev/null
  cmake --build --preset native -j "$(nproc)" --target rbm2bmp >/dev/null
  rbm2bmp=build/native/cli/rbm2bmp
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# An RBM file of WIDTH x HEIGHT pixels: groups with flag byte 55 (literal, copy, literal, copy...),
# each copy token 0F 00 repeating the pixel before it 16 times, so a group makes 68 pixels.
make_rbm() {
  /usr/bin/python3 - "$1" "$2" "$3" <<'PY'
import struct, sys
width, height, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
groups = -(-width * height // 68)
block = b"".join(bytes([0x55]) + (bytes([i, 255 - i, i ^ 0x5A]) + b"\x0f\x00") * 4 for i in range(256))
with open(path, "wb") as f:
    f.write(b"RBMhdr" + struct.pack("<HH", width, height))
    for _ in range(groups // 256):
        f.write(block)
    f.write(block[: (groups % 256) * 21])
PY
}

printf '%-14s %12s %12s %16s %10s\n' image "RBM bytes" "BMP bytes" "peak RSS (KiB)" seconds
for size in 4000x3000 20000x20000; do
  make_rbm "${size%x*}" "${size#*x}" "$work/$size.rbm"
  /usr/bin/time -v "$rbm2bmp" -q -o "$work" "$work/$size.rbm" 2>"$work/time.log"
  printf '%-14s %12s %12s %16s %10s\n' "$size" "$(stat -c %s "$work/$size.rbm")" \
    "$(stat -c %s "$work/$size.bmp")" \
    "$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.log")" \
    "$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.log")"
  rm "$work/$size.rbm" "$work/$size.bmp"
done
