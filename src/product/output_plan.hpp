// What the product writer writes for one output.
//
// The plan is made per output from the pages chosen (and, when document
// data is on, from the document's outline, labels, forms and metadata) and
// handed to the writer, which follows every reference it holds into the
// output, renumbers, and writes the file.
//
// References inside plan values are either input object numbers (num > 0,
// followed into the output like any reference of a copied object) or
// synthetic objects of this plan: Value::ref(synthetic_ref(k)) stands for
// synthetic[k].
#pragma once

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "object/value.hpp"

namespace quirecut::product {

// The reference number standing for synthetic[k].
inline constexpr int64_t synthetic_ref(size_t k) { return -static_cast<int64_t>(k) - 1; }
inline constexpr bool is_synthetic_ref(int64_t num) { return num < 0; }
inline constexpr size_t synthetic_index(int64_t num) { return static_cast<size_t>(-(num + 1)); }

// A reference from one part of a file assembled from several documents
// (write_combined) to an object another part or the file itself writes:
// shared_ref(k) stands for entry k of the file's shared references
// (combine.hpp, AssembledData). Such numbers lie far below any synthetic
// one; an object set never follows them (they are no object of its own).
inline constexpr int64_t shared_ref(size_t k) { return INT64_MIN + 1 + static_cast<int64_t>(k); }
inline constexpr bool is_shared_ref(int64_t num) { return num > INT64_MIN && num < INT64_MIN / 2; }
inline constexpr size_t shared_index(int64_t num) { return static_cast<size_t>(num - INT64_MIN - 1); }

struct OutputPlan {
    // 1-based pages of the input, in output order; a page listed twice is
    // written as two page objects.
    std::vector<int32_t> pages;
    // Catalog entries besides /Type and /Pages (e.g. /Outlines, /PageLabels,
    // /AcroForm, /Names, /Lang, /Metadata).
    pdf::Value catalog_extra = pdf::Value::dict();
    // The trailer's /Info (a reference or a dictionary); null for none.
    pdf::Value info;
    // Objects made for this output (outline items, name and number tree
    // nodes, pruned fields).
    std::vector<pdf::Value> synthetic;
    // Input objects written with another value: a form field with its
    // /Kids pruned, a page dictionary without /StructParents. For a page,
    // the writer applies its own page rewrite (new /Parent, inherited
    // attributes, pruned resources) to this value.
    std::unordered_map<int64_t, pdf::Value> replace;
    // Input objects never written: references to them are written as null,
    // and a page's /Annots array leaves them out.
    std::unordered_set<int64_t> drop;
    // Synthetic objects not written (indexes into synthetic): what a part
    // of an assembled file made that the file writes once for all parts.
    std::unordered_set<size_t> unwritten;
};

}  // namespace quirecut::product
