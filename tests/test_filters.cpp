// Stream filters: each decoder against an independent encoder (zlib for
// Flate, Ghostscript's PostScript encode filters for LZW, RunLength,
// ASCIIHex, ASCII85 and the predictors, qpdf for a cross-reference stream),
// known vectors, damaged and truncated inputs, and bounded bombs.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "object/parse.hpp"
#include "oracles.hpp"
#include "pdf_builder.hpp"
#include "product/filters.hpp"
#include "product/product.hpp"

using quirecut::product::decode_filter;
using quirecut::product::decode_stream;
using quirecut::product::DecodeBudget;
using quirecut::product::DecodeStatus;
namespace pdf = quirecut::pdf;

namespace {

std::span<const uint8_t> bytes(const std::string &s) { return {reinterpret_cast<const uint8_t *>(s.data()), s.size()}; }
std::string str(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }

pdf::Value parse(const std::string &text) {
    pdf::Value v;
    EXPECT_TRUE(pdf::parse_whole(reinterpret_cast<const uint8_t *>(text.data()), static_cast<int64_t>(text.size()), &v))
        << text;
    return v;
}

// Sample data: random bytes, and text-like data that compresses well.
std::string sample(size_t n, uint32_t seed, bool text) {
    std::mt19937 rng(seed);
    std::string s;
    s.reserve(n);
    const char *words[] = {"BT ", "/F1 ", "12 ", "Tf ", "(Hello) ", "Tj ", "ET\n", "0 0 1 rg ", "re f\n"};
    while (s.size() < n) {
        if (text) s += words[rng() % 9];
        else s += static_cast<char>(rng() & 0xFF);
    }
    s.resize(n);
    return s;
}

// The bytes of `plain` passed through a Ghostscript encode filter, given as
// PostScript ("/LZWEncode", "<< /Predictor 12 /Columns 4 >> /FlateEncode").
std::string gs_encode(const std::string &plain, const std::string &filter) {
    qtest::TempDir dir;
    qtest::write_file(dir.file("in"), plain);
    const std::string ps = "/in (" + dir.file("in") + ") (r) file def /out (" + dir.file("out") + ") (w) file " +
                           filter + " filter def /buf 65536 string def "
                                    "{ in buf readstring exch out exch writestring not {exit} if } loop out closefile quit";
    std::string log;
    if (qtest::run_command("gs -q -dNOSAFER -dNODISPLAY -dBATCH -c " + qtest::shell_quote(ps), &log) != 0)
        ADD_FAILURE() << "gs failed: " << log;
    return qtest::read_file(dir.file("out"));
}

}  // namespace

TEST(Filters, FlateMatchesZlibAtEveryLevelAndStrategy) {
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    const size_t sizes[] = {0, 1, 777, 70000, 300000};
    uint32_t seed = 1;
    for (size_t n : sizes)
        for (bool text : {false, true})
            for (int level : {0, 1, 6, 9})
                for (int strategy : strategies) {
                    const std::string plain = sample(n, seed++, text);
                    const std::string z = qtest::zlib_compress(plain, level, strategy);
                    std::vector<uint8_t> out;
                    ASSERT_EQ(quirecut::product::decode_flate(bytes(z), 1 << 30, &out), DecodeStatus::ok)
                        << n << " " << text << " " << level << " " << strategy;
                    EXPECT_TRUE(str(out) == plain) << n << " " << level << " " << strategy;
                }
}

