// Object streams: selection, the filter, the capacity sequence and its
// single-decode expansion (against the plain reading in ref_objstm.hpp), the
// header table, the appended entries, and what survives consolidation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "doc.hpp"
#include "load/load.hpp"
#include "load/objstm.hpp"
#include "load/phases.hpp"
#include "oracles.hpp"
#include "pdf_builder.hpp"
#include "quirecut.h"
#include "ref_objstm.hpp"
#include "sample_data.hpp"

using namespace quirecut;

namespace {

// A document holding `file` whose single object-stream entry is located by
// hand (dictionary, keyword stream, data), as the object scan would leave it.
struct StreamDoc {
    PdfDoc doc;
    explicit StreamDoc(const std::string &file) {
        doc.len = static_cast<int64_t>(file.size());
        doc.data.reset(new uint8_t[file.size()]);
        std::copy(file.begin(), file.end(), doc.data.get());
        ObjEntry e;
        e.num = 1;
        e.dict_off = static_cast<int64_t>(file.find("<<"));
        e.stream_kw_off = static_cast<int64_t>(file.find("stream"));
        e.data_start = e.stream_kw_off + 7;
        e.data_end = static_cast<int64_t>(file.rfind("\nendstream"));
        e.endobj_off = static_cast<int64_t>(file.rfind("endobj"));
        e.has_stream = 1;
        doc.objs.push_back(e);
    }
    ~StreamDoc() { doc_free(&doc); }
    std::string text(int32_t i) const {
        const ObjEntry &e = doc.objs[i];
        return std::string(reinterpret_cast<const char *>(e.text), static_cast<size_t>(e.text_len));
    }
};

// An object-stream object with the given dictionary entries and data; a
// compressed stream gets "/Filter /FlateDecode" unless `filter` says otherwise.
std::string stream_obj(std::string_view dict, const std::string &data, std::string_view filter = "/Filter /FlateDecode") {
    std::string d(dict);
    if (!filter.empty()) d.append(" ").append(filter);
    return "1 0 obj\n<< " + d + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream\nendobj\n";
}

// 100 bytes of text whose header reads 10 0 11 15 12 40 with First 20.
std::string example_text() {
    std::string header = "10 0 11 15 12 40";
    header.resize(20, ' ');
    std::string body = "<< /A 1 >>" + std::string(5, ' ') + "[1 2 3]" + std::string(18, ' ');
    body += std::string(40, 'x');
    return header + body;
}

TEST(ObjectStreams, EntriesPointIntoTheExpandedText) {
    std::string plain = example_text();
    ASSERT_EQ(plain.size(), 100u);
    StreamDoc s(stream_obj("/Type /ObjStm /N 3 /First 20", qtest::zlib_compress(plain)));
    load_object_streams(&s.doc);
    ASSERT_EQ(s.doc.obj_count(), 4);
    ASSERT_EQ(s.doc.obj_bufs.size(), 1u);
    struct Want {
        int64_t num;
        size_t from, to;
    } want[] = {{10, 20, 35}, {11, 35, 60}, {12, 60, 100}};
    for (int i = 0; i < 3; i++) {
        const ObjEntry &e = s.doc.objs[i + 1];
        EXPECT_EQ(e.num, want[i].num);
        EXPECT_EQ(e.in_objstm, 1);
        EXPECT_EQ(e.hdr_off, 0);
        EXPECT_EQ(e.dict_off, 0);
        EXPECT_EQ(e.stream_kw_off, 0);
        EXPECT_EQ(e.endobj_off, 0);
        EXPECT_EQ(e.has_stream, 0);
        EXPECT_EQ(s.text(i + 1), plain.substr(want[i].from, want[i].to - want[i].from));
    }
}

TEST(ObjectStreams, SelectionAndHeaderRules) {
    std::string plain = "1 0 2 5 <<>> [9]";  // First 8
    struct Case {
        const char *dict;
        int expect_objects;
    } cases[] = {
        {"/Type /ObjStm /N 2 /First 8", 2},
        {"/Kind /ObjStm /N 2 /First 8", 2},  // the name counts anywhere in the dictionary
        {"/Type /ObjStm /N 0 /First 8", 0},
        {"/Type /ObjStm /N 2", 0},            // no /First
        {"/Type /ObjStm /First 8", 0},        // no /N
        {"/Type /ObjStm /N 2 /First 0", 0},
        {"/Type /ObjStmX /N 2 /First 8", 0},  // not the name ObjStm
        {"/Type /ObjStm /N 9 /First 8", 2},   // a short table ends at its last pair
        {"/Type /ObjStm /N 4611686018427387904 /First 8", 2},  // 2^62: never allocated blindly
    };
    for (const auto &c : cases) {
        StreamDoc s(stream_obj(c.dict, qtest::zlib_compress(plain)));
        load_object_streams(&s.doc);
        EXPECT_EQ(s.doc.obj_count() - 1, c.expect_objects) << c.dict;
        if (c.expect_objects == 2) {
            // The last object of a table shorter than /N keeps its full text.
            EXPECT_EQ(s.text(1), "<<>> ");
            EXPECT_EQ(s.text(2), "[9]");
        }
    }
}

TEST(ObjectStreams, OffsetsOutsideTheTextArePassedOver) {
    // Object 7 starts before First's text begins (negative start), object 8
    // past the end, object 9 is followed by a smaller offset and is dropped,
    // object 10 runs to the end.
    std::string plain = "7 -30 8 500 9 6 10 2 ";
    size_t first = plain.size();
    plain += "abcdefgh";
    StreamDoc s(stream_obj("/Type /ObjStm /N 4 /First " + std::to_string(first), qtest::zlib_compress(plain)));
    load_object_streams(&s.doc);
    ASSERT_EQ(s.doc.obj_count(), 2);
    EXPECT_EQ(s.doc.objs[1].num, 10);
    EXPECT_EQ(s.text(1), "cdefgh");
}

TEST(ObjectStreams, DataFaultKeepsTheObjectsBeforeIt) {
    // Two objects in a block ended by a sync flush, then a block of type 3:
    // decoding stops at the fault and what came before is used.
    std::string plain = "1 0 2 6 <<>>  [1 2]";
    // Header and non-final blocks, then an invalid final block.
    z_stream zs{};
    ASSERT_EQ(deflateInit(&zs, 6), Z_OK);
    std::string out(1024, '\0');
    zs.next_in = reinterpret_cast<Bytef *>(plain.data());
    zs.avail_in = static_cast<uInt>(plain.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    ASSERT_EQ(deflate(&zs, Z_SYNC_FLUSH), Z_OK);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    out += '\x07';  // final block of type 3: a data fault
    StreamDoc s(stream_obj("/Type /ObjStm /N 2 /First 8", out));
    load_object_streams(&s.doc);
    ASSERT_EQ(s.doc.obj_count(), 3);
    EXPECT_EQ(s.text(1), "<<>>  ");
    EXPECT_EQ(s.text(2), "[1 2]");
}

TEST(ObjectStreams, CapacitySequence) {
    // 300,000 bytes from a few thousand compressed: the first capacity,
    // 262,144, is too small; the second, 1,048,576, succeeds.
    std::string big;
    for (int i = 0; big.size() < 300000; i++) big += "obj " + std::to_string(i % 977) + " ";
    big.resize(300000);
    std::string z = qtest::zlib_compress(big, 9);
    ASSERT_LT(z.size(), 19660u);
    ObjstmExpansion x = expand_object_stream(reinterpret_cast<const uint8_t *>(z.data()), z.size(),
                                             objstm_max_total_expanded);
    EXPECT_TRUE(x.ok);
    EXPECT_EQ(x.attempts, 2);
    ASSERT_EQ(x.len, 300000u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(x.text.get()), x.len), big);

    // Data ending before its final block can never be decoded: six attempts,
    // 262,144 times 4^0 to 4^5.
    std::string cut = z.substr(0, z.size() / 2);
    x = expand_object_stream(reinterpret_cast<const uint8_t *>(cut.data()), cut.size(), objstm_max_total_expanded);
    EXPECT_FALSE(x.ok);
    EXPECT_EQ(x.attempts, 6);

    // A text larger than what the document may still hold is passed over.
    x = expand_object_stream(reinterpret_cast<const uint8_t *>(z.data()), z.size(), 299999);
    EXPECT_FALSE(x.ok);
    x = expand_object_stream(reinterpret_cast<const uint8_t *>(z.data()), z.size(), 300000);
    EXPECT_TRUE(x.ok);
}

// A document whose pages live in an object stream, with a cross-reference
// stream, loads through the whole pipeline; consolidation prefers a plain
// definition to an object-stream one and the later of two object streams.
TEST(ObjectStreams, LoadedDocumentsAndPrecedence) {
    qtest::PdfBuilder b;
    b.object_stream(10, {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                         {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 100 100] >>"},
                         {3, "<< /Type /Page /Parent 2 0 R /Rotate 90 >>"},
                         {4, "<< /Type /Page /Parent 2 0 R /Rotate 90 >>"},
                         {5, "(first stream)"}});
    b.object_stream(11, {{5, "(second stream)"}, {4, "<< /Type /Page /Parent 2 0 R /Rotate 180 >>"}});
    b.obj(3, "<< /Type /Page /Parent 2 0 R /Rotate 270 >>");
    b.xref_stream(12, "/Root 1 0 R");
    qtest::TempDir dir;
    std::string path = dir.file("objstm.pdf");
    qtest::write_file(path, b.str());

    EXPECT_EQ(quirecut_page_count(path.c_str()), 2) << quirecut_last_error();
    PdfDoc doc;
    ASSERT_EQ(doc_load(path.c_str(), &doc), 0);
    auto text_of = [&](int64_t num) {
        const ObjEntry &e = doc.objs[doc_find_obj(doc, num)];
        return e.in_objstm ? std::string(reinterpret_cast<const char *>(e.text), static_cast<size_t>(e.text_len))
                           : std::string("plain");
    };
    EXPECT_EQ(text_of(3), "plain");               // the file definition wins
    EXPECT_EQ(text_of(5), "(second stream)\n");  // the later object stream wins
    EXPECT_EQ(doc.pages[0].rotate, 270);
    EXPECT_EQ(doc.pages[1].rotate, 180);
    EXPECT_EQ(doc_find_obj(doc, 10), -1);  // containers are dropped
    EXPECT_EQ(doc_find_obj(doc, 11), -1);
    doc_free(&doc);
}

// Object streams and cross-reference streams as real producers write them.
TEST(ObjectStreams, ProducerRewritesCountLikeQpdf) {
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("gs");
    qtest::TempDir dir;
    std::string in = dir.file("in.pdf");
    qtest::write_file(in, qtest::simple_pdf(40));
    const std::pair<const char *, std::string> rewrites[] = {
        {"gen", "qpdf --object-streams=generate IN OUT"},
        {"genlin", "qpdf --object-streams=generate --linearize IN OUT"},
        {"qdf", "qpdf --qdf --object-streams=generate IN OUT"},
        {"gs", "gs -q -sDEVICE=pdfwrite -dNOPAUSE -dBATCH -sOutputFile=OUT IN"},
    };
    for (const auto &[tag, tmpl] : rewrites) {
        std::string out = dir.file(std::string(tag) + ".pdf");
        std::string cmd = qtest::fill_command(tmpl, in, out);
        std::string log;
        int status = qtest::run_command(cmd, &log);
        ASSERT_TRUE(status == 0 || status == 3) << cmd << "\n" << log;
        std::string npages;
        ASSERT_EQ(qtest::run_command("qpdf --show-npages " + qtest::shell_quote(out), &npages), 0);
        EXPECT_EQ(quirecut_page_count(out.c_str()), std::atoi(npages.c_str())) << tag << ": " << quirecut_last_error();
        PdfDoc doc;
        ASSERT_EQ(doc_load(out.c_str(), &doc), 0) << tag;
        bool from_streams = false;
        for (int32_t i = 0; i < doc.obj_count(); i++) from_streams |= doc.objs[i].in_objstm == 1;
        if (std::string(tag) != "gs" || qtest::read_file(out).find("/ObjStm") != std::string::npos) {
            EXPECT_TRUE(from_streams) << tag;
        }
        doc_free(&doc);
    }
}


// Where the data of an object stream comes from: the stream's bytes as they
// stand when the dictionary names no /Filter, the decoder otherwise, as it
// always was, whatever the filter is named.
TEST(ObjectStreams, FilterDecidesHowTheDataIsRead) {
    const std::string plain = "1 0 2 5 <<>> [9]";  // First 8
    const std::string z = qtest::zlib_compress(plain);
    std::string hex;
    for (unsigned char c : plain) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", c);
        hex += two;
    }
    struct Case {
        const char *what;
        std::string filter;
        std::string data;
        bool in_place;  // the objects' texts lie inside the file's bytes
        int objects;
    } cases[] = {
        {"no filter", "", plain, true, 2},
        {"FlateDecode", "/Filter /FlateDecode", z, false, 2},
        {"FlateDecode in an array", "/Filter [/FlateDecode]", z, false, 2},
        {"FlateDecode with parameters", "/Filter /FlateDecode /DecodeParms << /Columns 1 >>", z, false, 2},
        // Data is read as zlib whatever the filter is called.
        {"another filter over zlib data", "/Filter /LZWDecode", z, false, 2},
        {"another filter", "/Filter /ASCIIHexDecode", hex, false, 0},
        {"no filter over zlib data", "", z, true, 0},
    };
    for (const auto &c : cases) {
        StreamDoc s(stream_obj("/Type /ObjStm /N 2 /First 8", c.data, c.filter));
        load_object_streams(&s.doc);
        ASSERT_EQ(s.doc.obj_count() - 1, c.objects) << c.what;
        EXPECT_EQ(s.doc.obj_bufs.size(), c.in_place || c.objects == 0 ? 0u : 1u) << c.what;
        if (c.objects == 0) continue;
        EXPECT_EQ(s.text(1), "<<>> ") << c.what;
        EXPECT_EQ(s.text(2), "[9]") << c.what;
        const uint8_t *file = s.doc.data.get();
        const uint8_t *text = s.doc.objs[1].text;
        EXPECT_EQ(text >= file && text < file + s.doc.len, c.in_place) << c.what;
    }
}

