#!/usr/bin/env bash
# rbm2bmp.exe under Wine as on a Japanese Windows (code page 932): '\' and '/' both separate
# folders, names whose second bytes are 0x5C (表, ソ, 能) stay whole, standard output is binary,
# and the same files fail with the same lines as on Linux.
#   under_wine.sh RBM2BMP_EXE WORKDIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exe=$(realpath "$1") work=$(realpath -m "$2")

source "$here/../../tools/wine-env.sh"
umount "$work/full" 2>/dev/null || true  # left by a run that was killed
rm -rf "$work"
mkdir -p "$work/sub" "$work/out" "$work/full"
cd "$work"
wine_env_start

source "$here/../check.sh"
# Runs rbm2bmp.exe; sets status and err (standard error with the CRs of text mode taken out).
run() {
  status=0
  wine "$exe" "$@" >stdout.bin 2>stderr.txt || status=$?
  err=$(tr -d '\r' <stderr.txt)
}

# A 2 x 2 image: flags 10 (three literals, then a copy), three pixels, copy 20 00 (run 1,
# distance 3) repeating the first; and its BMP file, each row padded from 6 to 8 bytes.
square_rbm='RBMhdr\x02\x00\x02\x00\x10\x11\x12\x13\x21\x22\x23\x31\x32\x33\x20\x00'
square_bmp='BM\x46\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00\x28\x00\x00\x00\x02\x00\x00\x00\x02\x00\x00\x00\x01\x00\x18\x00\x00\x00\x00\x00\x10\x00\x00\x00'
square_bmp+='\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00'
square_bmp+='\x11\x12\x13\x21\x22\x23\x00\x00\x31\x32\x33\x11\x12\x13\x00\x00'
printf "$square_bmp" >expected.bmp
for name in square.rbm 'sub/表ソ能.rbm' sub/upper.RBM sub/self.bmp; do printf "$square_rbm" >"$name"; done
printf 'RBM' >short.rbm
same() { cmp -s expected.bmp "$1" && echo same || echo "differs or missing"; }

run square.rbm 'sub\表ソ能.rbm' sub/upper.RBM
check "exit status of a good batch" 0 "$status"
check "its standard error" "" "$err"
check "square.bmp" same "$(same square.bmp)"
check "sub/表ソ能.bmp, named through a backslash" same "$(same 'sub/表ソ能.bmp')"
check "sub/upper.bmp" same "$(same sub/upper.bmp)"

# Names that differ in letter case only name one file: the second file's output is the first's.
run square.rbm SQUARE.RBM
check "one output for two names: status" 0 "$status"
check "one output for two names: line" "rbm2bmp: SQUARE.RBM: warning: SQUARE.bmp is also the output of square.rbm" "$err"

run -c square.rbm
check "-c exit status" 0 "$status"
check "-c writes the BMP file unchanged (binary mode)" same "$(same stdout.bin)"

run -o out 'sub/表ソ能.rbm'
check "-o out" same "$(same 'out/表ソ能.bmp')"

run short.rbm -o missing square.rbm
check "exit status of failures" 1 "$status"
check "failure lines" "rbm2bmp: short.rbm: shorter than the 10-byte RBM header (3 bytes)" "$err"
check "-o makes a missing folder" same "$(same missing/square.bmp)"

run 'sub\self.bmp'
check "own input: exit status" 1 "$status"
check "own input: lines" "rbm2bmp: sub\\self.bmp: warning: not named .rbm; converting it anyway
rbm2bmp: sub\\self.bmp: its output sub\\self.bmp is this file itself" "$err"
check "own input left alone" "$(printf "$square_rbm" | od -An -tx1)" "$(od -An -tx1 sub/self.bmp)"

printf 'older' >out/square.bmp
run -n -o out square.rbm
check "-n exit status" 0 "$status"
check "-n line" "rbm2bmp: square.rbm: skipped: out\\square.bmp already exists" "$err"
check "-n keeps the output" older "$(cat out/square.bmp)"

# Waits until a file is being written under a temporary name of rbm2bmp's own.
wait_for_temporary_file() {
  for _ in $(seq 300); do [ -n "$(find . -name '.rbm2bmp-*.tmp')" ] && break; sleep 0.1; done
}

# Ctrl+C (Wine turns SIGINT into one) in the middle of a file, read from a pipe that stalls after
# the header: the temporary file goes, the older output stays.
mkfifo slow.rbm
printf 'older' >slow.bmp
wine "$exe" slow.rbm >/dev/null 2>&1 &
pid=$!
exec 3>slow.rbm
printf 'RBMhdr\x64\x00\x64\x00\x00\x01\x02\x03' >&3
wait_for_temporary_file
check "a temporary file while converting" 1 "$(find . -name '.rbm2bmp-*.tmp' | wc -l)"
kill -INT "$pid"
status=0
wait "$pid" || status=$?
exec 3>&-
check "Ctrl+C ends the program" 3 "$status"
check "and leaves the older output as it was" older "$(cat slow.bmp)"

