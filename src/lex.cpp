// The five search primitives over PDF bytes: keywords, names, dictionary
// ends and integers.
#include "lex.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

#include <cstring>

namespace quirecut {

// Tests one position only. The right edge must be the end of the buffer or a non-word byte, but
// the byte before pos is not examined, so a caller that needs a left boundary has to establish it
// itself; find_kw checks both sides.
int kw_at(const uint8_t *buf, int64_t pos, int64_t len, const char *kw) {
    if (pos < 0) return 0;
    int64_t n = static_cast<int64_t>(std::strlen(kw));
    // Also rejects a keyword longer than the buffer, since len - n is then negative while pos is
    // not.
    if (pos > len - n) return 0;
    if (std::memcmp(buf + pos, kw, static_cast<size_t>(n)) != 0) return 0;
    if (pos + n >= len) return 1;
    return is_word_byte(buf[pos + n]) ? 0 : 1;
}

// Returns the first standalone occurrence at or after start, or -1. The left-boundary test may
// read the byte before start, so a search begun in the middle of a word does not match there.
int64_t find_kw(const uint8_t *buf, int64_t len, int64_t start, const char *kw) {
    int64_t n = static_cast<int64_t>(std::strlen(kw));
    if (n == 0 || start < 0) return -1;
    const uint8_t first = static_cast<uint8_t>(kw[0]);
    for (int64_t p = start; p <= len - n; p++) {
        // memchr finds the next candidate first byte quickly.
        const void *hit = std::memchr(buf + p, first, static_cast<size_t>(len - n - p + 1));
        if (hit == nullptr) return -1;
        // Jumps straight to the candidate; a later continue resumes one byte past it, so
        // overlapping candidates are still tried.
        p = static_cast<const uint8_t *>(hit) - buf;
        if (std::memcmp(buf + p, kw, static_cast<size_t>(n)) != 0) continue;
        if (p > 0 && is_word_byte(buf[p - 1])) continue;
        if (p + n < len && is_word_byte(buf[p + n])) continue;
        return p;
    }
    return -1;
}

// The name is passed without its slash, and the result is the offset of the slash. Slash and name
// must both fit before limit: with a 4-byte name and limit 20, the last position tried is 15,
// covering bytes 15 to 19.
int64_t find_name(const uint8_t *buf, int64_t len, int64_t start, int64_t stop, const char *name) {
    int64_t limit = len < stop ? len : stop;
    int64_t n = static_cast<int64_t>(std::strlen(name));
    if (start < 0) return -1;
    for (int64_t p = start; p <= limit - 1 - n; p++) {
        const void *hit = std::memchr(buf + p, '/', static_cast<size_t>(limit - 1 - n - p + 1));
        if (hit == nullptr) return -1;
        p = static_cast<const uint8_t *>(hit) - buf;
        if (std::memcmp(buf + p + 1, name, static_cast<size_t>(n)) != 0) continue;
        // A name that ends exactly at limit counts as complete, and testing this first keeps the
        // read below limit.
        if (p + 1 + n == limit || !is_word_byte(buf[p + 1 + n])) return p;
    }
    return -1;
}

// Tracks nesting depth and returns the offset of the first '>' of the pair that brings it back to
// 0. The scan has to meet the opening "<<" first, because depth starts at 0. In "<</A<</B 1>>>>"
// depth goes 1, 2, then 1 at offset 10 and 0 at offset 12, which is returned.
int64_t find_dict_close(const uint8_t *buf, int64_t len, int64_t start, int64_t stop) {
    int64_t limit = len < stop ? len : stop;
    if (start < 0 || start >= limit) return -1;
    int64_t depth = 0;
    int64_t p = start;
    while (true) {
        uint8_t b = buf[p];
        if (b == '<') {
            if (p + 1 >= limit) return -1;
            if (buf[p + 1] == '<') {
                depth++;
                p += 2;
            } else {
                // A single '<' opens a hex string; consuming its own '>' here keeps that byte from
                // being paired with a following dictionary close, as in "<AB>>>".
                const void *gt = std::memchr(buf + p + 1, '>', static_cast<size_t>(limit - p - 1));
                if (gt == nullptr) return -1;
                p = static_cast<const uint8_t *>(gt) - buf + 1;
            }
        } else if (b == '>') {
            if (p + 1 >= limit) return -1;
            if (buf[p + 1] == '>') {
                depth--;
                if (depth == 0) return p;
                p += 2;
            } else {
                p += 1;
            }
        } else if (b == '(') {
            if (p + 1 >= limit) return -1;
            // Angle brackets inside strings, and likewise comments, must not alter depth, so both
            // are skipped whole.
            p = skip_literal_string(buf, p, limit);
            if (p < 0) return -1;
        } else if (b == '%') {
            p = skip_comment(buf, p, limit);
            if (p < 0) return -1;
        } else {
            p++;
        }
        // Restores p < limit before the next pass reads buf[p].
        if (p >= limit) return -1;
    }
}

// Moves *pos past the digits only on success. Since -1 is also a valid parsed value, an unchanged
// *pos is what marks failure. Parsing stops at the first non-digit: "12.5" yields 12 with *pos on
// the dot.
int64_t parse_int_at(const uint8_t *buf, int64_t len, int64_t *pos) {
    int64_t p = *pos;
    if (p < 0 || p >= len) return -1;
    p = skip_pdf_ws(buf, p, len);
    if (p >= len) return -1;
    bool negative = false;
    if (buf[p] == '+' || buf[p] == '-') {
        negative = buf[p] == '-';
        p++;
        if (p >= len) return -1;
    }
    if (!is_digit(buf[p])) return -1;
    // Unsigned accumulation: a run of digits too long for 64 bits wraps
    // without undefined behaviour.
    uint64_t value = 0;
    while (p < len && is_digit(buf[p])) {
        value = value * 10u + static_cast<uint64_t>(buf[p] - '0');
        p++;
    }
    *pos = p;
    if (negative) value = 0u - value;
    return static_cast<int64_t>(value);
}

// Plain byte search without word boundaries. The needle needs at least 2 bytes because its first
// two act as the filter before the full comparison.
int64_t find_bytes(const uint8_t *buf, int64_t len, int64_t start, const char *needle, int64_t n) {
    if (start < 0 || n < 2 || len - start < n) return -1;
    const uint8_t a = static_cast<uint8_t>(needle[0]), b = static_cast<uint8_t>(needle[1]);
    const int64_t last = len - n;  // last possible start
    int64_t p = start;
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(static_cast<char>(a)), vb = _mm_set1_epi8(static_cast<char>(b));
    // Blocks of 16 candidate starts whose second bytes also lie in the buffer.
    for (; p + 16 <= last + 1 && p + 17 <= len; p += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + p));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + p + 1));
        // Bit i is set when buf[p + i] and buf[p + i + 1] equal the needle's first two bytes.
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(y, vb))));
        while (mask != 0) {
            // Taking the lowest set bit first makes the earliest match win.
            const int64_t q = p + __builtin_ctz(mask);
            if (std::memcmp(buf + q, needle, static_cast<size_t>(n)) == 0) return q;
            mask &= mask - 1;
        }
    }
