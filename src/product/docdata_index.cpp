// Building the per-document index of document-level data (docdata_index.hpp).
//
// Relies on Document::resolve/deref for object values (strings decrypted)
// and page_index_of for destinations. Every walk keeps a set of visited
// object numbers and a depth bound; an object that cannot be read ends the
// branch it is on, never the build.
#include "product/docdata_index.hpp"

#include "product/on_demand.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>

#include "lex.hpp"
#include "object/parse.hpp"
#include "product/product.hpp"

namespace quirecut::product {

// Counting sort of (page, item) pairs. Afterwards the items of page p lie in items from start[p]
// up to but not including start[p + 1], in the order they were given. With three pages and the
// pairs (2,7), (1,8), (2,9), start becomes 0, 0, 1, 3, 3 and items becomes 8, 7, 9. Pairs whose
// page is outside 1..page_count, such as the 0 that stands for no page, are dropped.
void PageBuckets::build(int32_t page_count, const std::vector<std::pair<int32_t, int32_t>> &page_item) {
    const size_t n = static_cast<size_t>(page_count > 0 ? page_count : 0);
    // Two slots more than pages: the count of page n goes into slot n + 1, and slot 0 stays unused
    // because pages are 1-based.
    start.assign(n + 2, 0);
    for (const auto &[page, item] : page_item)
        if (page >= 1 && static_cast<size_t>(page) <= n) start[static_cast<size_t>(page) + 1]++;
    for (size_t k = 1; k < start.size(); k++) start[k] += start[k - 1];
    items.assign(start.back(), 0);
    // A moving copy of the write positions, so that start itself still marks where each page
    // begins once the items are placed.
    std::vector<uint32_t> fill(start.begin(), start.end());
    for (const auto &[page, item] : page_item)
        if (page >= 1 && static_cast<size_t>(page) <= n) items[fill[static_cast<size_t>(page)]++] = item;
}

// Resolves a destination to a page number, 0 when it leads to none. Names are not followed
// recursively: they are answered from the two maps that Builder::dests fills, so before that step
// only explicit destinations give a page.
int32_t DocDataIndex::dest_page(const Document &doc, const pdf::Value &dest_in, int depth) const {
    // The depth grows only through nested /D dictionaries, which could otherwise refer back to
    // themselves without end.
    if (depth > 4) return 0;
    pdf::Value dest = doc.deref(dest_in);
    if (dest.is_array()) {
        // Only a reference to a page object counts; an array that starts with a plain page number
        // yields 0.
        if (!dest.a.empty() && dest.a[0].is_ref()) return doc.page_index_of(dest.a[0].i);
        return 0;
    }
    if (dest.is_dict()) {  // a named destination's value may be << /D [...] >>
        if (const pdf::Value *d = dest.get("D")) return dest_page(doc, *d, depth + 1);
        return 0;
    }
    if (dest.kind == pdf::Kind::name || dest.kind == pdf::Kind::string) {
        // Names were looked up in /Dests (PDF 1.1), strings in the name tree;
        // producers mix them, so each falls back on the other.
        const auto &first = dest.kind == pdf::Kind::name ? dict_dest_page : tree_dest_page;
        const auto &second = dest.kind == pdf::Kind::name ? tree_dest_page : dict_dest_page;
        // A name found here ends the lookup even when its stored page is 0; the other map is asked
        // only when the name is missing altogether.
        if (auto it = first.find(dest.s); it != first.end()) return it->second;
        if (auto it = second.find(dest.s); it != second.end()) return it->second;
    }
    return 0;
}

// Page that an outline item or annotation leads to. /Dest takes precedence over /A, and the only
// action followed is GoTo. *goes_to reports that a jump within the document is meant, even when
// its page cannot be found and the result is 0, so callers can tell a dead jump from no jump.
int32_t DocDataIndex::target_page(const Document &doc, const pdf::Value &dict, bool *goes_to) const {
    *goes_to = false;
    if (const pdf::Value *dest = dict.get("Dest")) {
        *goes_to = true;
        return dest_page(doc, *dest);
    }
    if (const pdf::Value *action = dict.get("A")) {
        pdf::Value a = doc.deref(*action);
        const pdf::Value *s = a.get("S");
        if (s != nullptr && s->is_name("GoTo")) {
            *goes_to = true;
            if (const pdf::Value *d = a.get("D")) return dest_page(doc, *d);
        }
    }
    return 0;
}

namespace {

// Runs f, returning what ended it: the caller records it, so that no
// exception leaves a once-function (which ends the process).
template <typename F>
DocDataIndex::Stop run_stopping(F &&f) {
    try {
        f();
        return DocDataIndex::Stop::none;
    } catch (const NeedsWholeFile &) {
        return DocDataIndex::Stop::whole_file;
    } catch (const std::bad_alloc &) {
        return DocDataIndex::Stop::out_of_memory;
    }
}

// The trailer dictionary at a cross-reference offset: the one after
// "trailer" for a classic section, the stream's dictionary for a
// cross-reference stream.
bool trailer_at(const PdfDoc &pdf, int64_t off, pdf::Value *out) {
    const uint8_t *d = pdf.data.get();
    const int64_t len = pdf.len;
    // The offset was read from the file itself, so it is checked before any byte is touched.
    if (off < 0 || off >= len) return false;
    int64_t p = off;
    while (p < len && (d[p] == ' ' || d[p] == '\r' || d[p] == '\n' || d[p] == '\t')) p++;
    if (len - p >= 4 && std::memcmp(d + p, "xref", 4) == 0) {
        // The search for the keyword stops 64 MiB (2^26 bytes) past the section's start, which
        // bounds the cost of an offset that leads to a table without a trailer.
        const int64_t limit = std::min<int64_t>(len, p + (int64_t{1} << 26));
        const int64_t q = find_bytes(d, limit, p, "trailer", 7);
        if (q < 0) return false;
        int64_t pos = q + 7;
        return pdf::parse_value(d, len, &pos, out) && out->is_dict();
    }
    // "N G obj << ... >> stream"
    int64_t pos = p;
    // Both numbers must parse as integers before "obj" is looked for, so an offset into unrelated
    // bytes is rejected rather than read as a stream dictionary.
    pdf::Value num, gen;
    if (!pdf::parse_value(d, len, &pos, &num) || num.kind != pdf::Kind::integer) return false;
    if (!pdf::parse_value(d, len, &pos, &gen) || gen.kind != pdf::Kind::integer) return false;
    while (pos < len && (d[pos] == ' ' || d[pos] == '\r' || d[pos] == '\n' || d[pos] == '\t')) pos++;
    if (len - pos < 3 || std::memcmp(d + pos, "obj", 3) != 0) return false;
    pos += 3;
    return pdf::parse_value(d, len, &pos, out) && out->is_dict();
}

// The object number of the trailer's /Info: through the last startxref and
// the /Prev chain, else the last "trailer" in the file (a damaged table).
int64_t find_info(const Document &doc) {
    const PdfDoc &pdf = doc.pdf();
    const uint8_t *d = pdf.data.get();
    const int64_t len = pdf.len;
    if (d == nullptr || len <= 0) return 0;
    // Finds the last occurrence of a keyword by jumping back to each earlier occurrence of its
    // first letter and comparing there. The start at len - n leaves room for the whole keyword:
    // with 100 bytes and the 9 letters of "startxref", the first candidate is offset 91. A file
    // shorter than the keyword gives -1.
    auto last_of = [&](const char *kw) -> int64_t {
        const int64_t n = static_cast<int64_t>(std::strlen(kw));
        for (int64_t q = len - n; q >= 0; q--) {
            // The length is q + 1 so that offset q itself is included; after a failed comparison
            // the loop's decrement steps past the hit.
            const void *hit = ::memrchr(d, kw[0], static_cast<size_t>(q + 1));
            if (hit == nullptr) return -1;
            q = static_cast<const uint8_t *>(hit) - d;
            if (std::memcmp(d + q, kw, static_cast<size_t>(n)) == 0) return q;
        }
        return -1;
    };
    std::unordered_set<int64_t> seen;
    bool chain_read = false;  // every section of the chain was read, none names /Info
    int64_t sx = last_of("startxref");
    if (sx >= 0) {
        int64_t pos = sx + 9;
        pdf::Value off;
        if (pdf::parse_value(d, len, &pos, &off) && off.kind == pdf::Kind::integer) {
            int64_t at = off.i;
            // At most 64 sections are followed, and an offset met before ends the walk, so a /Prev
            // loop terminates. Either way chain_read stays false and the fallback below remains
            // open.
            for (int step = 0; step < 64 && seen.insert(at).second; step++) {
                pdf::Value trailer;
                if (!trailer_at(pdf, at, &trailer)) break;
                // The walk goes from the newest section to older ones, so the first /Info
                // reference found is the one in force.
                if (const pdf::Value *info = trailer.get("Info"); info != nullptr && info->is_ref()) return info->i;
                const pdf::Value *prev = trailer.get("Prev");
                // Only a trailer without any /Prev marks a complete chain; a /Prev that is not an
                // integer breaks off without setting the flag.
                if (prev == nullptr) chain_read = true;
                if (prev == nullptr || prev->kind != pdf::Kind::integer) break;
                at = prev->i;
            }
        }
    }
    // A chain the document was loaded from has the last word; only a
    // damaged table sends the search to the file's last "trailer".
    if (chain_read && doc.loaded_from_xref()) return 0;
    // A file read on demand holds only the parts asked for.
    if (doc.on_demand_pages() != nullptr) throw NeedsWholeFile{};
    // By now the whole file is in memory, since a document read on demand has left through the
    // throw above, and a backward search therefore sees every trailer.
    int64_t t = last_of("trailer");
    if (t >= 0) {
        int64_t pos = t + 7;
        pdf::Value trailer;
        if (pdf::parse_value(d, len, &pos, &trailer))
            if (const pdf::Value *info = trailer.get("Info"); info != nullptr && info->is_ref()) return info->i;
    }
    return 0;
}

// Fills the index one kind of data at a time. Trees are flattened into vectors whose nodes refer
// to each other by index, with -1 for no parent. A node is appended before its descendants, so a
// parent's index is lower than its children's. Because recursion appends to the same vector and
// may move it, nodes are reached again by index after a recursive call, not through a reference
// kept across it.
struct Builder {
    const Document &doc;
    DocDataIndex &ix;

