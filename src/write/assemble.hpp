// Output document assembly: a list of pages of a loaded document becomes a
// new, self-contained PDF 1.4 file.
//
// The file holds the closure's objects in object table order (chosen pages
// rewritten to hang under the new page tree node), a new catalog
// (max_obj + 1), a new page tree node (max_obj + 2) listing the pages in list
// order, a classic cross-reference table and a trailer. It is built in one
// OutBuf and written with one write.
//
// One path leads from the chosen pages to the file: select_entries (the
// closure step) returns the entries to write, in order, and
// assemble_output writes exactly those. A WriteSession carries what the
// outputs cut from one document share: the reference cache, the working
// arrays and the output buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "doc.hpp"
#include "write/closure.hpp"
#include "write/outbuf.hpp"

namespace quirecut {

// State shared by the outputs cut from one loaded document in one call. The
// working arrays hold max_obj + 3 slots and are reused from file to file.
struct WriteSession {
    explicit WriteSession(const PdfDoc &d) : doc(d) {}

    const PdfDoc &doc;
    RefCache refs;            // each object's references, found once per document
    bool refs_tried = false;  // refcache_init has run

    int64_t slots = 0;                   // max_obj + 3 once allocated
    std::unique_ptr<uint8_t[]> marks;    // closure marks, cleared before each output
    std::unique_ptr<int64_t[]> queue;    // closure work queue
    std::unique_ptr<int64_t[]> offsets;  // output offset of each object, -1 if not written
    // Generation of each written object, for documents whose table holds a
    // generation above 0 (null otherwise: every generation is 0). Set with
    // offsets; meaningful where offsets[k] >= 0.
    std::unique_ptr<int32_t[]> gens;
    // Per object number: 1 + the first list position naming that page, or
    // 0; all zero between outputs.
    std::unique_ptr<int32_t[]> page_slot;

    // Largest output buffer block allowed (tests lower it).
    uint64_t out_max_cap = UINT64_MAX;
    OutBuf out;  // the output being built, reused from file to file
};

// One object of an output: the table entry at pos, and for a chosen page
// the 1-based list position whose page entry supplies its rewrite (0 for
// any other object).
struct OutputEntry {
    int32_t pos;
    int32_t page;
};

// The closure step: the entries to write for the pages list[0..n) (checked,
// 1-based), in object table order: every entry whose number the closure
// marked. The session's arrays must be allocated.
std::vector<OutputEntry> select_entries(WriteSession *session, const int32_t *list, int32_t n);

// Assembles entries (from select_entries for the same list) with the pages
// list[0..n) into buf: the whole file, header to "%%EOF".
void assemble_output(WriteSession *session, const std::vector<OutputEntry> &entries, const int32_t *list, int32_t n,
                     OutBuf *buf);

// Writes the pages list[0..n) (1-based, in output order, repeats allowed) of
// doc as a new PDF file at path. Returns 1 when the whole file was written,
// 0 on failure with the error text set, checked in this order:
// "NULL or empty output path", "Page count must be > 0" (also for a null
// list), "Out of memory", "Page index %d out of range (1..%d)", then after
// the file was built "Out of memory" (the buffer could not grow),
// "Cannot open output file '%s' for writing" and "Write error while saving
// to '%s'". Nothing reaches the disk unless the whole file was built in
// memory. Never throws.
int doc_extract_pages(const PdfDoc *doc, const int32_t *list, int32_t n, const char *path);

// The same for one of several outputs cut from session->doc: the session's
// reference cache and working arrays carry over from file to file.
int session_extract_pages(WriteSession *session, const int32_t *list, int32_t n, const char *path);

// Builds the output of the pages list[0..n) in *buf instead of writing it:
// the same checks and messages as session_extract_pages up to the file's
// creation. Returns 1, or 0 with the error text set.
int session_build_pages(WriteSession *session, const int32_t *list, int32_t n, OutBuf *buf);

// Appends the cross-reference entries of the numbers 1 .. slots - 1, 20
// bytes each: "%010ld %05d n \n" with the offset and the generation
// (gens[k], or 0 when gens is null) for offsets[k] >= 0, else the free entry
// "0000000000 65535 f \n".
void write_xref_entries(OutBuf *buf, const int64_t *offsets, int64_t slots, const int32_t *gens = nullptr);

// Writes buf to path with one write (more only if the system writes less
// than asked) and checks the writes and the close.
// Returns 1, or 0 with "Cannot open output file '%s' for writing" or
// "Write error while saving to '%s'".
int write_buffer_to_file(const OutBuf &buf, const char *path);

}  // namespace quirecut
