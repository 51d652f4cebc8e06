#include "product/quick_count.hpp"

#include <algorithm>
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

namespace {

int64_t count_pages(const OnDemandObjects &objects) {
    const int64_t root = objects.root();
    Dict catalog;
    if (!object_dict(objects, root, &catalog) || !name_at(catalog.b, catalog.value("Type"), catalog.close, "Catalog"))
        return -1;
    const int64_t pages = ref_value(catalog.b, catalog.value("Pages"), catalog.close);
    Dict node;
    if (pages <= 0 || !object_dict(objects, pages, &node) || !name_at(node.b, node.value("Type"), node.close, "Pages"))
        return -1;
    const int64_t kids = node.value("Kids");
    if (kids < 0 || node.b[kids] != '[') return -1;
    const int64_t first_kid = skip_pdf_ws(node.b, kids + 1, node.close);
    if (first_kid >= node.close || node.b[first_kid] == ']') return -1;
    if (kids_repeat(node.b, kids, node.close, pages)) return -1;
    const int64_t count = direct_int(node.b, node.len, node.value("Count"), node.close);
    if (count < 1 || count > INT32_MAX || count > static_cast<int64_t>(objects.chain_entries())) return -1;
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
        if (!object_dict(objects, kid, &next)) return -1;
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
    OnDemandObjects objects;
    if (!objects.open(window)) return -1;
    try {
        return count_pages(objects);
    } catch (const NeedsWholeFile &) {
        return -1;
    }
}

}  // namespace quirecut::product
