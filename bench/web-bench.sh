#!/usr/bin/env bash
# The WebAssembly decoder against the native one, on the benchmark's two pictures, in one run:
# builds both, then prints web_bench.mjs's figures. A build that fails shows its output; a step of
# the run that fails or stops answering ends it with its name and a non-zero status.
set -euo pipefail
cd "$(dirname "$0")/.."
quietly() {
  local log
  log=$(mktemp)
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "web-bench.sh: failed: $*" >&2
    exit 1
  fi
  rm -f "$log"
}
quietly cmake --preset native
quietly cmake --build --preset native --target rbm_decode_bench bench/photo.rbm bench/screenshot.rbm
quietly cmake --preset web
quietly cmake --build --preset web
node bench/web_bench.mjs build/native/bench/rbm_decode_bench build/native/bench/photo.rbm build/native/bench/screenshot.rbm
