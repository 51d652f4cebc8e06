// Reference recognition and the closure of chosen pages.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "pdf_builder.hpp"
#include "write/closure.hpp"
#include "write_fixtures.hpp"

using namespace quirecut;
using namespace std::string_literals;

namespace {

// The numbers scan_refs marks in text, in queue order.
std::vector<int64_t> refs_in(const std::string &text, int64_t max_obj = 20) {
    std::vector<uint8_t> marks(static_cast<size_t>(max_obj) + 3, 0);
    std::vector<int64_t> queue(static_cast<size_t>(max_obj) + 3, 0);
    int64_t qlen = 0;
    scan_refs(reinterpret_cast<const uint8_t *>(text.data()), static_cast<int64_t>(text.size()), max_obj,
              marks.data(), queue.data(), &qlen);
    std::vector<int64_t> out(queue.begin(), queue.begin() + qlen);
    for (int64_t k = 0; k <= max_obj + 2; k++) {
        bool queued = std::find(out.begin(), out.end(), k) != out.end();
        EXPECT_EQ(marks[static_cast<size_t>(k)] != 0, queued) << "mark and queue disagree on " << k;
    }
    return out;
}

TEST(ScanRefs, RecognitionRules) {
    using V = std::vector<int64_t>;
    struct Case {
        std::string text;
        V want;
    } cases[] = {
        // The R must end its token.
        {"/Contents 5 0 R", {5}},
        {"/Contents 5 0 R>>", {5}},
        {"5 0 R/Foo", {5}},
        {"5 0 R]", {5}},
        {"5 0 R%c\n", {5}},
        {"5 0 R(x)", {5}},
        {"5 0 R<<", {5}},
        {"5 0 R[", {5}},
        {"5 0 R\v", {5}},  // VT is C-locale space
        {"5 0 R)", {}},
        {"5 0 Rx", {}},
        {"5 0 R\0"s, {}},
        // White space between the three parts: PDF whitespace, at least one.
        {"5 0R", {}},
        {"5\v0 R", {}},
        {"5\n0\rR ", {5}},
        {"5\0" "0\0R "s, {5}},
        {"5\f0\tR", {5}},
        // Any generation; out-of-range numbers are passed over.
        {"5 3 R", {5}},
        {"0 0 R 6 0 R", {6}},
        {"21 0 R 6 0 R", {6}},
        {"99999999999999999999 0 R 4 0 R", {4}},
        // A failed candidate's generation starts the next one.
        {"[1 2 3 0 R]", {3}},
        {"/Font << /F1 7 0 R >>", {7}},
        {"-5 0 R", {5}},
        {"12 0 obj 7 0 R endobj", {7}},
        // Strings, hex strings and comments are passed over.
        {"(see 5 0 R) 6 0 R", {6}},
        {"(a\\) 5 0 R)", {}},
        {"(a (b) 5 0 R) 6 0 R", {6}},
        {"% 5 0 R\n6 0 R", {6}},
        {"% 5 0 R\r6 0 R", {6}},
        {"<35 30 52> 6 0 R", {6}},
        {"<< /A << /B 6 0 R >> >>", {6}},
        // Unterminated constructs end the scan.
        {"6 0 R (abc 5 0 R", {6}},
        {"6 0 R % 5 0 R", {6}},
        {"6 0 R <35 30 52", {6}},
        {"6 0 R <", {6}},
        {"(\\", {}},
        {"5", {}},
        {"5 ", {}},
        {"5 0", {}},
        {"5 0 ", {}},
        // Each number is queued once, in order of first occurrence.
        {"8 0 R 3 0 R 8 0 R", {8, 3}},
    };
    for (const auto &c : cases) EXPECT_EQ(refs_in(c.text), c.want) << c.text;
    EXPECT_EQ(refs_in("20 0 R 1 0 R", 20), (V{20, 1}));
    EXPECT_EQ(refs_in("", 20), V{});
}

// A two-page document whose content streams hold reference-like text, with
// a page (12) that has no /Parent and inherits inline resources.
std::string closure_fixture() {
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [4 0 R 6 0 R] /Count 2 /Resources << /Font << /F1 3 0 R >> >> >>");
    b.obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.obj(4, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>");
    b.raw("5 0 obj\n<< /Length 9 0 R >>\nstream\n(7 0 R) 8 0 R\nendstream\nendobj\n");
    b.obj(6, "<< /Type /Page /Parent 2 0 R /Contents 10 0 R /Annots [15 0 R] >>");
    b.obj(7, "(seven)");
    b.obj(8, "(eight)");
    b.obj(9, "13");
    b.stream(10, "", "BT ET");
    b.obj(11, "(unused)");
    b.obj(12, "<< /Type /Page /Contents 13 0 R >>");
    b.stream(13, "", "BT /F2 9 Tf ET");
    b.obj(14, "<< /Font << /F2 16 0 R >> >>");
    b.obj(16, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
    return b.str();
}

std::vector<PageEntry> closure_pages() {
    std::vector<PageEntry> pages;
    pages.push_back(qtest::page_entry(4));
    pages.push_back(qtest::page_entry(6));
    PageEntry p12 = qtest::page_entry(12);
    p12.has_resources = 1;
    p12.res_obj = -1;
    p12.res_inline = "<< /Font << /F1 3 0 R >> >>";
    pages.push_back(std::move(p12));
    PageEntry p4 = qtest::page_entry(4);  // page 4 again, with resources by reference
    p4.has_resources = 1;
    p4.res_obj = 14;
    pages.push_back(std::move(p4));
    return pages;
}

std::set<int64_t> closure_of(const PdfDoc &doc, std::vector<int32_t> list, RefCache *cache = nullptr) {
    std::vector<uint8_t> marks(static_cast<size_t>(doc.max_obj) + 3, 0);
    std::vector<int64_t> queue(static_cast<size_t>(doc.max_obj) + 3, 0);
    collect_closure(doc, list.data(), static_cast<int32_t>(list.size()), marks.data(), queue.data(), cache);
    std::set<int64_t> out;
    for (size_t k = 0; k < marks.size(); k++)
        if (marks[k]) out.insert(static_cast<int64_t>(k));
    EXPECT_EQ(marks[0], 0);
    EXPECT_EQ(marks[static_cast<size_t>(doc.max_obj) + 1], 0);
    EXPECT_EQ(marks[static_cast<size_t>(doc.max_obj) + 2], 0);
    return out;
}

TEST(Closure, FollowsParentButNeverStreamData) {
    PdfDoc doc;
    qtest::hand_doc(&doc, closure_fixture(), closure_pages());
    ASSERT_EQ(doc.max_obj, 16);
    // Page 1 reaches its parent, hence page 2 and everything both reference;
    // the missing object 15 is marked too. Stream data (7, 8) is not read.
    std::set<int64_t> want = {2, 3, 4, 5, 6, 9, 10, 15};
    EXPECT_EQ(closure_of(doc, {1}), want);
    EXPECT_EQ(closure_of(doc, {2}), want);
    EXPECT_EQ(closure_of(doc, {2, 1, 2}), want);
}

TEST(Closure, SeedsResourcesByReferenceAndInline) {
    PdfDoc doc;
    qtest::hand_doc(&doc, closure_fixture(), closure_pages());
    // Resources by reference are seeded.
    EXPECT_EQ(closure_of(doc, {4}), (std::set<int64_t>{2, 3, 4, 5, 6, 9, 10, 14, 15, 16}));
    // A page without /Parent that inherits inline resources still brings the
    // font they name.
    EXPECT_EQ(closure_of(doc, {3}), (std::set<int64_t>{3, 12, 13}));
}

TEST(Closure, RegionsPerKindOfEntry) {
    PdfDoc doc;
    std::string bytes = closure_fixture();
    qtest::hand_doc(&doc, bytes, closure_pages());
    int32_t five = doc_find_obj(doc, 5);
    ASSERT_GE(five, 0);
    ScanRegion r = obj_scan_region(doc, doc.objs[five]);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r.text), static_cast<size_t>(r.len)), "<< /Length 9 0 R >>\n");
    int32_t nine = doc_find_obj(doc, 9);
    r = obj_scan_region(doc, doc.objs[nine]);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r.text), static_cast<size_t>(r.len)), "9 0 obj\n13\n");

    // An object taken from an object stream is scanned in its own text.
    const std::string text = "<< /A 3 0 R >>";
    ObjEntry e;
    e.num = 17;
    e.in_objstm = 1;
    e.text = reinterpret_cast<const uint8_t *>(text.data());
    e.text_len = static_cast<int64_t>(text.size());
    r = obj_scan_region(doc, e);
    EXPECT_EQ(r.text, e.text);
    EXPECT_EQ(r.len, e.text_len);
    // A stream whose keyword does not follow its dictionary has nothing to scan.
    ObjEntry s = doc.objs[five];
    s.stream_kw_off = s.dict_off;
    EXPECT_EQ(obj_scan_region(doc, s).len, 0);
}

