#!/usr/bin/env bash
# The JavaScript package's tests (ctest js_package): builds the WebAssembly
# module when its sources changed (js/build.sh), installs the test's
# devDependencies with npm ci (playwright-core, driving Debian's chromium;
# pdfjs-dist for the demo page),
# then runs js/test/*.test.js with Node's test runner: the API, the byte
# comparison with the native tool, and the browser test.
#
# Usage: js/test.sh [NATIVE_TOOL]   (default: build/release/cli/quirecut)
# Exits 77 (skipped) when emcc or node is missing, unless
# QUIRECUT_REQUIRE_TOOLS=1.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
for cmd in emcc node npm; do
  if ! command -v "$cmd" >/dev/null 2>&1; then
    echo "$cmd not found: JavaScript package tests skipped"
    [ "${QUIRECUT_REQUIRE_TOOLS:-}" = 1 ] && exit 1
    exit 77
  fi
done
if [ $# -ge 1 ]; then export QUIRECUT_TOOL=$1; fi
# A sanitizer build of the tool: its leak report at exit is not the
# package's business.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}

# One build at a time when several ctest runs share the tree.
exec 9>"$here/../build/.js-build.lock" 2>/dev/null || { mkdir -p "$here/../build"; exec 9>"$here/../build/.js-build.lock"; }
flock 9
"$here/build.sh"
if [ ! -f "$here/node_modules/.package-lock.json" ] || [ "$here/package-lock.json" -nt "$here/node_modules/.package-lock.json" ]; then
  (cd "$here" && npm ci --no-audit --no-fund --ignore-scripts)
fi
# The demo page's pdf.js (its own devDependency, pinned in demo/package-lock.json).
if [ ! -f "$here/demo/node_modules/.package-lock.json" ] || [ "$here/demo/package-lock.json" -nt "$here/demo/node_modules/.package-lock.json" ]; then
  (cd "$here/demo" && npm ci --no-audit --no-fund --ignore-scripts --omit=optional)
fi
flock -u 9

cd "$here"
node --test test/*.test.js
