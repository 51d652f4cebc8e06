// Unused-resource pruning. Content streams are not analysed yet: every page
// keeps its whole resource dictionary, which is always safe.
#include "product/resources.hpp"

namespace quirecut::product {

pdf::Value prune_resources(const Document &, const pdf::Value &, const pdf::Value &resources) { return resources; }

}  // namespace quirecut::product
