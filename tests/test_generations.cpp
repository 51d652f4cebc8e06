// Generation numbers: the object scan records each header's generation, and
// every output writes each object under its own generation (header and
// cross-reference entry), so that references which kept theirs still find
// it. Checked on an incremental update whose new definitions reuse object
// numbers with generation 1, byte by byte and through qpdf and pdftoppm.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "doc.hpp"
#include "load/load.hpp"
#include "load/phases.hpp"
#include "operations.hpp"
#include "oracles.hpp"
#include "pdf_builder.hpp"
#include "product/product.hpp"
#include "quirecut.h"
#include "write/assemble.hpp"

using namespace quirecut;

namespace {

// Two pages. The update frees objects 4, 5, 6 and 8 and defines them again
// with generation 1: page 1's content and font, page 2 itself (listed in
// /Kids as "6 1 R") and the tree node's resources (inherited by page 2 as
// "8 1 R"), which name a new font 10. The old definitions stay in the file.
std::string incremental_update() {
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 /MediaBox [0 0 200 200] /Resources 8 0 R >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>");
    b.stream(4, "", "BT /F1 24 Tf 20 100 Td (old one) Tj ET");
    b.obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.obj(6, "<< /Type /Page /Parent 2 0 R /Contents 7 0 R >>");
    b.stream(7, "", "BT /F2 24 Tf 20 100 Td (page two) Tj 0 0 m 150 150 l S ET");
    b.obj(8, "<< /Font << /F2 9 0 R >> >>");
    b.obj(9, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
    int64_t first = b.xref_trailer("/Root 1 0 R");
    b.stream(4, "", "BT /F1 30 Tf 20 60 Td (new one) Tj ET 10 10 m 190 30 l S", 1);
    b.obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Bold >>", 1);
    b.obj(3, "<< /Type /Page /Parent 2 0 R /Contents 4 1 R /Resources << /Font << /F1 5 1 R >> >> >>");
    b.obj(6, "<< /Type /Page /Parent 2 0 R /Contents 7 0 R /Rotate 90 >>", 1);
    b.obj(8, "<< /Font << /F2 10 0 R >> >>", 1);
    b.obj(10, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Italic >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R 6 1 R] /Count 2 /MediaBox [0 0 200 200] /Resources 8 1 R >>");
    b.xref_trailer("/Root 1 0 R", first);
    return b.str();
}

// "N G obj" for each object header in out, by number.
std::map<int64_t, int> written_generations(const std::string &out) {
    std::map<int64_t, int> gens;
    for (size_t at = out.find(" obj\n"); at != std::string::npos; at = out.find(" obj\n", at + 1)) {
        size_t line = out.rfind('\n', at);
        line = line == std::string::npos ? 0 : line + 1;
        long long num = 0;
        int gen = 0;
        if (std::sscanf(out.c_str() + line, "%lld %d obj", &num, &gen) == 2) gens[num] = gen;
    }
    return gens;
}

// The cross-reference entries of out, by number: offset and generation of
// in-use entries.
std::map<int64_t, std::pair<int64_t, int>> xref_entries(const std::string &out) {
    std::map<int64_t, std::pair<int64_t, int>> entries;
    size_t x = out.rfind("\nxref\n0 ");
    if (x == std::string::npos) return entries;
    size_t table = out.find('\n', x + 6) + 1;
    int64_t count = std::stoll(out.substr(x + 8));
    for (int64_t k = 0; k < count; k++) {
        std::string e = out.substr(table + 20 * static_cast<size_t>(k), 20);
        if (e.size() == 20 && e[17] == 'n') entries[k] = {std::stoll(e.substr(0, 10)), std::stoi(e.substr(11, 5))};
    }
    return entries;
}

TEST(Generations, TheScanRecordsEachHeadersGeneration) {
    struct Case {
        const char *header;
        int32_t gen;
    } cases[] = {
        {"12 0 obj", 0},
        {"12 1 obj", 1},
        {"12 00007 obj", 7},
        {"12 65535 obj", 65535},
        {"12 65536 obj", 0},  // beyond what a cross-reference entry holds
        {"12 99999999999999999999999 obj", 0},
        {"12 000000000000000000000000001 obj", 1},
    };
    for (const auto &c : cases) {
        std::string bytes = std::string("%PDF-1.4\n") + c.header + " << /A 1 >> endobj\n";
        PdfDoc doc;
        doc.len = static_cast<int64_t>(bytes.size());
        doc.data.reset(new uint8_t[bytes.size()]);
        std::copy(bytes.begin(), bytes.end(), doc.data.get());
        load_scan_objects(&doc);
        ASSERT_EQ(doc.obj_count(), 1) << c.header;
        EXPECT_EQ(doc.objs[0].num, 12) << c.header;
        EXPECT_EQ(doc.objs[0].gen, c.gen) << c.header;
        doc_free(&doc);
    }
}

// Each written object carries the generation of the definition the table
// chose, in its header and its cross-reference entry; the new catalog and
// tree node are generation 0; new references to pages and inherited
// resources name the generations written.
TEST(Generations, OutputsWriteEachObjectsOwnGeneration) {
    qtest::TempDir dir;
    const std::string in = dir.file("in.pdf");
    qtest::write_file(in, incremental_update());
    const std::string out = dir.file("full.pdf");
    ASSERT_EQ(split_range(in.c_str(), 1, 2, out.c_str()), 1) << quirecut_last_error();
    const std::string text = qtest::read_file(out);
    std::map<int64_t, int> gens = written_generations(text);
    const std::map<int64_t, int> want = {{2, 0}, {3, 0}, {4, 1}, {5, 1}, {6, 1}, {7, 0},
                                         {8, 1}, {10, 0}, {11, 0}, {12, 0}};
    EXPECT_EQ(gens, want);
    auto entries = xref_entries(text);
    for (const auto &[num, gen] : gens) {
        ASSERT_TRUE(entries.count(num)) << num;
        EXPECT_EQ(entries[num].second, gen) << num;
        std::string head = std::to_string(num) + " " + std::to_string(gen) + " obj\n";
        EXPECT_EQ(text.compare(static_cast<size_t>(entries[num].first), head.size(), head), 0) << num;
    }
    EXPECT_NE(text.find("/Kids [3 0 R 6 1 R]"), std::string::npos);
    EXPECT_NE(text.find("/Resources 8 1 R"), std::string::npos);  // inherited by page 2
    EXPECT_EQ(text.find("(old one)"), std::string::npos);
}

// The incremental update through every export and the compact operations:
// each output passes qpdf --check and renders page by page like the input.
TEST(Generations, IncrementalUpdateSplitsLikeTheInputRenders) {
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("pdftoppm");
    qtest::TempDir dir;
    const std::string in = dir.file("in.pdf");
    qtest::write_file(in, incremental_update());
    // The input itself is what the oracles read: two pages, the new ones.
    std::string npages;
    ASSERT_EQ(qtest::run_command("qpdf --show-npages " + qtest::shell_quote(in), &npages), 0);
    ASSERT_EQ(std::atoi(npages.c_str()), 2);
    ASSERT_EQ(quirecut_page_count(in.c_str()), 2) << quirecut_last_error();
    const std::vector<int> rendered_differently = {1, 2};
    ASSERT_NE(qtest::render_pages(in)[0], qtest::render_pages(in)[1]);

    const std::string all = dir.file("all"), every = dir.file("every"), compact_all = dir.file("compact");
    ASSERT_EQ(quirecut_all(in.c_str(), all.c_str()), 1) << quirecut_last_error();
    ASSERT_EQ(quirecut_every_n(in.c_str(), 2, every.c_str()), 1) << quirecut_last_error();
    // The product writer renumbers: references of any generation resolve to
    // the objects it writes.
    quirecut::product::Error err;
    auto doc = quirecut::product::Document::open_file(in.c_str(), {}, &err);
    ASSERT_NE(doc, nullptr) << err.message;
    std::filesystem::create_directories(compact_all);
    for (int32_t page = 1; page <= 2; page++) {
        std::vector<uint8_t> bytes;
        const int32_t one[] = {page};
        ASSERT_TRUE(doc->write(one, {}, &bytes, &err)) << err.message;
        qtest::write_file(compact_all + "/page_00" + std::to_string(page) + ".pdf",
                          std::string(bytes.begin(), bytes.end()));
    }
    const int both[] = {2, 1}, first[] = {1};
    const std::string range = dir.file("range.pdf"), pages = dir.file("pages.pdf"), removed = dir.file("rm.pdf");
    const std::string compact_pages = dir.file("compact-pages.pdf");
    ASSERT_EQ(quirecut_range(in.c_str(), 2, 2, range.c_str()), 1) << quirecut_last_error();
    ASSERT_EQ(quirecut_pages(in.c_str(), both, 2, pages.c_str()), 1) << quirecut_last_error();
    ASSERT_EQ(quirecut_remove(in.c_str(), first, 1, removed.c_str()), 1) << quirecut_last_error();
    {
        std::vector<uint8_t> bytes;
        const int32_t list[] = {2, 1};
        ASSERT_TRUE(doc->write(list, {}, &bytes, &err)) << err.message;
        qtest::write_file(compact_pages, std::string(bytes.begin(), bytes.end()));
    }
    qtest::expect_outputs_match(in,
                                {all + "/page_001.pdf", all + "/page_002.pdf", every + "/split_001.pdf",
                                 compact_all + "/page_001.pdf", compact_all + "/page_002.pdf", range, pages, removed,
                                 compact_pages},
                                {{1}, {2}, {1, 2}, {1}, {2}, {2}, {2, 1}, {2}, {2, 1}});
}

// An object defined under two generations: the table's choice (the later
// definition) is written with its generation, and a reference to the other
// generation reads as null, as it does in the input.
TEST(Generations, TheConsolidationsChoiceStands) {
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /A 4 0 R /B 4 2 R >>");
    b.obj(4, "(two)", 2);
    b.obj(4, "(three)", 3);
    b.xref_trailer("/Root 1 0 R");
    qtest::TempDir dir;
    const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    qtest::write_file(in, b.str());
    ASSERT_EQ(quirecut_range(in.c_str(), 1, 1, out.c_str()), 1) << quirecut_last_error();
    const std::string text = qtest::read_file(out);
    EXPECT_EQ(written_generations(text)[4], 3);
    EXPECT_EQ(xref_entries(text)[4].second, 3);
    EXPECT_EQ(text.find("(two)"), std::string::npos);
    EXPECT_NE(text.find("4 3 obj\n(three)"), std::string::npos);
}

// Objects taken from object streams have generation 0, whatever the
// container's generation; a document without generations above 0 is
// written exactly as before (every header "N 0 obj", every entry 00000).
TEST(Generations, ObjectStreamObjectsAreGenerationZero) {
    qtest::PdfBuilder b;
    b.raw("10 4 obj\n");
    std::string table = "3 0 ";
    std::string plain = table + "<< /Type /Page /Parent 2 0 R >>";
    std::string z = qtest::zlib_compress(plain);
    b.raw("<< /Type /ObjStm /N 1 /First " + std::to_string(table.size()) + " /Filter /FlateDecode /Length " +
          std::to_string(z.size()) + " >>\nstream\n" + z + "\nendstream\nendobj\n");
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.xref_trailer("/Root 1 0 R");
    qtest::TempDir dir;
    const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    qtest::write_file(in, b.str());
    PdfDoc doc;
    ASSERT_EQ(doc_load(in.c_str(), &doc), 0) << quirecut_last_error();
    EXPECT_EQ(doc.has_generations, 0);  // the container is not in the table
    int32_t k = doc_find_obj(doc, 3);
    ASSERT_GE(k, 0);
    EXPECT_EQ(doc.objs[k].in_objstm, 1);
    EXPECT_EQ(doc.objs[k].gen, 0);
    doc_free(&doc);
    ASSERT_EQ(quirecut_range(in.c_str(), 1, 1, out.c_str()), 1) << quirecut_last_error();
    const std::string text = qtest::read_file(out);
    for (const auto &[num, gen] : written_generations(text)) EXPECT_EQ(gen, 0) << num;
    for (const auto &[num, entry] : xref_entries(text)) EXPECT_EQ(entry.second, 0) << num;
}

}  // namespace
