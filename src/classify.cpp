// Object classification and box parsing: is an object a page, a page tree
// node or something else; where its top-level /Type key stands; what four
// numbers its MediaBox or CropBox holds; and which bytes of an object table
// entry a search looks at.
//
// Relies on the search primitives of lex.cpp and on the ObjEntry record.
// Nothing here allocates or writes the error text; every read stays below
// the limit it is given.
#include <cstring>

#include "doc.hpp"
#include "lex.hpp"

namespace quirecut {

SearchRange entry_range(const uint8_t *data, int64_t len, const ObjEntry &entry) {
    if (entry.in_objstm) {
        // An object-stream object is searched in its own inflated text.
        if (entry.text == nullptr) return {entry.text, 0, 0};
        return {entry.text, 0, entry.text_len};
    }
    // A plain object ends at its "stream" keyword, so stream data is never
    // searched; without a stream it ends at "endobj", without that at the
    // end of the file.
    int64_t end = len;
    if (entry.stream_kw_off > 0) end = entry.stream_kw_off;
    else if (entry.endobj_off > 0) end = entry.endobj_off;
    if (end > len) end = len;
    return {data, entry.dict_off, end};
}

namespace {

// The bytes find_key_top acts on: a comment, a string, a dictionary's
// bounds, a name. Every other byte is passed over.
struct TokenOpeners {
    bool at[256] = {};
    constexpr TokenOpeners() {
        for (const char c : {'%', '(', '<', '>', '/'}) at[static_cast<uint8_t>(c)] = true;
    }
};
constexpr TokenOpeners token_openers;

inline bool opens_token(uint8_t b) { return token_openers.at[b]; }

}  // namespace

int64_t find_key_top(const uint8_t *buf, int64_t len, int64_t start, int64_t stop, const char *key) {
    const int64_t n = static_cast<int64_t>(std::strlen(key));
    int64_t limit = len < stop ? len : stop;
    if (start < 0 || start >= limit) return -1;
    // The depth counts "<<" from start on and never drops below 0, so a key
    // directly inside the dictionary opened at start is at depth 1.
    int64_t depth = 0;
    int64_t p = start;
    while (true) {
        uint8_t b = buf[p];
        if (b == '%') {
            // A comment runs to the next end-of-line byte, which then counts
            // as an ordinary byte.
            p = skip_comment(buf, p, limit);
            if (p < 0) return -1;
        } else if (b == '(') {
            // A literal string: nested parentheses balance, a backslash makes
            // the next byte ordinary.
            if (p + 1 >= limit) return -1;
            p = skip_literal_string(buf, p, limit);
            if (p < 0) return -1;
        } else if (b == '<') {
            if (p + 1 >= limit) return -1;
            if (buf[p + 1] == '<') {
                depth++;
                p += 2;
            } else {
                // A hex string runs to the next '>'.
                const void *gt = std::memchr(buf + p + 1, '>', static_cast<size_t>(limit - p - 1));
                if (gt == nullptr) return -1;
                p = static_cast<const uint8_t *>(gt) - buf + 1;
            }
        } else if (b == '>') {
            if (p + 1 >= limit) return -1;
            if (buf[p + 1] == '>') {
                if (depth > 0) depth--;
                p += 2;
            } else {
                p += 1;
            }
        } else if (b == '/' && depth <= 1 && p + n < limit &&
                   std::memcmp(buf + p + 1, key, static_cast<size_t>(n)) == 0 &&
                   (p + 1 + n == limit || !is_word_byte(buf[p + 1 + n]))) {
            return p;
        } else {
            // Bytes that open nothing are passed over in a run.
            p++;
            while (p < limit && !opens_token(buf[p])) p++;
        }
        if (p >= limit) return -1;
    }
}

int64_t find_name_top(const uint8_t *buf, int64_t len, int64_t start, int64_t stop) {
    return find_key_top(buf, len, start, stop, "Type");
}

ObjKind obj_type(const uint8_t *data, int64_t len, const ObjEntry &entry) {
    // An object from an object stream needs its text, a file object its
    // dictionary; entry_range gives the bytes searched.
    if (entry.in_objstm ? (entry.text == nullptr || entry.text_len <= 0) : entry.dict_off < 0) return ObjKind::other;
    const SearchRange r = entry_range(data, len, entry);
    return range_type(r.buf, r.start, r.end);
}

ObjKind range_type(const uint8_t *buf, int64_t start, int64_t end) {
    // The first /Type key whose value is the name Page or Pages decides; a
    // value that is not a name, or names another type, is passed over and
    // the search restarts one byte later with a fresh depth count.
    int64_t p = find_name_top(buf, end, start, end);
    while (p >= 0) {
        int64_t q = skip_pdf_ws(buf, p + 5, end);
        if (q < end && buf[q] == '/') {
            if (kw_at(buf, q + 1, end, "Page")) return ObjKind::page;
            if (kw_at(buf, q + 1, end, "Pages")) return ObjKind::pages;
        }
        p = find_name_top(buf, end, p + 1, end);
    }
    // A dictionary with /Kids but no usable /Type is taken for a tree node.
    return find_name(buf, end, start, end, "Kids") >= 0 ? ObjKind::pages : ObjKind::other;
}

bool type_names(const uint8_t *buf, int64_t start, int64_t end, const char *name) {
    // The /Type keys read as range_type reads them, one byte further each
    // time.
    for (int64_t p = find_name_top(buf, end, start, end); p >= 0; p = find_name_top(buf, end, p + 1, end)) {
        const int64_t q = skip_pdf_ws(buf, p + 5, end);
        if (q < end && buf[q] == '/' && kw_at(buf, q + 1, end, name)) return true;
    }
    return false;
}

int parse_box(const uint8_t *buf, int64_t len, int64_t start, const char *name, double box[4]) {
    int64_t p = find_name(buf, len, start, len, name);
    if (p < 0) return 0;
    // Only a direct array is read; "/MediaBox 9 0 R" is not followed.
    p = skip_pdf_ws(buf, p + 1 + static_cast<int64_t>(std::strlen(name)), len);
    if (p >= len || buf[p] != '[') return 0;
    p++;
    for (int j = 0; j < 4; j++) {
        p = skip_pdf_ws(buf, p, len);
        if (p >= len) return 0;
        double factor = 1.0;
        if (buf[p] == '+' || buf[p] == '-') {
            factor = buf[p] == '-' ? -1.0 : 1.0;
            p++;
            if (p >= len) return 0;
        }
        // Digits, an optional full stop and fraction digits; no exponent.
        double value = 0.0;
        bool any_digit = false;
        while (p < len && is_digit(buf[p])) {
            value = value * 10.0 + static_cast<double>(buf[p] - '0');
            any_digit = true;
            p++;
        }
        if (p < len && buf[p] == '.') {
            p++;
            double f = 0.1;
            while (p < len && is_digit(buf[p])) {
                value += static_cast<double>(buf[p] - '0') * f;
                f *= 0.1;
                any_digit = true;
                p++;
            }
        }
        if (!any_digit) return 0;
        box[j] = value * factor;
    }
    return 1;
}

}  // namespace quirecut
