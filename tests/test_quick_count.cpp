// Counting pages from the page tree's root with the file read on demand.
//
// Counts are compared with qpdf's: the root's /Count it reports, and the
// pages it finds by walking the tree, which agree on a sound file. The
// reader runs on a guarded window, where the blocks not read are not
// accessible: a read of bytes it did not ask for faults the test. Files
// whose cross-reference data or root do not check out must give no quick
// count, and quirecut_doc_count_file must then count them by the walk.
#include <map>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "corpus.hpp"
#include "crypt_fixtures.hpp"
#include "oracles.hpp"
#include "pdf_builder.hpp"
#include "product/file_window.hpp"
#include "product/quick_count.hpp"
#include "quirecut_doc.h"

namespace {

using quirecut::product::FileWindow;
using quirecut::product::quick_page_count;

// The quick count of the file at path on a guarded window (-2 when it
// cannot be opened), and the bytes the count read.
int64_t quick(const std::string &path, int64_t *bytes_read = nullptr) {
    FileWindow w;
    if (!w.open(path.c_str(), true)) return -2;
    const int64_t n = quick_page_count(&w);
    if (bytes_read != nullptr) *bytes_read = w.bytes_read();
    return n;
}

// quirecut_doc_count_file's count, or -1 with the message in *why.
int32_t count_file(const std::string &path, bool scan, const char *password = nullptr, std::string *why = nullptr) {
    quirecut_doc *doc = quirecut_doc_new();
    quirecut_open_options o;
    quirecut_open_options_init(&o);
    o.force_scan = scan ? 1 : 0;
    o.password = password;
    int32_t n = -1;
    if (quirecut_doc_count_file(doc, path.c_str(), &o, &n) != QUIRECUT_OK && why != nullptr) *why = quirecut_doc_error(doc);
    EXPECT_EQ(quirecut_doc_page_count(doc), -1) << "the handle holds no document afterwards";
    quirecut_doc_free(doc);
    return n;
}

// qpdf's page count: --show-npages, which takes the root's /Count as PDF
// readers do, or, walked, the pages its JSON lists (-1 when qpdf fails).
int qpdf_pages(const std::string &path, bool walked = false) {
    std::string out;
    const std::string cmd = walked ? "qpdf --json --json-key=pages " + qtest::shell_quote(path) +
                                         " 2>/dev/null | grep -c pageposfrom1"
                                   : "qpdf --show-npages " + qtest::shell_quote(path) + " 2>/dev/null";
    qtest::run_command("{ " + cmd + "; }", &out);
    return out.empty() || !std::isdigit(static_cast<unsigned char>(out[0])) ? -1 : std::atoi(out.c_str());
}

// One page, then `fillers` objects "null" numbered from 5 up, listed in a
// classic table whose entries end with `eol` (two bytes make the usual
// 20-byte entries) or in an uncompressed cross-reference stream.
std::string filler_pdf(int fillers, const std::string &eol, bool xref_stream) {
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
    b.stream(4, "", "0 0 m 100 100 l S");
    std::string bytes = b.str();
    std::vector<size_t> offsets = {0};
    for (int n = 1; n <= 4; n++) offsets.push_back(bytes.find(std::to_string(n) + " 0 obj"));
    for (int n = 5; n < 5 + fillers; n++) {
        offsets.push_back(bytes.size());
        bytes += std::to_string(n) + " 0 obj\nnull\nendobj\n";
    }
    const size_t size = offsets.size() + (xref_stream ? 1 : 0);
    const size_t at = bytes.size();
    if (xref_stream) {
        offsets.push_back(at);
        std::string rows;
        for (size_t n = 0; n < size; n++) {
            const uint64_t off = n == 0 ? 0 : offsets[n];
            rows += static_cast<char>(n == 0 ? 0 : 1);
            for (int s = 24; s >= 0; s -= 8) rows += static_cast<char>((off >> s) & 0xFF);
            rows += n == 0 ? std::string("\xff\xff", 2) : std::string(2, '\0');
        }
        bytes += std::to_string(size - 1) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(size) +
                 " /W [1 4 2] /Root 1 0 R /Length " + std::to_string(rows.size()) + " >>\nstream\n" + rows +
                 "\nendstream\nendobj\n";
    } else {
        bytes += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f" + eol;
        char line[32];
        for (size_t n = 1; n < size; n++) {
            std::snprintf(line, sizeof line, "%010zu 00000 n", offsets[n]);
            bytes += line + eol;
        }
        bytes += "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R >>\n";
    }
    return bytes + "startxref\n" + std::to_string(at) + "\n%%EOF\n";
}

// Files written by producers, and chains built by hand: the quick count is
// taken and equals qpdf's walk; the C function gives it too.
TEST(QuickCount, CountsAsTheWalkDoes) {
    QC_NEED_TOOL("qpdf");
    qtest::TempDir dir;
    std::vector<std::pair<std::string, std::string>> files = {
        {"simple", qtest::simple_pdf(4)},
        {"nested tree", qtest::tree_pdf(13)},
        {"object streams", qtest::annotated_pdf(true)},
        {"table over several spans", filler_pdf(70000, " \n", false)},
        {"table of long entries", filler_pdf(70000, "  \r\n", false)},
        {"stream over several spans", filler_pdf(200000, "", true)},
    };
    {
        // An update adding a page in a new root node, by a classic section
        // whose /Prev leads back.
        qtest::PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>");
        b.obj(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
        b.stream(4, "", "0 0 m 100 100 l S");
        const int64_t first = b.xref_trailer("/Root 1 0 R");
        b.obj(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 /MediaBox [0 0 200 200] >>");
        b.obj(5, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
        b.xref_trailer("/Root 1 0 R", first);
        files.emplace_back("classic update", b.str());
    }
    {
        // The root node in an object stream, found through a
        // cross-reference stream.
        qtest::PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object_stream(7, {{2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 200] >>"}});
        b.obj(3, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>");
        b.obj(4, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>");
        b.stream(5, "", "0 0 m 100 100 l S");
        b.xref_stream(8, "/Root 1 0 R");
        files.emplace_back("root in an object stream", b.str());
    }
    {
        // The root node last in an object stream of some 350 KB, its
        // /Length indirect: the stream's data runs past the first block.
        qtest::PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        std::vector<std::pair<int64_t, std::string>> packed;
        std::mt19937 rng(7);
        for (int n = 10; n < 310; n++) {
            std::string text(2000, 'a');
            for (char &c : text) c = static_cast<char>('a' + rng() % 26);
            packed.emplace_back(n, "(" + text + ")");
        }
        packed.emplace_back(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>");
        b.object_stream(7, packed);
        b.obj(3, "<< /Type /Page /Parent 2 0 R >>");
        b.xref_stream(8, "/Root 1 0 R");
        std::string bytes = b.str();
        const size_t len = bytes.find("/Length ", bytes.find("7 0 obj")) + 8;
        const size_t end = bytes.find_first_of(" >", len);
        const std::string value = bytes.substr(len, end - len);
        ASSERT_GE(value.size(), 5u);
        bytes.replace(len, end - len, "9 0 R" + std::string(value.size() - 5, ' '));  // offsets kept
        // The length object after the end, with a classic update listing it.
        const size_t at = bytes.size();
        const size_t prev = std::stoul(bytes.substr(bytes.rfind("startxref\n") + 10));
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", at);
        bytes += "9 0 obj\n" + value + "\nendobj\n";
        const size_t xref_at = bytes.size();
        bytes += "xref\n9 1\n" + std::string(line) + "trailer\n<< /Size 10 /Root 1 0 R /Prev " + std::to_string(prev) +
                 " >>\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
        files.emplace_back("root in a large object stream", bytes);
    }
    const size_t built = files.size();
    const std::vector<std::pair<std::string, std::string>> rewrites = {
        {"objstm", "--object-streams=generate"}, {"qdf", "--qdf"}, {"linearized", "--linearize"},
        {"linearized objstm", "--linearize --object-streams=generate"}};
    for (size_t k = 0; k < 3; k++) {
        const std::string in = dir.file("in.pdf");
        qtest::write_file(in, files[k].second);
        for (const auto &[tag, args] : rewrites) {
            const std::string out = dir.file("out.pdf");
            ASSERT_EQ(qtest::run_command("qpdf " + args + " " + qtest::shell_quote(in) + " " + qtest::shell_quote(out)), 0);
            files.emplace_back(files[k].first + ", qpdf " + tag, qtest::read_file(out));
        }
    }
    ASSERT_GT(files.size(), built);
    for (size_t k = 0; k < files.size(); k++) {
        SCOPED_TRACE(files[k].first);
        const std::string path = dir.file("f" + std::to_string(k) + ".pdf");
        qtest::write_file(path, files[k].second);
        const int want = qpdf_pages(path);
        ASSERT_GT(want, 0);
        ASSERT_EQ(qpdf_pages(path, true), want);
        int64_t read = 0;
        EXPECT_EQ(quick(path, &read), want);
        EXPECT_LE(read, static_cast<int64_t>(files[k].second.size()));
        EXPECT_EQ(count_file(path, false), want);
        EXPECT_EQ(count_file(path, true), want);
    }
}

// A large document is counted from a few of its blocks.
TEST(QuickCount, ReadsOnlyTheChainAndTheRoot) {
    qtest::TempDir dir;
    const std::string path = dir.file("big.pdf");
    const std::string bytes = filler_pdf(400000, "\r\n", false);  // 400,000 objects after the page
    qtest::write_file(path, bytes);
    int64_t read = 0;
    EXPECT_EQ(quick(path, &read), 1);
    // The table (20 bytes per entry) and the blocks of the first objects.
    EXPECT_LT(read, 401000 * 20 + 8 * FileWindow::block);
    EXPECT_LT(read, static_cast<int64_t>(bytes.size()) / 2);
    // A single classic table in 20-byte rows: the rows of the catalog and
    // the root node are found by position, and the rest of the table
    // (8 MB) is not read.
    EXPECT_LT(read, 8 * FileWindow::block);
}

// A classic table read by the position of its rows: what one row says,
// each row read checked, and a table not in 20-byte rows read whole. The
// count is qpdf's in every case, and quirecut_doc_count_file's.
TEST(QuickCount, ClassicRowsByPosition) {
    QC_NEED_TOOL("qpdf");
    qtest::TempDir dir;
    const std::string good = qtest::simple_pdf(4);
    const size_t xref = good.rfind("\nxref\n") + 1;
    const size_t first_entry = good.find(" 00000 n", xref) - 10;
    auto entry = [&](int num) { return first_entry + static_cast<size_t>(num - 1) * 20; };
    const size_t trailer = good.find("trailer", xref);
    const int size = static_cast<int>((trailer - first_entry) / 20) + 1;
    struct Case {
        std::string what, bytes;
        int64_t quick;  // the quick count, -1 for none
    };
    std::vector<Case> cases;
    {
        // "0 1", "1 2" and "3 (size - 3)": the rows split in subsections.
        std::string b = good;
        b.replace(entry(3), 0, "3 " + std::to_string(size - 3) + "\n");
        const size_t line = b.rfind('\n', entry(1) - 2) + 1;
        b.replace(line, entry(1) - line, "1 2\n");
        cases.push_back({"three subsections", b, 4});
    }
    {
        // Object 3 (the font) listed in a subsection of its own, free,
        // before the in-use row of the whole table: the in-use row decides.
        std::string b = good;
        b.replace(xref + 5, 0, "3 1\n0000000000 00001 f \n");
        cases.push_back({"a free row before the in-use one", b, 4});
    }
    {
        // A content stream's row damaged: only the rows of the catalog and
        // the root node are read, and they check out. (The whole chain does
        // not read; qpdf mends the table.)
        std::string b = good;
        b.replace(entry(5), 10, "00000x0000");
        cases.push_back({"another object's row damaged", b, 4});
    }
    {
        // Rows of 21 bytes from object 5 on: "trailer" is not where 20-byte
        // rows put it, and the table is read token by token.
        std::string b = good;
        for (int n = size - 1; n >= 5; n--) b.insert(entry(n) + 18, " ");
        cases.push_back({"rows of another length", b, 4});
    }
    {
        // The catalog's row not in the fixed layout (its offset in nine
        // digits and a space): read token by token, as the chain reads it.
        std::string b = good;
        b.replace(entry(1), 10, " " + good.substr(entry(1) + 1, 9));
        cases.push_back({"the catalog's row laid out otherwise", b, 4});
    }
    {
        // The root node's row names a free object: no quick count.
        std::string b = good;
        b[entry(2) + 17] = 'f';
        cases.push_back({"the root node's row free", b, -1});
    }
    for (size_t k = 0; k < cases.size(); k++) {
        SCOPED_TRACE(cases[k].what);
        ASSERT_NE(cases[k].bytes, good);
        const std::string path = dir.file("r" + std::to_string(k) + ".pdf");
        qtest::write_file(path, cases[k].bytes);
        EXPECT_EQ(quick(path), cases[k].quick);
        const int want = qpdf_pages(path);
        if (cases[k].quick > 0) {
            EXPECT_EQ(want, cases[k].quick);
        }
        std::string why;
        const int32_t got = count_file(path, false, nullptr, &why);
        if (want > 0) {
            EXPECT_EQ(got, want) << why;
        }
    }
}

// A cross-reference stream read by the position of its rows: several
// /Index subsections, a type field of width 0, PNG Up rows or none,
// compressed or not; a damaged stream or an odd layout gives no rows
// count, and the file is still counted as qpdf counts it.
TEST(QuickCount, StreamRowsByPosition) {
    QC_NEED_TOOL("qpdf");
    qtest::TempDir dir;
    // Catalog 1, root node 2 in object stream 7 (unless plain), pages 3
    // and 4, a content stream 5; the cross-reference stream is object 8.
    struct Layout {
        std::string what;
        bool type_field, flate, png, plain_root;
        std::string damage;  // "png": an unknown filter byte; "short": rows cut; "data": Deflate data garbled
        int64_t rows;        // the rows count, -1 for none
    };
    const std::vector<Layout> layouts = {
        {"three subsections, compressed, PNG Up rows", true, true, true, false, "", 2},
        {"a type field of width 0", false, false, false, true, "", 2},
        {"a type field of width 0, compressed, PNG Up rows", false, true, true, true, "", 2},
        {"rows stored as they are", true, false, false, false, "", 2},
        {"rows compressed without a predictor", true, true, false, false, "", 2},
        {"an unknown PNG filter byte", true, true, true, false, "png", -1},
        {"rows cut short", true, false, false, false, "short", -1},
        {"the Deflate data damaged", true, true, true, false, "data", -1},
    };
    for (size_t k = 0; k < layouts.size(); k++) {
        const Layout &l = layouts[k];
        SCOPED_TRACE(l.what);
        std::string bytes = "%PDF-1.5\n";
        std::map<int64_t, std::pair<int, int64_t>> rows;  // num -> type, field 2 (field 3 below)
        std::map<int64_t, int64_t> third;
        auto obj = [&](int64_t n, const std::string &body) {
            rows[n] = {1, static_cast<int64_t>(bytes.size())};
            third[n] = 0;
            bytes += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
        };
        obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        const std::string node = "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 200] >>";
        if (l.plain_root) {
            obj(2, node);
        } else {
            const std::string text = "9 0 2 7 (nine) " + node;
            obj(7, "<< /Type /ObjStm /N 2 /First 8 /Length " + std::to_string(text.size()) + " >>\nstream\n" + text +
                       "\nendstream");
            rows[9] = {2, 7};
            third[9] = 0;
            rows[2] = {2, 7};
            third[2] = 1;
        }
        obj(3, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>");
        obj(4, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>");
        obj(5, "<< /Length 17 >>\nstream\n0 0 m 100 100 l S\nendstream");
        const int64_t at = static_cast<int64_t>(bytes.size());
        rows[8] = {1, at};
        third[8] = 0;
        // Subsections 0-2, 3-5 and 7-9 (6 is not listed); without a type
        // field every row listed is in use, so object 0 and the free ones
        // are left out.
        const std::vector<std::pair<int64_t, int64_t>> index =
            l.type_field ? std::vector<std::pair<int64_t, int64_t>>{{0, 3}, {3, 3}, {7, 3}}
                         : std::vector<std::pair<int64_t, int64_t>>{{1, 5}, {8, 1}};
        const int width = (l.type_field ? 1 : 0) + 4 + 2;
        std::string data, prev(static_cast<size_t>(width), '\0');
        for (const auto &[first, count] : index)
            for (int64_t n = first; n < first + count; n++) {
                std::string row;
                const auto it = rows.find(n);
                const int type = it == rows.end() ? 0 : it->second.first;
                const int64_t f2 = it == rows.end() ? 0 : it->second.second;
                const int64_t f3 = it == rows.end() ? (n == 0 ? 65535 : 0) : third[n];
                if (l.type_field) row += static_cast<char>(type);
                for (int s = 24; s >= 0; s -= 8) row += static_cast<char>((f2 >> s) & 0xFF);
                row += static_cast<char>((f3 >> 8) & 0xFF);
                row += static_cast<char>(f3 & 0xFF);
                if (l.png) {
                    data += static_cast<char>(l.damage == "png" && n == 1 ? 7 : 2);
                    for (int c = 0; c < width; c++) data += static_cast<char>(row[static_cast<size_t>(c)] - prev[static_cast<size_t>(c)]);
                    prev = row;
                } else {
                    data += row;
                }
            }
        if (l.damage == "short") data.resize(data.size() - 3);
        if (l.flate) data = qtest::zlib_compress(data);
        if (l.damage == "data") {
            ASSERT_GT(data.size(), 12u);
            for (size_t c = 2; c < data.size() - 4; c++) data[c] = static_cast<char>(0xff);
        }
        std::string idx;
        for (const auto &[first, count] : index) idx += std::to_string(first) + " " + std::to_string(count) + " ";
        bytes += "8 0 obj\n<< /Type /XRef /Size " + std::string(l.plain_root ? "9" : "10") + " /Index [" + idx + "] /W [" + (l.type_field ? "1" : "0") +
                 " 4 2] /Root 1 0 R" + (l.flate ? " /Filter /FlateDecode" : "") + (l.png ? " /DecodeParms << /Predictor 12 /Columns " + std::to_string(width) + " >>" : "") +
                 " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\nstartxref\n" +
                 std::to_string(at) + "\n%%EOF\n";
        const std::string path = dir.file("s" + std::to_string(k) + ".pdf");
        qtest::write_file(path, bytes);
        {
            FileWindow w;
            ASSERT_TRUE(w.open(path.c_str(), true));
            EXPECT_EQ(quirecut::product::stream_rows_page_count(&w), l.rows);
        }
        // qpdf reads every well-made layout; a damaged one it may not.
        const int want = qpdf_pages(path);
        if (l.rows > 0) {
            ASSERT_EQ(want, 2);
            EXPECT_EQ(quick(path), want);
        }
        std::string why;
        const int32_t got = count_file(path, false, nullptr, &why);
        if (want > 0) {
            EXPECT_EQ(got, want) << why;
        }
        // The same document as qpdf writes it with object streams
        // (compressed, PNG Up rows).
        if (k == 0) {
            const std::string os = dir.file("os.pdf");
            ASSERT_EQ(qtest::run_command("qpdf --object-streams=generate " + qtest::shell_quote(path) + " " + qtest::shell_quote(os)), 0);
            FileWindow w;
            ASSERT_TRUE(w.open(os.c_str(), true));
            EXPECT_EQ(quirecut::product::stream_rows_page_count(&w), qpdf_pages(os));
        }
    }
}

// What does not check out gives no quick count, and the C function counts
// by the walk.
TEST(QuickCount, FallsBackToTheWalk) {
    QC_NEED_TOOL("qpdf");
    qtest::TempDir dir;
    const std::string good = qtest::simple_pdf(4);
    const size_t xref = good.rfind("\nxref\n") + 1;
    const size_t first_entry = good.find(" 00000 n", xref) - 10;
    auto entry = [&](int num) { return first_entry + static_cast<size_t>(num - 1) * 20; };
    std::vector<std::pair<std::string, std::string>> cases;
    cases.reserve(8);
    {
        std::string b = good;
        const size_t sx = b.rfind("startxref\n") + 10;
        b.replace(sx, b.find('\n', sx) - sx, std::to_string(good.find("BT /F1")));
        cases.emplace_back("garbage startxref", b);
    }
    {
        std::string b = good;
        char off[32];
        std::snprintf(off, sizeof off, "%010lld", std::atoll(b.c_str() + entry(1)) + 1);
        b.replace(entry(1), 10, off);
        cases.emplace_back("catalog entry one byte late", b);
    }
    {
        std::string b = good;
        const size_t trailer = b.find("trailer", xref);
        b.erase(entry(1), trailer - entry(1));
        cases.emplace_back("table cut after its first entry", b);
    }
    {
        std::string b = good;
        const size_t c = b.find("/Count 4");
        ASSERT_NE(c, std::string::npos);
        b.replace(c, 8, "/Count 9 0 R");
        cases.emplace_back("indirect /Count", b);
        b = good;
        b.replace(c, 8, "/Count 0");
        cases.emplace_back("zero /Count", b);
    }
    {
        std::string b = good;
        const size_t t = b.find("/Type /Pages");
        b.replace(t, 12, "/Type /Xages");
        cases.emplace_back("root not a /Pages node", b);
    }
    {
        // An update naming another catalog than the section before it.
        qtest::PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>");
        b.obj(3, "<< /Type /Page /Parent 2 0 R >>");
        const int64_t first = b.xref_trailer("/Root 1 0 R");
        b.obj(4, "<< /Type /Catalog /Pages 2 0 R >>");
        b.xref_trailer("/Root 4 0 R", first);
        cases.emplace_back("sections naming two catalogs", b.str());
    }
    for (size_t k = 0; k < cases.size(); k++) {
        SCOPED_TRACE(cases[k].first);
        EXPECT_NE(cases[k].second, good);
        const std::string path = dir.file("c" + std::to_string(k) + ".pdf");
        qtest::write_file(path, cases[k].second);
        EXPECT_EQ(quick(path), -1);
        const int want = qpdf_pages(path, true);
        std::string why;
        const int32_t got = count_file(path, false, nullptr, &why);
        if (want > 0) EXPECT_EQ(got, want) << why;
        else EXPECT_EQ(got, -1);
    }
    // Encrypted: counted by the full open, which needs the password.
    const std::string plain = dir.file("plain.pdf"), locked = dir.file("locked.pdf");
    qtest::write_file(plain, good);
    qtest::CryptMethod aes = qtest::crypt_methods().back();
    ASSERT_EQ(qtest::qpdf_encrypt(plain, locked, "user", "owner", aes, true), "");
    EXPECT_EQ(quick(locked), -1);
    EXPECT_EQ(count_file(locked, false, "user"), 4);
    std::string why;
    EXPECT_EQ(count_file(locked, false, nullptr, &why), -1);
    EXPECT_NE(why.find("password"), std::string::npos) << why;
    // Failures of the file itself are the open's.
    EXPECT_EQ(count_file(dir.file("missing.pdf"), false, nullptr, &why), -1);
    EXPECT_NE(why.find("No such file"), std::string::npos) << why;
}

// Inputs that are not regular files get no quick count and the open's
// message, without blocking: a FIFO without a writer must not hang the
// count (the child is stopped after 20 seconds).
TEST(QuickCount, SpecialFilesAreRefusedWithoutBlocking) {
    qtest::TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::pair<std::string, std::string> specials[] = {
        {fifo, "File too short to be a valid PDF: '" + fifo + "'"},
        {dir.path().string(), "Failed to read input file '" + dir.path().string() + "'"},
        {"/dev/zero", "File too short to be a valid PDF: '/dev/zero'"},
    };
    for (const auto &[path, message] : specials) {
        SCOPED_TRACE(path);
        std::fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            alarm(20);
            if (quick(path) != -2) _exit(1);  // the window refuses it
            std::string why;
            const int32_t n = count_file(path, false, nullptr, &why);
            _exit(n == -1 && why.rfind(message, 0) == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (WIFSIGNALED(status) ? "stopped by signal " + std::to_string(WTERMSIG(status)) : "wrong count or message");
    }
}

// The root's /Count is what a count gives, as qpdf --show-npages, pdfinfo
// and mutool give it; with force_scan the pages are walked.
TEST(QuickCount, TrustsTheRootCountUnlessScanning) {
    QC_NEED_TOOL("qpdf");
    qtest::TempDir dir;
    std::string b = qtest::simple_pdf(4);
    b.replace(b.find("/Count 4"), 8, "/Count 7");
    const std::string path = dir.file("lying.pdf");
    qtest::write_file(path, b);
    EXPECT_EQ(qpdf_pages(path), 7);
    EXPECT_EQ(quick(path), 7);
    EXPECT_EQ(count_file(path, false), 7);
    EXPECT_EQ(qpdf_pages(path, true), 4);
    EXPECT_EQ(count_file(path, true), 4);
}

// Over the loader's corpus and damaged copies of it: the reader never
// reads a byte it did not ask for (the guarded window would fault), and a
// quick count of a file the product loads is the loaded document's count.
// (A file whose tree is damaged below the root, which the load refuses,
// may still have a quick count: only the root is read.)
TEST(QuickCount, CorpusReadsOnlyWhatItAsks) {
    qtest::TempDir dir;
    std::vector<std::pair<std::string, std::string>> docs = qtest::corpus();
    const size_t originals = docs.size();
    std::mt19937 rng(20261225);
    for (size_t k = 0; k < originals; k++)
        for (int round = 0; round < 3; round++) docs.emplace_back(docs[k].first + ".mutated", qtest::mutate(docs[k].second, rng));
    const std::string path = dir.file("doc.pdf");
    int quick_counts = 0;
    for (size_t k = 0; k < docs.size(); k++) {
        SCOPED_TRACE(docs[k].first);
        if (docs[k].second.empty()) continue;
        qtest::write_file(path, docs[k].second);
        const int64_t n = quick(path);
        EXPECT_TRUE(n == -1 || (n >= 1 && n <= INT32_MAX)) << n;
        if (k >= originals || n < 0) continue;
        const int32_t loaded = count_file(path, true);
        if (loaded < 0) continue;
        quick_counts++;
        EXPECT_EQ(n, loaded);
    }
    EXPECT_GT(quick_counts, 0);
}

}  // namespace
