// The Deflate decoder: round trips against zlib for every block type, level
// and strategy; crafted bit streams for each outcome (refused header, input
// running out, output not fitting, each kind of data fault); and a
// differential test against the plain bit-at-a-time decoder of
// ref_inflate.hpp on many thousands of random and mutated streams.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "inflate.hpp"
#include "pdf_builder.hpp"
#include "ref_inflate.hpp"
#include "sample_data.hpp"

using quirecut::inflate_decompress;
using quirecut::inflate_max_capacity;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes to_bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Writes a Deflate bit stream: fields least significant bit first, Huffman
// codes most significant bit first, as RFC 1951 packs them. Starts with a
// zlib header.
class BitWriter {
public:
    explicit BitWriter(uint8_t cmf = 0x78, uint8_t flg = 0x9C) : bytes_{cmf, flg} {}

    BitWriter &put(uint32_t value, int n) {
        for (int i = 0; i < n; ++i) bit((value >> i) & 1);
        return *this;
    }
    BitWriter &put_code(uint32_t code, int len) {
        for (int i = len - 1; i >= 0; --i) bit((code >> i) & 1);
        return *this;
    }
    BitWriter &align() {
        while (nbits_ % 8 != 0) bit(0);
        return *this;
    }
    BitWriter &raw(const Bytes &b) {
        align();
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        return *this;
    }
    Bytes bytes() const { return bytes_; }
    uint64_t bit_count() const { return nbits_; }

private:
    void bit(uint32_t b) {
        if (nbits_ % 8 == 0) bytes_.push_back(0);
        bytes_.back() = static_cast<uint8_t>(bytes_.back() | (b << (nbits_ % 8)));
        ++nbits_;
    }
    Bytes bytes_;
    uint64_t nbits_ = 0;
};

// A canonical Huffman code given by its code lengths.
struct Code {
    std::vector<int> lengths;
    std::vector<uint32_t> codes;

    explicit Code(std::vector<int> lens) : lengths(std::move(lens)), codes(lengths.size(), 0) {
        int count[16] = {};
        for (int l : lengths) count[l]++;
        count[0] = 0;
        uint32_t next[16] = {};
        uint32_t code = 0;
        for (int len = 1; len < 16; ++len) {
            code = (code + static_cast<uint32_t>(count[len - 1])) << 1;
            next[len] = code;
        }
        for (size_t s = 0; s < lengths.size(); ++s)
            if (lengths[s] != 0) codes[s] = next[lengths[s]]++;
    }
    void put(BitWriter &w, int symbol) const {
        ASSERT_NE(lengths[static_cast<size_t>(symbol)], 0) << "symbol " << symbol << " has no code";
        w.put_code(codes[static_cast<size_t>(symbol)], lengths[static_cast<size_t>(symbol)]);
    }
};

const Code &fixed_lit() {
    static const Code code([] {
        std::vector<int> l(288);
        for (int s = 0; s < 288; ++s) l[static_cast<size_t>(s)] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        return l;
    }());
    return code;
}
void fixed_dist(BitWriter &w, int symbol) { w.put_code(static_cast<uint32_t>(symbol), 5); }

void block_header(BitWriter &w, bool final, int type) { w.put(final ? 1 : 0, 1).put(static_cast<uint32_t>(type), 2); }

void stored_block(BitWriter &w, bool final, const std::string &data) {
    block_header(w, final, 0);
    uint32_t len = static_cast<uint32_t>(data.size());
    w.raw({static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(~len),
           static_cast<uint8_t>(~len >> 8)});
    w.raw(to_bytes(data));
}

// A fixed-code block holding the literals of `text`, then end of block.
void fixed_literals(BitWriter &w, bool final, const std::string &text, bool end = true) {
    block_header(w, final, 1);
    for (unsigned char c : text) fixed_lit().put(w, c);
    if (end) fixed_lit().put(w, 256);
}

// The code-length code used by the crafted dynamic blocks: symbols 0..12 of
// 4 bits and 13..18 of 5 bits (complete).
const int clen_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
const Code &clen_code() {
    static const Code code([] {
        std::vector<int> l(19);
        for (int s = 0; s < 19; ++s) l[static_cast<size_t>(s)] = s <= 12 ? 4 : 5;
        return l;
    }());
    return code;
}

// The fields of a dynamic block header, written as given (nlen and ndist
// are the raw counts before the 257 and 1 are taken off), then the
// code-length code lengths in storage order.
void dynamic_header(BitWriter &w, bool final, int nlen, int ndist, const std::vector<int> &clens) {
    block_header(w, final, 2);
    w.put(static_cast<uint32_t>(nlen - 257), 5).put(static_cast<uint32_t>(ndist - 1), 5);
    w.put(static_cast<uint32_t>(clens.size() - 4), 4);
    for (int l : clens) w.put(static_cast<uint32_t>(l), 3);
}
void standard_clens(BitWriter &w, bool final, int nlen, int ndist) {
    std::vector<int> clens;
    for (int s : clen_order) clens.push_back(clen_code().lengths[static_cast<size_t>(s)]);
    dynamic_header(w, final, nlen, ndist, clens);
}

