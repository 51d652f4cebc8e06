// The writer's per-document cache: the page tree's nodes found from the
// catalog and the pages sharing resources, at once; for each object (its
// first table entry) on first use, one token walk over its text and its
// stream's data length checked against its /Length.
#include "product/writer_cache.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "lex.hpp"
#include "product/deflate.hpp"
#include "product/on_demand.hpp"
#include "product/product.hpp"

namespace quirecut::product {

namespace {

// Streams shorter than this are not worth compressing.
constexpr int64_t min_compressed_stream = 64;

// The first bytes of a long stream compressed to see whether the whole is
// worth it: at least 3% smaller.
constexpr size_t compression_sample = 4096;

// The length of a stream's stored data: all of [data_start, data_end) when
// the loader confirmed the declared length; when it did not, the data ran
// up to "endstream", and the end of line before that keyword belongs to it,
// not to the data.
int64_t true_data_length(std::span<const uint8_t> data, int64_t declared) {
    const int64_t n = static_cast<int64_t>(data.size());
    if (declared == n) return n;
    if (n >= 2 && data[n - 2] == '\r' && data[n - 1] == '\n') return n - 2;
    if (n >= 1 && (data[n - 1] == '\n' || data[n - 1] == '\r')) return n - 1;
    return n;
}

// The integer an indirect /Length names, or -1.
int64_t indirect_length(const Document &doc, int64_t num) {
    pdf::Value v;
    if (num <= 0 || !doc.resolve(num, &v) || v.kind != pdf::Kind::integer || v.i < 0) return -1;
    return v.i;
}

// The page tree's intermediate nodes: everything reached from the
// catalog's /Pages through /Kids that is not a leaf page, sorted. For a
// document holding only some pages, `entered` lists the nodes the descent
// to them entered: only those are walked into, and the /Kids of the nodes
// walked go to *kids, sorted (those that are not pages are nodes too).
std::vector<int64_t> tree_nodes(const Document &doc, const pdf::Value &catalog,
                                const std::vector<int64_t> *entered = nullptr, std::vector<int64_t> *kids = nullptr) {
    std::vector<int64_t> nodes;
    const pdf::Value *root = catalog.get("Pages");
    if (root == nullptr || !root->is_ref()) return nodes;
    std::unordered_set<int64_t> was_entered;
    if (entered != nullptr) was_entered.insert(entered->begin(), entered->end());
    std::vector<int64_t> stack = {root->i};
    std::unordered_set<int64_t> seen;
    while (!stack.empty()) {
        const int64_t num = stack.back();
        stack.pop_back();
        if (!seen.insert(num).second || doc.page_index_of(num) > 0) continue;
        if (doc_find_obj(doc.pdf(), num) < 0) continue;
        nodes.push_back(num);
        pdf::Value node;
        if (!doc.resolve(num, &node)) continue;
        const pdf::Value *list = node.get("Kids");
        if (list == nullptr || !list->is_array()) continue;
        for (const pdf::Value &kid : list->a) {
            if (!kid.is_ref()) continue;
            if (kids != nullptr) kids->push_back(kid.i);
            if (entered == nullptr || was_entered.count(kid.i) != 0) stack.push_back(kid.i);
        }
    }
    std::sort(nodes.begin(), nodes.end());
    if (kids != nullptr && !std::is_sorted(kids->begin(), kids->end())) std::sort(kids->begin(), kids->end());
    return nodes;
}

// Every object number that stands in text as "N G R" (the numbers' digits
// apart from any sign, whitespace between the tokens), sorted: a superset
// of the references a parse of the text finds, as long as no comment may
// stand between a reference's tokens and no number is too long for its
// value to be read alike. False, with nothing made, when text holds a '%'
// or a run of more than 18 digits.
bool refs_in_text(std::span<const uint8_t> text, std::vector<int64_t> *out) {
    const uint8_t *b = text.data();
    const int64_t n = static_cast<int64_t>(text.size());
    if (n == 0) return true;
    if (std::memchr(b, '%', static_cast<size_t>(n)) != nullptr) return false;
    // From each 'R' back: whitespace, the generation's digits, whitespace,
    // the number's digits.
    const uint8_t *at = b;
    while (const void *hit = std::memchr(at, 'R', static_cast<size_t>(b + n - at))) {
        const int64_t r = static_cast<const uint8_t *>(hit) - b;
        at = b + r + 1;
        int64_t q = r;
        while (q > 0 && is_pdf_ws(b[q - 1])) q--;
        const int64_t gen_end = q;
        while (q > 0 && is_digit(b[q - 1])) q--;
        if (q == gen_end) continue;
        if (gen_end - q > 18) return false;
        const int64_t gap = q;
        while (q > 0 && is_pdf_ws(b[q - 1])) q--;
        if (q == gap) continue;
        const int64_t num_end = q;
        while (q > 0 && is_digit(b[q - 1])) q--;
        if (q == num_end) continue;
        if (num_end - q > 18) return false;
        uint64_t v = 0;
        for (int64_t k = q; k < num_end; k++) v = v * 10u + static_cast<uint64_t>(b[k] - '0');
        out->push_back(static_cast<int64_t>(v));
    }
    if (!std::is_sorted(out->begin(), out->end())) std::sort(out->begin(), out->end());
    return true;
}

// Per page, 1 when it shares its resources with another page. Each page
// names its resources through keys, read from the page table: the object
// number of its /Resources dictionary (its own or inherited); for its own
// inline dictionary, the object number of each category dictionary it
// refers to; for an inherited inline dictionary, its text. A key two pages
// hold makes both sharing pages.
std::vector<uint8_t> find_shared_resources(const PdfDoc &pdf) {
    const size_t n = pdf.page_count() > 0 ? static_cast<size_t>(pdf.page_count()) : 0;
    // The keys of page i: keys[first[i] .. first[i + 1]).
    std::vector<int64_t> keys;
    std::vector<size_t> first(n + 1, 0);
    std::unordered_map<int64_t, int> by_num;
    std::unordered_map<std::string_view, int> by_text;
    TextFacts facts;
    for (size_t i = 0; i < n; i++) {
        const PageEntry &pe = pdf.pages[i];
        first[i] = keys.size();
        if (!pe.has_resources) continue;
        if (pe.res_obj > 0) {
            keys.push_back(pe.res_obj);
        } else if (pe.res_inline && !pe.res_own) {
            by_text[*pe.res_inline]++;
        } else if (pe.res_inline) {
            const auto *text = reinterpret_cast<const uint8_t *>(pe.res_inline->data());
            scan_object_text(text, static_cast<int64_t>(pe.res_inline->size()), &facts);
            for (const RefSpan &r : facts.refs)
                if (r.top_value && r.num > 0) keys.push_back(r.num);
        }
        // A page that names one key twice does not share it with itself.
        const auto from = keys.begin() + static_cast<std::ptrdiff_t>(first[i]);
        std::sort(from, keys.end());
        keys.erase(std::unique(from, keys.end()), keys.end());
        for (auto k = from; k != keys.end(); ++k) by_num[*k]++;
    }
    first[n] = keys.size();
    std::vector<uint8_t> shared(n, 0);
    for (size_t i = 0; i < n; i++) {
        const PageEntry &pe = pdf.pages[i];
        bool s = pe.has_resources && pe.res_obj <= 0 && pe.res_inline && !pe.res_own && by_text[*pe.res_inline] > 1;
        for (size_t k = first[i]; k < first[i + 1] && !s; k++) s = by_num[keys[k]] > 1;
        shared[i] = s ? 1 : 0;
    }
    return shared;
}

}  // namespace

struct WriterCache::Slot {
    CachedObject object;
    Once compress_once;
    CompressedData compressed;
};

WriterCache::WriterCache(const Document &doc) : doc_(doc) {
    const PdfDoc &pdf = doc.pdf();
    count_ = pdf.obj_count() > 0 ? static_cast<size_t>(pdf.obj_count()) : 0;
    slots_.reset(new std::atomic<Slot *>[count_ > 0 ? count_ : 1]);
    for (size_t i = 0; i < count_; i++) slots_[i].store(nullptr, std::memory_order_relaxed);
    if (pdf.catalog <= 0 || !doc.resolve(pdf.catalog, &catalog)) catalog = pdf::Value{};
    shares_resources = find_shared_resources(pdf);
    if (const OnDemandPages *pages = doc.on_demand_pages()) {
        // Only some pages are known: the nodes above them, and which of
        // them share resources with each other. Whether a page shares with
        // a page not read stays open.
        const pdf::Value *root = catalog.get("Pages");
        const std::vector<int64_t> &entered = pages->nodes();
        ObjectBytes text;
        if (root != nullptr && root->is_ref() && entered.size() == 1 && entered.front() == root->i &&
            doc.page_index_of(root->i) == 0 && doc.object_bytes(root->i, &text) &&
            refs_in_text(text.value, &kid_refs_)) {
            // The walk would enter the root alone and take its /Kids.
            tree_nodes_ = {root->i};
            kids_later_ = true;
        } else {
            tree_nodes_ = tree_nodes(doc, catalog, &entered, &tree_kids_);
        }
        for (size_t i = 0; i < shares_resources.size(); i++)
            if (shares_resources[i] == 0 && pdf.pages[i].has_resources) shares_resources[i] = sharing_unknown;
    } else {
        // A root whose text names only leaf pages has none but pages among
        // its kids: the walk would find the root alone, without its /Kids
        // parsed.
        const pdf::Value *root = catalog.get("Pages");
        ObjectBytes text;
        std::vector<int64_t> refs;
        if (root != nullptr && root->is_ref() && doc_find_obj(pdf, root->i) >= 0 && doc.page_index_of(root->i) == 0 &&
            doc.object_bytes(root->i, &text) && refs_in_text(text.value, &refs) &&
            std::all_of(refs.begin(), refs.end(), [&](int64_t r) { return doc.page_index_of(r) > 0; }))
            tree_nodes_ = {root->i};
        else
            tree_nodes_ = tree_nodes(doc, catalog);
    }
}

WriterCache::~WriterCache() {
    for (size_t i = 0; i < count_; i++) delete slots_[i].load(std::memory_order_relaxed);
}

WriterCache::Slot &WriterCache::slot(size_t pos) const {
    Slot *s = slots_[pos].load(std::memory_order_acquire);
    if (s != nullptr) return *s;
    // Made outside any lock; a thread that loses the race to install its
    // slot drops it and takes the winner's, which holds the same facts.
    auto made = std::make_unique<Slot>();
    build(pos, &made->object);
    Slot *expected = nullptr;
    if (slots_[pos].compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel))
        return *made.release();
    return *expected;
}

