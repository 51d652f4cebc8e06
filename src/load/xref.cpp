// Phase 4 from the cross-reference data (LoadOptions::use_xref): the object
// table is built from the chain of cross-reference sections (chain.hpp)
// instead of by scanning every byte, and checked so that any inconsistency
// sends the load back to the scan. Free entries decide nothing: an object
// an update freed is still found, as the scan finds it (the chain lists
// such objects apart, XrefTable::freed).
//
// Every type-1 entry must point at the first digit of an "N G obj" header
// of its number and generation, read as the scan reads headers; the entries
// then get their dictionaries, streams and ends from the scan's own code, in
// file order, so that the table equals the scan's for a consistent file.
// They are measured (dictionary, stream, end) when first used, as the scan
// would have measured them (measure.hpp); only the object streams are
// measured during the load: those the chain names, and any other object
// whose bytes hold "/ObjStm", so that the same object streams are expanded
// as by the scan.
// The cross-reference streams themselves are entries too, as the scan finds
// them. Type-2 entries are checked after the object streams are expanded.
//
// Relies on the chain reader (chain.hpp), the search primitives of lex.hpp
// and the scan's header reader and dictionary measure (scan.cpp).
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_set>
#include <vector>

#include "lex.hpp"
#include "load/chain.hpp"
#include "load/measure.hpp"
#include "limits.hpp"
#include "load/objstm.hpp"
#include "load/phases.hpp"

