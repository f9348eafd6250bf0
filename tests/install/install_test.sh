#!/usr/bin/env bash
# `cmake --install` into a fresh prefix: rbm2bmp, its man page and the ImageMagick delegate land
# below it, the installed rbm2bmp runs, and the man page reads cleanly and names every option that
# --help names.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/a prefix"

fail() {
  echo "install_test: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/rbm2bmp share/man/man1/rbm2bmp.1 share/rbmconv/imagemagick/delegates.xml; do
  [ -f "$prefix/$file" ] || fail "$file is not installed"
done
[ -x "$prefix/bin/rbm2bmp" ] || fail "bin/rbm2bmp cannot be run"
version=$("$prefix/bin/rbm2bmp" --version)

page="$prefix/share/man/man1/rbm2bmp.1"
warnings=$(groff -k -man -ww -z -Tutf8 "$page" 2>&1)
[ -z "$warnings" ] || fail "groff warns about the man page: $warnings"
grep -qF "${version#rbm2bmp (rbmconv) }" "$page" || fail "the man page does not give the version"
text=$(MANWIDTH=200 man -l "$page" 2>/dev/null)
for option in $("$prefix/bin/rbm2bmp" --help | grep -oE -- '(^|[ ,])--?[a-z][a-z-]*' | tr -d ' ,' | sort -u); do
  grep -qF -- "$option" <<<"$text" || fail "the man page does not mention $option"
done
echo "install_test: rbm2bmp, its man page and the delegate are installed below the prefix"
