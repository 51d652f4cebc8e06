// Unused-resource pruning: the names each page keeps, the cases that keep
// everything, and renderings of every page before and after its
// /Resources is replaced by the pruned dictionary (pdftoppm, pixel for
// pixel; qpdf --check on the pruned file).
#include <gtest/gtest.h>

#include <map>
#include <tuple>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "object/parse.hpp"
#include "object/serialize.hpp"
#include "oracles.hpp"
#include "pdf_builder.hpp"
#include "product/product.hpp"
#include "product/resources.hpp"

using quirecut::product::Document;
using quirecut::product::prune_resources;
namespace pdf = quirecut::pdf;

namespace {

pdf::Value parse(const std::string &text) {
    pdf::Value v;
    EXPECT_TRUE(pdf::parse_whole(reinterpret_cast<const uint8_t *>(text.data()), static_cast<int64_t>(text.size()), &v))
        << text;
    return v;
}

std::string text_of(const pdf::Value &v) {
    std::string s;
    pdf::serialize(v, &s);
    return s;
}

// Object text as the serializer writes it, for comparisons.
std::string norm(const std::string &text) { return text_of(parse(text)); }

// A fixture document: objects in number order; pages carry their
// resources (inline text or a reference) separately so a test can rebuild
// the file with other resources.
struct Obj {
    int64_t num;
    std::string dict;     // the dictionary or value text; for a page, without /Resources
    std::string data;     // stream data
    bool stream = false;
    bool page = false;
    std::string res;      // a page's own /Resources text, or empty
};

struct Fixture {
    std::vector<Obj> objs;
    // The effective /Resources of each page object (own or inherited), as text.
    std::map<int64_t, std::string> effective;

    void obj(int64_t num, std::string dict) { objs.push_back({num, std::move(dict), "", false, false, ""}); }
    void stream(int64_t num, std::string dict, std::string data) {
        objs.push_back({num, std::move(dict), std::move(data), true, false, ""});
    }
    void page(int64_t num, std::string dict, std::string own_res, std::string effective_res) {
        objs.push_back({num, std::move(dict), "", false, true, own_res});
        effective[num] = std::move(effective_res);
    }

    // The file, with each page's /Resources replaced by override[page] when given.
    std::string build(const std::map<int64_t, std::string> &override_res = {}) const {
        qtest::PdfBuilder b;
        for (const Obj &o : objs) {
            if (o.stream) {
                b.stream(o.num, o.dict, o.data);
                continue;
            }
            std::string body = o.dict;
            std::string res = o.res;
            if (auto it = override_res.find(o.num); it != override_res.end()) res = it->second;
            if (o.page && !res.empty()) body = body.substr(0, body.rfind(">>")) + " /Resources " + res + " >>";
            b.obj(o.num, body);
        }
        b.xref_trailer("/Root 1 0 R");
        return b.str();
    }
};

std::unique_ptr<Document> open(const std::string &bytes) {
    quirecut::product::Error err;
    auto doc = Document::open_bytes(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), {}, &err);
    EXPECT_NE(doc, nullptr) << err.message;
    return doc;
}

// The pruned resources of every page of the fixture, as text. Pruning
// with a cache shared by the pages, and by four threads at once, must give
// the same.
std::map<int64_t, std::string> prune_all(const Fixture &f, const Document &doc) {
    std::map<int64_t, std::string> out;
    for (const auto &[num, res] : f.effective) {
        pdf::Value page;
        EXPECT_TRUE(doc.resolve(num, &page)) << num;
        out[num] = text_of(prune_resources(doc, page, parse(res)));
    }
    quirecut::product::PruneCache cache;
    std::vector<std::map<int64_t, std::string>> per_thread(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < per_thread.size(); t++)
        threads.emplace_back([&, t] {
            for (int pass = 0; pass < 2; pass++)
                for (const auto &[num, res] : f.effective) {
                    pdf::Value page, r;
                    doc.resolve(num, &page);
                    int64_t pos = 0;
                    pdf::parse_value(reinterpret_cast<const uint8_t *>(res.data()), static_cast<int64_t>(res.size()), &pos, &r);
                    per_thread[t][num] = text_of(prune_resources(doc, page, r, &cache));
                }
        });
    for (auto &th : threads) th.join();
    for (const auto &m : per_thread) EXPECT_EQ(m, out) << "pruning with a shared cache differs";
    return out;
}

