#!/usr/bin/env bash
# Run as root by deb_test.sh, on the system the package goes into: installs it, uses what it
# holds, and removes it again.
#   installed_package.sh DEB SCRATCH
set -euo pipefail
deb=$1 scratch=$2
package=$(dpkg-deb -f "$deb" Package) version=$(dpkg-deb -f "$deb" Version)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
loaders_cache=/usr/lib/$multiarch/gdk-pixbuf-2.0/2.10.0/loaders.cache

failures=0
check() {  # check WHAT EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    printf 'FAILED: %s\n  expected: %q\n  actual:   %q\n' "$1" "$2" "$3" >&2
    failures=$((failures + 1))
  fi
}
contents=$(dpkg-deb -c "$deb")
holds() { grep -q "$1" <<<"$contents"; }

dpkg -i "$deb" >"$scratch/dpkg.log"
check "installed" "install ok installed" "$(dpkg-query -W -f='${Status}' "$package")"

# A 2 x 2 image: three literal pixels, then a copy of the first; and its BMP file.
printf 'RBMhdr\x02\x00\x02\x00\x10\x11\x12\x13\x21\x22\x23\x31\x32\x33\x20\x00' >"$scratch/square.rbm"
printf 'BM\x46\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00\x28\x00\x00\x00\x02\x00\x00\x00\x02\x00\x00\x00\x01\x00\x18\x00\x00\x00\x00\x00\x10\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x11\x12\x13\x21\x22\x23\x00\x00\x31\x32\x33\x11\x12\x13\x00\x00' >"$scratch/expected.bmp"
check "the installed rbm2bmp" /usr/bin/rbm2bmp "$(command -v rbm2bmp)"
check "rbm2bmp --version" "rbm2bmp (rbmconv) $version" "$(rbm2bmp --version)"
rbm2bmp -q "$scratch/square.rbm"
check "rbm2bmp converts" same "$(cmp -s "$scratch/expected.bmp" "$scratch/square.bmp" && echo same)"

if holds 'dist-packages/rbm/__init__.py'; then
  # RGB, top row first: the copy of the first pixel, the third pixel; then the first two.
  check "the installed Python package" "2 2 333231131211131211232221" "$(cd / && /usr/bin/python3 -c \
    'import rbm, sys; p = rbm.open(sys.argv[1]); print(p.width, p.height, p.pixels.hex())' \
    "$scratch/square.rbm")"
fi

if holds 'share/rbmconv/imagemagick/delegates.xml'; then
  check "ImageMagick reads RBM through the installed delegate" 2x2 "$(
    MAGICK_CONFIGURE_PATH=/usr/share/rbmconv/imagemagick identify -format %wx%h "$scratch/square.rbm")"
fi

# The caches that dpkg's triggers refresh for the pieces the package holds.
if holds 'man/man1/rbm2bmp\.1\.gz'; then
  check "the manual page" /usr/share/man/man1/rbm2bmp.1.gz "$(man -w rbm2bmp)"
fi
if holds 'gdk-pixbuf-2.0/2.10.0/loaders/'; then
  check "the loaders cache lists the RBM loader" 1 "$(grep -c '"image/x-rbm"' "$loaders_cache")"
fi
if holds 'share/mime/packages/'; then
  check "the MIME database knows image/x-rbm" yes "$([ -f /usr/share/mime/image/x-rbm.xml ] && echo yes)"
fi

dpkg --purge "$package" >>"$scratch/dpkg.log"
check "removed" "" "$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep installed || true)"
hash -r
check "rbm2bmp gone" "" "$(command -v rbm2bmp || true)"
left=$(awk '{print substr($6, 2)}' <<<"$contents" | grep -v '/$' | while read -r f; do
  [ ! -e "$f" ] || echo "$f"
done)
check "no file of the package left" "" "$left"
if holds 'gdk-pixbuf-2.0/2.10.0/loaders/'; then
  check "the loaders cache forgot the loader" 0 "$(grep -c '"image/x-rbm"' "$loaders_cache" || true)"
fi
if holds 'share/mime/packages/'; then
  check "the MIME database forgot image/x-rbm" no "$([ -f /usr/share/mime/image/x-rbm.xml ] && echo yes || echo no)"
fi
exit $((failures > 0))
