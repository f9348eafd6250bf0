#!/usr/bin/env bash
# Installs, on Debian 12, every package that building and testing rbmconv needs.
# Does nothing when all of them are already there, so it is cheap to call before every run.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  wine wine32:i386 xvfb xauth x11-utils libx11-dev
  fonts-ipafont-gothic fonts-wine locales
  python3 python3-pil imagemagick time fonts-dejavu-core
  pkg-config libgdk-pixbuf-2.0-dev libgdk-pixbuf2.0-bin gir1.2-gdkpixbuf-2.0 python3-gi
  shared-mime-info libglib2.0-bin python3-pytest abigail-tools
  pybind11-dev python3-dev python3-numpy eog xdotool dbus-daemon
  libdeflate-dev libpng-dev zlib1g-dev libz-mingw-w64-dev pngcheck hyperfine groff-base man-db
  dpkg-dev file lintian
  qtbase5-dev qt6-base-dev libgimp2.0-dev gimp debhelper dh-python python3-all-dev gwenview
  emscripten chromium
  liblz4-dev plasma-workspace-wallpapers mate-backgrounds
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine64 nsis
  python3-setuptools python3-pybind11 python3-wheel python3-build python3-venv python3-pip
  python3-dask python3-distributed unzip
  dolphin kio-extras
  help2man gettext bash-completion
)
# npm comes with Node.js from elsewhere (NodeSource); Debian's own Node.js needs its npm package.
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

# Another apt-get (an unattended upgrade, a second checkout's set-up) may hold dpkg's lock: wait
# for it rather than fail.
if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}" >&2
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
  fi
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Wine takes the ANSI code page from the locale: the Japanese one gives code page 932.
if ! locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$'; then
  "${sudo_cmd[@]}" sed -i 's/^# *\(ja_JP.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^ja_JP.UTF-8 UTF-8' /etc/locale.gen || echo 'ja_JP.UTF-8 UTF-8' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
  "${sudo_cmd[@]}" locale-gen >/dev/null
fi

# The page's node packages (web/package-lock.json), installed again only when the lock file changes.
web=$(dirname "$0")/../web
if ! cmp -s "$web/package-lock.json" "$web/node_modules/.installed-lock.json"; then
  (cd "$web" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$web/package-lock.json" "$web/node_modules/.installed-lock.json"
fi