// Renders the fixture as built and with every page's pruned resources;
// every page must look the same and the pruned file pass qpdf --check
// (with warnings allowed where qpdf's own content reading is the one
// misled, as by inline image data holding "EI").
void expect_same_rendering(const Fixture &f, const std::map<int64_t, std::string> &pruned,
                           bool allow_warnings = false) {
    if (!qtest::have_tool("pdftoppm") || !qtest::have_tool("qpdf")) {
        if (qtest::tools_required()) FAIL() << "pdftoppm or qpdf missing";
        GTEST_SKIP() << "pdftoppm or qpdf missing: rendering check skipped";
    }
    qtest::TempDir dir;
    qtest::write_file(dir.file("orig.pdf"), f.build());
    qtest::write_file(dir.file("pruned.pdf"), f.build(pruned));
    EXPECT_EQ(qtest::qpdf_check_files({dir.file("orig.pdf"), dir.file("pruned.pdf")}, allow_warnings), "");
    const auto renders = qtest::render_files({dir.file("orig.pdf"), dir.file("pruned.pdf")}, 36);
    ASSERT_EQ(renders.size(), 2u);
    ASSERT_FALSE(renders[0].empty());
    ASSERT_EQ(renders[0].size(), renders[1].size());
    for (size_t k = 0; k < renders[0].size(); k++)
        EXPECT_TRUE(renders[0][k] == renders[1][k]) << "page " << k + 1 << " renders differently once pruned (pdftoppm)";
    // MuPDF as a second reader: it looks names of nested content without
    // resources up in the page's, where poppler does not for patterns.
    if (!qtest::have_tool("mutool")) {
        if (qtest::tools_required()) FAIL() << "mutool missing";
        GTEST_SKIP() << "mutool missing: second rendering check skipped";
    }
    std::vector<std::string> mu[2];
    for (int k = 0; k < 2; k++) {
        const std::string in = dir.file(k == 0 ? "orig.pdf" : "pruned.pdf");
        const std::string out = dir.file(k == 0 ? "o%d.ppm" : "p%d.ppm");
        // Its exit status reports names it cannot find (a form whose own
        // resources lack a name the page has, which poppler finds): only
        // the renderings are compared.
        qtest::run_command("mutool draw -q -r 36 -o " + qtest::shell_quote(out) + " " + qtest::shell_quote(in));
        for (size_t page = 1; page <= renders[0].size(); page++)
            mu[k].push_back(qtest::read_file(dir.file((k == 0 ? "o" : "p") + std::to_string(page) + ".ppm")));
    }
    for (size_t k = 0; k < mu[0].size(); k++) {
        EXPECT_FALSE(mu[0][k].empty());
        EXPECT_TRUE(mu[0][k] == mu[1][k]) << "page " << k + 1 << " renders differently once pruned (mutool)";
    }
}

std::string image(int r, int g, int b) {
    return std::string{static_cast<char>(r), static_cast<char>(g), static_cast<char>(b)};
}

const std::string image_dict = "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8";
const std::string helvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
const std::string courier = "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>";

}  // namespace

TEST(PruneResources, PagesSharingResourcesKeepOnlyTheImageTheyDraw) {
    Fixture f;
    const std::string shared = "<< /ProcSet [/PDF /ImageC] /Font << /F1 10 0 R >> /XObject << /A 11 0 R /B 12 0 R /C 13 0 R >> >>";
    f.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    f.obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 200 200] /Resources " + shared + " >>");
    const char *names[] = {"A", "B", "C"};
    for (int i = 0; i < 3; i++) {
        f.page(3 + i, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(20 + i) + " 0 R >>", "", shared);
        f.stream(20 + i, "", std::string("q 100 0 0 100 50 50 cm /") + names[i] + " Do Q");
    }
    f.obj(10, helvetica);
    f.stream(11, image_dict, image(255, 0, 0));
    f.stream(12, image_dict, image(0, 255, 0));
    f.stream(13, image_dict, image(0, 0, 255));
    const std::string file = f.build();
    auto doc = open(file);
    ASSERT_NE(doc, nullptr);
    const auto pruned = prune_all(f, *doc);
    EXPECT_EQ(pruned.at(3), norm("<< /ProcSet [/PDF /ImageC] /XObject << /A 11 0 R >> >>"));
    EXPECT_EQ(pruned.at(4), norm("<< /ProcSet [/PDF /ImageC] /XObject << /B 12 0 R >> >>"));
    EXPECT_EQ(pruned.at(5), norm("<< /ProcSet [/PDF /ImageC] /XObject << /C 13 0 R >> >>"));
    expect_same_rendering(f, pruned);
}

