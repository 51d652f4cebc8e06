// A PDF file read on demand: the listed pages of a file are cut from the
// few parts of it that they need, without reading the whole file.
//
// When the file's cross-reference chain reads, every section names the same
// catalog and none names /Encrypt, the object table is made from the chain
// alone, and each object is read from the file, its header checked against
// the chain (number and generation) and measured as the whole-file load
// measures it, the first time an output asks for it; an object stream is
// expanded the first time one of its objects is asked for. The pages are
// found by stepping down the page tree on the nodes' /Count (as readers
// that open page N of a large file do), so only the nodes above the pages
// written and the kids before them are read.
//
// Whenever something read does not check out (an object that is not where
// the chain puts it or runs past the next one, a page tree whose counts do
// not add up, a block that cannot be read) or an output needs what only the
// whole document tells (the structure tree, the nine functions' file,
// whether resources that pruning would change are shared with a page not
// read), the output is not written here: the caller loads the whole file
// and writes it from that. For every file whose chain and page tree are
// consistent, the bytes are those the whole-file load writes.
//
// The file must stay unchanged while it is open this way; it is read with
// pread into a reserved range (FileWindow), so a file truncated meanwhile
// cannot kill the process, and a changed one makes outputs fall back to the
// whole file.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include "doc.hpp"
#include "load/phases.hpp"
#include "product/file_window.hpp"
#include "product/product.hpp"

namespace quirecut::product {

// Thrown while an output is cut from a file read on demand, when the whole
// file is needed to write it as its whole-file load would.
struct NeedsWholeFile {};

// What a Document made from a file read on demand knows of its page tree
// beyond the pages it holds: the nodes entered, and, asked for an object
// that is a page it does not hold, the page's position, found by walking up
// its /Parent links and adding the pages before it in each node.
class OnDemandPages {
public:
    OnDemandPages(int64_t root, std::vector<int64_t> nodes) : root_(root), nodes_(std::move(nodes)) {}
    // The 1-based position of the page object obj in the tree, 0 when obj
    // is not a page of it. Throws NeedsWholeFile where the whole walk
    // would fail.
    int32_t locate(const Document &doc, int64_t obj) const;
    const std::vector<int64_t> &nodes() const { return nodes_; }

private:
    // The pages of the subtree of node: 1 for a page, /Count for a node.
    int64_t pages_below(const Document &doc, int64_t node, bool *is_page) const;
    // The 0-based position of the first page of the subtree of node.
    int64_t first_of(const Document &doc, int64_t node, int depth) const;

    int64_t root_;
    std::vector<int64_t> nodes_;
    mutable std::mutex lock_;
    mutable std::unordered_map<int64_t, int64_t> first_;  // node or page -> its first page (0-based)
};

// The object access of a file read on demand: the object table made from
// the file's cross-reference chain alone, each entry read the first time
// it is used (its header checked against the chain's number and
// generation, measured as the whole-file load measures it, its object
// stream expanded), throwing NeedsWholeFile when something read does not
// check out. The bytes stand in a FileWindow the caller owns and keeps
// open. Neither copied nor moved: the table's entries call back into it.
class OnDemandObjects {
public:
    OnDemandObjects() = default;
    OnDemandObjects(const OnDemandObjects &) = delete;
    OnDemandObjects &operator=(const OnDemandObjects &) = delete;

    // Reads the chain of the file in *window and makes the table. False
    // when the chain does not read, names /Encrypt or no catalog, or
    // defines no object in use.
    bool open(FileWindow *window);

    // The table (entries measured on use, through doc_entry), with the
    // file's bytes borrowed from the window.
    PdfDoc &doc() { return doc_; }
    const PdfDoc &doc() const { return doc_; }
    // The catalog the chain names.
    int64_t root() const { return doc_.root; }
    // The entries the chain defines, free ones included.
    size_t chain_entries() const { return chain_entries_; }

private:
    // Completes entry k of doc on its first use (LazyEntries::prepare).
    void prepare(PdfDoc *doc, int32_t k);
    // Reads and checks the header of file entry k, once.
    void make(PdfDoc *doc, int32_t k);
    // The offset where the bytes of the object at off may end at the latest.
    int64_t bound_of(int64_t off) const;

