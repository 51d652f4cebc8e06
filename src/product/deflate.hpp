// Deflate compression for the product writer's object streams and
// cross-reference streams (zlib format, as /FlateDecode reads it).
//
// Backed by libdeflate: on object-stream text it gave smaller output than
// zlib at every level and was faster at the level used here (6). The nine
// exported functions never compress and do not link it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "doc.hpp"

namespace quirecut::product {

// The compression level of the writer's streams.
inline constexpr int deflate_level = 6;

// The level of an object stream holding at least large_text_bytes of object
// text (application data such as /PieceInfo dictionaries of megabytes).
// On such text level 2 took 0.6 times level 6's time for 1% more bytes,
// still 4% fewer than zlib's level 6; level 1 was 9% larger than level 6,
// more than zlib's level 6.
inline constexpr int deflate_level_large = 2;
inline constexpr size_t large_text_bytes = size_t{1} << 20;

// Appends the zlib-format Deflate data of data[0..len), compressed at
// level (1 to 12), to *out. Throws std::bad_alloc when memory runs out.
// Thread-safe: each thread keeps its own compressor per level.
void zlib_deflate(const uint8_t *data, size_t len, std::vector<uint8_t> *out, int level = deflate_level);

// Decodes the zlib-format data src[0..src_len) whole into *text (made
// with std::malloc, at least one byte) and sets *len, when its output is
// at most capacity bytes and it decodes in full (final block and
// Adler-32 check); false otherwise (*text then untouched). The load's
// WholeInflater for a file read on demand. Thread-safe: each thread keeps
// its own decompressor. Never throws.
bool zlib_inflate_whole(const uint8_t *src, uint64_t src_len, uint64_t capacity, TextBuf *text, uint64_t *len);

}  // namespace quirecut::product
