// What the product's outputs show, against what qpdf and mutool read in
// the input: a content stream whose /Length is no integer (the content
// shows), a content stream an incremental update deleted (the page is
// blank, also when the cross-reference data is damaged and the load scans
// the file), and a /Contents naming an object the file lacks (left out,
// never a null where a stream must stand).
//
// Every output passes qpdf --check without a warning and renders (with
// poppler), page for page, like the page qpdf or mutool reads: qpdf's
// rewrite of the input, or a page built with only what mutool shows of
// it. Where the load scans because the cross-reference data is damaged,
// the reference is the rewrite of the undamaged file: qpdf then rebuilds
// its table from the objects it finds and brings the deleted content back,
// which is the leak the product avoids.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "oracles.hpp"
#include "pdf_builder.hpp"
#include "product/product.hpp"

using namespace quirecut::product;

namespace {

const char *const blue_square = "0 0 1 rg 20 20 100 100 re f";
const char *const red_square = "1 0 0 rg 60 60 100 100 re f";
const char *const green_square = "0 1 0 rg 20 20 100 100 re f";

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

// A document of blank pages of the size every fixture uses.
std::string blank_pdf(int pages) {
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < pages; i++) kids += std::to_string(3 + i) + " 0 R ";
    b.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " /MediaBox [0 0 200 200] >>");
    for (int i = 0; i < pages; i++) b.obj(3 + i, "<< /Type /Page /Parent 2 0 R >>");
    b.xref_trailer("/Root 1 0 R");
    return b.str();
}

// The freed-content fixtures: page 1 shows object 4, page 2 object 5; an
// update deletes 4 (a free entry of generation 1 in its section). Built
// with classic tables or cross-reference streams; damaged so that the
// chain does not hold; or with a later update that defines 4 again (under
// generation 0, which the page's reference names).
enum class Freed { classic, streams, classic_bad_offset, classic_bad_startxref, streams_bad_startxref, restored };

std::string freed_pdf(Freed how, bool damaged = true) {
    const bool streams = how == Freed::streams || how == Freed::streams_bad_startxref;
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 /MediaBox [0 0 200 200] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
    b.stream(4, "", std::string(blue_square) + " BT /F1 1 Tf (deleted-words) Tj ET");
    b.stream(5, "", red_square);
    b.obj(6, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>");
    const int64_t first = streams ? b.xref_stream(7, "/Root 1 0 R") : b.xref_trailer("/Root 1 0 R");
    b.free_entry(4);
    const int64_t second = streams ? b.xref_stream(8, "/Root 1 0 R", first) : b.xref_trailer("/Root 1 0 R", first);
    if (how == Freed::restored) {
        b.stream(4, "", green_square);
        b.xref_trailer("/Root 1 0 R", second);
    }
    std::string bytes = b.str();
    if (!damaged) return bytes;
    if (how == Freed::classic_bad_offset) {
        // Object 1's entry in the first table points 3 bytes past its header.
        const size_t entry = bytes.find(" 00000 n", bytes.find("xref\n")) - 10;
        const int64_t off = std::stoll(bytes.substr(entry, 10));
        char digits[24];
        std::snprintf(digits, sizeof digits, "%010lld", static_cast<long long>(off + 3));
        bytes.replace(entry, 10, digits);
    } else if (how == Freed::classic_bad_startxref || how == Freed::streams_bad_startxref) {
        // The last startxref points past the file.
        const size_t sx = bytes.rfind("startxref\n") + 10;
        bytes.replace(sx, bytes.find('\n', sx) - sx, "99999999");
    }
    return bytes;
}

// A page whose content stream an update deleted shows blank, as qpdf and
// mutool show it, and nothing of that stream is in the output; the other
// page keeps its content. Also when the load falls back to the scan: the
// free entries of the sections the file holds are used.
TEST(ProductShows, ContentAnUpdateDeleted) {
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("pdftoppm");
    QC_NEED_TOOL("mutool");
    struct Case {
        const char *name;
        Freed how;
        bool from_xref;
        bool blank;
    } cases[] = {
        {"classic", Freed::classic, true, true},
        {"cross-reference streams", Freed::streams, true, true},
        {"first table misplaces an object", Freed::classic_bad_offset, false, true},
        {"startxref points nowhere", Freed::classic_bad_startxref, false, true},
        {"streams, startxref points nowhere", Freed::streams_bad_startxref, false, true},
        {"defined again by a later update", Freed::restored, true, false},
    };
    qtest::TempDir blank_dir;
    qtest::write_file(blank_dir.file("blank.pdf"), blank_pdf(1));
    const std::vector<std::string> blank = qtest::render_pages(blank_dir.file("blank.pdf"));
    ASSERT_EQ(blank.size(), 1u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qtest::TempDir dir;
        const std::string intact = freed_pdf(c.how, false);
        const std::vector<std::string> shown = qpdf_shows(dir, intact);
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[0] == blank[0], c.blank) << "qpdf shows page 1 otherwise";
        EXPECT_NE(shown[1], blank[0]);
        // mutool reads the deleted stream as null too.
        qtest::write_file(dir.file("intact.pdf"), intact);
        std::string mu;
        qtest::run_command("mutool show " + qtest::shell_quote(dir.file("intact.pdf")) + " 4", &mu);
        EXPECT_EQ(mu.find("null") != std::string::npos, c.blank) << mu;
        const std::vector<std::string> paths = expect_outputs_show(dir, freed_pdf(c.how), shown, c.from_xref);
        ASSERT_FALSE(paths.empty());
        const std::string uncompressed = qtest::read_file(paths[0]);
        EXPECT_EQ(uncompressed.find("deleted-words"), std::string::npos);
        EXPECT_EQ(uncompressed.find(blue_square), std::string::npos);
        EXPECT_EQ(uncompressed.find(green_square) != std::string::npos, !c.blank);
    }
}

