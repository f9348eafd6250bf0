#!/usr/bin/env bash
# Builds everything and runs every test: the native tests under ASan and UBSan, the 32-bit Windows
# build, and the Windows program under Wine. Installs what a fresh Debian 12 machine lacks first.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
jobs=$(nproc)

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

# librbm's ABI and the integrations in their real hosts (GdkPixbuf, Gio, Debian's Python), in a
# build without sanitizers: see tests/CMakeLists.txt.
cmake --preset integrations >/dev/null
cmake --build --preset integrations -j "$jobs"
ctest --preset integrations -j "$jobs"

# The Qt plugin built for Qt 6 as well (Debian 12's KDE is Qt 5), and read through QImageReader.
cmake -S . -B build/qt6 -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRBM_WERROR=ON -DRBM_QT_MAJOR=6 >/dev/null
cmake --build build/qt6 -j "$jobs" --target qt_plugin_test
QT_PLUGIN_PATH=$PWD/build/qt6/integrations/qt build/qt6/tests/qt/qt_plugin_test

# clang's warnings too: everything but the Windows program, whose code page 932 texts GCC alone
# makes (see the top CMakeLists.txt), built by clang and its tests run.
cmake --preset clang >/dev/null
cmake --build --preset clang -j "$jobs"
ctest --preset clang -j "$jobs"

# The browser page: the core in WebAssembly, in headless Chromium, held to the native rbm2bmp's output.
cmake --preset web >/dev/null
cmake --build --preset web -j "$jobs"
RBM2BMP=build/asan/cli/rbm2bmp RBM_ENCODE=build/asan/tools/encoder/rbm_encode \
  node --test tests/web/*.test.mjs
# The WebAssembly benchmark's steps, each once on a small picture (a few seconds): its browser part
# must still finish against the page as it is.
convert rose: -resize '1280x960!' -depth 8 build/web/smoke.ppm
build/asan/tools/encoder/rbm_encode build/web/smoke.ppm build/web/smoke.rbm
node bench/web_bench.mjs --smoke build/web/smoke.rbm >/dev/null

# The 64-bit WIC decoder first: the 32-bit build's installer holds it.
cmake --preset mingw64 >/dev/null
cmake --build --preset mingw64 -j "$jobs"
ctest --preset mingw64
cmake --preset mingw >/dev/null
cmake --build --preset mingw -j "$jobs"
ctest --preset mingw

# The differential fuzzer (clang, libFuzzer): one minute from the saved corpus. New inputs go to the
# build tree; on a difference or a sanitizer report the input is saved there and the log shown.
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" --target decode_fuzzer >/dev/null
mkdir -p build/fuzz/found
if ! build/fuzz/fuzz/decode_fuzzer -max_total_time=60 -max_len=16384 -artifact_prefix=build/fuzz/ \
  build/fuzz/found fuzz/corpus >build/fuzz/fuzz.log 2>&1; then
  tail -n 40 build/fuzz/fuzz.log >&2
  echo "test.sh: the decoder fuzzer failed; its input is in build/fuzz/" >&2
  exit 1
fi

# The downloads, built twice in two folders and compared; then the Debian packages installed, used
# and purged again (the Windows zip is tried under Wine with the mingw tests above).
bash tools/release.sh --check-reproducible >/dev/null
bash tests/release/deb_test.sh build/dist build/deb-test build/asan/tools/encoder/rbm_encode