    void labels() {
        const pdf::Value *root = ix.catalog.get("PageLabels");
        if (root == nullptr) return;
        std::vector<std::pair<pdf::Value, pdf::Value>> nums;
        std::unordered_set<int64_t> seen;
        tree_leaves(*root, "Nums", &nums, &seen, 0);
        for (auto &[key, value] : nums) {
            // Keys are 0-based page indexes while first_page is 1-based: key 4 starts a range at
            // page 5. Ranges that start beyond the last page are dropped.
            if (key.kind != pdf::Kind::integer || key.i < 0 || key.i >= doc.page_count()) continue;
            pdf::Value v = doc.deref(value);
            LabelRange r;
            r.first_page = static_cast<int32_t>(key.i) + 1;
            if (const pdf::Value *s = v.get("S"); s != nullptr && s->kind == pdf::Kind::name &&
                                                  (s->s == "D" || s->s == "R" || s->s == "r" || s->s == "A" || s->s == "a"))
                r.style = s->s;
            if (const pdf::Value *p = v.get("P")) {
                pdf::Value pv = doc.deref(*p);
                if (pv.kind == pdf::Kind::string) r.prefix = pv.s;
            }
            if (const pdf::Value *st = v.get("St")) {
                pdf::Value sv = doc.deref(*st);
                // A start below 1 is ignored and the range keeps its default start.
                if (sv.kind == pdf::Kind::integer && sv.i >= 1) r.start = sv.i;
            }
            ix.labels.push_back(std::move(r));
        }
        // The sort has to be stable: std::unique keeps the first of equal neighbours, which is the
        // first listed only if equal first pages kept their tree order.
        std::stable_sort(ix.labels.begin(), ix.labels.end(),
                         [](const LabelRange &a, const LabelRange &b) { return a.first_page < b.first_page; });
        // One range per first page: the first listed wins.
        ix.labels.erase(std::unique(ix.labels.begin(), ix.labels.end(),
                                    [](const LabelRange &a, const LabelRange &b) { return a.first_page == b.first_page; }),
                        ix.labels.end());
    }

