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
//
// The compact walk (collect_compact) starts from the output's own roots
// instead: the chosen page dictionaries as the output carries them. It does
// not follow a reference that stands as the value of a /Parent key, nor one
// to a page object that is not chosen, so the input's page tree, the other
// pages and whatever only they use stay out.
#pragma once

#include <cstdint>
#include <vector>

#include "doc.hpp"
#include "write/outbuf.hpp"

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

// Whether the reference whose object number starts at t[p] stands as the
// value of a /Parent key: the name /Parent (exactly, ending at a boundary)
// precedes it with only PDF whitespace between. Decided on the bytes alone;
// t[0..p) is all that is read.
bool is_parent_value(const uint8_t *t, int64_t p);

// A stored reference: the object number, with ref_parent_bit set when it
// stands as the value of a /Parent key.
inline constexpr uint32_t ref_parent_bit = 0x80000000u;
inline constexpr uint32_t ref_num_mask = 0x7FFFFFFFu;

// Per-document store of each object's references, filled lazily: for the
// first table entry of a number, the in-range numbers its region references,
// in text order, each kept as often as it occurs.
struct RefCache {
    std::vector<int64_t> first;  // per table entry: start in refs, or -1 while unscanned
    std::vector<int64_t> count;  // per table entry: number of references stored
    std::vector<uint32_t> refs;  // all stored references (number | ref_parent_bit), entry after entry
    // Position of the first table entry of each number 0..max_obj, used when
    // the document carries no index of its own.
    std::vector<int32_t> pos_by_num;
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

// The compact reachable set of the pages list[0..n) (1-based, all valid).
// marks (max_obj + 3 bytes) must be all zero; queue has max_obj + 3 slots.
// is_page[k] (k = 0..max_obj) is 1 for every number in doc.pages.
// The roots are the chosen pages: each is marked, and the references in its
// dictionary as append_page_object_dict writes it (the page's own entries
// without /Parent, plus the /Resources it inherits) are followed, through
// every object reached (dictionaries and non-stream text, never stream
// data), except references that stand as the value of a /Parent key and
// references to page objects that are not chosen. scratch is working space
// for the rewritten dictionaries. Returns the count of marked numbers;
// queue[0..count) lists them, so the caller can clear exactly those marks.
// With a ready cache each object's references are found once per document.
int64_t collect_compact(const PdfDoc &doc, const int32_t *list, int32_t n, uint8_t *marks, int64_t *queue,
                        const uint8_t *is_page, RefCache *cache, OutBuf *scratch);

}  // namespace quirecut