// One document whose pages each show a way resources are reached; page k's
// expected pruned resources are checked by name and every page rendered.
TEST(PruneResources, NestedContentAnnotationsAndImplicitUses) {
    Fixture f;
    // The shared resources, by reference; categories by reference too.
    const std::string shared = "30 0 R";
    f.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int k = 0; k < 9; k++) kids += std::to_string(100 + k) + " 0 R ";
    f.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count 9 /MediaBox [0 0 200 200] /Resources 30 0 R >>");
    f.obj(30, "<< /ProcSet [/PDF /Text] /Font 31 0 R /XObject << /Fm 40 0 R /FmOwn 41 0 R /Im 42 0 R /Im2 43 0 R "
              "/FmGap 44 0 R /FmSelf 45 0 R >> /ExtGState << /GS 50 0 R /GSMask 51 0 R >> "
              "/ColorSpace << /DefaultRGB [/CalRGB << /WhitePoint [0.9505 1 1.089] >>] /CS0 [/CalGray << /WhitePoint [0.9505 1 1.089] >>] "
              "/CSunused /DeviceRGB >> /Pattern << /P0 60 0 R /Punused 60 0 R >> /Shading << /Sh 61 0 R /Sh2 61 0 R >> "
              "/Properties << /MC0 << /Type /OCG /Name (x) >> >> /Custom << /K 1 >> >>");
    f.obj(31, "<< /F1 10 0 R /F2 12 0 R /F3 13 0 R /T3 14 0 R >>");
    f.obj(10, helvetica);
    f.obj(12, courier);
    f.obj(13, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>");
    // A Type3 font without resources: its glyph draws the image Im2 of the page.
    f.obj(14, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0] /FirstChar 65 /LastChar 65 "
              "/Widths [1] /Encoding << /Differences [65 /g] >> /CharProcs << /g 15 0 R >> >>");
    f.stream(15, "", "1 0 d0 /Im2 Do");
    // A form without resources naming F1; a form with its own resources
    // (F3 there) that also names F2, which it lacks; a form drawing the
    // form without resources; a form drawing itself.
    const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 200 200]";
    f.stream(40, form, "BT /F1 20 Tf 10 10 Td (Form) Tj ET");
    f.stream(41, form + " /Resources << /Font << /F3 13 0 R >> >>",
             "BT /F3 20 Tf 10 40 Td (Own) Tj /F2 20 Tf 10 70 Td (Gap) Tj ET");
    f.stream(44, form + " /Resources << /ProcSet [/PDF] >>", "q 0.5 0 0 0.5 0 0 cm /Fm Do Q");
    f.stream(45, form, "0 1 0 rg 10 10 20 20 re f q 0.5 0 0 0.5 0 0 cm /FmSelf Do Q");
    f.stream(42, image_dict, image(255, 0, 0));
    f.stream(43, image_dict, image(0, 0, 255));
    f.obj(50, "<< /Type /ExtGState /CA 0.5 /ca 0.5 >>");
    // A soft mask whose group draws Im.
    f.obj(51, "<< /Type /ExtGState /SMask << /S /Luminosity /G 52 0 R >> >>");
    f.stream(52, form + " /Group << /S /Transparency /CS /DeviceRGB >>", "q 200 0 0 200 0 0 cm /Im Do Q");
    // A tiling pattern without resources using F2.
    f.stream(60, "/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 50 50] /XStep 50 /YStep 50",
             "BT /F2 30 Tf 5 10 Td (P) Tj ET");
    f.obj(61, "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 200 0] /Function << /FunctionType 2 /Domain [0 1] "
              "/C0 [1 0 0] /C1 [0 0 1] /N 1 >> >>");
    // Pages.
    const std::string annot_form = "/Type /XObject /Subtype /Form /BBox [0 0 100 30]";
    const char *contents[] = {
        "/Fm Do",                                                         // 100: form without resources -> F1
        "/FmOwn Do",                                                      // 101: form with own -> F2 only
        "/FmGap Do",                                                      // 102: form drawing form -> F1
        "/GSMask gs 0 0 1 rg 0 0 200 200 re f",                           // 103: soft mask group -> Im
        "/Pattern cs /P0 scn 0 0 200 200 re f",                           // 104: tiling pattern -> F2
        "/CS0 cs 0.5 sc 0 0 100 100 re f /Sh sh /OC /MC0 BDC EMC /GS gs", // 105: plain categories
        "BT /T3 50 Tf 20 20 Td (A) Tj ET",                                // 106: Type3 glyph -> Im2
        "/FmSelf Do",                                                     // 107: a form drawing itself
        "",                                                               // 108: annotations only
    };
    for (int k = 0; k < 9; k++) {
        std::string dict = "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(70 + k) + " 0 R";
        if (k == 8) dict += " /Annots [80 0 R 81 0 R]";
        f.page(100 + k, dict + " >>", "", shared);
        f.stream(70 + k, "", contents[k]);
    }
    // Annotations: a plain appearance naming F1 from the page; a state
    // dictionary whose "On" appearance has its own resources and whose
    // "Off" appearance names Im from the page.
    f.obj(80, "<< /Type /Annot /Subtype /Square /Rect [10 10 110 40] /F 4 /AP << /N 82 0 R >> >>");
    f.obj(81, "<< /Type /Annot /Subtype /Widget /FT /Btn /Rect [10 100 110 130] /F 4 /AS /Off "
              "/AP << /N << /On 83 0 R /Off 84 0 R >> >> >>");
    f.stream(82, annot_form, "BT /F1 12 Tf 2 10 Td (Note) Tj ET");
    f.stream(83, annot_form + " /Resources << /Font << /F3 13 0 R >> >>", "BT /F3 12 Tf 2 10 Td (On) Tj ET");
    f.stream(84, annot_form, "q 30 0 0 30 0 0 cm /Im Do Q");

    auto doc = open(f.build());
    ASSERT_NE(doc, nullptr);
    const auto pruned = prune_all(f, *doc);
    const std::string keep = "/ProcSet [/PDF /Text] ";
    const std::string dflt = "/ColorSpace << /DefaultRGB [/CalRGB << /WhitePoint [0.9505 1 1.089] >>] >> ";
    const std::string rest = "/Custom << /K 1 >>";
    const std::map<int64_t, std::string> expect = {
        {100, "<< " + keep + "/Font << /F1 10 0 R >> /XObject << /Fm 40 0 R >> " + dflt + rest + " >>"},
        {101, "<< " + keep + "/Font << /F2 12 0 R >> /XObject << /FmOwn 41 0 R >> " + dflt + rest + " >>"},
        {102, "<< " + keep + "/Font << /F1 10 0 R >> /XObject << /Fm 40 0 R /FmGap 44 0 R >> " + dflt + rest + " >>"},
        {103, "<< " + keep + "/XObject << /Im 42 0 R >> /ExtGState << /GSMask 51 0 R >> " + dflt + rest + " >>"},
        {104, "<< " + keep + "/Font << /F2 12 0 R >> " + dflt + "/Pattern << /P0 60 0 R >> " + rest + " >>"},
        {105, "<< " + keep + "/ExtGState << /GS 50 0 R >> /ColorSpace << /DefaultRGB [/CalRGB << /WhitePoint [0.9505 1 1.089] >>] "
                          "/CS0 [/CalGray << /WhitePoint [0.9505 1 1.089] >>] >> /Shading << /Sh 61 0 R >> "
                          "/Properties << /MC0 << /Type /OCG /Name (x) >> >> " + rest + " >>"},
        {106, "<< " + keep + "/Font << /T3 14 0 R >> /XObject << /Im2 43 0 R >> " + dflt + rest + " >>"},
        {107, "<< " + keep + "/XObject << /FmSelf 45 0 R >> " + dflt + rest + " >>"},
        {108, "<< " + keep + "/Font << /F1 10 0 R >> /XObject << /Im 42 0 R >> " + dflt + rest + " >>"},
    };
    for (const auto &[num, text] : expect) EXPECT_EQ(pruned.at(num), norm(text)) << "page object " << num;
    expect_same_rendering(f, pruned);
}