// A page as qpdf's --show-object prints it (its dictionary).
std::string qpdf_object(const std::string &path, int num) {
    std::string out;
    qtest::run_command("qpdf --show-object=" + std::to_string(num) + " " + qtest::shell_quote(path), &out);
    return out;
}

// Every page of a PDF rendered by mutool, as PNM bytes.
std::vector<std::string> mutool_pages(const qtest::TempDir &dir, const std::string &path) {
    const std::string prefix = dir.file("mutool-" + std::to_string(std::hash<std::string>{}(path)));
    qtest::run_command("mutool draw -q -r 20 -o " + qtest::shell_quote(prefix + "-%d.pnm") + " " + qtest::shell_quote(path));
    std::vector<std::string> pages;
    for (int p = 1; std::filesystem::exists(prefix + "-" + std::to_string(p) + ".pnm"); p++)
        pages.push_back(qtest::read_file(prefix + "-" + std::to_string(p) + ".pnm"));
    return pages;
}

// A /Contents that names an object the file lacks (or no stream): the
// reference is left out of the array, and the key goes when nothing is
// left. qpdf refuses a null in a /Contents array (and skips it, as mutool
// does; poppler then shows nothing of the page); a bare null value equals
// no /Contents, and is not written either. What qpdf and mutool show is
// the page with only the streams that are there: mutool renders the input
// as that page, and the outputs render (with poppler) like it.
TEST(ProductShows, ContentsNamingNoStream) {
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("pdftoppm");
    QC_NEED_TOOL("mutool");
    struct Case {
        const char *contents;
        const char *kept;     // the input's /Contents with only its streams, "" for none
        const char *written;  // the output page's /Contents as qpdf prints it, "" for none
    } cases[] = {
        {"9 0 R", "", ""},
        {"[9 0 R 4 0 R]", "[4 0 R]", "[ 4 0 R ]"},
        {"[4 0 R 9 0 R 5 0 R]", "[4 0 R 5 0 R]", "[ 4 0 R 5 0 R ]"},
        {"[9 0 R 10 0 R]", "", ""},
        {"7 0 R", "[4 0 R]", "[ 4 0 R ]"},  // an array by reference holding a missing object
        {"8 0 R", "", ""},                  // a dictionary
        {"[8 0 R 4 0 R null]", "[4 0 R]", "[ 4 0 R ]"},
        {"[4 0 R 5 0 R]", "[4 0 R 5 0 R]", "[ 4 0 R 5 0 R ]"},  // nothing missing: as it was
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.contents);
        qtest::TempDir dir;
        auto make = [](const std::string &contents) {
            qtest::PdfBuilder b;
            b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
            b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>");
            b.obj(3, "<< /Type /Page /Parent 2 0 R" + (contents.empty() ? "" : " /Contents " + contents) + " >>");
            b.stream(4, "", blue_square);
            b.stream(5, "", red_square);
            b.obj(7, "[9 0 R 4 0 R]");
            b.obj(8, "<< /Length 3 >>");
            b.xref_trailer("/Root 1 0 R");
            return b.str();
        };
        const std::string input = dir.file("input.pdf"), kept = dir.file("kept.pdf");
        qtest::write_file(input, make(c.contents));
        qtest::write_file(kept, make(c.kept));
        const std::vector<std::string> mutool_shows = mutool_pages(dir, input);
        ASSERT_EQ(mutool_shows.size(), 1u);
        EXPECT_TRUE(mutool_shows == mutool_pages(dir, kept)) << "mutool shows the input otherwise";
        const std::vector<std::string> paths = expect_outputs_show(dir, make(c.contents), qtest::render_pages(kept), true);
        ASSERT_FALSE(paths.empty());
        const std::string page = qpdf_object(paths[0], 3);
        const size_t at = page.find("/Contents ");
        EXPECT_EQ(at == std::string::npos ? std::string() : page.substr(at + 10, page.find(" /", at + 10) - at - 10),
                  c.written)
            << page;
        EXPECT_EQ(qtest::read_file(paths[0]).find("/Contents null"), std::string::npos);
    }
}

}  // namespace
