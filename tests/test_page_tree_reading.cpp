// The product reads page trees as PDF readers do: page dictionaries written
// inline in /Kids, trees that loop or list a subtree twice, kids that are
// no page, nodes and pages without /Type. Each fixture's outputs are
// checked with qpdf (--check, --show-npages) and rendered with pdftoppm
// against a plain document holding the pages the tree stands for, in
// order; the cross-reference load and the scan read the same pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oracles.hpp"
#include "pdf_builder.hpp"
#include "product/product.hpp"

namespace {

using quirecut::product::Document;
using quirecut::product::Error;
using quirecut::product::ObjectStreams;
using quirecut::product::OpenOptions;
using quirecut::product::Status;
using quirecut::product::WriteOptions;

// Content streams 11 to 14 each draw their number at a place of their own.
void add_contents(qtest::PdfBuilder &b) {
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on
    // "literal" + std::string once inlined.
    for (int i = 1; i <= 4; i++) {
        std::string draw = "0 0 1 rg ";
        draw.append(std::to_string(20 * i)).append(" ").append(std::to_string(15 * i));
        draw.append(" 30 30 re f BT /F1 18 Tf 20 150 Td (P").append(std::to_string(i)).append(") Tj ET");
        b.stream(10 + i, "", draw);
    }
}

// Catalog 1, root node 2 (with `root` inside its dictionary: /Kids and
// more), a font 3 that the root's resources name, the contents, and the
// other objects given. The root gives a 200 by 200 MediaBox.
std::string tree_doc(const std::string &root, const std::vector<std::pair<int64_t, std::string>> &objs,
                     bool object_streams = false) {
    qtest::PdfBuilder b;
    const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
    std::string node = "<< /Type /Pages /MediaBox [0 0 200 200] /Resources << /Font << /F1 3 0 R >> >> ";
    node.append(root).append(" >>");
    const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    if (object_streams) {
        std::vector<std::pair<int64_t, std::string>> packed = {{1, catalog}, {2, node}, {3, font}};
        packed.insert(packed.end(), objs.begin(), objs.end());
        b.object_stream(20, packed);
        add_contents(b);
        b.xref_stream(21, "/Root 1 0 R");
        return b.str();
    }
    b.obj(1, catalog);
    b.obj(2, node);
    b.obj(3, font);
    for (const auto &[n, body] : objs) b.obj(n, body);
    add_contents(b);
    b.xref_trailer("/Root 1 0 R");
    return b.str();
}

// The plain document of the pages given (each a page dictionary's keys,
// without /Type and /Parent), under the same root attributes.
std::string reference_doc(const std::vector<std::string> &pages) {
    std::string kids;
    std::vector<std::pair<int64_t, std::string>> objs;
    for (size_t i = 0; i < pages.size(); i++) {
        const int64_t num = 30 + static_cast<int64_t>(i);
        kids.append(std::to_string(num)).append(" 0 R ");
        std::string page = "<< /Type /Page /Parent 2 0 R ";
        objs.emplace_back(num, page.append(pages[i]).append(" >>"));
    }
    std::string root = "/Kids [";
    root.append(kids).append("] /Count ").append(std::to_string(pages.size()));
    return tree_doc(root, objs);
}

struct Case {
    const char *what;
    std::string root;                                   // the root's /Kids and /Count
    std::vector<std::pair<int64_t, std::string>> objs;  // the other tree objects
    std::vector<std::string> pages;                     // what the pages read are, in order
};

const std::string page4 = "<< /Type /Page /Parent 2 0 R /Contents 11 0 R >>";
const std::string page6 = "<< /Type /Page /Parent 2 0 R /Contents 12 0 R >>";

const std::vector<Case> &cases() {
    static const std::vector<Case> all = {
        {"inline pages",
         "/Count 2 /Kids [<< /Type /Page /Contents 11 0 R >> << /Type /Page /Contents 12 0 R /Rotate 90 >>]",
         {},
         {"/Contents 11 0 R", "/Contents 12 0 R /Rotate 90"}},
        {"an inline page's attributes are its own, not its parent's",
         "/Kids [<< /Type /Page /Contents 11 0 R /MediaBox [0 0 300 120] /Rotate 180 >> 4 0 R] /Count 2",
         {{4, "<< /Type /Page /Parent 2 0 R /Contents 12 0 R >>"}},
         {"/Contents 11 0 R /MediaBox [0 0 300 120] /Rotate 180", "/Contents 12 0 R"}},
        {"an inline node hands its attributes down",
         "/Kids [4 0 R << /Type /Pages /Rotate 90 /Kids [6 0 R << /Contents 13 0 R >>] /Count 2 >>] /Count 3",
         {{4, page4}, {6, page6}},
         {"/Contents 11 0 R", "/Contents 12 0 R /Rotate 90", "/Contents 13 0 R /Rotate 90"}},
        {"a node listing itself", "/Kids [4 0 R 2 0 R 6 0 R] /Count 3", {{4, page4}, {6, page6}},
         {"/Contents 11 0 R", "/Contents 12 0 R"}},
        {"a loop through a child", "/Kids [8 0 R] /Count 2",
         {{8, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 2 0 R 6 0 R 8 0 R] /Count 2 >>"}, {4, page4}, {6, page6}},
         {"/Contents 11 0 R", "/Contents 12 0 R"}},
        {"a subtree listed twice", "/Kids [8 0 R 4 0 R 8 0 R] /Count 5",
         {{8, "<< /Type /Pages /Parent 2 0 R /Kids [6 0 R 9 0 R] /Count 2 >>"}, {4, page4}, {6, page6},
          {9, "<< /Type /Page /Parent 8 0 R /Contents 13 0 R >>"}},
         {"/Contents 12 0 R", "/Contents 13 0 R", "/Contents 11 0 R"}},
        {"a page listed twice", "/Kids [4 0 R 6 0 R 4 0 R] /Count 3", {{4, page4}, {6, page6}},
         {"/Contents 11 0 R", "/Contents 12 0 R", "/Contents 11 0 R"}},
        {"nodes and pages without /Type", "/Kids [8 0 R 6 0 R] /Count 3",
         {{8, "<< /Parent 2 0 R /Kids [4 0 R 9 0 R] /Count 2 /Rotate 270 >>"},
          {4, "<< /Parent 8 0 R /Contents 11 0 R >>"},
          {9, "<< /Parent 8 0 R /Contents 13 0 R /Rotate 0 >>"},
          {6, "<< /Parent 2 0 R /Contents 12 0 R >>"}},
         {"/Contents 11 0 R /Rotate 270", "/Contents 13 0 R", "/Contents 12 0 R"}},
        {"an untyped node with /Count and no /Kids holds no page", "/Kids [4 0 R 9 0 R 6 0 R] /Count 2",
         {{4, page4}, {6, page6}, {9, "<< /Parent 2 0 R /Count 0 >>"}},
         {"/Contents 11 0 R", "/Contents 12 0 R"}},
        {"kids that are no page: missing, a number, a font", "/Kids [4 0 R 99 0 R 9 0 R 10 0 R 6 0 R] /Count 2",
         {{4, page4}, {6, page6}, {9, "42"}, {10, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"}},
         {"/Contents 11 0 R", "/Contents 12 0 R"}},
        {"a page with /Kids is a page", "/Kids [4 0 R 9 0 R] /Count 2",
         {{4, page4}, {6, page6}, {9, "<< /Type /Page /Parent 2 0 R /Contents 13 0 R /Kids [6 0 R] >>"}},
         {"/Contents 11 0 R", "/Contents 13 0 R"}},
    };
    return all;
}

std::unique_ptr<Document> open(const std::string &bytes, bool scan, Error *err) {
    OpenOptions o;
    o.force_scan = scan;
    return Document::open_bytes(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), o, err);
}

TEST(PageTreeReading, ReadsWhatReadersRead) {
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("pdftoppm");
    qtest::TempDir dir;
    size_t n = 0;
    for (const Case &c : cases()) {
        for (const bool packed : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (packed ? ", in an object stream" : ""));
            const std::string bytes = tree_doc(c.root, c.objs, packed);
            Error err;
            auto doc = open(bytes, false, &err);
            ASSERT_NE(doc, nullptr) << err.message;
            ASSERT_EQ(doc->page_count(), static_cast<int32_t>(c.pages.size()));
            auto scanned = open(bytes, true, &err);
            ASSERT_NE(scanned, nullptr) << err.message;
            ASSERT_EQ(scanned->page_count(), doc->page_count());

            // Every page, then each page alone, object streams kept and
            // generated; the scan's load writes the same bytes.
            std::vector<std::string> outputs;
            qtest::Lists lists;
            std::vector<int32_t> every;
            for (int32_t p = 1; p <= doc->page_count(); p++) every.push_back(p);
            std::vector<std::vector<int32_t>> selections = {every};
            for (int32_t p = 1; p <= doc->page_count(); p++) selections.push_back({p});
            for (const auto &pages : selections) {
                for (const ObjectStreams os : {ObjectStreams::preserve, ObjectStreams::generate}) {
                    WriteOptions w;
                    w.object_streams = os;
                    std::vector<uint8_t> out, again;
                    ASSERT_TRUE(doc->write(pages, w, &out, &err)) << err.message;
                    ASSERT_TRUE(scanned->write(pages, w, &again, &err)) << err.message;
                    EXPECT_TRUE(out == again) << "the scan's load writes other bytes";
                    std::string name = "o";
                    outputs.push_back(dir.file(name.append(std::to_string(n++)).append(".pdf")));
                    qtest::write_file(outputs.back(), std::string(out.begin(), out.end()));
                    lists.emplace_back(pages.begin(), pages.end());
                }
            }
            std::string npages;
            qtest::run_command("qpdf --show-npages " + qtest::shell_quote(outputs.front()), &npages);
            EXPECT_EQ(std::atoi(npages.c_str()), doc->page_count());
            const std::string reference = dir.file("reference.pdf");
            qtest::write_file(reference, reference_doc(c.pages));
            qtest::expect_outputs_match(reference, outputs, lists);

            // The exported functions' file does not exist for a tree that
            // their walk refuses (all but a page listed twice and a page
            // with /Kids).
            WriteOptions full;
            full.full = true;
            std::vector<uint8_t> out;
            const bool mended = std::string(c.what) != "a page listed twice" &&
                                std::string(c.what) != "a page with /Kids is a page";
            EXPECT_EQ(doc->pdf().tree_mended != 0, mended);
            EXPECT_EQ(doc->write(every, full, &out, &err), !mended);
            EXPECT_EQ(err.status, mended ? Status::unsupported : Status::ok) << err.message;
        }
    }
}

// An inline page's strings are encrypted with the key of the object that
// holds it: written out, they read as they were before qpdf encrypted the
// file, with per-object keys (RC4 and AES with 128-bit keys) and without
// (AES-256), the tree plain or inside an object stream.
TEST(PageTreeReading, InlinePagesOfEncryptedFiles) {
    QC_NEED_TOOL("qpdf");
    qtest::TempDir dir;
    const std::string plain = dir.file("plain.pdf");
    qtest::write_file(plain, tree_doc("/Count 2 /Kids [<< /Type /Page /Contents 11 0 R /PieceInfo << /Q << /Private "
                                      "(inline-secret) >> >> >> << /Type /Page /Contents 12 0 R >>]",
                                      {}));
    const char *methods[] = {"128 --use-aes=n", "128 --use-aes=y", "256"};
    for (const char *method : methods) {
        for (const char *streams : {"", "--object-streams=generate "}) {
            SCOPED_TRACE(std::string(method) + " " + streams);
            const std::string enc = dir.file("enc.pdf");
            ASSERT_EQ(qtest::run_command("qpdf --allow-weak-crypto " + std::string(streams) + "--encrypt user owner " +
                                         method + " -- " + qtest::shell_quote(plain) + " " + qtest::shell_quote(enc)),
                      0);
            const std::string bytes = qtest::read_file(enc);
            ASSERT_EQ(bytes.find("inline-secret"), std::string::npos) << "stored encrypted";
            OpenOptions o;
            o.password = "user";
            Error err;
            auto doc = Document::open_bytes(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), o, &err);
            ASSERT_NE(doc, nullptr) << err.message;
            ASSERT_EQ(doc->page_count(), 2);
            const int32_t first[] = {1};
            std::vector<uint8_t> out;
            ASSERT_TRUE(doc->write(first, WriteOptions{}, &out, &err)) << err.message;
            const std::string written = dir.file("out.pdf");
            qtest::write_file(written, std::string(out.begin(), out.end()));
            std::string shown;
            qtest::run_command("qpdf --qdf --object-streams=disable " + qtest::shell_quote(written) + " -", &shown);
            EXPECT_NE(shown.find("/Private (inline-secret)"), std::string::npos);
        }
    }
}

// A /Kids array that does not close inside its node (a damaged file: a
// stray "[" among the kids) holds no inline dictionaries: the keys after
// it, /Resources among them, stay the node's and its pages inherit them,
// as the strict walk and a file read on demand read them too.
TEST(PageTreeReading, AnUnclosedKidsArrayKeepsTheNodesOwnKeys) {
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("pdftoppm");
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Count 1 /Kids [4 0 R \x01 junk [0 0 612 792] /MediaBox [0 0 200 200] "
             "/Resources << /Font << /F1 3 0 R >> >> >>");
    b.obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.obj(4, page4);
    add_contents(b);
    b.xref_trailer("/Root 1 0 R");
    const std::string bytes = b.str();
    qtest::TempDir dir;
    std::vector<std::string> outputs;
    qtest::Lists lists;
    for (const bool scan : {false, true}) {
        Error err;
        auto doc = open(bytes, scan, &err);
        ASSERT_NE(doc, nullptr) << err.message;
        ASSERT_EQ(doc->page_count(), 1);
        std::vector<uint8_t> out;
        const std::vector<int32_t> first = {1};
        ASSERT_TRUE(doc->write(first, WriteOptions{}, &out, &err)) << err.message;
        const std::string text(out.begin(), out.end());
        EXPECT_NE(text.find("/F1"), std::string::npos) << "the page lost the node's /Resources";
        outputs.push_back(dir.file(scan ? "scan.pdf" : "xref.pdf"));
        qtest::write_file(outputs.back(), text);
        lists.push_back({1});
    }
    const std::string reference = dir.file("reference.pdf");
    qtest::write_file(reference, reference_doc({"/Contents 11 0 R"}));
    qtest::expect_outputs_match(reference, outputs, lists);
}

}  // namespace