// An uncompressed stream keeps the rest of the phase: a stream without data
// is passed over, and an uncompressed text counts nothing against the
// document's bound on expanded text.
TEST(ObjectStreams, UncompressedStreamsFollowTheSameRules) {
    StreamDoc empty(stream_obj("/Type /ObjStm /N 2 /First 8", "", ""));
    load_object_streams(&empty.doc);
    EXPECT_EQ(empty.doc.obj_count(), 1);

    // The last object runs to the end of the data, that is to the end of
    // line before "endstream" when /Length is not trusted.
    std::string file = stream_obj("/Type /ObjStm /N 2 /First 8", "1 0 2 5 <<>> [9]", "");
    StreamDoc s(file);
    s.doc.objs[0].data_end = static_cast<int64_t>(file.rfind("endstream"));
    load_object_streams(&s.doc);
    ASSERT_EQ(s.doc.obj_count(), 3);
    EXPECT_EQ(s.text(2), "[9]\n");
}

// The capacities tried, for lengths and budgets around every boundary: the
// 256 KiB floor, the last retry (a first capacity above 0xfffffff) and the
// decoder's limit (a first capacity above 1 GiB), and budgets at and around
// each capacity.
TEST(ObjectStreams, CapacitySequenceMatchesThePlainReading) {
    std::vector<uint64_t> lengths = {0, 1, 2, 19660, 19661, 26836991, 26836992, 107367628, 107367629, 107367630,
                                     UINT64_MAX / 10, UINT64_MAX};
    std::vector<uint64_t> budgets = {0, 1, UINT64_MAX, objstm_max_total_expanded, objstm_max_total_expanded + 1};
    for (uint64_t c = objstm_min_capacity; c <= (uint64_t{1} << 30); c *= 4)
        for (uint64_t d : {c - 1, c, c + 1}) budgets.push_back(d);
    for (uint64_t d : {uint64_t{268435446}, uint64_t{268435455}, uint64_t{268435456}, uint64_t{1073741784}})
        budgets.push_back(d);
    for (uint64_t len : lengths) {
        for (uint64_t budget : budgets) {
            std::vector<uint64_t> want = ref_objstm::capacities(len, budget);
            ObjstmCapacities got = objstm_capacity_sequence(len, budget);
            ASSERT_EQ(std::vector<uint64_t>(got.tried, got.tried + got.count), want)
                << "length " << len << " budget " << budget;
        }
    }
}