#elif defined(__wasm_simd128__)
    // The same 16 candidate starts at a time with WebAssembly SIMD.
    const v128_t va = wasm_i8x16_splat(static_cast<int8_t>(a)), vb = wasm_i8x16_splat(static_cast<int8_t>(b));
    // The first bound keeps all 16 starts at or before last, so memcmp stays inside the buffer;
    // the second covers the load at p + 1.
    for (; p + 16 <= last + 1 && p + 17 <= len; p += 16) {
        const v128_t x = wasm_v128_load(buf + p);
        const v128_t y = wasm_v128_load(buf + p + 1);
        uint32_t mask = wasm_i8x16_bitmask(wasm_v128_and(wasm_i8x16_eq(x, va), wasm_i8x16_eq(y, vb)));
        while (mask != 0) {
            const int64_t q = p + __builtin_ctz(mask);
            if (std::memcmp(buf + q, needle, static_cast<size_t>(n)) == 0) return q;
            mask &= mask - 1;
        }
    }
#endif
    // Finishes the starts that do not fill a block, or does the whole search without SIMD. With
    // len 40 and n 4, blocks cover starts 0 to 31 and this loop covers 32 to 36.
    for (; p <= last; p++)
        if (buf[p] == a && buf[p + 1] == b && std::memcmp(buf + p, needle, static_cast<size_t>(n)) == 0) return p;
    return -1;
}

}  // namespace quirecut
