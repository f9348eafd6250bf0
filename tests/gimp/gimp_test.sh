#!/usr/bin/env bash
# The GIMP plug-in in GIMP 2.10 itself, headless (gimp -i -b): files named *.rbm open through it
# with the pixels rbm2bmp writes, and bad ones fail with the plug-in's message. GIMP runs with a
# configuration of its own in a scratch folder, whose plug-in path adds the build tree's.
#   gimp_test.sh PLUG_IN_FOLDER RBM2BMP RBM_ENCODE
set -euo pipefail
plug_ins=$1 rbm2bmp=$2 encode=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "gimp_test: $*" >&2; exit 1; }

export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$HOME"
echo "(plug-in-path \"\${gimp_plug_in_dir}/plug-ins:$plug_ins\")" >gimprc
# gimp_batch COMMAND...: runs each Script-Fu command in one headless GIMP; its output on stdout.
gimp_batch() {
  local args=()
  for command in "$@"; do args+=(-b "$command"); done
  timeout 300 gimp -i -d -f -n --gimprc="$work/gimprc" "${args[@]}" -b '(gimp-quit 0)' 2>&1
}

# ImageMagick's rose (one band of rows), a photograph from Debian's wallpapers (many bands, the
# last one short), and the photograph cut off in its first third (the rest black).
convert rose: rose.ppm
convert /usr/share/wallpapers/Path/contents/images/2560x1600.jpg -gravity center \
  -crop 1000x700+0+0 +repage -strip -depth 8 photo.ppm
"$encode" rose.ppm rose.rbm
"$encode" photo.ppm photo.rbm
head -c $(($(stat -c %s photo.rbm) / 3)) photo.rbm >cut.rbm
pictures=(rose photo cut)

commands=()
for name in "${pictures[@]}"; do
  commands+=("(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE \"$name.rbm\" \"$name.rbm\")))
                     (layer (car (gimp-image-get-active-drawable image))))
                (file-ppm-save RUN-NONINTERACTIVE image layer \"$name.gimp.ppm\" \"$name.gimp.ppm\" 1)
                (gimp-image-delete image))")
done
gimp_batch "${commands[@]}" >batch.log || { cat batch.log >&2; fail "GIMP failed"; }
for name in "${pictures[@]}"; do
  "$rbm2bmp" -q -c "$name.rbm" >"$name.bmp"
  [ -f "$name.gimp.ppm" ] || { cat batch.log >&2; fail "GIMP did not open $name.rbm"; }
  cmp -s <(convert "$name.gimp.ppm" -depth 8 rgb:-) <(convert "$name.bmp" -depth 8 rgb:-) ||
    fail "GIMP's pixels of $name.rbm are not rbm2bmp's"
done

# Bad files: GIMP reports the plug-in's reason, and goes on.
head -c 9 rose.rbm >short.rbm
printf 'RBMhdr\x00\x00\x05\x00' >no-pixels.rbm
printf 'RBMhdr\xff\xff\xff\xff' >huge.rbm  # 12.9 GB of pixels declared in 10 bytes
gimp_batch '(gimp-file-load RUN-NONINTERACTIVE "short.rbm" "short.rbm")' \
  '(gimp-file-load RUN-NONINTERACTIVE "no-pixels.rbm" "no-pixels.rbm")' \
  '(gimp-file-load RUN-NONINTERACTIVE "huge.rbm" "huge.rbm")' >bad.log
for reason in "'short.rbm' is not an RBM picture: shorter than the 10-byte RBM header" \
  "'no-pixels.rbm' is an RBM picture without pixels (0 x 5)" \
  "'huge.rbm' (65535 x 65535): image too large for the memory budget"; do
  grep -qF "gimp-file-load failed: $reason" bad.log || { cat bad.log >&2; fail "no error: $reason"; }
done
echo "gimp_test: GIMP opens RBM files with rbm2bmp's pixels and reports bad ones"
