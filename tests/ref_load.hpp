// Reference readings of the loading rules, for differential tests.
//
// Every search here is the plain linear one, byte by byte, with no index,
// no memchr and no shared work: the primitives (keywords, names, dictionary
// ends, integers, the top-level /Type, boxes), the trailer facts, the object
// scan with stream extents and object ends, consolidation with the load
// checks, and the catalog and page tree walk (recursive, each node looked up
// by a linear pass over the table). The library's optimised phases must give
// exactly these answers. Relies on nothing of the library.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace ref_load {

// The six PDF white-space bytes. Vertical tab (11) is not among them, while c_space below takes 11
// and leaves out NUL, so the two sets are not interchangeable: scan() walks back over a header
// with c_space and forward from "obj" with pdf_ws.
inline bool pdf_ws(uint8_t b) { return b == 0 || b == 9 || b == 10 || b == 12 || b == 13 || b == 32; }
inline bool c_space(uint8_t b) { return b == 9 || b == 10 || b == 11 || b == 12 || b == 13 || b == 32; }
inline bool digit(uint8_t b) { return b >= '0' && b <= '9'; }
inline bool alnum(uint8_t b) { return digit(b) || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }
// The bytes that continue a keyword or name. A match followed by one of them is part of a longer
// word, so "/Length" is not found in "/Length1", while '/', '<', '(' and white space end a word.
inline bool word(uint8_t b) { return alnum(b) || b == '-' || b == '.' || b == '_'; }
// Narrower than pdf_ws: NUL and form feed are left out. It is used just for the gap between the
// end of stream data and "endstream".
inline bool stream_end_ws(uint8_t b) { return b == 9 || b == 10 || b == 13 || b == 32; }

inline int64_t slen(const char *s) { return static_cast<int64_t>(std::strlen(s)); }

// Compares without any bounds check. The caller must make sure that the whole of s fits in the
// buffer from `at`.
inline bool same(const uint8_t *buf, int64_t at, const char *s) {
    for (int64_t k = 0; s[k] != '\0'; k++)
        if (buf[at + k] != static_cast<uint8_t>(s[k])) return false;
    return true;
}

// ---------------------------------------------------------------------------
// Primitives

inline int kw_at(const uint8_t *buf, int64_t pos, int64_t len, const char *kw) {
    // Checks the boundary on the right only. Callers either know what stands before pos, such as
    // the '/' of a name, or do not care; find_kw() checks both sides.
    if (pos < 0) return 0;
    int64_t n = slen(kw);
    if (pos > len - n) return 0;  // (pos + n could overflow for a position near the top)
    if (!same(buf, pos, kw)) return 0;
    // A keyword that ends exactly at len counts as complete.
    if (pos + n >= len) return 1;
    return word(buf[pos + n]) ? 0 : 1;
}

inline int64_t find_kw(const uint8_t *buf, int64_t len, int64_t start, const char *kw) {
    int64_t n = slen(kw);
    if (n == 0 || start < 0) return -1;
    for (int64_t p = start; p <= len - n; p++) {
        if (buf[p] != static_cast<uint8_t>(kw[0]) || !same(buf, p, kw)) continue;
        // The byte before p is examined even when p == start, so a hit right at start can be
        // refused because of what precedes it: in "streamendstream", a search from offset 6
        // rejects "endstream" for the 'm' before it.
        if (p > 0 && word(buf[p - 1])) continue;
        if (p + n < len && word(buf[p + n])) continue;
        return p;
    }
    return -1;
}

// A raw byte search that knows nothing of nesting, strings or comments, and does not tell keys
// from values: "Pages" is found in "/Type /Pages" as well as in "/Pages 2 0 R". Returns the offset
// of the '/', so callers add 1 plus the name's length to reach what follows.
inline int64_t find_name(const uint8_t *buf, int64_t len, int64_t start, int64_t stop, const char *name) {
    int64_t limit = len < stop ? len : stop;
    int64_t n = slen(name);
    if (start < 0) return -1;  // callers never search from before the buffer
    // The '/' and the n name bytes must lie wholly before limit, which also keeps same() inside
    // the buffer. A name that ends exactly at limit needs no boundary byte.
    for (int64_t p = start; p <= limit - 1 - n; p++) {
        if (buf[p] != '/' || !same(buf, p + 1, name)) continue;
        if (p + 1 + n == limit || !word(buf[p + 1 + n])) return p;
    }
    return -1;
}

