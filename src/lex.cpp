// The five search primitives over PDF bytes: keywords, names, dictionary
// ends and integers.
#include "lex.hpp"

#include <cstring>

namespace quirecut {

int kw_at(const uint8_t *buf, int64_t pos, int64_t len, const char *kw) {
    if (pos < 0) return 0;
    int64_t n = static_cast<int64_t>(std::strlen(kw));
    if (pos > len - n) return 0;
    if (std::memcmp(buf + pos, kw, static_cast<size_t>(n)) != 0) return 0;
    if (pos + n >= len) return 1;
    return is_word_byte(buf[pos + n]) ? 0 : 1;
}

int64_t find_kw(const uint8_t *buf, int64_t len, int64_t start, const char *kw) {
    int64_t n = static_cast<int64_t>(std::strlen(kw));
    if (n == 0 || start < 0) return -1;
    const uint8_t first = static_cast<uint8_t>(kw[0]);
    for (int64_t p = start; p <= len - n; p++) {
        // memchr finds the next candidate first byte quickly.
        const void *hit = std::memchr(buf + p, first, static_cast<size_t>(len - n - p + 1));
        if (hit == nullptr) return -1;
        p = static_cast<const uint8_t *>(hit) - buf;
        if (std::memcmp(buf + p, kw, static_cast<size_t>(n)) != 0) continue;
        if (p > 0 && is_word_byte(buf[p - 1])) continue;
        if (p + n < len && is_word_byte(buf[p + n])) continue;
        return p;
    }
    return -1;
}

int64_t find_name(const uint8_t *buf, int64_t len, int64_t start, int64_t stop, const char *name) {
    int64_t limit = len < stop ? len : stop;
    int64_t n = static_cast<int64_t>(std::strlen(name));
    if (start < 0) return -1;
    for (int64_t p = start; p <= limit - 1 - n; p++) {
        const void *hit = std::memchr(buf + p, '/', static_cast<size_t>(limit - 1 - n - p + 1));
        if (hit == nullptr) return -1;
        p = static_cast<const uint8_t *>(hit) - buf;
        if (std::memcmp(buf + p + 1, name, static_cast<size_t>(n)) != 0) continue;
        if (p + 1 + n == limit || !is_word_byte(buf[p + 1 + n])) return p;
    }
    return -1;
}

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
            p = skip_literal_string(buf, p, limit);
            if (p < 0) return -1;
        } else if (b == '%') {
            p = skip_comment(buf, p, limit);
            if (p < 0) return -1;
        } else {
            p++;
        }
        if (p >= limit) return -1;
    }
}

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

}  // namespace quirecut
