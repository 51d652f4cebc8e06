// Cutting pages from a file read on demand, against the whole-file load.
//
// For files whose cross-reference data and page tree are consistent, an
// output cut on demand must be the very bytes the whole-file load writes,
// read from a guarded window (a read of bytes not asked for faults the
// test), and only a small part of a large file may be read. Where the file
// does not check out, or an output needs the whole document, the cut must
// fall back, and the handle's output must still be the whole-file one.
// qpdf checks the outputs and counts their pages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "docdata_fixture.hpp"
#include "oracles.hpp"
#include "pdf_builder.hpp"
#include "product/on_demand.hpp"
#include "quirecut_doc.h"

namespace {

using quirecut::product::Document;
using quirecut::product::Error;
using quirecut::product::OnDemandFile;
using quirecut::product::OpenOptions;
using quirecut::product::WriteOptions;

struct Cut {
    bool whole = false;  // the cut on demand asked for the whole file
    std::vector<uint8_t> on_demand, loaded;
    std::string on_demand_error, loaded_error;
};

// The pages cut on demand (guarded) and from the whole-file load.
Cut cut(OnDemandFile &f, const Document &d, const std::vector<int32_t> &pages, const WriteOptions &w = {}) {
    Cut c;
    Error e1, e2;
    if (!f.write(pages, w, &c.on_demand, &e1, &c.whole)) c.on_demand_error = e1.message;
    if (!d.write(pages, w, &c.loaded, &e2)) c.loaded_error = e2.message;
    return c;
}

// Producer rewrites of bytes (qpdf and Ghostscript), with the original.
std::vector<std::pair<std::string, std::string>> rewrites(const qtest::TempDir &dir, const std::string &name,
                                                          const std::string &bytes) {
    const std::string in = dir.file(name + ".pdf");
    qtest::write_file(in, bytes);
    std::vector<std::pair<std::string, std::string>> out = {{name, in}};
    const std::vector<std::pair<std::string, std::string>> producers = {
        {"object streams", "qpdf --object-streams=generate IN OUT"},
        {"qdf", "qpdf --qdf IN OUT"},
        {"linearized", "qpdf --linearize IN OUT"},
        {"linearized object streams", "qpdf --linearize --object-streams=generate IN OUT"},
        {"ghostscript", "gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile=OUT IN"},
    };
    for (size_t k = 0; k < producers.size(); k++) {
        const std::string o = dir.file(name + "-" + std::to_string(k) + ".pdf");
        if (qtest::run_command(qtest::fill_command(producers[k].second, in, o) + " >/dev/null 2>&1") <= 3 &&
            ::access(o.c_str(), R_OK) == 0)
            out.emplace_back(name + ", " + producers[k].first, o);
    }
    return out;
}

// An incremental update of bytes (classic table) that adds a page at the
// end of a flat tree: the chain then has two sections.
std::string updated(const std::string &bytes, int pages_before, int64_t root_node, int64_t next_num) {
    std::string kids;
    for (int p = 1; p <= pages_before; p++) kids += std::to_string(2 + 2 * p) + " 0 R ";  // simple_pdf's pages
    std::string out = bytes;
    const size_t sx = bytes.rfind("startxref");
    const int64_t prev = std::stoll(bytes.substr(sx + 9));
    std::vector<std::pair<int64_t, size_t>> offs;
    auto add = [&](int64_t num, const std::string &body) {
        offs.emplace_back(num, out.size());
        out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
    };
    add(root_node, "<< /Type /Pages /Kids [" + kids + std::to_string(next_num) + " 0 R] /Count " +
                       std::to_string(pages_before + 1) + " >>");
    add(next_num, "<< /Type /Page /Parent " + std::to_string(root_node) + " 0 R /MediaBox [0 0 300 300] >>");
    const size_t at = out.size();
    out += "xref\n";
    char line[32];
    for (const auto &[num, off] : offs) {
        out += std::to_string(num) + " 1\n";
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(next_num + 1) + " /Root 1 0 R /Prev " + std::to_string(prev) +
           " >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
    return out;
}

// Producers' files of several shapes: every cut is taken on demand and is
// the whole-file load's output, byte for byte, in each object-stream mode.
TEST(OnDemand, WritesWhatTheWholeFileWrites) {
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("gs");
    qtest::TempDir dir;
    std::string rich = qtest::rich_pdf(8, false);
    // Without its structure tree (which needs every page), the document
    // data points at pages not written: outline, names, links, a form.
    for (size_t at = rich.find("/StructTreeRoot"); at != std::string::npos; at = rich.find("/StructTreeRoot", at))
        rich.replace(at, 15, "/StructTreeRooX");
    const std::string simple = qtest::simple_pdf(6);
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto &[name, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"simple", simple},
             {"nested tree", qtest::tree_pdf(23)},
             {"annotations in object streams", qtest::annotated_pdf(true)},
             {"document data", rich},
             {"update", updated(simple, 6, 2, 100)}}) {
        for (auto &f : rewrites(dir, name.substr(0, 6) + std::to_string(files.size()), bytes)) files.push_back(f);
    }
    ASSERT_GE(files.size(), 20u);
    // A damaged node: its /Type is not a name the writer knows, and the
    // root's dictionary does not parse as a value, so the whole load does
    // not take the node for part of the page tree; a page that names it
    // under another key carries it. (Found by fuzz_extract.)
    qtest::PdfBuilder damaged;
    damaged.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    damaged.obj(2, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 3 /MediaBox [0 0 200 200] .>");
    damaged.obj(3, "<< /Count 2 /Kids [4 0 R 5 0 R] /Parent 2 0 R /Ty\x8f" "e /Pages >>");
    damaged.obj(4, "<< /Type /Page /Parent 3 0 R /Pa\xf2" "ent 3 0 R >>");
    damaged.obj(5, "<< /Type /Page /Parent 3 0 R >>");
    damaged.obj(6, "<< /Type /Page /Parent 2 0 R >>");
    damaged.xref_trailer("/Root 1 0 R");
    const std::string damaged_path = dir.file("damaged-node.pdf");
    qtest::write_file(damaged_path, damaged.str());
    files.emplace_back("a damaged node a page names", damaged_path);
    // An update that deletes page 1's content stream: the cut on demand
    // reads it as absent, as the whole load does.
    {
        qtest::PdfBuilder b("");
        b.raw(simple);
        b.free_entry(5);
        b.xref_trailer("/Root 1 0 R", std::stoll(simple.substr(simple.rfind("startxref") + 10)));
        const std::string path = dir.file("deleted-content.pdf");
        qtest::write_file(path, b.str());
        files.emplace_back("an update that deletes a content stream", path);
    }
    std::vector<std::string> written;
    for (const auto &[what, path] : files) {
        SCOPED_TRACE(what);
        std::unique_ptr<OnDemandFile> f = OnDemandFile::open(path.c_str(), true);
        ASSERT_NE(f, nullptr) << "the chain of a producer's file reads";
        Error err;
        std::unique_ptr<Document> d = Document::open_file(path.c_str(), OpenOptions{}, &err);
        ASSERT_NE(d, nullptr) << err.message;
        const int32_t n = d->page_count();
        ASSERT_EQ(f->page_count(), n);
        const std::vector<std::vector<int32_t>> selections = {{1}, {n}, {2, 1, 2}, {n, 1}, {3, 4, 5}};
        for (const auto &pages : selections) {
            for (auto mode : {quirecut::product::ObjectStreams::preserve, quirecut::product::ObjectStreams::generate,
                              quirecut::product::ObjectStreams::disable}) {
                WriteOptions w;
                w.object_streams = mode;
                Cut c = cut(*f, *d, pages, w);
                // Pages of the annotated file inherit resources, which
                // pruning changes, from nodes whose other pages may not be
                // read: whether they share is then not known, and such a
                // cut falls back. Every other file is cut on demand.
                if (what.rfind("annota", 0) != 0) {
                    EXPECT_FALSE(c.whole) << "page " << pages[0];
                }
                if (c.whole) continue;
                EXPECT_EQ(c.on_demand_error, c.loaded_error);
                EXPECT_TRUE(c.on_demand == c.loaded) << "page " << pages[0] << ", mode " << static_cast<int>(mode);
            }
        }
        Cut c = cut(*f, *d, {n - 1, 1});
        const std::string out = dir.file("out" + std::to_string(written.size()) + ".pdf");
        qtest::write_file(out, std::string(c.loaded.begin(), c.loaded.end()));
        written.push_back(out);
        // A page out of range is refused with the whole load's message.
        Cut bad = cut(*f, *d, {n + 1});
        EXPECT_FALSE(bad.whole);
        EXPECT_EQ(bad.on_demand_error, bad.loaded_error);
        EXPECT_FALSE(bad.on_demand_error.empty());
    }
    EXPECT_EQ(qtest::qpdf_check_files(written, true), "");
}

// A large file: one page is cut from a small part of it.
TEST(OnDemand, ReadsOnlyWhatThePagesNeed) {
    QC_NEED_TOOL("qpdf");
    qtest::TempDir dir;
    const std::string in = dir.file("big.pdf");
    qtest::write_file(in, qtest::simple_pdf(20000));
    const std::string os = dir.file("big-os.pdf");
    ASSERT_EQ(qtest::run_command("qpdf --object-streams=generate " + in + " " + os), 0);
    for (const std::string &path : {in, os}) {
        SCOPED_TRACE(path);
        std::unique_ptr<OnDemandFile> f = OnDemandFile::open(path.c_str(), true);
        ASSERT_NE(f, nullptr);
        Error err;
        std::unique_ptr<Document> d = Document::open_file(path.c_str(), OpenOptions{}, &err);
        ASSERT_NE(d, nullptr) << err.message;
        Cut c = cut(*f, *d, {7, 8});
        EXPECT_FALSE(c.whole);
        EXPECT_TRUE(c.on_demand == c.loaded);
        const int64_t size = static_cast<int64_t>(qtest::read_file(path).size());
        EXPECT_LT(f->bytes_read() * 3, size) << f->bytes_read() << " of " << size << " bytes read";
        const std::string out = dir.file("two.pdf");
        qtest::write_file(out, std::string(c.on_demand.begin(), c.on_demand.end()));
        std::string npages;
        qtest::run_command("qpdf --show-npages " + out, &npages);
        EXPECT_EQ(npages, "2\n");
    }
}

// Pages of a flat tree whose objects name other kids of the root: the
// writer then needs to know which objects the root lists, which a cut of
// some pages learns by parsing the root's /Kids only when an object
// reached is named in the root's text. Page 1 links to page 3, a page
// dictionary without /Type that the descent does not read, and has an
// annotation naming page 3 and page 2's content stream (which the root's
// text names too, in a string) under keys of its own; the root's own
// /Resources names the font every page uses. The cut of page 1 is the
// whole load's, byte for byte, and holds no other page.
TEST(OnDemand, FlatTreeKidsReachedFromThePages) {
    QC_NEED_TOOL("qpdf");
    qtest::TempDir dir;
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [4 0 R 8 0 R 6 0 R 10 0 R] /Count 4 /MediaBox [0 0 200 200] "
             "/Resources 3 0 R /Note (see 9 0 R) >>");
    b.obj(3, "<< /Font << /F1 12 0 R >> >>");
    b.obj(12, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.obj(4, "<< /Type /Page /Parent 2 0 R /Resources 3 0 R /Contents 5 0 R /Annots [13 0 R 14 0 R] >>");
    b.obj(13, "<< /Type /Annot /Subtype /Link /Rect [0 0 50 50] /Dest [6 0 R /Fit] >>");
    b.obj(6, "<< /Parent 2 0 R /Resources 3 0 R /Contents 7 0 R >>");
    b.obj(8, "<< /Type /Page /Parent 2 0 R /Resources 3 0 R /Contents 9 0 R >>");
    b.obj(14, "<< /Type /Annot /Subtype /Square /Rect [0 0 50 50] /X 9 0 R /Y 6 0 R >>");
    b.obj(10, "<< /Type /Page /Parent 2 0 R /Resources 3 0 R /Contents 11 0 R >>");
    for (int c : {5, 7, 9, 11}) b.stream(c, "", "BT /F1 12 Tf 20 20 Td (P" + std::to_string(c) + ") Tj ET");
    b.xref_trailer("/Root 1 0 R");
    const std::string path = dir.file("flat.pdf");
    qtest::write_file(path, b.str());
    std::unique_ptr<OnDemandFile> f = OnDemandFile::open(path.c_str(), true);
    ASSERT_NE(f, nullptr);
    Error err;
    std::unique_ptr<Document> d = Document::open_file(path.c_str(), OpenOptions{}, &err);
    ASSERT_NE(d, nullptr) << err.message;
    ASSERT_EQ(d->page_count(), 4);
    Cut c = cut(*f, *d, {1});
    EXPECT_FALSE(c.whole);
    EXPECT_EQ(c.on_demand_error, "");
    EXPECT_TRUE(c.on_demand == c.loaded);
    const std::string bytes(c.on_demand.begin(), c.on_demand.end());
    EXPECT_EQ(bytes.find("(P7)"), std::string::npos) << "page 3 is not written";
    EXPECT_EQ(bytes.find("(P11)"), std::string::npos) << "page 4 is not written";
    EXPECT_NE(bytes.find("(P9)"), std::string::npos) << "the stream the annotation names is written";
    const std::string out = dir.file("cut.pdf");
    qtest::write_file(out, bytes);
    std::string npages;
    qtest::run_command("qpdf --show-npages " + qtest::shell_quote(out), &npages);
    EXPECT_EQ(npages, "1\n");
    EXPECT_EQ(qtest::qpdf_check_files({out}, true), "");
}

// Object streams and a cross-reference stream whose zlib data fails its
// Adler-32 check: a file read on demand tries a faster inflater first,
// which refuses such data, and then decodes it as the whole load does. The
// count and every cut are the whole load's.
TEST(OnDemand, StreamsFailingTheirCheckReadAsTheWholeLoadReads) {
    QC_NEED_TOOL("qpdf");
    qtest::TempDir dir;
    const std::string in = dir.file("in.pdf"), packed = dir.file("packed.pdf");
    qtest::write_file(in, qtest::simple_pdf(6));
    ASSERT_EQ(qtest::run_command("qpdf --object-streams=generate " + in + " " + packed), 0);
    const std::string good = qtest::read_file(packed);
    // The last byte of each stream's data (its Adler-32's last byte), for
    // the object streams, the cross-reference stream, or both.
    auto spoiled = [&](bool objstm, bool xref) {
        std::string b = good;
        for (size_t at = b.find("stream\n"); at != std::string::npos; at = b.find("stream\n", at + 1)) {
            if (at > 0 && b[at - 1] == 'd') continue;  // "endstream"
            const size_t dict = b.rfind(" obj", at);
            const std::string head = b.substr(dict, at - dict);
            const bool is_objstm = head.find("/ObjStm") != std::string::npos;
            const bool is_xref = head.find("/XRef") != std::string::npos;
            if (!(is_objstm && objstm) && !(is_xref && xref)) continue;
            const size_t length = head.find("/Length ");
            if (length == std::string::npos) continue;
            const size_t n = std::stoul(head.substr(length + 8));
            b[at + 7 + n - 1] = static_cast<char>(b[at + 7 + n - 1] ^ 0x5a);
        }
        return b;
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"object streams", spoiled(true, false)},
        {"cross-reference stream", spoiled(false, true)},
        {"both", spoiled(true, true)},
    };
    for (size_t k = 0; k < cases.size(); k++) {
        SCOPED_TRACE(cases[k].first);
        ASSERT_NE(cases[k].second, good);
        const std::string path = dir.file("c" + std::to_string(k) + ".pdf");
        qtest::write_file(path, cases[k].second);
        Error err;
        std::unique_ptr<Document> d = Document::open_file(path.c_str(), OpenOptions{}, &err);
        ASSERT_NE(d, nullptr) << err.message;
        int32_t quick = -1;
        quirecut_doc *doc = quirecut_doc_new();
        EXPECT_EQ(quirecut_doc_count_file(doc, path.c_str(), nullptr, &quick), QUIRECUT_OK);
        quirecut_doc_free(doc);
        EXPECT_EQ(quick, d->page_count());
        std::unique_ptr<OnDemandFile> f = OnDemandFile::open(path.c_str(), true);
        if (f == nullptr) continue;  // the whole file is read
        EXPECT_EQ(f->page_count(), d->page_count());
        for (const std::vector<int32_t> &pages : std::vector<std::vector<int32_t>>{{1}, {d->page_count()}, {3, 2}}) {
            Cut c = cut(*f, *d, pages);
            if (c.whole) continue;
            EXPECT_EQ(c.on_demand_error, c.loaded_error);
            EXPECT_TRUE(c.on_demand == c.loaded) << "page " << pages[0];
        }
    }
}

