#!/usr/bin/env bash
# Run as root by deb_test.sh, on the system the packages go into: installs them all with apt-get,
# uses every one as a user would (no variable set, nothing in the home folder), then purges them
# and checks that nothing of theirs is left.
#   installed_package.sh SCRATCH      (SCRATCH holds the .deb files and the test pictures)
set -euo pipefail
scratch=$1
cd "$scratch"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
loaders_cache=/usr/lib/$multiarch/gdk-pixbuf-2.0/2.10.0/loaders.cache
debs=("$scratch"/*.deb)
packages=() version=
for deb in "${debs[@]}"; do
  packages+=("$(dpkg-deb -f "$deb" Package)")
  version=$(dpkg-deb -f "$deb" Version)
done
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home/.config XDG_CACHE_HOME=$scratch/home/.cache
mkdir -p "$HOME"
unset MAGICK_CONFIGURE_PATH QT_PLUGIN_PATH GDK_PIXBUF_MODULE_FILE PYTHONPATH

failures=0
check() {  # check WHAT EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    printf 'FAILED: %s\n  expected: %q\n  actual:   %q\n' "$1" "$2" "$3" >&2
    failures=$((failures + 1))
  fi
}
same_pixels() {  # same_pixels A B: yes when ImageMagick reads the same 8-bit RGB pixels from both
  cmp -s <(convert "$1" -depth 8 rgb:-) <(convert "$2" -depth 8 rgb:-) && echo yes || echo no
}
before=$(find /usr /etc /var/lib/dpkg/info -xdev 2>/dev/null | sort)

DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${debs[@]}" \
  >"$scratch/apt.log" 2>&1 || { cat "$scratch/apt.log" >&2 && exit 1; }
for package in "${packages[@]}"; do
  check "$package installed" "install ok installed" "$(dpkg-query -W -f='${Status}' "$package")"
done

# rbm2bmp: a 2 x 2 image (three literal pixels, then a copy of the first) and its BMP file.
printf 'RBMhdr\x02\x00\x02\x00\x10\x11\x12\x13\x21\x22\x23\x31\x32\x33\x20\x00' >square.rbm
printf 'BM\x46\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00\x28\x00\x00\x00\x02\x00\x00\x00\x02\x00\x00\x00\x01\x00\x18\x00\x00\x00\x00\x00\x10\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x11\x12\x13\x21\x22\x23\x00\x00\x31\x32\x33\x11\x12\x13\x00\x00' >expected.bmp
check "the installed rbm2bmp" /usr/bin/rbm2bmp "$(command -v rbm2bmp)"
check "rbm2bmp --version" "rbm2bmp (rbmconv) $version" "$(rbm2bmp --version)"
rbm2bmp -q square.rbm
check "rbm2bmp converts" same "$(cmp -s expected.bmp square.bmp && echo same)"
check "the manual page" /usr/share/man/man1/rbm2bmp.1.gz "$(man -w rbm2bmp)"
# The reference for every other reader: the installed rbm2bmp's BMP of the photograph.
rbm2bmp -q -c photo.rbm >photo.bmp

# ImageMagick, with nothing set up.
check "identify" "640x400" "$(identify -format '%wx%h' photo.rbm)"
convert photo.rbm convert.png
check "convert" yes "$(same_pixels convert.png photo.bmp)"
mkdir mogrify && cp photo.rbm mogrify/ && (cd mogrify && mogrify -format png ./*.rbm)
check "mogrify" yes "$(same_pixels mogrify/photo.png photo.bmp)"

# Python, every version Debian supports, and Pillow through the plugin.
for python in $(py3versions -s); do
  check "$python imports rbm" "640 400" "$(cd / && "/usr/bin/$python" -c \
    'import rbm, sys; p = rbm.open(sys.argv[1]); print(p.width, p.height)' "$scratch/photo.rbm")"
done
check "Pillow" yes "$(/usr/bin/python3 -c '
import sys, rbm
from PIL import Image
print("yes" if Image.open(sys.argv[1]).tobytes() == Image.open(sys.argv[2]).convert("RGB").tobytes() else "no")
' photo.rbm photo.bmp)"

# gdk-pixbuf, through the loaders cache that dpkg's trigger refreshed, and the thumbnailer.
check "the loaders cache lists the RBM loader" 1 "$(grep -c '"image/x-rbm"' "$loaders_cache")"
check "the MIME database knows image/x-rbm" yes "$([ -f /usr/share/mime/image/x-rbm.xml ] && echo yes)"
check "GdkPixbuf" yes "$(/usr/bin/python3 -c '
import sys, gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
from PIL import Image
p = GdkPixbuf.Pixbuf.new_from_file(sys.argv[1])
w, s, px = p.get_width(), p.get_rowstride(), p.get_pixels()
rows = b"".join(px[y * s:y * s + w * 3] for y in range(p.get_height()))
print("yes" if rows == Image.open(sys.argv[2]).convert("RGB").tobytes() else "no")
' photo.rbm photo.bmp)"
gdk-pixbuf-thumbnailer -s 128 photo.rbm thumbnail.png
check "the thumbnailer" "128x80" "$(identify -format '%wx%h' thumbnail.png)"

# Qt, as any Qt 5 program (Gwenview, Dolphin's thumbnailer) reads pictures: QImageReader alone.
cat >qt_read.cpp <<'EOF'
#include <QCoreApplication>
#include <QImageReader>
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QImageReader reader(argv[1]);
  QImage image = reader.read();
  if (image.isNull()) return qCritical("%s", qPrintable(reader.errorString())), 1;
  return image.save(argv[2], "PPM") ? 0 : 1;
}
EOF
# shellcheck disable=SC2046 # pkg-config's flags are words
g++ -fPIC -o qt_read qt_read.cpp $(pkg-config --cflags --libs Qt5Gui)
./qt_read photo.rbm qt.ppm
check "QImageReader" yes "$(same_pixels qt.ppm photo.bmp)"

# GIMP, headless.
timeout 300 gimp -i -d -f -n -b '(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE "photo.rbm" "photo.rbm")))
  (layer (car (gimp-image-get-active-drawable image))))
  (file-ppm-save RUN-NONINTERACTIVE image layer "gimp.ppm" "gimp.ppm" 1))' -b '(gimp-quit 0)' \
  >gimp.log 2>&1 || true
check "GIMP" yes "$([ -f gimp.ppm ] && same_pixels gimp.ppm photo.bmp || cat gimp.log >&2)"

# librbm for C programs: in the linker's cache (dpkg's ldconfig trigger), pkg-config, CMake.
check "the linker's cache lists librbm.so.0" 1 "$(ldconfig -p | grep -c '^\s*librbm\.so\.0 ')"
cc -std=c99 -Wall -Werror -o c_program c_program.c $(pkg-config --cflags --libs librbm)
check "a C program with pkg-config" 0 "$(./c_program >/dev/null; echo $?)"
mkdir cmake_user
cat >cmake_user/CMakeLists.txt <<EOF
cmake_minimum_required(VERSION 3.25)
project(uses_librbm C)
find_package(librbm 0 REQUIRED)
add_executable(c_program $scratch/c_program.c)
target_link_libraries(c_program PRIVATE librbm::librbm)
EOF
cmake -S cmake_user -B cmake_user/build >/dev/null && cmake --build cmake_user/build >/dev/null
check "a C program with find_package(librbm)" 0 "$(cmake_user/build/c_program >/dev/null; echo $?)"

DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${packages[@]}" >>"$scratch/apt.log" 2>&1
for package in "${packages[@]}"; do
  check "$package purged" "" "$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)"
done
hash -r
check "rbm2bmp gone" "" "$(command -v rbm2bmp || true)"
after=$(find /usr /etc /var/lib/dpkg/info -xdev 2>/dev/null | sort)
check "nothing left, no file, no folder, no byte code" "" "$(comm -13 <(echo "$before") <(echo "$after"))"
check "the linker's cache forgot librbm.so.0" 0 "$(ldconfig -p | grep -c '^\s*librbm\.so\.0 ' || true)"
check "the loaders cache forgot the loader" 0 "$(grep -c '"image/x-rbm"' "$loaders_cache" || true)"
check "the MIME database forgot image/x-rbm" no "$([ -f /usr/share/mime/image/x-rbm.xml ] && echo yes || echo no)"
check "ImageMagick no longer reads RBM" no "$(convert photo.rbm again.png 2>/dev/null && echo yes || echo no)"
exit $((failures > 0))
