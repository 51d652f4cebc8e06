// The loaded document: file bytes, object table, object-stream texts and the
// resolved page table, and the options of the load that fills them.
//
// A PdfDoc is filled by doc_load() (load/load.hpp) and only read
// afterwards. Object entries are offsets into the file bytes (or pointers
// into an inflated object-stream text that the document owns), never copies.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "limits.hpp"

namespace quirecut {

// One located definition of an object. Offsets are into PdfDoc::data. An
// entry taken from an object stream (in_objstm = 1) carries only num, text and
// text_len; all its offsets are 0 and must not be read as file offsets.
struct ObjEntry {
    int64_t num = 0;            // object number
    int64_t hdr_off = 0;        // first digit of the object number in "N G obj"
    int64_t dict_off = 0;       // "<<" following "obj", or -1
    int64_t stream_kw_off = 0;  // keyword "stream" after the dictionary, or -1
    int64_t data_start = 0;     // first byte of stream data; 0 without stream
    int64_t data_end = 0;       // end of stream data, exclusive; 0 without stream
    int64_t endobj_off = 0;     // keyword "endobj" ending the object, or len
    int32_t has_stream = 0;     // 1 when "stream" follows the dictionary
    int16_t in_objstm = 0;      // 1 for an object taken from an object stream
    // Generation number of the "N G obj" header, 0 to 65535; 0 for an object
    // from an object stream, and for a header whose generation is not a
    // number in that range (such an object is written with generation 0).
    // Shares a word with in_objstm, so the entry stays 80 bytes.
    uint16_t gen = 0;
    const uint8_t *text = nullptr;  // object text inside an obj_bufs text, or
                                    // inside data for an unfiltered object stream
    int64_t text_len = 0;           // its length
};

static_assert(sizeof(void *) != 8 || sizeof(ObjEntry) == 80, "object entries stay 80 bytes");

// An expanded object-stream text: allocated with std::malloc (so that it can
// grow and shrink in place with std::realloc while it is decoded) and
// released with std::free.
struct FreeText {
    void operator()(uint8_t *p) const noexcept { std::free(p); }
};
using TextBuf = std::unique_ptr<uint8_t[], FreeText>;

// An inflater a caller may hand the load for the zlib data of object
// streams and cross-reference streams, in place of the library's own: it
// decodes src whole (through the end of its final block and its Adler-32
// check) into *text, made with std::malloc, and sets *len, when the output
// is at most `capacity` bytes; for anything else (a data fault, a larger
// output, no memory) it returns false, and the library's own inflater
// decodes the data. A stream decoded whole gives the same bytes from any
// correct inflater, so the load reads the same either way.
using WholeInflater = bool (*)(const uint8_t *src, uint64_t src_len, uint64_t capacity, TextBuf *text,
                               uint64_t *len);

// One resolved leaf page with its effective (inherited) attributes.
struct PageEntry {
    int64_t obj = 0;          // object number of the page object
    int64_t rotate = 0;       // effective /Rotate, 0..359
    int32_t has_media = 0;    // always 1 for a recorded page
    double media[4] = {0, 0, 0, 0};
    int32_t has_crop = 0;
    // 1 when the resources are the page's own (its /Resources), 0 when
    // inherited from an ancestor. Kept before crop, in what would be padding.
    int32_t res_own = 0;
    double crop[4] = {0, 0, 0, 0};
    int32_t has_resources = 0;
    int32_t res_gen = 0;  // generation of the object res_obj as the table holds it
    int64_t res_obj = 0;  // > 0: resources by reference; -1: inline; 0: none
    std::optional<std::string> res_inline;  // inline "<< ... >>" text when res_obj is -1
};

// The measuring state of a table built from the cross-reference data, whose
// entries are measured on first use (load/measure.hpp).
struct LazyEntries;
struct LazyEntriesFree {
    void operator()(LazyEntries *p) const noexcept;
};

// Releases the input's bytes: memory from new[] (mapped == 0) or an
// anonymous mapping of `mapped` bytes (a large file's read buffer); nothing
// for bytes borrowed from their owner (a file read on demand).
struct FileBytesFree {
    size_t mapped = 0;
    bool borrowed = false;  // bytes the document does not own: not released
    void operator()(uint8_t *p) const noexcept;
};
using FileBytes = std::unique_ptr<uint8_t[], FileBytesFree>;

// What a load had to mend to read a damaged file, as bits of
// PdfDoc::repairs (the document library's QUIRECUT_REPAIR_* values). None
// changes what the load reads; they say that the file is not as written.
inline constexpr uint32_t repair_xref = 1u << 0;           // the cross-reference data did not check out: objects found by the scan
inline constexpr uint32_t repair_object_streams = 1u << 1; // an object stream, or objects listed in one, could not be read
inline constexpr uint32_t repair_stream_length = 1u << 2;  // a stream's /Length wrong or missing: its end found at "endstream"
inline constexpr uint32_t repair_truncated = 1u << 3;      // no "%%EOF" near the end: the file was cut short
inline constexpr uint32_t repair_catalog = 1u << 4;        // no trailer names an existing catalog: found by its /Type
inline constexpr uint32_t repair_all = (1u << 5) - 1;

// The identity and state of an input file, from fstat: a file whose state
// differs after it was read changed meanwhile. Times are to the nanosecond.
struct FileIdentity {
    bool known = false;
    uint64_t dev = 0, ino = 0;
    int64_t size = 0;
    int64_t mtime_sec = 0, mtime_nsec = 0;
    int64_t ctime_sec = 0, ctime_nsec = 0;
};
// Fills *id from fstat(fd); false (id->known false) when it fails.
bool file_identity(int fd, FileIdentity *id);
// Whether two known identities are one file in one state.
bool same_file_state(const FileIdentity &a, const FileIdentity &b);
// The state of the file now at path is still *id: the same device, inode,
// size and times. False when path names another file or cannot be read.
bool path_unchanged(const char *path, const FileIdentity &id);

struct PdfDoc {
    FileBytes data;                   // the whole input file
    int64_t len = 0;                  // its length
    int64_t root = 0;                 // /Root from the trailers, -1 if none
    int32_t encrypted = 0;            // 1 once a trailer names /Encrypt
    // Where the dictionary that first named /Encrypt starts: the "<<" of a
    // classic trailer or the "N G obj" header of a cross-reference stream;
    // for a damaged file whose trailers are lost, the "N G obj" header of
    // the security handler dictionary itself; -1 when none did.
    int64_t encrypt_dict = 0;
    std::vector<ObjEntry> objs;       // object table, entries by value
    std::vector<TextBuf> obj_bufs;    // inflated object-stream texts
    std::vector<PageEntry> pages;     // leaf pages in document order; page k is pages[k - 1]
    int64_t catalog = 0;              // chosen catalog object number, -1 until chosen
    int64_t max_obj = 0;              // highest number in the consolidated table
    int32_t has_generations = 0;      // 1 when a consolidated entry has a generation above 0
    // Lookup by number over the consolidated table: first_by_num[k] is the
    // position of the first entry numbered k, or -1; empty until consolidation
    // has run. Holds max_obj + 1 slots.
    std::vector<int32_t> first_by_num;
    // 1 when the object table was built from the cross-reference data
    // (LoadOptions::use_xref) rather than by scanning every byte.
    int32_t from_xref = 0;
    // The object numbers whose newest cross-reference entry is free while
    // the table still holds a definition of them (an incremental update
    // deleted the object, and its bytes stay in the file), increasing.
    // Filled only when LoadOptions::record_free is set: from the chain for
    // a table built from the cross-reference data, from the sections the
    // bytes hold for a scanned one (see load_free_entries). The table
    // itself is the same either way.
    std::vector<int64_t> freed;
    // Set when the table was built from the cross-reference data: its
    // entries then carry only where each object starts (hdr_off, dict_off)
    // until doc_entry measures them. Null for a scanned table, whose
    // entries are complete.
    std::unique_ptr<LazyEntries, LazyEntriesFree> lazy;
    // Set by a load with LoadOptions::reader_page_tree whose page tree
    // needed that reading: a dictionary written inline in /Kids, a node
    // reached again, a kid that is neither a page nor a node, or a page
    // without /Type. The walk of the nine exported functions refuses such
    // a tree.
    int32_t tree_mended = 0;
    // The pages written inline in /Kids (read with reader_page_tree): the
    // k-th of them is the entry numbered first_inline_page + k, an entry of
    // the kind an object stream makes whose text is the dictionary, and
    // inline_page_holders[k] the number of the object whose bytes hold it.
    // first_inline_page is 0 when there are none.
    int64_t first_inline_page = 0;
    std::vector<int64_t> inline_page_holders;
    // repair_* bits of what the load mended. A table measured when used
    // adds the stream lengths it recovers later (doc_repairs).
    uint32_t repairs = 0;

