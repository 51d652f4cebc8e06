// The library's Deflate decoder: zlib-wrapped Deflate data (RFC 1950 around
// RFC 1951), held wholly in memory, decoded into one caller-sized buffer.
//
// Self-contained: relies on nothing but the C++ standard library. It
// allocates nothing itself (a growing destination is enlarged by its owner)
// and keeps no state between calls other than the fixed Huffman tables,
// which are built once per process (thread-safe).
#pragma once

#include <cstdint>

#include "limits.hpp"

namespace quirecut {

// Decodes the zlib stream of `src_len` bytes at `src` into `dst`, which is
// writable for `dst_cap` bytes. Back-references are copied from `dst`
// itself, so the whole decoded stream must fit there.
//
// Returns 0 when the stream was decoded, in full or up to its first data
// fault (an invalid block type, a stored length whose complement does not
// match, faulty dynamic code tables, an invalid symbol or a distance that
// reaches back before the start of the output): *out_len then holds every
// byte produced, possibly 0. Returns -1, with *out_len 0, when the header is
// refused (fewer than 2 bytes, a method other than 8, the preset-dictionary
// flag, or `dst_cap` above `inflate_max_capacity`), when the input ends
// anywhere before the final block is complete, or when the output would not
// fit in `dst_cap`. After -1 the contents of `dst` are undefined; after 0 the
// bytes of `dst` past *out_len are unspecified.
//
// *out_len is set to 0 on entry. The header check value and window size are
// not tested, and the Adler-32 trailer is never read.
int inflate_decompress(const uint8_t *src, uint64_t src_len, uint8_t *dst, uint64_t dst_cap,
                       uint64_t *out_len);

// A destination that its owner enlarges while the stream is decoded.
class InflateOutput {
public:
    uint8_t *data = nullptr;  // destination, writable for cap bytes
    uint64_t cap = 0;         // its capacity in bytes

    // Called when decoding needs `need` bytes of destination, more than cap
    // (need never exceeds inflate_max_capacity). Enlarges the destination to
    // at least `need` bytes, keeping its first `kept` bytes, and updates data
    // and cap; it may move the bytes. Returns false, with data and cap as
    // they were, when it cannot or will not: the decode then fails as a
    // destination of fixed capacity cap fails when the output does not fit.
    virtual bool grow(uint64_t need, uint64_t kept) = 0;

protected:
    ~InflateOutput() = default;
};

// Decodes like inflate_decompress into out->data, asking out->grow for more
// room whenever the output would not fit. The outcome is exactly that of
// inflate_decompress with a fixed destination of the largest capacity the
// growth reaches: a stream whose output fits in a capacity C decodes the
// same bytes, to the same result and length, whether it is given C bytes at
// once or grows to them, and one refused growth fails the decode (-1) as
// "does not fit" does. An initial out->cap above inflate_max_capacity is
// refused before any input is read. On return out->data holds the bytes
// produced (when the result is 0) and out->cap the capacity reached.
int inflate_decompress_growing(const uint8_t *src, uint64_t src_len, InflateOutput *out, uint64_t *out_len);

}  // namespace quirecut
