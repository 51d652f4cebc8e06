// The output buffer: doubling growth from 1 MiB with a failure flag, and the
// integer and real texts written into output files.
//
// Reals are formatted with std::to_chars, which gives the same digits as
// printf's "%.4f" in the C locale but never depends on the caller's locale,
// into a scratch area sized for the longest fixed-point text a double can
// have, so nothing is ever cut. Where the C++ library lacks floating-point
// to_chars (__cpp_lib_to_chars undefined), fixed_chars computes the same
// text from the double's bits.
#include "write/outbuf.hpp"

#include <cfloat>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace quirecut {

bool buf_reserve(OutBuf *buf, uint64_t extra) {
    if (buf->failed) return false;
    if (!buf->data) {
        uint64_t first = outbuf_first_block;
        if (first > buf->max_cap) {
            buf->failed = true;
            return false;
        }
        void *p = std::malloc(static_cast<size_t>(first));
        if (p == nullptr) {
            buf->failed = true;
            return false;
        }
        buf->data.reset(static_cast<uint8_t *>(p));
        buf->cap = first;
        buf->len = 0;
        buf->data.get()[0] = 0;
    }
    // need = len + extra + 1, checked against wrap-around.
    if (extra > UINT64_MAX - 1 - buf->len) {
        buf->failed = true;
        return false;
    }
    uint64_t need = buf->len + extra + 1;
    if (need <= buf->cap) return true;
    uint64_t cap = buf->cap;
    while (cap < need) {
        if (cap > UINT64_MAX / 2) {
            buf->failed = true;
            return false;
        }
        cap *= 2;
    }
    if (cap > buf->max_cap || cap > SIZE_MAX) {
        buf->failed = true;
        return false;
    }
    // realloc keeps the content; for large blocks it moves pages instead of
    // copying them.
    void *p = std::realloc(buf->data.get(), static_cast<size_t>(cap));
    if (p == nullptr) {
        buf->failed = true;
        return false;
    }
    (void)buf->data.release();
    buf->data.reset(static_cast<uint8_t *>(p));
    buf->cap = cap;
    return true;
}

namespace {

// Decimal digits of v into the end of a scratch area; returns the first
// character. The area must hold at least 20 bytes.
char *format_u64(char *end, uint64_t v) {
    char *p = end;
    while (v >= 100) {
        const char *pair = digit_pairs.text + 2 * (v % 100);
        v /= 100;
        *--p = pair[1];
        *--p = pair[0];
    }
    if (v >= 10) {
        const char *pair = digit_pairs.text + 2 * v;
        *--p = pair[1];
        *--p = pair[0];
    } else {
        *--p = static_cast<char>('0' + v);
    }
    return p;
}

// Longest text of a double in fixed notation with four fraction digits: a
// sign, DBL_MAX_10_EXP + 1 integer digits, the point and four digits (which
// also holds the longest whole number with ".0").
constexpr int real_scratch = 1 + (DBL_MAX_10_EXP + 1) + 1 + 4;

}  // namespace

uint8_t *buf_extend(OutBuf *buf, uint64_t n) {
    if (!buf_reserve(buf, n)) return nullptr;
    uint8_t *at = buf->data.get() + buf->len;
    buf->len += n;
    buf->data.get()[buf->len] = 0;
    return at;
}

void buf_str(OutBuf *buf, const char *s) { buf_bytes(buf, s, std::strlen(s)); }

void buf_int(OutBuf *buf, int64_t v) {
    char tmp[32];
    char *end = tmp + sizeof tmp;
    // The magnitude is taken in unsigned arithmetic so INT64_MIN is exact.
    uint64_t mag = v < 0 ? 0u - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    char *p = format_u64(end, mag);
    if (v < 0) *--p = '-';
    buf_bytes(buf, p, static_cast<uint64_t>(end - p));
}

void buf_int_010(OutBuf *buf, int64_t v) {
    char tmp[32];
    char *end = tmp + sizeof tmp;
    uint64_t mag = v < 0 ? 0u - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    char *p = format_u64(end, mag);
    // "%010ld" pads the whole field, sign included, to ten characters.
    int64_t width = v < 0 ? 9 : 10;
    while (end - p < width) *--p = '0';
    if (v < 0) *--p = '-';
    buf_bytes(buf, p, static_cast<uint64_t>(end - p));
}

