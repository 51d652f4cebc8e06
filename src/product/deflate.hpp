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

namespace quirecut::product {

// The compression level of the writer's streams.
inline constexpr int deflate_level = 6;

// Appends the zlib-format Deflate data of data[0..len) to *out. Throws
// std::bad_alloc when memory runs out. Thread-safe: each thread keeps its
// own compressor.
void zlib_deflate(const uint8_t *data, size_t len, std::vector<uint8_t> *out);

}  // namespace quirecut::product