TEST(PruneResources, UndecidableContentKeepsTheResourcesUnchanged) {
    const std::string res = "<< /Font << /F1 10 0 R /F2 11 0 R >> /XObject << /Im 12 0 R >> >>";
    const std::string good = "BT /F1 12 Tf (x) Tj ET";
    const std::string z = qtest::zlib_compress(good);
    struct Case {
        const char *what;
        std::string contents;  // the page's /Contents value
        std::string dict;      // the content stream's dictionary entries
        std::string data;
        bool unchanged;
    } cases[] = {
        {"Flate content", "20 0 R", "/Filter /FlateDecode", z, false},
        {"content under an image codec", "20 0 R", "/Filter /DCTDecode", good, true},
        {"content cut short", "20 0 R", "/Filter /FlateDecode", z.substr(0, z.size() / 2), true},
        {"content whose check value is wrong", "20 0 R", "/Filter /FlateDecode", z.substr(0, z.size() - 1) + static_cast<char>(z.back() ^ 1), true},
        {"content under an unknown filter", "20 0 R", "/Filter /Foo", good, true},
        {"an inline image without an end", "20 0 R", "", "BI /W 1 /H 1 /F /Fl ID \x01\x02 /F1 1 Tf", true},
        {"a string left open", "20 0 R", "", "(abc /Im Do", true},
        {"contents that are no stream draw nothing", "21 0 R", "", good, false},
        {"an absent content stream", "[99 0 R 20 0 R]", "", good, false},
        {"no contents at all", "null", "", good, false},
    };
    for (const Case &c : cases) {
        qtest::PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 100 100] >>");
        b.obj(3, "<< /Type /Page /Parent 2 0 R /Contents " + c.contents + " /Resources " + res + " >>");
        b.obj(10, helvetica);
        b.obj(11, courier);
        b.stream(12, image_dict, image(1, 2, 3));
        b.stream(20, c.dict, c.data);
        b.obj(21, "<< /Length 0 >>");
        b.xref_trailer("/Root 1 0 R");
        auto doc = open(b.str());
        ASSERT_NE(doc, nullptr);
        pdf::Value page;
        ASSERT_TRUE(doc->resolve(3, &page));
        const std::string got = text_of(prune_resources(*doc, page, *page.get("Resources")));
        if (c.unchanged) {
            EXPECT_EQ(got, norm(res)) << c.what;
        } else {
            EXPECT_NE(got, norm(res)) << c.what;
        }
    }
}

TEST(PruneResources, ContentSplitAcrossStreamsAndBinaryInlineImages) {
    // Operands in one stream and their operator in the next; an inline
    // image whose data holds "EI" and names; a comment at a stream's end.
    Fixture f;
    const std::string res = "<< /Font << /F1 10 0 R /F2 11 0 R >> /XObject << /Im 12 0 R /Im9 13 0 R >> >>";
    f.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    f.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>");
    f.page(3, "<< /Type /Page /Parent 2 0 R /Contents [20 0 R 21 0 R 22 0 R] >>", res, res);
    f.obj(10, helvetica);
    f.obj(11, courier);
    f.stream(12, image_dict, image(200, 10, 10));
    f.stream(13, image_dict, image(10, 200, 10));
    std::string pixels;  // 4 x 2 RGB pixels spelling " EI /Im9 Do EI "
    pixels = " EI /Im9 Do EI (";
    pixels += std::string(24 - pixels.size(), '\x7f');
    f.stream(20, "", "BT /F1 30 Tf 10 150 Td (Split) Tj ET % a comment ending the stream");
    f.stream(21, "/Filter /FlateDecode", qtest::zlib_compress("q 100 0 0 50 10 10 cm BI /W 4 /H 2 /CS /RGB /BPC 8 ID " +
                                                              pixels + " EI Q q 40 0 0 40 150 150 cm /Im"));
    f.stream(22, "", "Do Q");
    auto doc = open(f.build());
    ASSERT_NE(doc, nullptr);
    const auto pruned = prune_all(f, *doc);
    EXPECT_EQ(pruned.at(3), norm("<< /Font << /F1 10 0 R >> /XObject << /Im 12 0 R >> >>"));
    // qpdf takes the second "EI" inside the image data for its end and
    // warns; pdftoppm reads the image by its size, as the pruning does.
    expect_same_rendering(f, pruned, true);
}