// One expansion compared with the plain reading: same outcome, same count of
// capacities, same text.
void expect_same_expansion(const std::string &z, uint64_t budget, const std::string &what) {
    const auto *src = reinterpret_cast<const uint8_t *>(z.data());
    ref_objstm::Expansion want = ref_objstm::expand(src, z.size(), budget);
    ObjstmExpansion got = expand_object_stream(src, z.size(), budget);
    ASSERT_EQ(got.ok, want.ok) << what << " budget " << budget;
    EXPECT_EQ(got.attempts, want.attempts) << what << " budget " << budget;
    ASSERT_EQ(got.len, want.len) << what << " budget " << budget;
    if (got.ok) {
        ASSERT_TRUE(got.text);
        EXPECT_EQ(std::memcmp(got.text.get(), want.text.get(), static_cast<size_t>(got.len)), 0) << what;
    }
}

// zlib data of `text`, ended in one of three ways: in full; by a data fault
// right after the text (a sync flush, then a final block of type 3); or cut
// short before its final block. `pad` bytes of junk follow, which the
// decoder never reads but which raise the first capacity.
enum class Ending { complete, fault, truncated };
std::string stream_of(const std::string &text, Ending ending, size_t pad = 0) {
    std::string z;
    if (ending == Ending::complete) {
        z = qtest::zlib_compress(text, 9);
    } else {
        z_stream zs{};
        if (deflateInit(&zs, 9) != Z_OK) return {};
        z.resize(deflateBound(&zs, text.size()) + 64);
        zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
        zs.avail_in = static_cast<uInt>(text.size());
        zs.next_out = reinterpret_cast<Bytef *>(z.data());
        zs.avail_out = static_cast<uInt>(z.size());
        deflate(&zs, Z_SYNC_FLUSH);
        z.resize(zs.total_out);
        deflateEnd(&zs);
        if (ending == Ending::fault) z += '\x07';
        else z.resize(z.size() - 5);  // the empty stored block of the flush, and a little more
    }
    z += std::string(pad, 'J');
    return z;
}