const CachedObject &WriterCache::object(size_t pos) const { return slot(pos).object; }

void WriterCache::build(size_t pos, CachedObject *c) const {
    const Document &doc = doc_;
    const PdfDoc &pdf = doc.pdf();
    const ObjEntry &e = pdf.objs[pos];
    if (doc_find_obj(pdf, e.num) != static_cast<int32_t>(pos)) return;  // a later definition of a number
    ObjectBytes b;
    if (!doc.object_bytes(e.num, &b)) return;
    c->valid = true;
    minify_object_text(b.value.data(), static_cast<int64_t>(b.value.size()), &c->text);
    TextFacts facts;
    scan_object_text(reinterpret_cast<const uint8_t *>(c->text.data()), static_cast<int64_t>(c->text.size()), &facts);
    c->refs = std::move(facts.refs);
    c->dict_body = facts.dict_body;
    c->length_start = facts.length_start;
    c->length_end = facts.length_end;

    if (doc.page_index_of(e.num) > 0) c->role = ObjRole::page;
    else if (std::binary_search(tree_nodes_.begin(), tree_nodes_.end(), e.num)) c->role = ObjRole::page_tree;
    // A /Page or /Pages object other than the catalog is a page tree
    // object whether a node lists it or not.
    else if (e.num != pdf.catalog && (facts.type == "Pages" || facts.type == "Page")) c->role = ObjRole::page_tree;
    else if (kid_of_node(e.num)) c->role = ObjRole::page_tree;
    else if (e.num == pdf.catalog) c->role = ObjRole::catalog;
    else if (facts.type == "XRef" || facts.type == "ObjStm") c->role = ObjRole::internal;

    const bool annot = facts.type == "Annot" || (facts.has_subtype && facts.has_rect);
    if (annot && facts.p_ref > 0 && doc.page_index_of(facts.p_ref) > 0) c->annot_page = facts.p_ref;

    if (b.is_stream) {
        c->is_stream = true;
        int64_t declared = facts.length_value;
        if (declared < 0 && facts.length_ref > 0) declared = indirect_length(doc, facts.length_ref);
        c->data_len = true_data_length(b.data, declared);
        c->length_ok = facts.length_value >= 0 && facts.length_value == c->data_len;
        c->compressible = !facts.has_filter && !facts.has_decode_parms && facts.type != "Metadata" &&
                          c->data_len >= min_compressed_stream;
    }
}

