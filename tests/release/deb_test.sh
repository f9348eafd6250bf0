#!/usr/bin/env bash
# The Debian packages as a user has them: lintian finds no error and no warning in them; installed
# together with apt-get into a throw-away copy of this machine's system (an overlay over /,
# discarded afterwards), each is used, then all are purged and nothing of them may be left. Where
# no overlay can be mounted, they go into the system itself and are purged again.
#   deb_test.sh DEB_FOLDER WORKDIR RBM_ENCODE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
debs=$(realpath "$1") work=$(realpath -m "$2") encode=$(realpath "$3")
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

lintian --fail-on error,warning "$debs"/*.deb

"${sudo_cmd[@]}" rm -rf "$work"  # an earlier run's copy of the system holds files of root's
mkdir -p "$work/files"
cp "$debs"/*.deb "$here/installed_package.sh" "$here/../capi/c_program.c" "$work/files/"
# The test picture: a photograph from Debian's wallpapers, made into RBM by the test encoder.
convert /usr/share/wallpapers/Path/contents/images/640x480.jpg -crop 640x400+0+40 +repage -strip \
  -depth 8 "$work/photo.ppm"
"$encode" "$work/photo.ppm" "$work/files/photo.rbm"
script=(bash /mnt/installed_package.sh /mnt)

# Run in a mount namespace of its own: mounts a writable copy of / on WORK/root, with the test
# files on /mnt. A text rather than a function, so that sudo passes it on.
overlay_root='set -e
  mkdir -p "$1/upper" "$1/scratch" "$1/root"
  mount -t overlay overlay -o "lowerdir=/,upperdir=$1/upper,workdir=$1/scratch" "$1/root"
  mount --bind "$1/files" "$1/root/mnt"
  mount -t proc proc "$1/root/proc"
  mount --bind /dev "$1/root/dev"
  mount -t tmpfs tmpfs "$1/root/tmp"'
in_namespace=("${sudo_cmd[@]}" unshare -m --propagation private bash -c)
if "${in_namespace[@]}" "$overlay_root" _ "$work" 2>/dev/null; then
  echo "deb_test: installing into a copy of this system" >&2
  "${in_namespace[@]}" "$overlay_root"'
    chroot "$1/root" "${@:2}"' _ "$work" "${script[@]}"
else
  echo "deb_test: no overlay here; installing into this system and purging it again" >&2
  "${sudo_cmd[@]}" bash "$work/files/installed_package.sh" "$work/files"
fi
