// Document-level data for an output. Carries the trailer's /Info and the
// catalog entries that do not refer to pages; the page-dependent parts
// (outlines, labels, destinations, forms, structure) are left out.
#include "product/docdata.hpp"

#include "product/product.hpp"

namespace quirecut::product {

void plan_document_data(const Document &doc, OutputPlan *plan) {
    const pdf::Value &catalog = doc.catalog_value();
    if (!catalog.is_dict()) return;
    static constexpr const char *kept[] = {"Lang", "Metadata", "ViewerPreferences", "PageLayout", "MarkInfo",
                                           "OutputIntents"};
    for (const char *key : kept)
        if (const pdf::Value *v = catalog.get(key)) plan->catalog_extra.set(key, *v);
}

}  // namespace quirecut::product