// A dynamic block's header and code tables for the given code lengths,
// each length written as a literal code-length symbol.
void dynamic_tables(BitWriter &w, bool final, const std::vector<int> &lit, const std::vector<int> &dist) {
    standard_clens(w, final, static_cast<int>(lit.size()), static_cast<int>(dist.size()));
    for (int l : lit) clen_code().put(w, l);
    for (int l : dist) clen_code().put(w, l);
}

// Literal/length lengths with `symbols` given their lengths and all others 0.
std::vector<int> lit_lengths(std::initializer_list<std::pair<int, int>> symbols, size_t n = 258) {
    std::vector<int> l(n, 0);
    for (auto [s, len] : symbols) l[static_cast<size_t>(s)] = len;
    return l;
}

struct Outcome {
    int res;
    uint64_t len;
    Bytes out;
};

Outcome run_fast(const Bytes &src, uint64_t cap) {
    Bytes dst(cap);
    uint64_t len = 12345;
    int res = inflate_decompress(src.data(), src.size(), dst.data(), cap, &len);
    dst.resize(res == 0 ? len : 0);
    return {res, len, dst};
}

// A growing destination: `first` bytes at the start, then exactly what is
// asked (or doubling), never beyond `limit`; each block exactly sized.
class Growth final : public quirecut::InflateOutput {
public:
    Growth(uint64_t first, uint64_t limit, bool doubling) : block(first), limit_(limit), doubling_(doubling) {
        data = block.data();
        cap = first;
    }
    bool grow(uint64_t need, uint64_t kept) override {
        EXPECT_GT(need, cap);
        EXPECT_LE(kept, cap);
        EXPECT_LE(need, inflate_max_capacity);
        calls++;
        if (need > limit_) return false;
        uint64_t next = doubling_ ? std::max(need, std::min(limit_, 2 * cap + 1)) : need;
        Bytes bigger(next);
        std::copy(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(kept), bigger.begin());
        block.swap(bigger);
        data = block.data();
        cap = next;
        return true;
    }
    Bytes block;
    int calls = 0;

private:
    uint64_t limit_;
    bool doubling_;
};

Outcome run_growing(const Bytes &src, uint64_t first, uint64_t limit, bool doubling) {
    Growth g(first, limit, doubling);
    uint64_t len = 12345;
    int res = quirecut::inflate_decompress_growing(src.data(), src.size(), &g, &len);
    EXPECT_LE(g.cap, std::max(first, limit));
    Bytes out = g.block;
    out.resize(res == 0 ? len : 0);
    return {res, len, out};
}

Outcome run_ref(const Bytes &src, uint64_t cap) {
    Bytes dst(cap);
    uint64_t len = 12345;
    int res = ref_inflate::decompress(src.data(), src.size(), dst.data(), cap, &len);
    dst.resize(res == 0 ? len : 0);
    return {res, len, dst};
}

// Decodes with both decoders and checks that they agree; returns the fast
// decoder's outcome.
Outcome run_both(const Bytes &src, uint64_t cap, const std::string &label) {
    Outcome fast = run_fast(src, cap);
    Outcome ref = run_ref(src, cap);
    EXPECT_EQ(fast.res, ref.res) << label;
    EXPECT_EQ(fast.len, ref.len) << label;
    EXPECT_TRUE(fast.out == ref.out) << label;
    return fast;
}

// ---------------------------------------------------------------------------
// Round trips against zlib.

struct ZlibMode {
    const char *name;
    int level;
    int strategy;
};

void PrintTo(const ZlibMode &m, std::ostream *os) { *os << m.name; }

class InflateZlib : public ::testing::TestWithParam<ZlibMode> {};

