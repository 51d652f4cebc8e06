#include "product/quick_count.hpp"

#include <algorithm>
#include <vector>

#include "lex.hpp"
#include "limits.hpp"
#include "load/objstm.hpp"

namespace quirecut::product {

namespace {

// An object is read over a span of the file from its header, four times
// wider at each try, until what was read ends read_span_slack inside the
// span.
constexpr int64_t first_span = FileWindow::block;

// A dictionary: the bytes holding it (the file, or an expanded object
// stream) and the offsets of its "<<" and of the first '>' of its ">>".
struct Dict {
    const uint8_t *b = nullptr;
    int64_t len = 0;
    int64_t open = -1;
    int64_t close = -1;

    int64_t value(const char *key) const { return dict_value(b, open, close, key); }
};

class ObjectReader {
public:
    ObjectReader(FileWindow *window, const XrefTable &table) : w_(window), table_(table) {}

    // The dictionary that is object num.
    bool dict(int64_t num, Dict *out) {
        const XrefEntry *e = find_xref_entry(table_, num);
        if (e == nullptr) return false;
        if (e->type == 1) return file_object(e->field2, num, static_cast<int32_t>(e->field3), out, nullptr);
        return e->type == 2 && packed_object(e->field2, num, out);
    }

private:
    // Reads the object of the header at off (number num, generation gen):
    // its dictionary into *out, or, when out is null, the integer that is
    // its value into *value.
    bool file_object(int64_t off, int64_t num, int32_t gen, Dict *out, int64_t *value) {
        const uint8_t *b = w_->data();
        const int64_t len = w_->size();
        for (int64_t span = first_span;; span *= 4) {
            const int64_t lim = span >= len - off ? len : off + span;
            if (!w_->need(off - read_span_slack, lim - off + read_span_slack)) return false;
            int64_t n = 0, reach = -1;
            int32_t g = 0;
            const int64_t obj = header_obj_at(b, lim, off, &n, &g);
            if (obj >= 0 && (n != num || g != gen)) return false;  // another object stands there
            if (obj >= 0) {
                const int64_t v = skip_pdf_ws(b, obj + 3, lim);
                if (out == nullptr) {
                    int64_t q = v;
                    *value = v < lim && is_digit(b[v]) ? parse_int_at(b, lim, &q) : -1;
                    reach = q;
                } else if (v + 1 < lim && b[v] == '<' && b[v + 1] == '<') {
                    const int64_t close = find_dict_close(b, lim, v, lim);
                    if (close >= 0) *out = Dict{b, lim, v, close};
                    reach = close >= 0 ? close + 2 : -1;
                }
            }
            if (reach >= 0 && reach + read_span_slack <= lim) return true;
            if (lim == len) return reach >= 0;
        }
    }

    // Object num in the object stream that is object c.
    bool packed_object(int64_t c, int64_t num, Dict *out) {
        const XrefEntry *ce = find_xref_entry(table_, c);
        if (ce == nullptr || ce->type != 1) return false;
        Dict cd;
        if (!file_object(ce->field2, c, static_cast<int32_t>(ce->field3), &cd, nullptr)) return false;
        if (!name_at(cd.b, cd.value("Type"), cd.close, "ObjStm") || cd.value("DecodeParms") >= 0) return false;
        const int64_t n = direct_int(cd.b, cd.len, cd.value("N"), cd.close);
        const int64_t first = direct_int(cd.b, cd.len, cd.value("First"), cd.close);
        if (n < 1 || first < 0) return false;
        const int filter = flate_filter(cd.b, cd.open, cd.close);
        if (filter < 0) return false;
        const bool flate = filter == 1;
        const int64_t lv = cd.value("Length");
        int64_t length = direct_int(cd.b, cd.len, lv, cd.close);
        if (length < 0) {
            const int64_t ln = ref_value(cd.b, lv, cd.close);
            const XrefEntry *le = ln > 0 ? find_xref_entry(table_, ln) : nullptr;
            if (le == nullptr || le->type != 1 ||
                !file_object(le->field2, ln, static_cast<int32_t>(le->field3), nullptr, &length) || length < 0)
                return false;
        }
        // The data, confirmed by "endstream" after its /Length.
        const uint8_t *b = w_->data();
        const int64_t len = w_->size();
        const int64_t s = stream_data_at(b, cd.close, cd.len);
        if (s < 0 || length > len - s || !w_->need(s, length + read_span_slack)) return false;
        int64_t q = s + length;
        while (q < len && q < s + length + read_span_slack && is_pdf_ws(b[q])) q++;
        if (!kw_at(b, q, std::min(len, s + length + read_span_slack), "endstream")) return false;
        ObjstmExpansion xp;
        if (flate) {
            xp = expand_object_stream(b + s, static_cast<uint64_t>(length), objstm_max_total_expanded);
            if (!xp.ok) return false;
        }
        const uint8_t *t = flate ? xp.text.get() : b + s;
        const int64_t tlen = flate ? static_cast<int64_t>(xp.len) : length;
        if (first > tlen) return false;
        // The header: n pairs "number offset"; num must be among them once.
        int64_t p = 0, at = -1;
        for (int64_t k = 0; k < n; k++) {
            const int64_t on = parse_int_at(t, first, &p);
            const int64_t oo = parse_int_at(t, first, &p);
            if (on < 0 || oo < 0) return false;
            if (on == num) {
                if (at >= 0) return false;
                at = oo;
            }
        }
        if (at < 0 || at > tlen - first) return false;
        // Comments may stand before the object (qpdf's QDF mode names each
        // object and page so).
        int64_t v = skip_pdf_ws(t, first + at, tlen);
        while (v >= 0 && v < tlen && t[v] == '%') {
            v = skip_comment(t, v, tlen);
            if (v >= 0) v = skip_pdf_ws(t, v, tlen);
        }
        if (v < 0) return false;
        if (v + 1 >= tlen || t[v] != '<' || t[v + 1] != '<') return false;
        const int64_t close = find_dict_close(t, tlen, v, tlen);
        if (close < 0) return false;
        if (flate) {
            texts_.push_back(std::move(xp.text));
            t = texts_.back().get();
        }
        *out = Dict{t, tlen, v, close};
        return true;
    }

    FileWindow *w_;
    const XrefTable &table_;
    std::vector<TextBuf> texts_;  // expanded streams the dictionaries read stand in
};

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
        const int64_t v = parse_int_at(b, close, &q);
        if (q == p) {
            p++;
            continue;
        }
        q = skip_pdf_ws(b, q, close);
        if (q < close && is_digit(b[q])) {
            parse_int_at(b, close, &q);
            q = skip_pdf_ws(b, q, close);
        }
        if (q < close && b[q] == 'R') {
            if (v == self) return true;
            kids.push_back(v);
            q++;
        }
        p = q;
    }
    std::sort(kids.begin(), kids.end());
    return std::adjacent_find(kids.begin(), kids.end()) != kids.end();
}

}  // namespace

int64_t quick_page_count(FileWindow *window) {
    XrefTable table;
    ChainFacts facts;
    if (!read_xref_chain(window->data(), window->size(), window, &table, &facts) || facts.encrypted) return -1;
    const int64_t root = facts.root();
    if (root <= 0) return -1;
    ObjectReader objects(window, table);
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
    if (count < 1 || count > INT32_MAX || count > static_cast<int64_t>(table.entries.size())) return -1;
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

}  // namespace quirecut::product