// Texts whose length is one below, at and one above each capacity of the
// sequence up to 16 MiB, for a first capacity of 256 KiB and for one raised
// by padding, each ended in the three ways and tried with budgets around
// the length.
TEST(ObjectStreams, SingleDecodeMatchesTheSequenceAtEveryBoundary) {
    for (size_t pad : {size_t{0}, size_t{50000}}) {
        const uint64_t first = std::max<uint64_t>(objstm_min_capacity, pad * 10 + objstm_capacity_slack);
        for (uint64_t c = first; c <= (uint64_t{1} << 24); c *= 4) {
            for (uint64_t f : {c - 1, c, c + 1}) {
                // Spaces with marks at both ends: highly compressible, so
                // the stream stays short and the first capacity low.
                std::string text(static_cast<size_t>(f), ' ');
                text.replace(0, 7, "1 0 <<>");
                text[text.size() - 1] = '>';
                for (Ending ending : {Ending::complete, Ending::fault, Ending::truncated}) {
                    std::string z = stream_of(text, ending, pad);
                    ASSERT_LT(z.size(), pad + 19660) << "stream too long for the first capacity";
                    std::string what = "text " + std::to_string(f) + " ending " +
                                       std::to_string(static_cast<int>(ending)) + " pad " + std::to_string(pad);
                    for (uint64_t budget : {objstm_max_total_expanded, f - 1, f, f + 1, c - 1, c})
                        expect_same_expansion(z, budget, what);
                }
            }
        }
    }
}