    FileWindow *window_ = nullptr;
    PdfDoc doc_;                        // the table from the chain, completed as used
    size_t chain_entries_ = 0;
    std::vector<int64_t> gen_;          // per entry: the chain's generation
    std::vector<int64_t> container_;    // per entry: its object stream's entry, or -1
    std::vector<uint8_t> made_;         // per entry: header read
    std::vector<uint8_t> expanded_;     // per entry of a container: expanded
    std::vector<uint8_t> named_container_;  // per entry: an object stream the chain names
    std::vector<int64_t> offsets_;      // every object and section start, sorted
    uint64_t total_expanded_ = 0;
};

class OnDemandFile {
public:
    // Opens path and reads its chain, catalog, page tree root and the way
    // down to the first page (the count is the root's /Count). Null
    // (with nothing to report) when the file cannot be read so; the caller
    // then loads it whole. With guard, bytes not asked for fault when read
    // (for tests).
    static std::unique_ptr<OnDemandFile> open(const char *path, bool guard = false);
    // The same over bytes in memory, data[0..size), borrowed: they must
    // outlive the OnDemandFile and stay unchanged.
    static std::unique_ptr<OnDemandFile> open_memory(const uint8_t *data, int64_t size);
    // The same over an input read through a caller's function
    // (FileWindow::open_reader), which must stay usable while the
    // OnDemandFile lives; name stands for it in messages.
    static std::unique_ptr<OnDemandFile> open_reader(FileWindow::ReadFn read, void *ctx, int64_t size,
                                                     const char *name);
    ~OnDemandFile();

    // The root's /Count.
    int32_t page_count() const { return count_; }
    // Bytes read from the file so far.
    int64_t bytes_read() const { return window_.bytes_read(); }
    // repair_* bits (doc.hpp) of what reading the file mended so far: a
    // file without "%%EOF" at its end, and the stream lengths and object
    // streams found wrong in the objects outputs have read. Not while a
    // write runs.
    uint32_t repairs() const { return repairs_ | doc_repairs(objects_.doc()); }
    // The identity and state of the file when it was opened.
    const FileIdentity &identity() const { return window_.identity(); }

    // Writes the pages (1-based, in list order, in range) as
    // Document::write does for the whole file. Returns false with *whole
    // set when the whole file is needed (nothing else is reported then),
    // or false with err set for a failure of the output itself, and for a
    // file that is no longer as it was opened, before or after the output
    // was cut (read_failed, "Input file '...' changed while being read").
    bool write(std::span<const int32_t> pages, const WriteOptions &opts, std::vector<uint8_t> *out, Error *err,
               bool *whole);
    // The same bytes handed to *sink as they are made. What the sink took
    // before a failure, before *whole is set or before the file is found
    // changed is for its owner to discard: only a file not yet placed (a
    // temporary file) should be written this way.
    bool write(std::span<const int32_t> pages, const WriteOptions &opts, OutputSink *sink, Error *err, bool *whole);
    // The page objects the last write on demand took for its pages, in
    // list order (empty after a write that needed the whole file).
    const std::vector<int64_t> &last_page_objects() const { return last_pages_; }

private:
    OnDemandFile() = default;
    // open and open_memory, once the window is open: the chain, the
    // catalog and the way down to the first page.
    static std::unique_ptr<OnDemandFile> read_start(std::unique_ptr<OnDemandFile> f);
    // write, once the file is known unchanged (under the lock).
    bool write_to(std::span<const int32_t> pages, const WriteOptions &opts, std::vector<uint8_t> *out,
                  OutputSink *sink, Error *err, bool *whole);
    bool write_unchanged(std::span<const int32_t> pages, const WriteOptions &opts, std::vector<uint8_t> *out,
                         OutputSink *sink, Error *err, bool *whole);

    FileWindow window_;
    OnDemandObjects objects_;           // over window_
    std::vector<int64_t> last_pages_;
    RootKids root_kids_;  // the root's /Kids, read once for every output
    int64_t root_ = 0;
    int32_t count_ = 0;
    uint32_t repairs_ = 0;  // found at the open
    std::mutex lock_;  // one output at a time
};

}  // namespace quirecut::product
