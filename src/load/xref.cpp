// Phase 4 from the cross-reference data (LoadOptions::use_xref): the object
// table is built from the chain of cross-reference sections instead of by
// scanning every byte, and checked so that any inconsistency sends the load
// back to the scan.
//
// The chain starts at the offset after the last "startxref" in the last
// 2048 bytes and follows /Prev. A section is a classic "xref" table with its
// trailer (and, in a hybrid file, the cross-reference stream its /XRefStm
// names, read after the table), or a cross-reference stream: /Type /XRef,
// /W, /Index, /Size, stored plain or FlateDecode with the PNG predictors.
// The newest in-use definition of each number wins. Free entries decide
// nothing: an object an update freed is still found, as the scan finds it.
//
// Every type-1 entry must point at the first digit of an "N G obj" header
// of its number and generation, read as the scan reads headers; the entries
// then get their dictionaries, streams and ends from the scan's own code, in
// file order, so that the table equals the scan's for a consistent file.
// They are measured (dictionary, stream, end) when first used, as the scan
// would have measured them (measure.hpp); only the object streams are
// measured during the load: those the chain names, and any other object
// whose bytes hold "/ObjStm", so that the same object streams are expanded
// as by the scan.
// The cross-reference streams themselves are entries too, as the scan finds
// them. Type-2 entries are checked after the object streams are expanded.
//
// Relies on the search primitives of lex.hpp, the scan's header reader and
// dictionary measure (scan.cpp) and the object-stream expander (objstm.hpp)
// for the Deflate data of cross-reference streams.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_set>
#include <vector>

#include "lex.hpp"
#include "load/measure.hpp"
#include "limits.hpp"
#include "load/objstm.hpp"
#include "load/phases.hpp"

namespace quirecut {

namespace {

// A definition while the chain is read: type 0 until an in-use entry
// decides the number.
struct Slot {
    int64_t field2 = 0;
    int32_t field3 = 0;  // a generation, or an index below 2^31
    int32_t type = 0;
};

// The reader of one chain: the newest in-use definition per number.
class ChainReader {
public:
    ChainReader(const uint8_t *buf, int64_t len) : buf_(buf), len_(len) {}

    // Reads the whole chain from the section at x. False at the first
    // section that cannot be read or that is visited twice.
    bool read(int64_t x, XrefTable *table);

private:
    bool record(int64_t num, int32_t type, int64_t f2, int64_t f3);
    // A classic section at x; *prev the /Prev of its trailer or -1.
    bool classic(int64_t x, int64_t *prev, XrefTable *table);
    // A cross-reference stream whose header is at x; *prev as above.
    bool stream(int64_t x, int64_t *prev, XrefTable *table);

