// The document record: release, and lookup of an entry by number.
#include "doc.hpp"

#include <utility>

namespace quirecut {

void doc_free(PdfDoc *doc) {
    if (doc == nullptr) return;
    // Members release what they own; assigning a fresh record zeroes the rest.
    *doc = PdfDoc{};
}

int32_t doc_find_obj(const PdfDoc &doc, int64_t num) {
    if (!doc.first_by_num.empty()) {
        if (num < 0 || num >= static_cast<int64_t>(doc.first_by_num.size())) return -1;
        return doc.first_by_num[static_cast<size_t>(num)];
    }
    for (int32_t i = 0; i < doc.obj_count(); i++)
        if (doc.objs[i].num == num) return i;
    return -1;
}

void doc_build_index(PdfDoc *doc) {
    doc->first_by_num.clear();
    if (doc->max_obj < 0) return;
    const int64_t slots = doc->max_obj + 1;
    std::vector<int32_t> index(static_cast<size_t>(slots), -1);
    for (int32_t i = 0; i < doc->obj_count(); i++) {
        const int64_t n = doc->objs[i].num;
        if (n >= 0 && n < slots && index[static_cast<size_t>(n)] < 0) index[static_cast<size_t>(n)] = i;
    }
    doc->first_by_num = std::move(index);
}

}  // namespace quirecut