namespace quirecut {

namespace {

// Entries checked, and bytes searched, per piece.
constexpr size_t entries_per_piece = 16384;
constexpr int64_t bytes_per_piece = int64_t{8} << 20;

}  // namespace

bool load_xref_objects(PdfDoc *doc, XrefTable *table, const LoadOptions *opts) {
    const uint8_t *b = doc->data.get();
    const int64_t len = doc->len;
    if (!read_xref_chain(b, len, nullptr, table, nullptr)) return false;

    // The catalog must be defined in use.
    if (doc->root <= 0 || find_xref_entry(*table, doc->root) == nullptr) return false;

    // One entry per type-1 definition, each at its header, and one per
    // cross-reference stream; in file order, as the scan lists them. The
    // headers are read (and the entries made) in pieces on the caller's
    // threads: in a large file each one is a read of memory the cache has
    // not seen.
    std::vector<const XrefEntry *> in_use;
    in_use.reserve(table->entries.size());
    for (const XrefEntry &e : table->entries)
        if (e.type == 1) in_use.push_back(&e);
    std::vector<ObjEntry> found(in_use.size());
    std::atomic<bool> mismatch{false};
    const auto entry_pieces = static_cast<int32_t>((in_use.size() + entries_per_piece - 1) / entries_per_piece);
    load_run_pieces(opts, entry_pieces, [&](int32_t p) {
        const size_t from = static_cast<size_t>(p) * entries_per_piece;
        const size_t to = std::min(in_use.size(), from + entries_per_piece);
        for (size_t k = from; k < to && !mismatch.load(std::memory_order_relaxed); k++) {
            const XrefEntry &e = *in_use[k];
            int64_t num = 0;
            int32_t gen = 0;
            const int64_t obj = header_obj_at(b, len, e.field2, &num, &gen);
            if (obj < 0 || num != e.num || gen != e.field3) mismatch.store(true, std::memory_order_relaxed);
            else found[k] = header_entry(b, len, obj, num, e.field2, gen);
        }
    });
    if (mismatch.load()) return false;
    found.reserve(found.size() + table->stream_sections.size());
    // Two numbers at one offset cannot both have matched the header.
    for (int64_t x_off : table->stream_sections) {
        int64_t num = 0;
        int32_t gen = 0;
        const int64_t obj = header_obj_at(b, len, x_off, &num, &gen);
        if (obj < 0) return false;
        found.push_back(header_entry(b, len, obj, num, x_off, gen));
    }
    // Usually in order already (numbers given in file order).
    auto by_offset = [](const ObjEntry &l, const ObjEntry &r) { return l.hdr_off < r.hdr_off; };
    if (!std::is_sorted(found.begin(), found.end(), by_offset)) std::sort(found.begin(), found.end(), by_offset);
    // A cross-reference stream the chain also lists is one entry.
    found.erase(std::unique(found.begin(), found.end(),
                            [](const ObjEntry &l, const ObjEntry &r) { return l.hdr_off == r.hdr_off; }),
                found.end());
    if (found.empty()) return false;
    if (found.size() > static_cast<size_t>(INT32_MAX)) return false;
    int64_t top = 0;
    for (const ObjEntry &e : found) top = std::max(top, e.num);
    doc->objs = std::move(found);
    // The entries are measured when first used; the object streams the
    // chain names are needed now, to find the objects they hold.
    doc->lazy.reset(new LazyEntries(b, len));
    doc->max_obj = top;
    doc_build_index(doc);
    std::unordered_set<int64_t> containers;
    for (const XrefEntry &e : table->entries)
        if (e.type == 2 && containers.insert(e.field2).second) {
            const int32_t k = doc_find_obj(*doc, e.field2);
            if (k >= 0) measure_entry(doc, doc->lazy.get(), k);
        }
    // So are the object streams it does not name, which the scan
    // expands as well: each object whose bytes hold "/ObjStm" is
    // measured (the entries are in file order), and the expansion
    // takes those whose dictionary names it.
    // The search runs in pieces; a piece takes the matches that start in it.
    const int32_t pieces = static_cast<int32_t>((len + bytes_per_piece - 1) / bytes_per_piece);
    std::vector<std::vector<int64_t>> hits(static_cast<size_t>(pieces));
    load_run_pieces(opts, pieces, [&](int32_t p) {
        const int64_t from = static_cast<int64_t>(p) * bytes_per_piece;
        const int64_t to = std::min(len, from + bytes_per_piece + 6);  // a match starting in the piece ends by here
        for (int64_t at = find_bytes(b, to, from, "/ObjStm", 7); at >= 0 && at < from + bytes_per_piece;
             at = find_bytes(b, to, at + 1, "/ObjStm", 7))
            hits[static_cast<size_t>(p)].push_back(at);
    });
    int32_t last = -1;
    for (const std::vector<int64_t> &piece : hits) {
        for (int64_t at : piece) {
            const ObjEntry *items = doc->objs.data();
            const ObjEntry *after = std::upper_bound(items, items + doc->obj_count(), at,
                                                     [](int64_t off, const ObjEntry &e) { return off < e.hdr_off; });
            const int32_t k = static_cast<int32_t>(after - items) - 1;
            if (k >= 0 && k != last && containers.count(items[k].num) == 0) measure_entry(doc, doc->lazy.get(), k);
            last = k;
        }
    }
    return true;
}

bool load_xref_check(const PdfDoc &doc, const XrefTable &table) {
    // The containers the chain names, which must be file entries holding a
    // stream (whatever their /Type: load_object_streams expanded them),
    // and the numbers found in object streams.
    std::unordered_set<int64_t> named, containers;
    for (const XrefEntry &e : table.entries)
        if (e.type == 2) named.insert(e.field2);
    if (named.empty()) return true;
    std::vector<bool> packed(static_cast<size_t>(table.entries.back().num) + 1, false);
    for (int32_t k = 0; k < doc.obj_count(); k++) {
        const ObjEntry &e = doc.objs[k];
        if (e.in_objstm) {
            if (e.num >= 0 && static_cast<size_t>(e.num) < packed.size()) packed[static_cast<size_t>(e.num)] = true;
        } else if (e.has_stream && e.dict_off >= 0 && named.count(e.num) != 0) {
            containers.insert(e.num);
        }
    }
    for (const XrefEntry &e : table.entries) {
        if (e.type != 2) continue;
        const XrefEntry *c = find_xref_entry(table, e.field2);
        if (c == nullptr || c->type != 1 || containers.count(e.field2) == 0) return false;
        if (!packed[static_cast<size_t>(e.num)]) return false;
    }
    return true;
}

}  // namespace quirecut
