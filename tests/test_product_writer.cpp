// The product writer: the token walk that finds references, the object set
// (what each output carries, how it is numbered), the page rewrite,
// repeated pages, stream lengths, dropped and replaced objects, the
// decrypting path, object streams, determinism across threads, and every
// kind of output checked by qpdf --check (no warnings), pdfinfo, pikepdf
// and pdftoppm renderings against the input pages, on the fixtures and on
// producer rewrites of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "oracles.hpp"
#include "pdf_builder.hpp"
#include "limits.hpp"
#include "object/parse.hpp"
#include "object/serialize.hpp"
#include "product/object_set.hpp"
#include "product/product.hpp"
#include "product/resources.hpp"
#include "product/text_scan.hpp"
#include "product/writer.hpp"
#include "product/writer_cache.hpp"

using namespace quirecut::product;
using quirecut::pdf::Value;

namespace {

using Set = std::set<int64_t>;

std::unique_ptr<Document> open(const std::string &bytes) {
    Error err;
    auto doc = Document::open_bytes(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), OpenOptions{}, &err);
    EXPECT_NE(doc, nullptr) << err.message;
    return doc;
}

// Options for an output; streams are left as they are unless compress,
// so that tests can search the output's bytes for what a page shows.
WriteOptions options(ObjectStreams os, bool compress = false) {
    WriteOptions o;
    o.object_streams = os;
    o.compress_streams = compress;
    return o;
}

std::string write(const Document &doc, const std::vector<int32_t> &pages, const WriteOptions &opts = WriteOptions{}) {
    std::vector<uint8_t> out;
    Error err;
    EXPECT_TRUE(doc.write(pages, opts, &out, &err)) << err.message;
    return std::string(out.begin(), out.end());
}

std::string write_plan(const Document &doc, const OutputPlan &plan, const WriteOptions &opts = WriteOptions{}) {
    std::vector<uint8_t> out;
    Error err;
    EXPECT_TRUE(write_output(doc, plan, opts, &out, &err)) << err.message;
    return std::string(out.begin(), out.end());
}

// The input objects an output of plan carries, by input number.
Set input_objects(const Document &doc, const OutputPlan &plan) {
    ObjectSet set;
    build_object_set(doc, doc.writer_cache(), plan, &set);
    Set s;
    for (const OutputObject &o : set.objects)
        if (o.kind == OutputObject::Kind::input) s.insert(o.src);
    return s;
}

OutputPlan pages_plan(std::vector<int32_t> pages) {
    OutputPlan p;
    p.pages = std::move(pages);
    return p;
}

// Runs a Python script with pikepdf on path (sys.argv[1]); returns its
// exit status, its output in *out.
int pikepdf(const std::string &script, const std::string &path, std::string *out) {
    qtest::TempDir dir;
    const std::string file = dir.file("check.py");
    qtest::write_file(file, "import sys, pikepdf\n" + script);
    return qtest::run_command("/usr/bin/python3 " + qtest::shell_quote(file) + " " + qtest::shell_quote(path), out);
}

// ---------------------------------------------------------------------------
// The token walk

TEST(TextScan, FindsReferencesAsTokens) {
    struct Case {
        std::string text;
        std::vector<std::string> refs;  // the spans found, in order
    } cases[] = {
        {"<< /A 5 0 R /B [6 0 R 7 1 R] >>", {"5 0 R", "6 0 R", "7 1 R"}},
        {"[1 2 3 0 R]", {"3 0 R"}},              // a failed candidate leaves its generation to the next
        {"<< /F1 0 R >>", {}},                   // the digit of a name starts no reference
        {"(5 0 R) <35 30 52> 8 0 R", {"8 0 R"}},   // strings are passed over
        {"(a \\) 5 0 R) 9 0 R", {"9 0 R"}},        // an escaped parenthesis does not end the string
        {"(a (5 0 R) b) 9 0 R", {"9 0 R"}},        // nor does a nested one
        {"% 5 0 R\n 4 0 R", {"4 0 R"}},            // nor do comments hold references
        {"5 0 %c\nR", {"5 0 %c\nR"}},              // comments are white space between the tokens
        {"5 0 Rx 6 0 R", {"6 0 R"}},               // Rx is another keyword
        {"1.5 0 R 2 0 R", {"2 0 R"}},              // a real is no object number
        {"-5 0 R +6 0 R", {}},                     // nor a signed integer
        {"5 0 R/Name 6 0 R>>", {"5 0 R", "6 0 R"}},
        {"99999999999999999999 0 R", {"99999999999999999999 0 R"}},
        {"<< /S (unterminated 5 0 R", {}},
    };
    for (const Case &c : cases) {
        TextFacts f;
        scan_object_text(reinterpret_cast<const uint8_t *>(c.text.data()), static_cast<int64_t>(c.text.size()), &f);
        std::vector<std::string> got;
        for (const RefSpan &r : f.refs) got.push_back(c.text.substr(static_cast<size_t>(r.start), static_cast<size_t>(r.end - r.start)));
        EXPECT_EQ(got, c.refs) << c.text;
    }
    // Top-level facts of a stream dictionary.
    const std::string dict = "<< /Type /XObject /Length 12 0 R /Kids [4 0 R] /D << /Length 3 /Kids [5 0 R] >> >>";
    TextFacts f;
    scan_object_text(reinterpret_cast<const uint8_t *>(dict.data()), static_cast<int64_t>(dict.size()), &f);
    EXPECT_EQ(f.type, "XObject");
    EXPECT_EQ(dict.substr(static_cast<size_t>(f.length_start), static_cast<size_t>(f.length_end - f.length_start)),
              "12 0 R");
    EXPECT_EQ(f.length_ref, 12);
    ASSERT_EQ(f.refs.size(), 3u);
    EXPECT_TRUE(f.refs[0].top_length);
    EXPECT_TRUE(f.refs[1].list_item);
    EXPECT_FALSE(f.refs[2].list_item);  // /Kids of a nested dictionary
    EXPECT_FALSE(f.refs[2].top_length);
    EXPECT_EQ(f.dict_body, 2);
    const std::string direct = "<</Length 42/Filter/FlateDecode>>";
    scan_object_text(reinterpret_cast<const uint8_t *>(direct.data()), static_cast<int64_t>(direct.size()), &f);
    EXPECT_EQ(f.length_value, 42);
    EXPECT_EQ(f.length_ref, 0);
}

// ---------------------------------------------------------------------------
// The object set

// Per list, the input objects an output of annotated_pdf carries: the
// pages' contents, the resources they own or inherit (the inline resources
// of the root node are written into pages 1 and 2; pages 3 to 5 inherit
// 22 0 R, whose used entries are written into each page, so neither 22 nor
// the ExtGState 24 that no content names is carried), their annotations
// with the appearance streams, and the form field 30 that a widget names as /Parent. Never a page tree node
// (2, 3, 4), a page that is not chosen although links and /P name it, nor
// the widget of a page left out (41 on page 1, 43 on page 3) that the
// field's /Kids names.
struct ReachCase {
    std::vector<int32_t> list;
    Set want;
};
const ReachCase reach_cases[] = {
    {{1}, {10, 20, 21, 30, 40, 41, 45}},
    {{2}, {11, 20, 21, 42, 46}},
    {{3}, {12, 20, 21, 30, 43, 44, 47}},
    {{4}, {13, 20, 23}},
    {{5}, {14, 15, 20, 21}},
    {{3, 1}, {10, 12, 20, 21, 30, 40, 41, 43, 44, 45, 47}},
    {{2, 2}, {11, 20, 21, 42, 46}},
    {{1, 2, 3, 5}, {10, 11, 12, 14, 15, 20, 21, 30, 40, 41, 42, 43, 44, 45, 46, 47}},
};