TEST(PruneResources, DepthBoundAndOddValues) {
    // Forms nested 40 deep exceed the depth bound: unchanged.
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 100 100] >>");
    std::string xo = "<< ";
    for (int k = 0; k < 40; k++) xo += "/X" + std::to_string(k) + " " + std::to_string(100 + k) + " 0 R ";
    xo += ">>";
    const std::string res = "<< /XObject " + xo + " /Font << /F1 10 0 R >> >>";
    b.obj(3, "<< /Type /Page /Parent 2 0 R /Contents 20 0 R /Resources " + res + " >>");
    b.obj(10, helvetica);
    b.stream(20, "", "/X0 Do");
    for (int k = 0; k < 40; k++)
        b.stream(100 + k, "/Type /XObject /Subtype /Form /BBox [0 0 1 1]",
                 k + 1 < 40 ? "/X" + std::to_string(k + 1) + " Do" : std::string("0 0 1 1 re f"));
    b.obj(50, "<< /Type /Page /Parent 2 0 R /Contents 21 0 R >>");
    b.stream(21, "", "/X38 Do");
    b.obj(60, "<< /Type /Page /Parent 2 0 R /Contents 22 0 R >>");
    b.stream(22, "", "/X39 Do BT /F1 1 Tf ET");
    b.obj(61, "<< /F1 10 0 R >>");
    b.xref_trailer("/Root 1 0 R");
    auto doc = open(b.str());
    ASSERT_NE(doc, nullptr);
    pdf::Value page;
    ASSERT_TRUE(doc->resolve(3, &page));
    EXPECT_EQ(text_of(prune_resources(*doc, page, parse(res))), norm(res));
    // Two deep only: every form on the way is kept, the font dropped.
    ASSERT_TRUE(doc->resolve(50, &page));
    EXPECT_EQ(text_of(prune_resources(*doc, page, parse(res))), norm("<< /XObject << /X38 138 0 R /X39 139 0 R >> >>"));
    // A category whose every name is used stays as written: a reference
    // stays shared, and resources used in full come back unchanged.
    pdf::Value page60;
    ASSERT_TRUE(doc->resolve(60, &page60));
    EXPECT_EQ(text_of(prune_resources(*doc, page60, parse("<< /XObject " + xo + " /Font 61 0 R >>"))),
              norm("<< /XObject << /X39 139 0 R >> /Font 61 0 R >>"));
    const std::string all = "<< /XObject << /X39 139 0 R >> /Font 61 0 R >>";
    EXPECT_EQ(text_of(prune_resources(*doc, page60, parse(all))), norm(all));
    // Resources that are no dictionary, or a reference to nothing, come
    // back as they were.
    for (const char *odd : {"null", "5", "77 0 R", "[1 2]"})
        EXPECT_EQ(text_of(prune_resources(*doc, page, parse(odd))), norm(odd));
}

namespace {

// Ghostscript's output for three pages (two fonts; an image mask and a
// colour image with another font; a shading with a font), rewritten with
// pikepdf so that every page inherits one merged resource dictionary from
// the page tree root, with and without object streams.
const char *const producer_ps = R"(%!PS
/Helvetica findfont 24 scalefont setfont 72 700 moveto (Helvetica page one) show
/Times-Roman findfont 18 scalefont setfont 72 650 moveto (Times on page one) show
showpage
gsave 100 400 translate 200 200 scale 8 8 true [8 0 0 8 0 0] {<55aa55aa55aa55aa>} imagemask grestore
gsave 300 100 translate 100 100 scale 16 16 8 [16 0 0 16 0 0] {<%s>} false 3 colorimage grestore
/Courier findfont 20 scalefont setfont 72 720 moveto (Courier with images) show
showpage
<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 400 0] /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> shfill
/Helvetica findfont 30 scalefont setfont 1 1 1 setrgbcolor 72 400 moveto (Shaded) show
showpage
)";

const char *const share_py = R"(import sys, pikepdf
pdf = pikepdf.open(sys.argv[1])
merged = {}
for page in pdf.pages:
    res = page.obj.get('/Resources')
    for k in list(res.keys()):
        v = res[k]
        if k == '/ProcSet':
            continue
        d = merged.setdefault(k, {})
        for n in list(v.keys()):
            d[n] = v[n]
    del page.obj['/Resources']
shared = pikepdf.Dictionary({k: pikepdf.Dictionary(v) for k, v in merged.items()})
shared['/ProcSet'] = pikepdf.Array([pikepdf.Name('/PDF'), pikepdf.Name('/Text'), pikepdf.Name('/ImageB'), pikepdf.Name('/ImageC')])
pdf.Root.Pages.Resources = pdf.make_indirect(shared)
mode = pikepdf.ObjectStreamMode.generate if sys.argv[3] == '1' else pikepdf.ObjectStreamMode.disable
pdf.save(sys.argv[2], object_stream_mode=mode)
)";

// Gives page i the shared dictionary reduced to the names listed for it
// ("i Category Name" lines). (qpdf, under pikepdf, has already copied the
// inherited dictionary into every page when it lists them.)
const char *const apply_py = R"(import sys, pikepdf
pdf = pikepdf.open(sys.argv[1])
keep = set(tuple(line.split()) for line in open(sys.argv[2]) if line.strip())
for i, page in enumerate(pdf.pages):
    shared = page.obj.Resources
    new = pikepdf.Dictionary()
    for k in list(shared.keys()):
        v = shared[k]
        if k == '/ProcSet':
            new[k] = v
            continue
        d = pikepdf.Dictionary({n: v[n] for n in list(v.keys()) if (str(i), k[1:], n[1:]) in keep})
        if len(d.keys()) > 0:
            new[k] = d
    page.obj.Resources = new
pdf.save(sys.argv[3])
)";

}  // namespace

