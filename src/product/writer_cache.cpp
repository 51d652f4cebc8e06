// Building the writer's per-document cache: one token walk per object (its
// first table entry), the page tree's nodes found from the catalog, and each
// stream's data length checked against its /Length.
#include "product/writer_cache.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "lex.hpp"
#include "product/deflate.hpp"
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

// Marks the page tree's intermediate nodes: everything reached from the
// catalog's /Pages through /Kids that is not a leaf page.
void mark_tree_nodes(const Document &doc, WriterCache *cache) {
    const PdfDoc &pdf = doc.pdf();
    pdf::Value catalog;
    if (pdf.catalog <= 0 || !doc.resolve(pdf.catalog, &catalog)) return;
    const pdf::Value *root = catalog.get("Pages");
    if (root == nullptr || !root->is_ref()) return;
    std::vector<int64_t> stack = {root->i};
    std::unordered_set<int64_t> seen;
    while (!stack.empty()) {
        const int64_t num = stack.back();
        stack.pop_back();
        if (!seen.insert(num).second || doc.page_index_of(num) > 0) continue;
        const int32_t pos = doc_find_obj(pdf, num);
        if (pos < 0) continue;
        cache->objs[static_cast<size_t>(pos)].role = ObjRole::page_tree;
        pdf::Value node;
        if (!doc.resolve(num, &node)) continue;
        const pdf::Value *kids = node.get("Kids");
        if (kids == nullptr || !kids->is_array()) continue;
        for (const pdf::Value &kid : kids->a)
            if (kid.is_ref()) stack.push_back(kid.i);
    }
}

}  // namespace

namespace {

// Fills cache->shares_resources. Each page names its resources through keys:
// the object number of its /Resources dictionary (its own or inherited), or
// of each category dictionary its own inline /Resources refers to, or the
// text of inherited inline resources. A key two pages hold makes both
// sharing pages.
void find_shared_resources(const Document &doc, WriterCache *cache) {
    const PdfDoc &pdf = doc.pdf();
    const size_t n = pdf.page_count() > 0 ? static_cast<size_t>(pdf.page_count()) : 0;
    std::vector<std::vector<int64_t>> keys(n);
    std::vector<const std::string *> inline_text(n, nullptr);
    std::unordered_map<int64_t, int> by_num;
    std::unordered_map<std::string_view, int> by_text;
    for (size_t i = 0; i < n; i++) {
        const PageEntry &pe = pdf.pages[i];
        pdf::Value page;
        const pdf::Value *own = doc.resolve(pe.obj, &page) ? page.get("Resources") : nullptr;
        if (own != nullptr && own->is_ref()) {
            keys[i].push_back(own->i);
        } else if (own != nullptr && own->is_dict()) {
            for (const pdf::DictEntry &cat : own->d)
                if (cat.value.is_ref()) keys[i].push_back(cat.value.i);
        } else if (own == nullptr && pe.has_resources && pe.res_obj > 0) {
            keys[i].push_back(pe.res_obj);
        } else if (own == nullptr && pe.has_resources && pe.res_inline) {
            inline_text[i] = &*pe.res_inline;
            by_text[*pe.res_inline]++;
        }
        // A page that names one key twice does not share it with itself.
        std::sort(keys[i].begin(), keys[i].end());
        keys[i].erase(std::unique(keys[i].begin(), keys[i].end()), keys[i].end());
        for (int64_t k : keys[i]) by_num[k]++;
    }
    cache->shares_resources.assign(n, 0);
    for (size_t i = 0; i < n; i++) {
        bool shared = inline_text[i] != nullptr && by_text[*inline_text[i]] > 1;
        for (int64_t k : keys[i]) shared = shared || by_num[k] > 1;
        cache->shares_resources[i] = shared ? 1 : 0;
    }
}

}  // namespace

void build_writer_cache(const Document &doc, WriterCache *cache) {
    const PdfDoc &pdf = doc.pdf();
    const size_t count = pdf.obj_count() > 0 ? static_cast<size_t>(pdf.obj_count()) : 0;
    cache->objs.assign(count, CachedObject{});
    cache->refs.clear();
    TextFacts facts;
    std::string text;
    for (size_t i = 0; i < count; i++) {
        const ObjEntry &e = pdf.objs[i];
        if (e.in_objstm) cache->used_object_streams = true;
        if (doc_find_obj(pdf, e.num) != static_cast<int32_t>(i)) continue;  // a later definition of a number
        ObjectBytes b;
        if (!doc.object_bytes(e.num, &b)) continue;
        CachedObject &c = cache->objs[i];
        c.valid = true;
        minify_object_text(b.value.data(), static_cast<int64_t>(b.value.size()), &text);
        c.text_off = static_cast<int64_t>(cache->texts.size());
        c.text_len = static_cast<int64_t>(text.size());
        cache->texts += text;
        scan_object_text(reinterpret_cast<const uint8_t *>(text.data()), c.text_len, &facts);
        c.refs_begin = static_cast<int64_t>(cache->refs.size());
        c.refs_count = static_cast<int64_t>(facts.refs.size());
        cache->refs.insert(cache->refs.end(), facts.refs.begin(), facts.refs.end());
        c.dict_body = facts.dict_body;
        c.length_start = facts.length_start;
        c.length_end = facts.length_end;

        if (doc.page_index_of(e.num) > 0) c.role = ObjRole::page;
        else if (e.num == pdf.catalog) c.role = ObjRole::catalog;
        else if (facts.type == "Pages" || facts.type == "Page") c.role = ObjRole::page_tree;
        else if (facts.type == "XRef" || facts.type == "ObjStm") c.role = ObjRole::internal;

        const bool annot = facts.type == "Annot" || (facts.has_subtype && facts.has_rect);
        if (annot && facts.p_ref > 0 && doc.page_index_of(facts.p_ref) > 0) c.annot_page = facts.p_ref;

        if (b.is_stream) {
            c.is_stream = true;
            int64_t declared = facts.length_value;
            if (declared < 0 && facts.length_ref > 0) declared = indirect_length(doc, facts.length_ref);
            c.data_len = true_data_length(b.data, declared);
            c.length_ok = facts.length_value >= 0 && facts.length_value == c.data_len;
            c.compressible = !facts.has_filter && !facts.has_decode_parms && facts.type != "Metadata" &&
                             c.data_len >= min_compressed_stream;
        }
    }
    cache->compressed_.assign(count, CompressedData{});
    cache->compressed_once_ = std::make_unique<std::once_flag[]>(count);
    mark_tree_nodes(doc, cache);
    if (pdf.catalog <= 0 || !doc.resolve(pdf.catalog, &cache->catalog)) cache->catalog = pdf::Value{};
    find_shared_resources(doc, cache);
}

const CompressedData &WriterCache::compressed(size_t pos, std::span<const uint8_t> data) const {
    CompressedData &c = compressed_[pos];
    std::call_once(compressed_once_[pos], [&] {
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