    const uint8_t *buf_;
    int64_t len_;
    std::vector<Slot> slots_;
};

// Delimiters of PDF names and other tokens.
bool is_delimiter(uint8_t b) {
    return b == '(' || b == ')' || b == '<' || b == '>' || b == '[' || b == ']' || b == '{' || b == '}' ||
           b == '/' || b == '%';
}

// The start of the value of the key /key among the entries of the
// dictionary whose "<<" is at open and whose ">>" is at close (nested
// dictionaries, arrays, strings and comments passed over), or -1.
int64_t dict_value(const uint8_t *b, int64_t open, int64_t close, const char *key) {
    const int64_t klen = static_cast<int64_t>(std::strlen(key));
    int64_t depth = 0;
    for (int64_t p = open + 2; p < close;) {
        const uint8_t c = b[p];
        if (c == '(') {
            p = skip_literal_string(b, p, close);
            if (p < 0) return -1;
        } else if (c == '%') {
            p = skip_comment(b, p, close);
            if (p < 0) return -1;
        } else if (c == '<') {
            if (p + 1 < close && b[p + 1] == '<') {
                depth++;
                p += 2;
            } else {
                while (p < close && b[p] != '>') p++;
                p++;
            }
        } else if (c == '>') {
            if (p + 1 < close && b[p + 1] == '>') depth--;
            p += 2;
        } else if (c == '[') {
            depth++;
            p++;
        } else if (c == ']') {
            depth--;
            p++;
        } else if (c == '/') {
            int64_t e = p + 1;
            while (e < close && !is_pdf_ws(b[e]) && !is_delimiter(b[e])) e++;
            if (depth == 0 && e - p - 1 == klen && std::memcmp(b + p + 1, key, static_cast<size_t>(klen)) == 0)
                return skip_pdf_ws(b, e, close);
            p = e;
        } else {
            p++;
        }
    }
    return -1;
}

// A direct integer value at v (not followed by "G R"), or -1.
int64_t direct_int(const uint8_t *b, int64_t len, int64_t v, int64_t close) {
    if (v < 0 || v >= close || !is_digit(b[v])) return -1;
    int64_t q = v;
    int64_t n = parse_int_at(b, len, &q);
    int64_t r = skip_pdf_ws(b, q, close);
    if (r < close && is_digit(b[r])) {
        parse_int_at(b, len, &r);
        r = skip_pdf_ws(b, r, close);
        if (r < close && b[r] == 'R') return -1;  // a reference
    }
    return n;
}

// The integers of a direct array at v into *out (at most max_items).
bool int_array(const uint8_t *b, int64_t len, int64_t v, int64_t close, size_t max_items, std::vector<int64_t> *out) {
    if (v < 0 || v >= close || b[v] != '[') return false;
    int64_t p = v + 1;
    for (;;) {
        p = skip_pdf_ws(b, p, close);
        if (p >= close) return false;
        if (b[p] == ']') return true;
        if (!is_digit(b[p]) || out->size() >= max_items) return false;
        out->push_back(parse_int_at(b, len, &p));
    }
}

// Whether the name /name stands at v, ending at a boundary.
bool name_at(const uint8_t *b, int64_t v, int64_t close, const char *name) {
    const int64_t n = static_cast<int64_t>(std::strlen(name));
    if (v < 0 || v + 1 + n > close || b[v] != '/' || std::memcmp(b + v + 1, name, static_cast<size_t>(n)) != 0)
        return false;
    return v + 1 + n == close || is_pdf_ws(b[v + 1 + n]) || is_delimiter(b[v + 1 + n]);
}

// The "obj" of the header "num gen obj" whose first digit is at x, checked
// with the scan's header reader; -1 when there is none there.
int64_t header_obj_at(const uint8_t *b, int64_t len, int64_t x, int64_t *num, int32_t *gen) {
    if (x < 0 || x >= len || !is_digit(b[x])) return -1;
    int64_t p = x;
    if (parse_int_at(b, len, &p) < 0) return -1;
    int64_t q = p;
    if (parse_int_at(b, len, &q) < 0 || q == p) return -1;
    q = skip_pdf_ws(b, q, len);
    if (q + 3 > len || std::memcmp(b + q, "obj", 3) != 0) return -1;
    int64_t hdr = -1;
    if (!read_object_header(b, len, q, num, &hdr, gen) || hdr != x) return -1;
    return q;
}

// Reverses the PNG predictors on rows of `columns` bytes each preceded by
// a filter-type byte (one byte per pixel); false on an unknown type.
bool undo_png(const std::vector<uint8_t> &in, int64_t columns, std::vector<uint8_t> *out) {
    const size_t row = static_cast<size_t>(columns) + 1;
    const size_t rows = in.size() / row;
    out->assign(rows * static_cast<size_t>(columns), 0);
    for (size_t r = 0; r < rows; r++) {
        const uint8_t *src = in.data() + r * row;
        uint8_t *dst = out->data() + r * static_cast<size_t>(columns);
        const uint8_t *up = r > 0 ? dst - columns : nullptr;
        for (int64_t k = 0; k < columns; k++) {
            const int a = k > 0 ? dst[k - 1] : 0;
            const int u = up != nullptr ? up[k] : 0;
            const int c = (up != nullptr && k > 0) ? up[k - 1] : 0;
            int pred;
            switch (src[0]) {
                case 0: pred = 0; break;
                case 1: pred = a; break;
                case 2: pred = u; break;
                case 3: pred = (a + u) / 2; break;
                case 4: {
                    const int p = a + u - c;
                    const int pa = std::abs(p - a), pb = std::abs(p - u), pc = std::abs(p - c);
                    pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? u : c);
                    break;
                }
                default: return false;
            }
            dst[k] = static_cast<uint8_t>(src[1 + k] + pred);
        }
    }
    return true;
}

bool ChainReader::record(int64_t num, int32_t type, int64_t f2, int64_t f3) {
    if (num < 0 || num > max_indexed_object) return false;
    if (num == 0 || (type != 1 && type != 2)) return true;  // free and unknown types decide nothing
    if (f3 < 0 || f3 > INT32_MAX) return false;
    const size_t n = static_cast<size_t>(num);
    if (n >= slots_.size()) {
        // Numbers are bounded by the file size (load_checks refuses any
        // higher), so the slots stay proportional to the input.
        if (num >= len_) return false;
        slots_.resize(std::max(n + 1, std::min(slots_.size() * 2, static_cast<size_t>(len_))));
    }
    Slot &s = slots_[n];
    if (s.type != 0) return true;  // a newer section decided it
    s.type = type;
    s.field2 = f2;
    s.field3 = static_cast<int32_t>(f3);
    return true;
}

bool ChainReader::classic(int64_t x, int64_t *prev, XrefTable *table) {
    const uint8_t *b = buf_;
    int64_t p = x + 4;
    for (;;) {
        p = skip_pdf_ws(b, p, len_);
        if (p >= len_) return false;
        if (kw_at(b, p, len_, "trailer")) break;
        if (!is_digit(b[p])) return false;
        const int64_t start = parse_int_at(b, len_, &p);
        p = skip_pdf_ws(b, p, len_);
        if (p >= len_ || !is_digit(b[p])) return false;
        const int64_t count = parse_int_at(b, len_, &p);
        // Each entry takes at least 18 bytes ("oooooooooo ggggg n").
        if (start < 0 || count < 0 || count > (len_ - p) / 18 || start > max_indexed_object) return false;
        for (int64_t k = 0; k < count; k++) {
            p = skip_pdf_ws(b, p, len_);
            if (p >= len_ || !is_digit(b[p])) return false;
            const int64_t off = parse_int_at(b, len_, &p);
            p = skip_pdf_ws(b, p, len_);
            if (p >= len_ || !is_digit(b[p])) return false;
            const int64_t gen = parse_int_at(b, len_, &p);
            p = skip_pdf_ws(b, p, len_);
            if (p >= len_ || (b[p] != 'n' && b[p] != 'f')) return false;
            const bool in_use = b[p] == 'n';
            p++;
            if (p < len_ && is_word_byte(b[p])) return false;
            if (in_use && (off <= 0 || off >= len_ || gen < 0 || gen > max_generation)) return false;
            if (!record(start + k, in_use ? 1 : 0, off, gen)) return false;
        }
    }
    const int64_t d = skip_pdf_ws(b, p + 7, len_);
    if (d + 1 >= len_ || b[d] != '<' || b[d + 1] != '<') return false;
    const int64_t close = find_dict_close(b, len_, d, len_);
    if (close < 0) return false;
    // A hybrid file's cross-reference stream completes this section.
    const int64_t hv = dict_value(b, d, close, "XRefStm");
    if (hv >= 0) {
        const int64_t h = direct_int(b, len_, hv, close);
        int64_t ignored = -1;
        if (h <= 0 || h >= len_ || !stream(h, &ignored, table)) return false;
    }
    const int64_t pv = dict_value(b, d, close, "Prev");
    *prev = -1;
    if (pv >= 0 && (*prev = direct_int(b, len_, pv, close)) < 0) return false;
    return true;
}

bool ChainReader::stream(int64_t x, int64_t *prev, XrefTable *table) {
    const uint8_t *b = buf_;
    int64_t num = 0;
    int32_t gen = 0;
    const int64_t obj = header_obj_at(b, len_, x, &num, &gen);
    if (obj < 0) return false;
    const int64_t d = skip_pdf_ws(b, obj + 3, len_);
    if (d + 1 >= len_ || b[d] != '<' || b[d + 1] != '<') return false;
    const int64_t close = find_dict_close(b, len_, d, len_);
    if (close < 0) return false;
    if (!name_at(b, dict_value(b, d, close, "Type"), close, "XRef")) return false;
    const int64_t size = direct_int(b, len_, dict_value(b, d, close, "Size"), close);
    if (size < 0 || size > max_indexed_object + 1) return false;
    std::vector<int64_t> w, index;
    if (!int_array(b, len_, dict_value(b, d, close, "W"), close, 3, &w) || w.size() != 3) return false;
    for (int64_t f : w)
        if (f < 0 || f > xref_max_field_width) return false;
    const int64_t width = w[0] + w[1] + w[2];
    if (width == 0) return false;
    const int64_t iv = dict_value(b, d, close, "Index");
    if (iv >= 0) {
        if (!int_array(b, len_, iv, close, 2 * 65536, &index) || index.size() % 2 != 0) return false;
    } else {
        index = {0, size};
    }
    int64_t rows = 0;
    for (size_t k = 0; k < index.size(); k += 2) {
        if (index[k] > max_indexed_object || index[k + 1] > max_indexed_object + 1) return false;
        rows += index[k + 1];
    }
    // Filter: none or FlateDecode, alone or as a one-element array.
    bool flate = false;
    int64_t fv = dict_value(b, d, close, "Filter");
    if (fv >= 0 && b[fv] == '[') fv = skip_pdf_ws(b, fv + 1, close);
    if (fv >= 0) {
        if (!name_at(b, fv, close, "FlateDecode")) return false;
        flate = true;
    }
    int64_t predictor = 1, columns = 1;
    int64_t pv = dict_value(b, d, close, "DecodeParms");
    if (pv >= 0 && b[pv] == '[') pv = skip_pdf_ws(b, pv + 1, close);
    if (pv >= 0 && pv + 1 < close && b[pv] == '<' && b[pv + 1] == '<') {
        const int64_t pclose = find_dict_close(b, len_, pv, close);
        if (pclose < 0) return false;
        const int64_t v = dict_value(b, pv, pclose, "Predictor");
        if (v >= 0 && (predictor = direct_int(b, len_, v, pclose)) < 0) return false;
        const int64_t c = dict_value(b, pv, pclose, "Columns");
        if (c >= 0 && (columns = direct_int(b, len_, c, pclose)) < 0) return false;
        const int64_t colors = dict_value(b, pv, pclose, "Colors");
        if (colors >= 0 && direct_int(b, len_, colors, pclose) != 1) return false;
        const int64_t bpc = dict_value(b, pv, pclose, "BitsPerComponent");
        if (bpc >= 0 && direct_int(b, len_, bpc, pclose) != 8) return false;
    } else if (pv >= 0 && !kw_at(b, pv, close, "null")) {
        return false;
    }
    if (predictor != 1 && (predictor < 10 || predictor > 15)) return false;
    if (columns < 1 || columns > xref_max_predictor_columns) return false;
    // The stream data: after "stream" and its end of line, to its direct
    // /Length when "endstream" confirms it, else to the next "endstream".
    int64_t s = skip_pdf_ws(b, close + 2, len_);
    if (!kw_at(b, s, len_, "stream")) return false;
    s += 6;
    if (s < len_ && b[s] == '\r') s++;
    if (s < len_ && b[s] == '\n') s++;
    int64_t end = -1;
    const int64_t declared = direct_int(b, len_, dict_value(b, d, close, "Length"), close);
    if (declared >= 0 && declared <= len_ - s) {
        int64_t q = s + declared;
        while (q < len_ && is_pdf_ws(b[q])) q++;
        if (kw_at(b, q, len_, "endstream")) end = s + declared;
    }
    if (end < 0) end = find_kw(b, len_, s, "endstream");
    if (end < 0) return false;
    // Decoded: one row per entry, plus the predictor's type byte per row.
    const int64_t row = predictor >= 10 ? columns + 1 : width;
    if (predictor >= 10 && columns != width) return false;
    if (rows > (len_ + 1) * 64 / width) return false;  // far more entries than any file of this size holds
    std::vector<uint8_t> raw;
    if (flate) {
        const uint64_t want = static_cast<uint64_t>(rows) * static_cast<uint64_t>(row) + 4096;
        ObjstmExpansion xp = expand_object_stream(b + s, static_cast<uint64_t>(end - s), want);
        if (!xp.ok) return false;
        raw.assign(xp.text.get(), xp.text.get() + xp.len);
    } else {
        raw.assign(b + s, b + end);
    }
    std::vector<uint8_t> rows_data;
    if (predictor >= 10) {
        if (!undo_png(raw, columns, &rows_data)) return false;
    } else {
        rows_data = std::move(raw);
    }
    if (static_cast<int64_t>(rows_data.size() / static_cast<size_t>(width)) < rows) return false;
    auto field = [&](const uint8_t *p, int64_t n, int64_t fallback) {
        if (n == 0) return fallback;
        uint64_t v = 0;
        for (int64_t k = 0; k < n; k++) v = (v << 8) | p[k];
        return v > static_cast<uint64_t>(INT64_MAX) ? int64_t{-1} : static_cast<int64_t>(v);
    };
    const uint8_t *r = rows_data.data();
    for (size_t k = 0; k < index.size(); k += 2) {
        for (int64_t i = 0; i < index[k + 1]; i++, r += width) {
            const int64_t type = field(r, w[0], 1);
            const int64_t f2 = field(r + w[0], w[1], 0);
            const int64_t f3 = field(r + w[0] + w[1], w[2], 0);
            if (type == 1 && (f2 <= 0 || f2 >= len_ || f3 < 0 || f3 > max_generation)) return false;
            if (type == 2 && (f2 <= 0 || f2 > max_indexed_object)) return false;
            if (!record(index[k] + i, static_cast<int32_t>(type == 1 || type == 2 ? type : 0), f2, f3))
                return false;
        }
    }
    table->stream_sections.push_back(x);
    const int64_t pr = dict_value(b, d, close, "Prev");
    *prev = -1;
    if (pr >= 0 && (*prev = direct_int(b, len_, pr, close)) < 0) return false;
    return true;
}

bool ChainReader::read(int64_t x, XrefTable *table) {
    std::unordered_set<int64_t> visited;
    while (x >= 0) {
        if (x >= len_ || !visited.insert(x).second) return false;  // out of the file, or a loop
        int64_t prev = -1;
        const bool ok = kw_at(buf_, x, len_, "xref") ? classic(x, &prev, table) : stream(x, &prev, table);
        if (!ok) return false;
        x = prev;
    }
    for (size_t n = 0; n < slots_.size(); n++) {
        const Slot &s = slots_[n];
        if (s.type == 0) continue;
        XrefEntry e;
        e.num = static_cast<int64_t>(n);
        e.type = s.type;
        e.field2 = s.field2;
        e.field3 = s.field3;
        table->entries.push_back(e);
    }
    return true;
}

// The definition of num in the table, or null.
const XrefEntry *find_entry(const XrefTable &table, int64_t num) {
    auto it = std::lower_bound(table.entries.begin(), table.entries.end(), num,
                               [](const XrefEntry &e, int64_t n) { return e.num < n; });
    return it != table.entries.end() && it->num == num ? &*it : nullptr;
}

}  // namespace