TEST(PruneResources, GhostscriptPagesUnderSharedResourcesRenderTheSame) {
    QC_NEED_TOOL("gs");
    QC_NEED_TOOL("pdftoppm");
    QC_NEED_TOOL("qpdf");
    if (qtest::run_command("/usr/bin/python3 -c 'import pikepdf'") != 0) {
        if (qtest::tools_required()) FAIL() << "pikepdf missing";
        GTEST_SKIP() << "pikepdf missing: check skipped";
    }
    qtest::TempDir dir;
    std::string pixels;
    for (int k = 0; k < 16 * 16 * 3; k++) pixels += "0123456789abcdef"[(k * 7) % 16], pixels += "0123456789abcdef"[(k * 3) % 16];
    std::string ps = producer_ps;
    ps.replace(ps.find("%s"), 2, pixels);
    qtest::write_file(dir.file("in.ps"), ps);
    qtest::write_file(dir.file("share.py"), share_py);
    qtest::write_file(dir.file("apply.py"), apply_py);
    std::string log;
    ASSERT_EQ(qtest::run_command("gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -o " + dir.file("in.pdf") + " " + dir.file("in.ps"), &log), 0) << log;
    for (const char *objstm : {"0", "1"}) {
        const std::string shared = dir.file(std::string("shared") + objstm + ".pdf");
        const std::string pruned = dir.file(std::string("pruned") + objstm + ".pdf");
        ASSERT_EQ(qtest::run_command("/usr/bin/python3 " + dir.file("share.py") + " " + dir.file("in.pdf") + " " + shared + " " + objstm, &log), 0) << log;
        const std::string file = qtest::read_file(shared);
        auto doc = open(file);
        ASSERT_NE(doc, nullptr);
        pdf::Value catalog, pages;
        ASSERT_TRUE(doc->resolve(doc->pdf().root, &catalog));
        pages = doc->deref(*catalog.get("Pages"));
        const pdf::Value *shared_res = pages.get("Resources");
        ASSERT_NE(shared_res, nullptr);
        const pdf::Value whole = doc->deref(*shared_res);
        std::string keep;
        size_t kept = 0, offered = 0;
        for (int32_t i = 0; i < doc->page_count(); i++) {
            pdf::Value page;
            ASSERT_TRUE(doc->resolve(doc->pdf().pages[i].obj, &page));
            const pdf::Value r = prune_resources(*doc, page, *shared_res);
            ASSERT_TRUE(r.is_dict()) << "page " << i + 1 << " left unpruned";
            for (const pdf::DictEntry &cat : r.d) {
                if (cat.key == "ProcSet") continue;
                for (const pdf::DictEntry &e : cat.value.d) {
                    keep += std::to_string(i) + " " + cat.key + " " + e.key + "\n";
                    kept++;
                }
            }
            for (const pdf::DictEntry &cat : whole.d)
                if (cat.key != "ProcSet") offered += doc->deref(cat.value).d.size();
        }
        EXPECT_LT(kept, offered) << "nothing was pruned";
        EXPECT_GT(kept, 0u);
        qtest::write_file(dir.file("keep.txt"), keep);
        ASSERT_EQ(qtest::run_command("/usr/bin/python3 " + dir.file("apply.py") + " " + shared + " " + dir.file("keep.txt") + " " + pruned, &log), 0) << log;
        EXPECT_EQ(qtest::qpdf_check_files({shared, pruned}), "");
        const auto renders = qtest::render_files({shared, pruned}, 36);
        ASSERT_EQ(renders[0].size(), 3u);
        ASSERT_EQ(renders[1].size(), 3u);
        for (size_t k = 0; k < 3; k++) EXPECT_TRUE(renders[0][k] == renders[1][k]) << "page " << k + 1 << " objstm " << objstm;
    }
}

TEST(PruneResources, LatticeOfFormsEndsQuickly) {
    // Thirty levels of two forms each drawing both forms of the next level:
    // 2^30 paths. The bound on nested contents followed ends the walk and
    // keeps the resources.
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 100 100] >>");
    std::string xo = "<< ";
    for (int k = 0; k < 62; k++) xo += "/X" + std::to_string(k) + " " + std::to_string(100 + k) + " 0 R ";
    const std::string res = "<< /XObject " + xo + ">> /Font << /F1 10 0 R >> >>";
    b.obj(3, "<< /Type /Page /Parent 2 0 R /Contents 20 0 R /Resources " + res + " >>");
    b.obj(10, helvetica);
    b.stream(20, "", "/X0 Do /X1 Do");
    for (int level = 0; level < 31; level++)
        for (int j = 0; j < 2; j++) {
            const int k = 2 * level + j;
            const std::string next = level + 1 < 31 ? "/X" + std::to_string(2 * level + 2) + " Do /X" +
                                                          std::to_string(2 * level + 3) + " Do"
                                                    : std::string("0 0 1 1 re f");
            b.stream(100 + k, "/Type /XObject /Subtype /Form /BBox [0 0 1 1]", next);
        }
    b.xref_trailer("/Root 1 0 R");
    auto doc = open(b.str());
    ASSERT_NE(doc, nullptr);
    pdf::Value page;
    ASSERT_TRUE(doc->resolve(3, &page));
    EXPECT_EQ(text_of(prune_resources(*doc, page, parse(res))), norm(res));
}

TEST(PruneResources, ManyResourcesOnOnePage) {
    // 8,000 images in one dictionary, the page drawing every other one
    // (in reverse order): exactly those are kept, in the dictionary's order.
    const int n = 8000;
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 100 100] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
    std::string draw, xo = "<< /XObject << ", expect = "<< /XObject << ";
    for (int k = n - 1; k >= 0; k -= 2) draw += "/I" + std::to_string(k) + " Do ";
    for (int k = 0; k < n; k++) {
        xo += "/I" + std::to_string(k) + " " + std::to_string(10 + k) + " 0 R ";
        if (k % 2 == 1) expect += "/I" + std::to_string(k) + " " + std::to_string(10 + k) + " 0 R ";
        b.stream(10 + k, image_dict, image(k & 0xFF, 0, 0));
    }
    xo += ">> >>";
    expect += ">> >>";
    b.stream(4, "", draw);
    b.xref_trailer("/Root 1 0 R");
    auto doc = open(b.str());
    ASSERT_NE(doc, nullptr);
    pdf::Value page;
    ASSERT_TRUE(doc->resolve(3, &page));
    EXPECT_EQ(text_of(prune_resources(*doc, page, parse(xo))), norm(expect));
}

// ---- The own resources of forms and tiling patterns ----

namespace {

// A 16 x 16 RGB image of a colour of its own (with a pattern so that it
// compresses poorly), Flate-compressed.
std::string coloured_image(int k) {
    std::string px;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            px += static_cast<char>((k * 40 + x * 13) & 0xFF);
            px += static_cast<char>((k * 90 + y * 7) & 0xFF);
            px += static_cast<char>((k * 150 + x * y) & 0xFF);
        }
    return qtest::zlib_compress(px);
}
const std::string image16 =
    "/Type /XObject /Subtype /Image /Width 16 /Height 16 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode";

