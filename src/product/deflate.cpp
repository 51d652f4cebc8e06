// Deflate through libdeflate, one compressor per thread (allocating one
// costs about as much as compressing a small object stream).
#include "product/deflate.hpp"

#include <libdeflate.h>

#include <memory>
#include <new>

namespace quirecut::product {

namespace {

struct CompressorDeleter {
    void operator()(libdeflate_compressor *c) const { libdeflate_free_compressor(c); }
};

// libdeflate's levels.
constexpr int max_level = 12;

libdeflate_compressor *thread_compressor(int level) {
    if (level < 1 || level > max_level) level = deflate_level;
    thread_local std::unique_ptr<libdeflate_compressor, CompressorDeleter> c[max_level + 1];
    std::unique_ptr<libdeflate_compressor, CompressorDeleter> &slot = c[level];
    if (!slot) slot.reset(libdeflate_alloc_compressor(level));
    if (!slot) throw std::bad_alloc();
    return slot.get();
}

}  // namespace

void zlib_deflate(const uint8_t *data, size_t len, std::vector<uint8_t> *out, int level) {
    libdeflate_compressor *c = thread_compressor(level);
    const size_t bound = libdeflate_zlib_compress_bound(c, len);
    const size_t start = out->size();
    out->resize(start + bound);
    const size_t n = libdeflate_zlib_compress(c, data, len, out->data() + start, bound);
    if (n == 0) throw std::bad_alloc();  // cannot happen with the bound's room
    out->resize(start + n);
}

}  // namespace quirecut::product