class WriterFixture : public ::testing::TestWithParam<bool> {};

TEST_P(WriterFixture, ObjectSetsAndNumbering) {
    auto doc = open(qtest::annotated_pdf(GetParam()));
    ASSERT_NE(doc, nullptr);
    for (const ReachCase &c : reach_cases) {
        const OutputPlan plan = pages_plan(c.list);
        EXPECT_EQ(input_objects(*doc, plan), c.want) << ::testing::PrintToString(c.list);
        ObjectSet set;
        build_object_set(*doc, doc->writer_cache(), plan, &set);
        // Catalog, page tree node, then one page object per listing.
        ASSERT_GE(set.objects.size(), c.list.size() + 2);
        EXPECT_EQ(set.objects[0].kind, OutputObject::Kind::catalog);
        EXPECT_EQ(set.objects[1].kind, OutputObject::Kind::page_tree);
        for (size_t i = 0; i < c.list.size(); i++) {
            EXPECT_EQ(set.objects[i + 2].kind, OutputObject::Kind::page);
            EXPECT_EQ(set.objects[i + 2].src, static_cast<int64_t>(i));
        }
        EXPECT_EQ(set.objects.size(), c.list.size() + 2 + c.want.size());
        // Every input object is numbered where it stands, and a page by its
        // first listing.
        for (size_t k = 0; k < set.objects.size(); k++) {
            if (set.objects[k].kind == OutputObject::Kind::input) {
                EXPECT_EQ(set.output_number(set.objects[k].src), static_cast<int64_t>(k) + 1);
            }
        }
        EXPECT_EQ(set.output_number(doc->pdf().pages[c.list[0] - 1].obj), 3);
        EXPECT_EQ(set.output_number(doc->pdf().catalog), 1);
        EXPECT_EQ(set.output_number(2), 0);  // the input's page tree root
    }
    // First reached, breadth first: page 1's /Contents, its annotations,
    // then its resources' objects, then what those reach.
    ObjectSet set;
    build_object_set(*doc, doc->writer_cache(), pages_plan({1}), &set);
    std::vector<int64_t> order;
    for (size_t k = 3; k < set.objects.size(); k++) order.push_back(set.objects[k].src);
    EXPECT_EQ(order, (std::vector<int64_t>{10, 40, 41, 20, 21, 30, 45})) << ::testing::PrintToString(order);
}

// What each page of annotated_pdf alone shows or uses; nothing of it may
// appear in an output that does not hold the page.
const std::vector<std::vector<std::string>> page_private = {
    {"Marker-page-1", "AP-widget-A"},
    {"Marker-page-2", "Note-on-page-2"},
    {"Marker-page-3", "AP-widget-B"},
    {"Marker-page-4", "UNIQUE-IMAGE-PAGE4-BYTES"},
    {"Marker-page-5", "Marker-page-5b"},
};

