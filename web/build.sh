#!/bin/sh
# Builds the playground with emscripten into BUILD/web/site (default
# build-web): index.html beside its scripts and playground.wasm. With
# --serve, then serves it on http://127.0.0.1:8000/.
#
# Usage: web/build.sh [--serve] [BUILD]
set -eu
cd "$(dirname "$0")/.."
serve=false
if [ "${1:-}" = --serve ]; then
  serve=true
  shift
fi
build=${1:-build-web}
# Debian's emcc imports its JavaScript optimizer's parser from there.
export NODE_PATH=/usr/share/nodejs
# No line editor for qrasm.js: node's standard input is no terminal there.
emcmake cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQRVM_TESTS=OFF -DQRVM_LINE_EDITOR=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
echo "built: $build/web/site"
if $serve; then exec node web/tools/serve.mjs "$build/web/site" 8000; fi
