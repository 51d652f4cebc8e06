// Output document assembly: the file layout byte for byte, the objects
// written per kind of entry, the checks and their messages, and failures
// while building or writing the file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "error.hpp"
#include "pdf_builder.hpp"
#include "write/assemble.hpp"
#include "write_fixtures.hpp"

using namespace quirecut;

namespace {

bool exists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Catalog 1, tree 2, page 3 with content stream 4 whose /Length is the
// generation-2 object 5 (a bare number), and an unreferenced object 6.
// Object 5 keeps its generation in its header and its cross-reference entry.
std::string layout_fixture() {
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
    b.raw("4 0 obj\n<< /Length 5 2 R >>\nstream\nBT ET\nendstream\nendobj\n");
    b.obj(5, "5", 2);
    b.obj(6, "(unused)");
    b.xref_trailer("/Root 1 0 R");
    return b.str();
}

TEST(Assemble, ExactLayout) {
    PdfDoc doc;
    qtest::hand_doc(&doc, layout_fixture(), {qtest::page_entry(3)});
    ASSERT_EQ(doc.max_obj, 6);
    qtest::TempDir dir;
    const std::string path = dir.file("out.pdf");
    const int32_t list[] = {1};
    set_error("stale");
    ASSERT_EQ(doc_extract_pages(&doc, list, 1, path.c_str()), 1) << g_err;
    EXPECT_STREQ(g_err, "stale");  // success writes no message
    const std::string out = qtest::read_file(path);

    // The expected file, piece by piece, with the offsets of its pieces.
    std::string want = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    ASSERT_EQ(want.size(), 15u);
    std::vector<int64_t> off(9, -1);
    auto put = [&](int k, const std::string &text) {
        off[k] = static_cast<int64_t>(want.size());
        want += text;
    };
    put(2, "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\n\nendobj\n");
    put(3, "3 0 obj\n<< /Type /Page /Contents 4 0 R /Parent 8 0 R /MediaBox [0 0 612 792] >>\nendobj\n");
    put(4, "4 0 obj\n<< /Length 5 2 R >>\nstream\nBT ET\nendstream\nendobj\n");
    put(5, "5 2 obj\n5\n\nendobj\n");
    put(7, "7 0 obj\n<< /Type /Catalog /Pages 8 0 R >>\nendobj\n");
    put(8, "8 0 obj\n<< /Type /Pages /Count 1 /Kids [3 0 R] >>\nendobj\n");
    const int64_t xref = static_cast<int64_t>(want.size());
    want += "xref\n0 9\n0000000000 65535 f \n";
    for (int k = 1; k <= 8; k++) {
        char entry[32];
        if (off[k] < 0) std::snprintf(entry, sizeof entry, "0000000000 65535 f \n");
        else std::snprintf(entry, sizeof entry, "%010lld %05d n \n", static_cast<long long>(off[k]), k == 5 ? 2 : 0);
        want += entry;
    }
    want += "trailer\n<< /Size 9 /Root 7 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    EXPECT_EQ(out, want);

    // Read back from the output itself: every entry is 20 bytes and points at
    // the first digit of its object's number; startxref points at "xref".
    size_t x = out.rfind("startxref\n");
    ASSERT_NE(x, std::string::npos);
    int64_t start = std::stoll(out.substr(x + 10));
    ASSERT_EQ(out.compare(static_cast<size_t>(start), 5, "xref\n"), 0);
    size_t table = out.find('\n', static_cast<size_t>(start) + 5) + 1;
    for (int k = 0; k <= 8; k++) {
        std::string entry = out.substr(table + 20 * static_cast<size_t>(k), 20);
        ASSERT_EQ(entry.size(), 20u);
        ASSERT_EQ(entry.back(), '\n');
        if (entry.compare(11, 5, "65535") == 0) continue;
        int64_t at = std::stoll(entry.substr(0, 10));
        std::string head = std::to_string(k) + " " + std::to_string(std::stoi(entry.substr(11, 5))) + " obj\n";
        EXPECT_EQ(out.compare(static_cast<size_t>(at), head.size(), head), 0) << k;
    }
}

// Two pages stored in different ways: page objects in the file and in an
// object stream text, objects with and without streams, with and without
// dictionaries.
struct KindsDoc {
    PdfDoc doc;
    std::string objstm_page = "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >> trailing";
    std::string objstm_other = "[1 2 (three)]";
    KindsDoc() {
        qtest::PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.obj(2, "<< /Type /Pages /Kids [3 0 R 9 0 R] /Count 2 /X 7 0 R /Y 8 0 R /Z 5 0 R >>");
        b.raw("3 0 obj\n<< /Type /Page /Parent 2 0 R /Contents 4 0 R >> junk\nstream\nPAGEDATA\nendstream\nendobj\n");
        b.raw("4 0 obj \r\n << /Length 5 >>  \nstream\nBT ET\nendstream\nendobj\n");
        b.raw("5 0 obj\n[ 1 2 ]   \nendobj\n");
        b.obj(6, "null");
        qtest::hand_doc(&doc, b.str(), {});
        for (auto [num, text] : {std::pair{9, &objstm_page}, std::pair{7, &objstm_other}}) {
            ObjEntry e;
            e.num = num;
            e.in_objstm = 1;
            e.text = reinterpret_cast<const uint8_t *>(text->data());
            e.text_len = static_cast<int64_t>(text->size());
            doc.objs.push_back(e);
        }
        doc.max_obj = 9;
        doc.pages.push_back(qtest::page_entry(3));
        doc.pages.push_back(qtest::page_entry(9));
    }
};

// The object text of number k in out, from its header to its "endobj\n".
std::string object_text(const std::string &out, int k) {
    std::string head = "\n";
    head += std::to_string(k);
    head += " 0 obj\n";
    size_t at = out.find(head);
    if (at == std::string::npos) return "";
    size_t end = out.find("endobj\n", at);
    return out.substr(at + 1, end + 7 - at - 1);
}

TEST(Assemble, BodiesPerKind) {
    KindsDoc k;
    qtest::TempDir dir;
    const std::string path = dir.file("kinds.pdf");
    const int32_t list[] = {2, 1};
    ASSERT_EQ(doc_extract_pages(&k.doc, list, 2, path.c_str()), 1) << g_err;
    const std::string out = qtest::read_file(path);
    // A chosen page in the file: the rewritten dictionary alone, then its
    // stream with a LF after "stream" and before "endstream".
    EXPECT_EQ(object_text(out, 3),
              "3 0 obj\n<< /Type /Page /Contents 4 0 R /Parent 11 0 R /MediaBox [0 0 612 792] >>"
              "\nstream\nPAGEDATA\nendstream\nendobj\n");
    // A chosen page from an object stream: its dictionary rewritten.
    EXPECT_EQ(object_text(out, 9),
              "9 0 obj\n<< /Type /Page /Contents 6 0 R /Parent 11 0 R /MediaBox [0 0 612 792] >>\nendobj\n");
    // A stream keeps its dictionary and the white space before "stream".
    EXPECT_EQ(object_text(out, 4), "4 0 obj\n<< /Length 5 >>  \nstream\nBT ET\nendstream\nendobj\n");
    // Other values are copied from after "obj" and its white space through
    // the white space before "endobj".
    EXPECT_EQ(object_text(out, 5), "5 0 obj\n[ 1 2 ]   \n\nendobj\n");
    EXPECT_EQ(object_text(out, 6), "6 0 obj\nnull\n\nendobj\n");
    EXPECT_EQ(object_text(out, 7), "7 0 obj\n[1 2 (three)]\nendobj\n");
    // The new tree lists the pages in list order; objects stay in table order.
    EXPECT_NE(out.find("11 0 obj\n<< /Type /Pages /Count 2 /Kids [9 0 R 3 0 R] >>\nendobj\n"), std::string::npos);
    EXPECT_LT(out.find("\n3 0 obj"), out.find("\n9 0 obj"));
    EXPECT_LT(out.find("\n9 0 obj"), out.find("\n7 0 obj"));  // 9 precedes 7 in the table
    EXPECT_EQ(out.find("\n1 0 obj"), std::string::npos);  // the old catalog is unreachable
}

TEST(Assemble, RepeatedPagesAndDuplicateNumbers) {
    PdfDoc doc;
    std::vector<PageEntry> pages;
    for (int i = 1; i <= 3; i++) pages.push_back(qtest::page_entry(2 + 2 * i));
    qtest::hand_doc(&doc, qtest::simple_pdf(3), std::move(pages));
    qtest::TempDir dir;
    const std::string path = dir.file("twice.pdf");
    const int32_t twice[] = {2, 2};
    ASSERT_EQ(doc_extract_pages(&doc, twice, 2, path.c_str()), 1) << g_err;
    std::string out = qtest::read_file(path);
    EXPECT_NE(out.find("<< /Type /Pages /Count 2 /Kids [6 0 R 6 0 R] >>"), std::string::npos);
    EXPECT_EQ(out.find("\n6 0 obj"), out.rfind("\n6 0 obj"));

    // A number held twice in the table: both definitions are written in
    // table order and the cross-reference entry names the later one.
    ObjEntry again = doc.objs[doc_find_obj(doc, 3)];
    doc.objs.push_back(again);
    const int32_t one[] = {1};
    ASSERT_EQ(doc_extract_pages(&doc, one, 1, path.c_str()), 1) << g_err;
    out = qtest::read_file(path);
    size_t first = out.find("\n3 0 obj\n"), second = out.rfind("\n3 0 obj\n");
    ASSERT_NE(first, second);
    size_t table = out.find("xref\n0 ") + 7;
    table = out.find('\n', table) + 1;
    EXPECT_EQ(std::stoll(out.substr(table + 3 * 20, 10)), static_cast<long long>(second + 1));
}

TEST(Assemble, ChecksInOrder) {
    PdfDoc doc;
    std::vector<PageEntry> pages;
    for (int i = 1; i <= 5; i++) pages.push_back(qtest::page_entry(2 + 2 * i));
    qtest::hand_doc(&doc, qtest::simple_pdf(5), std::move(pages));
    qtest::TempDir dir;
    const std::string path = dir.file("x.pdf");
    const std::string unopenable = dir.file("missing") + "/x.pdf";
    const int32_t good[] = {1, 2}, zero[] = {1, 0}, neg[] = {-3}, high[] = {2, 6, 0};
    struct Case {
        const int32_t *list;
        int32_t n;
        const char *path;
        std::string message;
    } cases[] = {
        {good, 2, nullptr, "NULL or empty output path"},
        {good, 0, "", "NULL or empty output path"},
        {good, 0, path.c_str(), "Page count must be > 0"},
        {zero, -1, path.c_str(), "Page count must be > 0"},
        {nullptr, 2, path.c_str(), "Page count must be > 0"},
        {zero, 2, path.c_str(), "Page index 0 out of range (1..5)"},
        {neg, 1, path.c_str(), "Page index -3 out of range (1..5)"},
        {high, 3, path.c_str(), "Page index 6 out of range (1..5)"},
        {good, 2, unopenable.c_str(), "Cannot open output file '" + unopenable + "' for writing"},
    };
    for (const auto &c : cases) {
        set_error("stale");
        EXPECT_EQ(doc_extract_pages(&doc, c.list, c.n, c.path), 0);
        EXPECT_EQ(std::string(g_err), c.message);
        EXPECT_FALSE(exists(path)) << c.message;
    }
}

// A write that fails, whether at the write itself (a large file) or only when
// the file is closed and the buffered bytes are flushed (a small one), is
// reported; the file is never reported as written.
TEST(Assemble, WriteErrorsAreReported) {
    if (!exists("/dev/full")) GTEST_SKIP() << "/dev/full not available";
    for (size_t data : {size_t{10}, size_t{3} << 20}) {
        qtest::PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.obj(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
        b.stream(4, "", std::string(data, 'x'));
        PdfDoc doc;
        qtest::hand_doc(&doc, b.str(), {qtest::page_entry(3)});
        const int32_t list[] = {1};
        EXPECT_EQ(doc_extract_pages(&doc, list, 1, "/dev/full"), 0) << data;
        EXPECT_STREQ(g_err, "Write error while saving to '/dev/full'");
    }
}

// When the output buffer cannot grow, nothing is written and the failure is
// reported, never a truncated file.
TEST(Assemble, BufferExhaustionWritesNothing) {
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
    b.stream(4, "", std::string(size_t{3} << 20, 'x'));
    PdfDoc doc;
    qtest::hand_doc(&doc, b.str(), {qtest::page_entry(3)});
    qtest::TempDir dir;
    const std::string path = dir.file("big.pdf");
    const int32_t list[] = {1};

    WriteSession session(doc);
    session.out_max_cap = size_t{2} << 20;
    EXPECT_EQ(session_extract_pages(&session, list, 1, path.c_str()), 0);
    EXPECT_STREQ(g_err, "Out of memory");
    EXPECT_FALSE(exists(path));

    // An existing file at the path is left as it was, not truncated.
    qtest::write_file(path, "keep");
    EXPECT_EQ(session_extract_pages(&session, list, 1, path.c_str()), 0);
    EXPECT_EQ(qtest::read_file(path), "keep");

    // The same session writes the file once the buffer may grow.
    session.out_max_cap = UINT64_MAX;
    EXPECT_EQ(session_extract_pages(&session, list, 1, path.c_str()), 1) << g_err;
    EXPECT_GT(qtest::read_file(path).size(), size_t{3} << 20);
}

TEST(Assemble, CrossReferenceEntries) {
    const int64_t offsets[] = {-1, 15, -1, 9999999999, 10000000000, 7, -1};
    OutBuf b;
    buf_lit(&b, "x");
    write_xref_entries(&b, offsets, 7);
    EXPECT_EQ(qtest::str(b),
              "x"
              "0000000015 00000 n \n"
              "0000000000 65535 f \n"
              "9999999999 00000 n \n"
              "10000000000 00000 n \n"  // more than ten digits keep them all
              "0000000007 00000 n \n"
              "0000000000 65535 f \n");
    OutBuf none;
    write_xref_entries(&none, offsets, 1);
    EXPECT_EQ(none.len, 0u);
}

// Outputs cut through one session equal those cut one by one.
TEST(Assemble, SessionOutputsEqualSingleCalls) {
    PdfDoc doc;
    std::vector<PageEntry> pages;
    for (int i = 1; i <= 7; i++) pages.push_back(qtest::page_entry(2 + 2 * i));
    qtest::hand_doc(&doc, qtest::simple_pdf(7), std::move(pages));
    qtest::TempDir dir;
    WriteSession session(doc);
    const std::vector<std::vector<int32_t>> lists = {{1}, {7, 3}, {2, 2, 5}, {1, 2, 3, 4, 5, 6, 7}, {4}};
    for (size_t i = 0; i < lists.size(); i++) {
        const std::string a = dir.file(std::to_string(i) + ".a"), b = dir.file(std::to_string(i) + ".b");
        ASSERT_EQ(session_extract_pages(&session, lists[i].data(), static_cast<int32_t>(lists[i].size()), a.c_str()), 1);
        ASSERT_EQ(doc_extract_pages(&doc, lists[i].data(), static_cast<int32_t>(lists[i].size()), b.c_str()), 1);
        EXPECT_EQ(qtest::read_file(a), qtest::read_file(b)) << i;
    }
}

}  // namespace