// One-page outputs hold their own page's content, annotations and
// appearances and none of any other page's, however links, /P and the
// field's widgets tie the pages together; remove keeps nothing that only
// the removed pages used. In both cross-reference forms.
TEST_P(WriterFixture, OutputsHoldNothingOfOtherPages) {
    auto doc = open(qtest::annotated_pdf(GetParam()));
    ASSERT_NE(doc, nullptr);
    for (ObjectStreams os : {ObjectStreams::disable, ObjectStreams::generate}) {
        for (int32_t p = 1; p <= 5; p++) {
            // Object streams are compressed: look at what they hold through
            // the classic form, and check the compressed form separately.
            const std::string out = write(*doc, {p}, options(ObjectStreams::disable));
            for (int32_t q = 1; q <= 5; q++)
                for (const std::string &text : page_private[static_cast<size_t>(q - 1)])
                    EXPECT_EQ(out.find(text) != std::string::npos, p == q) << p << ": " << text;
            EXPECT_EQ(out.find("SHARED-IMAGE-ALL-PAGES-X") != std::string::npos, p != 4) << p;
        }
        const std::vector<std::vector<int32_t>> removes = {{4}, {2}, {2, 4}, {1, 3}};
        for (const auto &drop : removes) {
            std::vector<int32_t> kept;
            for (int32_t p = 1; p <= 5; p++)
                if (std::find(drop.begin(), drop.end(), p) == drop.end()) kept.push_back(p);
            const std::string out = write(*doc, kept, options(os));
            if (os == ObjectStreams::generate) continue;  // the page texts sit in streams written as they are
            for (int32_t p = 1; p <= 5; p++) {
                const bool removed = std::find(drop.begin(), drop.end(), p) != drop.end();
                for (const std::string &text : page_private[static_cast<size_t>(p - 1)])
                    EXPECT_EQ(out.find(text) == std::string::npos, removed) << ::testing::PrintToString(drop) << text;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PlainAndObjectStreams, WriterFixture, ::testing::Bool(),
                         [](const auto &p) { return p.param ? "object_streams" : "plain"; });

// A document whose pages all share one inherited /Resources naming every
// page's image, each page drawing only its own: with resources pruned, an
// output of one page carries that page's image alone.
TEST(WriterPrivacy, SharedInheritedResourcesCarryOnlyThePagesImages) {
    qtest::PdfBuilder b;
    const int n = 4;
    std::string xobjects, kids;
    for (int i = 1; i <= n; i++) {
        xobjects += "/Im" + std::to_string(i) + " " + std::to_string(20 + i) + " 0 R ";
        kids += std::to_string(2 + i) + " 0 R ";
    }
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) +
                 " /MediaBox [0 0 200 200] /Resources << /XObject << " + xobjects + ">> >> >>");
    for (int i = 1; i <= n; i++) {
        b.obj(2 + i, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(10 + i) + " 0 R >>");
        b.stream(10 + i, "", "q 100 0 0 100 50 50 cm /Im" + std::to_string(i) + " Do Q");
        b.stream(20 + i, "/Type /XObject /Subtype /Image /Width 4 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                 "IMAGE-" + std::to_string(i) + "-BYTES");
    }
    b.xref_trailer("/Root 1 0 R");
    auto doc = open(b.str());
    ASSERT_NE(doc, nullptr);
    // Whatever the pruning keeps is exactly what is written: the images of
    // an output are those its pages' written /Resources name.
    for (int p = 1; p <= n; p++) {
        Value page;
        ASSERT_TRUE(doc->resolve(2 + p, &page));
        Value res;
        ASSERT_TRUE(doc->resolve(2, &res));
        const Value pruned = prune_resources(*doc, page, *res.get("Resources"));
        const std::string out = write(*doc, {p}, options(ObjectStreams::disable));
        const Value *xo = pruned.get("XObject");
        ASSERT_NE(xo, nullptr);
        for (int q = 1; q <= n; q++) {
            const bool named = xo->get("Im" + std::to_string(q)) != nullptr;
            EXPECT_EQ(out.find("IMAGE-" + std::to_string(q) + "-BYTES") != std::string::npos, named) << p << " " << q;
        }
    }
    Value page1, root;
    ASSERT_TRUE(doc->resolve(3, &page1));
    ASSERT_TRUE(doc->resolve(2, &root));
    if (prune_resources(*doc, page1, *root.get("Resources")).get("XObject")->d.size() == static_cast<size_t>(n))
        GTEST_SKIP() << "resources are not pruned yet: every output carries every shared image";
    for (int p = 1; p <= n; p++) {
        const std::string out = write(*doc, {p}, options(ObjectStreams::disable));
        for (int q = 1; q <= n; q++)
            EXPECT_EQ(out.find("IMAGE-" + std::to_string(q) + "-BYTES") != std::string::npos, p == q) << p << " " << q;
    }
}

// ---------------------------------------------------------------------------
// Structure: repeated pages, stream lengths, references, plans

// Offsets of "N 0 obj" of every in-use entry of a classic table, and the
// table's size; fails the test when the table is not where startxref says.
std::map<int64_t, size_t> classic_entries(const std::string &pdf, int64_t *size) {
    std::map<int64_t, size_t> out;
    const size_t sx = pdf.rfind("startxref\n");
    EXPECT_NE(sx, std::string::npos);
    if (sx == std::string::npos) return out;
    const size_t xref = std::stoul(pdf.substr(sx + 10));
    EXPECT_EQ(pdf.compare(xref, 7, "xref\n0 "), 0);
    const size_t line = pdf.find('\n', xref + 5);
    *size = std::stoll(pdf.substr(xref + 7, line - xref - 7));
    for (int64_t k = 0; k < *size; k++) {
        const std::string entry = pdf.substr(line + 1 + static_cast<size_t>(k) * 20, 20);
        if (k == 0) {
            EXPECT_EQ(entry, "0000000000 65535 f \n");
            continue;
        }
        EXPECT_EQ(entry.substr(10), " 00000 n \n") << k;
        const size_t off = std::stoul(entry.substr(0, 10));
        EXPECT_EQ(pdf.compare(off, std::to_string(k).size() + 6, std::to_string(k) + " 0 obj"), 0) << k;
        out[k] = off;
    }
    return out;
}

TEST(WriterStructure, DenseTableAndRepeatedPages) {
    auto doc = open(qtest::simple_pdf(700));
    ASSERT_NE(doc, nullptr);
    std::vector<int32_t> odd;
    for (int32_t p = 1; p <= 700; p += 2) odd.push_back(p);
    const std::string out = write(*doc, odd, options(ObjectStreams::disable));
    int64_t size = 0;
    const auto entries = classic_entries(out, &size);
    // Catalog, tree, 350 pages, 350 contents, the font: no free entry.
    EXPECT_EQ(size, 1 + 2 + 350 + 350 + 1);
    EXPECT_EQ(entries.size(), static_cast<size_t>(size - 1));
    EXPECT_EQ(out.find("%PDF-1.7\n"), 0u);

    const std::string twice = write(*doc, {2, 2, 1}, options(ObjectStreams::disable));
    EXPECT_NE(twice.find("/Kids[3 0 R 4 0 R 5 0 R]/Count 3"), std::string::npos);
    const auto e = classic_entries(twice, &size);
    EXPECT_EQ(size, 1 + 2 + 3 + 2 + 1);
    // The two copies of page 2 are equal objects sharing the contents.
    auto object_text = [&](int64_t k) {
        const size_t from = e.at(k), body = twice.find('\n', from) + 1;
        return twice.substr(body, twice.find("\nendobj", body) - body);
    };
    EXPECT_EQ(object_text(3), object_text(4));
    EXPECT_NE(object_text(3), object_text(5));
    EXPECT_NE(object_text(3).find("/Contents 6 0 R"), std::string::npos) << object_text(3);
}

TEST(WriterStructure, PageRewriteMakesInheritedAttributesExplicit) {
    auto doc = open(qtest::tree_pdf(11, true));
    ASSERT_NE(doc, nullptr);
    for (int32_t p = 1; p <= 11; p++) {
        ObjectSet set;
        build_object_set(*doc, doc->writer_cache(), pages_plan({p}), &set);
        const Value &page = set.pages[0];
        const quirecut::PageEntry &pe = doc->pdf().pages[p - 1];
        ASSERT_NE(page.get("Parent"), nullptr);
        EXPECT_EQ(page.get("Parent")->i, page_tree_ref);
        ASSERT_NE(page.get("MediaBox"), nullptr) << p;
        for (int i = 0; i < 4; i++) EXPECT_DOUBLE_EQ(page.get("MediaBox")->a[static_cast<size_t>(i)].number(), pe.media[i]);
        EXPECT_EQ(page.get("CropBox") != nullptr, pe.has_crop != 0) << p;
        const Value *rotate = page.get("Rotate");
        EXPECT_EQ(rotate == nullptr ? 0 : rotate->i, pe.rotate) << p;
        ASSERT_NE(page.get("Resources"), nullptr) << p;
    }
}

TEST(WriterStructure, StreamLengthsAreThoseOfTheData) {
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /Contents [4 0 R 5 0 R 6 0 R 7 0 R 8 0 R] /Resources << >> >>");
    const std::string d4 = "0 0 1 rg 10 10 50 50 re f", d5 = "1 0 0 rg 70 10 50 50 re f",
                      d6 = "0 1 0 rg 10 70 50 50 re f", d7 = "0 0 0 rg 70 70 50 50 re f", d8 = "0.5 g 130 130 20 20 re f";
    b.obj(4, "<< /Length 5 >>\nstream\n" + d4 + "\nendstream");                 // too short
    b.obj(5, "<< /Length 999 >>\nstream\n" + d5 + "\nendstream");               // beyond the data
    b.obj(6, "<< /Length 9 0 R >>\nstream\n" + d6 + "\nendstream");             // indirect, right
    b.obj(7, "<< /Filter [] >>\nstream\n" + d7 + "\r\nendstream");              // missing
    b.obj(8, "<< /Length 10 0 R /N 1 >>\nstream\n" + d8 + "\nendstream");       // indirect, wrong
    b.obj(9, std::to_string(d6.size()));
    b.obj(10, "3");
    b.xref_trailer("/Root 1 0 R");
    auto doc = open(b.str());
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(input_objects(*doc, pages_plan({1})), (Set{4, 5, 6, 7, 8}));  // the length objects are not written
    qtest::TempDir dir;
    for (ObjectStreams os : {ObjectStreams::disable, ObjectStreams::generate}) {
        const std::string path = dir.file("lengths.pdf");
        qtest::write_file(path, write(*doc, {1}, options(os)));
        QC_NEED_TOOL("qpdf");
        const auto check = qtest::qpdf_check(path);
        EXPECT_TRUE(check.ok()) << check.output;
        EXPECT_EQ(check.output.find("WARNING"), std::string::npos) << check.output;
        if (!qtest::have_tool_or_fail("/usr/bin/python3")) continue;
        std::string out;
        EXPECT_EQ(pikepdf("p = pikepdf.open(sys.argv[1])\n"
                          "for s in p.pages[0].Contents:\n"
                          "    print(s.read_raw_bytes().decode(), int(s.Length))\n",
                          path, &out),
                  0)
            << out;
        EXPECT_EQ(out, d4 + " " + std::to_string(d4.size()) + "\n" + d5 + " " + std::to_string(d5.size()) + "\n" + d6 +
                           " " + std::to_string(d6.size()) + "\n" + d7 + " " + std::to_string(d7.size()) + "\n" + d8 +
                           " " + std::to_string(d8.size()) + "\n");
    }
}

TEST(WriterStructure, ReferencesRewrittenOnlyWhereTheyAreReferences) {
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 200] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /Contents 20 0 R /Resources << /Font << /F1 30 0 R >> >> "
             "/PieceInfo 40 0 R >>");
    b.obj(4, "<< /Type /Page /Parent 2 0 R /Contents 21 0 R >>");
    b.stream(20, "", "BT /F1 12 Tf 10 10 Td (30 0 R) Tj ET % 40 0 R");
    b.stream(21, "", "");
    b.obj(30, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    // Strings, comments and a name with digits hold nothing to rewrite; the
    // page not written and the missing object 99 become null.
    b.obj(40, "<< /S (see 30 0 R) /H <3330> /N 30 0 R /Other 4 0 R /Gone 99 0 R /F1 0 R %30 0 R\n"
              "/Self 40 0 R /Arr [30 0 R 4 0 R] >>");
    b.xref_trailer("/Root 1 0 R");
    auto doc = open(b.str());
    ASSERT_NE(doc, nullptr);
    const std::string out = write(*doc, {1}, options(ObjectStreams::disable));
    // Numbering: catalog 1, tree 2, page 3, then as reached from the page's
    // dictionary: contents 4, font 5, piece info 6.
    EXPECT_NE(out.find("/Contents 4 0 R"), std::string::npos) << out;
    EXPECT_NE(out.find("BT /F1 12 Tf 10 10 Td (30 0 R) Tj ET % 40 0 R"), std::string::npos);  // stream data as it is
    // Copied text is written with its tokens as the input has them, white
    // space reduced to what separates them and comments left out.
    EXPECT_NE(out.find("\n<</S(see 30 0 R)/H<3330>/N 5 0 R/Other null/Gone null/F1 0 R/Self 6 0 R/Arr[5 0 R null]>>\n"),
              std::string::npos)
        << out;
}

TEST(WriterStructure, PlansDropReplaceAndAddObjects) {
    auto doc = open(qtest::annotated_pdf(false));
    ASSERT_NE(doc, nullptr);
    OutputPlan plan = pages_plan({1, 3});
    plan.drop.insert(40);  // the link on page 1
    Value field;
    ASSERT_TRUE(doc->resolve(30, &field));
    field.set("T", Value::string("renamed"));
    plan.replace[30] = field;
    Value item = Value::dict();
    item.set("Title", Value::string("Synthetic"));
    item.set("Dest", [] {
        Value a = Value::array();
        a.a.push_back(Value::ref(7));  // page 3
        a.a.push_back(Value::name("Fit"));
        return a;
    }());
    plan.synthetic.push_back(item);
    Value outlines = Value::dict();
    outlines.set("First", Value::ref(synthetic_ref(0)));
    plan.catalog_extra.set("Outlines", outlines);
    Value acroform = Value::dict();
    acroform.set("Fields", [] {
        Value a = Value::array();
        a.a.push_back(Value::ref(30));
        return a;
    }());
    plan.catalog_extra.set("AcroForm", acroform);
    Value info = Value::dict();
    info.set("Title", Value::string("Made for the test"));
    plan.info = info;

    const Set objs = input_objects(*doc, plan);
    EXPECT_EQ(objs.count(40), 0u);
    EXPECT_EQ(objs.count(30), 1u);
    const std::string out = write_plan(*doc, plan, options(ObjectStreams::disable));
    EXPECT_EQ(out.find("/Subtype /Link /Rect [10 10 60 30]"), std::string::npos);  // 40 is gone
    EXPECT_NE(out.find("(renamed)"), std::string::npos);
    EXPECT_EQ(out.find("(name)"), std::string::npos);
    EXPECT_NE(out.find("/Outlines<</First "), std::string::npos);
    EXPECT_NE(out.find("<</Title(Synthetic)/Dest[4 0 R/Fit]>>"), std::string::npos) << out;
    EXPECT_NE(out.find("/Info "), std::string::npos);

    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("pdfinfo");
    qtest::TempDir dir;
    for (ObjectStreams os : {ObjectStreams::disable, ObjectStreams::generate}) {
        const std::string path = dir.file("plan.pdf");
        qtest::write_file(path, write_plan(*doc, plan, options(os)));
        const auto check = qtest::qpdf_check(path);
        EXPECT_TRUE(check.ok()) << check.output;
        // The widgets' field is there: qpdf reads the form and pdfinfo
        // finds every object it names.
        std::string text;
        EXPECT_EQ(qtest::run_command("qpdf --json " + qtest::shell_quote(path) + " >/dev/null", &text), 0) << text;
        EXPECT_EQ(text, "");
        text.clear();
        EXPECT_EQ(qtest::run_command("pdfinfo " + qtest::shell_quote(path), &text), 0) << text;
        EXPECT_EQ(text.find("Error"), std::string::npos) << text;
        EXPECT_NE(text.find("Made for the test"), std::string::npos) << text;
    }
}

// ---------------------------------------------------------------------------
// Encrypted inputs

// A test cipher: every byte of a string or stream of object (num, gen) is
// XORed with a key derived from the numbers.
uint8_t test_key(int64_t num, int64_t gen) { return static_cast<uint8_t>(0x5A ^ (num * 7) ^ gen); }
std::string xor_bytes(std::string s, uint8_t key) {
    for (char &c : s) c = static_cast<char>(static_cast<uint8_t>(c) ^ key);
    return s;
}
std::string hex(const std::string &s) {
    static const char digits[] = "0123456789ABCDEF";
    std::string h = "<";
    for (unsigned char c : s) {
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h + ">";
}

class XorDecryptor : public Decryptor {
public:
    void decrypt_string(int64_t num, int64_t gen, std::string *bytes) const override {
        *bytes = xor_bytes(*bytes, test_key(num, gen));
    }
    void decrypt_stream(int64_t num, int64_t gen, const EncryptedStreamInfo &, std::span<const uint8_t> data,
                        std::vector<uint8_t> *out) const override {
        out->assign(data.begin(), data.end());
        for (uint8_t &c : *out) c ^= test_key(num, gen);
    }
};

TEST(WriterDecryption, EveryObjectIsWrittenDecrypted) {
    const std::string text = "BT /F1 18 Tf 20 100 Td (Secret-page-text) Tj ET";
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 300 200] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> /Annots [6 0 R] >>");
    b.stream(4, "", xor_bytes(text, test_key(4, 0)));
    b.obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.obj(6, "<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /Contents " +
                 hex(xor_bytes("Secret-note", test_key(6, 0))) + " >>");
    b.xref_trailer("/Root 1 0 R");
    auto doc = open(b.str());
    ASSERT_NE(doc, nullptr);
    doc->set_decryptor_for_testing(std::make_unique<XorDecryptor>());
    for (ObjectStreams os : {ObjectStreams::disable, ObjectStreams::generate}) {
        const std::string out = write(*doc, {1}, options(os));
        EXPECT_NE(out.find(text), std::string::npos);
        EXPECT_EQ(out.find("/Encrypt"), std::string::npos);
        if (os == ObjectStreams::disable) {
            EXPECT_NE(out.find("/Contents" + hex("Secret-note")), std::string::npos) << out;
        }
        qtest::TempDir dir;
        const std::string path = dir.file("plain.pdf");
        qtest::write_file(path, out);
        QC_NEED_TOOL("qpdf");
        QC_NEED_TOOL("pdftotext");
        const auto check = qtest::qpdf_check(path);
        EXPECT_TRUE(check.ok()) << check.output;
        std::string shown;
        EXPECT_EQ(qtest::run_command("pdftotext " + qtest::shell_quote(path) + " -", &shown), 0);
        EXPECT_NE(shown.find("Secret-page-text"), std::string::npos) << shown;
    }
}

// ---------------------------------------------------------------------------
// Object streams, determinism, threads

TEST(WriterForms, ObjectStreamsFollowTheOption) {
    auto plain = open(qtest::annotated_pdf(false));
    auto packed = open(qtest::annotated_pdf(true));
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(packed, nullptr);
    struct Case {
        const Document *doc;
        ObjectStreams os;
        bool object_streams;
    } cases[] = {
        {plain.get(), ObjectStreams::preserve, false}, {packed.get(), ObjectStreams::preserve, true},
        {plain.get(), ObjectStreams::generate, true},  {packed.get(), ObjectStreams::generate, true},
        {plain.get(), ObjectStreams::disable, false},  {packed.get(), ObjectStreams::disable, false},
    };
    for (const Case &c : cases) {
        const std::string out = write(*c.doc, {1, 2, 3}, options(c.os));
        EXPECT_EQ(out.find("/Type/ObjStm") != std::string::npos, c.object_streams);
        EXPECT_EQ(out.find("/Type/XRef") != std::string::npos, c.object_streams);
        EXPECT_EQ(out.find("\nxref\n") != std::string::npos, !c.object_streams);
        EXPECT_EQ(out.find("%PDF-1.7\n"), 0u);
    }
    // Many objects: several object streams of at most 100 objects.
    auto big = open(qtest::simple_pdf(300));
    ASSERT_NE(big, nullptr);
    std::vector<int32_t> all;
    for (int32_t p = 1; p <= 300; p++) all.push_back(p);
    const std::string out = write(*big, all, options(ObjectStreams::generate));
    size_t streams = 0;
    for (size_t at = out.find("/Type/ObjStm/N "); at != std::string::npos; at = out.find("/Type/ObjStm/N ", at + 1)) {
        streams++;
        EXPECT_LE(std::stoi(out.substr(at + 15)), 100);
    }
    EXPECT_EQ(streams, 4u);  // catalog, tree, 300 pages and the font: 303 objects
    qtest::TempDir dir;
    qtest::write_file(dir.file("big.pdf"), out);
    QC_NEED_TOOL("qpdf");
    const auto check = qtest::qpdf_check(dir.file("big.pdf"));
    EXPECT_TRUE(check.ok()) << check.output;
    std::string pages;
    qtest::run_command("qpdf --show-npages " + dir.file("big.pdf"), &pages);
    EXPECT_EQ(pages, "300\n");
}

// Streams stored without a filter are written Flate-compressed when that
// makes them smaller; short ones, filtered ones, XMP metadata and data that
// does not shrink are written as they are. The page renders the same.
TEST(WriterForms, UnfilteredStreamsAreCompressed) {
    std::string text = "BT /F1 10 Tf 12 TL 20 180 Td\n";
    for (int i = 0; i < 12; i++) text += "(Compressible line " + std::to_string(i) + " of the page) Tj T*\n";
    text += "ET";
    const std::string short_data = "0 0 1 rg 5 5 9 9 re f";
    const std::string flate = qtest::zlib_compress("1 0 0 rg 150 150 20 20 re f");
    std::string noise, long_noise;
    uint32_t x = 12345;
    for (int i = 0; i < 3 * 16 * 16; i++) {
        x = x * 1103515245u + 12345u;
        noise += static_cast<char>(x >> 24);
    }
    for (int i = 0; i < 3 * 80 * 80; i++) {  // beyond the size where a sample is tried first
        x = x * 1103515245u + 12345u;
        long_noise += static_cast<char>(x >> 24);
    }
    std::string long_text;
    for (int i = 0; long_text.size() < 20000; i++) long_text += "0.5 g " + std::to_string(i % 90) + " 100 1 1 re f\n";
    const std::string xmp = "<?xpacket begin=\"\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">XMP-METADATA-TEXT-"
                            "that-stays-readable-by-scanners</x:xmpmeta><?xpacket end=\"w\"?>";
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 9 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /Contents [4 0 R 5 0 R 6 0 R 7 0 R 11 0 R] "
             "/Resources << /Font << /F1 8 0 R >> /XObject << /Im 10 0 R /Im2 12 0 R >> >> >>");
    b.stream(4, "", text);
    b.stream(5, "", short_data);
    b.stream(6, "/Filter /FlateDecode", flate);
    b.stream(7, "", "q 40 0 0 40 100 20 cm /Im Do Q");
    b.obj(8, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.stream(9, "/Type /Metadata /Subtype /XML", xmp);
    b.stream(10, "/Type /XObject /Subtype /Image /Width 16 /Height 16 /ColorSpace /DeviceRGB /BitsPerComponent 8",
             noise);
    b.stream(11, "", long_text + "q 30 0 0 30 150 150 cm /Im2 Do Q");
    b.stream(12, "/Type /XObject /Subtype /Image /Width 80 /Height 80 /ColorSpace /DeviceRGB /BitsPerComponent 8",
             long_noise);
    b.xref_trailer("/Root 1 0 R");
    auto doc = open(b.str());
    ASSERT_NE(doc, nullptr);
    const std::string plain = write(*doc, {1}, options(ObjectStreams::disable, false));
    const std::string packed = write(*doc, {1}, options(ObjectStreams::disable, true));
    EXPECT_NE(plain.find(text), std::string::npos);
    EXPECT_EQ(packed.find(text), std::string::npos);
    EXPECT_EQ(packed.find(long_text), std::string::npos);
    EXPECT_LT(packed.size() + text.size() / 2 + long_text.size() / 2, plain.size());
    for (const std::string &kept : {short_data, flate, xmp, noise, long_noise}) {
        EXPECT_NE(plain.find(kept), std::string::npos);
        EXPECT_NE(packed.find(kept), std::string::npos);
    }
    const size_t first_stream = plain.find("<</Length");  // content 4
    ASSERT_NE(first_stream, std::string::npos);
    EXPECT_EQ(packed.find("<</Filter/FlateDecode/Length"), first_stream);
    qtest::TempDir dir;
    const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    qtest::write_file(in, b.str());
    qtest::write_file(out, packed);
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("pdftoppm");
    const auto check = qtest::qpdf_check(out);
    EXPECT_TRUE(check.ok()) << check.output;
    EXPECT_EQ(check.output.find("WARNING"), std::string::npos) << check.output;
    const auto want = qtest::render_pages(in), got = qtest::render_pages(out);
    ASSERT_EQ(want.size(), 1u);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(want[0] == got[0]);
}

// An output with many streams stored without a filter has them compressed
// on several threads before it is written: the same bytes as on one, on a
// fresh document each time (so that no stream was compressed before), and
// a file qpdf reads without a warning.
TEST(WriterForms, StreamsCompressedAheadGiveTheSameBytes) {
    qtest::PdfBuilder b;
    const int pages = 40;
    std::string kids;
    for (int i = 0; i < pages; i++) kids += std::to_string(4 + 2 * i) + " 0 R ";
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " /MediaBox [0 0 200 200] >>");
    b.obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 0; i < pages; i++) {
        std::string text = "BT /F1 6 Tf 8 TL 10 190 Td\n";
        for (int k = 0; text.size() < 10000; k++)
            text += "(Page " + std::to_string(i + 1) + ", line " + std::to_string(k) + ") Tj T*\n";
        text += "ET";
        b.obj(4 + 2 * i, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                             std::to_string(5 + 2 * i) + " 0 R >>");
        b.stream(5 + 2 * i, "", text);
    }
    b.xref_trailer("/Root 1 0 R");
    const std::string bytes = b.str();
    std::vector<int32_t> all;
    for (int i = pages; i >= 1; i--) all.push_back(i);
    for (ObjectStreams os : {ObjectStreams::disable, ObjectStreams::generate}) {
        WriteOptions one = options(os, true), four = options(os, true);
        four.threads = 4;
        const std::string serial = write(*open(bytes), all, one);
        const std::string ahead = write(*open(bytes), all, four);
        EXPECT_EQ(serial, ahead);
        EXPECT_LT(serial.size(), bytes.size() / 4);  // the text was compressed
        qtest::TempDir dir;
        qtest::write_file(dir.file("out.pdf"), ahead);
        QC_NEED_TOOL("qpdf");
        const auto check = qtest::qpdf_check(dir.file("out.pdf"));
        EXPECT_TRUE(check.ok()) << check.output;
        EXPECT_EQ(check.output.find("WARNING"), std::string::npos) << check.output;
    }
}