    // Collects the (key, value) pairs of a name tree (leaf_key "Names") or
    // number tree ("Nums") in tree order.
    void tree_leaves(const pdf::Value &node_in, const char *leaf_key, std::vector<std::pair<pdf::Value, pdf::Value>> *out,
                     std::unordered_set<int64_t> *seen, int depth) {
        // Depth and entry count are both bounded. The set of seen objects covers only nodes
        // reached by reference, so the depth limit is what bounds nodes written directly inside
        // one another.
        if (depth > docdata_max_tree_depth || out->size() >= docdata_max_entries) return;
        if (node_in.is_ref() && !seen->insert(node_in.i).second) return;
        pdf::Value node = doc.deref(node_in);
        if (const pdf::Value *leaf = node.get(leaf_key)) {
            pdf::Value arr = doc.deref(*leaf);
            // Keys are resolved here, but values are passed on as they stand, so a reference stays
            // a reference for the caller. An unpaired last key is ignored: an array of key, value,
            // key gives one pair.
            for (size_t k = 0; k + 1 < arr.a.size() && out->size() < docdata_max_entries; k += 2)
                out->emplace_back(doc.deref(arr.a[k]), std::move(arr.a[k + 1]));
        }
        if (const pdf::Value *kids = node.get("Kids")) {
            pdf::Value arr = doc.deref(*kids);
            for (const pdf::Value &kid : arr.a) tree_leaves(kid, leaf_key, out, seen, depth + 1);
        }
    }

