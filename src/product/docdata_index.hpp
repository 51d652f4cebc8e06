// The per-document index of document-level data: everything an output needs
// to carry the parts of the catalog that point at pages (outline, page
// labels, named destinations, links, form fields, structure tree), keyed by
// the page they belong to.
//
// It is built once per document, on first use (Document::docdata_index),
// by one bounded walk of each tree: visited objects are not entered twice,
// depths and entry counts are capped, so cycles in /First /Next, /Kids or
// name trees end. After that, planning one output costs in proportion to
// what sits on its pages: each tree is reached from its page buckets, and the
// ancestors of what is found are marked by walking up parent links.
//
// Pages are 1-based input page indexes; 0 stands for "no page of this
// document" (a destination to an object that is not a page, a name that is
// not defined).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "limits.hpp"
#include "object/value.hpp"
#include "product/once.hpp"

namespace quirecut::product {

class Document;

// One range of the /PageLabels number tree: pages from first_page (1-based)
// up to the next range's first page are labelled prefix + number, the number
// counting from start in the given style.
struct LabelRange {
    int32_t first_page = 1;
    std::string style;   // "D", "R", "r", "A", "a", or empty: prefix only
    std::string prefix;  // text string bytes as stored
    int64_t start = 1;
};

// One outline item, in document order (depth first).
struct OutlineNode {
    int64_t obj = 0;       // its object number
    int32_t parent = -1;   // index of its parent item, -1 at the top level
    int32_t level = 1;     // 1 for the top level
    int32_t page = 0;      // page its destination shows, 0 when none
    bool goes_to = false;  // has a /Dest or a GoTo action (else: another action or none)
    bool open = false;     // /Count > 0: its children are shown
    pdf::Value dict;       // the item as read
};

// One named destination.
struct NamedDest {
    std::string name;     // key: string bytes (name tree) or decoded name (/Dests)
    pdf::Value value;     // the destination as stored (array, << /D ... >>, or a reference)
    int32_t page = 0;
    bool in_tree = false;  // from the /Names /Dests tree (else from the /Dests dictionary)
    bool shadowed = false;  // an earlier entry of the same place defines the same name
};

// One annotation of a page that document data cares about.
struct PageAnnot {
    enum Kind : uint8_t { internal_link, widget, other };
    Kind kind = other;
    int64_t obj = 0;           // object number, 0 for an annotation written inside /Annots
    int32_t position = 0;      // position in the page's /Annots array
    int32_t target = 0;        // internal_link, or a widget with a GoTo action: page it shows
    bool goes_to = false;      // a widget (a push button) with a GoTo action
    int64_t struct_parent = -1;  // its /StructParent key, -1 when none
};

struct PageData {
    int64_t annots_obj = 0;  // /Annots given as a reference to an array object, else 0
    int64_t struct_parents = -1;  // the page's /StructParents key, -1 when none
    std::vector<PageAnnot> annots;  // links, widgets, and annotations with /StructParent
};

// A node of the form field tree: a field, or a widget among a field's /Kids
// (a field with one widget is both).
struct FieldNode {
    int64_t obj = 0;
    int32_t parent = -1;        // index of the parent field, -1 for an entry of /Fields
    int32_t top_position = -1;  // position in /Fields for a top-level node
    std::vector<int32_t> kids;  // indexes of the /Kids nodes, in order
    int32_t kid_count = 0;      // entries of /Kids as stored (some may not be readable)
    pdf::Value dict;
};

// One kid of a structure element, in /K order.
struct StructKid {
    enum Kind : uint8_t { element, mcid, mcr, objr, other };
    Kind kind = other;
    int32_t page = 0;      // page of the content it marks (mcid, mcr, objr)
    int32_t child = -1;    // element: index of the child element
    int64_t obj = 0;       // objr: the object it stands for
    pdf::Value value;      // the kid as stored
};

struct StructNode {
    int64_t obj = 0;       // 0 for an element written inside its parent's /K
    int32_t parent = -1;   // -1: a kid of the structure tree root
    int32_t position = 0;  // its position in the parent's kids (or the root's /K)
    int32_t page = 0;      // page of its /Pg
    std::vector<StructKid> kids;
    std::vector<int32_t> content_kids;  // positions in kids of the mcid, mcr and objr kids
    pdf::Value dict;       // the element as read, without /K
};

// Pages grouped into buckets: bucket(p) lists the indexes of the items of
// one tree that belong to page p.
struct PageBuckets {
    std::vector<uint32_t> start;  // page_count + 2 offsets into items
    std::vector<int32_t> items;

