#!/usr/bin/env bash
# Builds the two libraries the document library links, libdeflate and
# nettle, for WebAssembly from Debian's source packages, with Debian's
# Emscripten: only the sources quirecut calls (libdeflate's lib/*.c; nettle's
# MD5, RC4, AES and SHA-256/384/512) into build/wasm/deps/{include,lib}.
#
# Usage: js/build-deps.sh [DEPS_DIR]   (default: build/wasm/deps)
# Needs root once to add a deb-src entry beside Debian's deb entries (the
# same URIs, suites and keys) when apt has none yet. Does nothing when the
# two archives are already there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
deps=${1:-$root/build/wasm/deps}
src=$deps/src
# -O2 with WebAssembly SIMD: libdeflate's match finder and hash-table resets
# vectorise, which makes Deflate about twice as fast as at -Oz (Node 16.4+
# and every current browser run SIMD). The archives are rebuilt when these
# flags change (build/wasm/deps/lib/cflags holds the ones they were built with).
cflags=(-O2 -msimd128 -DNDEBUG)
if [ -f "$deps/lib/libdeflate.a" ] && [ -f "$deps/lib/libnettle.a" ] &&
   [ "$(cat "$deps/lib/cflags" 2>/dev/null)" = "${cflags[*]}" ]; then exit 0; fi
command -v emcc >/dev/null || { echo "build-deps.sh: emcc not found (apt-get install emscripten)" >&2; exit 1; }
command -v dpkg-source >/dev/null || { echo "build-deps.sh: dpkg-source not found (apt-get install dpkg-dev)" >&2; exit 1; }

# A deb-src stanza for every deb stanza of Debian's sources file.
if ! apt-get source --print-uris libdeflate >/dev/null 2>&1; then
  list=/etc/apt/sources.list.d/debian.sources
  [ -f "$list" ] || { echo "build-deps.sh: no $list to derive deb-src entries from" >&2; exit 1; }
  sed 's/^Types: deb$/Types: deb-src/' "$list" > /etc/apt/sources.list.d/quirecut-deb-src.sources
  apt-get update -qq
fi

rm -rf "$src"
mkdir -p "$src" "$deps/lib" "$deps/include/nettle"
rm -f "$deps/lib/libdeflate.a" "$deps/lib/libnettle.a" "$deps/lib/cflags"
(cd "$src" && apt-get source -qq libdeflate nettle >/dev/null)
ldir=$(find "$src" -maxdepth 1 -type d -name 'libdeflate-*' | head -n1)
ndir=$(find "$src" -maxdepth 1 -type d -name 'nettle-*' | head -n1)
[ -n "$ldir" ] && [ -n "$ndir" ] || { echo "build-deps.sh: source packages not unpacked" >&2; exit 1; }

jobs=$(nproc)

# libdeflate: its portable C, no CPU-specific paths apply to wasm32.
mkdir -p "$src/obj/deflate"
printf '%s\n' "$ldir"/lib/*.c | xargs -P"$jobs" -I{} sh -c \
  'emcc '"${cflags[*]}"' -I"'"$ldir"'" -c "$1" -o "'"$src"'/obj/deflate/$(basename "$1" .c).o"' _ {}
emar rcs "$deps/lib/libdeflate.a" "$src"/obj/deflate/*.o
cp "$ldir/libdeflate.h" "$deps/include/"

# nettle: the hash and cipher files behind md5_*, sha256_*, sha384_*,
# sha512_*, arcfour_* and aes128/256_* in C (no assembly). config.h and
# version.h are what its configure would write for a little-endian 32-bit
# target without assembly.
cat > "$ndir/config.h" <<'H'
#define HAVE_ALLOCA 1
#define HAVE_ALLOCA_H 1
#define HAVE_INTTYPES_H 1
#define HAVE_STDINT_H 1
#define HAVE_STRING_H 1
#define SIZEOF_LONG 4
#define SIZEOF_SIZE_T 4
#define WITH_HOGWEED 0
H
ver=$(sed -n 's/^AC_INIT(\[nettle\], *\[\([0-9.]*\)\].*/\1/p' "$ndir/configure.ac")
major=${ver%%.*}; minor=${ver#*.}; minor=${minor%%.*}
sed -e "s/@MAJOR_VERSION@/$major/" -e "s/@MINOR_VERSION@/$minor/" \
    -e 's/@NETTLE_USE_MINI_GMP@/0/' -e 's/@GMP_NUMB_BITS@/32/' "$ndir/version.h.in" > "$ndir/version.h"
mkdir -p "$ndir/nettle"
for h in "$ndir"/*.h; do ln -sf "../$(basename "$h")" "$ndir/nettle/"; done
nsrc=(md5.c md5-compress.c arcfour.c arcfour-crypt.c write-le32.c write-be32.c write-le64.c write-be64.c
      sha256.c sha256-compress.c sha512.c sha512-compress.c
      aes-set-encrypt-key.c aes-set-decrypt-key.c aes-invert-internal.c aes-set-key-internal.c
      aes-encrypt-internal.c aes-decrypt-internal.c aes-encrypt-table.c aes-decrypt-table.c
      aes128-set-encrypt-key.c aes128-set-decrypt-key.c aes128-meta.c aes128-encrypt.c aes128-decrypt.c
      aes256-set-encrypt-key.c aes256-set-decrypt-key.c aes256-meta.c aes256-encrypt.c aes256-decrypt.c
      aes-encrypt.c aes-decrypt.c)
mkdir -p "$src/obj/nettle"
have=()
for f in "${nsrc[@]}"; do [ -f "$ndir/$f" ] && have+=("$f"); done
printf '%s\n' "${have[@]}" | xargs -P"$jobs" -I{} sh -c \
  'emcc '"${cflags[*]}"' -DHAVE_CONFIG_H -I"'"$ndir"'" -c "'"$ndir"'/$1" -o "'"$src"'/obj/nettle/$(basename "$1" .c).o"' _ {}
emar rcs "$deps/lib/libnettle.a" "$src"/obj/nettle/*.o
for h in aes.h arcfour.h md5.h sha2.h sha1.h nettle-types.h nettle-meta.h macros.h version.h md5-compat.h; do
  [ -f "$ndir/$h" ] && cp "$ndir/$h" "$deps/include/nettle/"
done
rm -rf "$src"
echo "${cflags[*]}" > "$deps/lib/cflags"
echo "build-deps.sh: $deps/lib/libdeflate.a $deps/lib/libnettle.a"
