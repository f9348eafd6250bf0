#!/usr/bin/env bash
# The WIC decoder under Wine, in a 64-bit prefix as on 64-bit Windows (a 32-bit DLL serves 32-bit
# programs there, a 64-bit one 64-bit programs): registered by regsvr32, a WIC client opens real
# pictures (a camera photograph, a screenshot) by name and from a stream with exactly the pixels of
# rbm2bmp's BMP files; PNG, JPEG, BMP and GIF files, one of them named *.rbm, still open as
# themselves; bad input is refused with WIC's errors; and unregistering leaves no key of ours.
#   wic_test.sh BITS DLL WIC_CLIENT RBM2BMP RBM_ENCODE WORKDIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bits=$1 dll=$(realpath "$2") client=$(realpath "$3") rbm2bmp=$(realpath "$4") encoder=$(realpath "$5")
work=$(realpath -m "$6")

export WINE_ENV_ARCH=win64
source "$here/../../tools/wine-env.sh"
rm -rf "$work"
mkdir -p "$work/pictures" "$work/wic" "$work/rbm2bmp"
cd "$work"
wine_env_start

source "$here/../check.sh"

# The pictures: RBM files made by the test encoder from a photograph (odd width, so rows need
# padding in the BMP) and from the README's screenshot; the same photograph in four other formats.
photo=/usr/share/wallpapers/Path/contents/images/2560x1600.jpg
convert "$photo" -strip -resize 601x401! -depth 8 pictures/photo.ppm
convert "$here/../../docs/screenshot.png" -strip -depth 8 pictures/screenshot.ppm
for name in photo screenshot; do wine "$encoder" "pictures/$name.ppm" "pictures/$name.rbm"; done
for format in png jpg bmp gif; do convert pictures/photo.ppm "${format/bmp/BMP3}:pictures/other-$format.$format"; done
cp pictures/other-png.png pictures/png-named.rbm
# A photograph cut to a tenth of its stream still opens, the rest black as rbm2bmp makes it. Bad
# input: random bytes, the photograph cut to 1000 bytes of stream (which can fill a small part of
# the picture alone), a 10-byte header declaring 65535 x 65535, a file shorter than a header, a
# picture with no rows.
size=$(stat -c %s pictures/photo.rbm)
head -c $((10 + (size - 10) / 10)) pictures/photo.rbm >pictures/cut.rbm
/usr/bin/python3 -c 'import random, sys; sys.stdout.buffer.write(random.Random(18).randbytes(4096))' >pictures/random.rbm
head -c 1010 pictures/photo.rbm >pictures/cut-short.rbm
printf 'RBMhdr\xff\xff\xff\xff' >pictures/huge.rbm
printf 'RBM' >pictures/short.rbm
printf 'RBMhdr\x05\x00\x00\x00\x00\x00\x00\x00' >pictures/no-rows.rbm

if [ "$bits" = 32 ]; then regsvr32='C:\windows\syswow64\regsvr32.exe'; else regsvr32='C:\windows\system32\regsvr32.exe'; fi
wine "$regsvr32" /s "$(winepath -w "$dll")"

names=(photo.rbm screenshot.rbm cut.rbm other-png.png other-jpg.jpg other-bmp.bmp other-gif.gif
  png-named.rbm random.rbm cut-short.rbm huge.rbm short.rbm no-rows.rbm)
status=0
(cd pictures && wine "$client" --bmp 'Z:'"${work//\//\\}"'\wic' "${names[@]}") >client.txt || status=$?
check "the client's checks" 0 "$status"
check "what WIC makes of each file" "photo.rbm: rbm 601x401
screenshot.rbm: rbm 393x202
cut.rbm: rbm 601x401
other-png.png: png 601x401
other-jpg.jpg: jpeg 601x401
other-bmp.bmp: bmp 601x401
other-gif.gif: gif 601x401
png-named.rbm: png 601x401
random.rbm: error 0x88982F07
cut-short.rbm: error 0x88982F07
huge.rbm: error 0x88982F07
short.rbm: error 0x88982F50
no-rows.rbm: error 0x88982F07" "$(tr -d '\r' <client.txt)"

wine "$rbm2bmp" -q -o rbm2bmp pictures/photo.rbm pictures/screenshot.rbm pictures/cut.rbm
for name in photo screenshot cut; do
  check "$name: WIC's pixels are rbm2bmp's" same "$(cmp -s "rbm2bmp/$name.bmp" "wic/$name.bmp" && echo same)"
done
check "the PNG and BMP files give the same pixels" same "$(cmp -s wic/other-png.bmp wic/other-bmp.bmp && echo same)"

# The registration, as WIC and Explorer read it; then nothing of ours once it is removed. The
# registry is read as a program of the DLL's bitness sees it; reg_value gives the default value
# when NAME is left out.
if [ "$bits" = 32 ]; then view=/reg:32; else view=/reg:64; fi
reg_value() {  # reg_value KEY [NAME]
  local which=(/ve)
  [ -z "${2:-}" ] || which=(/v "$2")
  wine reg query "$1" "${which[@]}" "$view" 2>/dev/null | tr -d '\r' | LC_ALL=C sed -n 's/^    .*REG_[A-Z_]*    //p'
}
reg_key() { wine reg query "$1" "$view" >/dev/null 2>&1 && echo there || echo gone; }
decoder='{F6A68152-7E3B-4D6D-8BA3-83E2204268DE}'
clsid='HKLM\Software\Classes\CLSID'
entry="$clsid\\{7ED96837-96F0-4812-B211-F13C24117ED3}\\Instance\\$decoder"
check "the decoder's category entry" "$decoder" "$(reg_value "$entry" CLSID)"
check "its extension" .rbm "$(reg_value "$clsid\\$decoder" FileExtensions)"
check "its MIME type" image/x-rbm "$(reg_value "$clsid\\$decoder" MimeTypes)"
check ".rbm is a picture" image "$(reg_value 'HKLM\Software\Classes\.rbm' PerceivedType)"
check "of type image/x-rbm" image/x-rbm "$(reg_value 'HKLM\Software\Classes\.rbm' 'Content Type')"
check "with Windows' thumbnail provider" '{C7657C4A-9F68-40FA-A4DF-96BC08EB3551}' \
  "$(reg_value 'HKLM\Software\Classes\.rbm\ShellEx\{E357FCCD-A995-4576-B01F-234630154E96}')"

wine "$regsvr32" /s /u "$(winepath -w "$dll")"
for key in "$clsid\\$decoder" "$entry" 'HKLM\Software\Classes\.rbm'; do
  check "unregistered: $key" gone "$(reg_key "$key")"
done
status=0
# (The client's complaint that RBM's decoder is not registered is what is meant here.)
(cd pictures && wine "$client" photo.rbm other-png.png) >client.txt 2>/dev/null || status=$?
check "unregistered: RBM files no longer open, PNG files still do" "photo.rbm: error 0x88982F50
other-png.png: png 601x401" "$(tr -d '\r' <client.txt)"
exit $((failures > 0))