bool load_xref_objects(PdfDoc *doc, XrefTable *table) {
    const uint8_t *b = doc->data.get();
    const int64_t len = doc->len;
    int64_t sx = -1;
    const int64_t lowest = len > startxref_window ? len - startxref_window : 0;
    for (int64_t c = len - 9; c >= lowest; c--) {
        if (std::memcmp(b + c, "startxref", 9) == 0) {
            sx = c;
            break;
        }
    }
    if (sx < 0) return false;
    int64_t q = skip_pdf_ws(b, sx + 9, len);
    if (q >= len || !is_digit(b[q])) return false;
    const int64_t x = parse_int_at(b, len, &q);
    ChainReader reader(b, len);
    if (!reader.read(x, table)) return false;

    // The catalog must be defined in use.
    if (doc->root <= 0 || find_entry(*table, doc->root) == nullptr) return false;

    // One entry per type-1 definition, each at its header, and one per
    // cross-reference stream; in file order, as the scan lists them.
    struct Located {
        int64_t obj;  // offset of "obj"
        int64_t num;
        int64_t hdr;
        int32_t gen;
    };
    std::vector<Located> found;
    found.reserve(table->entries.size() + table->stream_sections.size());
    for (const XrefEntry &e : table->entries) {
        if (e.type != 1) continue;
        int64_t num = 0;
        int32_t gen = 0;
        const int64_t obj = header_obj_at(b, len, e.field2, &num, &gen);
        if (obj < 0 || num != e.num || gen != e.field3) return false;
        found.push_back({obj, num, e.field2, gen});
    }
    // Two numbers at one offset cannot both have matched the header.
    for (int64_t x_off : table->stream_sections) {
        int64_t num = 0;
        int32_t gen = 0;
        const int64_t obj = header_obj_at(b, len, x_off, &num, &gen);
        if (obj < 0) return false;
        found.push_back({obj, num, x_off, gen});
    }
    // Usually in order already (numbers given in file order).
    auto by_offset = [](const Located &l, const Located &r) { return l.hdr < r.hdr; };
    if (!std::is_sorted(found.begin(), found.end(), by_offset)) std::sort(found.begin(), found.end(), by_offset);
    // A cross-reference stream the chain also lists is one entry.
    found.erase(std::unique(found.begin(), found.end(),
                            [](const Located &l, const Located &r) { return l.hdr == r.hdr; }),
                found.end());
    if (found.empty()) return false;
    if (found.size() > static_cast<size_t>(INT32_MAX)) return false;
    doc->objs.clear();
    doc->objs.reserve(found.size());
    int64_t top = 0;
    for (const Located &l : found) {
        doc->objs.push_back(header_entry(b, len, l.obj, l.num, l.hdr, l.gen));
        top = std::max(top, l.num);
    }
    // The entries are measured when first used; the object streams the
    // chain names are needed now, to find the objects they hold.
    doc->lazy.reset(new LazyEntries(b, len));
    doc->max_obj = top;
    doc_build_index(doc);
    std::unordered_set<int64_t> containers;
    for (const XrefEntry &e : table->entries)
        if (e.type == 2 && containers.insert(e.field2).second) {
            const int32_t k = doc_find_obj(*doc, e.field2);
            if (k >= 0) measure_entry(doc, doc->lazy.get(), k);
        }
    // So are the object streams it does not name, which the scan
    // expands as well: each object whose bytes hold "/ObjStm" is
    // measured (the entries are in file order), and the expansion
    // takes those whose dictionary names it.
    int32_t last = -1;
    for (int64_t at = find_bytes(b, len, 0, "/ObjStm", 7); at >= 0; at = find_bytes(b, len, at + 1, "/ObjStm", 7)) {
        const ObjEntry *items = doc->objs.data();
        const ObjEntry *after = std::upper_bound(items, items + doc->obj_count(), at,
                                                 [](int64_t off, const ObjEntry &e) { return off < e.hdr_off; });
        const int32_t k = static_cast<int32_t>(after - items) - 1;
        if (k >= 0 && k != last && containers.count(items[k].num) == 0) measure_entry(doc, doc->lazy.get(), k);
        last = k;
    }
    return true;
}

