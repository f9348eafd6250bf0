#!/usr/bin/env bash
# pip_test.sh SOURCE_DIR: the package as pip users get it, offline. A copy of the sources it is
# built from (so that nothing is written into the source tree), then:
#   - pip install --no-build-isolation into a venv that sees Debian's setuptools and pybind11;
#   - a wheel from python3 -m build --wheel --no-isolation, installed into a bare venv;
# and in each, rbm imported from the venv, its version from importlib.metadata, the pixels, the
# PNG and BMP files and (where Pillow is) the plugin.
set -euo pipefail
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "pip_test: $*" >&2; exit 1; }
export PIP_NO_CACHE_DIR=1 PIP_DISABLE_PIP_VERSION_CHECK=1 NPY_NUM_BUILD_JOBS=6
unset PYTHONPATH

mkdir "$scratch/src"
cp -r "$source_dir"/{CMakeLists.txt,core,capi,png,python} "$scratch/src/"
# What an earlier build in the source tree left there, copied as new, would win over the sources.
rm -rf "$scratch/src/python"/{build,dist,*.egg-info}
version=$(sed -n 's/^project(rbmconv VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")

check() {  # check PYTHON [pillow]: run in an empty folder, so that only the venv's rbm is found
  (cd "$scratch" && "$1" - "$version" "${2:-}" <<'PYTHON'
import importlib.metadata, io, sys
import rbm
version, pillow = sys.argv[1:]
assert rbm.__file__.startswith(sys.prefix), rbm.__file__
assert importlib.metadata.version("rbmconv") == version == rbm.__version__
# A 3 x 2 picture of literal pixels (blue, green, red, the bottom row first).
rgb = bytes(range(1, 19))
rows = [rgb[9:], rgb[:9]]
stream = b"".join(bytes((row[x + 2], row[x + 1], row[x])) for row in rows for x in range(0, 9, 3))
data = bytes(6) + (3).to_bytes(2, "little") + (2).to_bytes(2, "little") + b"\0" + stream
assert rbm.decode(data) == (3, 2, rgb)
bmp = rbm.to_bmp(data)
assert bmp[:2] == b"BM" and len(bmp) == 54 + 2 * 12
png = rbm.to_png(data)
assert png[:8] == b"\x89PNG\r\n\x1a\n"
if pillow:
    from PIL import Image
    assert Image.open(io.BytesIO(png)).convert("RGB").tobytes() == rgb  # 6 colours: a palette file
    assert Image.open(io.BytesIO(bmp)).tobytes() == rgb
    assert Image.open(io.BytesIO(data), formats=["RBM"]).tobytes() == rgb
import rbm.convert
PYTHON
  ) || fail "$1: the installed package does not work"
}

/usr/bin/python3 -m venv --system-site-packages "$scratch/venv"
"$scratch/venv/bin/pip" install -q --no-index --no-build-isolation "$scratch/src/python" ||
  fail "pip install --no-build-isolation failed"
check "$scratch/venv/bin/python" pillow

(cd "$scratch/src/python" && /usr/bin/python3 -m build --wheel --no-isolation --outdir "$scratch/dist" .) \
  >/dev/null || fail "python3 -m build --wheel --no-isolation failed"
wheel=$(ls "$scratch"/dist/rbmconv-"$version"-*.whl) || fail "no wheel named rbmconv-$version"
listing=$(unzip -Z1 "$wheel")  # whole, not cut short by grep -q under pipefail
grep -qx 'rbm/py.typed' <<<"$listing" || fail "the wheel has no rbm/py.typed"
/usr/bin/python3 -m venv "$scratch/bare"
"$scratch/bare/bin/pip" install -q --no-index "$wheel" || fail "the wheel does not install"
check "$scratch/bare/bin/python"
# Without Dask the converter says what it needs.
message=$(cd "$scratch" && "$scratch/bare/bin/python" -m rbm.convert "$scratch" 2>&1 >/dev/null) &&
  fail "rbm.convert ran without Dask"
grep -q "rbm.convert needs Dask" <<<"$message" || fail "rbm.convert without Dask said: $message"