TEST(Filters, FlateGrowsPastHighRatiosAndStopsAtItsLimit) {
    // 48 MiB of zeros compresses about a thousandfold: far past the first
    // capacity tried.
    const std::string zeros(48 << 20, '\0');
    const std::string z = qtest::zlib_compress(zeros, 9);
    std::vector<uint8_t> out;
    ASSERT_EQ(quirecut::product::decode_flate(bytes(z), 64 << 20, &out), DecodeStatus::ok);
    EXPECT_EQ(out.size(), zeros.size());
    EXPECT_TRUE(str(out) == zeros);
    // The same stream under a smaller limit, and through a chain under a
    // smaller budget: refused, nothing kept.
    EXPECT_EQ(quirecut::product::decode_flate(bytes(z), 1 << 20, &out), DecodeStatus::too_large);
    EXPECT_TRUE(out.empty());
    DecodeBudget budget{8 << 20};
    EXPECT_EQ(decode_stream(parse("<< /Filter /FlateDecode >>"), bytes(z), &out, &budget), DecodeStatus::too_large);
    EXPECT_TRUE(out.empty());
    // A budget shared by calls: the first takes most of it, the second finds too little.
    const std::string small = qtest::zlib_compress(std::string(3 << 20, 'a'));
    DecodeBudget shared{5 << 20};
    EXPECT_EQ(decode_stream(parse("<< /Filter /Fl >>"), bytes(small), &out, &shared), DecodeStatus::ok);
    EXPECT_EQ(shared.remaining, uint64_t{2} << 20);
    EXPECT_EQ(decode_stream(parse("<< /Filter /Fl >>"), bytes(small), &out, &shared), DecodeStatus::too_large);
}

TEST(Filters, DamagedFlateIsNeverReportedWhole) {
    const std::string plain = sample(50000, 7, true);
    const std::string z = qtest::zlib_compress(plain);
    std::vector<uint8_t> out;
    // Cut in the data: the decoder keeps nothing.
    EXPECT_EQ(quirecut::product::decode_flate(bytes(z.substr(0, z.size() / 2)), 1 << 30, &out), DecodeStatus::damaged);
    EXPECT_TRUE(out.empty());
    // Without the check value the data is all there but not confirmed.
    EXPECT_EQ(quirecut::product::decode_flate(bytes(z.substr(0, z.size() - 4)), 1 << 30, &out), DecodeStatus::damaged);
    EXPECT_TRUE(str(out) == plain);
    // A wrong check value.
    std::string wrong = z;
    wrong.back() = static_cast<char>(wrong.back() ^ 1);
    EXPECT_EQ(quirecut::product::decode_flate(bytes(wrong), 1 << 30, &out), DecodeStatus::damaged);
    // The end of line after the check value (a stream's data up to
    // "endstream") still checks.
    EXPECT_EQ(quirecut::product::decode_flate(bytes(z + "\r\n"), 1 << 30, &out), DecodeStatus::ok);
    // A stored block whose length complement is wrong: a data fault that
    // leaves the bytes before it.
    const std::string stored = qtest::zlib_compress("0123456789", 0);
    std::string bad = stored;
    bad[5] = static_cast<char>(bad[5] ^ 0xFF);  // NLEN of the stored block
    EXPECT_NE(quirecut::product::decode_flate(bytes(bad), 1 << 30, &out), DecodeStatus::ok);
    // Header faults, and input too short for a header.
    for (std::string h : {std::string(""), std::string("x"), std::string("\x78\xBB", 2), std::string("\x79\x9C", 2)}) {
        std::string s = h + (h.size() == 2 ? z.substr(2) : "");
        EXPECT_EQ(quirecut::product::decode_flate(bytes(s), 1 << 30, &out), DecodeStatus::damaged) << h.size();
    }
}