// Passes over the literal string opened at p: the offset after its
// balancing ')', or -1.
inline int64_t skip_literal(const uint8_t *buf, int64_t p, int64_t limit) {
    if (p + 1 >= limit) return -1;
    int64_t level = 1, q = p + 1;
    while (level > 0) {
        if (q >= limit) return -1;
        // A backslash takes the next byte with it, so "\(" and "\)" leave the level alone. The
        // remaining digits of an octal escape pass as ordinary bytes.
        if (buf[q] == '\\') {
            if (q + 1 >= limit) return -1;
            q += 2;
            continue;
        }
        if (buf[q] == '(') level++;
        else if (buf[q] == ')') level--;
        q++;
    }
    return q;
}

// Returns the offset of the first '>' of the ">>" that balances the "<<" at start, so callers add
// 2 to get past it: in "<< /A << >> >>" the result is 12. Start must be on the opening "<<",
// because depth begins at 0. A dictionary still open at the limit gives -1.
inline int64_t find_dict_close(const uint8_t *buf, int64_t len, int64_t start, int64_t stop) {
    int64_t limit = len < stop ? len : stop;
    if (start < 0 || start >= limit) return -1;
    int64_t depth = 0, p = start;
    while (true) {
        uint8_t b = buf[p];
        if (b == '<') {
            if (p + 1 >= limit) return -1;
            if (buf[p + 1] == '<') {
                depth++;
                p += 2;
            } else {
                // A hex string is skipped to its '>', so that its closing bracket is not read as
                // half of a ">>".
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
                p += 1;
            }
        } else if (b == '(') {
            p = skip_literal(buf, p, limit);
            if (p < 0) return -1;
        } else if (b == '%') {
            // Brackets inside a comment must not count, so everything up to the end of the line is
            // passed over. A comment that runs into the limit means the dictionary never closed.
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

// Skips white space, then reads an optional sign and digits. On success *pos moves just past the
// last digit; on failure it stays where it was. The return value -1 means either failure or a
// written -1, so a caller that accepts negative numbers has to compare positions instead.
inline int64_t parse_int_at(const uint8_t *buf, int64_t len, int64_t *pos) {
    int64_t p = *pos;
    if (p < 0 || p >= len) return -1;
    while (p < len && pdf_ws(buf[p])) p++;
    if (p >= len) return -1;
    bool neg = false;
    if (buf[p] == '+' || buf[p] == '-') {
        neg = buf[p] == '-';
        p++;
        if (p >= len) return -1;
    }
    if (!digit(buf[p])) return -1;
    uint64_t v = 0;  // 64-bit arithmetic that wraps
    while (p < len && digit(buf[p])) v = v * 10 + static_cast<uint64_t>(buf[p++] - '0');
    *pos = p;
    // The negation is done unsigned, where wrapping is defined: "-90" gives 2^64 - 90, which
    // converts to -90.
    return static_cast<int64_t>(neg ? 0 - v : v);
}

inline int64_t skip_ws(const uint8_t *buf, int64_t p, int64_t limit) {
    while (p < limit && pdf_ws(buf[p])) p++;
    return p;
}

// Looks for the key /Type alone, at nesting depth 0 or 1, skipping strings, hex strings and
// comments. Depth is counted from start: 1 inside the outer "<<" when the search begins in front
// of it, 0 when a caller resumes within the dictionary after an earlier hit. That is why both
// depths are accepted.
inline int64_t find_name_top(const uint8_t *buf, int64_t len, int64_t start, int64_t stop) {
    int64_t limit = len < stop ? len : stop;
    if (start < 0 || start >= limit) return -1;
    int64_t depth = 0, p = start;
    while (true) {
        uint8_t b = buf[p];
        if (b == '%') {
            int64_t q = p + 1;
            while (q < limit && buf[q] != '\r' && buf[q] != '\n') q++;
            if (q >= limit) return -1;
            p = q;  // the end of line is then an ordinary byte
            p++;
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
                // Clamped at 0 because a search resumed inside a dictionary meets that
                // dictionary's ">>" without having seen its "<<".
                if (depth > 0) depth--;
                p += 2;
            } else {
                p++;
            }
        } else if (b == '/' && depth <= 1 && p + 5 <= limit && same(buf, p + 1, "Type") &&
                   (p + 5 == limit || !word(buf[p + 5]))) {
            return p;
        } else {
            p++;
        }
        if (p >= limit) return -1;
    }
}

// Reads four direct numbers after the first occurrence of the name and returns 1 only if all four
// are there. Later occurrences are not tried, and the closing ']' is not checked. On 0 the box may
// be partly written, so its content must not be used.
inline int parse_box(const uint8_t *buf, int64_t len, int64_t start, const char *name, double box[4]) {
    int64_t p = find_name(buf, len, start, len, name);
    if (p < 0) return 0;
    p = skip_ws(buf, p + 1 + slen(name), len);
    if (p >= len || buf[p] != '[') return 0;
    p++;
    for (int j = 0; j < 4; j++) {
        p = skip_ws(buf, p, len);
        if (p >= len) return 0;
        double factor = 1.0;
        if (buf[p] == '+' || buf[p] == '-') {
            factor = buf[p] == '-' ? -1.0 : 1.0;
            p++;
            if (p >= len) return 0;
        }
        double v = 0.0;
        bool any = false;
        while (p < len && digit(buf[p])) {
            v = v * 10.0 + (buf[p++] - '0');
            any = true;
        }
        if (p < len && buf[p] == '.') {
            p++;
            // Each fraction digit is added with a weight ten times smaller than the one before:
            // "200.25" is 200 + 2 * 0.1 + 5 * 0.01.
            double f = 0.1;
            while (p < len && digit(buf[p])) {
                v += (buf[p++] - '0') * f;
                f *= 0.1;
                any = true;
            }
        }
        // At least one digit is needed on either side of the point: "5." and ".5" pass, while a
        // lone "." or a sign by itself fails the whole box.
        if (!any) return 0;
        box[j] = v * factor;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Object table entries

struct Entry {
    // Offsets are absolute positions in the file. For entries made by scan(), dict_off and
    // stream_kw_off are -1 when there is no dictionary or stream, and endobj_off is the file
    // length when no "endobj" follows.
    int64_t num = 0, hdr_off = 0, dict_off = 0, stream_kw_off = 0, data_start = 0, data_end = 0, endobj_off = 0;
    int32_t has_stream = 0, in_objstm = 0;
    // Body of an object held in an object stream, used in place of the file offsets when in_objstm
    // is set. The entry does not own the bytes, so they must outlive it.
    const uint8_t *text = nullptr;
    int64_t text_len = 0;
};

struct Range {
    const uint8_t *buf;
    int64_t start, end;  // start -1: a plain entry without a dictionary
};

// The part of an object that may be searched for keys. It stops at the "stream" keyword when there
// is one, so stream data is never read as dictionary text, and otherwise at "endobj" or the end of
// the file.
inline Range range_of(const uint8_t *data, int64_t len, const Entry &e) {
    if (e.in_objstm) return {e.text, 0, e.text_len};
    int64_t end = e.stream_kw_off > 0 ? e.stream_kw_off : (e.endobj_off > 0 ? e.endobj_off : len);
    return {data, e.dict_off, end};
}

// Returns 1 for a page, 2 for a page tree node and 0 for anything else. Each /Type that
// find_name_top() yields is tried until one names Page or Pages; kw_at() keeps "Page" from
// matching the start of "Pages".
inline int obj_type(const uint8_t *data, int64_t len, const Entry &e) {
    Range r = range_of(data, len, e);
    if (!e.in_objstm && e.dict_off < 0) return 0;
    for (int64_t p = find_name_top(r.buf, r.end, r.start, r.end); p >= 0;
         p = find_name_top(r.buf, r.end, p + 1, r.end)) {
        int64_t q = skip_ws(r.buf, p + 5, r.end);
        if (q < r.end && r.buf[q] == '/') {
            if (kw_at(r.buf, q + 1, r.end, "Page")) return 1;
            if (kw_at(r.buf, q + 1, r.end, "Pages")) return 2;
        }
    }
    // Without a usable /Type, a /Kids name anywhere in the object is enough to make it a tree
    // node.
    return find_name(r.buf, r.end, r.start, r.end, "Kids") >= 0 ? 2 : 0;
}

// ---------------------------------------------------------------------------
// Trailer facts

struct Facts {
    int64_t root = -1;
    int32_t encrypted = 0;
};

// Reads the trailer whose keyword stands at pos; the 7 is the length of "trailer". The text
// searched runs to the next "startxref" or the end of the file, not to the end of the dictionary.
// Facts are only added or replaced: a trailer without a usable /Root leaves the earlier root, and
// encrypted is never cleared.
inline void parse_trailer_dict(const uint8_t *buf, int64_t len, int64_t pos, Facts *f) {
    int64_t p = skip_ws(buf, pos + 7, len);
    if (p >= len) return;
    int64_t end = find_kw(buf, len, p, "startxref");
    if (end <= 0) end = len;
    if (end <= p) return;
    if (buf[p] != '<') return;
    // A /Root that is not followed by a non-negative number is passed over and the next one tried,
    // so "/Root /X /Root 5 0 R" gives 5.
    for (int64_t r = find_name(buf, len, p, end, "Root"); r >= 0; r = find_name(buf, len, r + 1, end, "Root")) {
        int64_t q = skip_ws(buf, r + 5, end);
        int64_t v = parse_int_at(buf, len, &q);
        if (v >= 0) {
            f->root = v;
            break;
        }
    }
    if (find_name(buf, len, p, end, "Encrypt") >= 0) f->encrypted = 1;
}

inline Facts trailer_facts(const uint8_t *buf, int64_t len) {
    Facts f;
    // Only starts within the last 2048 bytes are tried, from the back, so the last "startxref"
    // wins. With len 5000, c runs from 4991 down to 2952. For a file under 9 bytes c starts
    // negative and the loop does not run.
    int64_t lowest = len < 2048 ? 0 : len - 2048;
    int64_t sx = -1;
    for (int64_t c = len - 9; c >= lowest && c >= 0; c--)
        if (same(buf, c, "startxref")) {
            sx = c;
            break;
        }
    // Without a "startxref" in that window the defaults are returned, and the sweep over all
    // trailers at the end does not run either.
    if (sx < 0) return f;
    int64_t q = skip_ws(buf, sx + 9, len);
    int64_t x = parse_int_at(buf, len, &q);
    if (x >= 0 && x < len) {
        for (int visited = 1;; visited++) {
            int64_t t = -1;
            // A classic section must have "xref" exactly at x; its trailer is the next "trailer"
            // keyword after that. If either is absent, t stays -1 and x is tried as a
            // cross-reference stream.
            if (kw_at(buf, x, len, "xref"))
                for (int64_t c = x; c < len; c++)
                    if (kw_at(buf, c, len, "trailer")) {
                        t = c;
                        break;
                    }
            int64_t at;
            if (t >= 0) {
                parse_trailer_dict(buf, len, t, &f);
                int64_t p = skip_ws(buf, t + 7, len);
                int64_t s = find_kw(buf, len, p, "startxref");
                int64_t fp = find_name(buf, len, p, s > 0 ? s : len, "Prev");
                if (fp < 0) break;
                at = skip_ws(buf, fp + 5, len);
            } else {
                // For a cross-reference stream only the 512 bytes from x are examined, and they
                // must contain the name /XRef. Keys further on are not seen.
                int64_t w = x + 512 < len ? x + 512 : len;
                if (find_name(buf, len, x, w, "XRef") < 0) break;
                int64_t r = find_name(buf, len, x, w, "Root");
                if (r >= 0) {
                    int64_t rq = skip_ws(buf, r + 5, w);
                    int64_t v = parse_int_at(buf, len, &rq);
                    if (v > 0) f.root = v;
                }
                if (find_name(buf, len, x, w, "Encrypt") >= 0) f.encrypted = 1;
                int64_t fp = find_name(buf, len, x, w, "Prev");
                if (fp < 0) break;
                at = skip_ws(buf, fp + 5, w);
            }
            int64_t nx = parse_int_at(buf, len, &at);
            // A missing or unreadable /Prev number comes back as -1 and ends the chain just as an
            // offset outside the file does.
            if (nx < 0 || nx >= len) break;
            // At most 64 sections are read, which also ends a chain whose /Prev offsets form a
            // loop.
            if (visited == 64) break;
            x = nx;
        }
    }
    // If the chain showed no /Encrypt, every "trailer" in the file is read, including those no
    // /Prev leads to. The pass goes through parse_trailer_dict(), so it can also replace the root.
    if (f.encrypted == 0)
        for (int64_t t = find_kw(buf, len, 0, "trailer"); t >= 0; t = find_kw(buf, len, t + 7, "trailer")) {
            parse_trailer_dict(buf, len, t, &f);
            if (f.encrypted) break;
        }
    return f;
}

// ---------------------------------------------------------------------------
// Object scan, stream extents, object ends

inline std::vector<Entry> scan(const uint8_t *data, int64_t len) {
    // Built in three passes, and their order matters. Headers come first, because an indirect
    // /Length may name an object further on in the file; then stream extents; then object ends,
    // which need data_end so that an "endobj" inside stream data is not taken for the real one.
    std::vector<Entry> t;
    for (int64_t i = 0; i + 3 <= len; i++) {
        if (!same(data, i, "obj")) continue;
        // A letter or digit on either side rules the match out, which drops "endobj" and words
        // like "object".
        if (i > 0 && alnum(data[i - 1])) continue;
        if (i + 3 < len && alnum(data[i + 3])) continue;
        // Walks backwards over white space, generation, white space and object number; each part
        // must have at least one byte, which the comparisons with mark and last check. For "12 0
        // obj" at offset 0, i is 5, p ends at -1, hdr_off becomes 0 and num 12.
        int64_t p = i - 1, mark = p;
        while (p >= 0 && c_space(data[p])) p--;
        if (p == mark) continue;
        mark = p;
        while (p >= 0 && digit(data[p])) p--;
        if (p == mark) continue;
        mark = p;
        while (p >= 0 && c_space(data[p])) p--;
        if (p == mark) continue;
        int64_t last = p;
        while (p >= 0 && digit(data[p])) p--;
        if (p == last) continue;
        if (p >= 0 && alnum(data[p])) continue;
        // A number too large for 64 bits makes no header.
        int64_t num = 0;
        bool fits = true;
        for (int64_t k = p + 1; k <= last && fits; k++) {
            int d = data[k] - '0';
            // Tests before multiplying: num * 10 + d fits exactly when num <= (INT64_MAX - d) /
            // 10, so the signed arithmetic never overflows.
            if (num > (INT64_MAX - d) / 10) fits = false;
            else num = num * 10 + d;
        }
        if (!fits || num < 1) continue;
        Entry e;
        e.num = num;
        e.hdr_off = p + 1;
        e.dict_off = -1;
        e.stream_kw_off = -1;
        int64_t d = skip_ws(data, i + 3, len);
        if (d + 1 < len && data[d] == '<' && data[d + 1] == '<') {
            e.dict_off = d;
            // A dictionary that never closes keeps its dict_off but is not checked for a stream.
            int64_t c = find_dict_close(data, len, d, len);
            if (c > 0) {
                int64_t s = skip_ws(data, c + 2, len);
                if (kw_at(data, s, len, "stream")) {
                    e.has_stream = 1;
                    e.stream_kw_off = s;
                }
            }
        }
        // Stream data is not skipped, so header-like bytes inside it also make entries, and a
        // number may occur many times. The table is in file order, which consolidate() relies on
        // to pick the last definition.
        t.push_back(e);
    }
    for (Entry &e : t) {
        if (!e.has_stream) continue;
        int64_t s = e.stream_kw_off + 6;
        // Exactly one line end after the keyword is dropped: CR LF, a lone CR or a lone LF.
        // Further line ends belong to the data.
        if (s < len && data[s] == '\r') e.data_start = (s + 1 < len && data[s + 1] == '\n') ? s + 2 : s + 1;
        else if (s < len && data[s] == '\n') e.data_start = s + 1;
        else e.data_start = s;
        const int64_t stop = e.stream_kw_off;
        int64_t L = -1;
        bool have = false;
        // Tries each /Length in the dictionary until one starts with a non-negative number. That
        // number is then either the length itself or the object number of a reference.
        for (int64_t h = find_name(data, len, e.dict_off, stop, "Length"); h >= 0;) {
            int64_t q = skip_ws(data, h + 7, stop);
            if (q >= stop) break;
            int64_t n = -1;
            if (digit(data[q]) || data[q] == '-') n = parse_int_at(data, len, &q);
            if (n < 0) {
                h = find_name(data, len, h + 1, stop, "Length");
                continue;
            }
            q = skip_ws(data, q, stop);
            // No second number follows, so this is a direct length: "/Length 42 /Filter" gives 42.
            // In "/Length 12 0 R" the 0 leads on to the reference check below.
            if (!(q < stop && digit(data[q]))) {
                L = n;
                have = true;
                break;
            }
            parse_int_at(data, len, &q);
            q = skip_ws(data, q, stop);
            // Two numbers without an 'R' after them are not a reference, so the first is taken as
            // a direct length.
            if (!(q < stop && data[q] == 'R' && (q + 1 == stop || !alnum(data[q + 1])))) {
                L = n;
                have = true;
                break;
            }
            if (n == 0) break;
            const Entry *target = nullptr;
            // The first entry with that number is used, even if the file defines it again later. A
            // target that has a dictionary cannot be a plain integer and gives no length.
            for (const Entry &o : t)
                if (o.num == n) {
                    target = &o;
                    break;
                }
            if (target == nullptr || target->dict_off >= 0) break;
            int64_t r = target->hdr_off;
            parse_int_at(data, len, &r);
            r = skip_ws(data, r, len);
            if (r < len && digit(data[r])) {
                parse_int_at(data, len, &r);
                r = skip_ws(data, r, len);
            }
            // The header is read again from its start: number, generation, then these 3 bytes for
            // "obj", which leaves r in front of the value. For "12 0 obj 345 endobj" the result is
            // 345.
            r += 3;
            int64_t v = parse_int_at(data, len, &r);
            if (v >= 0) {
                L = v;
                have = true;
            }
            break;
        }
        bool confirmed = false;
        // The declared length counts only if "endstream" follows it, after optional white space.
        // With data_start 100 and L 50, a line feed at 150 and "endstream" at 151 confirm data_end
        // 150. Comparing L with len - data_start avoids a sum that could overflow.
        if (have && L <= len - e.data_start) {
            int64_t end = e.data_start + L, q = end;
            while (q < len && stream_end_ws(data[q])) q++;
            if (q + 9 <= len && same(data, q, "endstream")) {
                e.data_end = end;
                confirmed = true;
            }
        }
        if (!confirmed) {
            // Otherwise the data runs to the first "endstream" standing as a word, or to the end
            // of the file. Here data_end is the keyword's own offset, so a line end before it
            // stays in the data.
            int64_t f = find_kw(data, len, e.data_start, "endstream");
            e.data_end = f >= 0 ? f : len;
        }
    }
    for (Entry &e : t) {
        // For a stream the search starts at the end of its data, so data containing "endobj" does
        // not cut the object short.
        int64_t start = e.has_stream ? e.data_end : (e.dict_off >= 0 ? e.dict_off : e.hdr_off);
        int64_t f = find_kw(data, len, start, "endobj");
        e.endobj_off = f >= 0 ? f : len;
    }
    return t;
}

// ---------------------------------------------------------------------------
// Consolidation and load checks

inline bool is_container(const uint8_t *data, int64_t len, const Entry &e) {
    // An object stream is a file object with a stream whose dictionary has the name /ObjStm
    // anywhere. consolidate() keeps such entries out of its result, and they do not hide another
    // object of the same number.
    if (e.in_objstm || !e.has_stream || e.dict_off < 0) return false;
    return find_name(data, len, e.dict_off, e.stream_kw_off > 0 ? e.stream_kw_off : len, "ObjStm") >= 0;
}

// The surviving entries, in table order, and their highest number.
inline std::vector<Entry> consolidate(const uint8_t *data, int64_t len, const std::vector<Entry> &in,
                                      int64_t *max_obj) {
    // Leaves at most one entry per number. Given 7 twice in the file and once from an object
    // stream, the second file definition survives; if 7 comes only from object streams, the last
    // of those does.
    std::vector<Entry> out;
    *max_obj = 0;
    const size_t n = in.size();
    for (size_t p = 0; p < n; p++) {
        const Entry &e = in[p];
        // The upper bound also limits PageTree::visited, which holds one byte for each number up
        // to max_obj.
        if (e.num < 0 || e.num > 8388607) continue;
        bool survives;
        if (!e.in_objstm) {
            // The last file definition of its number that is no container.
            survives = !is_container(data, len, e);
            for (size_t q = p + 1; q < n && survives; q++)
                if (!in[q].in_objstm && in[q].num == e.num && !is_container(data, len, in[q])) survives = false;
        } else {
            // No file definition (other than containers), and the last
            // object-stream definition.
            survives = true;
            for (size_t q = 0; q < n && survives; q++) {
                if (in[q].num != e.num) continue;
                if (!in[q].in_objstm && !is_container(data, len, in[q])) survives = false;
                if (in[q].in_objstm && q > p) survives = false;
            }
        }
        if (survives) {
            out.push_back(e);
            if (e.num > *max_obj) *max_obj = e.num;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Catalog and page tree

struct Page {
    // Attributes with inheritance already applied; rotate is in 0 to 359. crop is meaningful only
    // with has_crop. res_obj is the number of a referenced resource dictionary, or -1 when
    // res_inline holds a copy of the dictionary's text.
    int64_t obj = 0, rotate = 0;
    double media[4] = {0, 0, 0, 0};
    int32_t has_crop = 0;
    double crop[4] = {0, 0, 0, 0};
    int32_t has_resources = 0;
    int64_t res_obj = 0;
    std::optional<std::string> res_inline;
};

// inline_kids is reported only when the root node itself holds a dictionary directly in /Kids.
// Deeper down the same finding ends as no_pages, because resolve() turns a child's -2 into -1.
enum class TreeResult { ok, no_catalog, inline_kids, no_pages };

// Walks the tree over a consolidated table, which it refers to and does not copy. max_obj must be
// at least the highest number in objs, since visited is indexed by object number. run() resets
// visited but not pages, so use a fresh object for each walk.
struct PageTree {
    const uint8_t *data;
    int64_t len;
    const std::vector<Entry> &objs;
    int64_t max_obj;
    std::vector<Page> pages;
    std::vector<uint8_t> visited;
    int64_t catalog = -1;

    int64_t find(int64_t num) const {
        for (size_t k = 0; k < objs.size(); k++)
            if (objs[k].num == num) return static_cast<int64_t>(k);
        return -1;
    }

    // Handles one node and, recursively, its kids, passing down the attributes in force. Returns
    // -1 on failure, -2 if this node's /Kids holds an inline dictionary, and otherwise a count
    // that is not negative. One bad kid fails the whole walk, though pages already collected stay
    // in the vector.
    int64_t resolve(int64_t node, int64_t inh_rotate, const double *inh_media, int inh_has_media,
                    const double *inh_crop, int inh_has_crop, int64_t inh_res_obj, const std::string *inh_inline) {
        int64_t k = find(node);
        if (k < 0) return -1;
        const Entry &e = objs[static_cast<size_t>(k)];
        Range r = range_of(data, len, e);
        const uint8_t *buf = r.buf;
        int64_t start = r.start < 0 ? 0 : r.start, end = r.end;
        int t = obj_type(data, len, e);
        double media[4], crop[4];
        int has_media = parse_box(buf, end, start, "MediaBox", media);
        // An own box that is missing or unreadable is replaced whole by the inherited one, which
        // also overwrites anything parse_box() left half written.
        if (!has_media && inh_has_media) {
            std::memcpy(media, inh_media, sizeof media);
            has_media = 1;
        }
        int has_crop = parse_box(buf, end, start, "CropBox", crop);
        if (!has_crop && inh_has_crop) {
            std::memcpy(crop, inh_crop, sizeof crop);
            has_crop = 1;
        }
        int64_t rotate = inh_rotate;
        int64_t f = find_name(buf, end, start, end, "Rotate");
        if (f >= 0) {
            int64_t q = skip_ws(buf, f + 7, end), before = q;
            int64_t v = parse_int_at(buf, end, &q);
            // The position tells whether a number was read, since -1 is a possible value. The
            // double remainder brings negative angles into range: -90 gives 270, and 450 gives 90.
            if (q != before) rotate = ((v % 360) + 360) % 360;
        }
        // Own resources replace the inherited ones entirely; nothing is merged. res_obj and text
        // are set as a pair: a number without text for a reference, -1 with text for an inline
        // dictionary.
        bool own = false;
        int64_t res_obj = 0;
        std::optional<std::string> text;
        f = find_name(buf, end, start, end, "Resources");
        if (f >= 0) {
            int64_t q = skip_ws(buf, f + 10, end);
            if (q < end && digit(buf[q])) {
                int64_t n = parse_int_at(buf, end, &q);
                q = skip_ws(buf, q, end);
                if (q < end && digit(buf[q])) {
                    parse_int_at(buf, end, &q);
                    q = skip_ws(buf, q, end);
                }
                // A number that is not followed by 'R' is no reference; own stays false and the
                // inherited resources apply.
                if (q < end && buf[q] == 'R') {
                    own = true;
                    res_obj = n;
                }
            } else if (q + 1 < end && buf[q] == '<' && buf[q + 1] == '<') {
                int64_t c = find_dict_close(buf, end, q, end);
                if (c > q) {
                    own = true;
                    res_obj = -1;
                    // The copy includes both pairs of brackets: for "<< >>" with q at 0, c is 3
                    // and the length 5.
                    text = std::string(reinterpret_cast<const char *>(buf + q), static_cast<size_t>(c + 2 - q));
                }
            }
        }
        if (!own) {
            res_obj = inh_res_obj;
            if (inh_inline) text = *inh_inline;
        }
        if (t == 1) {
            Page pg;
            pg.obj = node;
            pg.rotate = rotate;
            // US Letter in points, used when neither the page nor any node above it gives a
            // readable MediaBox.
            static const double def[4] = {0, 0, 612, 792};
            std::memcpy(pg.media, has_media ? media : def, sizeof pg.media);
            if (has_crop) {
                pg.has_crop = 1;
                std::memcpy(pg.crop, crop, sizeof pg.crop);
            }
            // The walk starts with -1 and no text, so a page with no resources of its own or above
            // it fails both tests and keeps has_resources 0.
            if (res_obj > 0 || text) {
                pg.has_resources = 1;
                pg.res_obj = res_obj;
                pg.res_inline = text;
            }
            pages.push_back(pg);
            return 1;
        }
        if (t == 0) return -1;
        // Pages return before this point, so a page listed twice is emitted twice, while a tree
        // node reached a second time fails the walk. This is what stops a cycle in /Kids from
        // recursing for ever.
        if (visited[static_cast<size_t>(node)]) return -1;
        visited[static_cast<size_t>(node)] = 1;
        // Limits the number of kids by the size of the object: 400 bytes of text allow 100 + 4096
        // = 4196. Kids beyond the limit are ignored.
        int64_t cap = e.in_objstm ? e.text_len / 4 + 4096
                                  : (e.endobj_off > e.hdr_off ? (e.endobj_off - e.hdr_off) / 4 + 4096 : 4096);
        std::vector<int64_t> kids;
        f = find_name(buf, end, start, end, "Kids");
        if (f >= 0) {
            int64_t p = skip_ws(buf, f + 5, end);
            // Only a direct array is read. A /Kids that refers to another object leaves the list
            // empty, and the node then adds no pages.
            if (p < end && buf[p] == '[') {
                p++;
                while (static_cast<int64_t>(kids.size()) < cap) {
                    p = skip_ws(buf, p, end);
                    if (p >= end || buf[p] == ']') break;
                    if (buf[p] == '<' && p + 1 < end && buf[p + 1] == '<') return -2;
                    int64_t q = p;
                    int64_t v = parse_int_at(buf, end, &q);
                    // Bytes that start no number are skipped one at a time, so stray tokens in the
                    // array do no more than delay the next reference.
                    if (q == p) {
                        p++;
                        continue;
                    }
                    if (v <= 0) {
                        p = q + 1;
                        continue;
                    }
                    q = skip_ws(buf, q, end);
                    if (q < end && digit(buf[q])) {
                        parse_int_at(buf, end, &q);
                        q = skip_ws(buf, q, end);
                    }
                    if (q >= end) break;
                    if (buf[q] == 'R') {
                        kids.push_back(v);
                        p = q + 1;
                    } else {
                        // Reading resumes at the byte that was not 'R'. In "5 6 7 0 R" the 5 and 6
                        // are taken as number and generation and dropped, then 7 0 R is added.
                        p = q;
                    }
                }
            }
        }
        // Points into this call's own text, which stays alive until all the kids have returned.
        const std::string *mine = text ? &*text : nullptr;
        for (int64_t kid : kids) {
            int64_t rc = resolve(kid, rotate, media, has_media, crop, has_crop, res_obj, mine);
            if (rc < 0) return -1;
        }
        return static_cast<int64_t>(pages.size());
    }

    TreeResult run(int64_t root_fact) {
        catalog = root_fact;
        // The trailer's root is used only if the table has that object. Otherwise the first entry
        // naming /Catalog is taken, and failing that object 1, which may itself be missing.
        if (!(root_fact >= 0 && find(root_fact) >= 0)) {
            catalog = -1;
            for (const Entry &e : objs) {
                Range r = range_of(data, len, e);
                int64_t start = r.start < 0 ? 0 : r.start;
                if (find_name(r.buf, r.end, start, r.end, "Catalog") >= 0) {
                    catalog = e.num;
                    break;
                }
            }
            if (catalog < 0) catalog = 1;
        }
        int64_t ck = find(catalog);
        if (ck < 0) return TreeResult::no_catalog;
        const Entry &c = objs[static_cast<size_t>(ck)];
        int64_t root = -1;
        int ct = obj_type(data, len, c);
        Range r = range_of(data, len, c);
        int64_t start = r.start < 0 ? 0 : r.start;
        // The first /Pages followed by a number above 0.
        int64_t listed = -1;
        // In "/Type /Pages /Kids" the name is followed by no number, so parse_int_at() gives -1
        // and the search goes on to the next /Pages.
        for (int64_t f = find_name(r.buf, r.end, start, r.end, "Pages"); f >= 0 && listed < 0;
             f = find_name(r.buf, r.end, f + 1, r.end, "Pages")) {
            int64_t q = skip_ws(r.buf, f + 6, r.end);
            int64_t v = parse_int_at(r.buf, r.end, &q);
            if (v > 0) listed = v;
        }
        // Whether a top-level /Type key names `name` (each /Type key found
        // at the top, one byte further each time).
        auto type_is = [&](const char *name) {
            for (int64_t p = find_name_top(r.buf, r.end, start, r.end); p >= 0;
                 p = find_name_top(r.buf, r.end, p + 1, r.end)) {
                int64_t q = skip_ws(r.buf, p + 5, r.end);
                if (q < r.end && r.buf[q] == '/' && kw_at(r.buf, q + 1, r.end, name)) return true;
            }
            return false;
        };
        // A tree node with a /Type /Catalog entry (and no /Type /Pages)
        // looks for /Pages first, whatever /Kids it holds; so does any node
        // naming /Catalog anywhere whose /Pages names a missing object.
        bool named_catalog = ct == 2 && type_is("Catalog") && !type_is("Pages");
        if (!named_catalog && ct == 2 && listed > 0 && find(listed) < 0 &&
            find_name(r.buf, r.end, start, r.end, "Catalog") >= 0)
            named_catalog = true;
        // A root fact may lead straight to a page or tree node, and the walk then starts there.
        // Otherwise it starts at the object /Pages names; a node treated as a catalog but listing
        // no /Pages number falls back to itself.
        if ((ct == 1 || ct == 2) && !named_catalog) root = catalog;
        else if (listed > 0) root = listed;
        else if (named_catalog) root = catalog;
        if (root < 0) return TreeResult::no_catalog;
        visited.assign(static_cast<size_t>(max_obj) + 1, 0);
        int64_t rc = resolve(root, 0, nullptr, 0, nullptr, 0, -1, nullptr);
        if (rc == -2) return TreeResult::inline_kids;
        // A walk that succeeds without finding a page counts as no_pages, the same as a failed
        // one.
        if (rc >= 0 && !pages.empty()) return TreeResult::ok;
        return TreeResult::no_pages;
    }
};

}  // namespace ref_load
