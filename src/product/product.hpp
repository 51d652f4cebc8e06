// The product's internal interface: a document opened once, from which any
// number of outputs are cut, each written into memory.
//
// This is what the handle library (quirecut_doc.h), and through it the tool
// and the Python package, are built on. A Document is read-only once open:
// every const member may be called from several threads at once. Each call
// reports failure through an Error record of its own; nothing here touches
// the process-wide error text of the nine exported functions.
//
// Outputs come in two kinds:
// - compact (the default): the chosen pages and only what they use,
//   renumbered densely, with unused resources pruned, document-level data
//   (outlines, labels, forms, metadata) carried over for the written pages;
// - full: exactly the bytes of the nine exported functions' files (the input
//   object numbers kept, everything the pages reach through /Parent).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypt/decrypt.hpp"
#include "doc.hpp"
#include "object/value.hpp"
#include "product/once.hpp"

namespace quirecut::product {

class WriterCache;
struct DocDataIndex;
class FormSharing;
class OnDemandFile;
class OnDemandPages;
class OutputSink;

// Failure classes; the numeric values are those of quirecut_status in
// quirecut_doc.h.
enum class Status : int {
    ok = 0,
    not_found = 1,          // input or output path does not exist (ENOENT, ENOTDIR)
    permission = 2,         // EACCES, EPERM, EROFS
    is_directory = 3,       // a directory where a file was expected
    not_pdf = 4,            // too short, no objects: not a PDF at all
    damaged = 5,            // a PDF whose catalog or page tree cannot be read
    password_required = 6,  // encrypted, and the empty user password does not open it
    wrong_password = 7,     // encrypted, and the given password opens it neither as user nor owner
    unsupported = 8,        // an encryption handler or method that is not supported
    bad_page = 9,           // a page number out of range, an empty selection, all pages removed
    bad_argument = 10,      // null pointer, malformed option or name template
    exists = 11,            // the output exists and may not be replaced, or is the input itself
    write_failed = 12,      // an output could not be created or written
    out_of_memory = 13,
    read_failed = 14,       // the input could not be read (I/O error)
    no_outline = 15,        // split by outline on a document without one
    cancelled = 16,         // the progress callback asked to stop
    internal = 17,
};

// A short English name of the status ("not found", "permission denied", ...).
const char *status_name(Status s);

// The status as one code word of letters and underscores ("not_found",
// "no_memory"), as batch reports and scripts match on it.
const char *status_code(Status s);

struct Error {
    Status status = Status::ok;
    std::string message;  // one English sentence naming the file; with the OS reason where there is one
    int sys_errno = 0;    // the errno behind the failure, 0 when none

    bool failed() const { return status != Status::ok; }
    // Sets status and message (printf-style); returns false for use in `return err->fail(...)`.
    bool fail(Status s, const char *format, ...) __attribute__((format(printf, 3, 4)));
    void clear() { *this = Error{}; }
};

struct OpenOptions {
    std::string password;     // user or owner password; empty: try the empty user password
    // Ignore the cross-reference data and find objects by scanning every
    // byte. Without it the objects are taken from the cross-reference chain
    // when every entry used checks out, and found by the scan otherwise.
    bool force_scan = false;
    // When set and known: the file must still be this one, unchanged (it
    // was read on demand before); otherwise the open fails as changed.
    const FileIdentity *expect_identity = nullptr;
};

enum class ObjectStreams {
    preserve,  // object streams and a cross-reference stream when the input had object streams
    generate,  // always pack objects into object streams
    disable,   // never: plain objects and a classic cross-reference table
};

struct WriteOptions {
    bool full = false;  // write exactly the nine exported functions' file
    ObjectStreams object_streams = ObjectStreams::preserve;
    bool document_data = true;  // outlines, labels, forms, metadata, destinations
    // Streams stored without a filter (other than XMP metadata) are written
    // Flate-compressed when that makes them smaller.
    bool compress_streams = true;
    // Threads that may compress an output's streams before it is written
    // (on the calling thread and threads - 1 others; 1: none). The bytes are
    // the same with any number.
    int threads = 1;
};

// The decryption records live with the standard security handler
// (crypt/decrypt.hpp); the product names them as its own.
using crypt::Decryptor;
using crypt::EncryptedStreamInfo;
using crypt::EncryptionInfo;

// One outline item, in document order (depth first).
struct OutlineEntry {
    int level = 1;       // 1 for the top level
    std::string title;   // UTF-8
    int32_t page = 0;    // 1-based page its destination shows, 0 when none or not a page of this document
};

// An object's bytes in the input: its value (for a stream, its dictionary)
// and, for a stream, its stored data.
struct ObjectBytes {
    std::span<const uint8_t> value;
    std::span<const uint8_t> data;  // empty without stream
    bool is_stream = false;
    bool in_objstm = false;
    int64_t gen = 0;
};

class Document {
public:
    // Opens and loads a PDF file, or a copy of the given bytes (borrow:
    // the bytes themselves, which must then outlive the Document). Returns
    // null with err set on failure.
    static std::unique_ptr<Document> open_file(const char *path, const OpenOptions &opts, Error *err);
    static std::unique_ptr<Document> open_bytes(const uint8_t *data, size_t len, const OpenOptions &opts,
                                                Error *err, bool borrow = false);
    ~Document();
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;

    int32_t page_count() const { return doc_.page_count(); }
    const PdfDoc &pdf() const { return doc_; }
    // Whether the objects were located from the cross-reference data (true)
    // or by scanning every byte (false: force_scan, or the data did not
    // check out).
    bool loaded_from_xref() const { return doc_.from_xref != 0; }
    // Whether any object of the input came from an object stream.
    bool used_object_streams() const;
    // The decryptor of an encrypted input, or null.
    const Decryptor *decryptor() const { return decryptor_.get(); }