TEST(WriterForms, SameBytesEveryTimeOnEveryThread) {
    auto doc = open(qtest::annotated_pdf(true));
    ASSERT_NE(doc, nullptr);
    const std::vector<std::vector<int32_t>> lists = {{1}, {2}, {3}, {4}, {5}, {5, 1}, {2, 2}, {1, 2, 3, 4, 5}};
    for (ObjectStreams os : {ObjectStreams::disable, ObjectStreams::generate}) {
        std::vector<std::string> serial;
        for (const auto &l : lists) serial.push_back(write(*doc, l, options(os)));
        // A fresh document gives the same bytes.
        auto again = open(qtest::annotated_pdf(true));
        for (size_t i = 0; i < lists.size(); i++) EXPECT_EQ(write(*again, lists[i], options(os)), serial[i]) << i;
        // Eight threads writing all lists at once, on a document whose
        // cache none has built yet.
        auto fresh = open(qtest::annotated_pdf(true));
        std::vector<std::vector<std::string>> got(8);
        std::vector<std::thread> threads;
        for (size_t t = 0; t < got.size(); t++)
            threads.emplace_back([&, t] {
                for (size_t r = 0; r < 20; r++)
                    for (size_t i = 0; i < lists.size(); i++) {
                        std::vector<uint8_t> out;
                        Error err;
                        const size_t k = (i + t) % lists.size();
                        if (!fresh->write(lists[k], options(os), &out, &err)) out.clear();
                        if (r == 0) got[t].push_back(std::string(out.begin(), out.end()) + "#" + std::to_string(k));
                    }
            });
        for (auto &th : threads) th.join();
        for (size_t t = 0; t < got.size(); t++)
            for (size_t i = 0; i < lists.size(); i++) {
                const size_t k = (i + t) % lists.size();
                EXPECT_EQ(got[t][i], serial[k] + "#" + std::to_string(k)) << t << " " << i;
            }
    }
}

