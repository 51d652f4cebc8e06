// Measuring one object of a table built from the cross-reference data: the
// same rules as the scan's phases 4 to 6, applied to a single entry.
#include "load/measure.hpp"

#include <cstring>

#include "lex.hpp"
#include "load/stream_extent.hpp"

namespace quirecut {

void LazyEntriesFree::operator()(LazyEntries *p) const noexcept { delete p; }

void measure_entry(PdfDoc *doc, LazyEntries *lazy, int32_t k) {
    const uint8_t *data = doc->data.get();
    const int64_t len = doc->len;
    ObjEntry &e = doc->objs[k];
    if (e.in_objstm) return;
    e.has_stream = 0;
    e.stream_kw_off = -1;
    e.data_start = 0;
    e.data_end = 0;
    // Where the dictionary closes and whether "stream" follows it.
    if (e.dict_off >= 0) note_stream_keyword(data, len, &e, find_dict_close(data, len, e.dict_off, len));
    // A /Length reference is read from the entry doc_find_obj gives.
    if (e.has_stream) {
        auto target = [doc](int64_t n) -> const ObjEntry * {
            const int32_t t = doc_find_obj(*doc, n);
            return t < 0 ? nullptr : &doc->objs[static_cast<size_t>(t)];
        };
        if (measure_stream_data(data, len, &e, declared_length(data, len, e, target), lazy->endstream))
            lazy->repairs.fetch_or(repair_stream_length, std::memory_order_relaxed);
    }
    measure_object_end(len, &e, lazy->endobj);
}

void lazy_entries_ready(PdfDoc *doc) {
    LazyEntries *lazy = doc->lazy.get();
    const int32_t n = doc->obj_count();
    lazy->measured.reset(new std::atomic<uint8_t>[static_cast<size_t>(n > 0 ? n : 1)]);
    lazy->count = n;
    for (int32_t k = 0; k < n; k++)
        lazy->measured[k].store(doc->objs[k].in_objstm ? 1 : 0, std::memory_order_relaxed);
}

const ObjEntry &doc_entry_measured(const PdfDoc &doc, int32_t k) {
    LazyEntries *lazy = doc.lazy.get();
    if (k >= 0 && k < lazy->count && lazy->measured[k].load(std::memory_order_acquire) == 0) {
        std::lock_guard<std::mutex> hold(lazy->lock);
        if (lazy->measured[k].load(std::memory_order_relaxed) == 0) {
            // The document is read-only to its users; its entries are
            // completed here, once each, under the lock.
            if (lazy->prepare) lazy->prepare(const_cast<PdfDoc *>(&doc), k);
            else measure_entry(const_cast<PdfDoc *>(&doc), lazy, k);
            lazy->measured[k].store(1, std::memory_order_release);
        }
    }
    return doc.objs[k];
}

uint32_t doc_repairs(const PdfDoc &doc) {
    return doc.repairs | (doc.lazy ? doc.lazy->repairs.load(std::memory_order_relaxed) : 0u);
}

void doc_measure_all(const PdfDoc &doc) {
    if (!doc.lazy) return;
    for (int32_t k = 0; k < doc.obj_count(); k++) doc_entry(doc, k);
}

}  // namespace quirecut