TEST(Filters, EncodersOfGhostscriptRoundTrip) {
    QC_NEED_TOOL("gs");
    struct Case {
        const char *ps_filter;    // PostScript encode filter with its parameters
        const char *pdf_dict;     // the dictionary naming the matching decode filter
        bool text;
        size_t size;
    } cases[] = {
        {"/LZWEncode", "<< /Filter /LZWDecode >>", true, 200000},
        {"/LZWEncode", "<< /Filter /LZW >>", false, 30000},
        {"128 /RunLengthEncode", "<< /Filter /RunLengthDecode >>", true, 50000},
        {"128 /RunLengthEncode", "<< /Filter /RL >>", false, 5000},
        {"/ASCII85Encode", "<< /Filter /ASCII85Decode >>", false, 10001},
        {"/ASCII85Encode", "<< /Filter /A85 >>", false, 10003},
        {"/ASCIIHexEncode", "<< /Filter /ASCIIHexDecode >>", false, 4097},
        {"/ASCIIHexEncode", "<< /Filter /AHx >>", true, 99},
        // Predictors: PNG (one fixed row filter type per stream, and the
        // per-row choice of 15), TIFF at 8, 16 and 4 bits per component.
        {"<< /Predictor 10 /Columns 7 /Colors 3 >> /FlateEncode",
         "<< /Filter /FlateDecode /DecodeParms << /Predictor 10 /Columns 7 /Colors 3 >> >>", false, 21 * 300},
        {"<< /Predictor 11 /Columns 7 /Colors 3 >> /FlateEncode",
         "<< /Filter /FlateDecode /DecodeParms << /Predictor 11 /Columns 7 /Colors 3 >> >>", false, 21 * 300},
        {"<< /Predictor 12 /Columns 5 >> /FlateEncode",
         "<< /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 5 >> >>", true, 5 * 999},
        {"<< /Predictor 13 /Columns 16 /Colors 2 >> /FlateEncode",
         "<< /Filter /FlateDecode /DecodeParms << /Predictor 13 /Columns 16 /Colors 2 >> >>", false, 32 * 100},
        {"<< /Predictor 14 /Columns 9 /Colors 4 >> /FlateEncode",
         "<< /Filter /FlateDecode /DecodeParms << /Predictor 14 /Columns 9 /Colors 4 >> >>", false, 36 * 100},
        {"<< /Predictor 15 /Columns 9 /Colors 3 >> /FlateEncode",
         "<< /Filter /FlateDecode /DecodeParms << /Predictor 15 /Columns 9 /Colors 3 >> >>", true, 27 * 100},
        {"<< /Predictor 2 /Columns 4 /Colors 3 /BitsPerComponent 8 >> /LZWEncode",
         "<< /Filter /LZWDecode /DecodeParms << /Predictor 2 /Columns 4 /Colors 3 >> >>", false, 12 * 400},
        {"<< /Predictor 2 /Columns 5 /Colors 2 /BitsPerComponent 16 >> /FlateEncode",
         "<< /Filter /FlateDecode /DecodeParms << /Predictor 2 /Columns 5 /Colors 2 /BitsPerComponent 16 >> >>", false,
         20 * 50},
        {"<< /Predictor 2 /Columns 8 /Colors 1 /BitsPerComponent 4 >> /FlateEncode",
         "<< /Filter /FlateDecode /DecodeParms << /Predictor 2 /Columns 8 /BitsPerComponent 4 >> >>", false, 4 * 60},
    };
    uint32_t seed = 100;
    for (const Case &c : cases) {
        const std::string plain = sample(c.size, seed++, c.text);
        const std::string enc = gs_encode(plain, c.ps_filter);
        ASSERT_FALSE(enc.empty()) << c.ps_filter;
        std::vector<uint8_t> out;
        DecodeBudget budget;
        EXPECT_EQ(decode_stream(parse(c.pdf_dict), bytes(enc), &out, &budget), DecodeStatus::ok) << c.ps_filter;
        EXPECT_TRUE(str(out) == plain) << c.ps_filter << ": " << out.size() << " of " << plain.size();
    }
    // A chain: ASCII85 over LZW.
    const std::string plain = sample(20000, 5, true);
    const std::string enc = gs_encode(gs_encode(plain, "/LZWEncode"), "/ASCII85Encode");
    std::vector<uint8_t> out;
    DecodeBudget budget;
    EXPECT_EQ(decode_stream(parse("<< /Filter [/A85 /LZWDecode] >>"), bytes(enc), &out, &budget), DecodeStatus::ok);
    EXPECT_TRUE(str(out) == plain);
}

