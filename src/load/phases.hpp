// The phases of doc_load, in the order they run. Each phase works on the
// whole file or table before the next begins. Only the read, the load checks
// and the page tree can fail a load; the others fall back to defaults.
#pragma once

#include <functional>
#include <span>

#include <utility>
#include <vector>

#include "doc.hpp"
#include "load/keyword_scan.hpp"

namespace quirecut {

// Runs task(0) .. task(count - 1): on the threads opts->scan_run lends when
// it lends several, else one after another on this one. An exception a task
// throws (memory running out) is thrown again here once every task has
// run, so that tasks on other threads may throw.
void load_run_pieces(const LoadOptions *opts, int32_t count, const std::function<void(int32_t)> &task);

// Phase 2: reads the file into doc->data, in pieces on the threads of
// opts->scan_run when it lends several. Returns 0 or -1 with the message.
int load_read_file(const char *path, PdfDoc *doc, const LoadOptions *opts = nullptr);
// The two facts taken from trailers and cross-reference streams: the
// catalog's object number (-1 until one is named) and whether /Encrypt is
// named anywhere visited (never cleared once set), with where the dictionary
// that named it first starts (PdfDoc::encrypt_dict).
struct TrailerInfo {
    int64_t root = -1;
    int32_t encrypted = 0;
    int64_t encrypt_dict = -1;
};

// Reads the "trailer" dictionary whose keyword stands at pos: the first /Root
// followed by an integer of 0 or more replaces facts->root, and any /Encrypt
// sets facts->encrypted. The region read runs from the dictionary to the next
// "startxref" (or the end of the file).
void parse_trailer_dict(const uint8_t *buf, int64_t len, int64_t pos, TrailerInfo *facts);

// Phases 3 to 8 and 10 take the keyword positions of the fused walk (index,
// made by load_keyword_index) or, with a null index, search the bytes
// themselves; the results are the same.

// Before phase 3 of a scan: the fused keyword walk over doc->data, in chunks run by
// opts->scan_run when opts->scan_threads asks for more than one thread.
// Returns false, with *index emptied, when memory runs out (the phases then
// search).
bool load_keyword_index(const PdfDoc &doc, const LoadOptions *opts, KeywordIndex *index);
// Phase 3: /Root and /Encrypt from the cross-reference chain and trailers.
// Without sweep, only the sections of the chain are read, not every
// "trailer" of the file (a load from the cross-reference data, which falls
// back to the scan with the full phase when the chain does not hold).
void load_trailer_facts(PdfDoc *doc, bool sweep = true, const KeywordIndex *index = nullptr);
// Phase 4: every object header in the bytes becomes an object entry.
void load_scan_objects(PdfDoc *doc, const KeywordIndex *index = nullptr);
// Tests whether the "obj" at i ends an object header "N G obj" as the scan
// reads it and, if so, returns the object number, the offset of its first
// digit and the generation.
bool read_object_header(const uint8_t *buf, int64_t len, int64_t i, int64_t *num, int64_t *hdr_off, int32_t *gen);
// The entry of the header whose "obj" is at i, before its dictionary is
// measured: number, header offset, generation and the "<<" after "obj".
ObjEntry header_entry(const uint8_t *data, int64_t len, int64_t i, int64_t num, int64_t hdr_off, int32_t gen);
// The end of phase 4 for a table of header entries in increasing offset
// order: where each dictionary closes and whether "stream" follows it.
void load_measure_dicts(PdfDoc *doc);

// The in-use definitions named by the cross-reference chain, the newest of
// each number: type 1 at a file offset (field2) with a generation (field3),
// type 2 in the object stream numbered field2 at index field3.
struct XrefEntry {
    int64_t num = 0;
    int64_t field2 = 0;
    int64_t field3 = 0;
    int32_t type = 0;
};
struct XrefTable {
    std::vector<XrefEntry> entries;     // one per number, by increasing number
    std::vector<int64_t> stream_sections;  // offsets of the cross-reference streams read
    // The numbers above 0 whose newest entry is free, by increasing number
    // (type 0, field3 the free entry's generation: the one a reuse of the
    // number takes, one above the deleted object's); an older in-use entry
    // may still be in entries.
    std::vector<XrefEntry> freed;
};

// Phase 4 from the cross-reference data: reads the chain of sections from
// the last "startxref" through /Prev (classic tables, hybrid /XRefStm and
// cross-reference streams) into *table and fills the object table with an
// entry for every type-1 definition and every cross-reference stream, each
// checked to stand at the header of its number and generation, then
// measures them as the scan does. Returns false at the first inconsistency;
// the table is then left partly filled.
bool load_xref_objects(PdfDoc *doc, XrefTable *table, const LoadOptions *opts = nullptr);
// After phase 7: every type-2 definition was found in an object stream whose
// container the chain lists as an in-use stream, and the catalog has an
// in-use definition.
bool load_xref_check(const PdfDoc &doc, const XrefTable &table);

// Phase 5: data_start and data_end of every stream. With recovered set, the
// header offsets of the streams whose end was searched for (no /Length that
// "endstream" confirms) are appended to it, in table order.
void load_stream_extents(PdfDoc *doc, const KeywordIndex *index = nullptr, std::vector<int64_t> *recovered = nullptr);
// Phase 6: endobj_off of every entry.
void load_object_ends(PdfDoc *doc, const KeywordIndex *index = nullptr);
// After phase 6 of a scan, when phase 3 found no /Encrypt and the newest
// section of the cross-reference data does not read: encryption shown by a
// trailer or scanned cross-reference stream whose /Encrypt names an
// encryption dictionary, or, with no whole trailer left, by a standard
// security handler dictionary among the objects (encryption.cpp). Sets
// doc->encrypted and doc->encrypt_dict.
void load_encryption_evidence(PdfDoc *doc, const KeywordIndex *index = nullptr);
// Phase 7: object streams are inflated and their objects appended; with
// opts->object_stream_data set, each stream's bytes are taken from it.
// The streams expanded are those whose dictionary names /ObjStm and, for a
// table from the cross-reference data, those the data names as containers
// (`named`, sorted numbers) whatever their dictionary says.
void load_object_streams(PdfDoc *doc, const LoadOptions *opts = nullptr, const KeywordIndex *index = nullptr,
                         const std::vector<int64_t> *named = nullptr);
// After phase 7 of a scan, with LoadOptions::record_free: doc->freed from
// the free entries of the cross-reference sections the bytes hold (each
// "xref" table before a "trailer", each scanned /Type /XRef stream), the
// last section in the file listing a number deciding it. A number counts
// only when its definitions are older than that section (see
// free_entries.cpp). Reads the table before consolidation.
void load_free_entries(PdfDoc *doc, const KeywordIndex *index = nullptr);
// Phase 8: one entry per object number, max_obj, and the lookup index.
void load_consolidate(PdfDoc *doc, const KeywordIndex *index = nullptr);
// Phase 9: range, empty table and encryption checks (the last one skipped
// when allow_encrypted is set). Returns 0 or -1.
int load_checks(const char *path, PdfDoc *doc, bool allow_encrypted = false);
// The pages at the 1-based positions `wanted` (increasing) of the page tree
// of doc.catalog, reading only the nodes on the way to them: a kid node
// before a wanted page is stepped over on its /Count, so the kids before
// each wanted page, the nodes above it and the kid after the last one are
// all that is read. Every page read is recorded as the whole walk records
// it, with its 0-based position, into *found in tree order; *nodes gets the
// tree nodes entered. Returns the root's /Count, or -1 when the tree does
// not read so (a kid that is neither a page nor a node, a node without a
// direct /Count or met twice, counts that their kids do not make up, a
// wanted position past the pages, and, when counting, a root whose /Kids
// lists itself or an object twice).
// With root_kids, the root's /Kids are kept there for later calls over the
// same bytes: a call whose root is root_kids->root takes them from there
// instead of reading them again (a root of 100,000 kids is read once per
// file, not once per output).
struct RootKids {
    int64_t root = 0;  // 0 until a call stored the kids of its root
    std::vector<int64_t> kids;
};
int64_t load_chosen_pages(const PdfDoc &doc, std::span<const int32_t> wanted,
                          std::vector<std::pair<int64_t, PageEntry>> *found, std::vector<int64_t> *nodes,
                          bool counting = false, RootKids *root_kids = nullptr);
// Phase 10: catalog and page tree. Returns 0 or -1 with the message. With
// reader, the tree is read as PDF readers read it
// (LoadOptions::reader_page_tree).
int load_page_tree(const char *path, PdfDoc *doc, const KeywordIndex *index = nullptr, bool reader = false);

}  // namespace quirecut
