#!/usr/bin/env bash
# Builds the WebAssembly document library into js/dist (quirecut.wasm and
# its ES module glue quirecut.mjs): libdeflate and nettle first
# (js/build-deps.sh, once), then the library's sources (js/Makefile, which
# recompiles only what changed). Extra arguments go to make, e.g.
# MAXIMUM_MEMORY=1GB.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/build-deps.sh"
make -s -C "$here" -j"$(nproc)" "$@"