TEST(Filters, KnownVectorsAndFaults) {
    struct Case {
        const char *name;
        std::string in;
        DecodeStatus status;
        std::string out;  // expected output when ok or damaged
    } cases[] = {
        // LZW: the classic example (with the early change), a code beyond
        // the table, the end code missing, a clear code restarting.
        {"LZWDecode", std::string("\x80\x0B\x60\x50\x22\x0C\x0C\x85\x01", 9), DecodeStatus::ok, "-----A---B"},
        {"LZWDecode", std::string("\x80\x0B\x60\x50\x22\x0C\x0C\x85", 8), DecodeStatus::ok, "-----A---B"},
        {"LZWDecode", std::string("\x80\x0B\x7F\xF0", 4), DecodeStatus::damaged, "-"},
        {"LZWDecode", std::string("\x20\xC0\x08\x50\x10", 5), DecodeStatus::ok, "AB"},  // 65, 256, 66, 257
        // RunLength: literal, repeat, end; a literal run cut short.
        {"RunLengthDecode", std::string("\x02" "abc" "\xFE" "z" "\x80" "ignored", 14), DecodeStatus::ok, "abczzz"},
        {"RunLengthDecode", std::string("\x05" "ab", 3), DecodeStatus::damaged, ""},
        {"RunLengthDecode", std::string("\x00" "a" "\xFF", 3), DecodeStatus::damaged, "a"},
        // ASCIIHex: white space, an odd final digit, a bad byte.
        {"ASCIIHexDecode", "41 42\n4 >zz", DecodeStatus::ok, "AB@"},
        {"ASCIIHexDecode", "414x", DecodeStatus::damaged, "A"},
        // ASCII85: 'z', a partial final group, the end mark, faults.
        {"ASCII85Decode", "z87cURD_*#TDZ~>", DecodeStatus::ok, std::string(4, '\0') + "Hello, wo"},
        {"ASCII85Decode", "87cURD_*#TDZ", DecodeStatus::ok, "Hello, wo"},
        {"ASCII85Decode", "87cURD_*#TDfP~", DecodeStatus::damaged, "Hello, wor"},
        {"ASCII85Decode", "87cUR!~>", DecodeStatus::damaged, "Hell"},
        {"ASCII85Decode", "s8W-\"~>", DecodeStatus::damaged, ""},  // above 2^32 - 1
        {"ASCII85Decode", "87cURv", DecodeStatus::damaged, "Hell"},
        // Image codecs are not decoded.
        {"DCTDecode", "\xFF\xD8", DecodeStatus::unsupported, ""},
        {"JBIG2Decode", "", DecodeStatus::unsupported, ""},
        {"JPXDecode", "", DecodeStatus::unsupported, ""},
        {"CCITTFaxDecode", "", DecodeStatus::unsupported, ""},
        {"NoSuchDecode", "", DecodeStatus::unsupported, ""},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> out;
        EXPECT_EQ(decode_filter(c.name, pdf::Value{}, bytes(c.in), 1 << 20, &out), c.status) << c.name << " " << c.in;
        if (c.status != DecodeStatus::unsupported) {
            EXPECT_EQ(str(out), c.out) << c.name << " " << c.in;
        }
    }
}

TEST(Filters, BombsOfEveryFilterStopAtTheLimit) {
    // Each input expands far beyond the 64 KiB limit.
    std::string rl;
    for (int k = 0; k < 2000; k++) rl += "\x81x";  // 128 bytes per pair
    std::string a85(20000, 'z');  // 4 bytes per character
    std::string hex(400000, '4');
    struct Case {
        const char *name;
        std::string in;
    } cases[] = {{"RunLengthDecode", rl}, {"ASCII85Decode", a85}, {"ASCIIHexDecode", hex},
                 {"FlateDecode", qtest::zlib_compress(std::string(1 << 22, 'q'))}};
    for (const Case &c : cases) {
        std::vector<uint8_t> out;
        EXPECT_EQ(decode_filter(c.name, pdf::Value{}, bytes(c.in), 65536, &out), DecodeStatus::too_large) << c.name;
        EXPECT_TRUE(out.empty()) << c.name;
    }
    // LZW: each code adds one byte more than the last, so output grows
    // quadratically in the codes (ghostscript's encoder is not needed: the
    // codes 65, 258, 259, ... are written directly, 9..12 bits).
    std::string lzw;
    uint64_t acc = 0;
    int nbits = 0, next = 258;
    auto code = [&](int c, int w) {
        acc = acc << w | static_cast<uint64_t>(c);
        nbits += w;
        while (nbits >= 8) {
            lzw += static_cast<char>((acc >> (nbits - 8)) & 0xFF);
            nbits -= 8;
        }
    };
    code(65, 9);
    for (int k = 0; k < 3000; k++) {
        const int w = next + 1 >= 2048 ? 12 : next + 1 >= 1024 ? 11 : next + 1 >= 512 ? 10 : 9;
        code(next, w);
        next++;
    }
    if (nbits > 0) lzw += static_cast<char>((acc << (8 - nbits)) & 0xFF);
    std::vector<uint8_t> out;
    EXPECT_EQ(quirecut::product::decode_lzw(bytes(lzw), true, 1 << 20, &out), DecodeStatus::too_large);
    EXPECT_TRUE(out.empty());
    ASSERT_EQ(quirecut::product::decode_lzw(bytes(lzw), true, 1 << 23, &out), DecodeStatus::ok);
    EXPECT_EQ(out.size(), 1u + 3000u * 3003u / 2u);  // 1 + (2 + 3 + ... + 3001)
    EXPECT_EQ(str(out).find_first_not_of('A'), std::string::npos);
}

