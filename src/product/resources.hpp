// Unused-resource pruning: the /Resources a written page needs.
#pragma once

#include <memory>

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
// fonts themselves are not changed. `page` is the page dictionary (its
// /Contents and /Annots are read). Never throws; out of memory keeps the
// resources unchanged.
pdf::Value prune_resources(const Document &doc, const pdf::Value &page, const pdf::Value &resources);

// The same, sharing work with the other pages pruned with cache (null: none).
// The result is the same as without a cache.
pdf::Value prune_resources(const Document &doc, const pdf::Value &page, const pdf::Value &resources,
                           PruneCache *cache);

}  // namespace quirecut::product
