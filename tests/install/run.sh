#!/usr/bin/env bash
# Installs the build tree into a temporary prefix, checks what was installed
# (library with its SONAME links, header, tool with its man page and bash
# completion, pkg-config file, CMake package), then builds and runs a small C consumer twice: once with flags
# from pkg-config, once as a CMake project using find_package(quirecut).
#
# usage: run.sh BUILD_DIR SOURCE_DIR LIBDIR GENERATOR C_COMPILER VERSION
# CFLAGS and LDFLAGS from the environment are used for both consumers (the
# sanitizer build needs them). Exit 77 means skipped (pkg-config missing),
# unless QUIRECUT_REQUIRE_TOOLS=1 turns that into a failure.
set -euo pipefail
build=$1 src=$2 libdir=$3 generator=$4 cc=$5 version=$6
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
[ -f "$prefix/include/quirecut.h" ] || fail "header missing"
[ -f "$lib/pkgconfig/quirecut.pc" ] || fail "quirecut.pc missing"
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

# 1. pkg-config
export PKG_CONFIG_PATH=$lib/pkgconfig
[ "$(pkg-config --modversion quirecut)" = "$version" ] || fail "pkg-config --modversion"
# shellcheck disable=SC2046,SC2086
"$cc" ${CFLAGS:-} -o "$tmp/consumer_pc" "$src/tests/install/consumer/consumer.c" \
  $(pkg-config --cflags --libs quirecut) ${LDFLAGS:-} || fail "pkg-config consumer build"
LD_LIBRARY_PATH=$lib check_consumer "$tmp/consumer_pc"

# 2. find_package(quirecut)
cmake -S "$src/tests/install/consumer" -B "$tmp/cmake_consumer" -G "$generator" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_C_FLAGS="${CFLAGS:-}" -DCMAKE_EXE_LINKER_FLAGS="${LDFLAGS:-}" >"$tmp/cmake.log" \
  || { cat "$tmp/cmake.log"; fail "find_package consumer configure"; }
cmake --build "$tmp/cmake_consumer" >"$tmp/build.log" || { cat "$tmp/build.log"; fail "find_package consumer build"; }
check_consumer "$tmp/cmake_consumer/consumer"

echo "installed package: pkg-config and find_package consumers passed"