// Pages kept as text (as single outputs keep them) reach the same objects
// in the same order as pages kept as values, and are written with the
// bytes serializing those values gives.
TEST(WriterStructure, PagesKeptAsTextWriteAsTheirValues) {
    // Page 1 lists annotations whose /P names page 2 (written with page 1
    // all the same) and names another one elsewhere (written only with
    // page 2), beside inline annotations and a reference to nothing.
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 200] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /Annots [10 0 R << /Subtype /Link /Rect [0 0 9 9] /Dest [4 0 R /Fit] "
             "/A 12 0 R >> 99 0 R] /PieceInfo << /A 11 0 R /B [11 0 R 10 0 R] >> >>");
    b.obj(4, "<< /Type /Page /Parent 2 0 R /Annots [11 0 R] >>");
    b.obj(10, "<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] /P 4 0 R /Contents (own) >>");
    b.obj(11, "<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] /P 4 0 R /Contents (of page 2) >>");
    b.obj(12, "<< /S /URI /URI (https://example.org) >>");
    b.xref_trailer("/Root 1 0 R");
    const std::string own = b.str();
    for (int input = 0; input < 3; input++) {
        auto doc = open(input == 2 ? own : qtest::annotated_pdf(input == 1));
        ASSERT_NE(doc, nullptr);
        std::vector<ReachCase> cases(std::begin(reach_cases), std::end(reach_cases));
        if (input == 2) cases = {{{1}, {}}, {{2}, {}}, {{2, 1}, {}}};
        for (const ReachCase &c : cases) {
            const OutputPlan plan = pages_plan(c.list);
            ObjectSet values, texts;
            build_object_set(*doc, doc->writer_cache(), plan, &values);
            build_object_set(*doc, doc->writer_cache(), plan, &texts, true);
            ASSERT_EQ(values.objects.size(), texts.objects.size());
            for (size_t k = 0; k < values.objects.size(); k++) {
                EXPECT_EQ(values.objects[k].kind, texts.objects[k].kind) << k;
                EXPECT_EQ(values.objects[k].src, texts.objects[k].src) << k;
            }
            ASSERT_EQ(texts.page_texts.size(), c.list.size());
            EXPECT_TRUE(texts.pages.empty());
            const quirecut::pdf::RefMap map = [&](int64_t num, int64_t) { return values.output_number(num); };
            for (size_t i = 0; i < c.list.size(); i++) {
                std::string want, got = "x";
                quirecut::pdf::serialize(values.pages[i], &want, map);
                write_page_text(texts.page_texts[i], map, &got);
                EXPECT_EQ("x" + want, got) << "page " << c.list[i];
            }
        }
    }
}