TEST(Filters, ChainsParametersAndMalformedFilterEntries) {
    const std::string plain = "q 1 0 0 1 0 0 cm /Im1 Do Q";
    const std::string z = qtest::zlib_compress(plain);
    std::string hex;
    for (unsigned char c : z) {
        const char *d = "0123456789ABCDEF";
        hex += d[c >> 4];
        hex += d[c & 15];
    }
    hex += ">";
    struct Case {
        std::string dict;
        std::string data;
        DecodeStatus status;
        bool inline_image = false;
    } cases[] = {
        {"<< >>", plain, DecodeStatus::ok},
        {"<< /Filter [/ASCIIHexDecode /FlateDecode] /DecodeParms [null null] >>", hex, DecodeStatus::ok},
        {"<< /Filter [/AHx /Fl] >>", hex, DecodeStatus::ok},
        {"<< /F [/AHx /Fl] >>", hex, DecodeStatus::ok, true},  // inline image abbreviations
        {"<< /Filter [/Crypt /FlateDecode] >>", z, DecodeStatus::ok},
        {"<< /Filter [/Crypt /FlateDecode] /DecodeParms [<< /Name /Identity >> null] >>", z, DecodeStatus::ok},
        {"<< /Filter [/Crypt /FlateDecode] /DecodeParms [<< /Name /StdCF >> null] >>", z, DecodeStatus::unsupported},
        {"<< /Filter (FlateDecode) >>", z, DecodeStatus::unsupported},
        {"<< /Filter [/FlateDecode 3] >>", z, DecodeStatus::unsupported},
        {"<< /Filter 5 0 R >>", z, DecodeStatus::unsupported},  // no resolver given
        {"<< /Filter [/DCTDecode] >>", z, DecodeStatus::unsupported},
        {"<< /Filter [/Fl /Fl /Fl /Fl /Fl /Fl /Fl /Fl /Fl] >>", z, DecodeStatus::unsupported},  // longer than 8
        {"<< /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 0 >> >>", z, DecodeStatus::unsupported},
        {"<< /Filter /FlateDecode /DecodeParms << /Predictor 2 /BitsPerComponent 3 >> >>", z, DecodeStatus::unsupported},
        {"<< /Filter /FlateDecode /DecodeParms << /Predictor 7 >> >>", z, DecodeStatus::unsupported},
        {"<< /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 100000000000 >> >>", z, DecodeStatus::unsupported},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> out;
        DecodeBudget budget;
        EXPECT_EQ(decode_stream(parse(c.dict), bytes(c.data), &out, &budget, nullptr, c.inline_image), c.status)
            << c.dict;
        if (c.status == DecodeStatus::ok) {
            EXPECT_EQ(str(out), plain) << c.dict;
        } else if (c.status == DecodeStatus::unsupported) {
            EXPECT_TRUE(out.empty()) << c.dict;
        }
    }
    // With a resolver, referenced filter names and parameters are followed.
    auto resolver = [](const pdf::Value &v) {
        return v.i == 5 ? pdf::Value::name("FlateDecode") : pdf::Value::null_value();
    };
    std::vector<uint8_t> out;
    DecodeBudget budget;
    EXPECT_EQ(decode_stream(parse("<< /Filter [5 0 R] /DecodeParms [6 0 R] >>"), bytes(z), &out, &budget, resolver),
              DecodeStatus::ok);
    EXPECT_EQ(str(out), plain);
    // A PNG row of an unknown filter type, and a partial last row.
    const std::string rows = std::string("\x00" "ab" "\x02" "\x01\x01" "\x07" "zz", 9);
    for (const auto &[data, expect] : {std::pair{rows, std::string("abbc")}, std::pair{rows.substr(0, 5), std::string("abb")}}) {
        std::vector<uint8_t> v(data.begin(), data.end());
        quirecut::product::PredictorParams p;
        p.predictor = 12;
        p.columns = 2;
        EXPECT_EQ(quirecut::product::apply_predictor(p, &v), DecodeStatus::damaged);
        EXPECT_EQ(str(v), expect);
    }
}

