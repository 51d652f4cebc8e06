// Unused-resource pruning: the /Resources a written page needs.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "object/value.hpp"

namespace quirecut::product {

class Document;

// Work shared by the prunings of one document's pages: the parsed resource,
// category and stream dictionaries and the scanned content of nested
// streams (forms, patterns, glyphs, appearances), by object number. Pages
// that share resources then parse them, and read a form drawn on each of
// them, once. A cache belongs to one Document and may be used by several
// threads at once; it holds what it has read until destroyed (typically
// one per output written).
class PruneCache {
public:
    PruneCache();
    ~PruneCache();
    PruneCache(const PruneCache &) = delete;
    PruneCache &operator=(const PruneCache &) = delete;
    struct Impl;

private:
    friend pdf::Value prune_resources(const Document &, const pdf::Value &, const pdf::Value &, PruneCache *);
    friend class FormPruner;
    std::unique_ptr<Impl> impl_;
};

// The resources the page should carry: resources (the page's effective
// /Resources, a dictionary or a reference to one, whose category values may
// be references) reduced to the names its content streams, the form
// XObjects, tiling patterns, Type3 glyphs and soft masks they draw, and its
// annotations' appearance streams use; resources unchanged whenever that
// cannot be decided (a stream that cannot be decoded, a name used from a
// place that cannot be seen, a bound reached).
//
// The result is a dictionary in the order of resources: each reduced
// category written inline (its entries' values, usually references to
// input objects, as they were); a category used in full, /ProcSet and
// categories other than Font, XObject, ExtGState, ColorSpace, Pattern,
// Shading and Properties kept as written (references included); categories
// with no name used left out. ColorSpace's DefaultGray, DefaultRGB and
// DefaultCMYK are always kept. The resources of the forms, patterns and
// fonts themselves are not changed here (see FormPruner). `page` is the
// page dictionary (its /Contents and /Annots are read). Never throws; out
// of memory keeps the resources unchanged.
pdf::Value prune_resources(const Document &doc, const pdf::Value &page, const pdf::Value &resources);

// The same, sharing work with the other pages pruned with cache (null: none).
// The result is the same as without a cache.
pdf::Value prune_resources(const Document &doc, const pdf::Value &page, const pdf::Value &resources,
                           PruneCache *cache);

// Which form XObjects and tiling patterns of a document have their
// resources shared between pages: the pages reaching each object through
// their resources (each page's effective /Resources, its category
// dictionaries, the forms and patterns its /XObject and /Pattern entries
// name and their resources in turn, down to prune_max_depth), found once
// per document (Document::form_sharing) by one walk in which each object is
// entered at most twice. A form drawn on two pages, or whose resource
// dictionary or one of its category dictionaries two pages reach (forms of
// several pages naming one dictionary), has shared resources: an output of
// either page would carry all of them.
class FormSharing {
public:
    // Walks doc's pages. Never throws: out of memory leaves every form
    // unshared (its resources are then kept, which is always safe).
    explicit FormSharing(const Document &doc);
    // False for a document holding only some pages of a file read on
    // demand: whether another page shares a form is not known there.
    bool known() const { return known_; }
    // Whether the resources of the form or pattern numbered num are shared
    // (see above). False for an object no page reaches through its
    // resources (an appearance stream, a soft mask's group).
    bool shared(int64_t num) const;

private:
    bool several(int64_t num) const;
    // Object number -> the 1-based page that reached it, or -1 when more
    // than one page did.
    std::unordered_map<int64_t, int32_t> reached_;
    // Per form or pattern with resources: its own number, its /Resources
    // reference and its category references, as far as they are references.
    std::unordered_map<int64_t, std::vector<int64_t>> keys_;
    bool known_ = true;
};

// Prunes the own /Resources of the form XObjects and tiling patterns of
// one output. Each form or pattern keeps the names that its content, and
// the content it draws (nested forms, patterns, Type3 glyphs, soft-mask
// groups, recursively, within the bounds of prune_resources), uses from its
// own dictionary. A name it uses that its own resources do not define is
// looked up by readers in its drawer's resources (a page, or the form that
// drew it); whatever is found there could draw content that uses names of
// this form's resources, so such a form keeps its resources whole when the
// name is of a category with content (XObject, Pattern, Font, ExtGState).
// The result depends on the form alone, not on the pages drawing it. The
// bounds of prune_resources apply to all the forms of one pruner together.
class FormPruner {
public:
    // cache: shared with the prunings of the output's pages (may be null).
    FormPruner(const Document &doc, PruneCache *cache);
    ~FormPruner();
    FormPruner(const FormPruner &) = delete;
    FormPruner &operator=(const FormPruner &) = delete;

    // For the stream object num with dictionary dict: true, with
    // *resources set to its reduced /Resources (a dictionary, in the order
    // of the original, as prune_resources builds them), when it is a form
    // XObject or tiling pattern with resources of its own of which some
    // can go; false when it is something else, has no resources of its
    // own, or keeps them whole (content that cannot be read, a name from
    // the drawer, a bound reached, every name used). Throws std::bad_alloc.
    bool prune(int64_t num, const pdf::Value &dict, pdf::Value *resources);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace quirecut::product