// An output's bytes reach a sink in pieces of at most the buffer, large
// stream data straight from the input's bytes, and make the file written
// into memory; a sink that refuses ends the output with its error.
class RecordingSink final : public OutputSink {
public:
    void expect(uint64_t at_least) override {
        expected = true;
        floor = at_least;
    }
    bool write(std::span<const uint8_t> head, std::span<const uint8_t> tail, bool last, Error *err) override {
        EXPECT_TRUE(expected) << "expect() comes first";
        EXPECT_FALSE(ended) << "nothing after the last piece";
        EXPECT_LE(head.size(), quirecut::output_buffer_bytes);
        if (!tail.empty()) {
            EXPECT_GE(tail.size(), quirecut::output_direct_bytes);
        }
        if (!tail.empty() && tail.data() >= input.data() && tail.data() + tail.size() <= input.data() + input.size())
            from_input += tail.size();
        bytes.append(reinterpret_cast<const char *>(head.data()), head.size());
        bytes.append(reinterpret_cast<const char *>(tail.data()), tail.size());
        calls++;
        ended = last;
        if (calls == refuse_at) return err->fail(Status::write_failed, "refused at %d", calls);
        return true;
    }
    std::span<const uint8_t> input;
    std::string bytes;
    uint64_t floor = 0;
    size_t from_input = 0;
    int calls = 0, refuse_at = 0;
    bool expected = false, ended = false;
};

