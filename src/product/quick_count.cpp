#include "product/quick_count.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "lex.hpp"
#include "limits.hpp"
#include "load/chain.hpp"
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

bool ClassicRows::dict(int64_t num, Dict *out) const {
    int64_t off = 0, gen = 0;
    if (!row_of(num, &off, &gen) || !need(off - 1, row_span)) return false;
    for (int64_t span = row_span; span <= quick_count_max_object; span *= 4) {
        if (!need(off - 1, span + 1)) return false;
        const int64_t lim = std::min(len_, off + span);
        int64_t hn = 0;
        int32_t hg = 0;
        const int64_t obj = header_obj_at(b_, lim, off, &hn, &hg);
        if (obj < 0 || hn != num || hg != gen) return false;
        const int64_t v = skip_pdf_ws(b_, obj + 3, lim);
        if (v + 1 >= lim || b_[v] != '<' || b_[v + 1] != '<') return false;
        const int64_t close = find_dict_close(b_, lim, v, lim);
        const int64_t after = close < 0 ? lim : skip_pdf_ws(b_, close + 2, lim);
        if (close >= 0 && after + 9 <= lim) {
            if (!kw_at(b_, after, lim, "endobj") && !kw_at(b_, after, lim, "stream")) return false;
            *out = Dict{b_, close + 2, v, close};
            return true;
        }
        if (lim == len_) return false;
    }
    return false;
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

int64_t quick_page_count(FileWindow *window) {
    {
        ClassicRows rows(window);
        if (rows.open())
            if (const int64_t n = count_pages(rows); n > 0) return n;
    }
    OnDemandObjects objects;
    if (!objects.open(window)) return -1;
    try {
        return count_pages(OnDemandSource{objects});
    } catch (const NeedsWholeFile &) {
        return -1;
    }
}

}  // namespace quirecut::product
