// Objects measured when they are first used, for a table built from the
// cross-reference data.
//
// A table the scan builds measures every entry as it is made: where its
// dictionary closes, whether "stream" follows, the stream's data and the
// "endobj" that ends it. A table built from a consistent cross-reference
// chain knows where each object starts before any of this is read, so a
// load that needs a few objects (the catalog, the page tree, the objects of
// the pages written) measures only those. Each entry is measured exactly as
// the scan measures it, so its fields are the scan's whenever it is read.
//
// Relies on the search primitives of lex.hpp and NextMatch, shared by every
// measurement of one document so that the searches stay linear in the file
// size, as the scan's are.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "doc.hpp"
#include "load/next_match.hpp"

namespace quirecut {

struct LazyEntries {
    LazyEntries(const uint8_t *data, int64_t len)
        : endstream(data, len, NextMatch::keyword, "endstream"), endobj(data, len, NextMatch::keyword, "endobj") {}

    // measured[k] is set (with release order) once entry k of the final
    // table holds its measure; empty until the table is final.
    std::unique_ptr<std::atomic<uint8_t>[]> measured;
    int32_t count = 0;
    std::mutex lock;  // held while an entry is measured
    // When set, completes entry k in place of measure_entry (under the
    // lock): a document read on demand first reads the object's bytes and
    // checks its header. It may throw; the entry then stays unmeasured.
    std::function<void(PdfDoc *doc, int32_t k)> prepare;
    NextMatch endstream;
    NextMatch endobj;
    // repair_* bits found while entries are measured (a /Length that
    // "endstream" does not confirm), added to PdfDoc::repairs by doc_repairs.
    std::atomic<uint32_t> repairs{0};
    // When set, tried first on each object stream expanded for the table.
    WholeInflater inflater = nullptr;
};

// Measures entry k of doc in place: has_stream, stream_kw_off, data_start,
// data_end and endobj_off, as the scan's phases 4 to 6 set them. An
// indirect /Length is read from the entry doc_find_obj gives for its
// number when that is a file entry. Not thread-safe: the load calls it
// before the table is final; afterwards doc_entry does, under the lock.
void measure_entry(PdfDoc *doc, LazyEntries *lazy, int32_t k);

// Marks the final table: every entry from an object stream is measured by
// construction, the others wait for their first use.
void lazy_entries_ready(PdfDoc *doc);

}  // namespace quirecut