// The per-document reference cache gives exactly the marks of a fresh scan,
// for any sequence of lists, with and without the document's index (without
// it, doc_find_obj searches the table).
TEST(Closure, CacheGivesTheSameMarks) {
    for (bool indexed : {false, true}) {
        PdfDoc doc;
        qtest::hand_doc(&doc, closure_fixture(), closure_pages());
        if (indexed) doc_build_index(&doc);
        RefCache cache;
        ASSERT_TRUE(refcache_init(&cache, doc));
        std::mt19937 rng(7);
        for (int round = 0; round < 50; round++) {
            std::vector<int32_t> list(1 + rng() % 4);
            for (auto &v : list) v = 1 + static_cast<int32_t>(rng() % 4);
            EXPECT_EQ(closure_of(doc, list, &cache), closure_of(doc, list)) << round;
        }
    }
    // Larger: every single page of a generated document.
    PdfDoc doc;
    std::vector<PageEntry> pages;
    for (int i = 1; i <= 30; i++) pages.push_back(qtest::page_entry(2 + 2 * i));
    qtest::hand_doc(&doc, qtest::simple_pdf(30), std::move(pages));
    RefCache cache;
    ASSERT_TRUE(refcache_init(&cache, doc));
    for (int32_t p = 1; p <= 30; p++) {
        std::set<int64_t> fresh = closure_of(doc, {p});
        EXPECT_EQ(closure_of(doc, {p}, &cache), fresh);
        EXPECT_EQ(fresh.size(), 62u);  // 2, 3 and every page with its content
    }
}

}  // namespace