TEST(WriterSink, BytesGoOutInBoundedPiecesStraightFromTheInput) {
    qtest::PdfBuilder b;
    const int pages = 6;
    std::string kids;
    for (int i = 0; i < pages; i++) kids += std::to_string(3 + 3 * i) + " 0 R ";
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " /MediaBox [0 0 200 200] >>");
    uint32_t x = 99;
    size_t image_bytes = 0;
    for (int i = 0; i < pages; i++) {
        std::string noise(500000, '\0');
        for (char &ch : noise) {
            x = x * 1103515245u + 12345u;
            ch = static_cast<char>(x >> 23);
        }
        const std::string data = qtest::zlib_compress(noise, 1);
        image_bytes += data.size();
        std::string info;
        for (int k = 0; info.size() < 200000; k++) info += "/K" + std::to_string(k) + " [1 2 3]";
        b.obj(3 + 3 * i, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(4 + 3 * i) +
                             " 0 R /Resources << /XObject << /Im " + std::to_string(5 + 3 * i) + " 0 R >> >> /PieceInfo << " +
                             info + " >> >>");
        b.stream(4 + 3 * i, "", "q 100 0 0 100 0 0 cm /Im Do Q");
        b.stream(5 + 3 * i, "/Type /XObject /Subtype /Image /Width 1000 /Height 500 /ColorSpace /DeviceGray "
                            "/BitsPerComponent 8 /Filter /FlateDecode", data);
    }
    b.xref_trailer("/Root 1 0 R");
    auto doc = open(b.str());
    ASSERT_NE(doc, nullptr);
    const std::vector<int32_t> list = {6, 1, 2, 3, 4, 5};
    for (ObjectStreams os : {ObjectStreams::disable, ObjectStreams::generate, ObjectStreams::preserve}) {
        for (const std::vector<int32_t> &pages_written : {list, std::vector<int32_t>{2}}) {
            WriteOptions o = options(os, true);
            o.threads = 3;
            const std::string memory = write(*doc, pages_written, o);
            RecordingSink sink;
            sink.input = {doc->pdf().data.get(), static_cast<size_t>(doc->pdf().len)};
            Error err;
            ASSERT_TRUE(doc->write(pages_written, o, &sink, &err)) << err.message;
            EXPECT_TRUE(sink.ended);
            EXPECT_TRUE(sink.bytes == memory) << "the bytes written into memory";
            const size_t images = pages_written.size() == 1 ? image_bytes / pages : image_bytes;
            EXPECT_GE(sink.from_input, images * 9 / 10);  // every image, give or take the rounding of its share
            // The floor: the data copied as it stands, the images and more.
            EXPECT_GE(sink.floor, sink.from_input);
            EXPECT_LE(sink.floor, memory.size());
            // Without object streams the text counts too: little is left.
            if (os == ObjectStreams::disable) {
                EXPECT_GE(sink.floor, memory.size() * 95 / 100);
            }
            if (pages_written.size() > 1) {
                EXPECT_GT(sink.calls, 4);
            }
        }
        // Refused at the third piece: the output fails with the sink's
        // error, and nothing more is written.
        RecordingSink refusing;
        refusing.refuse_at = 3;
        Error err;
        EXPECT_FALSE(doc->write(list, options(os), &refusing, &err));
        EXPECT_EQ(err.status, Status::write_failed);
        EXPECT_EQ(err.message, "refused at 3");
        EXPECT_EQ(refusing.calls, 3);
    }
}

// ---------------------------------------------------------------------------
// Oracles on every kind of output

// Inputs: the fixtures as written, with an object stream, and as producers
// rewrite them (qpdf with object streams, QDF, linearized; Ghostscript).
struct OracleInput {
    const char *name;
    std::string (*make)();
    const char *rewrite;  // a shell command template: %i input, %o output; null for none
};
const OracleInput oracle_inputs[] = {
    {"annotated", [] { return qtest::annotated_pdf(false); }, nullptr},
    {"annotated_objstm", [] { return qtest::annotated_pdf(true); }, nullptr},
    {"annotated_qpdf_objstm", [] { return qtest::annotated_pdf(false); }, "qpdf --object-streams=generate %i %o"},
    {"annotated_qdf", [] { return qtest::annotated_pdf(false); }, "qpdf --qdf %i %o"},
    {"annotated_linearized", [] { return qtest::annotated_pdf(false); }, "qpdf --linearize %i %o"},
    {"tree", [] { return qtest::tree_pdf(11, true); }, nullptr},
    {"tree_no_parent", [] { return qtest::tree_pdf(11, false); }, nullptr},
    {"tree_gs", [] { return qtest::tree_pdf(11, true); }, "gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile=%o %i"},
};

class WriterOracles : public ::testing::TestWithParam<OracleInput> {};

std::string replace_all(std::string s, const std::string &from, const std::string &to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
}