bool load_xref_check(const PdfDoc &doc, const XrefTable &table) {
    const uint8_t *b = doc.data.get();
    const int64_t len = doc.len;
    // The containers the chain names, which must be file entries whose
    // dictionary names /ObjStm, and the numbers found in object streams.
    std::unordered_set<int64_t> named, containers;
    for (const XrefEntry &e : table.entries)
        if (e.type == 2) named.insert(e.field2);
    if (named.empty()) return true;
    std::vector<bool> packed(static_cast<size_t>(table.entries.back().num) + 1, false);
    for (int32_t k = 0; k < doc.obj_count(); k++) {
        const ObjEntry &e = doc.objs[k];
        if (e.in_objstm) {
            if (e.num >= 0 && static_cast<size_t>(e.num) < packed.size()) packed[static_cast<size_t>(e.num)] = true;
        } else if (e.has_stream && e.dict_off >= 0 && named.count(e.num) != 0) {
            const int64_t stop = e.stream_kw_off > 0 ? e.stream_kw_off : len;
            if (find_name(b, len, e.dict_off, stop, "ObjStm") >= 0) containers.insert(e.num);
        }
    }
    for (const XrefEntry &e : table.entries) {
        if (e.type != 2) continue;
        const XrefEntry *c = find_entry(table, e.field2);
        if (c == nullptr || c->type != 1 || containers.count(e.field2) == 0) return false;
        if (!packed[static_cast<size_t>(e.num)]) return false;
    }
    return true;
}

}  // namespace quirecut