    // Collects the entries of the /Dests dictionary first and those of the name tree after them;
    // in_tree remembers the origin. Indexes into ix.dests are what dests_by_page stores, so the
    // vector must not be reordered later.
    void dests() {
        // Keys first (their pages need no other lookup), then the pages.
        if (const pdf::Value *dd = ix.catalog.get("Dests")) {
            pdf::Value dict = doc.deref(*dd);
            for (pdf::DictEntry &e : dict.d) {
                if (ix.dests.size() >= docdata_max_entries) break;
                NamedDest nd;
                nd.name = e.key;
                nd.value = std::move(e.value);
                ix.dests.push_back(std::move(nd));
            }
        }
        if (const pdf::Value *names = ix.catalog.get("Names")) {
            pdf::Value nd = doc.deref(*names);
            if (const pdf::Value *tree = nd.get("Dests")) {
                std::vector<std::pair<pdf::Value, pdf::Value>> leaves;
                std::unordered_set<int64_t> seen;
                tree_leaves(*tree, "Names", &leaves, &seen, 0);
                for (auto &[key, value] : leaves) {
                    if (key.kind != pdf::Kind::string && key.kind != pdf::Kind::name) continue;
                    NamedDest d;
                    d.name = key.s;
                    d.value = std::move(value);
                    d.in_tree = true;
                    ix.dests.push_back(std::move(d));
                }
            }
        }
        std::vector<std::pair<int32_t, int32_t>> by_page;
        for (size_t k = 0; k < ix.dests.size(); k++) {
            NamedDest &d = ix.dests[k];
            // The value of a named destination is explicit (or << /D [...] >>),
            // never another name; dest_page cannot recurse through names here
            // because the maps are still empty.
            d.page = ix.dest_page(doc, d.value);
            // Destinations without a page are passed along as page 0, which PageBuckets::build
            // discards.
            by_page.emplace_back(d.page, static_cast<int32_t>(k));
        }
        // This loop is kept apart from the one above because filling the maps earlier would let a
        // name resolve through entries already stored, making the result depend on their order. A
        // name is shadowed only within its own map; the same name in the dictionary and in the
        // tree is kept in both.
        for (NamedDest &d : ix.dests) {
            auto &map = d.in_tree ? ix.tree_dest_page : ix.dict_dest_page;
            d.shadowed = !map.emplace(d.name, d.page).second;  // the first definition of a name wins
        }
        ix.dests_by_page.build(doc.page_count(), by_page);
    }

    void outline() {
        const pdf::Value *outlines = ix.catalog.get("Outlines");
        if (outlines == nullptr) return;
        std::unordered_set<int64_t> visited;
        // The root counts as visited, so an item whose /First or /Next points back to it ends that
        // level.
        if (outlines->is_ref()) visited.insert(outlines->i);
        pdf::Value root = doc.deref(*outlines);
        if (const pdf::Value *first = root.get("First")) outline_level(*first, -1, 1, &visited);
        std::vector<std::pair<int32_t, int32_t>> by_page;
        for (size_t k = 0; k < ix.outline.size(); k++)
            if (ix.outline[k].page > 0) by_page.emplace_back(ix.outline[k].page, static_cast<int32_t>(k));
        ix.outline_by_page.build(doc.page_count(), by_page);
    }

