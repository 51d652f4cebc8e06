// The document record: growth of its tables, release, lookup by number, and
// doc_load, which runs the load phases in their fixed order.
#include "doc.hpp"

#include <cstring>
#include <new>
#include <utility>

#include "error.hpp"
#include "load/phases.hpp"

namespace quirecut {

namespace {

// Grows an array of records to the next capacity: `first` when empty, twice
// the count otherwise. Returns false (array untouched) when allocation fails
// or the capacity would leave the signed 32-bit range.
template <typename T>
bool grow(std::unique_ptr<T[]> &items, int32_t count, int32_t &cap, int32_t first) {
    if (count >= (INT32_MAX / 2) + 1) return false;
    int32_t new_cap = count == 0 ? first : count * 2;
    std::unique_ptr<T[]> bigger(new (std::nothrow) T[static_cast<size_t>(new_cap)]);
    if (!bigger) return false;
    for (int32_t i = 0; i < count; i++) bigger[i] = std::move(items[i]);
    items = std::move(bigger);
    cap = new_cap;
    return true;
}

}  // namespace

bool objvec_push(ObjVec *vec, const ObjEntry *entry) {
    if (vec->count == vec->cap && !grow(vec->items, vec->count, vec->cap, 128)) return false;
    vec->items[vec->count++] = *entry;
    return true;
}

bool pagevec_push(PageVec *vec, PageEntry &&entry) {
    if (vec->count == vec->cap && !grow(vec->items, vec->count, vec->cap, 64)) {
        entry.res_inline.reset();
        return false;
    }
    vec->items[vec->count++] = std::move(entry);
    return true;
}

bool textlist_push(TextList *list, TextBuf &text) {
    if (list->count == list->cap && !grow(list->items, list->count, list->cap, 16)) return false;
    list->items[list->count++] = std::move(text);
    return true;
}

void doc_free(PdfDoc *doc) {
    if (doc == nullptr) return;
    // Members release what they own; assigning a fresh record zeroes the rest.
    *doc = PdfDoc{};
}

int32_t doc_find_obj(const PdfDoc &doc, int64_t num) {
    if (doc.first_by_num) {
        if (num < 0 || num >= doc.first_by_num_len) return -1;
        return doc.first_by_num[num];
    }
    for (int32_t i = 0; i < doc.objs.count; i++)
        if (doc.objs.items[i].num == num) return i;
    return -1;
}

bool doc_build_index(PdfDoc *doc) {
    doc->first_by_num.reset();
    doc->first_by_num_len = 0;
    if (doc->max_obj < 0) return false;
    int64_t slots = doc->max_obj + 1;
    std::unique_ptr<int32_t[]> index(new (std::nothrow) int32_t[static_cast<size_t>(slots)]);
    if (!index) return false;
    for (int64_t k = 0; k < slots; k++) index[k] = -1;
    for (int32_t i = 0; i < doc->objs.count; i++) {
        int64_t n = doc->objs.items[i].num;
        if (n >= 0 && n < slots && index[n] < 0) index[n] = i;
    }
    doc->first_by_num = std::move(index);
    doc->first_by_num_len = slots;
    return true;
}

namespace {

// Outcome of a load from the cross-reference data.
enum class XrefLoad { loaded, rescan };

// Phases 4 to 10 with the object table built from the cross-reference
// chain. `rescan` for any inconsistency of the cross-reference data, a table
// that does not hold the page tree, and a document the caller's callback
// refused on this table (the scan's table may hold what it missed, such as
// an encryption dictionary the chain marks free; the callback then runs
// again and its verdict on the scan's table stands).
XrefLoad load_from_xref(const char *path, PdfDoc *doc, const LoadOptions *opts) {
    XrefTable table;
    if (!load_xref_objects(doc, &table)) return XrefLoad::rescan;  // phase 4
    load_stream_extents(doc);  // phase 5
    load_object_ends(doc);     // phase 6
    if (opts->before_object_streams && !opts->before_object_streams(*doc)) return XrefLoad::rescan;
    load_object_streams(doc, opts);  // phase 7
    if (!load_xref_check(*doc, table)) return XrefLoad::rescan;
    load_consolidate(doc);  // phase 8
    if (load_checks(path, doc, opts->allow_encrypted) < 0) return XrefLoad::rescan;  // phase 9
    if (load_page_tree(path, doc) < 0) return XrefLoad::rescan;                      // phase 10
    doc->from_xref = 1;
    return XrefLoad::loaded;
}

// Phases 3 to 10 over the bytes in doc->data.
int load_parsed(const char *path, PdfDoc *doc, const LoadOptions *opts) {
    doc->root = -1;
    doc->encrypted = 0;
    doc->encrypt_dict = -1;
    // The keyword positions of the scan, found in one walk over the bytes
    // when the scan first needs them (a load from the cross-reference data
    // searches the few places it reads). Without memory for them, the
    // phases search the bytes themselves.
    KeywordIndex index;
    bool walked = false, indexed = false;
    auto keywords = [&]() -> const KeywordIndex * {
        if (!walked) indexed = load_keyword_index(*doc, opts, &index);
        walked = true;
        return indexed ? &index : nullptr;
    };
    const bool via_xref = opts != nullptr && opts->use_xref;
    load_trailer_facts(doc, via_xref ? nullptr : keywords());  // phase 3
    if (via_xref) {
        if (load_from_xref(path, doc, opts) == XrefLoad::loaded) return 0;
        // Start over from the trailer facts with the scan: everything but
        // the bytes and those facts goes back to its state after phase 3.
        PdfDoc fresh;
        fresh.data = std::move(doc->data);
        fresh.len = doc->len;
        fresh.root = doc->root;
        fresh.encrypted = doc->encrypted;
        fresh.encrypt_dict = doc->encrypt_dict;
        fresh.catalog = -1;
        *doc = std::move(fresh);
    }
    {
        // Offsets into doc->data: the same bytes after a start-over.
        const KeywordIndex *ix = keywords();
        load_scan_objects(doc, ix);    // phase 4
        load_stream_extents(doc, ix);  // phase 5
        load_object_ends(doc, ix);     // phase 6
        // What later phases do not read goes before object streams expand.
        index.headers = {};
        index.endobj = {};
        index.endstream = {};
    }
    const KeywordIndex *ix = indexed ? &index : nullptr;
    if (opts != nullptr && opts->before_object_streams && !opts->before_object_streams(*doc)) return -1;
    load_object_streams(doc, opts, ix);  // phase 7
    load_consolidate(doc, ix);     // phase 8
    if (load_checks(path, doc, opts != nullptr && opts->allow_encrypted) < 0) return -1;  // phase 9
    if (load_page_tree(path, doc, ix) < 0) return -1;   // phase 10
    return 0;
}

}  // namespace

int doc_load(const char *path, PdfDoc *doc, const LoadOptions *opts) {
    // Phase 1: reset. The previous content is overwritten, not released.
    *doc = PdfDoc{};
    doc->catalog = -1;
    if (load_read_file(path, doc) < 0) return -1;  // phase 2
    return load_parsed(path, doc, opts);
}

int doc_load_bytes(const uint8_t *data, int64_t len, const char *name, PdfDoc *doc, const LoadOptions *opts) {
    *doc = PdfDoc{};
    doc->catalog = -1;
    if (data == nullptr || len < 10) {
        set_error("File too short to be a valid PDF: '%s'", name);
        return -1;
    }
    doc->data.reset(new (std::nothrow) uint8_t[static_cast<size_t>(len)]);
    if (!doc->data) {
        set_error("Out of memory");
        return -1;
    }
    std::memcpy(doc->data.get(), data, static_cast<size_t>(len));
    doc->len = len;
    return load_parsed(name, doc, opts);
}

}  // namespace quirecut
