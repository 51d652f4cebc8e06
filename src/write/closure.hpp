// The reference closure: which input objects an output file must carry.
//
// The search is textual: scan_refs recognises "N G R" references outside
// literal strings, hex strings and comments in one object's bytes (never its
// stream data), and collect_closure walks them breadth-first from the chosen
// pages. Every reference is followed, /Parent included, so the input's page
// tree travels along with the chosen pages.
//
// Several outputs cut from one document share a RefCache: the references of
// each object are found once per document, on first use, and replayed for
// later outputs, which yields exactly the marks a fresh scan would.
#pragma once

#include <cstdint>
#include <vector>

#include "doc.hpp"

namespace quirecut {

// The bytes of an object that the closure scans: its dictionary or value,
// never stream data.
struct ScanRegion {
    const uint8_t *text;
    int64_t len;  // 0 when there is nothing to scan
};
ScanRegion obj_scan_region(const PdfDoc &doc, const ObjEntry &e);

// Scans text[0..len) and, for every reference N G R found with
// 0 < N <= max_obj whose mark is 0, sets the mark and appends N to
// queue[*queue_len++].
void scan_refs(const uint8_t *text, int64_t len, int64_t max_obj, uint8_t *marks, int64_t *queue,
               int64_t *queue_len);

// The largest object number a RefCache stores.
inline constexpr uint32_t ref_num_mask = 0x7FFFFFFFu;

// Per-document store of each object's references, filled lazily: for the
// first table entry of a number, the in-range numbers its region references,
// in text order, each kept as often as it occurs.
struct RefCache {
    std::vector<int64_t> first;  // per table entry: start in refs, or -1 while unscanned
    std::vector<int64_t> count;  // per table entry: number of references stored
    std::vector<uint32_t> refs;  // all stored references (object numbers), entry after entry
    bool ready = false;  // set up for a document whose numbers fit 31 bits
};

// Sets up an empty cache for doc. Returns false (cache unused) when max_obj
// does not fit the 31 bits of a stored number. Throws std::bad_alloc.
bool refcache_init(RefCache *cache, const PdfDoc &doc);

// The closure of the pages list[0..n) (1-based indexes, all valid) into
// marks (max_obj + 3 zero bytes) using queue (max_obj + 3 slots). The seeds
// are each page, its resources object, and the references in its inherited
// inline resources text. With a cache, each object's region is scanned at
// most once per document; without, once per call.
void collect_closure(const PdfDoc &doc, const int32_t *list, int32_t n, uint8_t *marks, int64_t *queue,
                     RefCache *cache = nullptr);

}  // namespace quirecut