    // Walks one level along /Next and descends through /First, which puts the items in reading
    // order. An item A with child B, followed by its sibling C, gives indexes 0, 1, 2, parents -1,
    // 0, -1 and levels 1, 2, 1. The set is shared by all levels, so an item reachable twice is
    // kept once, and meeting it again ends the level that met it.
    void outline_level(const pdf::Value &first, int32_t parent, int32_t level, std::unordered_set<int64_t> *visited) {
        if (level > docdata_max_depth) return;
        pdf::Value ref = first;
        while (ref.is_ref() && ix.outline.size() < docdata_max_entries) {
            if (!visited->insert(ref.i).second) return;
            OutlineNode node;
            if (!doc.resolve(ref.i, &node.dict) || !node.dict.is_dict()) return;
            node.obj = ref.i;
            node.parent = parent;
            node.level = level;
            node.page = ix.target_page(doc, node.dict, &node.goes_to);
            if (const pdf::Value *count = node.dict.get("Count")) {
                pdf::Value c = doc.deref(*count);
                // Only a positive /Count means the item is shown expanded; a negative, zero or
                // unreadable one counts as closed.
                node.open = c.kind == pdf::Kind::integer && c.i > 0;
            }
            const int32_t self = static_cast<int32_t>(ix.outline.size());
            // Both links are copied out first, because the node is moved into the vector before
            // they are followed.
            pdf::Value child, next;
            if (const pdf::Value *c = node.dict.get("First")) child = *c;
            if (const pdf::Value *n = node.dict.get("Next")) next = *n;
            ix.outline.push_back(std::move(node));
            if (child.is_ref()) outline_level(child, self, level + 1, visited);
            ref = next;
        }
    }

    void pages() {
        const size_t n = static_cast<size_t>(doc.page_count() > 0 ? doc.page_count() : 0);
        // Kept for DocDataIndex::page, which reads from the document after the build is over, so
        // the document has to outlive the index.
        ix.doc_ = &doc;
        ix.pages_.assign(n, PageData{});
        ix.page_read_.reset(new Once[n > 0 ? n : 1]);
        // With a structure tree every page is read now instead, because structure() needs
        // annot_page complete to place object references on their pages.
        if (ix.catalog.get("StructTreeRoot") == nullptr) return;  // each page read when asked
        for (size_t i = 0; i < n; i++)
            ix.page_read_[i].call("page data", [&] {
                read_page_data(doc, ix, static_cast<int32_t>(i), &ix.pages_[i], &annot_page);
            });
    }

    // Filled only when pages() reads every page. The first page to list an annotation keeps it,
    // since emplace does not overwrite.
    std::unordered_map<int64_t, int32_t> annot_page;  // annotation object -> its (first) page

    void fields() {
        const pdf::Value *af = ix.catalog.get("AcroForm");
        if (af == nullptr) return;
        ix.acroform = doc.deref(*af);
        if (!ix.acroform.is_dict()) return;
        // Set before /Fields is looked at, so a form dictionary without fields still counts as a
        // form.
        ix.has_acroform = true;
        const pdf::Value *fields = ix.acroform.get("Fields");
        if (fields == nullptr) return;
        pdf::Value arr = doc.deref(*fields);
        std::unordered_set<int64_t> visited;
        for (size_t k = 0; k < arr.a.size(); k++) {
            int32_t n = field_node(arr.a[k], -1, 0, &visited);
            // The position is that in the /Fields array, not among the accepted nodes: if entry 0
            // is unreadable, entry 1 still gets top_position 1.
            if (n >= 0) ix.fields[static_cast<size_t>(n)].top_position = static_cast<int32_t>(k);
        }
    }