bool WriterCache::kid_of_node(int64_t num) const {
    if (kids_later_) {
        if (!std::binary_search(kid_refs_.begin(), kid_refs_.end(), num)) return false;
        kids_once_.call("page tree kids", [&] {
            std::vector<int64_t> kids;
            tree_nodes(doc_, catalog, &doc_.on_demand_pages()->nodes(), &kids);
            tree_kids_ = std::move(kids);
        });
    }
    return std::binary_search(tree_kids_.begin(), tree_kids_.end(), num);
}

const CompressedData &WriterCache::compressed(size_t pos, std::span<const uint8_t> data) const {
    Slot &s = slot(pos);
    CompressedData &c = s.compressed;
    s.compress_once.call("compressed stream", [&] {
        std::vector<uint8_t> out;
        // Data that does not shrink (an image of noise, data compressed by
        // other means) is recognised from a sample before the whole is
        // compressed for nothing.
        if (data.size() > 4 * compression_sample) {
            zlib_deflate(data.data(), compression_sample, &out);
            if (out.size() * 100 >= compression_sample * 97) return;
            out.clear();
        }
        zlib_deflate(data.data(), data.size(), &out);
        if (out.size() < data.size()) {
            c.data = std::move(out);
            c.smaller = true;
        }
    });
    return c;
}

}  // namespace quirecut::product