// Random streams: prose, page content and random bytes of random sizes, at
// random levels, some cut short, some with a byte changed (which may make a
// data fault, a wrong length or a stream that runs out), some padded, with
// random budgets.
TEST(ObjectStreams, SingleDecodeMatchesTheSequenceOnRandomStreams) {
    std::mt19937 rng(20260101);
    int outcomes[3] = {0, 0, 0};  // passed over, first capacity, a later one
    for (int round = 0; round < 240; round++) {
        const size_t n = rng() % 3 == 0 ? rng() % 2000 : rng() % 400000;
        std::string text;
        switch (rng() % 4) {
            case 0: text = qtest::text_like(n, rng()); break;
            case 1: text = qtest::pdf_content_like(n, rng()); break;
            case 2: text = qtest::random_bytes(n, rng()); break;
            // Compressible enough to need later capacities.
            default: text = std::string(n * 8, 'x') + qtest::text_like(n / 100, rng()); break;
        }
        std::string z = qtest::zlib_compress(text, static_cast<int>(rng() % 10));
        const uint32_t change = rng() % 6;
        if (change == 1 && z.size() > 2) z.resize(2 + rng() % (z.size() - 2));
        if (change == 2 && z.size() > 2) z[2 + rng() % (z.size() - 2)] ^= static_cast<char>(1 + rng() % 255);
        if (change == 3) z += std::string(rng() % 200000, '\0');
        uint64_t budget = objstm_max_total_expanded;
        if (rng() % 3 == 0) budget = rng() % (n + 2);
        expect_same_expansion(z, budget, "round " + std::to_string(round));
        ObjstmExpansion x = expand_object_stream(reinterpret_cast<const uint8_t *>(z.data()), z.size(), budget);
        outcomes[!x.ok ? 0 : x.attempts == 1 ? 1 : 2]++;
    }
    // The rounds reach every kind of outcome.
    EXPECT_GT(outcomes[0], 10);
    EXPECT_GT(outcomes[1], 10);
    EXPECT_GT(outcomes[2], 10);
}

}  // namespace