char *fixed_chars(char *first, char *last, double x, int precision) {
    if (!std::isfinite(x) || precision < 0 || precision > 17) return nullptr;
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const bool negative = (bits >> 63) != 0;
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    uint64_t mant = bits & ((uint64_t{1} << 52) - 1);
    // |x| = mant * 2^exp exactly.
    int exp;
    if (biased == 0) {
        exp = -1074;  // subnormal (or zero)
    } else {
        mant |= uint64_t{1} << 52;
        exp = biased - 1075;
    }
    uint64_t scale = 1;
    for (int i = 0; i < precision; i++) scale *= 10;
    // The digits of round(|x| * 10^precision), least significant first.
    std::vector<char> digits;
    if (exp >= 0) {
        // A whole number: mant * 2^exp * 10^precision in base 10^9 limbs,
        // nothing to round.
        std::vector<uint32_t> limbs;
        for (uint64_t v = mant; v != 0; v /= 1000000000) limbs.push_back(static_cast<uint32_t>(v % 1000000000));
        auto times = [&limbs](uint64_t f) {
            uint64_t carry = 0;
            for (uint32_t &l : limbs) {
                const uint64_t v = uint64_t{l} * f + carry;
                l = static_cast<uint32_t>(v % 1000000000);
                carry = v / 1000000000;
            }
            for (; carry != 0; carry /= 1000000000) limbs.push_back(static_cast<uint32_t>(carry % 1000000000));
        };
        for (int left = exp; left > 0; left -= 30) times(uint64_t{1} << std::min(left, 30));
        for (int i = 0; i < precision; i++) times(10);
        for (size_t k = 0; k < limbs.size(); k++) {
            uint32_t l = limbs[k];
            for (int d = 0; d < 9 && (l != 0 || k + 1 < limbs.size()); d++, l /= 10) digits.push_back(static_cast<char>('0' + l % 10));
        }
    } else {
        // mant * 10^precision < 2^53 * 10^17 < 2^110 fits in 128 bits; the
        // quotient by 2^-exp is rounded half to even on the remainder.
        using u128 = unsigned __int128;
        const u128 v = static_cast<u128>(mant) * scale;
        const int shift = -exp;
        u128 q = shift >= 128 ? 0 : v >> shift;
        const u128 rem = shift >= 128 ? v : v - (q << shift);
        if (shift <= 127) {
            const u128 half = static_cast<u128>(1) << (shift - 1);
            if (rem > half || (rem == half && (q & 1) != 0)) q++;
        }
        for (; q != 0; q /= 10) digits.push_back(static_cast<char>('0' + static_cast<int>(q % 10)));
    }
    while (digits.size() < static_cast<size_t>(precision) + 1) digits.push_back('0');
    const size_t need = (negative ? 1 : 0) + digits.size() + (precision > 0 ? 1 : 0);
    if (static_cast<size_t>(last - first) < need) return nullptr;
    char *p = first;
    if (negative) *p++ = '-';
    for (size_t k = digits.size(); k-- > 0;) {
        *p++ = digits[k];
        if (k == static_cast<size_t>(precision) && precision > 0) *p++ = '.';
    }
    return p;
}

namespace {

// Fixed-point text of x with the given fraction digits; null when it does
// not fit.
char *to_fixed(char *first, char *last, double x, int precision) {
#if defined(__cpp_lib_to_chars)
    auto res = std::to_chars(first, last, x, std::chars_format::fixed, precision);
    return res.ec == std::errc{} ? res.ptr : nullptr;
#else
    return fixed_chars(first, last, x, precision);
#endif
}

}  // namespace

void buf_real(OutBuf *buf, double x) {
    // Box values are read digit by digit without an exponent, so a long
    // enough digit run overflows to infinity. The nearest finite value keeps
    // the text a PDF number.
    if (std::isnan(x)) x = 0.0;
    else if (std::isinf(x)) x = x > 0 ? DBL_MAX : -DBL_MAX;
    // Whole values, the common case for boxes, are written as integers by
    // either rule below; take them directly.
    if (x >= -9223372036854775808.0 && x < 9223372036854775808.0) {
        const int64_t whole = static_cast<int64_t>(x);
        if (static_cast<double>(whole) == x) {
            buf_int(buf, whole);
            return;
        }
    }
    double r = std::floor(x + 0.5);
    char tmp[real_scratch + 16];
    char *end = tmp + sizeof tmp;
    if (std::fabs(x - r) < 0.000001) {
        // -2^63 and 2^63 are exact doubles: inside this range the conversion
        // to a 64-bit integer is defined.
        if (r >= -9223372036854775808.0 && r < 9223372036854775808.0) {
            buf_int(buf, static_cast<int64_t>(r));
            return;
        }
        // Larger whole numbers: all their digits, then ".0". Readers parse
        // a token without a point as an integer, and an integer beyond 64
        // bits breaks the object it stands in for some of them; with the
        // point it is read as a real.
        char *digits_end = to_fixed(tmp, end - 2, r, 0);
        if (digits_end == nullptr) {
            buf->failed = true;
            return;
        }
        digits_end[0] = '.';
        digits_end[1] = '0';
        buf_bytes(buf, tmp, static_cast<uint64_t>(digits_end + 2 - tmp));
        return;
    }
    char *last = to_fixed(tmp, end, x, 4);
    if (last == nullptr) {
        buf->failed = true;
        return;
    }
    if (std::memchr(tmp, '.', static_cast<size_t>(last - tmp)) != nullptr) {
        while (last > tmp && last[-1] == '0') last--;
        if (last > tmp && last[-1] == '.') last--;
    }
    buf_bytes(buf, tmp, static_cast<uint64_t>(last - tmp));
}

}  // namespace quirecut