    void build(int32_t page_count, const std::vector<std::pair<int32_t, int32_t>> &page_item);
    std::pair<const int32_t *, const int32_t *> bucket(int32_t page) const {
        if (page < 1 || static_cast<size_t>(page) + 1 >= start.size()) return {nullptr, nullptr};
        return {items.data() + start[static_cast<size_t>(page)], items.data() + start[static_cast<size_t>(page) + 1]};
    }
};

struct DocDataIndex {
    pdf::Value catalog;   // the catalog as read (empty dictionary when unreadable)
    int64_t info_obj = 0;  // the trailer's /Info object, 0 when none
    pdf::Value info;      // its dictionary (resolved), null when none

    std::vector<LabelRange> labels;  // sorted by first_page

    std::vector<OutlineNode> outline;
    PageBuckets outline_by_page;

    std::vector<NamedDest> dests;  // /Dests dictionary entries, then name tree entries
    PageBuckets dests_by_page;
    std::unordered_map<std::string, int32_t> dict_dest_page;  // /Dests name -> page
    std::unordered_map<std::string, int32_t> tree_dest_page;  // name tree key -> page

    // The data of page p (1 to the page count), read from the page on
    // first use, once, whichever thread asks; throws NeedsWholeFile or
    // std::bad_alloc when that reading was ended by one. Every page is read while the
    // index is built when the document has a structure tree (an object
    // reference of the tree may need any annotation's page); otherwise a
    // page is read when an output of it asks, so that one page of a large
    // document reads one page.
    const PageData &page(int32_t p) const;
    int32_t page_count() const { return static_cast<int32_t>(pages_.size()); }

    bool has_acroform = false;
    pdf::Value acroform;  // the /AcroForm dictionary as read
    std::vector<FieldNode> fields;
    std::unordered_map<int64_t, int32_t> field_of_obj;

    bool has_struct = false;
    int64_t struct_root_obj = 0;  // 0 when the root is written inside the catalog
    pdf::Value struct_root;
    std::vector<StructNode> structs;
    std::vector<int32_t> struct_top;  // the root's /K elements, in order
    PageBuckets structs_by_page;      // elements with content of their own on the page
    std::unordered_map<int64_t, int32_t> struct_of_obj;   // element object -> index
    std::unordered_map<int64_t, pdf::Value> parent_tree;  // /ParentTree key -> value

    // What ended the build before its end, thrown again by
    // Document::docdata_index to every caller (nothing may leave a
    // once-function by an exception): none, NeedsWholeFile (a document
    // holding some pages of a file read on demand needed an object it does
    // not hold), or std::bad_alloc.
    enum class Stop : uint8_t { none, whole_file, out_of_memory };
    Stop stop = Stop::none;
    // Throws what stop names, if anything.
    void rethrow() const;

    // Per page: its data and whether it was read (see page()), and what
    // ended its reading (thrown again by page()).
    const Document *doc_ = nullptr;
    mutable std::vector<PageData> pages_;
    std::unique_ptr<Once[]> page_read_;

    // The page a destination shows (explicit, named by a name or string,
    // or a dictionary with /D), 0 when none.
    int32_t dest_page(const Document &doc, const pdf::Value &dest, int depth = 0) const;
    // The page an action or destination entry of an item or link shows:
    // /Dest, else the /D of a GoTo /A. *goes_to tells whether there was one.
    int32_t target_page(const Document &doc, const pdf::Value &dict, bool *goes_to) const;
};

// Builds the index of doc (what cannot be read is left out; what ends the
// build is recorded in index->stop). Never throws.
void build_docdata_index(const Document &doc, DocDataIndex *index);

// Reads page i (0-based) of doc into *pd; with annot_page, also records the
// page (1-based) of each annotation object not recorded before.
void read_page_data(const Document &doc, const DocDataIndex &ix, int32_t i, PageData *pd,
                    std::unordered_map<int64_t, int32_t> *annot_page);

}  // namespace quirecut::product