TEST(Filters, CrossReferenceStreamOfQpdfDecodes) {
    // qpdf writes its cross-reference streams with Flate and the PNG Up
    // predictor; qpdf's own filtered view of the stream is the reference.
    QC_NEED_TOOL("qpdf");
    qtest::TempDir dir;
    qtest::write_file(dir.file("in.pdf"), qtest::simple_pdf(40));
    ASSERT_EQ(qtest::run_command("qpdf --object-streams=generate " + dir.file("in.pdf") + " " + dir.file("os.pdf")), 0);
    const std::string file = qtest::read_file(dir.file("os.pdf"));
    quirecut::product::Error err;
    auto doc = quirecut::product::Document::open_bytes(reinterpret_cast<const uint8_t *>(file.data()), file.size(), {}, &err);
    ASSERT_NE(doc, nullptr) << err.message;
    int checked = 0;
    for (int64_t num = 1; num <= doc->pdf().max_obj; num++) {
        pdf::Value dict;
        std::vector<uint8_t> raw;
        if (!doc->resolve(num, &dict) || !doc->stream_bytes(num, &raw)) continue;
        const pdf::Value *type = dict.get("Type");
        if (type == nullptr || !type->is_name("XRef")) continue;
        std::string expected;
        ASSERT_EQ(qtest::run_command("qpdf --show-object=" + std::to_string(num) + " --filtered-stream-data " +
                                         dir.file("os.pdf") + " 2>/dev/null",
                                     &expected),
                  0);
        std::vector<uint8_t> out;
        DecodeBudget budget;
        EXPECT_EQ(decode_stream(dict, raw, &out, &budget), DecodeStatus::ok) << num;
        EXPECT_TRUE(str(out) == expected) << num;
        checked++;
    }
    EXPECT_EQ(checked, 1);
}

TEST(Filters, MutatedInputsStayWithinTheLimit) {
    // Valid encodings with bytes flipped, cut or repeated: whatever the
    // outcome, output is bounded by the limit and too_large leaves none.
    std::mt19937 rng(2024);
    const std::string plain = sample(4000, 9, true);
    std::string hex;
    for (unsigned char c : plain) {
        hex += "0123456789abcdef"[c >> 4];
        hex += "0123456789abcdef"[c & 15];
    }
    struct Seed {
        const char *name;
        std::string data;
    } seeds[] = {
        {"FlateDecode", qtest::zlib_compress(plain)},
        {"LZWDecode", std::string("\x80\x0B\x60\x50\x22\x0C\x0C\x85\x01", 9)},
        {"RunLengthDecode", std::string("\x02" "abc" "\xFE" "z" "\x80", 7)},
        {"ASCIIHexDecode", hex},
        {"ASCII85Decode", "87cURD_*#TDfP~>"},
    };
    const uint64_t limit = 6000;
    for (const Seed &s : seeds) {
        for (int round = 0; round < 300; round++) {
            std::string d = s.data;
            const int edits = 1 + static_cast<int>(rng() % 4);
            for (int e = 0; e < edits && !d.empty(); e++) {
                const size_t at = rng() % d.size();
                switch (rng() % 3) {
                    case 0: d[at] = static_cast<char>(rng() & 0xFF); break;
                    case 1: d.resize(at); break;
                    default: d.insert(at, d.substr(at, rng() % 64)); break;
                }
            }
            std::vector<uint8_t> out;
            const DecodeStatus st = decode_filter(s.name, pdf::Value{}, bytes(d), limit, &out);
            EXPECT_LE(out.size(), limit) << s.name;
            if (st == DecodeStatus::too_large || st == DecodeStatus::unsupported) {
                EXPECT_TRUE(out.empty()) << s.name;
            }
        }
    }
}
