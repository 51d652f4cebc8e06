#!/usr/bin/env bash
# Installs the build tree into a temporary prefix, checks what was installed
# (both libraries with their SONAME links, headers, tool with its man page
# and bash completion, pkg-config files, CMake package, Python package), then
# builds and runs two small C consumers, one per library, twice: once with
# flags from pkg-config, once as a CMake project using find_package(quirecut).
# The document library's consumer opens from memory, writes into memory and
# to a descriptor, and splits with a progress callback. Last, the installed
# Python package is imported by the interpreter with nothing but PYTHONPATH
# and splits.
#
# usage: run.sh BUILD_DIR SOURCE_DIR LIBDIR GENERATOR C_COMPILER VERSION [PYTHON PYTHON_DIR]
# CFLAGS and LDFLAGS from the environment are used for the consumers (the
# sanitizer build needs them); QUIRECUT_PY_PRELOAD is preloaded into the
# interpreter. Exit 77 means skipped (pkg-config missing), unless
# QUIRECUT_REQUIRE_TOOLS=1 turns that into a failure.
set -euo pipefail
build=$1 src=$2 libdir=$3 generator=$4 cc=$5 version=$6 python=${7:-} pydir=${8:-}
sample=$src/examples/sample.pdf

fail() { echo "FAIL: $*" >&2; exit 1; }
if ! command -v pkg-config >/dev/null 2>&1; then
  [ "${QUIRECUT_REQUIRE_TOOLS:-}" = 1 ] && fail "required tool missing: pkg-config"
  echo "tool not installed, check skipped: pkg-config"
  exit 77
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quirecut-install-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" || { cat "$tmp/install.log"; fail "cmake --install"; }

lib=$prefix/$libdir
[ "$(readlink "$lib/libquirecut.so")" = libquirecut.so.1 ] || fail "libquirecut.so link"
[ "$(readlink "$lib/libquirecut.so.1")" = "libquirecut.so.$version" ] || fail "libquirecut.so.1 link"
[ -f "$lib/libquirecut.so.$version" ] || fail "libquirecut.so.$version missing"
# Outputs are captured before grep reads them: with pipefail, "cmd | grep -q"
# fails whenever grep exits early and cmd dies of SIGPIPE.
dynamic=$(readelf -d "$lib/libquirecut.so.$version")
grep -q 'SONAME.*\[libquirecut\.so\.1\]' <<<"$dynamic" || fail "SONAME"
[ "$(readlink "$lib/libquirecut_doc.so")" = libquirecut_doc.so.1 ] || fail "libquirecut_doc.so link"
[ "$(readlink "$lib/libquirecut_doc.so.1")" = "libquirecut_doc.so.$version" ] || fail "libquirecut_doc.so.1 link"
dynamic=$(readelf -d "$lib/libquirecut_doc.so.$version")
grep -q 'SONAME.*\[libquirecut_doc\.so\.1\]' <<<"$dynamic" || fail "libquirecut_doc SONAME"
[ -f "$prefix/include/quirecut.h" ] || fail "header missing"
[ -f "$prefix/include/quirecut_doc.h" ] || fail "quirecut_doc.h missing"
[ -f "$lib/pkgconfig/quirecut.pc" ] || fail "quirecut.pc missing"
[ -f "$lib/pkgconfig/quirecut_doc.pc" ] || fail "quirecut_doc.pc missing"
[ -f "$lib/cmake/quirecut/quirecutConfig.cmake" ] || fail "CMake package missing"
[ "$("$prefix/bin/quirecut" --version)" = "quirecut $version" ] || fail "installed tool --version"
[ "$("$prefix/bin/quirecut" count "$sample")" = 2 ] || fail "installed tool count"
# The tool's man page and bash completion.
[ -f "$prefix/share/man/man1/quirecut.1" ] || fail "man page missing"
[ -f "$prefix/share/bash-completion/completions/quirecut" ] || fail "bash completion missing"
bash --norc -c "source '$prefix/share/bash-completion/completions/quirecut' && complete -p quirecut >/dev/null" \
  || fail "bash completion does not load"

# Runs a consumer on the sample and checks that it prints the page count
# and uses the installed library.
check_consumer() {
  local exe=$1 out deps
  deps=$(ldd "$exe")
  grep -qF "=> $lib/libquirecut.so.1 " <<<"$deps" || { echo "$deps"; fail "$exe does not use $lib"; }
  out=$(LD_LIBRARY_PATH=$lib "$exe" "$sample") || fail "$exe failed"
  [ "$out" = 2 ] || fail "$exe printed '$out', expected 2"
}

