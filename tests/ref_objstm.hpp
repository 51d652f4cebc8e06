// The object-stream expansion as a plain reading of its rules, kept for the
// tests as the oracle of the single-decode expansion (src/load/objstm.cpp):
// one decoder call per capacity of the sequence, each into a fresh buffer of
// exactly that capacity, the accepted text copied to its real size.
//
// The decoder call is a parameter so that tests can also walk the sequence
// without decoding (and without allocating its largest capacities). Speed
// and memory are no concern here.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "inflate.hpp"
#include "load/objstm.hpp"

namespace ref_objstm {

struct Expansion {
    std::unique_ptr<uint8_t[]> text;  // exactly len bytes (at least one allocated)
    uint64_t len = 0;
    int attempts = 0;                 // decoder calls made
    bool ok = false;
    std::vector<uint64_t> tried;      // the capacity of each call, in order
};

inline std::unique_ptr<uint8_t[]> try_alloc(uint64_t n) {
    if (n > SIZE_MAX) return nullptr;
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[static_cast<size_t>(n)]);
}

// decode(cap, out_len) -> decoder result, with a buffer of cap bytes
// allocated by it; `buffer` receives that buffer so the text can be kept.
template <typename Decode>
Expansion expand_with(uint64_t src_len, uint64_t budget, Decode &&decode) {
    using namespace quirecut;
    Expansion r;
    uint64_t cap = src_len > (UINT64_MAX - objstm_capacity_slack) / 10 ? UINT64_MAX
                                                                       : src_len * 10 + objstm_capacity_slack;
    if (cap < objstm_min_capacity) cap = objstm_min_capacity;
    while (true) {
        if (cap > objstm_decoder_limit) return r;
        bool clamped = cap >= budget;
        uint64_t tried = clamped ? budget : cap;
        if (tried == 0) return r;
        std::unique_ptr<uint8_t[]> buf;
        uint64_t out_len = 0;
        r.attempts++;
        r.tried.push_back(tried);
        if (decode(tried, &buf, &out_len) == 0) {
            uint64_t keep = out_len == 0 ? 1 : out_len;
            r.text = try_alloc(keep);
            if (!r.text) return r;
            if (out_len > 0) std::memcpy(r.text.get(), buf.get(), static_cast<size_t>(out_len));
            r.len = out_len;
            r.ok = true;
            return r;
        }
        if (clamped || cap > objstm_last_retry_below) return r;
        cap *= 4;
    }
}

// The expansion with the library's decoder at every capacity.
inline Expansion expand(const uint8_t *src, uint64_t src_len, uint64_t budget) {
    return expand_with(src_len, budget, [&](uint64_t cap, std::unique_ptr<uint8_t[]> *buf, uint64_t *out_len) {
        *buf = try_alloc(cap);
        if (!*buf) return -1;
        return quirecut::inflate_decompress(src, src_len, buf->get(), cap, out_len);
    });
}

// The capacities the sequence tries when no capacity decodes the stream.
inline std::vector<uint64_t> capacities(uint64_t src_len, uint64_t budget) {
    return expand_with(src_len, budget, [](uint64_t, std::unique_ptr<uint8_t[]> *, uint64_t *) { return -1; }).tried;
}

}  // namespace ref_objstm
