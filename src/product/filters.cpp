// Stream filters: Flate (over the core's Deflate decoder), LZW, ASCIIHex,
// ASCII85, RunLength, the PNG and TIFF predictors, and filter chains.
//
// Each decoder reads its input once, bounds-checks every byte and stops
// with too_large the moment its output would pass its limit, so no input
// makes it allocate more than the limit.
#include "product/filters.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "inflate.hpp"

namespace quirecut::product {

namespace {

inline bool is_ws(uint8_t c) { return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

inline int hex_digit(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Adler-32 of data (RFC 1950), the check value that ends a zlib stream.
uint32_t adler32(const uint8_t *p, size_t n) {
    uint32_t a = 1, b = 0;
    while (n > 0) {
        // 5552 is the most bytes for which b cannot overflow 32 bits before
        // the reduction.
        size_t k = std::min<size_t>(n, 5552);
        n -= k;
        while (k-- > 0) {
            a += *p++;
            b += a;
        }
        a %= 65521;
        b %= 65521;
    }
    return b << 16 | a;
}

// Whether the big-endian check value appears among the last 16 bytes of in.
bool check_value_follows(std::span<const uint8_t> in, uint32_t check) {
    const size_t n = in.size();
    const size_t from = n > 16 ? n - 16 : 0;
    const uint8_t want[4] = {static_cast<uint8_t>(check >> 24), static_cast<uint8_t>(check >> 16),
                             static_cast<uint8_t>(check >> 8), static_cast<uint8_t>(check)};
    for (size_t i = std::max<size_t>(from, 2); i + 4 <= n; i++)
        if (std::memcmp(in.data() + i, want, 4) == 0) return true;
    return false;
}

// Appends one byte unless that passes limit.
inline bool put(std::vector<uint8_t> *out, uint8_t c, uint64_t limit) {
    if (out->size() >= limit) return false;
    out->push_back(c);
    return true;
}

}  // namespace

DecodeStatus decode_flate(std::span<const uint8_t> in, uint64_t limit, std::vector<uint8_t> *out) {
    out->clear();
    const uint64_t n = in.size();
    if (n < 2) return DecodeStatus::damaged;
    // Deflate codes at most 258 bytes in two bits (a one-bit length code
    // and a one-bit distance code), so no stream of n bytes decodes to more
    // than 1032 n bytes; capacities past that bound are never needed.
    const uint64_t bound = n > (UINT64_MAX - 1032) / 1032 ? UINT64_MAX : n * 1032 + 1032;
    const uint64_t hard = std::min({bound, limit, inflate_max_capacity});
    uint64_t cap = std::min<uint64_t>(hard, std::max<uint64_t>(n * 8, 65536));
    for (;;) {
        // The capacity is allocated uninitialised: the decoder writes only
        // what it produces, so untouched pages of a generous capacity cost
        // nothing.
        std::unique_ptr<uint8_t[]> buf(new uint8_t[static_cast<size_t>(cap == 0 ? 1 : cap)]);
        uint64_t got = 0;
        if (inflate_decompress(in.data(), n, buf.get(), cap, &got) == 0) {
            out->assign(buf.get(), buf.get() + got);
            // The decoder also returns 0 at its first data fault with the
            // bytes before it; only the check value tells a whole stream.
            return check_value_follows(in, adler32(out->data(), out->size())) ? DecodeStatus::ok
                                                                              : DecodeStatus::damaged;
        }
        if (cap >= hard) {
            // At the format's bound the failure is the input's (a refused
            // header, or data ending before the final block).
            return hard >= bound ? DecodeStatus::damaged : DecodeStatus::too_large;
        }
        cap = cap > hard / 4 ? hard : cap * 4;
    }
}

DecodeStatus decode_lzw(std::span<const uint8_t> in, bool early_change, uint64_t limit, std::vector<uint8_t> *out) {
    out->clear();
    // The string table: entry k is the string of entry prefix[k] followed
    // by last[k]; len[k] its length, first[k] its first byte. Entries
    // 0..255 are the single bytes; 256 is clear, 257 end of data.
    constexpr int table_size = 4096;
    struct Table {
        uint16_t prefix[table_size];
        uint8_t last[table_size];
        uint8_t first[table_size];
        uint32_t len[table_size];
    };
    auto t = std::make_unique<Table>();
    for (int k = 0; k < 256; k++) {
        t->prefix[k] = 0;
        t->last[k] = t->first[k] = static_cast<uint8_t>(k);
        t->len[k] = 1;
    }
    const int early = early_change ? 1 : 0;
    int next = 258, width = 9, prev = -1;
    uint64_t bitbuf = 0;
    int bitcnt = 0;
    size_t pos = 0;
    // Appends the string of entry code.
    auto emit = [&](int code) -> bool {
        const uint32_t l = t->len[code];
        if (l > limit || out->size() > limit - l) return false;
        const size_t at = out->size();
        out->resize(at + l);
        for (size_t k = at + l; k > at; k--) {
            (*out)[k - 1] = t->last[code];
            code = t->prefix[code];
        }
        return true;
    };
    for (;;) {
        while (bitcnt < width && pos < in.size()) {
            bitbuf = bitbuf << 8 | in[pos++];
            bitcnt += 8;
        }
        if (bitcnt < width) return DecodeStatus::ok;  // the data ends without the end code
        const int code = static_cast<int>((bitbuf >> (bitcnt - width)) & ((1u << width) - 1));
        bitcnt -= width;
        if (code == 256) {
            next = 258;
            width = 9;
            prev = -1;
            continue;
        }
        if (code == 257) return DecodeStatus::ok;
        if (prev < 0) {
            if (code > 255) return DecodeStatus::damaged;
            if (!put(out, static_cast<uint8_t>(code), limit)) return out->clear(), DecodeStatus::too_large;
            prev = code;
            continue;
        }
        uint8_t head;
        if (code < next) {
            head = t->first[code];
            if (!emit(code)) return out->clear(), DecodeStatus::too_large;
        } else if (code == next && next < table_size) {
            // The entry being defined: the previous string and its own first byte.
            head = t->first[prev];
            if (!emit(prev) || !put(out, head, limit)) return out->clear(), DecodeStatus::too_large;
        } else {
            return DecodeStatus::damaged;
        }
        if (next < table_size) {
            t->prefix[next] = static_cast<uint16_t>(prev);
            t->last[next] = head;
            t->first[next] = t->first[prev];
            t->len[next] = t->len[prev] + 1;
            next++;
        }
        width = next + early >= 2048 ? 12 : next + early >= 1024 ? 11 : next + early >= 512 ? 10 : 9;
        prev = code;
    }
}

DecodeStatus decode_ascii_hex(std::span<const uint8_t> in, uint64_t limit, std::vector<uint8_t> *out) {
    out->clear();
    int high = -1;
    for (uint8_t c : in) {
        if (is_ws(c)) continue;
        if (c == '>') break;
        const int v = hex_digit(c);
        if (v < 0) return DecodeStatus::damaged;
        if (high < 0) {
            high = v;
        } else {
            if (!put(out, static_cast<uint8_t>(high << 4 | v), limit)) return out->clear(), DecodeStatus::too_large;
            high = -1;
        }
    }
    if (high >= 0 && !put(out, static_cast<uint8_t>(high << 4), limit)) return out->clear(), DecodeStatus::too_large;
    return DecodeStatus::ok;
}

DecodeStatus decode_ascii85(std::span<const uint8_t> in, uint64_t limit, std::vector<uint8_t> *out) {
    out->clear();
    uint64_t group = 0;
    int count = 0;
    auto flush = [&](int bytes) -> bool {
        for (int k = 0; k < bytes; k++)
            if (!put(out, static_cast<uint8_t>(group >> (24 - 8 * k)), limit)) return false;
        return true;
    };
    size_t i = 0;
    for (; i < in.size(); i++) {
        const uint8_t c = in[i];
        if (is_ws(c)) continue;
        if (c == '~') break;
        if (c == 'z' && count == 0) {
            group = 0;
            if (!flush(4)) return out->clear(), DecodeStatus::too_large;
            continue;
        }
        if (c < '!' || c > 'u') return DecodeStatus::damaged;
        group = group * 85 + (c - '!');
        if (++count == 5) {
            if (group > 0xFFFFFFFFu) return DecodeStatus::damaged;
            if (!flush(4)) return out->clear(), DecodeStatus::too_large;
            group = 0;
            count = 0;
        }
    }
    if (count == 1) return DecodeStatus::damaged;
    if (count > 1) {
        // A final partial group of n characters is padded with 'u' and
        // gives n - 1 bytes.
        for (int k = count; k < 5; k++) group = group * 85 + 84;
        if (group > 0xFFFFFFFFu) return DecodeStatus::damaged;
        if (!flush(count - 1)) return out->clear(), DecodeStatus::too_large;
    }
    // '~' must be followed by '>' (white space between is tolerated).
    if (i < in.size()) {
        size_t j = i + 1;
        while (j < in.size() && is_ws(in[j])) j++;
        if (j >= in.size() || in[j] != '>') return DecodeStatus::damaged;
    }
    return DecodeStatus::ok;
}

DecodeStatus decode_run_length(std::span<const uint8_t> in, uint64_t limit, std::vector<uint8_t> *out) {
    out->clear();
    size_t i = 0;
    while (i < in.size()) {
        const uint8_t n = in[i++];
        if (n == 128) return DecodeStatus::ok;
        if (n < 128) {
            const size_t count = size_t{n} + 1;
            if (in.size() - i < count) return DecodeStatus::damaged;
            if (count > limit || out->size() > limit - count) return out->clear(), DecodeStatus::too_large;
            out->insert(out->end(), in.begin() + static_cast<std::ptrdiff_t>(i),
                        in.begin() + static_cast<std::ptrdiff_t>(i + count));
            i += count;
        } else {
            if (i >= in.size()) return DecodeStatus::damaged;
            const size_t count = 257 - size_t{n};
            if (count > limit || out->size() > limit - count) return out->clear(), DecodeStatus::too_large;
            out->insert(out->end(), count, in[i++]);
        }
    }
    return DecodeStatus::ok;
}

DecodeStatus apply_predictor(const PredictorParams &p, std::vector<uint8_t> *data) {
    if (p.predictor == 1) return DecodeStatus::ok;
    const bool png = p.predictor >= 10 && p.predictor <= 15;
    if (!png && p.predictor != 2) return DecodeStatus::unsupported;
    const int bpc = p.bits_per_component;
    if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16) return DecodeStatus::unsupported;
    if (p.colors < 1 || p.colors > 256 || p.columns < 1) return DecodeStatus::unsupported;
    const uint64_t row_bits = uint64_t(p.colors) * uint64_t(bpc) * uint64_t(p.columns);
    const uint64_t row64 = (row_bits + 7) / 8;
    if (row64 > filter_max_predictor_row) return DecodeStatus::unsupported;
    const size_t row = static_cast<size_t>(row64);
    // Bytes per whole pixel, at least one: the distance of the "left" byte.
    const size_t bpp = std::max<size_t>(1, (size_t(p.colors) * size_t(bpc) + 7) / 8);
    std::vector<uint8_t> &d = *data;
    if (png) {
        // Each row is a filter-type byte and row bytes; the output drops
        // the type bytes.
        std::vector<uint8_t> res;
        res.reserve(d.size() / (row + 1) * row + row);
        std::vector<uint8_t> prior(row, 0);
        size_t i = 0;
        while (i < d.size()) {
            const uint8_t type = d[i++];
            const size_t take = std::min(row, d.size() - i);
            if (type > 4) {
                *data = std::move(res);
                return DecodeStatus::damaged;
            }
            const size_t base = res.size();
            res.insert(res.end(), d.begin() + static_cast<std::ptrdiff_t>(i),
                       d.begin() + static_cast<std::ptrdiff_t>(i + take));
            uint8_t *cur = res.data() + base;
            for (size_t k = 0; k < take; k++) {
                const int left = k >= bpp ? cur[k - bpp] : 0;
                const int up = prior[k];
                const int up_left = k >= bpp ? prior[k - bpp] : 0;
                int add = 0;
                switch (type) {
                    case 0: add = 0; break;
                    case 1: add = left; break;
                    case 2: add = up; break;
                    case 3: add = (left + up) / 2; break;
                    default: {
                        // Paeth: the neighbour nearest to left + up - up_left.
                        const int est = left + up - up_left;
                        const int pa = std::abs(est - left), pb = std::abs(est - up), pc = std::abs(est - up_left);
                        add = pa <= pb && pa <= pc ? left : pb <= pc ? up : up_left;
                    }
                }
                cur[k] = static_cast<uint8_t>(cur[k] + add);
            }
            std::copy(cur, cur + take, prior.begin());
            i += take;
            if (take < row) {
                *data = std::move(res);
                return DecodeStatus::damaged;
            }
        }
        *data = std::move(res);
        return DecodeStatus::ok;
    }
    // TIFF predictor 2: each component is the difference from the same
    // component of the pixel to its left, within a row.
    const size_t whole = d.size() / row * row;
    for (size_t r = 0; r < whole; r += row) {
        uint8_t *cur = d.data() + r;
        if (bpc == 8) {
            for (size_t k = size_t(p.colors); k < row; k++) cur[k] = static_cast<uint8_t>(cur[k] + cur[k - size_t(p.colors)]);
        } else if (bpc == 16) {
            const size_t step = 2 * size_t(p.colors);
            for (size_t k = step; k + 1 < row; k += 2) {
                const unsigned v = (unsigned(cur[k]) << 8 | cur[k + 1]) + (unsigned(cur[k - step]) << 8 | cur[k - step + 1]);
                cur[k] = static_cast<uint8_t>(v >> 8);
                cur[k + 1] = static_cast<uint8_t>(v);
            }
        } else {
            // Components of 1, 2 or 4 bits, most significant first.
            const unsigned mask = (1u << bpc) - 1;
            const uint64_t count = uint64_t(p.colors) * uint64_t(p.columns);
            auto get = [&](uint64_t idx) {
                const uint64_t bit = idx * uint64_t(bpc);
                return (unsigned(cur[bit / 8]) >> (8 - bpc - bit % 8)) & mask;
            };
            auto set = [&](uint64_t idx, unsigned v) {
                const uint64_t bit = idx * uint64_t(bpc);
                const unsigned shift = unsigned(8 - bpc - bit % 8);
                cur[bit / 8] = static_cast<uint8_t>((cur[bit / 8] & ~(mask << shift)) | ((v & mask) << shift));
            };
            for (uint64_t k = uint64_t(p.colors); k < count; k++) set(k, get(k) + get(k - uint64_t(p.colors)));
        }
    }
    return whole == d.size() ? DecodeStatus::ok : DecodeStatus::damaged;
}

namespace {

// An integer parameter of a /DecodeParms dictionary, or fallback.
int int_param(const pdf::Value &parms, std::string_view key, int fallback) {
    const pdf::Value *v = parms.get(key);
    if (v == nullptr || v->kind != pdf::Kind::integer) return fallback;
    if (v->i < -1000000000 || v->i > 1000000000) return -1;  // out of every range: refused by the checks
    return static_cast<int>(v->i);
}

PredictorParams predictor_params(const pdf::Value &parms) {
    PredictorParams p;
    p.predictor = int_param(parms, "Predictor", 1);
    p.colors = int_param(parms, "Colors", 1);
    p.bits_per_component = int_param(parms, "BitsPerComponent", 8);
    p.columns = int_param(parms, "Columns", 1);
    return p;
}

// The worse of two outcomes of a chain.
DecodeStatus worse(DecodeStatus a, DecodeStatus b) { return static_cast<int>(a) >= static_cast<int>(b) ? a : b; }

}  // namespace

DecodeStatus decode_filter(std::string_view name, const pdf::Value &parms, std::span<const uint8_t> in,
                           uint64_t limit, std::vector<uint8_t> *out) {
    out->clear();
    if (name == "FlateDecode" || name == "Fl" || name == "LZWDecode" || name == "LZW") {
        const bool flate = name[0] == 'F';
        DecodeStatus s = flate ? decode_flate(in, limit, out)
                               : decode_lzw(in, int_param(parms, "EarlyChange", 1) != 0, limit, out);
        if (s == DecodeStatus::too_large || s == DecodeStatus::unsupported) return s;
        const PredictorParams p = predictor_params(parms);
        if (p.predictor == 1) return s;
        const DecodeStatus ps = apply_predictor(p, out);
        if (ps == DecodeStatus::unsupported) out->clear();
        return worse(s, ps);
    }
    if (name == "ASCIIHexDecode" || name == "AHx") return decode_ascii_hex(in, limit, out);
    if (name == "ASCII85Decode" || name == "A85") return decode_ascii85(in, limit, out);
    if (name == "RunLengthDecode" || name == "RL") return decode_run_length(in, limit, out);
    if (name == "Crypt") {
        // Only the identity crypt filter passes data through; the document
        // has already decrypted with the others where it could.
        const pdf::Value *n = parms.get("Name");
        if (n != nullptr && !n->is_name("Identity")) return DecodeStatus::unsupported;
        if (in.size() > limit) return DecodeStatus::too_large;
        out->assign(in.begin(), in.end());
        return DecodeStatus::ok;
    }
    return DecodeStatus::unsupported;
}

DecodeStatus decode_stream(const pdf::Value &dict, std::span<const uint8_t> data, std::vector<uint8_t> *out,
                           DecodeBudget *budget, const FilterResolver &resolve, bool inline_image) {
    out->clear();
    auto value_of = [&](const pdf::Value *v, bool *ok) -> pdf::Value {
        if (v == nullptr) return pdf::Value{};
        if (!v->is_ref()) return *v;
        if (!resolve) {
            *ok = false;
            return pdf::Value{};
        }
        return resolve(*v);
    };
    bool ok = true;
    const pdf::Value *fv = dict.get("Filter");
    const pdf::Value *pv = dict.get("DecodeParms");
    if (inline_image && fv == nullptr) fv = dict.get("F");
    if (inline_image && pv == nullptr) pv = dict.get("DP");
    const pdf::Value filter = value_of(fv, &ok);
    const pdf::Value parms = value_of(pv, &ok);
    if (!ok) return DecodeStatus::unsupported;
    std::vector<pdf::Value> names, parm_list;
    if (filter.is_array()) {
        for (const pdf::Value &f : filter.a) names.push_back(value_of(&f, &ok));
    } else if (!filter.is_null()) {
        names.push_back(filter);
    }
    if (parms.is_array()) {
        for (const pdf::Value &p : parms.a) parm_list.push_back(value_of(&p, &ok));
    } else {
        parm_list.push_back(parms);
    }
    if (!ok || names.size() > static_cast<size_t>(filter_max_chain)) return DecodeStatus::unsupported;
    for (const pdf::Value &n : names)
        if (n.kind != pdf::Kind::name) return DecodeStatus::unsupported;

    if (names.empty()) {
        if (data.size() > filter_max_stream_output || data.size() > budget->remaining) return DecodeStatus::too_large;
        out->assign(data.begin(), data.end());
        budget->remaining -= data.size();
        return DecodeStatus::ok;
    }
    DecodeStatus status = DecodeStatus::ok;
    std::vector<uint8_t> stage;
    std::span<const uint8_t> in = data;
    for (size_t k = 0; k < names.size(); k++) {
        const pdf::Value &p = k < parm_list.size() ? parm_list[k] : pdf::Value{};
        const uint64_t limit = std::min(filter_max_stream_output, budget->remaining);
        std::vector<uint8_t> &dst = k % 2 == 0 ? *out : stage;
        const DecodeStatus s = decode_filter(names[k].s, p.is_dict() ? p : pdf::Value{}, in, limit, &dst);
        if (s == DecodeStatus::too_large || s == DecodeStatus::unsupported) {
            out->clear();
            return s;
        }
        budget->remaining -= std::min<uint64_t>(budget->remaining, dst.size());
        status = worse(status, s);
        in = dst;
    }
    if (names.size() % 2 == 0) *out = std::move(stage);
    return status;
}

}  // namespace quirecut::product