// The six images 30..35 as /Im1../Im6, for a resource dictionary.
std::string six_images() {
    std::string s;
    for (int k = 0; k < 6; k++) s += "/Im" + std::to_string(k + 1) + " " + std::to_string(30 + k) + " 0 R ";
    return s;
}

const std::string form_head = "/Type /XObject /Subtype /Form /BBox [0 0 200 200]";

// Image k (1-based) drawn at a place of its own.
std::string draw_image(int k) {
    return "q 40 0 0 40 " + std::to_string(10 + 30 * (k - 1)) + " " + std::to_string(20 + 25 * (k - 1)) + " cm /Im" +
           std::to_string(k) + " Do Q ";
}

// A three-page document: pages 3, 4, 5 with the given /Resources each and
// content streams 20, 21, 22; the six images; and the case's objects.
std::string three_pages(const std::vector<std::string> &page_res, const std::vector<std::string> &contents,
                        const std::vector<std::pair<int64_t, std::string>> &objs,
                        const std::vector<std::tuple<int64_t, std::string, std::string>> &streams) {
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 200 200] >>");
    for (int i = 0; i < 3; i++) {
        b.obj(3 + i, "<< /Type /Page /Parent 2 0 R /Resources " + page_res[static_cast<size_t>(i)] + " /Contents " +
                         std::to_string(20 + i) + " 0 R >>");
        b.stream(20 + i, "", contents[static_cast<size_t>(i)]);
    }
    for (int k = 0; k < 6; k++) b.stream(30 + k, image16, coloured_image(k));
    for (const auto &[num, text] : objs) b.obj(num, text);
    for (const auto &[num, dict, data] : streams) b.stream(num, dict, data);
    b.xref_trailer("/Root 1 0 R");
    return b.str();
}

std::vector<uint8_t> write_pages(const Document &doc, const std::vector<int32_t> &pages) {
    std::vector<uint8_t> out;
    quirecut::product::Error err;
    EXPECT_TRUE(doc.write(pages, quirecut::product::WriteOptions{}, &out, &err)) << err.message;
    return out;
}

// The objects of a file with the given /Subtype ("/Image", "/Type1"), as
// qpdf reads them.
int subtype_count(const std::string &path, const std::string &subtype) {
    std::string json;
    qtest::run_command("qpdf --json --json-key=qpdf " + qtest::shell_quote(path), &json);
    const std::string key = "\"/Subtype\": \"" + subtype + "\"";
    int n = 0;
    for (size_t at = json.find(key); at != std::string::npos; at = json.find(key, at + 1)) n++;
    return n;
}

}  // namespace

