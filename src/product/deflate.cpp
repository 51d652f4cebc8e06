// Deflate through libdeflate, one compressor per thread (allocating one
// costs about as much as compressing a small object stream).
#include "product/deflate.hpp"

#include <libdeflate.h>

#include <cstdint>
#include <cstdlib>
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

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor *d) const { libdeflate_free_decompressor(d); }
};

// The most room a first decode is given (8 MiB, more than the
// cross-reference stream or an object stream of a large document takes).
constexpr uint64_t first_inflate_room = uint64_t{8} << 20;

}  // namespace

bool zlib_inflate_whole(const uint8_t *src, uint64_t src_len, uint64_t capacity, TextBuf *text, uint64_t *len) {
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d;
    if (!d) d.reset(libdeflate_alloc_decompressor());
    if (!d || capacity == 0 || capacity > SIZE_MAX || src_len > SIZE_MAX) return false;
    // Room for ten times the input (zlib's usual ratio for text is 3 to
    // 5), at most first_inflate_room: a larger output is decoded again
    // into the whole capacity.
    uint64_t room = src_len <= (first_inflate_room - 65536) / 10 ? src_len * 10 + 65536 : first_inflate_room;
    if (room > capacity) room = capacity;
    for (;;) {
        TextBuf out(static_cast<uint8_t *>(std::malloc(static_cast<size_t>(room))));
        if (!out) return false;
        size_t in_used = 0, got = 0;
        const libdeflate_result rc = libdeflate_zlib_decompress_ex(d.get(), src, static_cast<size_t>(src_len), out.get(),
                                                                   static_cast<size_t>(room), &in_used, &got);
        if (rc == LIBDEFLATE_INSUFFICIENT_SPACE && room < capacity) {
            room = capacity;
            continue;
        }
        if (rc != LIBDEFLATE_SUCCESS) return false;
        // Given back what the text does not use.
        if (uint8_t *fit = static_cast<uint8_t *>(std::realloc(out.get(), got > 0 ? got : 1))) {
            out.release();
            out.reset(fit);
        }
        *text = std::move(out);
        *len = got;
        return true;
    }
}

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
