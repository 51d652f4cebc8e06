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
#include <string>
#include <vector>

#include "doc.hpp"
#include "inflate.hpp"
#include "lex.hpp"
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

// One object the phase appends: its number and its text.
struct Object {
    int64_t num;
    std::string text;
    bool operator==(const Object &) const = default;
};

// The objects the object-stream phase appends for the scanned entries, in
// order, read plainly: every object stream selected by /ObjStm, /N and
// /First; its data used as stored when the dictionary names no /Filter, else
// expanded by the plain capacity sequence above within what is left of the
// document's bound; the header table read pair by pair; each object from its
// offset to the next pair's.
inline std::vector<Object> appended_objects(const uint8_t *data, int64_t len,
                                            const std::vector<quirecut::ObjEntry> &scanned) {
    using namespace quirecut;
    std::vector<Object> out;
    uint64_t expanded = 0;
    auto int_after = [&](int64_t at, int64_t n, int64_t end) {
        int64_t pos = skip_pdf_ws(data, at + 1 + n, end);
        return parse_int_at(data, len, &pos);
    };
    for (const ObjEntry &e : scanned) {
        if (e.has_stream != 1 || e.dict_off < 0) continue;
        const int64_t end = e.stream_kw_off > 0 ? e.stream_kw_off : len;
        if (find_name(data, len, e.dict_off, end, "ObjStm") < 0) continue;
        int64_t at = find_name(data, len, e.dict_off, end, "N");
        const int64_t n = at >= 0 ? int_after(at, 1, end) : -1;
        at = find_name(data, len, e.dict_off, end, "First");
        if (at < 0) continue;
        const int64_t first = int_after(at, 5, end);
        if (n <= 0 || first <= 0 || e.data_end - e.data_start <= 0) continue;
        std::string text;
        const uint64_t stored = static_cast<uint64_t>(e.data_end - e.data_start);
        if (find_name(data, len, e.dict_off, end, "Filter") < 0) {
            text.assign(reinterpret_cast<const char *>(data + e.data_start), stored);
        } else {
            Expansion x = expand(data + e.data_start, stored, objstm_max_total_expanded - expanded);
            if (!x.ok) continue;
            text.assign(reinterpret_cast<const char *>(x.text.get()), x.len);
            expanded += x.len;
        }
        const auto *t = reinterpret_cast<const uint8_t *>(text.data());
        const int64_t tlen = static_cast<int64_t>(text.size());
        std::vector<std::pair<int64_t, int64_t>> pairs;
        int64_t pos = 0;
        while (static_cast<int64_t>(pairs.size()) < n && static_cast<int64_t>(pairs.size()) < tlen / 2 + 1) {
            int64_t before = pos;
            int64_t num = parse_int_at(t, tlen, &pos);
            if (pos == before) break;
            before = pos;
            int64_t off = parse_int_at(t, tlen, &pos);
            if (pos == before) break;
            pairs.emplace_back(num, off);
        }
        for (size_t k = 0; k < pairs.size(); k++) {
            int64_t start;
            if (__builtin_add_overflow(first, pairs[k].second, &start) || start < 0 || start >= tlen) continue;
            int64_t stop = tlen, next;
            if (k + 1 < pairs.size() && !__builtin_add_overflow(first, pairs[k + 1].second, &next) && next < stop)
                stop = next;
            if (start >= stop) continue;
            out.push_back({pairs[k].first, text.substr(static_cast<size_t>(start), static_cast<size_t>(stop - start))});
        }
    }
    return out;
}

}  // namespace ref_objstm
