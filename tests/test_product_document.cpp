// The product's document: opening from a file or bytes, failure classes,
// object access, the outline reader and writing an output into memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "oracles.hpp"
#include "pdf_builder.hpp"
#include "product/product.hpp"

using quirecut::product::Document;
using quirecut::product::Error;
using quirecut::product::OpenOptions;
using quirecut::product::Status;
using quirecut::product::WriteOptions;

// Each case must fail in three visible ways: a null document, the expected status, and a message
// that contains the path as it was passed in.
TEST(ProductDocument, OpenFailuresAreClassified) {
    qtest::TempDir dir;
    // Six bytes that begin like a PDF header but stop before the minor version, so a file with
    // only part of the header counts as not_pdf, just like the 100 bytes of junk below.
    qtest::write_file(dir.file("short.pdf"), "%PDF-1");
    qtest::write_file(dir.file("junk.pdf"), std::string(100, 'x'));
    struct Case {
        std::string path;
        Status status;
        const char *reason;  // expected in the message, or null
    } cases[] = {
        {dir.file("missing.pdf"), Status::not_found, "No such file or directory"},
        {dir.path().string(), Status::is_directory, "Is a directory"},
        {dir.file("short.pdf"), Status::not_pdf, nullptr},
        {dir.file("junk.pdf"), Status::not_pdf, nullptr},
    };
    for (const Case &c : cases) {
        // A fresh Error for each case, so a status or message left by the previous one cannot
        // satisfy the checks.
        Error err;
        EXPECT_EQ(Document::open_file(c.path.c_str(), OpenOptions{}, &err), nullptr) << c.path;
        EXPECT_EQ(err.status, c.status) << c.path << ": " << err.message;
        EXPECT_NE(err.message.find(c.path), std::string::npos) << err.message;
        if (c.reason != nullptr) {
            EXPECT_NE(err.message.find(c.reason), std::string::npos) << err.message;
        }
    }
}

TEST(ProductDocument, OpensBytesAndWritesIntoMemory) {
    const std::string pdf = qtest::simple_pdf(3);
    Error err;
    auto doc = Document::open_bytes(reinterpret_cast<const uint8_t *>(pdf.data()), pdf.size(), OpenOptions{}, &err);
    ASSERT_NE(doc, nullptr) << err.message;
    EXPECT_EQ(doc->page_count(), 3);
    // 6 = 2 + 2 * 2, so i is 2.
    EXPECT_EQ(doc->page_index_of(6), 2);  // simple_pdf: page i is object 2 + 2i
    quirecut::pdf::Value font;
    ASSERT_TRUE(doc->resolve(3, &font));
    EXPECT_TRUE(font.get("BaseFont")->is_name("Helvetica"));

    std::vector<uint8_t> out;
    // Page numbers count from 1, so 3 is the last page; the descending list tells list order apart
    // from document order.
    const int32_t pages[] = {3, 1};
    ASSERT_TRUE(doc->write(pages, WriteOptions{}, &out, &err)) << err.message;
    qtest::TempDir dir;
    qtest::write_file(dir.file("o.pdf"), std::string(out.begin(), out.end()));
    // FAIL and GTEST_SKIP both return from the test, so everything below runs only when pdftotext
    // is present.
    if (!qtest::have_tool("pdftotext")) {
        if (qtest::tools_required()) FAIL() << "pdftotext missing";
        GTEST_SKIP() << "pdftotext missing";
    }
    std::string text;
    ASSERT_EQ(qtest::run_command("pdftotext " + dir.file("o.pdf") + " -", &text), 0);
    EXPECT_LT(text.find("Page 3"), text.find("Page 1")) << text;

    // One past the last of the three pages.
    const int32_t bad[] = {4};
    EXPECT_FALSE(doc->write(bad, WriteOptions{}, &out, &err));
    EXPECT_EQ(err.status, Status::bad_page);
}

// The tree is One (11) with its child Sub (13), then Two (12). The items are expected depth first,
// a child directly after its parent and before the parent's next sibling.
TEST(ProductDocument, ReadsTheOutlineWithItsPages) {
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R /Names << /Dests 20 0 R >> >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 100 100] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R >>");
    b.obj(4, "<< /Type /Page /Parent 2 0 R >>");
    b.obj(10, "<< /Type /Outlines /First 11 0 R /Last 12 0 R /Count 3 >>");
    b.obj(11, "<< /Title (One) /Parent 10 0 R /Next 12 0 R /Dest [3 0 R /Fit] /First 13 0 R /Last 13 0 R >>");
    // The title is UTF-16BE behind the byte order mark FEFF: 0054 0077 006F reads "Two". Its
    // target takes two steps: the GoTo action gives the name "two", which the name tree in object
    // 20 maps to object 4, the second of /Kids, hence page 2.
    b.obj(12, "<< /Title <FEFF00540077006F> /Parent 10 0 R /Prev 11 0 R /A << /S /GoTo /D (two) >> /Next 11 0 R >>");
    // Object 99 is not defined, so the item stays in the outline with page 0, which is no page's
    // number.
    b.obj(13, "<< /Title (Sub) /Parent 11 0 R /Dest [99 0 R /Fit] >>");
    b.obj(20, "<< /Names [(two) [4 0 R /XYZ 0 0 0]] >>");
    b.xref_trailer("/Root 1 0 R");
    const std::string pdf = b.str();
    Error err;
    auto doc = Document::open_bytes(reinterpret_cast<const uint8_t *>(pdf.data()), pdf.size(), OpenOptions{}, &err);
    ASSERT_NE(doc, nullptr) << err.message;
    auto items = doc->outline();
    ASSERT_EQ(items.size(), 3u);  // the /Next cycle back to 11 ends the walk
    EXPECT_EQ(items[0].title, "One");
    EXPECT_EQ(items[0].page, 1);
    EXPECT_EQ(items[1].title, "Sub");
    EXPECT_EQ(items[1].level, 2);
    EXPECT_EQ(items[1].page, 0);
    EXPECT_EQ(items[2].title, "Two");
    EXPECT_EQ(items[2].page, 2);
}
