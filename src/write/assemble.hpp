// Output document assembly: a list of pages of a loaded document becomes a
// new, self-contained PDF 1.4 file.
//
// The file holds the closure's objects in object table order (chosen pages
// rewritten to hang under the new page tree node), a new catalog
// (max_obj + 1), a new page tree node (max_obj + 2) listing the pages in list
// order, a classic cross-reference table and a trailer. It is built in one
// OutBuf and written with one write.
//
// The steps are separate so that other ways of choosing the objects can reuse
// the assembly: doc_extract_pages checks its arguments, lets the session's
// closure step compute the marks (compute_marks), then assembles and writes
// the marked objects (write_marked). A WriteSession carries what the outputs
// cut from one document share: the reference cache, the working arrays and
// the output buffer.
//
// Two closure modes exist. follow_all is what doc_extract_pages and the
// exported operations write. compact keeps the same header, rewrite,
// catalog, page tree node and cross-reference layout but carries only what
// the output's own pages reach; its per-output work follows the objects it
// writes (plus the cross-reference table's fixed 20 bytes per number), not
// the size of the object table.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "doc.hpp"
#include "write/closure.hpp"
#include "write/outbuf.hpp"

namespace quirecut {

// How the objects of an output are chosen.
enum class ClosureMode {
    // Every object the chosen pages reach through any reference, /Parent
    // included, so the input's page tree travels along.
    follow_all,
    // Only what the output's own roots reach: the chosen page dictionaries
    // as rewritten, followed through every reference in the objects reached
    // except a /Parent value and a reference to a page that is not chosen
    // (such a reference stays in the copied text and reads as null).
    compact,
};

// A run of bytes of an output file, for writing a file from several blocks.
struct OutPiece {
    const uint8_t *data;
    uint64_t len;
};

// State shared by the outputs cut from one loaded document in one call. The
// working arrays hold max_obj + 3 slots and are reused from file to file.
struct WriteSession {
    explicit WriteSession(const PdfDoc &d) : doc(d) {}

    const PdfDoc &doc;
    ClosureMode mode = ClosureMode::follow_all;
    RefCache refs;            // each object's references, found once per document
    bool refs_tried = false;  // refcache_init has run

    int64_t slots = 0;                   // max_obj + 3 once allocated
    std::unique_ptr<uint8_t[]> marks;    // 1 for each object number to write
    std::unique_ptr<int64_t[]> queue;    // closure work queue
    std::unique_ptr<int64_t[]> offsets;  // output offset of each object, -1 if not written
    // Generation of each written object, for documents whose table holds a
    // generation above 0 (null otherwise: every generation is 0). Set with
    // offsets; meaningful where offsets[k] >= 0.
    std::unique_ptr<int32_t[]> gens;
    // Per object number: 1 + the first list position naming that page, or 0.
    std::unique_ptr<int32_t[]> page_slot;

    // Largest output buffer block allowed (tests lower it).
    uint64_t out_max_cap = UINT64_MAX;
    OutBuf out;  // the output being built, reused from file to file

    // Compact mode only, set up on its first output.
    bool compact_ready = false;
    std::vector<uint8_t> is_page;    // per number 0..max_obj: 1 for an object in doc.pages
    std::vector<int32_t> next_same;  // per table entry: the next entry with the same number, or -1
    OutBuf scratch;                  // chosen page dictionaries as rewritten, for the walk
    std::vector<int32_t> written;    // table positions of the current output's objects
    std::vector<int64_t> xref_nums;  // numbers with an in-use entry, ascending
    std::vector<OutPiece> pieces;    // the current output as a gather list
    // Free cross-reference entries for the numbers 1 .. slots - 1, shared by
    // every compact output: 20 * (slots - 1) bytes.
    std::unique_ptr<uint8_t[]> free_block;
    int64_t free_block_slots = 0;
    int64_t marked = 0;              // queue[0..marked) are the numbers marked for this output
    // Whether every mark is 0 and every offset -1. The compact mode resets
    // only what it set; after a full-mode output or an interrupted one the
    // arrays are cleared whole.
    bool marks_clean = false;
    bool offsets_clean = false;
};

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

// The closure step: fills session->marks for the pages list[0..n) according
// to session->mode. The arrays must be allocated and the list checked.
void compute_marks(WriteSession *session, const int32_t *list, int32_t n);

// Clears what compute_marks set in compact mode (nothing in follow_all
// mode, which clears the whole array before each output).
void release_marks(WriteSession *session);

// Assembles the objects marked in session->marks with the pages
// list[0..n) into buf: the whole file, header to "%%EOF".
void assemble_output(WriteSession *session, const int32_t *list, int32_t n, OutBuf *buf);

// Assembles and writes the marked objects: 1 on success, 0 with the error
// text set.
int write_marked(WriteSession *session, const int32_t *list, int32_t n, const char *path);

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