# -n keeps a file that appeared while the output was being written.
mkfifo late.rbm
wine "$exe" -n late.rbm >/dev/null 2>stderr.txt &
pid=$!
exec 3>late.rbm
printf 'RBMhdr\x64\x00\x64\x00\x00\x01\x02\x03' >&3
wait_for_temporary_file
printf 'appeared' >late.bmp
exec 3>&-
status=0
wait "$pid" || status=$?
check "-n, a file appeared meanwhile: status" 0 "$status"
check "-n, a file appeared meanwhile: line" "rbm2bmp: late.rbm: skipped: late.bmp already exists" "$(tr -d '\r' <stderr.txt)"
check "-n, a file appeared meanwhile: kept" appeared "$(head -c 20 late.bmp | tr -d '\0')"

# PNG output through zlib, linked in: pixel for pixel the BMP file's, and a valid PNG file.
run -f png -o png square.rbm
check "-f png: exit status" 0 "$status"
check "-f png: a valid PNG file" 0 "$(pngcheck -q png/square.png >/dev/null; echo $?)"
same_pixels() {  # same_pixels A B: both pictures hold the same pixels
  /usr/bin/python3 -c 'import sys; from PIL import Image
a, b = (Image.open(p).convert("RGB") for p in sys.argv[1:])
print("same" if a.size == b.size and a.tobytes() == b.tobytes() else "differs")' "$1" "$2"
}
check "-f png: the BMP file's pixels" same "$(same_pixels png/square.png expected.bmp)"
check "-f png: no DLL beside the program" "" "$(ls "$(dirname "$exe")" | grep -i '\.dll$' || true)"

# Names outside code page 932 (the process code page is UTF-8), and wildcards, which rbm2bmp
# expands itself as Windows programs do: *, ? and one that matches nothing.
mkdir names
for name in café 한국 写真 写真2; do printf "$square_rbm" >"names/$name.rbm"; done
(cd names && wine "$exe" -f png '*.rbm' >/dev/null 2>../stderr.txt) && status=0 || status=$?
check "*.rbm: exit status" 0 "$status"
check "*.rbm: outputs named alike" "café.png 写真.png 写真2.png 한국.png" \
  "$(cd names && ls ./*.png | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')"
check "*.rbm: pixels" same "$(same_pixels names/한국.png expected.bmp)"
(cd names && wine "$exe" '写真?.rbm' 'none*.rbm' >/dev/null 2>../stderr.txt) && status=0 || status=$?
check "写真?.rbm and a wildcard that matches nothing: status" 1 "$status"
check "写真?.rbm: the one file it matches" "写真2.bmp" "$(cd names && ls ./*.bmp | sed 's|^\./||')"
check "none*.rbm: reported" "rbm2bmp: none*.rbm: no file matches this wildcard" "$(tr -d '\r' <stderr.txt)"

# -r mirrors a tree whose folder names have 0x5C second bytes; other files are left alone.
mkdir -p tree/表/ソ
printf "$square_rbm" >'tree/表/ソ/能.RBM'
printf "$square_rbm" >tree/top.rbm
echo notes >tree/表/notes.txt
run -r -o mirror tree
check "-r: exit status" 0 "$status"
check "-r: standard error" "" "$err"
check "-r: the tree mirrored" "mirror/top.bmp mirror/表/ソ/能.bmp" \
  "$(find mirror -type f | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')"
check "-r: its pixels" same "$(same 'mirror/表/ソ/能.bmp')"

touch -d '2001-02-03 04:05:06' tree/top.rbm
run -p -o kept tree/top.rbm
check "-p: the modification time" "$(stat -c %Y tree/top.rbm)" "$(stat -c %Y kept/top.bmp 2>&1)"

# --json gives the code page's names in UTF-8.
run --json --dry-run -o out 'sub\表ソ能.rbm'
check "--json" '{"source":"sub\\表ソ能.rbm","output":"out\\表ソ能.bmp","status":"planned","reason":null,"width":2,"height":2,"bytes":0}' \
  "$(tr -d '\r' <stdout.bin)"

check "no temporary files left" "" "$(find . -name '.*.tmp')"

# A full disk: a 1 MiB tmpfs of its own (mounting needs root). A write that the disk cuts short
# is reported with the system's reason, with one file at a time and with several.
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo -n)
if "${as_root[@]}" mount -t tmpfs -o size=1m tmpfs full 2>/dev/null; then
  trap 'wine_env_stop; "${as_root[@]}" umount "$work/full"' EXIT
  "${as_root[@]}" chmod 1777 full
  for i in 0 1 2 3 4 5 6 7 8 9; do printf 'RBMhdr\xe8\x03\xe8\x03' >"big$i.rbm"; done  # 3 MB of BMP
  # 40 KiB taken leave 984 KiB: the fourth 256 KiB block of the file gets only 216 KiB of it.
  head -c 40960 /dev/zero >full/taken
  run -j 1 -o full big0.rbm
  check "full disk: a write cut short" "rbm2bmp: big0.rbm: cannot write full\\big0.bmp: No space left on device" "$err"
  rm full/taken
  run -j 4 -o full big?.rbm
  check "full disk, four files at once: status" 1 "$status"
  check "full disk, four files at once: lines" "$(for i in 0 1 2 3 4 5 6 7 8 9; do
    echo "rbm2bmp: big$i.rbm: cannot write full\\big$i.bmp: No space left on device"; done)" "$err"
  check "full disk: nothing left on it" "" "$(ls -A full)"
else
  echo "under_wine.sh: cannot mount a tmpfs (not root); the full-disk checks are skipped" >&2
fi
exit $((failures > 0))
