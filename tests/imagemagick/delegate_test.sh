#!/usr/bin/env bash
# The ImageMagick delegate with the real ImageMagick: RBM files read by extension through rbm2bmp,
# their pixels compared with the pictures they were encoded from.
# Usage: delegate_test.sh RBM2BMP RBM_ENCODE DELEGATE_FOLDER
set -euo pipefail
rbm2bmp=$1 encode=$2 delegates=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir bin
ln -s "$rbm2bmp" bin/rbm2bmp
export PATH="$work/bin:$PATH"
unset MAGICK_CONFIGURE_PATH

fail() {
  echo "delegate_test: $*" >&2
  exit 1
}
# same_pixels A B: ImageMagick reads the same 8-bit RGB pixels from both.
same_pixels() {
  cmp -s <(convert "$1" -depth 8 rgb:-) <(convert "$2" -depth 8 rgb:-) || fail "$1 and $2 differ"
}

convert rose: rose.ppm                       # 70 x 46
convert logo: -resize 201x151! logo.ppm      # an odd width
"$encode" rose.ppm rose.rbm
"$encode" logo.ppm 'a logo 写真.rbm'

# Without the delegate ImageMagick does not know the format.
if convert rose.rbm nothing.png 2>/dev/null; then fail "read rose.rbm without the delegate"; fi

export MAGICK_CONFIGURE_PATH=$delegates
[ "$(identify -format '%w %h' rose.rbm)" = "70 46" ] || fail "identify: $(identify rose.rbm)"
convert rose.rbm rose.png
same_pixels rose.png rose.ppm
mogrify -format png ./*.rbm
same_pixels 'a logo 写真.png' logo.ppm
same_pixels rose.png rose.ppm

# Copied into the user's configuration folder instead.
unset MAGICK_CONFIGURE_PATH
export HOME=$work/home
mkdir -p "$HOME/.config/ImageMagick"
cp "$delegates/delegates.xml" "$HOME/.config/ImageMagick/"
convert 'a logo 写真.rbm' from-home.bmp
same_pixels from-home.bmp logo.ppm
echo "delegate_test: convert, identify and mogrify read RBM files"