// Forms and tiling patterns drawn on several pages keep, in an output,
// only the resources of their own that their content uses; the rest stay
// as they are. Each output of page 1 (and of pages 2 and 3) is checked
// with qpdf and rendered against the input's pages; the images it holds
// are counted by qpdf.
TEST(PruneFormResources, FormsOnSeveralPagesKeepWhatTheyDraw) {
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("pdftoppm");
    const std::string shared_res = "6 0 R";
    const std::string fm = "<< /XObject << /Fm 10 0 R >> >>";
    const std::string draw_fm = "q /Fm Do Q";
    const std::string two = draw_image(1) + draw_image(2);
    const std::vector<std::pair<int64_t, std::string>> shared_fm = {{6, fm}, {11, "<< /XObject << " + six_images() + ">> >>"}};
    struct Case {
        const char *what;
        std::string file;
        int images_page1;     // images in the output of page 1
        bool warnings;        // qpdf warns about the input too
        int fonts_page1 = 0;  // fonts in the output of page 1
    } cases[] = {
        {"a form in the resources the pages share, drawing two of its six images",
         three_pages({shared_res, shared_res, shared_res}, {draw_fm, draw_fm, draw_fm}, shared_fm,
                     {{10, form_head + " /Resources 11 0 R", two}}),
         2, false},
        {"a form the pages' own resources name",
         three_pages({fm, fm, fm}, {draw_fm, draw_fm + " 0 0 1 rg 5 5 10 10 re f", draw_fm}, {shared_fm[1]},
                     {{10, form_head + " /Resources 11 0 R", two}}),
         2, false},
        {"a form of each page, the three naming one resource dictionary",
         three_pages({"<< /XObject << /Fm 12 0 R >> >>", "<< /XObject << /Fm 13 0 R >> >>",
                      "<< /XObject << /Fm 14 0 R >> >>"},
                     {draw_fm, draw_fm, draw_fm}, {shared_fm[1]},
                     {{12, form_head + " /Resources 11 0 R", draw_image(1) + draw_image(2)},
                      {13, form_head + " /Resources 11 0 R", draw_image(3) + draw_image(4)},
                      {14, form_head + " /Resources 11 0 R", draw_image(5) + draw_image(6)}}),
         2, false},
        {"a form of each page, the three naming one /Font dictionary",
         three_pages({"<< /XObject << /Fm 12 0 R >> >>", "<< /XObject << /Fm 13 0 R >> >>",
                      "<< /XObject << /Fm 14 0 R >> >>"},
                     {draw_fm, draw_fm, draw_fm},
                     {{16, "<< /F1 17 0 R /F2 18 0 R /F3 19 0 R >>"}, {17, helvetica}, {18, courier},
                      {19, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>"}},
                     {{12, form_head + " /Resources << /Font 16 0 R >>", "BT /F1 20 Tf 10 100 Td (One) Tj ET"},
                      {13, form_head + " /Resources << /Font 16 0 R >>", "BT /F2 20 Tf 10 100 Td (Two) Tj ET"},
                      {14, form_head + " /Resources << /Font 16 0 R >>", "BT /F3 20 Tf 10 100 Td (Three) Tj ET"}}),
         0, false, 1},
        {"nested forms, each with resources of its own",
         three_pages({shared_res, shared_res, shared_res}, {draw_fm, draw_fm, draw_fm},
                     {{6, fm}, {11, "<< /XObject << " + six_images() + ">> >>"}},
                     {{10, form_head + " /Resources << /XObject << /Inner 13 0 R " + six_images() + ">> >>",
                       draw_image(1) + "q 0.5 0 0 0.5 50 50 cm /Inner Do Q"},
                      {13, form_head + " /Resources 11 0 R", draw_image(5)}}),
         2, false},
        {"a form without resources drawn by the pages: the pages keep what it names",
         three_pages({"7 0 R", "7 0 R", "7 0 R"}, {"/Bare Do", "/Bare Do", "/Bare Do"},
                     {{7, "<< /XObject << /Bare 13 0 R " + six_images() + ">> >>"}}, {{13, form_head, draw_image(3)}}),
         1, false},
        {"a form without resources inside a form: the outer one keeps what it names",
         three_pages({shared_res, shared_res, shared_res}, {draw_fm, draw_fm, draw_fm}, {{6, fm}},
                     {{10, form_head + " /Resources << /XObject << /Bare 13 0 R " + six_images() + ">> >>",
                       "q 0.5 0 0 0.5 20 20 cm /Bare Do Q"},
                      {13, form_head, draw_image(4)}}),
         1, false},
        {"a tiling pattern in the resources the pages share",
         three_pages({shared_res, shared_res, shared_res},
                     {"/Pattern cs /P0 scn 0 0 200 200 re f", "/Pattern cs /P0 scn 0 0 100 100 re f",
                      "/Pattern cs /P0 scn 0 0 200 200 re f"},
                     {{6, "<< /Pattern << /P0 15 0 R >> >>"}, shared_fm[1]},
                     {{15,
                       "/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 50 50] /XStep 50 "
                       "/YStep 50 /Resources 11 0 R",
                       "q 50 0 0 50 0 0 cm /Im2 Do Q"}}),
         1, false},
        {"a form whose content is under a filter no reader knows keeps its resources",
         three_pages({shared_res, shared_res, shared_res}, {draw_fm, draw_fm, draw_fm}, shared_fm,
                     {{10, form_head + " /Resources 11 0 R /Filter /NoSuchDecode", two}}),
         6, true},
        {"a form whose content is cut short keeps its resources",
         three_pages({shared_res, shared_res, shared_res}, {draw_fm, draw_fm, draw_fm}, shared_fm,
                     {{10, form_head + " /Resources 11 0 R /Filter /FlateDecode",
                       qtest::zlib_compress(two + two + two).substr(0, 20)}}),
         6, true},
        {"a form naming an image its resources lack (the page has it) keeps its resources",
         three_pages({"7 0 R", "7 0 R", "7 0 R"}, {draw_fm, draw_fm, draw_fm},
                     {{7, "<< /XObject << /Fm 10 0 R /Page 36 0 R >> >>"}, shared_fm[1]},
                     {{10, form_head + " /Resources 11 0 R", draw_image(1) + "q 30 0 0 30 150 150 cm /Page Do Q"},
                      {36, image16, coloured_image(7)}}),
         7, false},
        {"a form drawn on one page only, its resources its own, is written as it is",
         three_pages({fm, "<< >>", "<< >>"}, {draw_fm, "0 0 1 rg 5 5 10 10 re f", "0 1 0 rg 5 5 10 10 re f"},
                     {shared_fm[1]}, {{10, form_head + " /Resources 11 0 R", two}}),
         6, false},
    };
    qtest::TempDir dir;
    int k = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string in = dir.file("in" + std::to_string(k) + ".pdf");
        qtest::write_file(in, c.file);
        auto doc = open(c.file);
        ASSERT_NE(doc, nullptr);
        const std::vector<uint8_t> one = write_pages(*doc, {1}), rest = write_pages(*doc, {2, 3});
        const std::string out1 = dir.file("one" + std::to_string(k) + ".pdf");
        const std::string out23 = dir.file("rest" + std::to_string(k) + ".pdf");
        qtest::write_file(out1, std::string(one.begin(), one.end()));
        qtest::write_file(out23, std::string(rest.begin(), rest.end()));
        EXPECT_EQ(subtype_count(out1, "/Image"), c.images_page1);
        EXPECT_EQ(subtype_count(out1, "/Type1"), c.fonts_page1);
        EXPECT_EQ(qtest::qpdf_check_files({out1, out23}, c.warnings), "");
        if (k == 0) {
            // No more bytes than qpdf's removal of unreferenced resources
            // writes (2.3 times as many when the form kept all six images).
            const std::string q = dir.file("qpdf.pdf");
            ASSERT_EQ(qtest::run_command("qpdf --empty --pages " + qtest::shell_quote(in) +
                                         " 1 -- --remove-unreferenced-resources=yes " + qtest::shell_quote(q)),
                      0);
            EXPECT_LE(one.size(), qtest::read_file(q).size()) << "qpdf: " << qtest::read_file(q).size();
        }
        const auto r = qtest::render_files({in, out1, out23}, 36);
        ASSERT_EQ(r[0].size(), 3u);
        ASSERT_EQ(r[1].size(), 1u);
        ASSERT_EQ(r[2].size(), 2u);
        EXPECT_TRUE(r[1][0] == r[0][0]) << "page 1 renders differently";
        EXPECT_TRUE(r[2][0] == r[0][1] && r[2][1] == r[0][2]) << "pages 2 and 3 render differently";
        k++;
    }
}