    // Adds a field and everything below it, returning its index, or -1 when the entry is direct,
    // already visited, unreadable or past a limit. No difference is made between child fields and
    // widgets: each readable dictionary under /Kids becomes a node.
    int32_t field_node(const pdf::Value &ref, int32_t parent, int depth, std::unordered_set<int64_t> *visited) {
        if (!ref.is_ref() || depth > docdata_max_depth || ix.fields.size() >= docdata_max_entries) return -1;
        if (!visited->insert(ref.i).second) return -1;
        FieldNode node;
        if (!doc.resolve(ref.i, &node.dict) || !node.dict.is_dict()) return -1;
        node.obj = ref.i;
        node.parent = parent;
        const int32_t self = static_cast<int32_t>(ix.fields.size());
        pdf::Value kids;
        if (const pdf::Value *k = node.dict.get("Kids")) kids = doc.deref(*k);
        // Counts all entries of /Kids, including those that yield no node. With three kids of
        // which one is unreadable, kid_count is 3 while kids holds 2 indexes.
        node.kid_count = static_cast<int32_t>(kids.a.size());
        ix.fields.push_back(std::move(node));
        ix.field_of_obj.emplace(ref.i, self);
        for (const pdf::Value &kid : kids.a) {
            int32_t n = field_node(kid, self, depth + 1, visited);
            if (n >= 0) ix.fields[static_cast<size_t>(self)].kids.push_back(n);
        }
        return self;
    }

    void structure() {
        const pdf::Value *sr = ix.catalog.get("StructTreeRoot");
        if (sr == nullptr) return;
        if (sr->is_ref()) ix.struct_root_obj = sr->i;
        ix.struct_root = doc.deref(*sr);
        if (!ix.struct_root.is_dict()) return;
        ix.has_struct = true;
        std::unordered_set<int64_t> visited;
        if (sr->is_ref()) visited.insert(sr->i);
        if (const pdf::Value *k = ix.struct_root.get("K")) {
            pdf::Value kids = doc.deref(*k);
            // A lone element is listed as the original *k rather than its resolved value, so that
            // struct_node still sees the reference and can record the object number.
            std::vector<pdf::Value> list = kids.is_array() ? std::move(kids.a) : std::vector<pdf::Value>{*k};
            for (size_t pos = 0; pos < list.size(); pos++) {
                int32_t n = struct_node(list[pos], -1, 0, &visited);
                if (n < 0) continue;
                ix.structs[static_cast<size_t>(n)].position = static_cast<int32_t>(pos);
                ix.struct_top.push_back(n);
            }
        }
        std::vector<std::pair<int32_t, int32_t>> by_page;
        for (size_t e = 0; e < ix.structs.size(); e++) {
            int32_t last = -1;
            for (const StructKid &kid : ix.structs[e].kids) {
                // Only content held directly by the element is filed under a page; child elements
                // file their own. Just consecutive repeats are skipped: content on pages 3, 3, 5,
                // 3 gives entries for 3, 5 and 3, so one page's bucket can name an element twice.
                if (kid.kind == StructKid::element || kid.kind == StructKid::other || kid.page <= 0 || kid.page == last)
                    continue;
                by_page.emplace_back(kid.page, static_cast<int32_t>(e));
                last = kid.page;
            }
        }
        ix.structs_by_page.build(doc.page_count(), by_page);
        if (const pdf::Value *pt = ix.struct_root.get("ParentTree")) {
            std::vector<std::pair<pdf::Value, pdf::Value>> nums;
            std::unordered_set<int64_t> seen;
            tree_leaves(*pt, "Nums", &nums, &seen, 0);
            for (auto &[key, value] : nums)
                if (key.kind == pdf::Kind::integer) ix.parent_tree.emplace(key.i, std::move(value));
        }
    }

    int32_t page_of(const pdf::Value *pg) const { return pg != nullptr && pg->is_ref() ? doc.page_index_of(pg->i) : 0; }

