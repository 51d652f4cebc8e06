// doc_load, which runs the load phases in their fixed order over a file or
// a copy of bytes, and the running of a phase's pieces on the threads the
// caller lends.
#include "load/load.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>

#include "error.hpp"
#include "lex.hpp"
#include "load/chain.hpp"
#include "load/measure.hpp"
#include "load/phases.hpp"

namespace quirecut {

void load_run_pieces(const LoadOptions *opts, int32_t count, const std::function<void(int32_t)> &task) {
    if (opts == nullptr || !opts->scan_run || opts->scan_threads <= 1 || count <= 1) {
        for (int32_t k = 0; k < count; k++) task(k);
        return;
    }
    std::mutex lock;
    std::exception_ptr thrown;
    opts->scan_run(count, [&](int32_t k) {
        try {
            task(k);
        } catch (...) {
            std::lock_guard<std::mutex> hold(lock);
            if (!thrown) thrown = std::current_exception();
        }
    });
    if (thrown) std::rethrow_exception(thrown);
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
    // Phase 4; phases 5 and 6 are done per entry, when it is first used.
    if (!load_xref_objects(doc, &table, opts)) return XrefLoad::rescan;
    if (opts->before_object_streams && !opts->before_object_streams(*doc)) return XrefLoad::rescan;
    // Phase 7, with every container the chain names.
    std::vector<int64_t> named;
    for (const XrefEntry &e : table.entries)
        if (e.type == 2) named.push_back(e.field2);
    std::sort(named.begin(), named.end());
    named.erase(std::unique(named.begin(), named.end()), named.end());
    load_object_streams(doc, opts, nullptr, &named);
    if (!load_xref_check(*doc, table)) return XrefLoad::rescan;
    load_consolidate(doc);  // phase 8
    lazy_entries_ready(doc);
    if (load_checks(path, doc, opts->allow_encrypted) < 0) return XrefLoad::rescan;  // phase 9
    if (load_page_tree(path, doc, nullptr, opts->reader_page_tree) < 0) return XrefLoad::rescan;  // phase 10
    if (opts->record_free)
        for (const XrefEntry &f : table.freed)
            if (doc_find_obj(*doc, f.num) >= 0) doc->freed.push_back(f.num);
    doc->from_xref = 1;
    return XrefLoad::loaded;
}

// Whether the cross-reference chain of a scanned document checks out as a
// load from it requires of its entries: the chain reads, it defines the
// catalog, every in-use entry stands at the header of its number and
// generation, and every object it puts in an object stream was found in
// one it names.
bool xref_checks_out(const PdfDoc &doc) {
    const uint8_t *b = doc.data.get();
    XrefTable table;
    if (!read_xref_chain(b, doc.len, nullptr, &table, nullptr)) return false;
    if (doc.root <= 0 || find_xref_entry(table, doc.root) == nullptr) return false;
    bool packed = false;
    for (const XrefEntry &e : table.entries) {
        if (e.type == 2) packed = true;
        if (e.type != 1) continue;
        int64_t num = 0;
        int32_t gen = 0;
        if (header_obj_at(b, doc.len, e.field2, &num, &gen) < 0 || num != e.num || gen != e.field3) return false;
    }
    if (!packed) return true;
    // The table after consolidation holds one entry per number: an object
    // the chain packs must have come from an object stream.
    for (const XrefEntry &e : table.entries) {
        if (e.type != 2) continue;
        const int32_t k = doc_find_obj(doc, e.num);
        if (k < 0 || !doc.objs[static_cast<size_t>(k)].in_objstm) return false;
    }
    return true;
}

// Whether the stream whose header is at off had its end searched for
// (recovered: those headers, in offset order).
bool recovered_in(const std::vector<int64_t> &recovered, int64_t off) {
    return std::binary_search(recovered.begin(), recovered.end(), off);
}

// Phases 3 to 10 over the bytes in doc->data.
int load_parsed(const char *path, PdfDoc *doc, const LoadOptions *opts) {
    doc->root = -1;
    doc->encrypted = 0;
    doc->encrypt_dict = -1;
    // A file whose end holds no "%%EOF" was cut short (or never finished).
    const uint32_t truncated = has_eof_marker(doc->data.get(), doc->len) ? 0u : repair_truncated;
    if (opts != nullptr && opts->use_xref) {
        // The catalog and encryption named by the chain's own sections.
        load_trailer_facts(doc, false);  // phase 3
        if (load_from_xref(path, doc, opts) == XrefLoad::loaded) {
            doc->repairs |= truncated;
            return 0;
        }
        // Start over with the scan: everything but the bytes goes back to
        // its state after phase 2.
        PdfDoc fresh;
        fresh.data = std::move(doc->data);
        fresh.len = doc->len;
        fresh.root = -1;
        fresh.encrypted = 0;
        fresh.encrypt_dict = -1;
        fresh.catalog = -1;
        *doc = std::move(fresh);
    }
    // The keyword positions of the scan, found in one walk over the bytes.
    // Without memory for them, the phases search the bytes themselves.
    KeywordIndex index;
    const KeywordIndex *ix = load_keyword_index(*doc, opts, &index) ? &index : nullptr;
    load_trailer_facts(doc, true, ix);  // phase 3
    load_scan_objects(doc, ix);         // phase 4
    std::vector<int64_t> recovered;     // streams whose end was searched for, in offset order
    load_stream_extents(doc, ix, &recovered);  // phase 5
    load_object_ends(doc, ix);          // phase 6
    load_encryption_evidence(doc, ix);  // what phase 3 missed in a damaged file
    // What later phases do not read goes before object streams expand.
    index.headers = {};
    index.endobj = {};
    index.endstream = {};
    if (opts != nullptr && opts->before_object_streams && !opts->before_object_streams(*doc)) return -1;
    const int32_t scanned = doc->obj_count();
    load_object_streams(doc, opts, ix);  // phase 7
    // A stream whose end was searched for is a repair when its object is in
    // the final table, or when it is an object stream whose objects were
    // taken: containers leave the table at consolidation, so they are
    // looked for now, among the file entries (in offset order up to those
    // phase 7 appended).
    for (int64_t off : recovered) {
        const ObjEntry *items = doc->objs.data();
        const ObjEntry *e = std::lower_bound(items, items + scanned, off,
                                             [](const ObjEntry &x, int64_t o) { return x.hdr_off < o; });
        if (e != items + scanned && e->hdr_off == off && e->dict_off >= 0 &&
            find_name(doc->data.get(), doc->len, e->dict_off,
                      e->stream_kw_off > 0 ? e->stream_kw_off : doc->len, "ObjStm") >= 0) {
            doc->repairs |= repair_stream_length;
            break;
        }
    }
    if (opts != nullptr && opts->record_free) load_free_entries(doc, ix);
    load_consolidate(doc, ix);     // phase 8
    if (load_checks(path, doc, opts != nullptr && opts->allow_encrypted) < 0) return -1;  // phase 9
    if (load_page_tree(path, doc, ix, opts != nullptr && opts->reader_page_tree) < 0) return -1;  // phase 10
    for (int32_t k = 0; !recovered.empty() && k < doc->obj_count(); k++) {
        const ObjEntry &e = doc->objs[static_cast<size_t>(k)];
        if (!e.in_objstm && e.has_stream && recovered_in(recovered, e.hdr_off)) {
            doc->repairs |= repair_stream_length;
            break;
        }
    }
    doc->repairs |= truncated;
    // The cross-reference data was tried and did not hold, or, under a
    // scan asked for, is checked now.
    if (opts != nullptr && (opts->use_xref || (opts->check_xref && !xref_checks_out(*doc))))
        doc->repairs |= repair_xref;
    return 0;
}

}  // namespace

