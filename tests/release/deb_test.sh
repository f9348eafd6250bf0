#!/usr/bin/env bash
# The Debian package as a user has it: lintian finds no error in it; installed with dpkg, its
# rbm2bmp converts a file, the caches of the pieces it holds know them, and removed again, it
# leaves nothing behind. It is installed into a throw-away copy of this machine's system (an
# overlay over /, discarded afterwards), or, where no overlay can be mounted, into the system
# itself, and removed again.
#   deb_test.sh DEB WORKDIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
deb=$(realpath "$1") work=$(realpath -m "$2")
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

lintian --fail-on error "$deb"

"${sudo_cmd[@]}" rm -rf "$work"  # an earlier run's copy of the system holds files of root's
mkdir -p "$work/files"
cp "$deb" "$work/files/"
cp "$here/installed_package.sh" "$work/files/"
script=(bash /mnt/installed_package.sh "/mnt/$(basename "$deb")" /mnt)

# Run in a mount namespace of its own: mounts a writable copy of / on WORK/root, with the test
# files on /mnt. A text rather than a function, so that sudo passes it on.
overlay_root='set -e
  mkdir -p "$1/upper" "$1/scratch" "$1/root"
  mount -t overlay overlay -o "lowerdir=/,upperdir=$1/upper,workdir=$1/scratch" "$1/root"
  mount --bind "$1/files" "$1/root/mnt"
  mount -t proc proc "$1/root/proc"
  mount --bind /dev "$1/root/dev"'
in_namespace=("${sudo_cmd[@]}" unshare -m --propagation private bash -c)
if "${in_namespace[@]}" "$overlay_root" _ "$work" 2>/dev/null; then
  echo "deb_test: installing into a copy of this system" >&2
  "${in_namespace[@]}" "$overlay_root"'
    chroot "$1/root" "${@:2}"' _ "$work" "${script[@]}"
else
  echo "deb_test: no overlay here; installing into this system and removing it again" >&2
  "${sudo_cmd[@]}" bash "$work/files/installed_package.sh" "$work/files/$(basename "$deb")" "$work/files"
fi
