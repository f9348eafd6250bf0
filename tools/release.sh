#!/usr/bin/env bash
# Makes the downloads from this source tree into build/dist/: the Windows zip and installer (mingw
# preset, with the 64-bit WIC decoder of the mingw64 preset) and the Debian packages (debian/, built by dpkg-buildpackage from a copy of the tree). Every date in
# them is the time of the last commit (SOURCE_DATE_EPOCH) and no folder of this machine is
# recorded in them, so any clone of the same commit gives the same bytes. Installs what a fresh
# Debian 12 machine lacks first.
#   bash tools/release.sh [--check-reproducible]
# --check-reproducible builds all once more, from a copy of the sources in another folder, and
# fails unless the two builds are byte for byte the same.
set -euo pipefail
cd "$(dirname "$0")/.."
check=no
case ${1:-} in
  --check-reproducible) check=yes ;;
  "") ;;
  *) echo "usage: bash tools/release.sh [--check-reproducible]" >&2 && exit 2 ;;
esac

bash tools/install-deps.sh
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
# The same permissions and text sorting wherever it runs.
umask 022
export LC_ALL=C.UTF-8 TZ=UTC

# The tracked and new files of this tree, as a clean clone of it would have them, copied into DIR.
copy_sources() {  # copy_sources DIR
  rm -rf "$1"
  mkdir -p "$1"
  git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf - | tar -C "$1" -xf -
}

# build_downloads SOURCES: makes the zip and the installer in SOURCES/build/mingw, and the Debian packages in
# SOURCES/build/debian from a copy of the sources there (dpkg-buildpackage writes beside the tree it
# builds) whose debian/changelog is written from CHANGELOG.md: the packages' dates are the
# changelog's, which is the source date.
build_downloads() {
  copy_sources "$1/build/debian/rbmconv"
  /usr/bin/python3 packaging/debian/changelog.py "$1/build/debian/rbmconv"
  (
    cd "$1"
    cmake --preset mingw64 >/dev/null
    cmake --build --preset mingw64 -j 8 --target rbm_wic >/dev/null
    cmake --preset mingw >/dev/null
    # Made anew: their dates are the commit's, which may be new.
    rm -f build/mingw/rbmconv-*-win32.zip build/mingw/rbmconv-*-setup.exe
    cmake --build --preset mingw -j 8 --target win32-zip win32-installer >/dev/null
    rm -f build/debian/*.deb
    cd build/debian/rbmconv
    DEB_BUILD_OPTIONS="parallel=8 noautodbgsym" dpkg-buildpackage -b --no-sign >../build.log 2>&1 ||
      { tail -n 40 ../build.log >&2 && exit 1; }
  )
}
downloads() {  # downloads SOURCES: the paths of the downloads
  echo "$1"/build/mingw/rbmconv-*-win32.zip "$1"/build/mingw/rbmconv-*-setup.exe "$1"/build/debian/*.deb
}

build_downloads .
rm -rf build/dist
mkdir -p build/dist
cp $(downloads .) build/dist/

if [ "$check" = yes ]; then
  copy=build/reproducible/sources
  copy_sources "$copy"
  build_downloads "$copy"
  for again in $(downloads "$copy"); do
    if ! cmp "build/dist/$(basename "$again")" "$again"; then
      echo "release: two builds of $(basename "$again") differ; the second is $again" >&2
      exit 1
    fi
  done
  echo "release: two builds in two folders gave the same bytes" >&2
fi
(cd build/dist && sha256sum ./*)
