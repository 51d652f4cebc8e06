// Reading the document outline: the items in document order with the page
// each one's destination shows.
//
// An item's destination is its /Dest, or the /D of a GoTo action in /A; it
// is an explicit destination (an array whose first element is the page), or
// a name or string looked up in the catalog's /Dests dictionary or the
// /Names /Dests name tree. Every walk is bounded: visited objects are not
// entered twice, so cycles in /First, /Next or the name tree end.
#include <string>
#include <unordered_set>
#include <vector>

#include "product/product.hpp"
#include "product/text_string.hpp"

namespace quirecut::product {

namespace {

constexpr int max_outline_depth = 64;
constexpr size_t max_outline_items = 1000000;

struct OutlineReader {
    const Document &doc;
    pdf::Value catalog;
    std::unordered_set<int64_t> visited;
    std::vector<OutlineEntry> items;

    // Looks name up in a name tree (/Names pairs, /Kids, bounded).
    bool name_tree_lookup(const pdf::Value &node_in, const std::string &name, pdf::Value *out,
                          std::unordered_set<int64_t> *seen, int depth) const {
        if (depth > 64) return false;
        pdf::Value node = doc.deref(node_in);
        if (node_in.is_ref() && !seen->insert(node_in.i).second) return false;
        if (const pdf::Value *names = node.get("Names"); names != nullptr) {
            pdf::Value arr = doc.deref(*names);
            for (size_t k = 0; k + 1 < arr.a.size(); k += 2) {
                pdf::Value key = doc.deref(arr.a[k]);
                if (key.kind == pdf::Kind::string && key.s == name) {
                    *out = doc.deref(arr.a[k + 1]);
                    return true;
                }
            }
        }
        if (const pdf::Value *kids = node.get("Kids"); kids != nullptr) {
            pdf::Value arr = doc.deref(*kids);
            for (const pdf::Value &kid : arr.a) {
                pdf::Value k = doc.deref(kid);
                if (const pdf::Value *limits = k.get("Limits"); limits != nullptr) {
                    pdf::Value lim = doc.deref(*limits);
                    if (lim.a.size() == 2 && lim.a[0].kind == pdf::Kind::string && lim.a[1].kind == pdf::Kind::string &&
                        (name < lim.a[0].s || name > lim.a[1].s))
                        continue;
                }
                if (name_tree_lookup(kid, name, out, seen, depth + 1)) return true;
            }
        }
        return false;
    }

    // The page a destination (explicit, named) shows: 1-based, or 0.
    int32_t dest_page(const pdf::Value &dest_in, int depth = 0) const {
        if (depth > 4) return 0;
        pdf::Value dest = doc.deref(dest_in);
        if (dest.is_array()) {
            if (!dest.a.empty() && dest.a[0].is_ref()) return doc.page_index_of(dest.a[0].i);
            return 0;
        }
        if (dest.is_dict()) {  // a named destination's value may be << /D [...] >>
            if (const pdf::Value *d = dest.get("D")) return dest_page(*d, depth + 1);
            return 0;
        }
        if (dest.kind == pdf::Kind::name || dest.kind == pdf::Kind::string) {
            pdf::Value found;
            if (dest.kind == pdf::Kind::name) {
                if (const pdf::Value *dests = catalog.get("Dests")) {
                    pdf::Value dd = doc.deref(*dests);
                    if (const pdf::Value *v = dd.get(dest.s)) return dest_page(*v, depth + 1);
                }
            }
            if (const pdf::Value *names = catalog.get("Names")) {
                pdf::Value nd = doc.deref(*names);
                if (const pdf::Value *tree = nd.get("Dests")) {
                    std::unordered_set<int64_t> seen;
                    if (name_tree_lookup(*tree, dest.s, &found, &seen, 0)) return dest_page(found, depth + 1);
                }
            }
        }
        return 0;
    }

    int32_t item_page(const pdf::Value &item) const {
        if (const pdf::Value *dest = item.get("Dest")) return dest_page(*dest);
        if (const pdf::Value *action = item.get("A")) {
            pdf::Value a = doc.deref(*action);
            const pdf::Value *s = a.get("S");
            if (s != nullptr && s->is_name("GoTo"))
                if (const pdf::Value *d = a.get("D")) return dest_page(*d);
        }
        return 0;
    }

    void walk(const pdf::Value &first, int level) {
        if (level > max_outline_depth) return;
        pdf::Value ref = first;
        while (ref.is_ref() && items.size() < max_outline_items) {
            if (!visited.insert(ref.i).second) return;
            pdf::Value item;
            if (!doc.resolve(ref.i, &item) || !item.is_dict()) return;
            OutlineEntry entry;
            entry.level = level;
            if (const pdf::Value *t = item.get("Title")) {
                pdf::Value title = doc.deref(*t);
                if (title.kind == pdf::Kind::string) entry.title = text_string_to_utf8(title.s);
            }
            entry.page = item_page(item);
            items.push_back(std::move(entry));
            if (const pdf::Value *child = item.get("First")) walk(*child, level + 1);
            const pdf::Value *next = item.get("Next");
            if (next == nullptr) return;
            ref = *next;
        }
    }
};

}  // namespace

std::vector<OutlineEntry> Document::outline() const {
    OutlineReader reader{*this, {}, {}, {}};
    if (!resolve(doc_.catalog, &reader.catalog)) return {};
    const pdf::Value *outlines = reader.catalog.get("Outlines");
    if (outlines == nullptr) return {};
    pdf::Value root = deref(*outlines);
    if (outlines->is_ref()) reader.visited.insert(outlines->i);
    if (const pdf::Value *first = root.get("First")) reader.walk(*first, 1);
    return std::move(reader.items);
}

}  // namespace quirecut::product