# Runs the document library's consumer and checks what it printed, the
# files it wrote and that it uses the installed library.
check_doc_consumer() {
  local exe=$1 out deps want
  deps=$(ldd "$exe")
  grep -qF "=> $lib/libquirecut_doc.so.1 " <<<"$deps" || { echo "$deps"; fail "$exe does not use $lib"; }
  rm -rf "$tmp/split" "$tmp/page1.pdf"
  out=$(LD_LIBRARY_PATH=$lib "$exe" "$sample" "$tmp/page1.pdf" "$tmp/split") || fail "$exe failed"
  want="2 pages
page 1: $(stat -c %s "$tmp/page1.pdf") bytes
progress 1/2 2/2
page_001.pdf
page_002.pdf"
  [ "$out" = "$want" ] || fail "$exe printed '$out', expected '$want'"
  cmp -s "$tmp/page1.pdf" "$tmp/split/page_001.pdf" || fail "$exe: extract and split of page 1 differ"
}

# 1. pkg-config
export PKG_CONFIG_PATH=$lib/pkgconfig
[ "$(pkg-config --modversion quirecut)" = "$version" ] || fail "pkg-config --modversion"
# shellcheck disable=SC2046,SC2086
"$cc" ${CFLAGS:-} -o "$tmp/consumer_pc" "$src/tests/install/consumer/consumer.c" \
  $(pkg-config --cflags --libs quirecut) ${LDFLAGS:-} || fail "pkg-config consumer build"
LD_LIBRARY_PATH=$lib check_consumer "$tmp/consumer_pc"
[ "$(pkg-config --modversion quirecut_doc)" = "$version" ] || fail "pkg-config --modversion quirecut_doc"
# shellcheck disable=SC2046,SC2086
"$cc" ${CFLAGS:-} -o "$tmp/doc_consumer_pc" "$src/tests/install/consumer/doc_consumer.c" \
  $(pkg-config --cflags --libs quirecut_doc) ${LDFLAGS:-} || fail "pkg-config doc consumer build"
LD_LIBRARY_PATH=$lib check_doc_consumer "$tmp/doc_consumer_pc"

# 2. find_package(quirecut)
cmake -S "$src/tests/install/consumer" -B "$tmp/cmake_consumer" -G "$generator" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_C_FLAGS="${CFLAGS:-}" -DCMAKE_EXE_LINKER_FLAGS="${LDFLAGS:-}" >"$tmp/cmake.log" \
  || { cat "$tmp/cmake.log"; fail "find_package consumer configure"; }
cmake --build "$tmp/cmake_consumer" >"$tmp/build.log" || { cat "$tmp/build.log"; fail "find_package consumer build"; }
check_consumer "$tmp/cmake_consumer/consumer"
check_doc_consumer "$tmp/cmake_consumer/doc_consumer"

# 3. The Python package, found through PYTHONPATH alone: it loads the
# library through the link installed beside it.
if [ -n "$pydir" ]; then
  case $pydir in /*) site=$pydir ;; *) site=$prefix/$pydir ;; esac
  [ -f "$site/quirecut/__init__.py" ] || fail "Python package missing in $site"
  [ -f "$site/quirecut/py.typed" ] || fail "py.typed missing"
  [ "$(readlink -f "$site/quirecut/libquirecut_doc.so.1")" = "$(readlink -f "$lib/libquirecut_doc.so.1")" ] \
    || fail "quirecut/libquirecut_doc.so.1 does not lead to the installed library"
  case $(readlink "$site/quirecut/libquirecut_doc.so.1") in /*) fail "the library link is not relative" ;; esac
  pyout=$(cd "$tmp" && env -u QUIRECUT_DOC_LIBRARY -u LD_LIBRARY_PATH PYTHONPATH="$site" PYTHONDONTWRITEBYTECODE=1 \
    ${QUIRECUT_PY_PRELOAD:+LD_PRELOAD=$QUIRECUT_PY_PRELOAD ASAN_OPTIONS=detect_leaks=0:abort_on_error=1} \
    "$python" -c 'import sys, quirecut, quirecut._native as n
with quirecut.open(sys.argv[1]) as d:
    print(d.page_count, [p.name for p in d.split("pysplit")], n.library_path())' "$sample") || fail "installed Python package"
  [ "$pyout" = "2 ['page_001.pdf', 'page_002.pdf'] $site/quirecut/libquirecut_doc.so.1" ] || fail "Python printed '$pyout'"
  # quirecut.exports loads the nine exports' library through its own link.
  pyout=$(cd "$tmp" && env -u QUIRECUT_LIBRARY -u LD_LIBRARY_PATH PYTHONPATH="$site" PYTHONDONTWRITEBYTECODE=1 \
    ${QUIRECUT_PY_PRELOAD:+LD_PRELOAD=$QUIRECUT_PY_PRELOAD ASAN_OPTIONS=detect_leaks=0:abort_on_error=1} \
    "$python" -c 'import sys, quirecut.exports as e
print(e.page_count(sys.argv[1]))' "$sample") || fail "installed quirecut.exports"
  [ "$pyout" = 2 ] || fail "quirecut.exports printed '$pyout'"
fi

echo "installed package: pkg-config and find_package consumers of both libraries and the Python package passed"