// The C function's output with and without on_demand (to memory), and the
// status of each.
struct HandleCut {
    quirecut_status status;
    std::string bytes, error;
};
HandleCut handle_cut(const std::string &path, bool on_demand, const std::vector<int32_t> &pages) {
    HandleCut r;
    quirecut_doc *doc = quirecut_doc_new();
    quirecut_open_options o;
    quirecut_open_options_init(&o);
    o.on_demand = on_demand ? 1 : 0;
    r.status = quirecut_doc_open_file(doc, path.c_str(), &o);
    if (r.status == QUIRECUT_OK) {
        quirecut_target t{};
        t.kind = QUIRECUT_TO_MEMORY;
        r.status = quirecut_doc_extract(doc, pages.data(), pages.size(), nullptr, &t);
        if (t.data != nullptr) r.bytes.assign(static_cast<const char *>(t.data), t.size);
        quirecut_free(t.data);
    }
    r.error = quirecut_doc_error(doc);
    quirecut_doc_free(doc);
    return r;
}

// Files that do not check out, and outputs that need the whole document:
// no cut on demand, and the handle writes the whole load's output.
TEST(OnDemand, FallsBackToTheWholeFile) {
    QC_NEED_TOOL("qpdf");
    qtest::TempDir dir;
    const std::string simple = qtest::simple_pdf(4);
    auto shifted = [&](int64_t num) {
        // The chain puts object num one byte early.
        std::string b = simple;
        const size_t off = b.find("\n" + std::to_string(num) + " 0 obj") + 1;
        char row[32], early[32];
        std::snprintf(row, sizeof row, "%010zu 00000 n", off);
        std::snprintf(early, sizeof early, "%010zu 00000 n", off - 1);
        b.replace(b.rfind(row), std::strlen(row), early);
        return b;
    };
    // Pages 1 and 3 sharing one resource dictionary that names two fonts,
    // each page using one: page 1 alone is pruned only if the pages share,
    // and its neighbour, page 2, has resources of its own.
    qtest::PdfBuilder shared;
    shared.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    shared.obj(2, "<< /Type /Pages /Kids [3 0 R 10 0 R 4 0 R] /Count 3 /MediaBox [0 0 200 200] >>");
    shared.obj(3, "<< /Type /Page /Parent 2 0 R /Resources 5 0 R /Contents 8 0 R >>");
    shared.obj(10, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 6 0 R >> >> /Contents 8 0 R >>");
    shared.obj(4, "<< /Type /Page /Parent 2 0 R /Resources 5 0 R /Contents 9 0 R >>");
    shared.obj(5, "<< /Font << /F1 6 0 R /F2 7 0 R >> >>");
    shared.obj(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    shared.obj(7, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
    shared.stream(8, "", "BT /F1 12 Tf 20 100 Td (One) Tj ET");
    shared.stream(9, "", "BT /F2 12 Tf 20 100 Td (Two) Tj ET");
    shared.xref_trailer("/Root 1 0 R");
    // A font only an object stream the chain does not name defines.
    qtest::PdfBuilder unlisted;
    unlisted.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    unlisted.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>");
    unlisted.obj(3, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 6 0 R >> >> /Contents 5 0 R >>");
    unlisted.stream(5, "", "BT /F1 12 Tf 20 100 Td (Hi) Tj ET");
    unlisted.object_stream(7, {{6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}});
    unlisted.xref_trailer("/Root 1 0 R");
    // A page's content stream whose dictionary names /ObjStm, which the
    // chain does not name: the whole-file load takes it for an object
    // stream (holding object 6) and no longer finds it by number.
    qtest::PdfBuilder posing;
    posing.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    posing.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>");
    posing.obj(3, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>");
    posing.stream(5, "/Type /ObjStm /N 1 /First 4", "6 0 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    posing.xref_trailer("/Root 1 0 R");
    // A node whose /Count says 3 over two pages, before the page asked for.
    qtest::PdfBuilder counts;
    counts.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    counts.obj(2, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 4 /MediaBox [0 0 200 200] >>");
    counts.obj(3, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 3 >>");
    counts.obj(4, "<< /Type /Page /Parent 3 0 R >>");
    counts.obj(5, "<< /Type /Page /Parent 3 0 R >>");
    counts.obj(6, "<< /Type /Page /Parent 2 0 R >>");
    counts.xref_trailer("/Root 1 0 R");
    // A trailer the chain reads but the search for /Info does not (an /ID
    // string that is not hex): that search would go on through the file.
    qtest::PdfBuilder bad_id;
    bad_id.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    bad_id.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>");
    bad_id.obj(3, "<< /Type /Page /Parent 2 0 R >>");
    bad_id.obj(4, "<< /Title (Info) >>");
    bad_id.xref_stream(5, "/Root 1 0 R /Info 4 0 R /ID [<12\xf0> <34>]");
    // A node with more pages than its /Count, before a wanted page.
    qtest::PdfBuilder more;
    more.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    more.obj(2, "<< /Type /Pages /Kids [3 0 R 7 0 R] /Count 3 /MediaBox [0 0 200 200] >>");
    more.obj(3, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R 6 0 R] /Count 2 >>");
    for (int k = 4; k <= 7; k++) more.obj(k, "<< /Type /Page /Parent " + std::string(k == 7 ? "2" : "3") + " 0 R >>");
    more.xref_trailer("/Root 1 0 R");
    // A page whose dictionary does not parse, named by another page as its
    // resources: the whole walk takes it for a page by its bytes.
    qtest::PdfBuilder broken_page;
    broken_page.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    broken_page.obj(2, "<< /Type /Pages /Kids [3 0 R 5 0 R 4 0 R] /Count 3 /MediaBox [0 0 200 200] >>");
    broken_page.obj(3, "<< /Type /Page /Parent 2 0 R /Resources 4 0 R >>");
    broken_page.obj(4, "<< /Type /Page /Parent 2 0 R /Rotate 90 >!");
    broken_page.obj(5, "<< /Type /Page /Parent 2 0 R >>");
    broken_page.xref_trailer("/Root 1 0 R");
    // A form that every page's own resources name, drawing one of its
    // two images: whether pages not read draw it too is not known.
    qtest::PdfBuilder form;
    form.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    form.obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 200] >>");
    for (int k = 3; k <= 4; k++)
        form.obj(k, "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /Fm 10 0 R >> >> /Contents 5 0 R >>");
    form.stream(5, "", "/Fm Do");
    form.stream(10, "/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << /XObject << /A 11 0 R /B 12 0 R >> >>",
                "q 100 0 0 100 50 50 cm /A Do Q");
    const std::string image = "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8";
    form.stream(11, image, "abc");
    form.stream(12, image, "def");
    form.xref_trailer("/Root 1 0 R");
    // An /AcroForm whose /Fields names an object the chain lacks (the
    // document data, built once per document, needs the whole file).
    qtest::PdfBuilder fields;
    fields.obj(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields 99 0 R >> >>");
    fields.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>");
    fields.obj(3, "<< /Type /Page /Parent 2 0 R /Annots [4 0 R] >>");
    fields.obj(4, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (a) /Rect [10 10 90 30] /P 3 0 R >>");
    fields.xref_trailer("/Root 1 0 R");
    struct Case {
        const char *what;
        std::string bytes;
        std::vector<int32_t> pages;
        bool opens;  // the chain reads
    };
    const std::vector<Case> cases = {
        {"an object one byte from where the chain puts it", shifted(3), {1}, true},
        {"a structure tree", qtest::rich_pdf(6, false), {2}, true},
        {"resources pruning would change, shared or not", shared.str(), {1}, true},
        {"an object only an unlisted object stream defines", unlisted.str(), {1}, true},
        {"a stream the chain lists that names /ObjStm", posing.str(), {1}, true},
        {"a /Count its kids do not make up", counts.str(), {3}, true},
        {"a node with more pages than its /Count", more.str(), {1, 3}, true},
        {"a page named by another that does not parse", broken_page.str(), {1}, true},
        {"a trailer the /Info search cannot read", bad_id.str(), {1}, true},
        {"a form whose resources pruning would change, drawn on pages not read", form.str(), {1}, true},
        {"an /AcroForm whose /Fields names an object the chain lacks", fields.str(), {1}, true},
        {"no cross-reference data", simple.substr(0, simple.rfind("xref")), {1}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("in.pdf");
        qtest::write_file(path, c.bytes);
        std::unique_ptr<OnDemandFile> f = OnDemandFile::open(path.c_str(), true);
        ASSERT_EQ(f != nullptr, c.opens);
        if (f) {
            Error err;
            std::vector<uint8_t> out;
            bool whole = false;
            EXPECT_FALSE(f->write(c.pages, WriteOptions{}, &out, &err, &whole));
            EXPECT_TRUE(whole);
            EXPECT_TRUE(out.empty());
        }
        const HandleCut lazy = handle_cut(path, true, c.pages), full = handle_cut(path, false, c.pages);
        EXPECT_EQ(lazy.status, full.status) << lazy.error;
        EXPECT_EQ(lazy.error, full.error);
        EXPECT_TRUE(lazy.bytes == full.bytes);
        if (full.status == QUIRECUT_OK) {
            const std::string out = dir.file("out.pdf");
            qtest::write_file(out, lazy.bytes);
            EXPECT_TRUE(qtest::qpdf_check(out).ok()) << qtest::qpdf_check(out).output;
        }
    }
}

// A handle that reads on demand gives the root's count, loads the file
// whole for any call but extract, and survives its file being cut short.
TEST(OnDemand, HandleLoadsWholeWhenNeeded) {
    QC_NEED_TOOL("qpdf");
    qtest::TempDir dir;
    const std::string path = dir.file("in.pdf");
    qtest::write_file(path, qtest::simple_pdf(5));
    quirecut_doc *doc = quirecut_doc_new();
    quirecut_open_options o;
    quirecut_open_options_init(&o);
    o.on_demand = 1;
    ASSERT_EQ(quirecut_doc_open_file(doc, path.c_str(), &o), QUIRECUT_OK);
    EXPECT_EQ(quirecut_doc_page_count(doc), 5);
    int encrypted = -1;
    EXPECT_EQ(quirecut_doc_encryption(doc, &encrypted, nullptr, nullptr), QUIRECUT_OK);
    EXPECT_EQ(encrypted, 0);
    const int32_t two[] = {2};
    quirecut_target t{};
    t.kind = QUIRECUT_TO_PATH;
    const std::string one = dir.file("one.pdf");
    t.path = one.c_str();
    ASSERT_EQ(quirecut_doc_extract(doc, two, 1, nullptr, &t), QUIRECUT_OK) << quirecut_doc_error(doc);
    EXPECT_EQ(t.path, one);
    // Writing over the input is refused as for a whole load.
    quirecut_target over{};
    over.kind = QUIRECUT_TO_PATH;
    over.path = path.c_str();
    EXPECT_EQ(quirecut_doc_extract(doc, two, 1, nullptr, &over), QUIRECUT_E_EXISTS);
    const std::string rest = dir.file("rest.pdf");
    t.path = rest.c_str();
    ASSERT_EQ(quirecut_doc_remove(doc, two, 1, nullptr, &t), QUIRECUT_OK) << quirecut_doc_error(doc);
    std::string npages;
    qtest::run_command("qpdf --show-npages " + one + " && qpdf --show-npages " + rest, &npages);
    EXPECT_EQ(npages, "1\n4\n");
    quirecut_doc_free(doc);

    // Cut short after the open: each extract succeeds or says why.
    const std::string bytes = qtest::simple_pdf(400);
    qtest::write_file(path, bytes);
    doc = quirecut_doc_new();
    ASSERT_EQ(quirecut_doc_open_file(doc, path.c_str(), &o), QUIRECUT_OK);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(bytes.size() / 2)), 0);
    const int32_t last[] = {400};
    quirecut_target m{};
    m.kind = QUIRECUT_TO_MEMORY;
    const quirecut_status st = quirecut_doc_extract(doc, last, 1, nullptr, &m);
    if (st == QUIRECUT_OK) EXPECT_GT(m.size, 0u);
    else EXPECT_NE(std::string(quirecut_doc_error(doc)), "");
    quirecut_free(m.data);
    quirecut_doc_free(doc);
}

}  // namespace

namespace {

// The tool's extract (and the batch's) reads a named file on demand, where
// the page count is the root's /Count; when that count is wrong and the
// file is read whole, the selection ("z", "4-z") is read again with the
// pages the walk finds.
TEST(OnDemand, ToolReadsTheSelectionAgainWithTheWalkedCount) {
    QC_NEED_TOOL("pdftotext");
    qtest::TempDir dir;
    std::string bytes = qtest::simple_pdf(5);
    const size_t at = bytes.find("/Count 5");
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, 8, "/Count 7");  // same length: the offsets hold
    const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    qtest::write_file(in, bytes);
    const std::string tool = qtest::shell_quote(QUIRECUT_TOOL);
    std::string text;
    for (const char *sel : {"z", "4-z"}) {
        SCOPED_TRACE(sel);
        text.clear();
        ASSERT_EQ(qtest::run_command(tool + " extract " + qtest::shell_quote(in) + " " + sel + " " +
                                     qtest::shell_quote(out) + " && pdftotext " + qtest::shell_quote(out) + " -",
                                     &text),
                  0)
            << text;
        EXPECT_EQ(text, std::string(sel) == "z" ? "Page 5\n\n\f" : "Page 4\n\n\fPage 5\n\n\f");
    }
    // The batch's extract reads its inputs so too.
    text.clear();
    const std::string outs = dir.file("outs");
    ASSERT_EQ(qtest::run_command(tool + " batch extract z --out " + qtest::shell_quote(outs) + " " +
                                     qtest::shell_quote(in) + " >/dev/null && pdftotext \"$(find " +
                                     qtest::shell_quote(outs) + " -name in.pdf)\" -",
                                 &text),
              0)
        << text;
    EXPECT_EQ(text, "Page 5\n\n\f");
}

}  // namespace

namespace {

std::string extract_to_memory(quirecut_doc *doc, const std::vector<int32_t> &pages) {
    quirecut_target t{};
    t.kind = QUIRECUT_TO_MEMORY;
    EXPECT_EQ(quirecut_doc_extract(doc, pages.data(), pages.size(), nullptr, &t), QUIRECUT_OK) << quirecut_doc_error(doc);
    std::string s(static_cast<const char *>(t.data), t.size);
    quirecut_free(t.data);
    return s;
}

// Bytes opened borrowed with on_demand are read as a file on demand is:
// the count is the root's /Count (here one too many, which the whole load,
// walking the tree, does not take), an extract writes what the whole load
// writes, and a split loads the whole document from the same bytes.
TEST(OnDemand, BorrowedMemoryIsReadOnDemand) {
    QC_NEED_TOOL("qpdf");
    qtest::TempDir dir;
    std::string pdf = qtest::simple_pdf(6);
    const size_t at = pdf.find("/Count 6");
    ASSERT_NE(at, std::string::npos);
    pdf.replace(at, 8, "/Count 7");
    quirecut_open_options o;
    quirecut_open_options_init(&o);
    o.on_demand = 1;
    quirecut_doc *lazy = quirecut_doc_new();
    quirecut_doc *whole = quirecut_doc_new();
    ASSERT_EQ(quirecut_doc_open_memory_borrowed(lazy, pdf.data(), pdf.size(), "mem.pdf", &o), QUIRECUT_OK)
        << quirecut_doc_error(lazy);
    ASSERT_EQ(quirecut_doc_open_memory(whole, pdf.data(), pdf.size(), "mem.pdf", &o), QUIRECUT_OK);
    EXPECT_EQ(quirecut_doc_page_count(lazy), 7);
    EXPECT_EQ(quirecut_doc_page_count(whole), 6);
    const std::string two = extract_to_memory(lazy, {2, 5});
    EXPECT_EQ(two, extract_to_memory(whole, {2, 5}));
    qtest::write_file(dir.file("two.pdf"), two);
    EXPECT_TRUE(qtest::qpdf_check(dir.file("two.pdf")).ok());
    quirecut_file_list *a = nullptr, *b = nullptr;
    ASSERT_EQ(quirecut_doc_split(lazy, 2, nullptr, nullptr, &a), QUIRECUT_OK) << quirecut_doc_error(lazy);
    ASSERT_EQ(quirecut_doc_split(whole, 2, nullptr, nullptr, &b), QUIRECUT_OK) << quirecut_doc_error(whole);
    EXPECT_EQ(quirecut_doc_page_count(lazy), 6);  // loaded whole for the split
    ASSERT_EQ(a->count, 3u);
    ASSERT_EQ(b->count, 3u);
    for (size_t k = 0; k < a->count; k++) {
        EXPECT_STREQ(a->files[k].name, b->files[k].name);
        EXPECT_EQ(std::string(static_cast<const char *>(a->files[k].data), a->files[k].size),
                  std::string(static_cast<const char *>(b->files[k].data), b->files[k].size));
    }
    quirecut_file_list_free(a);
    quirecut_file_list_free(b);
    quirecut_doc_free(lazy);
    quirecut_doc_free(whole);
}

// An input read through the caller's function (quirecut_doc_open_reader):
// on demand only a small part of a large one is read and an extract is the
// bytes of the same input opened whole; a damaged input and a split read it
// whole through the function; a read that fails or an input that reports
// itself changed is QUIRECUT_E_READ, and a changed input writes nothing.
struct Source {
    const std::string *bytes;
    int64_t read = 0;       // bytes given
    int64_t fail_from = -1;  // reads from this offset on fail (-1: none)
    bool changed = false;   // the check call (len 0) reports a change
};

int64_t read_source(void *ctx, int64_t offset, void *buf, size_t len) {
    Source *s = static_cast<Source *>(ctx);
    if (len == 0) return s->changed ? -1 : 0;
    if (s->changed || (s->fail_from >= 0 && offset + static_cast<int64_t>(len) > s->fail_from)) return -1;
    const int64_t size = static_cast<int64_t>(s->bytes->size());
    if (offset >= size) return 0;
    const size_t n = std::min<size_t>(len, static_cast<size_t>(size - offset));
    std::memcpy(buf, s->bytes->data() + offset, n);
    s->read += static_cast<int64_t>(n);
    return static_cast<int64_t>(n);
}

TEST(OnDemand, ReaderReadsOnlyWhatItNeeds) {
    QC_NEED_TOOL("qpdf");
    qtest::TempDir dir;
    const std::string big = qtest::tree_pdf(3000);
    std::string damaged = qtest::simple_pdf(5);
    damaged.replace(damaged.rfind("startxref"), 9, "startxxxx");  // no chain: the load scans
    quirecut_open_options o;
    quirecut_open_options_init(&o);
    o.on_demand = 1;
    for (const std::string *pdf : std::vector<const std::string *>{&big, &damaged}) {
        Source src{pdf};
        quirecut_doc *lazy = quirecut_doc_new();
        quirecut_doc *whole = quirecut_doc_new();
        const int64_t size = static_cast<int64_t>(pdf->size());
        ASSERT_EQ(quirecut_doc_open_reader(lazy, read_source, &src, size, "in.pdf", &o), QUIRECUT_OK)
            << quirecut_doc_error(lazy);
        ASSERT_EQ(quirecut_doc_open_memory(whole, pdf->data(), pdf->size(), "in.pdf", &o), QUIRECUT_OK);
        const std::string cut = extract_to_memory(lazy, {3, 1});
        EXPECT_EQ(cut, extract_to_memory(whole, {3, 1}));
        qtest::write_file(dir.file("cut.pdf"), cut);
        EXPECT_TRUE(qtest::qpdf_check(dir.file("cut.pdf")).ok());
        if (pdf == &big) EXPECT_LT(src.read, size / 2);  // 64 KiB blocks: the header, the table, a few pages
        else EXPECT_GE(src.read, size);  // loaded whole
        quirecut_file_list *a = nullptr, *b = nullptr;
        ASSERT_EQ(quirecut_doc_split(lazy, 1000, nullptr, nullptr, &a), QUIRECUT_OK) << quirecut_doc_error(lazy);
        ASSERT_EQ(quirecut_doc_split(whole, 1000, nullptr, nullptr, &b), QUIRECUT_OK);
        ASSERT_EQ(a->count, b->count);
        for (size_t k = 0; k < a->count; k++)
            EXPECT_EQ(std::string(static_cast<const char *>(a->files[k].data), a->files[k].size),
                      std::string(static_cast<const char *>(b->files[k].data), b->files[k].size));
        quirecut_file_list_free(a);
        quirecut_file_list_free(b);
        quirecut_doc_free(lazy);
        quirecut_doc_free(whole);
    }

    // Failures, on demand and whole: the status and message.
    struct Case {
        const char *what;
        bool on_demand;
        int64_t fail_from;   // of the input's size: 0 none, -1 from the start
        bool change_after_open;
        const char *message;
    };
    const Case cases[] = {
        {"a read fails at the open", false, -1, false, "Cannot read input file 'in.pdf'"},
        {"a read fails at the open on demand", true, -1, false, "Cannot read input file 'in.pdf'"},
        {"changed after the open", true, 0, true, "Input file 'in.pdf' changed while being read"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Source src{&big};
        src.fail_from = c.fail_from < 0 ? 0 : -1;
        quirecut_open_options oo;
        quirecut_open_options_init(&oo);
        oo.on_demand = c.on_demand ? 1 : 0;
        quirecut_doc *doc = quirecut_doc_new();
        quirecut_status st =
            quirecut_doc_open_reader(doc, read_source, &src, static_cast<int64_t>(big.size()), "in.pdf", &oo);
        if (c.change_after_open) {
            ASSERT_EQ(st, QUIRECUT_OK) << quirecut_doc_error(doc);
            src.changed = true;
            int32_t page = 2;
            quirecut_target t{};
            t.kind = QUIRECUT_TO_MEMORY;
            st = quirecut_doc_extract(doc, &page, 1, nullptr, &t);
            EXPECT_EQ(t.data, nullptr);
        }
        EXPECT_EQ(st, QUIRECUT_E_READ);
        EXPECT_STREQ(quirecut_doc_error(doc), c.message);
        quirecut_doc_free(doc);
    }
    quirecut_doc *doc = quirecut_doc_new();
    EXPECT_EQ(quirecut_doc_open_reader(doc, nullptr, nullptr, 10, "in.pdf", nullptr), QUIRECUT_E_BAD_ARGUMENT);
    quirecut_doc_free(doc);
}

}  // namespace
// Pages whose images are stored without a filter: a compact output
// compresses them, on several threads when there are enough of them. On
// demand, those threads deflate bytes already read into the window (the
// guard makes any other read fault), and the bytes are those of the whole
// file's serial write; the tool's extract, which reads on demand, starts
// them (strace sees the threads made).
TEST(OnDemand, CompressesStreamsOnSeveralThreads) {
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("strace");
    constexpr int pages = 40, side = 64;
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < pages; i++) kids += std::to_string(3 + 3 * i) + " 0 R ";
    b.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " /MediaBox [0 0 612 792] >>");
    for (int i = 0; i < pages; i++) {
        const int page = 3 + 3 * i, content = 4 + 3 * i, image = 5 + 3 * i;
        b.obj(page, "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /Im1 " + std::to_string(image) +
                        " 0 R >> >> /Contents " + std::to_string(content) + " 0 R >>");
        b.stream(content, "", "q 400 0 0 400 100 200 cm /Im1 Do Q");
        std::string data(side * side * 3, '\0');
        for (size_t k = 0; k < data.size(); k++) data[k] = static_cast<char>((k / 3 + static_cast<size_t>(i) * 7) % 251);
        b.stream(image, "/Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                 data);
    }
    b.xref_trailer("/Root 1 0 R");
    qtest::TempDir dir;
    const std::string in = dir.file("images.pdf");
    qtest::write_file(in, b.str());
    std::vector<int32_t> all;
    for (int32_t p = 1; p <= pages; p++) all.push_back(p);

    std::unique_ptr<OnDemandFile> f = OnDemandFile::open(in.c_str(), true);
    ASSERT_NE(f, nullptr);
    Error err;
    std::unique_ptr<Document> d = Document::open_file(in.c_str(), OpenOptions{}, &err);
    ASSERT_NE(d, nullptr) << err.message;
    WriteOptions threaded;
    threaded.threads = 4;
    std::vector<uint8_t> on_demand, serial;
    bool whole = false;
    ASSERT_TRUE(f->write(all, threaded, &on_demand, &err, &whole)) << err.message;
    EXPECT_FALSE(whole);
    WriteOptions one;
    one.threads = 1;
    ASSERT_TRUE(d->write(all, one, &serial, &err)) << err.message;
    EXPECT_TRUE(on_demand == serial);
    EXPECT_LT(on_demand.size(), b.str().size() / 2) << "the images were compressed";

    const std::string out = dir.file("out.pdf"), log = dir.file("trace.log");
    // LeakSanitizer does not run under ptrace (sanitizer builds).
    const std::string cmd = "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=clone,clone3 -o " +
                            qtest::shell_quote(log) + " " + qtest::shell_quote(QUIRECUT_TOOL) + " extract " +
                            qtest::shell_quote(in) + " 1-" + std::to_string(pages) + " " + qtest::shell_quote(out);
    ASSERT_EQ(qtest::run_command(cmd), 0) << cmd;
    // The tool's writes take a thread per processor: on one, none is made.
    if (std::thread::hardware_concurrency() > 1) {
        EXPECT_NE(qtest::read_file(log).find("clone"), std::string::npos) << qtest::read_file(log);
    }
    EXPECT_EQ(qtest::read_file(out), std::string(serial.begin(), serial.end()));
    std::string npages;
    qtest::run_command("qpdf --show-npages " + qtest::shell_quote(out), &npages);
    EXPECT_EQ(npages, std::to_string(pages) + "\n");
}