    const EncryptionInfo &encryption() const { return encryption_; }

    // repair_* bits (doc.hpp) of what reading the input mended so far: a
    // table measured when used adds the stream lengths it recovers as
    // outputs read them; measure_all() reads every object first.
    uint32_t repairs() const { return doc_repairs(doc_); }
    // Measures every object of the table, so that repairs() is complete.
    void measure_all() const { doc_measure_all(doc_); }
    // The identity and state of the file read (known false for bytes).
    const FileIdentity &identity() const { return identity_; }
    // Whether the object numbered num is one the input deleted: its newest
    // cross-reference entry is free (PdfDoc::freed), though its bytes are
    // still in the file. Such an object reads as absent here, so that a
    // reference to it is written as null (or left out where a stream is
    // required), as qpdf and mutool read it: content an update removed is
    // not brought back. The catalog and the pages of the page table, which
    // the load stands on, are not taken as freed.
    bool freed(int64_t num) const {
        return std::binary_search(freed_.begin(), freed_.end(), num);
    }
    // The table position of the object numbered num, doc_find_obj's, or -1
    // when the table has none or it is freed.
    int32_t find_object(int64_t num) const { return freed(num) ? -1 : doc_find_obj(doc_, num); }

    // The bytes of the object numbered num (its first table entry), or
    // false when the table has none or it is freed.
    bool object_bytes(int64_t num, ObjectBytes *out) const;
    // The stored (still filtered) data of the stream object numbered num,
    // decrypted for an encrypted input; false when it is no stream.
    bool stream_bytes(int64_t num, std::vector<uint8_t> *out) const;
    // Parses the object numbered num into *out (a stream: its dictionary);
    // false when absent or unreadable. Strings of an encrypted input are
    // returned decrypted.
    bool resolve(int64_t num, pdf::Value *out) const;
    // Follows a reference to its value; other values are returned as they
    // are. Chains of references are followed up to a small depth.
    pdf::Value deref(const pdf::Value &v) const;

    // The outline items of the document (none when it has no outline or it
    // cannot be read; cycles are cut).
    std::vector<OutlineEntry> outline() const;
    // The label of each page, in page order (page_count() texts, UTF-8),
    // from the /PageLabels number tree: prefix, then the number in its
    // style (D decimal, R and r roman, A and a letters). Pages before the
    // first range, and every page of a document without labels, are
    // labelled with their page number, as viewers show them.
    std::vector<std::string> page_labels() const;
    // 1-based page index of the page object numbered obj, or 0.
    int32_t page_index_of(int64_t obj) const;

    // Writes one output holding the pages list (1-based, in output order,
    // repeats allowed) into *out (replacing its content). Returns false
    // with err set (bad_page for an empty list or a page out of range,
    // out_of_memory). Thread-safe.
    bool write(std::span<const int32_t> pages, const WriteOptions &opts, std::vector<uint8_t> *out,
               Error *err) const;
    // The same bytes handed to *sink as they are made (see OutputSink in
    // writer.hpp), so that a large output never stands whole in memory.
    bool write(std::span<const int32_t> pages, const WriteOptions &opts, OutputSink *sink, Error *err) const;

    // What the product writer finds once per document (each object's
    // references, page tree roles, stream lengths), built on first use;
    // safe to call from several threads at once.
    const WriterCache &writer_cache() const;
    // The catalog, parsed once per document (a catalog may hold large
    // inline trees, such as page labels of every page); null when it
    // cannot be read.
    const pdf::Value &catalog_value() const;

    // Installs a decryptor on an opened document, as opening an encrypted
    // input does; for tests of the decrypting paths. Not thread-safe: call
    // before any other use of the document.
    void set_decryptor_for_testing(std::unique_ptr<Decryptor> d) { decryptor_ = std::move(d); }

    // The index of document-level data (outline, labels, destinations,
    // fields, structure by page), built on first use, once, whichever
    // thread asks first.
    const DocDataIndex &docdata_index() const;

    // Which forms and tiling patterns have resources shared between pages
    // (resources.hpp), found on first use, once, whichever thread asks
    // first. Throws std::bad_alloc.
    const FormSharing &form_sharing() const;

    // Set when the document holds only some pages of a file read on demand
    // (on_demand.hpp): what it knows of the rest of its page tree.
    const OnDemandPages *on_demand_pages() const { return on_demand_pages_.get(); }

private:
    friend class OnDemandFile;
    Document();
    template <typename Load>
    static std::unique_ptr<Document> open_with(Load load, const char *name, const OpenOptions &opts, Error *err);
    void index_pages();
    // write into memory (out set) or to a sink.
    bool write_to(std::span<const int32_t> pages, const WriteOptions &opts, std::vector<uint8_t> *out,
                  OutputSink *sink, Error *err) const;
    PdfDoc doc_;
    std::unique_ptr<Decryptor> decryptor_;
    EncryptionInfo encryption_;
    FileIdentity identity_;
    std::vector<int32_t> page_of_obj_;  // per object number: 1-based page index or 0
    std::vector<int64_t> freed_;        // the numbers freed() answers for, increasing
    bool used_object_streams_ = false;  // any object came from an object stream
    mutable Once writer_cache_once_;
    mutable std::unique_ptr<WriterCache> writer_cache_;
    // Document-level data index (docdata_index.hpp), built lazily.
    mutable Once docdata_once_;
    mutable std::unique_ptr<DocDataIndex> docdata_;
    mutable Once form_sharing_once_;
    mutable std::unique_ptr<FormSharing> form_sharing_;
    std::unique_ptr<OnDemandPages> on_demand_pages_;
};

}  // namespace quirecut::product
