// Unused-resource pruning: the /Resources a written page needs.
#pragma once

#include "object/value.hpp"

namespace quirecut::product {

class Document;

// The resources the page should carry: resources (the page's effective
// /Resources, a dictionary whose category values may be references) reduced
// to the names its content streams, the form XObjects they draw and its
// annotations' appearance streams use; resources unchanged whenever that
// cannot be decided (a stream that cannot be decoded, a name used from a
// place that cannot be seen).
pdf::Value prune_resources(const Document &doc, const pdf::Value &page, const pdf::Value &resources);

}  // namespace quirecut::product
