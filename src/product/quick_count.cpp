#include "product/quick_count.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "lex.hpp"
#include "limits.hpp"
#include "load/chain.hpp"
#include "load/objstm.hpp"
#include "product/on_demand.hpp"

namespace quirecut::product {

namespace {

// A dictionary: the bytes holding it (the file, or an expanded object
// stream) and the offsets of its "<<" and of the first '>' of its ">>".
struct Dict {
    const uint8_t *b = nullptr;
    int64_t len = 0;
    int64_t open = -1;
    int64_t close = -1;

    int64_t value(const char *key) const { return dict_value(b, open, close, key); }
};

// The dictionary that is object num, read through the on-demand reader
// (which throws NeedsWholeFile for an object that does not check out).
bool object_dict(const OnDemandObjects &objects, int64_t num, Dict *out) {
    const PdfDoc &d = objects.doc();
    const int32_t k = doc_find_obj(d, num);
    if (k < 0) return false;
    const ObjEntry &e = doc_entry(d, k);
    const uint8_t *b = nullptr;
    int64_t len = 0, v = -1;
    if (e.in_objstm) {
        b = e.text;
        len = e.text_len;
        // Comments may stand before the object (qpdf's QDF mode names each
        // object and page so).
        v = skip_pdf_ws(b, 0, len);
        while (v >= 0 && v < len && b[v] == '%') {
            v = skip_comment(b, v, len);
            if (v >= 0) v = skip_pdf_ws(b, v, len);
        }
    } else {
        // The object's bytes, up to its "endobj", are in the window.
        b = d.data.get();
        len = e.endobj_off;
        v = e.dict_off;
    }
    if (b == nullptr || v < 0 || v + 1 >= len || b[v] != '<' || b[v + 1] != '<') return false;
    const int64_t close = find_dict_close(b, len, v, len);
    if (close < 0) return false;
    *out = Dict{b, len, v, close};
    return true;
}

// parse_int_at(b, len, pos), read directly when a digit stands at *pos
// (as at nearly every element of a /Kids array).
int64_t digits_at(const uint8_t *b, int64_t len, int64_t *pos) {
    int64_t p = *pos;
    if (p < 0 || p >= len || !is_digit(b[p])) return parse_int_at(b, len, pos);
    uint64_t value = 0;
    while (p < len && is_digit(b[p])) value = value * 10u + static_cast<uint64_t>(b[p++] - '0');
    *pos = p;
    return static_cast<int64_t>(value);
}

// Whether the /Kids array whose "[" is at `open` lists an object twice or
// lists `self`: the walk then passes over a node met again (a page listed
// twice counts twice, but which of them are nodes only their own bytes
// tell), so the root's /Count does not tell the pages it finds.
bool kids_repeat(const uint8_t *b, int64_t open, int64_t close, int64_t self) {
    std::vector<int64_t> kids;
    for (int64_t p = open + 1; p < close;) {
        p = skip_pdf_ws(b, p, close);
        if (p >= close || b[p] == ']') break;
        int64_t q = p;
        const int64_t v = digits_at(b, close, &q);
        if (q == p) {
            p++;
            continue;
        }
        q = skip_pdf_ws(b, q, close);
        if (q < close && is_digit(b[q])) {
            digits_at(b, close, &q);
            q = skip_pdf_ws(b, q, close);
        }
        if (q < close && b[q] == 'R') {
            if (v == self) return true;
            kids.push_back(v);
            q++;
        }
        p = q;
    }
    // Producers list kids in increasing order: then no object is listed
    // twice, and no sort is needed to tell.
    if (std::adjacent_find(kids.begin(), kids.end(), std::greater_equal<int64_t>()) == kids.end()) return false;
    std::sort(kids.begin(), kids.end());
    return std::adjacent_find(kids.begin(), kids.end()) != kids.end();
}

}  // namespace

namespace {

// The objects of a file read on demand, as count_pages reads them.
struct OnDemandSource {
    const OnDemandObjects &objects;
    int64_t root() const { return objects.root(); }
    size_t entries() const { return objects.chain_entries(); }
    bool dict(int64_t num, Dict *out) const { return object_dict(objects, num, out); }
};

// A file whose cross-reference data is one classic table (no /Prev, no
// /XRefStm, no /Encrypt in its trailer) laid out in the fixed 20-byte rows
// of a well-made table, so that the row of an object is found by its
// position: the count reads the rows of the few objects it reads and the
// table's subsection lines, not every row. Each row read is checked as the
// chain's reader checks it, and the position of each subsection line and
// of "trailer" confirms the layout; anything else gives no answer here,
// and the table is read whole (OnDemandSource).
class ClassicRows {
public:
    explicit ClassicRows(FileWindow *window) : w_(window), b_(window->data()), len_(window->size()) {}

