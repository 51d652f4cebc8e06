// The in-memory output file: one growable byte block that every output PDF
// is assembled in before it is written with a single write, plus the text
// forms of integers and reals that go into it.
//
// The block starts at 1 MiB and doubles. It always keeps a NUL after the
// content, though copied stream data may itself hold NUL bytes, so `len`
// gives the length. An allocation that fails sets `failed`: the content is
// then incomplete, later appends do nothing, and the file must not be
// reported as written.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace quirecut {

inline constexpr uint64_t outbuf_first_block = 1048576;

struct FreeDeleter {
    void operator()(uint8_t *p) const { std::free(p); }
};

struct OutBuf {
    std::unique_ptr<uint8_t, FreeDeleter> data;  // content, then one NUL; null before the first block
    uint64_t len = 0;                            // bytes appended (the NUL not counted)
    uint64_t cap = 0;                            // size of the block
    bool failed = false;                         // an append was lost for want of memory
    // Largest block the buffer may grow to; a growth beyond it fails like an
    // exhausted heap. Tests lower it to exercise the out-of-memory path.
    uint64_t max_cap = UINT64_MAX;
};

// "00" to "99", for writing two digits at a time.
struct DigitPairs {
    char text[200] = {};
    constexpr DigitPairs() {
        for (int i = 0; i < 100; i++) {
            text[2 * i] = static_cast<char>('0' + i / 10);
            text[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
};
inline constexpr DigitPairs digit_pairs;

// Writes v (below 10^10) as ten zero-filled digits at dst.
inline void put_010(uint8_t *dst, uint64_t v) {
    for (int i = 8; i >= 0; i -= 2) {
        const char *pair = digit_pairs.text + 2 * (v % 100);
        v /= 100;
        dst[i] = static_cast<uint8_t>(pair[0]);
        dst[i + 1] = static_cast<uint8_t>(pair[1]);
    }
}

// Grows the block so that n more bytes and the terminator fit; false (and
// the buffer marked failed) when it cannot.
bool buf_reserve(OutBuf *buf, uint64_t n);

// Appends n bytes (any values, n may be 0).
inline void buf_bytes(OutBuf *buf, const void *src, uint64_t n) {
    // Fast path: a sound block with room (len + n + 1 <= cap, written so
    // that it cannot wrap).
    if (!(buf->data && !buf->failed && n < buf->cap - buf->len) && !buf_reserve(buf, n)) return;
    uint8_t *d = buf->data.get();
    if (n > 0) std::memcpy(d + buf->len, src, static_cast<size_t>(n));
    buf->len += n;
    d[buf->len] = 0;
}

// Extends the content by n bytes and returns where they start, for the
// caller to fill; null when the buffer failed. The terminator is written.
uint8_t *buf_extend(OutBuf *buf, uint64_t n);

// Appends a string literal (its length known at compile time).
template <size_t N>
inline void buf_lit(OutBuf *buf, const char (&s)[N]) {
    buf_bytes(buf, s, N - 1);
}

// Appends a NUL-terminated text.
void buf_str(OutBuf *buf, const char *s);

// Appends the decimal text of v as "%ld" prints it.
void buf_int(OutBuf *buf, int64_t v);

// Appends v as ten zero-filled digits ("%010ld"); longer values keep all
// their digits, negative ones their sign.
void buf_int_010(OutBuf *buf, int64_t v);

// Appends a real: as an integer when within 1e-6 of floor(x + 0.5),
// otherwise with four fraction digits less trailing zeros and a bare point.
// A whole value outside the 64-bit integer range is written with all its
// digits and ".0", so that readers take it as a real; infinity as the
// largest finite double, NaN as 0. Nothing is ever cut.
void buf_real(OutBuf *buf, double x);

// The text std::to_chars(first, last, x, std::chars_format::fixed,
// precision) writes, for a finite x and precision 0 to 17: the exact
// binary value rounded to that many fraction digits, ties to even, with a
// '-' for a set sign bit. The end of the text, or null when it does not fit
// in [first, last). buf_real uses it where the C++ library has no
// floating-point to_chars (Emscripten's libc++); tests hold it to to_chars.
char *fixed_chars(char *first, char *last, double x, int precision);

}  // namespace quirecut
