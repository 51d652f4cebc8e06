// Reading the document outline: the items in document order with the page
// each one's destination shows.
//
// The items come from the document-data index (docdata_index.hpp), which
// walks /First and /Next once per document with a visited set, so cycles
// end, and resolves each item's destination: its /Dest, or the /D of a GoTo
// action in /A; an explicit destination (an array whose first element is the
// page), or a name or string looked up in the catalog's /Dests dictionary or
// the /Names /Dests name tree.
#include <string>
#include <vector>

#include "product/docdata_index.hpp"
#include "product/product.hpp"
#include "product/text_string.hpp"

namespace quirecut::product {

std::vector<OutlineEntry> Document::outline() const {
    const DocDataIndex &ix = docdata_index();
    std::vector<OutlineEntry> items;
    items.reserve(ix.outline.size());
    for (const OutlineNode &node : ix.outline) {
        OutlineEntry entry;
        entry.level = node.level;
        if (const pdf::Value *t = node.dict.get("Title")) {
            pdf::Value title = deref(*t);
            if (title.kind == pdf::Kind::string) entry.title = text_string_to_utf8(title.s);
        }
        entry.page = node.page;
        items.push_back(std::move(entry));
    }
    return items;
}

}  // namespace quirecut::product