TEST_P(InflateZlib, DecodesWhatZlibWrites) {
    const ZlibMode m = GetParam();
    const std::string inputs[] = {
        "",
        "a",
        qtest::random_bytes(100000, 1),
        qtest::text_like(300000, 2),
        qtest::pdf_content_like(150000, 3),
        std::string(70000, 'z') + qtest::random_bytes(300, 4) + std::string(1000, 'y'),
        qtest::text_like(40000, 5) + qtest::random_bytes(40000, 6) + qtest::text_like(40000, 7),
    };
    for (size_t i = 0; i < std::size(inputs); ++i) {
        const std::string &plain = inputs[i];
        const Bytes z = to_bytes(qtest::zlib_compress(plain, m.level, m.strategy));
        const std::string label = std::string(m.name) + " input " + std::to_string(i);

        // Exactly the room needed, more room, and one byte too little.
        Outcome exact = run_fast(z, plain.size());
        EXPECT_EQ(exact.res, 0) << label;
        EXPECT_EQ(exact.len, plain.size()) << label;
        EXPECT_TRUE(exact.out == to_bytes(plain)) << label;
        Outcome roomy = run_fast(z, plain.size() + 1000);
        EXPECT_EQ(roomy.res, 0) << label;
        EXPECT_TRUE(roomy.out == to_bytes(plain)) << label;
        if (!plain.empty()) {
            Outcome short_by_one = run_fast(z, plain.size() - 1);
            EXPECT_EQ(short_by_one.res, -1) << label;
            EXPECT_EQ(short_by_one.len, 0u) << label;
        }
        // The plain reading agrees (kept to the smaller inputs: it is slow).
        if (plain.size() <= 150000) {
            Outcome ref = run_ref(z, plain.size());
            EXPECT_EQ(ref.res, 0) << label;
            EXPECT_TRUE(ref.out == exact.out) << label;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, InflateZlib,
                         ::testing::Values(ZlibMode{"stored_level0", 0, Z_DEFAULT_STRATEGY},
                                           ZlibMode{"level1", 1, Z_DEFAULT_STRATEGY},
                                           ZlibMode{"level6", 6, Z_DEFAULT_STRATEGY},
                                           ZlibMode{"level9", 9, Z_DEFAULT_STRATEGY},
                                           ZlibMode{"filtered", 6, Z_FILTERED},
                                           ZlibMode{"huffman_only", 6, Z_HUFFMAN_ONLY},
                                           ZlibMode{"rle", 6, Z_RLE},
                                           ZlibMode{"fixed", 6, Z_FIXED},
                                           ZlibMode{"fixed_level9", 9, Z_FIXED}),
                         [](const ::testing::TestParamInfo<ZlibMode> &p) { return std::string(p.param.name); });

TEST(Inflate, TrailerIsNeverRead) {
    const std::string plain = qtest::text_like(5000, 9);
    const Bytes z = to_bytes(qtest::zlib_compress(plain));
    Bytes no_trailer(z.begin(), z.end() - 4);
    Bytes wrong_trailer = z;
    for (size_t i = z.size() - 4; i < z.size(); ++i) wrong_trailer[i] ^= 0xFF;
    Bytes garbage_after = z;
    for (int i = 0; i < 100; ++i) garbage_after.push_back(static_cast<uint8_t>(i * 37));
    for (const Bytes *src : {&no_trailer, &wrong_trailer, &garbage_after}) {
        Outcome o = run_both(*src, plain.size(), "trailer");
        EXPECT_EQ(o.res, 0);
        EXPECT_TRUE(o.out == to_bytes(plain));
    }
}

// ---------------------------------------------------------------------------
// Crafted streams, one per outcome.

struct Crafted {
    std::string name;
    Bytes src;
    uint64_t cap;
    int want_res;
    std::string want_out;  // the bytes produced when want_res is 0
};

std::vector<Crafted> crafted_cases() {
    std::vector<Crafted> cases;
    auto add = [&](std::string name, const BitWriter &w, uint64_t cap, int res, std::string out) {
        cases.push_back({std::move(name), w.bytes(), cap, res, std::move(out)});
    };
    // A non-final stored block "xy" that precedes a faulty block, so that
    // "bytes so far" is visible.
    auto lead = [] {
        BitWriter w;
        stored_block(w, false, "xy");
        return w;
    };
    const std::string a259(259, 'a');

    // Header.
    cases.push_back({"empty input", {}, 16, -1, ""});
    cases.push_back({"one byte", {0x78}, 16, -1, ""});
    cases.push_back({"header alone", {0x78, 0x9C}, 16, -1, ""});
    {
        BitWriter w(0x78, 0x00);  // 0x7800 is not a multiple of 31
        stored_block(w, true, "hi");
        add("wrong header check value decodes", w, 16, 0, "hi");
    }
    {
        BitWriter w(0xF8, 0x01);  // window nibble 15
        fixed_literals(w, true, "hi");
        add("window nibble above 7 decodes", w, 16, 0, "hi");
    }
    {
        BitWriter w(0x78, 0xBB);  // dictionary flag, with a correct check value
        stored_block(w, true, "hi");
        add("preset dictionary flag", w, 16, -1, "");
    }
    for (uint8_t cmf : {0x77, 0x79, 0x7F, 0x0F}) {
        BitWriter w(cmf, 0x9C);
        stored_block(w, true, "hi");
        add("method " + std::to_string(cmf & 0x0F), w, 16, -1, "");
    }

    // Stored blocks.
    {
        BitWriter w;
        stored_block(w, true, "");
        add("final stored block of length 0", w, 0, 0, "");
    }
    {
        BitWriter w = lead();
        block_header(w, true, 0);
        w.raw({3, 0, 0xFC, 0xFE});  // NLEN's second byte is wrong
        w.raw(to_bytes("abc"));
        add("stored LEN and NLEN disagree", w, 16, 0, "xy");
    }
    {
        BitWriter w = lead();
        block_header(w, true, 0);
        w.raw({3, 0, 0xFC});
        add("stored LEN and NLEN cut", w, 16, -1, "");
    }
    {
        BitWriter w = lead();
        stored_block(w, true, "abc");
        Bytes b = w.bytes();
        b.pop_back();
        cases.push_back({"stored data cut", b, 16, -1, ""});
    }
    {
        BitWriter w;
        stored_block(w, true, "abcd");
        add("stored block fills the output exactly", w, 4, 0, "abcd");
        add("stored block one byte over", w, 3, -1, "");
    }
    {
        BitWriter w;
        fixed_literals(w, false, "ab");  // leaves the stored header mid-byte
        stored_block(w, true, "cd");
        add("stored block after a fixed block", w, 16, 0, "abcd");
    }

    // Block types and cut streams.
    {
        BitWriter w = lead();
        block_header(w, true, 3);
        add("good block then block type 3", w, 16, 0, "xy");
    }
    {
        BitWriter w = lead();
        fixed_literals(w, true, "abcdef");
        Bytes b = w.bytes();
        b.pop_back();
        cases.push_back({"stream cut inside its last block", b, 16, -1, ""});
    }
    {
        BitWriter w = lead();
        add("no final block", w, 16, -1, "");
    }

    // Fixed-code symbols.
    {
        BitWriter w;
        fixed_literals(w, true, "a", false);
        fixed_lit().put(w, 285);  // length 258
        fixed_dist(w, 0);         // distance 1
        fixed_lit().put(w, 256);
        add("literal then distance 1 length 258", w, 259, 0, a259);
        add("literal then distance 1 length 258, one byte short", w, 258, -1, "");
    }
    {
        BitWriter w;
        fixed_literals(w, true, "ab", false);
        fixed_lit().put(w, 257);  // length 3
        fixed_dist(w, 1);         // distance 2
        fixed_lit().put(w, 256);
        add("distance equal to the output", w, 16, 0, "ababa");
    }
    {
        BitWriter w;
        fixed_literals(w, true, "ab", false);
        fixed_lit().put(w, 257);
        fixed_dist(w, 2);  // distance 3
        fixed_lit().put(w, 256);
        add("distance too far back", w, 16, 0, "ab");
    }
    {
        BitWriter w;
        fixed_literals(w, true, "ab", false);
        fixed_lit().put(w, 257);
        fixed_dist(w, 2);  // too far back is a fault even when the copy would not fit
        add("distance too far back before the output test", w, 2, 0, "ab");
    }
    {
        BitWriter w;
        fixed_literals(w, true, "abc");
        add("literal one byte over", w, 2, -1, "");
        add("literals fill the output exactly", w, 3, 0, "abc");
    }
    for (int sym : {286, 287}) {
        BitWriter w;
        fixed_literals(w, true, "a", false);
        fixed_lit().put(w, sym);
        fixed_lit().put(w, 256);
        add("length symbol " + std::to_string(sym), w, 16, 0, "a");
    }
    {
        // The input ends inside the code of symbol 286: running out comes
        // first, although the padded bits would read as symbol 286. Six
        // 9-bit literals put the code's last bit just past a byte boundary.
        BitWriter w;
        fixed_literals(w, true, "a\xE9\xE9\xE9\xE9\xE9\xE9", false);
        EXPECT_EQ(w.bit_count() % 8, 1u);
        w.put_code(fixed_lit().codes[286] >> 1, 7);
        EXPECT_EQ(w.bit_count() % 8, 0u);
        add("length symbol 286 cut at the end of the input", w, 16, -1, "");
    }
    {
        // Distance code 30 matches no 5-bit code: the bit-by-bit match reads
        // 15 bits before it gives up, so 10 more bits must be there.
        BitWriter w;
        fixed_literals(w, true, "a", false);
        fixed_lit().put(w, 257);
        fixed_dist(w, 30);
        w.put(0, 10);
        add("fixed distance code 30", w, 16, 0, "a");
    }
    {
        BitWriter w;
        fixed_literals(w, true, "a", false);
        fixed_lit().put(w, 257);
        fixed_dist(w, 31);
        Bytes b = w.bytes();  // the 5 bits end in the last byte: fewer than 15 bits left
        cases.push_back({"fixed distance code 31 at the end of the input", b, 16, -1, ""});
    }

    // Dynamic block header fields.
    {
        BitWriter w = lead();
        standard_clens(w, true, 287, 30);
        w.put(0, 32);
        add("HLIT above 286", w, 16, 0, "xy");
    }
    {
        BitWriter w = lead();
        standard_clens(w, true, 286, 31);
        w.put(0, 32);
        add("HDIST above 30", w, 16, 0, "xy");
    }
    {
        BitWriter w = lead();
        block_header(w, true, 2);
        w.put(30, 5).put(0, 5);  // HLIT 287, then the input ends before HCLEN
        add("HLIT above 286 but HCLEN missing", w, 16, -1, "");
    }

    // Code-length code.
    {
        BitWriter w = lead();
        dynamic_header(w, true, 257, 1, {1, 0, 0, 0});  // one 1-bit code: incomplete
        w.put(0, 32);
        add("incomplete code-length code", w, 16, 0, "xy");
    }
    {
        BitWriter w = lead();
        dynamic_header(w, true, 257, 1, {1, 1, 1, 0});
        w.put(0, 32);
        add("over-subscribed code-length code", w, 16, 0, "xy");
    }
    {
        BitWriter w = lead();
        dynamic_header(w, true, 257, 1, {0, 0, 0, 0});
        w.put(0, 16);
        add("code-length code of zeros", w, 16, 0, "xy");
    }
    {
        BitWriter w = lead();
        dynamic_header(w, true, 257, 1, {0, 0, 0, 0});
        Bytes b = w.bytes();  // fewer than 15 bits follow the code lengths
        cases.push_back({"code-length code of zeros at the end of the input", b, 16, -1, ""});
    }

    // Code lengths.
    {
        BitWriter w = lead();
        standard_clens(w, true, 257, 1);
        clen_code().put(w, 16);
        w.put(0, 32);
        add("repeat with no previous length", w, 16, 0, "xy");
    }
    {
        BitWriter w = lead();
        standard_clens(w, true, 257, 1);
        clen_code().put(w, 18);
        w.put(127, 7);  // 138 zeros
        clen_code().put(w, 18);
        w.put(127, 7);  // 276 > 258
        w.put(0, 32);
        add("repeat past the end of the lengths", w, 16, 0, "xy");
    }
    {
        // 17 and 18 fill the literal/length lengths and run on into the
        // distance lengths; 16 repeats across the boundary too.
        std::vector<int> lit = lit_lengths({{'a', 2}, {256, 2}, {257, 2}, {258, 2}}, 259);
        BitWriter w;
        standard_clens(w, true, 259, 4);
        clen_code().put(w, 18);
        w.put(97 - 11, 7);  // symbols 0..96
        clen_code().put(w, 2);   // 'a'
        clen_code().put(w, 18);
        w.put(138 - 11, 7);  // 98..235
        clen_code().put(w, 17);
        w.put(10 - 3, 3);  // 236..245
        clen_code().put(w, 17);
        w.put(10 - 3, 3);  // 246..255
        clen_code().put(w, 2);   // 256
        clen_code().put(w, 2);   // 257
        clen_code().put(w, 16);
        w.put(0, 2);  // 258 and distance symbols 0, 1 get 2
        clen_code().put(w, 2);   // distance 2
        clen_code().put(w, 2);   // distance 3
        // Lit/len 'a' 00, 256 01, 257 10, 258 11; distances 0..3 of 2 bits.
        Code litc(lit);
        Code distc({2, 2, 2, 2});
        litc.put(w, 'a');
        litc.put(w, 258);  // length 4
        distc.put(w, 0);   // distance 1
        litc.put(w, 256);
        add("repeats across the two length lists", w, 16, 0, "aaaaa");
    }
    {
        std::vector<int> lit = lit_lengths({{'a', 1}, {257, 1}});
        BitWriter w = lead();
        dynamic_tables(w, true, lit, {1});
        w.put(0, 32);
        add("no end-of-block code", w, 16, 0, "xy");
    }
    {
        std::vector<int> lit = lit_lengths({{'a', 1}, {'b', 1}, {256, 1}});
        BitWriter w = lead();
        dynamic_tables(w, true, lit, {1});
        w.put(0, 32);
        add("over-subscribed literal/length code", w, 16, 0, "xy");
    }
    {
        std::vector<int> lit = lit_lengths({{'a', 1}, {256, 2}});
        BitWriter w = lead();
        dynamic_tables(w, true, lit, {1});
        w.put(0, 32);
        add("incomplete literal/length code", w, 16, 0, "xy");
    }
    {
        std::vector<int> lit = lit_lengths({{'a', 1}, {256, 1}});
        BitWriter w = lead();
        dynamic_tables(w, true, lit, {1, 1, 1});
        w.put(0, 32);
        add("over-subscribed distance code", w, 16, 0, "xy");
    }
    {
        std::vector<int> lit = lit_lengths({{'a', 1}, {256, 1}});
        BitWriter w = lead();
        dynamic_tables(w, true, lit, {1, 2});
        w.put(0, 32);
        add("incomplete distance code", w, 16, 0, "xy");
    }
    {
        // A single literal/length code of one bit (end of block only) and no
        // distance codes at all.
        BitWriter w = lead();
        dynamic_tables(w, true, lit_lengths({{256, 1}}), {0});
        w.put_code(0, 1);  // end of block
        add("single-code literal/length tree", w, 16, 0, "xy");
    }
    {
        // The unused half of a single literal/length code needs 15 bits to
        // fail; with fewer left the input runs out first.
        BitWriter w = lead();
        dynamic_tables(w, true, lit_lengths({{256, 1}}), {0});
        w.put_code(1, 1);
        w.put(0, 16);
        add("unused literal/length code", w, 16, 0, "xy");
    }
    {
        BitWriter w = lead();
        dynamic_tables(w, true, lit_lengths({{256, 1}}), {0});
        w.put_code(1, 1);
        add("unused literal/length code at the end of the input", w, 16, -1, "");  // at most 7 bits follow
    }
    {
        std::vector<int> lit = lit_lengths({{'a', 2}, {256, 2}, {257, 1}});
        Code litc(lit);
        BitWriter w;
        dynamic_tables(w, true, lit, {1});
        litc.put(w, 'a');
        litc.put(w, 257);  // length 3
        w.put_code(0, 1);  // the single distance code: distance 1
        litc.put(w, 256);
        add("single-code distance tree", w, 16, 0, "aaaa");
    }
    {
        std::vector<int> lit = lit_lengths({{'a', 2}, {256, 2}, {257, 1}});
        Code litc(lit);
        BitWriter w;
        dynamic_tables(w, true, lit, {1});
        litc.put(w, 'a');
        litc.put(w, 257);
        w.put_code(1, 1);  // the unused half of the single distance code
        w.put(0, 16);
        add("unused code of a single-code distance tree", w, 16, 0, "a");
    }
    {
        std::vector<int> lit = lit_lengths({{'a', 2}, {256, 2}, {257, 1}});
        Code litc(lit);
        BitWriter w;
        dynamic_tables(w, true, lit, {0});
        litc.put(w, 'a');
        litc.put(w, 257);
        w.put(0, 16);
        add("distance code with no codes", w, 16, 0, "a");
    }
    {
        std::vector<int> lit = lit_lengths({{'a', 2}, {256, 2}, {257, 1}});
        Code litc(lit);
        BitWriter w;
        dynamic_tables(w, true, lit, {1});
        litc.put(w, 'a');
        litc.put(w, 257);
        w.put_code(1, 1);
        Bytes b = w.bytes();  // fewer than 15 bits for the failing distance match
        cases.push_back({"unused distance code at the end of the input", b, 16, -1, ""});
    }
    return cases;
}

TEST(Inflate, CraftedOutcomes) {
    for (const Crafted &c : crafted_cases()) {
        SCOPED_TRACE(c.name);
        Outcome o = run_both(c.src, c.cap, c.name);
        // Growing from nothing, one byte at a time, up to the same capacity.
        Outcome grown = run_growing(c.src, 0, c.cap, false);
        EXPECT_TRUE(grown.res == o.res && grown.len == o.len && grown.out == o.out);
        EXPECT_EQ(o.res, c.want_res);
        if (c.want_res == 0) {
            EXPECT_EQ(o.len, c.want_out.size());
            EXPECT_TRUE(o.out == to_bytes(c.want_out));
        } else {
            EXPECT_EQ(o.len, 0u);
        }
    }
}

// The growing mode gives what a fixed destination of the capacity reached
// gives, for every way of growing, on streams of every kind: stored blocks,
// literals and long back-references crossing each growth; a refused growth
// fails the decode like a full destination, and a growth is asked for only
// when the output would not fit.
TEST(InflateGrowing, MatchesTheFixedDestinationOfItsLimit) {
    const std::string plains[] = {"", "a", qtest::text_like(20000, 31), qtest::random_bytes(20000, 32),
                                  std::string(40000, ' ') + qtest::text_like(500, 33)};
    const ZlibMode modes[] = {{"level0", 0, Z_DEFAULT_STRATEGY}, {"level6", 6, Z_DEFAULT_STRATEGY},
                              {"fixed", 6, Z_FIXED}, {"rle", 9, Z_RLE}};
    for (const ZlibMode &m : modes) {
        for (const std::string &plain : plains) {
            const Bytes z = to_bytes(qtest::zlib_compress(plain, m.level, m.strategy));
            const uint64_t n = plain.size();
            for (uint64_t limit : {n, n + 1, 2 * n + 300, n == 0 ? uint64_t{0} : n - 1}) {
                for (uint64_t first : {uint64_t{0}, uint64_t{1}, limit / 3, limit}) {
                    if (first > limit) continue;
                    for (bool doubling : {false, true}) {
                        SCOPED_TRACE(std::string(m.name) + " size " + std::to_string(n) + " limit " +
                                     std::to_string(limit) + " first " + std::to_string(first));
                        Outcome fixed = run_fast(z, limit);
                        Outcome grown = run_growing(z, first, limit, doubling);
                        EXPECT_EQ(grown.res, fixed.res);
                        EXPECT_EQ(grown.len, fixed.len);
                        EXPECT_TRUE(grown.out == fixed.out);
                        EXPECT_EQ(grown.res, limit >= n ? 0 : -1);
                    }
                }
            }
            // Room enough from the start: no growth is asked for.
            Growth roomy(n, n, false);
            uint64_t len = 0;
            EXPECT_EQ(quirecut::inflate_decompress_growing(z.data(), z.size(), &roomy, &len), 0);
            EXPECT_EQ(len, n);
            EXPECT_EQ(roomy.calls, 0);
        }
    }
    // A first capacity above the decoder's limit is refused unread, as a
    // fixed one is.
    Growth none(0, 0, false);
    none.cap = inflate_max_capacity + 1;
    const Bytes z = to_bytes(qtest::zlib_compress("abc"));
    uint64_t len = 7;
    EXPECT_EQ(quirecut::inflate_decompress_growing(z.data(), z.size(), &none, &len), -1);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(none.calls, 0);
}

// Capacity limit: exactly 1 GiB is accepted, one byte more is refused before
// any input is read. The 1 GiB destination is reserved, not committed.
TEST(Inflate, CapacityLimit) {
    EXPECT_EQ(inflate_max_capacity, 0x40000000u);
    BitWriter w;
    fixed_literals(w, true, "abc");
    const Bytes src = w.bytes();

    void *big = mmap(nullptr, inflate_max_capacity, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(big, MAP_FAILED);
    uint64_t len = 99;
    EXPECT_EQ(inflate_decompress(src.data(), src.size(), static_cast<uint8_t *>(big), inflate_max_capacity, &len), 0);
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(std::memcmp(big, "abc", 3), 0);
    munmap(big, inflate_max_capacity);

    uint8_t small[8] = {};
    len = 99;
    EXPECT_EQ(inflate_decompress(src.data(), src.size(), small, inflate_max_capacity + 1, &len), -1);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(small[0], 0) << "nothing may be written when the capacity is refused";
}

// Two threads reaching their first fixed-code block together both decode.
// Under ctest each test runs in a process of its own, so this is the first
// use of the fixed tables in that process.
TEST(Inflate, ConcurrentFirstFixedBlock) {
    const std::string plain = qtest::text_like(200000, 11);
    const Bytes z = to_bytes(qtest::zlib_compress(plain, 6, Z_FIXED));
    std::atomic<int> ready{0};
    int res[2] = {1, 1};
    Bytes out[2] = {Bytes(plain.size()), Bytes(plain.size())};
    uint64_t len[2] = {0, 0};
    auto work = [&](int i) {
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        res[i] = inflate_decompress(z.data(), z.size(), out[i].data(), out[i].size(), &len[i]);
    };
    std::thread t0(work, 0), t1(work, 1);
    t0.join();
    t1.join();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(res[i], 0);
        EXPECT_EQ(len[i], plain.size());
        EXPECT_TRUE(out[i] == to_bytes(plain));
    }
}

// ---------------------------------------------------------------------------
// Differential tests: the fast decoder against the plain bit-at-a-time one.

struct Mutator {
    std::mt19937 rng;
    explicit Mutator(uint32_t seed) : rng(seed) {}

    size_t below(size_t n) { return n == 0 ? 0 : rng() % n; }

    // A capacity around `size`: exact, one short, far short, roomy or 0.
    uint64_t capacity(uint64_t size) {
        switch (rng() % 6) {
        case 0: return size;
        case 1: return size == 0 ? 0 : size - 1;
        case 2: return below(size + 1);
        case 3: return 0;
        default: return size + below(300);
        }
    }

    Bytes mutate(Bytes b, std::string *what) {
        // The header stays intact so that decoding gets past it.
        const size_t body = b.size() > 2 ? b.size() - 2 : 0;
        switch (rng() % 5) {
        case 0: {
            int flips = 1 + static_cast<int>(rng() % 4);
            *what = "flip " + std::to_string(flips);
            for (int i = 0; i < flips && body > 0; ++i) b[2 + below(body)] ^= static_cast<uint8_t>(1u << (rng() % 8));
            break;
        }
        case 1:
            *what = "truncate";
            b.resize(2 + below(body + 1));
            break;
        case 2: {
            *what = "insert";
            size_t at = 2 + below(body + 1);
            size_t n = 1 + below(8);
            for (size_t i = 0; i < n; ++i) b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>(rng()));
            break;
        }
        case 3: {
            *what = "delete";
            if (body == 0) break;
            size_t at = 2 + below(body);
            size_t n = 1 + below(std::min<size_t>(8, b.size() - at));
            b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
            break;
        }
        default: {
            *what = "overwrite";
            if (body == 0) break;
            size_t at = 2 + below(body);
            size_t n = 1 + below(std::min<size_t>(6, b.size() - at));
            for (size_t i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(rng());
            break;
        }
        }
        return b;
    }
};

// Valid streams of every kind, small enough for the plain decoder.
std::vector<std::pair<std::string, Bytes>> seed_streams() {
    std::vector<std::pair<std::string, Bytes>> seeds;
    const ZlibMode modes[] = {{"level0", 0, Z_DEFAULT_STRATEGY}, {"level1", 1, Z_DEFAULT_STRATEGY},
                              {"level6", 6, Z_DEFAULT_STRATEGY}, {"level9", 9, Z_DEFAULT_STRATEGY},
                              {"filtered", 6, Z_FILTERED},        {"huffman", 6, Z_HUFFMAN_ONLY},
                              {"rle", 6, Z_RLE},                  {"fixed", 6, Z_FIXED}};
    uint32_t seed = 100;
    for (const ZlibMode &m : modes) {
        const std::string plains[] = {qtest::text_like(3000, seed++), qtest::pdf_content_like(2500, seed++),
                                      qtest::random_bytes(700, seed++),
                                      std::string(600, 'q') + qtest::text_like(400, seed++),
                                      qtest::text_like(40000, seed++)};
        for (size_t i = 0; i < std::size(plains); ++i)
            seeds.push_back({std::string(m.name) + "/" + std::to_string(i),
                             to_bytes(qtest::zlib_compress(plains[i], m.level, m.strategy))});
    }
    return seeds;
}

TEST(InflateDifferential, MutatedZlibStreams) {
    Mutator mut(20240601);
    int cases = 0;
    for (const auto &[name, z] : seed_streams()) {
        // Output size of the valid stream, for the capacities.
        uint64_t size = 0;
        {
            Bytes dst(100000);
            ASSERT_EQ(inflate_decompress(z.data(), z.size(), dst.data(), dst.size(), &size), 0) << name;
        }
        const int rounds = z.size() > 4000 ? 60 : 300;
        for (int r = 0; r < rounds; ++r) {
            std::string what;
            Bytes m = mut.mutate(z, &what);
            uint64_t cap = mut.capacity(size);
            Outcome fast = run_fast(m, cap);
            Outcome ref = run_ref(m, cap);
            ++cases;
            ASSERT_TRUE(fast.res == ref.res && fast.len == ref.len && fast.out == ref.out)
                << name << " round " << r << " (" << what << ", cap " << cap << "): fast " << fast.res << "/"
                << fast.len << ", plain " << ref.res << "/" << ref.len;
            // A destination growing up to the same capacity gives the same.
            const uint64_t first = mut.below(cap + 1);
            Outcome grown = run_growing(m, first, cap, (r & 1) != 0);
            ASSERT_TRUE(grown.res == fast.res && grown.len == fast.len && grown.out == fast.out)
                << name << " round " << r << " (" << what << ", cap " << cap << ", first " << first
                << "): grown " << grown.res << "/" << grown.len << ", fixed " << fast.res << "/" << fast.len;
        }
    }
    EXPECT_GT(cases, 10000);
}

// Random bytes after a valid header, with the first block's type forced now
// and then so that all three coded kinds are reached.
TEST(InflateDifferential, RandomBodies) {
    std::mt19937 rng(777);
    for (int r = 0; r < 30000; ++r) {
        Bytes b = {0x78, 0x9C};
        size_t n = (r % 10 == 0) ? rng() % 2000 : rng() % 80;
        for (size_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(rng()));
        if (n > 0 && r % 3 != 0) b[2] = static_cast<uint8_t>((b[2] & ~0x7u) | (1 + r % 2) << 1 | (rng() & 1));
        uint64_t cap = (r % 4 == 0) ? rng() % 8 : rng() % 70000;
        Outcome fast = run_fast(b, cap);
        Outcome ref = run_ref(b, cap);
        ASSERT_TRUE(fast.res == ref.res && fast.len == ref.len && fast.out == ref.out)
            << "case " << r << " (" << n << " bytes, cap " << cap << "): fast " << fast.res << "/" << fast.len
            << ", plain " << ref.res << "/" << ref.len;
    }
}

// Random fixed-code symbol sequences: literals, back-references near and
// beyond the output's start, symbols 286 and 287, distance codes 30 and 31,
// block ends, then cut at a random byte. Decisions fall right at the end of
// the input far more often than in random bytes.
TEST(InflateDifferential, RandomFixedSymbols) {
    std::mt19937 rng(4242);
    for (int r = 0; r < 20000; ++r) {
        BitWriter w;
        block_header(w, rng() % 4 == 0, 1);
        uint64_t produced = 0;
        const int nsym = 1 + static_cast<int>(rng() % 60);
        for (int k = 0; k < nsym; ++k) {
            uint32_t pick = rng() % 100;
            if (pick < 55 || produced == 0) {
                fixed_lit().put(w, static_cast<int>(rng() % 256));
                ++produced;
            } else if (pick < 90) {
                int sym = 257 + static_cast<int>(rng() % 29);
                fixed_lit().put(w, sym);
                w.put(rng(), 5);  // at most the extra bits a length can have; the rest is read as code
                int dsym = static_cast<int>(rng() % 12);
                fixed_dist(w, dsym);
                w.put(rng(), 5);
                produced += 3;
            } else if (pick < 93) {
                fixed_lit().put(w, 286 + static_cast<int>(rng() % 2));
            } else if (pick < 96) {
                fixed_lit().put(w, 257);
                fixed_dist(w, 30 + static_cast<int>(rng() % 2));
            } else {
                fixed_lit().put(w, 256);
                block_header(w, rng() % 2 == 0, 1);
            }
        }
        Bytes b = w.bytes();
        b.resize(2 + rng() % (b.size() - 1));
        uint64_t cap = rng() % 3 == 0 ? rng() % 64 : 4096;
        Outcome fast = run_fast(b, cap);
        Outcome ref = run_ref(b, cap);
        ASSERT_TRUE(fast.res == ref.res && fast.len == ref.len && fast.out == ref.out)
            << "case " << r << " (" << b.size() << " bytes, cap " << cap << "): fast " << fast.res << "/"
            << fast.len << ", plain " << ref.res << "/" << ref.len;
    }
}

// Every prefix and every single-bit flip of a few small streams: the end of
// the input falls at every position of every kind of code and field.
TEST(InflateDifferential, EveryPrefixAndBitFlip) {
    const std::string plain = qtest::text_like(1200, 55) + std::string(300, ' ') + qtest::random_bytes(40, 56);
    std::vector<Bytes> streams = {to_bytes(qtest::zlib_compress(plain, 9)),
                                  to_bytes(qtest::zlib_compress(plain, 6, Z_FIXED)),
                                  to_bytes(qtest::zlib_compress(plain, 6, Z_HUFFMAN_ONLY))};
    const std::string crafted[] = {"fixed distance code 30", "code-length code of zeros",
                                   "unused code of a single-code distance tree",
                                   "repeats across the two length lists", "literal then distance 1 length 258",
                                   "stored block after a fixed block"};
    for (const Crafted &c : crafted_cases())
        for (const std::string &name : crafted)
            if (c.name == name) streams.push_back(c.src);
    ASSERT_EQ(streams.size(), 3 + std::size(crafted));
    for (size_t s = 0; s < streams.size(); ++s) {
        const Bytes &z = streams[s];
        for (size_t cut = 0; cut <= z.size(); ++cut) {
            Bytes p(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(cut));
            run_both(p, plain.size(), "stream " + std::to_string(s) + " cut at " + std::to_string(cut));
        }
        for (size_t bit = 16; bit < z.size() * 8; ++bit) {
            Bytes f = z;
            f[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
            for (uint64_t cap : {uint64_t{plain.size()}, uint64_t{plain.size() / 2}})
                run_both(f, cap, "stream " + std::to_string(s) + " flip " + std::to_string(bit));
        }
        if (HasFailure()) break;
    }
}

}  // namespace