    // Finds the table and reads its trailer; false when the file is not
    // laid out so.
    bool open();
    int64_t root() const { return root_; }
    // The rows of the table: at least the objects it defines in use.
    size_t entries() const { return rows_; }
    // The dictionary that is object num, at the header its row names
    // (number and generation checked), closed and followed by "endobj" or
    // "stream"; false otherwise.
    bool dict(int64_t num, Dict *out) const;

private:
    struct Subsection {
        int64_t first = 0;  // its first object number
        int64_t count = 0;  // its rows
        int64_t rows = 0;   // offset of its first row
    };
    // Makes [off, off + n) present, cut at the end of the file; false when
    // off is outside the file or the bytes cannot be read.
    bool need(int64_t off, int64_t n) const {
        if (off < 0 || off >= len_ || n <= 0) return false;
        return w_->need(off, std::min(n, len_ - off));
    }
    // The offset and generation of num from its row, false when no row
    // defines it in use or a row read does not check out.
    bool row_of(int64_t num, int64_t *off, int64_t *gen) const;

    FileWindow *w_;
    const uint8_t *b_;
    int64_t len_;
    std::vector<Subsection> subsections_;
    size_t rows_ = 0;
    int64_t root_ = 0;
};

// Bytes made present at once for a line of the table or an object's start.
constexpr int64_t row_span = 4096;

bool ClassicRows::open() {
    const int64_t lowest = len_ > startxref_window ? len_ - startxref_window : 0;
    if (len_ < 9 || !need(lowest, len_ - lowest)) return false;
    int64_t sx = -1;
    for (int64_t c = len_ - 9; c >= lowest; c--)
        if (std::memcmp(b_ + c, "startxref", 9) == 0) {
            sx = c;
            break;
        }
    if (sx < 0) return false;
    int64_t q = skip_pdf_ws(b_, sx + 9, len_);
    if (q >= len_ || !is_digit(b_[q])) return false;
    const int64_t x = parse_int_at(b_, len_, &q);
    if (x < 0 || x >= len_ || !need(x, row_span) || !kw_at(b_, x, len_, "xref")) return false;
    // Each subsection line, then its rows skipped by their size; the line
    // after them must be the next subsection's or "trailer".
    int64_t p = x + 4;
    for (;;) {
        if (!need(p, row_span)) return false;
        const int64_t lim = std::min(len_, p + row_span);
        p = skip_pdf_ws(b_, p, lim);
        if (p >= lim) return false;
        if (kw_at(b_, p, lim, "trailer")) break;
        if (!is_digit(b_[p]) || subsections_.size() >= static_cast<size_t>(quick_count_max_subsections)) return false;
        Subsection s;
        s.first = parse_int_at(b_, lim, &p);
        p = skip_pdf_ws(b_, p, lim);
        if (p >= lim || !is_digit(b_[p])) return false;
        s.count = parse_int_at(b_, lim, &p);
        if (s.first < 0 || s.count < 0 || s.count > (len_ - p) / 20 || s.first > max_indexed_object) return false;
        p = skip_pdf_ws(b_, p, lim);
        s.rows = p;
        p += s.count * 20;
        rows_ += static_cast<size_t>(s.count);
        subsections_.push_back(s);
    }
    const int64_t d = skip_pdf_ws(b_, p + 7, std::min(len_, p + row_span));
    if (!need(d, row_span) || d + 1 >= len_ || b_[d] != '<' || b_[d + 1] != '<') return false;
    int64_t close = -1;
    for (int64_t span = row_span; close < 0; span *= 4) {
        if (span > quick_count_max_object || !need(d, span)) return false;
        const int64_t lim = std::min(len_, d + span);
        close = find_dict_close(b_, lim, d, lim);
        if (close < 0 && lim == len_) return false;
    }
    if (dict_value(b_, d, close, "Prev") >= 0 || dict_value(b_, d, close, "XRefStm") >= 0 ||
        dict_value(b_, d, close, "Encrypt") >= 0)
        return false;
    root_ = ref_value(b_, dict_value(b_, d, close, "Root"), close);
    return root_ > 0;
}

bool ClassicRows::row_of(int64_t num, int64_t *off, int64_t *gen) const {
    if (num <= 0 || num > max_indexed_object) return false;
    // The first row in use of a number decides it, as the chain's reader
    // takes it; a free row decides nothing.
    for (const Subsection &s : subsections_) {
        if (num < s.first || num - s.first >= s.count) continue;
        const int64_t r = s.rows + (num - s.first) * 20;
        if (!need(r, 20) || r + 20 > len_ || !classic_row_at(b_, len_, r, off, gen) || !is_pdf_ws(b_[r + 18]) ||
            !is_pdf_ws(b_[r + 19]))
            return false;
        if (b_[r + 17] == 'f') continue;
        return *off > 0 && *off < len_ && *gen <= max_generation;
    }
    return false;
}

// Makes [off, off + n) of the window present, cut at the end of the file;
// false when off is outside the file or the bytes cannot be read.
bool need_bytes(FileWindow *w, int64_t off, int64_t n) {
    if (off < 0 || off >= w->size() || n <= 0) return false;
    return w->need(off, std::min(n, w->size() - off));
}

// The dictionary of the object num, generation gen, whose header a row puts
// at off: the header checked, the dictionary closed and followed by
// "endobj" or "stream"; false otherwise.
bool file_dict(FileWindow *w, int64_t num, int64_t off, int64_t gen, Dict *out) {
    const uint8_t *b = w->data();
    const int64_t len = w->size();
    if (off <= 0 || off >= len || !need_bytes(w, off - 1, row_span)) return false;
    for (int64_t span = row_span; span <= quick_count_max_object; span *= 4) {
        if (!need_bytes(w, off - 1, span + 1)) return false;
        const int64_t lim = std::min(len, off + span);
        int64_t hn = 0;
        int32_t hg = 0;
        const int64_t obj = header_obj_at(b, lim, off, &hn, &hg);
        if (obj < 0 || hn != num || hg != gen) return false;
        const int64_t v = skip_pdf_ws(b, obj + 3, lim);
        if (v + 1 >= lim || b[v] != '<' || b[v + 1] != '<') return false;
        const int64_t close = find_dict_close(b, lim, v, lim);
        const int64_t after = close < 0 ? lim : skip_pdf_ws(b, close + 2, lim);
        if (close >= 0 && after + 9 <= lim) {
            if (!kw_at(b, after, lim, "endobj") && !kw_at(b, after, lim, "stream")) return false;
            *out = Dict{b, close + 2, v, close};
            return true;
        }
        if (lim == len) return false;
    }
    return false;
}

bool ClassicRows::dict(int64_t num, Dict *out) const {
    int64_t off = 0, gen = 0;
    return row_of(num, &off, &gen) && file_dict(w_, num, off, gen, out);
}

// A file whose cross-reference data is one cross-reference stream (no
// /Prev, no /Encrypt, /Index subsections in increasing order that do not
// overlap), so that the row of an object is found by its position: row =
// rows before its subsection + (number - subsection's first), each sum(/W)
// bytes. The stream is decoded and every row checked as the chain's reader
// does, but no table of entries is made: the count reads the rows of the
// few objects it reads. An object in an object stream is cut from that
// stream's text as the on-demand reader cuts it (the last pair of the
// header table naming the number, up to the next pair's offset); the
// object stream's data must end at its direct /Length, confirmed by
// "endstream" and then "endobj". Anything else gives no answer here, and
// the table is made from the chain (OnDemandSource).
class StreamRows {
public:
    explicit StreamRows(FileWindow *window) : w_(window), b_(window->data()), len_(window->size()) {}