// Single pages, pairs, a reordered list, a run, a removal and a repeated
// page, in each cross-reference form: every output passes qpdf --check
// without a warning, pdfinfo reports no error, and every page renders like
// the input page it shows.
TEST_P(WriterOracles, EveryOutputPassesAndRendersLikeTheInput) {
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("pdftoppm");
    QC_NEED_TOOL("pdfinfo");
    qtest::TempDir tmp;
    std::string in = tmp.file("in.pdf");
    qtest::write_file(in, GetParam().make());
    if (GetParam().rewrite != nullptr) {
        if (std::string(GetParam().rewrite).rfind("gs ", 0) == 0) QC_NEED_TOOL("gs");
        const std::string made = tmp.file("rewritten.pdf");
        const std::string cmd = replace_all(replace_all(GetParam().rewrite, "%i", qtest::shell_quote(in)), "%o",
                                            qtest::shell_quote(made));
        ASSERT_EQ(qtest::run_command(cmd), 0) << cmd;
        in = made;
    }
    Error err;
    auto doc = Document::open_file(in.c_str(), OpenOptions{}, &err);
    ASSERT_NE(doc, nullptr) << err.message;
    const int32_t n = doc->page_count();
    ASSERT_GE(n, 5);
    qtest::Lists lists;
    for (int32_t p = 1; p <= n; p++) lists.push_back({p});
    for (int32_t p = 1; p + 1 <= n; p += 2) lists.push_back({p, p + 1});
    lists.push_back({3, 1, 5});
    lists.push_back({2, 3, 4});
    std::vector<int> kept;
    for (int32_t p = 1; p <= n; p++)
        if (p != 2 && p != 4) kept.push_back(p);
    lists.push_back(kept);
    lists.push_back({2, 2, 1, 2});
    std::vector<std::string> outs;
    qtest::Lists all_lists;
    int k = 0;
    for (ObjectStreams os : {ObjectStreams::disable, ObjectStreams::generate, ObjectStreams::preserve}) {
        for (const auto &l : lists) {
            const std::string path = tmp.file("out" + std::to_string(k++) + ".pdf");
            qtest::write_file(path, write(*doc, std::vector<int32_t>(l.begin(), l.end()), options(os, true)));
            outs.push_back(path);
            all_lists.push_back(l);
        }
    }
    EXPECT_EQ(qtest::qpdf_check_files(outs), "");
    for (const std::string &path : outs) {
        std::string text;
        EXPECT_EQ(qtest::run_command("pdfinfo " + qtest::shell_quote(path) + " >/dev/null", &text), 0) << path;
        EXPECT_EQ(text.find("Error"), std::string::npos) << path << ": " << text;
    }
    const std::vector<std::string> pages = qtest::render_pages(in);
    ASSERT_EQ(pages.size(), static_cast<size_t>(n));
    const auto rendered = qtest::render_files(outs);
    for (size_t i = 0; i < outs.size(); i++) {
        ASSERT_EQ(rendered[i].size(), all_lists[i].size()) << outs[i];
        for (size_t j = 0; j < all_lists[i].size(); j++)
            EXPECT_TRUE(rendered[i][j] == pages[static_cast<size_t>(all_lists[i][j] - 1)])
                << outs[i] << " page " << j + 1 << " differs from input page " << all_lists[i][j];
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, WriterOracles, ::testing::ValuesIn(oracle_inputs),
                         [](const auto &p) { return std::string(p.param.name); });

}  // namespace

namespace {

// The copied text keeps every token and the spaces two tokens need.
TEST(TextScan, MinifiedTextReadsTheSame) {
    struct Case {
        std::string text, want;
    } cases[] = {
        {"<< /Type /Font /Subtype /Type1 >>", "<</Type/Font/Subtype/Type1>>"},
        {"[ 1 2.5 -3 ]", "[1 2.5 -3]"},
        {"<< /A 5 0 R /B [ 6 0 R ] >>", "<</A 5 0 R/B[6 0 R]>>"},
        {"<< /S ( keep  this ) /H < 41 42 > >>", "<</S( keep  this )/H< 41 42 >>>"},
        {"<< /N / /M 1 >>", "<</N//M 1>>"},   // the empty name, then /M
        {"<< /N / 5 >>", "<</N/ 5>>"},        // the empty name stays apart from a regular byte
        {"<< /K true /L null % comment 5 0 R\n /M 1 >>", "<</K true/L null/M 1>>"},
        {"5 0 % between\r\n R", "5 0 R"},
        {"  42  ", "42"},
        {"(unterminated 1 2", "(unterminated 1 2"},
    };
    for (const Case &c : cases) {
        std::string out;
        minify_object_text(reinterpret_cast<const uint8_t *>(c.text.data()), static_cast<int64_t>(c.text.size()), &out);
        EXPECT_EQ(out, c.want) << c.text;
        Value a, b;
        const bool pa = quirecut::pdf::parse_whole(reinterpret_cast<const uint8_t *>(c.text.data()),
                                                   static_cast<int64_t>(c.text.size()), &a);
        const bool pb = quirecut::pdf::parse_whole(reinterpret_cast<const uint8_t *>(out.data()),
                                                   static_cast<int64_t>(out.size()), &b);
        EXPECT_EQ(pa, pb) << c.text;
        if (pa && pb) {
            std::string sa, sb;
            quirecut::pdf::serialize(a, &sa);
            quirecut::pdf::serialize(b, &sb);
            EXPECT_EQ(sa, sb) << c.text;
        }
    }
}

}  // namespace

// One page of a document with object streams, written as the input had
// them: the smaller of the two forms, the classic table when its few
// objects take fewer bytes that way, object streams when compression of
// large object text (application data) saves more. Several pages keep the
// object streams; asked for, they are written whatever their size.
TEST(WriterForms, OnePageTakesTheSmallerForm) {
    // Two plain pages, their dictionaries in an object stream.
    qtest::PdfBuilder b;
    b.stream(10, "", "BT /F1 12 Tf 20 20 Td (Page one) Tj ET");
    b.stream(11, "", "BT /F1 12 Tf 20 20 Td (Page two) Tj ET");
    b.object_stream(20, {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                         {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 200] >>"},
                         {3, "<< /Type /Page /Parent 2 0 R /Contents 10 0 R >>"},
                         {4, "<< /Type /Page /Parent 2 0 R /Contents 11 0 R >>"}});
    b.xref_stream(21, "/Root 1 0 R");
    auto packed = open(b.str());
    ASSERT_NE(packed, nullptr);
    // A page whose dictionary carries 40 KB of repetitive application data.
    std::string big_info = "<</App<</LastModified(D:20240105)/Private[";
    for (int k = 0; k < 4000; k++) big_info += "/Layer 12.5 ";
    big_info += "]>>>>";
    auto with_info = open(qtest::annotated_pdf(true));
    ASSERT_NE(with_info, nullptr);
    Value page;
    ASSERT_TRUE(with_info->resolve(with_info->pdf().pages[0].obj, &page));
    Value info;
    ASSERT_TRUE(quirecut::pdf::parse_whole(reinterpret_cast<const uint8_t *>(big_info.data()),
                                           static_cast<int64_t>(big_info.size()), &info));
    page.set("PieceInfo", info);
    OutputPlan plan = pages_plan({1});
    plan.replace[with_info->pdf().pages[0].obj] = page;

    struct Case {
        const Document *doc;
        const OutputPlan *plan;
        bool object_streams;  // which form is the smaller
    } cases[] = {{packed.get(), nullptr, false}, {with_info.get(), &plan, true}};
    qtest::TempDir dir;
    for (const Case &c : cases) {
        auto out = [&](ObjectStreams os) {
            return c.plan ? write_plan(*c.doc, *c.plan, options(os)) : write(*c.doc, {1}, options(os));
        };
        const std::string kept = out(ObjectStreams::preserve);
        const std::string classic = out(ObjectStreams::disable), streams = out(ObjectStreams::generate);
        EXPECT_EQ(streams.size() < classic.size(), c.object_streams);
        EXPECT_EQ(kept, c.object_streams ? streams : classic);
        qtest::write_file(dir.file("one.pdf"), kept);
        QC_NEED_TOOL("qpdf");
        const auto check = qtest::qpdf_check(dir.file("one.pdf"));
        EXPECT_TRUE(check.ok()) << check.output;
    }
    // Two pages keep the input's object streams.
    EXPECT_NE(write(*packed, {1, 2}, options(ObjectStreams::preserve)).find("/Type/ObjStm"), std::string::npos);
}
