// What the product's outputs show, against what qpdf reads in the input:
// a content stream whose /Length is no integer shows its content.
//
// Every output passes qpdf --check without a warning and renders (with
// poppler), page for page, like qpdf's rewrite of the input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oracles.hpp"
#include "pdf_builder.hpp"
#include "product/product.hpp"

using namespace quirecut::product;

namespace {

const char *const blue_square = "0 0 1 rg 20 20 100 100 re f";

// The renderings of qpdf's rewrite of `reference` (qpdf exits 0 or, for
// what it repaired, 3).
std::vector<std::string> qpdf_shows(const qtest::TempDir &dir, const std::string &reference) {
    const std::string in = dir.file("reference-in.pdf"), out = dir.file("reference.pdf");
    qtest::write_file(in, reference);
    std::string log;
    const int rc = qtest::run_command("qpdf " + qtest::shell_quote(in) + " " + qtest::shell_quote(out), &log);
    EXPECT_TRUE(rc == 0 || rc == 3) << log;
    return qtest::render_pages(out);
}

// Every page of input, written in each cross-reference form, with and
// without compression: each output passes qpdf --check without a warning
// and renders like `shown`. Returns the outputs' paths (the uncompressed
// ones first).
std::vector<std::string> expect_outputs_show(const qtest::TempDir &dir, const std::string &input,
                                             const std::vector<std::string> &shown, bool from_xref) {
    Error err;
    auto doc = Document::open_bytes(reinterpret_cast<const uint8_t *>(input.data()), input.size(), OpenOptions{}, &err);
    EXPECT_NE(doc, nullptr) << err.message;
    if (doc == nullptr) return {};
    EXPECT_EQ(doc->loaded_from_xref(), from_xref);
    std::vector<int32_t> pages;
    for (int32_t p = 1; p <= doc->page_count(); p++) pages.push_back(p);
    std::vector<std::string> paths;
    for (bool compress : {false, true})
        for (ObjectStreams os : {ObjectStreams::disable, ObjectStreams::generate}) {
            WriteOptions wo;
            wo.object_streams = os;
            wo.compress_streams = compress;
            std::vector<uint8_t> out;
            EXPECT_TRUE(doc->write(pages, wo, &out, &err)) << err.message;
            paths.push_back(dir.file("out" + std::to_string(paths.size()) + ".pdf"));
            qtest::write_file(paths.back(), std::string(out.begin(), out.end()));
        }
    EXPECT_EQ(qtest::qpdf_check_files(paths), "");
    const auto rendered = qtest::render_files(paths);
    for (size_t i = 0; i < paths.size(); i++) {
        EXPECT_EQ(rendered[i].size(), shown.size()) << paths[i];
        for (size_t p = 0; p < shown.size() && p < rendered[i].size(); p++)
            EXPECT_TRUE(rendered[i][p] == shown[p]) << paths[i] << " page " << p + 1 << " is not what qpdf shows";
    }
    return paths;
}

// A page whose content stream's /Length is no integer: readers find the
// data's end at "endstream", and so must the output's /Length, which was
// written in place of that value ("/Length()" became "/Length43", a key
// with no value, and the page blank).
TEST(ProductShows, ContentWhoseLengthIsNoInteger) {
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("pdftoppm");
    for (const char *length : {"()", "<>", "[]", "<< >>", "/L", "(12)", "[1 0 R]"}) {
        SCOPED_TRACE(length);
        qtest::TempDir dir;
        auto make = [](const std::string &dict) {
            qtest::PdfBuilder b;
            b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
            b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>");
            b.obj(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
            b.obj(4, dict + "\nstream\n" + blue_square + "\nendstream");
            b.xref_trailer("/Root 1 0 R");
            return b.str();
        };
        const std::vector<std::string> shown = qpdf_shows(dir, make(std::string("<< /Length ") + length + " >>"));
        // qpdf shows the content, as the same stream with its right /Length.
        qtest::write_file(dir.file("right.pdf"), make("<< /Length " + std::to_string(std::string(blue_square).size()) + " >>"));
        ASSERT_EQ(shown, qtest::render_pages(dir.file("right.pdf")));
        expect_outputs_show(dir, make(std::string("<< /Length ") + length + " >>"), shown, true);
    }
}

}  // namespace