    // Finds the stream, checks and decodes it; false when the file is not
    // laid out so.
    bool open();
    int64_t root() const { return root_; }
    // The entries in use the stream defines.
    size_t entries() const { return entries_; }
    // The dictionary that is object num; false when it cannot be read here.
    bool dict(int64_t num, Dict *out) const;

private:
    struct Row {
        int64_t type = 0, f2 = 0, f3 = 0;
    };
    struct Text {
        int64_t container = 0;
        int64_t pairs = 0;  // the pairs of its header table, /N
        ObjstmExpansion x;
    };
    bool row_of(int64_t num, Row *r) const;
    // The expanded text of the object stream c (once), or null.
    const Text *text_of(int64_t c) const;

    FileWindow *w_;
    const uint8_t *b_;
    int64_t len_;
    int64_t fields_[3] = {};
    int64_t width_ = 0;
    std::vector<int64_t> index_;
    std::vector<uint8_t> rows_;  // the decoded rows, width_ bytes each
    size_t entries_ = 0;
    int64_t root_ = 0;
    mutable std::vector<std::unique_ptr<Text>> texts_;
};

bool StreamRows::open() {
    const int64_t lowest = len_ > startxref_window ? len_ - startxref_window : 0;
    if (len_ < 9 || !need_bytes(w_, lowest, len_ - lowest)) return false;
    int64_t sx = -1;
    for (int64_t c = len_ - 9; c >= lowest; c--)
        if (std::memcmp(b_ + c, "startxref", 9) == 0) {
            sx = c;
            break;
        }
    if (sx < 0) return false;
    int64_t q = skip_pdf_ws(b_, sx + 9, len_);
    if (q >= len_ || !is_digit(b_[q])) return false;
    const int64_t x = parse_int_at(b_, len_, &q);
    if (x <= 0 || x >= len_) return false;
    // The stream's dictionary, made present in growing spans.
    int64_t d = -1, close = -1, lim = 0;
    for (int64_t span = row_span;; span *= 4) {
        if (span > quick_count_max_object || !need_bytes(w_, x - 1, span + 1)) return false;
        lim = std::min(len_, x + span);
        int64_t num = 0;
        int32_t gen = 0;
        const int64_t obj = header_obj_at(b_, lim, x, &num, &gen);
        if (obj < 0) return false;
        d = skip_pdf_ws(b_, obj + 3, lim);
        if (d + 1 >= lim || b_[d] != '<' || b_[d + 1] != '<') return false;
        close = find_dict_close(b_, lim, d, lim);
        if (close >= 0 && close + row_span < lim) break;
        if (lim == len_) {
            if (close < 0) return false;
            break;
        }
    }
    if (!name_at(b_, dict_value(b_, d, close, "Type"), close, "XRef") || dict_value(b_, d, close, "Prev") >= 0 ||
        dict_value(b_, d, close, "Encrypt") >= 0)
        return false;
    root_ = ref_value(b_, dict_value(b_, d, close, "Root"), close);
    if (root_ <= 0) return false;
    const int64_t size = direct_int(b_, lim, dict_value(b_, d, close, "Size"), close);
    if (size < 0 || size > max_indexed_object + 1) return false;
    std::vector<int64_t> w;
    if (!int_array(b_, lim, dict_value(b_, d, close, "W"), close, 3, &w) || w.size() != 3) return false;
    for (size_t k = 0; k < 3; k++) {
        if (w[k] < 0 || w[k] > xref_max_field_width) return false;
        fields_[k] = w[k];
    }
    width_ = w[0] + w[1] + w[2];
    if (width_ == 0) return false;
    const int64_t iv = dict_value(b_, d, close, "Index");
    if (iv >= 0) {
        if (!int_array(b_, lim, iv, close, 2 * xref_max_index_pairs, &index_) || index_.size() % 2 != 0) return false;
    } else {
        index_ = {0, size};
    }
    if (index_.size() / 2 > static_cast<size_t>(quick_count_max_subsections)) return false;
    int64_t rows = 0, after = 0;
    for (size_t k = 0; k < index_.size(); k += 2) {
        if (index_[k] < after || index_[k + 1] < 0 || index_[k] > max_indexed_object ||
            index_[k + 1] > max_indexed_object + 1)
            return false;
        after = index_[k] + index_[k + 1];
        rows += index_[k + 1];
    }
    const int filter = flate_filter(b_, d, close);
    if (filter < 0) return false;
    int64_t predictor = 1, columns = 1;
    int64_t pv = dict_value(b_, d, close, "DecodeParms");
    if (pv >= 0 && b_[pv] == '[') pv = skip_pdf_ws(b_, pv + 1, close);
    if (pv >= 0 && pv + 1 < close && b_[pv] == '<' && b_[pv + 1] == '<') {
        const int64_t pclose = find_dict_close(b_, lim, pv, close);
        if (pclose < 0) return false;
        const int64_t v = dict_value(b_, pv, pclose, "Predictor");
        if (v >= 0 && (predictor = direct_int(b_, lim, v, pclose)) < 0) return false;
        const int64_t c = dict_value(b_, pv, pclose, "Columns");
        if (c >= 0 && (columns = direct_int(b_, lim, c, pclose)) < 0) return false;
        const int64_t colors = dict_value(b_, pv, pclose, "Colors");
        if (colors >= 0 && direct_int(b_, lim, colors, pclose) != 1) return false;
        const int64_t bpc = dict_value(b_, pv, pclose, "BitsPerComponent");
        if (bpc >= 0 && direct_int(b_, lim, bpc, pclose) != 8) return false;
    } else if (pv >= 0 && !kw_at(b_, pv, close, "null")) {
        return false;
    }
    if (predictor != 1 && (predictor < 10 || predictor > 15)) return false;
    if (columns < 1 || columns > xref_max_predictor_columns) return false;
    if (predictor >= 10 && columns != width_) return false;
    if (rows > (len_ + 1) * 64 / width_) return false;
    // The data ends at its direct /Length, which "endstream" confirms.
    const int64_t s = stream_data_at(b_, close, lim);
    const int64_t declared = direct_int(b_, lim, dict_value(b_, d, close, "Length"), close);
    if (s < 0 || declared < 0 || declared > len_ - s || !need_bytes(w_, s, declared + row_span)) return false;
    int64_t e = s + declared;
    const int64_t elim = std::min(len_, s + declared + row_span);
    while (e < elim && is_pdf_ws(b_[e])) e++;
    if (!kw_at(b_, e, elim, "endstream")) return false;
    std::vector<uint8_t> raw;
    if (filter == 1) {
        const uint64_t want = static_cast<uint64_t>(rows) * static_cast<uint64_t>(predictor >= 10 ? columns + 1 : width_) + 4096;
        ObjstmExpansion xp = expand_object_stream(b_ + s, static_cast<uint64_t>(declared), want, w_->inflater());
        if (!xp.ok) return false;
        raw.assign(xp.text.get(), xp.text.get() + xp.len);
    } else {
        raw.assign(b_ + s, b_ + s + declared);
    }
    if (predictor >= 10) {
        if (!undo_png(raw, columns, &rows_)) return false;
    } else {
        rows_ = std::move(raw);
    }
    if (static_cast<int64_t>(rows_.size() / static_cast<size_t>(width_)) < rows) return false;
    // Every row, checked as the chain's reader checks it; the entries in
    // use are those it records.
    size_t r = 0;
    for (size_t k = 0; k < index_.size(); k += 2)
        for (int64_t i = 0; i < index_[k + 1]; i++, r++) {
            Row row;
            const uint8_t *p = rows_.data() + r * static_cast<size_t>(width_);
            uint64_t v[3] = {};
            for (int f = 0; f < 3; f++) {
                for (int64_t j = 0; j < fields_[f]; j++) v[f] = (v[f] << 8) | *p++;
                if (v[f] > static_cast<uint64_t>(INT64_MAX)) return false;
            }
            row.type = fields_[0] == 0 ? 1 : static_cast<int64_t>(v[0]);
            row.f2 = static_cast<int64_t>(v[1]);
            row.f3 = static_cast<int64_t>(v[2]);
            const int64_t num = index_[k] + i;
            if (row.type == 1 && (row.f2 <= 0 || row.f2 >= len_ || row.f3 < 0 || row.f3 > max_generation)) return false;
            if (row.type == 2 && (row.f2 <= 0 || row.f2 > max_indexed_object)) return false;
            if (num > max_indexed_object) return false;
            if (num == 0 || (row.type != 1 && row.type != 2)) continue;
            if (row.f3 > INT32_MAX || num >= len_) return false;
            entries_++;
        }
    rows_.resize(r * static_cast<size_t>(width_));
    rows_.shrink_to_fit();
    return entries_ > 0;
}

bool StreamRows::row_of(int64_t num, Row *r) const {
    if (num <= 0) return false;
    int64_t before = 0;
    for (size_t k = 0; k < index_.size(); before += index_[k + 1], k += 2) {
        if (num < index_[k] || num - index_[k] >= index_[k + 1]) continue;
        const uint8_t *p = rows_.data() + static_cast<size_t>(before + num - index_[k]) * static_cast<size_t>(width_);
        uint64_t v[3] = {};
        for (int f = 0; f < 3; f++)
            for (int64_t j = 0; j < fields_[f]; j++) v[f] = (v[f] << 8) | *p++;
        r->type = fields_[0] == 0 ? 1 : static_cast<int64_t>(v[0]);
        r->f2 = static_cast<int64_t>(v[1]);
        r->f3 = static_cast<int64_t>(v[2]);
        return r->type == 1 || r->type == 2;
    }
    return false;
}

const StreamRows::Text *StreamRows::text_of(int64_t c) const {
    for (const auto &t : texts_)
        if (t->container == c) return t->x.ok ? t.get() : nullptr;
    auto t = std::make_unique<Text>();
    t->container = c;
    Text *made = t.get();
    texts_.push_back(std::move(t));
    Row row;
    Dict cd;
    if (!row_of(c, &row) || row.type != 1 || !file_dict(w_, c, row.f2, row.f3, &cd)) return nullptr;
    const int64_t d = cd.open, close = cd.close;
    // The keys the whole-file expansion reads by their first occurrence
    // must each occur once, at the top level.
    for (const char *key : {"Length", "N", "First", "Filter"}) {
        const int64_t h = find_name(b_, len_, d, close, key);
        if (h >= 0 && find_name(b_, len_, h + 1, close, key) >= 0) return nullptr;
        if ((h >= 0) != (dict_value(b_, d, close, key) >= 0)) return nullptr;
    }
    if (find_name(b_, len_, d, close, "ObjStm") < 0 || find_name(b_, len_, d, close, "DecodeParms") >= 0 ||
        (dict_value(b_, d, close, "Filter") >= 0 && flate_filter(b_, d, close) != 1))
        return nullptr;
    const int64_t n = direct_int(b_, len_, dict_value(b_, d, close, "N"), close);
    const int64_t first = direct_int(b_, len_, dict_value(b_, d, close, "First"), close);
    if (n <= 0 || first <= 0) return nullptr;
    if (!need_bytes(w_, close, row_span)) return nullptr;
    const int64_t s = stream_data_at(b_, close, std::min(len_, close + row_span));
    const int64_t declared = direct_int(b_, len_, dict_value(b_, d, close, "Length"), close);
    if (s < 0 || declared <= 0 || declared > len_ - s || !need_bytes(w_, s, declared + row_span)) return nullptr;
    const int64_t elim = std::min(len_, s + declared + row_span);
    int64_t e = s + declared;
    while (e < elim && (b_[e] == '\t' || b_[e] == '\n' || b_[e] == '\r' || b_[e] == ' ')) e++;
    if (!kw_at(b_, e, elim, "endstream")) return nullptr;
    e = skip_pdf_ws(b_, e + 9, elim);
    if (!kw_at(b_, e, elim, "endobj")) return nullptr;
    if (dict_value(b_, d, close, "Filter") < 0) {
        made->x.text.reset(static_cast<uint8_t *>(std::malloc(static_cast<size_t>(declared))));
        if (!made->x.text) return nullptr;
        std::memcpy(made->x.text.get(), b_ + s, static_cast<size_t>(declared));
        made->x.len = static_cast<uint64_t>(declared);
        made->x.ok = true;
    } else {
        made->x = expand_object_stream(b_ + s, static_cast<uint64_t>(declared), objstm_max_total_expanded, w_->inflater());
    }
    if (!made->x.ok) return nullptr;
    // Exactly /N pairs must be read, as the whole-file expansion reads them.
    const uint8_t *text = made->x.text.get();
    const int64_t text_len = static_cast<int64_t>(made->x.len);
    int64_t pos = 0;
    for (int64_t k = 0; k < n; k++) {
        int64_t before = pos;
        parse_int_at(text, text_len, &pos);
        if (pos == before) return nullptr;
        before = pos;
        parse_int_at(text, text_len, &pos);
        if (pos == before) return nullptr;
    }
    made->pairs = n;
    return made;
}

bool StreamRows::dict(int64_t num, Dict *out) const {
    Row row;
    if (!row_of(num, &row)) return false;
    if (row.type == 1) return file_dict(w_, num, row.f2, row.f3, out);
    const Text *t = text_of(row.f2);
    if (t == nullptr) return false;
    // The header table again: the last pair naming num decides its text.
    const uint8_t *text = t->x.text.get();
    const int64_t text_len = static_cast<int64_t>(t->x.len);
    Row c;
    Dict cd;
    if (!row_of(row.f2, &c) || !file_dict(w_, row.f2, c.f2, c.f3, &cd)) return false;
    const int64_t n = t->pairs;
    const int64_t first = direct_int(b_, len_, dict_value(b_, cd.open, cd.close, "First"), cd.close);
    std::vector<int64_t> nums, offs;
    int64_t pos = 0;
    for (int64_t k = 0; k < n; k++) {
        nums.push_back(parse_int_at(text, text_len, &pos));
        offs.push_back(parse_int_at(text, text_len, &pos));
    }
    int64_t start = -1, stop = -1;
    for (int64_t k = 0; k < n; k++) {
        int64_t a = 0;
        if (__builtin_add_overflow(first, offs[static_cast<size_t>(k)], &a) || a < 0 || a >= text_len) continue;
        int64_t z = text_len, next = 0;
        if (k + 1 < n && !__builtin_add_overflow(first, offs[static_cast<size_t>(k + 1)], &next) && next < z) z = next;
        if (a >= z || nums[static_cast<size_t>(k)] != num) continue;
        start = a;
        stop = z;
    }
    if (start < 0) return false;
    const uint8_t *b = text + start;
    const int64_t len = stop - start;
    int64_t v = skip_pdf_ws(b, 0, len);
    while (v >= 0 && v < len && b[v] == '%') {
        v = skip_comment(b, v, len);
        if (v >= 0) v = skip_pdf_ws(b, v, len);
    }
    if (v < 0 || v + 1 >= len || b[v] != '<' || b[v + 1] != '<') return false;
    const int64_t cl = find_dict_close(b, len, v, len);
    if (cl < 0) return false;
    *out = Dict{b, len, v, cl};
    return true;
}

template <class Source>
int64_t count_pages(const Source &objects) {
    const int64_t root = objects.root();
    Dict catalog;
    if (!objects.dict(root, &catalog) || !name_at(catalog.b, catalog.value("Type"), catalog.close, "Catalog"))
        return -1;
    const int64_t pages = ref_value(catalog.b, catalog.value("Pages"), catalog.close);
    Dict node;
    if (pages <= 0 || !objects.dict(pages, &node) || !name_at(node.b, node.value("Type"), node.close, "Pages"))
        return -1;
    const int64_t kids = node.value("Kids");
    if (kids < 0 || node.b[kids] != '[') return -1;
    const int64_t first_kid = skip_pdf_ws(node.b, kids + 1, node.close);
    if (first_kid >= node.close || node.b[first_kid] == ']') return -1;
    if (kids_repeat(node.b, kids, node.close, pages)) return -1;
    const int64_t count = direct_int(node.b, node.len, node.value("Count"), node.close);
    if (count < 1 || count > INT32_MAX || count > static_cast<int64_t>(objects.entries())) return -1;
    // The tree must lead to a page: each node's first kid, down from the
    // root, is a /Type /Pages node with a /Count of at least 1 and no more
    // than its parent's, whose /Kids list an object twice, or a page.
    std::vector<int64_t> path = {pages};
    int64_t above = count;
    for (int depth = 0;; depth++) {
        const int64_t kid = ref_value(node.b, skip_pdf_ws(node.b, node.value("Kids") + 1, node.close), node.close);
        if (kid <= 0 || depth == quick_count_max_depth) return -1;
        if (std::find(path.begin(), path.end(), kid) != path.end()) return -1;  // a node met again
        Dict next;
        if (!objects.dict(kid, &next)) return -1;
        if (name_at(next.b, next.value("Type"), next.close, "Page")) return count;
        if (!name_at(next.b, next.value("Type"), next.close, "Pages")) return -1;
        const int64_t below = direct_int(next.b, next.len, next.value("Count"), next.close);
        const int64_t list = next.value("Kids");
        if (below < 1 || below > above || list < 0 || next.b[list] != '[' ||
            kids_repeat(next.b, list, next.close, kid))
            return -1;
        path.push_back(kid);
        above = below;
        node = next;
    }
}

}  // namespace

int64_t stream_rows_page_count(FileWindow *window) {
    StreamRows rows(window);
    return rows.open() ? count_pages(rows) : -1;
}

int64_t quick_page_count(FileWindow *window) {
    {
        ClassicRows rows(window);
        if (rows.open())
            if (const int64_t n = count_pages(rows); n > 0) return n;
    }
    if (const int64_t n = stream_rows_page_count(window); n > 0) return n;
    OnDemandObjects objects;
    if (!objects.open(window)) return -1;
    try {
        return count_pages(OnDemandSource{objects});
    } catch (const NeedsWholeFile &) {
        return -1;
    }
}

}  // namespace quirecut::product
