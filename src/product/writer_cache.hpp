// What the product writer knows of each input object, found once per
// document and shared by every output cut from it (and by every thread
// writing one): the references in its text, its role in the page tree, and
// for a stream whether its /Length can be copied as it stands.
//
// Made by Document::writer_cache() on first use (under std::call_once); the
// facts of each object are found when an output first reaches it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "object/value.hpp"
#include "product/once.hpp"
#include "product/text_scan.hpp"

namespace quirecut::product {

class Document;

// How an input object takes part in an output.
enum class ObjRole : uint8_t {
    plain,      // copied when reached
    page,       // a leaf page of the page tree: written only as a chosen page
    page_tree,  // an intermediate page tree node, or another /Type /Page or /Pages object: never written
    catalog,    // the document catalog: references to it name the output's catalog
    internal,   // a cross-reference stream or object stream of the input: never written
};

struct CachedObject {
    bool valid = false;       // the first table entry of its number (the one the writer copies)
    ObjRole role = ObjRole::plain;
    bool is_stream = false;
    // The text copied (value, or a stream's dictionary) as
    // minify_object_text gives it. Every span below is an offset into it.
    std::string text;
    std::vector<RefSpan> refs;  // its references, in text order
    // A stream: the length of its data (from ObjectBytes::data, which the
    // writer cuts to data_len), and whether the dictionary's /Length is a
    // direct integer equal to it. When not, the writer writes data_len in
    // place of the /Length value (or adds /Length) and does not follow a
    // reference that stood there.
    int64_t data_len = 0;
    bool length_ok = true;
    int64_t length_start = -1;  // the /Length value's span in the text, -1 when absent
    int64_t length_end = -1;
    int64_t dict_body = -1;     // just after the dictionary's "<<"
    // A stream stored without a filter (no /Filter, no /DecodeParms, not
    // /Type /Metadata) that the writer may compress.
    bool compressible = false;
    // An annotation (/Type /Annot, or /Subtype and /Rect) whose /P names a
    // leaf page: that page's object number, else 0. It is written only
    // with its page.
    int64_t annot_page = 0;
};

// The Flate-compressed data of a compressible stream, made once per
// document on first use.
struct CompressedData {
    bool smaller = false;       // compression made it smaller: data holds it
    std::vector<uint8_t> data;  // zlib-format Deflate data
};

// What the writer knows of each input object, found for an object when an
// output first reaches it: one token walk over its text. An output of a
// few pages of a large document reads only the objects those pages use.
class WriterCache {
public:
    WriterCache(const Document &doc);
    ~WriterCache();
    WriterCache(const WriterCache &) = delete;
    WriterCache &operator=(const WriterCache &) = delete;

    // The facts of the object at table position pos (0 <= pos < table
    // size), made on the first call for pos from any thread.
    const CachedObject &object(size_t pos) const;

    // The compressed form of the compressible stream at table position pos,
    // whose stored data is data; made on the first call for pos (from any
    // thread), returned as it is afterwards.
    const CompressedData &compressed(size_t pos, std::span<const uint8_t> data) const;

    pdf::Value catalog;  // the input's catalog, parsed (null when unreadable)
    // Per page (index page - 1): 1 when the page shares its resources with
    // another page, through one resource dictionary or one category
    // dictionary (/Font, /XObject, ...) that both name or inherit, or one
    // inline resource dictionary both inherit. Only such pages have
    // their resources pruned, as qpdf does by default: a page whose
    // resources are its own carries what its producer gave it.
    // sharing_unknown: a page of a document holding only some pages, which
    // shares with none of those.
    std::vector<uint8_t> shares_resources;
    static constexpr uint8_t sharing_unknown = 2;

private:
    struct Slot;
    Slot &slot(size_t pos) const;
    void build(size_t pos, CachedObject *c) const;

    // Whether num is among tree_kids_, which is made on the first call that
    // needs it when kids_later_ is set.
    bool kid_of_node(int64_t num) const;

    const Document &doc_;
    std::vector<int64_t> tree_nodes_;  // intermediate page tree nodes, sorted
    // For a document holding only some pages: the /Kids of the nodes of
    // tree_nodes_, sorted; those that are not pages are nodes too.
    mutable std::vector<int64_t> tree_kids_;
    // For a document holding pages of the root node only: tree_kids_ is
    // read (the root's /Kids parsed) only for an object that kid_refs_,
    // every "N G R" of the root's text, sorted, lists; the others are no
    // kids of it. A root of 100,000 kids is then not parsed to cut a page.
    bool kids_later_ = false;
    std::vector<int64_t> kid_refs_;
    mutable Once kids_once_;
    size_t count_ = 0;
    std::unique_ptr<std::atomic<Slot *>[]> slots_;
};


}  // namespace quirecut::product
