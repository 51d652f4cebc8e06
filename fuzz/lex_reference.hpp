// Plain reference readings of the lexical primitives and the object
// classification, used by the lexical fuzz target as a differential oracle.
//
// Each function here is the most literal loop over the bytes that gives the
// documented answer: no memchr, no shortcuts, its own byte classes. The
// library's versions are faster; on every input they must give the same
// result. Relies only on the standard library and the ObjEntry record.
#pragma once

#include <cstdint>
#include <cstring>

#include "doc.hpp"

namespace qfuzz::ref {

// Finds keywords, names, integers, boxes and dictionary ends in PDF bytes, and uses them to class
// an object as a page, a page tree node or neither. The scanners work on half-open ranges with
// 64-bit offsets and keep no state between calls. ws, digit and word decide where tokens end, so a
// change to word shifts the matches of kw_at, find_kw, find_name and find_name_top together. In
// obj_type, entry_range picks the bytes, find_name_top finds a /Type, kw_at tests its value and
// find_name supplies the fallback.
inline bool ws(uint8_t b) { return b == 0 || b == 9 || b == 10 || b == 12 || b == 13 || b == 32; }
inline bool digit(uint8_t b) { return b >= '0' && b <= '9'; }
inline bool word(uint8_t b) {
    return digit(b) || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '-' || b == '.' || b == '_';
}
inline int64_t slen(const char *s) { return static_cast<int64_t>(std::strlen(s)); }

// Tests one position and looks only at the byte after the keyword, not the one before. "Page"
// fails on "Pages" because 's' is a word byte; a keyword that ends exactly at len matches.
inline int kw_at(const uint8_t *buf, int64_t pos, int64_t len, const char *kw) {
    if (pos < 0) return 0;
    int64_t n = slen(kw);
    if (pos > len - n) return 0;
    for (int64_t i = 0; i < n; i++)
        if (buf[pos + i] != static_cast<uint8_t>(kw[i])) return 0;
    if (pos + n >= len) return 1;
    return word(buf[pos + n]) ? 0 : 1;
}

// Needs a non-word byte or a buffer edge on both sides, so "xtrailer" and "trailers" do not match
// "trailer". The byte before start counts too: a search begun in mid-word does not match there.
inline int64_t find_kw(const uint8_t *buf, int64_t len, int64_t start, const char *kw) {
    int64_t n = slen(kw);
    if (n == 0 || start < 0) return -1;
    for (int64_t p = start; p <= len - n; p++) {
        bool same = true;
        for (int64_t i = 0; i < n && same; i++) same = buf[p + i] == static_cast<uint8_t>(kw[i]);
        if (!same) continue;
        if (p > 0 && word(buf[p - 1])) continue;
        if (p + n < len && word(buf[p + n])) continue;
        return p;
    }
    return -1;
}

// name comes without its slash. The search is flat: strings, comments and nested dictionaries are
// searched like other bytes. start must not be negative, as it is not checked here.
inline int64_t find_name(const uint8_t *buf, int64_t len, int64_t start, int64_t stop, const char *name) {
    int64_t limit = len < stop ? len : stop;
    int64_t n = slen(name);
    for (int64_t p = start; p <= limit - 1 - n; p++) {
        if (buf[p] != '/') continue;
        bool same = true;
        for (int64_t i = 0; i < n && same; i++) same = buf[p + 1 + i] == static_cast<uint8_t>(name[i]);
        if (!same) continue;
        if (p + 1 + n == limit || !word(buf[p + 1 + n])) return p;
    }
    return -1;
}

// Passes over a literal string opened at p (buf[p] is '('); returns the
// position after its balancing ')', or -1 when it does not close below limit.
inline int64_t skip_literal(const uint8_t *buf, int64_t p, int64_t limit) {
    if (p + 1 >= limit) return -1;
    int64_t level = 1, q = p + 1;
    while (level > 0) {
        if (q >= limit) return -1;
        // An escape takes two bytes, so an escaped parenthesis leaves the level alone: "(a\) b)"
        // opened at 0 returns 7.
        if (buf[q] == '\\') {
            if (q + 1 >= limit) return -1;
            q += 2;
            continue;
        }
        if (buf[q] == '(') level++;
        if (buf[q] == ')') level--;
        q++;
    }
    return q;
}

// Returns the offset of the first '>' of the pair that brings the depth back to 0, so start
// belongs at the opening "<<". Strings and comments are stepped over: "<< /A (>>) >>" gives 11,
// not 7.
inline int64_t find_dict_close(const uint8_t *buf, int64_t len, int64_t start, int64_t stop) {
    int64_t limit = len < stop ? len : stop;
    if (start >= limit) return -1;
    int64_t depth = 0, p = start;
    for (;;) {
        uint8_t b = buf[p];
        if (b == '<') {
            if (p + 1 >= limit) return -1;
            if (buf[p + 1] == '<') {
                depth++;
                p += 2;
            } else {
                // A single '<' opens a hexadecimal string, skipped whole so that its closing '>'
                // is not paired with a following one.
                int64_t q = p + 1;
                while (q < limit && buf[q] != '>') q++;
                if (q >= limit) return -1;
                p = q + 1;
            }
        } else if (b == '>') {
            if (p + 1 >= limit) return -1;
            if (buf[p + 1] == '>') {
                depth--;
                if (depth == 0) return p;
                p += 2;
            } else {
                p++;
            }
        } else if (b == '(') {
            p = skip_literal(buf, p, limit);
            if (p < 0) return -1;
        } else if (b == '%') {
            int64_t q = p + 1;
            while (q < limit && buf[q] != '\r' && buf[q] != '\n') q++;
            if (q >= limit) return -1;
            p = q + 1;
        } else {
            p++;
        }
        if (p >= limit) return -1;
    }
}

// Moves *pos past the digits only on success. The result -1 is ambiguous, since the text "-1"
// gives it too; an unchanged *pos marks the failure.
inline int64_t parse_int_at(const uint8_t *buf, int64_t len, int64_t *pos) {
    int64_t p = *pos;
    if (p >= len) return -1;
    while (p < len && ws(buf[p])) p++;
    if (p >= len) return -1;
    bool neg = false;
    if (buf[p] == '+' || buf[p] == '-') {
        neg = buf[p] == '-';
        p++;
        if (p >= len) return -1;
    }
    if (!digit(buf[p])) return -1;
    // Unsigned arithmetic wraps on long digit runs, where signed overflow would be undefined:
    // 18446744073709551615 comes back as -1 with *pos advanced.
    uint64_t v = 0;
    while (p < len && digit(buf[p])) v = v * 10u + static_cast<uint64_t>(buf[p++] - '0');
    *pos = p;
    return static_cast<int64_t>(neg ? 0u - v : v);
}

// Finds the next /Type at depth 0 or 1, counted from start, so a scan may begin before or just
// inside a dictionary. Longer names such as /Type1 are refused by the word test.
inline int64_t find_name_top(const uint8_t *buf, int64_t len, int64_t start, int64_t stop) {
    int64_t limit = len < stop ? len : stop;
    if (start >= limit) return -1;
    int64_t depth = 0, p = start;
    for (;;) {
        uint8_t b = buf[p];
        if (b == '%') {
            int64_t q = p + 1;
            while (q < limit && buf[q] != '\r' && buf[q] != '\n') q++;
            if (q >= limit) return -1;
            p = q;  // the line end itself is an ordinary byte
        } else if (b == '(') {
            p = skip_literal(buf, p, limit);
            if (p < 0) return -1;
        } else if (b == '<') {
            if (p + 1 >= limit) return -1;
            if (buf[p + 1] == '<') {
                depth++;
                p += 2;
            } else {
                int64_t q = p + 1;
                while (q < limit && buf[q] != '>') q++;
                if (q >= limit) return -1;
                p = q + 1;
            }
        } else if (b == '>') {
            if (p + 1 >= limit) return -1;
            if (buf[p + 1] == '>') {
                // Held at 0, so an unmatched ">>" cannot make a later nested dictionary look
                // shallower.
                if (depth > 0) depth--;
                p += 2;
            } else {
                p++;
            }
        } else if (b == '/' && depth <= 1 && p + 4 < limit && std::memcmp(buf + p + 1, "Type", 4) == 0 &&
                   (p + 5 == limit || !word(buf[p + 5]))) {
            return p;
        } else {
            p++;
        }
        if (p >= limit) return -1;
    }
}

struct Range {
    const uint8_t *buf;
    int64_t start;
    int64_t end;
};

// An object stream member has its own text buffer, so its offsets start at 0. Other objects end at
// the stream keyword, which keeps stream data out of the scan, else at endobj, else at the end of
// the file; an offset of 0 or less counts as absent.
inline Range entry_range(const uint8_t *data, int64_t len, const quirecut::ObjEntry &e) {
    if (e.in_objstm) return {e.text, 0, e.text_len};
    int64_t end = e.stream_kw_off > 0 ? e.stream_kw_off : e.endobj_off > 0 ? e.endobj_off : len;
    return {data, e.dict_off, end};
}

// Returns 1 for /Page, 2 for /Pages and 0 otherwise. A /Type with another value does not end the
// search: in "<< /Type 7 0 R /Type /Pages >>" the second one gives 2.
inline int obj_type(const uint8_t *data, int64_t len, const quirecut::ObjEntry &e) {
    Range r = ref::entry_range(data, len, e);
    if (!e.in_objstm && e.dict_off < 0) return 0;
    int64_t p = find_name_top(r.buf, r.end, r.start, r.end);
    while (p >= 0) {
        int64_t q = p + 5;
        while (q < r.end && ws(r.buf[q])) q++;
        if (q < r.end && r.buf[q] == '/') {
            if (kw_at(r.buf, q + 1, r.end, "Page")) return 1;
            if (kw_at(r.buf, q + 1, r.end, "Pages")) return 2;
        }
        p = find_name_top(r.buf, r.end, p + 1, r.end);
    }
    // Without a deciding /Type, a /Kids anywhere in the range, even nested, makes it 2.
    return find_name(r.buf, r.end, r.start, r.end, "Kids") >= 0 ? 2 : 0;
}

// Reads four numbers after the first match of name; a value that is not a direct array gives 0.
// Entries are stored as they are read, so box may be partly overwritten when the result is 0. The
// closing bracket is not checked.
inline int parse_box(const uint8_t *buf, int64_t len, int64_t start, const char *name, double box[4]) {
    int64_t p = find_name(buf, len, start, len, name);
    if (p < 0) return 0;
    p += 1 + slen(name);
    while (p < len && ws(buf[p])) p++;
    if (p >= len || buf[p] != '[') return 0;
    p++;
    for (int j = 0; j < 4; j++) {
        while (p < len && ws(buf[p])) p++;
        if (p >= len) return 0;
        double factor = 1.0, value = 0.0;
        if (buf[p] == '+' || buf[p] == '-') {
            factor = buf[p] == '-' ? -1.0 : 1.0;
            p++;
            if (p >= len) return 0;
        }
        bool any = false;
        while (p < len && digit(buf[p])) {
            value = value * 10.0 + (buf[p++] - '0');
            any = true;
        }
        if (p < len && buf[p] == '.') {
            p++;
            double f = 0.1;
            while (p < len && digit(buf[p])) {
                // Digits are added one by one with a shrinking factor; another order of operations
                // could change the last bits of the double.
                value += (buf[p++] - '0') * f;
                f *= 0.1;
                any = true;
            }
        }
        // One digit on either side of the point is enough: ".25" and "7." pass, while "-" or "."
        // alone fails.
        if (!any) return 0;
        box[j] = value * factor;
    }
    return 1;
}

}  // namespace qfuzz::ref