    // An element (a dictionary with /S, indirect or written in its parent's /K).
    // resolved, when given, is the value ref stands for, already read.
    int32_t struct_node(const pdf::Value &ref, int32_t parent, int depth, std::unordered_set<int64_t> *visited,
                        pdf::Value *resolved = nullptr) {
        if (depth > docdata_max_depth || ix.structs.size() >= docdata_max_entries) return -1;
        // An element reached a second time is refused; its second parent then records that kid as
        // other.
        if (ref.is_ref() && !visited->insert(ref.i).second) return -1;
        StructNode node;
        node.dict = resolved != nullptr ? std::move(*resolved) : doc.deref(ref);
        if (!node.dict.is_dict()) return -1;
        node.obj = ref.is_ref() ? ref.i : 0;
        node.parent = parent;
        node.page = page_of(node.dict.get("Pg"));
        const int32_t self = static_cast<int32_t>(ix.structs.size());
        pdf::Value k;
        if (const pdf::Value *kv = node.dict.get("K")) k = *kv;
        // The children live on in kids, each with its original value, so the dictionary keeps only
        // the element's remaining entries.
        node.dict.erase("K");
        if (node.obj > 0) ix.struct_of_obj.emplace(node.obj, self);
        ix.structs.push_back(std::move(node));
        pdf::Value kd = doc.deref(k);
        std::vector<pdf::Value> list;
        if (kd.is_array()) list = std::move(kd.a);
        else if (!k.is_null()) list.push_back(k);
        // Taken by value, since the recursion below can reallocate ix.structs. Kids that name no
        // page of their own inherit this one.
        const int32_t own_page = ix.structs[static_cast<size_t>(self)].page;
        for (pdf::Value &kid_ref : list) {
            StructKid kid;
            // The resolved value serves only to classify the kid; kid_ref is what gets stored, so
            // a reference is preserved.
            pdf::Value kid_val = kid_ref.is_ref() ? doc.deref(kid_ref) : kid_ref;
            if (kid_val.kind == pdf::Kind::integer) {
                kid.kind = StructKid::mcid;
                kid.page = own_page;
            } else if (kid_val.is_dict()) {
                const pdf::Value *type = kid_val.get("Type");
                if (type != nullptr && type->is_name("MCR")) {
                    kid.kind = StructKid::mcr;
                    kid.page = kid_val.get("Pg") ? page_of(kid_val.get("Pg")) : own_page;
                } else if (type != nullptr && type->is_name("OBJR")) {
                    kid.kind = StructKid::objr;
                    const pdf::Value *obj = kid_val.get("Obj");
                    kid.obj = obj != nullptr && obj->is_ref() ? obj->i : 0;
                    // Three sources in turn: the reference's own /Pg, then the page whose /Annots
                    // lists the object, and last the page of the enclosing element.
                    kid.page = page_of(kid_val.get("Pg"));
                    if (kid.page == 0 && kid.obj > 0) {
                        if (auto it = annot_page.find(kid.obj); it != annot_page.end()) kid.page = it->second;
                    }
                    if (kid.page == 0) kid.page = own_page;
                } else if (kid_val.get("S") != nullptr) {
                    kid.kind = StructKid::element;
                    // Hands over the value already read, which is moved from, so kid_val must not
                    // be used after this call.
                    kid.child = struct_node(kid_ref, self, depth + 1, visited, &kid_val);
                    if (kid.child < 0) kid.kind = StructKid::other;
                }
            }
            kid.value = std::move(kid_ref);
            // Looked up only now, after any recursive call that could have moved the vector.
            StructNode &me = ix.structs[static_cast<size_t>(self)];
            // Each entry of the list adds exactly one kid, even an unusable one, so this index
            // equals the entry's position in /K.
            const int32_t pos = static_cast<int32_t>(me.kids.size());
            if (kid.kind == StructKid::element) ix.structs[static_cast<size_t>(kid.child)].position = pos;
            else if (kid.kind != StructKid::other) me.content_kids.push_back(pos);
            ix.structs[static_cast<size_t>(self)].kids.push_back(std::move(kid));
        }
        return self;
    }
};

}  // namespace

// Reads what page i (0-based) contributes: its /StructParents key and the annotations that matter
// for links, forms or structure. Whatever cannot be read leaves *out at its defaults. annot_page
// may be null, in which case no map from annotation to page is kept.
void read_page_data(const Document &doc, const DocDataIndex &ix, int32_t i, PageData *out,
                    std::unordered_map<int64_t, int32_t> *annot_page) {
    PageData &pd = *out;
    const int64_t obj = doc.pdf().pages[static_cast<size_t>(i)].obj;
    // Most pages of most documents have neither: skip parsing them.
    ObjectBytes raw;
    if (!doc.object_bytes(obj, &raw)) return;
    const auto *text = reinterpret_cast<const uint8_t *>(raw.value.data());
    const auto size = static_cast<int64_t>(raw.value.size());
    // A plain byte search is enough to skip a page; a chance match elsewhere in the object only
    // costs the full parse below, which then decides.
    if (find_bytes(text, size, 0, "/Annots", 7) < 0 && find_bytes(text, size, 0, "/StructParents", 14) < 0)
        return;
    pdf::Value page;
    if (!doc.resolve(obj, &page) || !page.is_dict()) return;
    if (const pdf::Value *sp = page.get("StructParents"); sp != nullptr && sp->kind == pdf::Kind::integer)
        pd.struct_parents = sp->i;
    const pdf::Value *annots = page.get("Annots");
    if (annots == nullptr) return;
    // Recorded only when the array is an object of its own; a direct array belongs to the page
    // object.
    if (annots->is_ref()) pd.annots_obj = annots->i;
    pdf::Value arr = doc.deref(*annots);
    for (size_t k = 0; k < arr.a.size(); k++) {
        const pdf::Value &entry = arr.a[k];
        pdf::Value annot = doc.deref(entry);
        if (!annot.is_dict()) continue;
        PageAnnot pa;
        pa.obj = entry.is_ref() ? entry.i : 0;
        // The index in the full /Annots array, which survives the filter below: if only the third
        // annotation is kept, its position is still 2.
        pa.position = static_cast<int32_t>(k);
        if (const pdf::Value *sp = annot.get("StructParent"); sp != nullptr && sp->kind == pdf::Kind::integer)
            pa.struct_parent = sp->i;
        const pdf::Value *subtype = annot.get("Subtype");
        if (subtype != nullptr && subtype->is_name("Link")) {
            bool goes_to = false;
            pa.target = ix.target_page(doc, annot, &goes_to);
            if (goes_to) pa.kind = PageAnnot::internal_link;
        } else if (subtype != nullptr && subtype->is_name("Widget")) {
            pa.kind = PageAnnot::widget;
            if (annot.get("A") != nullptr) pa.target = ix.target_page(doc, annot, &pa.goes_to);
        }
        // Other annotations are dropped unless they carry a /StructParent key that ties them to
        // the structure tree.
        if (pa.kind != PageAnnot::other || pa.struct_parent >= 0) pd.annots.push_back(pa);
        // Done for every indirect annotation, including those just dropped, because a structure
        // element may refer to any of them.
        if (pa.obj > 0 && annot_page != nullptr) annot_page->emplace(pa.obj, i + 1);
    }
}

// Turns the stop recorded by build_docdata_index back into the exception that caused it, for
// callers outside the once-function; does nothing after a complete build.
void DocDataIndex::rethrow() const {
    if (stop == Stop::whole_file) throw NeedsWholeFile{};
    if (stop == Stop::out_of_memory) throw std::bad_alloc();
}

// Data of page p (1-based), read on first use unless the build already read it through the same
// Once. p must lie within the page count: no check is made here. The null argument is enough
// because annot_page is needed only while the structure tree is being built.
const PageData &DocDataIndex::page(int32_t p) const {
    const size_t i = static_cast<size_t>(p - 1);
    page_read_[i].call("page data", [&] { read_page_data(*doc_, *this, p - 1, &pages_[i], nullptr); });
    return pages_[i];
}

// Fills the index from the document. A stop leaves it partly filled, holding only what was built
// before, so stop has to be checked through rethrow before the contents are relied on.
void build_docdata_index(const Document &doc, DocDataIndex *index) {
    DocDataIndex &ix = *index;
    ix.stop = run_stopping([&] {
        // An unreadable catalog is replaced by an empty dictionary, so the steps below find no
        // entries and the index simply stays empty.
        if (!doc.resolve(doc.pdf().catalog, &ix.catalog) || !ix.catalog.is_dict()) ix.catalog = pdf::Value::dict();
        ix.info_obj = find_info(doc);
        if (ix.info_obj > 0 && (!doc.resolve(ix.info_obj, &ix.info) || !ix.info.is_dict())) {
            // Dictionary and object number are cleared together, so a positive info_obj means that
            // info holds a dictionary.
            ix.info = pdf::Value{};
            ix.info_obj = 0;
        }
        Builder b{doc, ix, {}};
        // The order matters: dests must come before outline and pages, which look names up in its
        // maps, and pages before structure, which uses annot_page.
        b.labels();
        b.dests();
        b.outline();
        b.pages();
        b.fields();
        b.structure();
    });
}

}  // namespace quirecut::product
