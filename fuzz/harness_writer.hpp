// The product writer's fuzz body, shared by fuzz/fuzz_writer.cpp and the
// replay of its kept findings (tests/test_regressions.cpp): a document
// opened from memory, a few outputs written into memory with each
// cross-reference form and option: the first page, the last, a list with a
// repeated page, and (for short documents) every page.
#pragma once

#include <cstdint>
#include <vector>

#include "product/product.hpp"

namespace qfuzz {

inline void run_writer(const uint8_t *data, size_t size) {
    using namespace quirecut::product;
    Error err;
    auto doc = Document::open_bytes(data, size, OpenOptions{}, &err);
    if (!doc) return;
    const int32_t n = doc->page_count();
    if (n <= 0) return;
    std::vector<std::vector<int32_t>> lists = {{1}, {n}, {n, 1, n}};
    if (n <= 50) {
        std::vector<int32_t> all;
        for (int32_t p = 1; p <= n; p++) all.push_back(p);
        lists.push_back(all);
    }
    std::vector<uint8_t> out;
    int k = 0;
    for (const auto &list : lists) {
        WriteOptions opts;
        opts.object_streams = k % 2 == 0 ? ObjectStreams::generate : ObjectStreams::disable;
        opts.compress_streams = k % 3 != 2;
        opts.document_data = k % 4 != 3;
        doc->write(list, opts, &out, &err);
        k++;
    }
}

}  // namespace qfuzz
