#!/usr/bin/env bash
# The WebAssembly decoder against the native one, on the benchmark's two pictures, in one run:
# builds both, then prints web_bench.mjs's figures.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset native >/dev/null
cmake --build --preset native --target rbm_decode_bench bench/photo.rbm bench/screenshot.rbm >/dev/null
cmake --preset web >/dev/null
cmake --build --preset web >/dev/null
node bench/web_bench.mjs build/native/bench/rbm_decode_bench build/native/bench/photo.rbm build/native/bench/screenshot.rbm