int doc_load(const char *path, PdfDoc *doc, const LoadOptions *opts) {
    // Phase 1: reset. The previous content is overwritten, not released.
    *doc = PdfDoc{};
    doc->catalog = -1;
    if (load_read_file(path, doc, opts) < 0) return -1;  // phase 2
    return load_parsed(path, doc, opts);
}

int doc_load_bytes(const uint8_t *data, int64_t len, const char *name, PdfDoc *doc, const LoadOptions *opts) {
    *doc = PdfDoc{};
    doc->catalog = -1;
    if (data == nullptr || len < 10) {
        set_error("File too short to be a valid PDF: '%s'", name);
        return -1;
    }
    doc->data.reset(new uint8_t[static_cast<size_t>(len)]);
    std::memcpy(doc->data.get(), data, static_cast<size_t>(len));
    doc->len = len;
    return load_parsed(name, doc, opts);
}

int doc_load_borrowed(const uint8_t *data, int64_t len, const char *name, PdfDoc *doc, const LoadOptions *opts) {
    *doc = PdfDoc{};
    doc->catalog = -1;
    if (data == nullptr || len < 10) {
        set_error("File too short to be a valid PDF: '%s'", name);
        return -1;
    }
    // The loader only reads the file's bytes; borrowed, they are not freed.
    doc->data = FileBytes(const_cast<uint8_t *>(data), FileBytesFree{0, true});
    doc->len = len;
    return load_parsed(name, doc, opts);
}

}  // namespace quirecut
