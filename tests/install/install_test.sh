#!/usr/bin/env bash
# install_test.sh BUILD_DIR MULTIARCH: installs the build into a fresh prefix and uses it from
# there as a user would: every file lands below the prefix; a C program builds with pkg-config and
# runs; Python imports rbm; gdk-pixbuf-query-loaders and update-mime-database take what is there.
set -euo pipefail
build=$1 multiarch=$2
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "install_test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
outside=$(grep -v "^$prefix/" "$build/install_manifest.txt" || true)
[ -z "$outside" ] || fail "installed outside the prefix: $outside"

lib=$prefix/lib/$multiarch
for file in "$lib/librbm.so.0" "$lib/librbm.so" "$lib/pkgconfig/librbm.pc" \
  "$lib/cmake/librbm/librbmConfig.cmake" \
  "$prefix/include/librbm.h" "$lib/gdk-pixbuf-2.0/2.10.0/loaders/libpixbufloader-rbm.so" \
  "$prefix/share/mime/packages/image-x-rbm.xml" "$prefix/share/thumbnailers/rbm.thumbnailer" \
  "$prefix/lib/python3/dist-packages/rbm/__init__.py" \
  "$prefix/lib/python3/dist-packages/rbm/RbmImagePlugin.py" \
  "$prefix/lib/python3/dist-packages/rbm/convert.py" \
  "$prefix/lib/python3/dist-packages/rbm/_rbm.pyi" "$prefix/lib/python3/dist-packages/rbm/py.typed"; do
  [ -e "$file" ] || fail "missing $file"
done
ls "$prefix"/lib/python3/dist-packages/rbm/_rbm.*.so >/dev/null || fail "missing rbm/_rbm*.so"
[ "$(readlink "$lib/librbm.so")" = librbm.so.0 ] || fail "librbm.so does not link to librbm.so.0"

# A C program, with nothing but what pkg-config says.
export PKG_CONFIG_PATH=$lib/pkgconfig
[ "$(pkg-config --variable=prefix librbm)" = "$prefix" ] || fail "librbm.pc names another prefix"
# shellcheck disable=SC2046 # pkg-config's flags are words
cc -std=c99 -Wall -Werror -o "$prefix/c_program" "$source_dir/tests/capi/c_program.c" \
  $(pkg-config --cflags --libs librbm)
LD_LIBRARY_PATH=$lib "$prefix/c_program" >/dev/null || fail "the C program failed"

# The same program through CMake's find_package(librbm), from the prefix alone.
mkdir "$prefix/cmake_user"
cat >"$prefix/cmake_user/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(uses_librbm C)
find_package(librbm 0 REQUIRED)
add_executable(c_program $source_dir/tests/capi/c_program.c)
target_link_libraries(c_program PRIVATE librbm::librbm)
EOF
cmake -S "$prefix/cmake_user" -B "$prefix/cmake_user/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null ||
  fail "find_package(librbm) fails"
cmake --build "$prefix/cmake_user/build" >/dev/null || fail "the program does not build through CMake"
LD_LIBRARY_PATH=$lib "$prefix/cmake_user/build/c_program" >/dev/null || fail "the CMake-built program failed"

# Python, with the package from the prefix alone.
PYTHONPATH=$prefix/lib/python3/dist-packages /usr/bin/python3 -c '
import sys, rbm
from PIL import Image
assert rbm.__file__.startswith(sys.argv[1]), rbm.__file__
assert Image.registered_extensions()[".rbm"] == "RBM"
' "$prefix"

# The loader and the MIME type, as the README's cache refreshing commands take them.
query_loaders=$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)
"$query_loaders" "$lib"/gdk-pixbuf-2.0/2.10.0/loaders/*.so | grep -q '"image/x-rbm"' ||
  fail "gdk-pixbuf-query-loaders does not see the RBM loader"
update-mime-database "$prefix/share/mime"
XDG_DATA_DIRS=$prefix/share:/usr/share XDG_DATA_HOME=$prefix/none /usr/bin/python3 -c '
from gi.repository import Gio
assert Gio.content_type_guess("a.rbm", None)[0] == "image/x-rbm"
' || fail "Gio does not know *.rbm from the installed MIME type"

# rbm2bmp, its man page and the ImageMagick delegate; the installed rbm2bmp runs, and its man page
# reads cleanly and names every option that --help names.
for file in bin/rbm2bmp share/man/man1/rbm2bmp.1 share/rbmconv/imagemagick/delegates.xml; do
  [ -f "$prefix/$file" ] || fail "missing $prefix/$file"
done
version=$("$prefix/bin/rbm2bmp" --version) || fail "the installed rbm2bmp does not run"
page=$prefix/share/man/man1/rbm2bmp.1
warnings=$(groff -k -man -ww -z -Tutf8 "$page" 2>&1)
[ -z "$warnings" ] || fail "groff warns about the man page: $warnings"
grep -qF "${version#rbm2bmp (rbmconv) }" "$page" || fail "the man page does not give the version"
text=$(MANWIDTH=200 man -l "$page" 2>/dev/null)
options=$("$prefix/bin/rbm2bmp" --help | grep -oE -- '(^|[ ,])--?[a-z][a-z-]*' | tr -d ' ,' | sort -u)
for option in $options; do
  grep -qF -- "$option" <<<"$text" || fail "the man page does not mention $option"
done