    // Entry and page counts. Positions in the tables are int32_t: an entry
    // takes 80 bytes, so a table of 2^31 entries cannot be allocated and the
    // load ends with "Out of memory" long before.
    int32_t obj_count() const { return static_cast<int32_t>(objs.size()); }
    int32_t page_count() const { return static_cast<int32_t>(pages.size()); }
};

// A freshly reset record compares all-zero: every field 0, null or empty.

// How a load treats encrypted files. The nine exported functions load
// without options and refuse every file whose trailer names /Encrypt (or, in
// a damaged file, whose encryption the scanned objects show). The
// product loads encrypted files: it reads the encryption dictionary once the
// objects are located (the /Encrypt dictionary is a plain object, never
// inside an object stream, and encryption leaves object headers readable)
// and hands back the decrypted bytes of each object stream before it is
// inflated. The core itself does no decryption.
struct LoadOptions {
    // Load a file whose trailer names /Encrypt instead of refusing it.
    bool allow_encrypted = false;
    // Called once the objects are located (after phases 4 to 6 of the scan;
    // for a table from the cross-reference data, once the chain is read and
    // the object streams measured) and before they are expanded: once, or,
    // under use_xref, a second time on the scanned table when the load
    // starts over with the scan. Returning false on the scanned table stops
    // the load: doc_load then returns -1 and the error is what the callback
    // reported; false on a table from the cross-reference data sends the
    // load to the scan.
    std::function<bool(const PdfDoc &doc)> before_object_streams;
    // The bytes of the object stream `container` to inflate, in place of its
    // stored data (which lies at data_start..data_end of the file). Returns
    // false to pass the stream over, like one that cannot be inflated. Read
    // when object streams are expanded, so before_object_streams may set it
    // (on the caller's record) once it knows the file needs it.
    std::function<bool(const PdfDoc &doc, const ObjEntry &container, std::vector<uint8_t> *data)> object_stream_data;
    // Build the object table from the cross-reference chain instead of
    // scanning every byte: each in-use entry must stand at the header of its
    // object, each compressed one be found in the object stream named, the
    // catalog be defined and the page tree be read. At the first
    // inconsistency the load starts over with the scan, as if the flag were
    // clear (PdfDoc::from_xref tells which way was taken). The nine exported
    // functions never set it.
    bool use_xref = false;
    // The scan's keyword walk over the file (phases 3 to 6 of a scan load)
    // split into chunks that scan_run runs, possibly at once on several
    // threads: scan_threads of them for a file of a few megabytes and more
    // (0 or 1: one walk on the calling thread, as the nine exported
    // functions load), or, when scan_chunk is above 0, chunks of that many
    // bytes whatever the file's size. The core starts no thread itself;
    // without scan_run the chunks run one after another. The table is the
    // same whichever way the walk is split.
    int32_t scan_threads = 0;
    int64_t scan_chunk = 0;
    std::function<void(int32_t count, const std::function<void(int32_t)> &task)> scan_run;
    // Read the page tree as PDF readers read it (the product does; the nine
    // exported functions never do): a dictionary written inline in /Kids is
    // a kid like a referenced one (a page among them gets a table entry of
    // its own, see PdfDoc::first_inline_page), a node reached again (a loop,
    // a subtree listed twice) is passed over, and so is a kid that is
    // neither a page nor a node; a dictionary without /Type is a node when
    // it has /Kids or /Count, else a page. PdfDoc::tree_mended tells
    // whether the tree needed it.
    bool reader_page_tree = false;
    // A file that changes while it is read fails the load with "Input file
    // '...' changed while being read": its size, times or inode after the
    // read differ from before, the name leads to another file, or a read
    // comes back short. The nine exported functions leave it clear.
    bool refuse_changed = false;
    // When set, the identity and state of the file read (filled by the read).
    FileIdentity *identity = nullptr;
    // When set and known, the file must still be this one in this state:
    // otherwise the load fails as changed (a file read on demand earlier).
    const FileIdentity *expect_identity = nullptr;
    // Without use_xref, still read the cross-reference chain and check each
    // of its entries at its object's header, so that repair_xref tells
    // whether it checks out.
    bool check_xref = false;
    // Record in PdfDoc::freed the objects the newest cross-reference
    // entries mark free. The nine exported functions never set it.
    bool record_free = false;
};

// Releases everything the document owns and resets the record.
void doc_free(PdfDoc *doc);

// Position of the first object table entry with the given number, or -1:
// the answer of a linear search of the table in order, through the index
// once consolidation has built it (a table put together by hand, as tests
// do, is searched).
int32_t doc_find_obj(const PdfDoc &doc, int64_t num);

// Entry k of the table with every field set: a lazily measured entry is
// measured on its first use (once, safe from several threads at once).
const ObjEntry &doc_entry_measured(const PdfDoc &doc, int32_t k);
inline const ObjEntry &doc_entry(const PdfDoc &doc, int32_t k) {
    return doc.lazy ? doc_entry_measured(doc, k) : doc.objs[k];
}
// Measures every entry of a lazily measured table (for code that reads the
// whole table, such as the nine functions' writer).
void doc_measure_all(const PdfDoc &doc);

// The repairs of the load (PdfDoc::repairs) with the stream lengths a
// table measured when used has recovered so far.
uint32_t doc_repairs(const PdfDoc &doc);

// Builds doc->first_by_num over the current table (numbers 0..max_obj;
// none when max_obj is below 0). Throws std::bad_alloc.
void doc_build_index(PdfDoc *doc);

}  // namespace quirecut
