// Loading from the cross-reference data against loading by the full scan.
//
// A document opened by the product is located through its cross-reference
// chain unless force_scan is set; when the chain does not check out the load
// falls back to the scan. These tests open the same bytes both ways and
// require the same object table, the same pages and byte-identical outputs,
// on files rewritten by real producers (qpdf, Ghostscript) and on hand-built
// incremental updates and hybrid files, where the chain must be used, and on
// damaged chains, where the fallback must engage.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "oracles.hpp"
#include "pdf_builder.hpp"
#include "error.hpp"
#include "load/load.hpp"
#include "product/product.hpp"

namespace {

using quirecut::ObjEntry;
using quirecut::product::Document;
using quirecut::product::Error;
using quirecut::product::ObjectStreams;
using quirecut::product::OpenOptions;
using quirecut::product::WriteOptions;

std::unique_ptr<Document> open_doc(const std::string &bytes, bool scan, Error *err) {
    OpenOptions o;
    o.force_scan = scan;
    return Document::open_bytes(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), o, err);
}

// The outputs compared: every page in reverse order and the first page alone,
// compact (objects streams kept, generated, disabled) and full.
std::vector<std::vector<uint8_t>> outputs(const Document &doc) {
    std::vector<std::vector<uint8_t>> out;
    std::vector<int32_t> reversed;  // filled below
    for (int32_t p = doc.page_count(); p >= 1; p--) reversed.push_back(p);
    std::vector<int32_t> first = {1};
    for (const auto *pages : {&reversed, &first}) {
        for (int mode = 0; mode < 4; mode++) {
            WriteOptions w;
            w.full = mode == 3;
            w.object_streams = mode == 1 ? ObjectStreams::generate : mode == 2 ? ObjectStreams::disable
                                                                               : ObjectStreams::preserve;
            Error err;
            std::vector<uint8_t> bytes;
            EXPECT_TRUE(doc.write(*pages, w, &bytes, &err)) << err.message;
            out.push_back(std::move(bytes));
        }
    }
    return out;
}

std::string entry_text(const ObjEntry &e) {
    return e.text == nullptr ? std::string() : std::string(reinterpret_cast<const char *>(e.text), e.text_len);
}

// Opens bytes both ways; expects the same table, pages and outputs, and
// the cross-reference load to have been used (or not) as `from_xref` says.
void expect_same_load(const std::string &bytes, bool from_xref, const std::string &what) {
    SCOPED_TRACE(what);
    Error e1, e2;
    auto scan = open_doc(bytes, true, &e1);
    auto xref = open_doc(bytes, false, &e2);
    ASSERT_NE(scan, nullptr) << e1.message;
    ASSERT_NE(xref, nullptr) << e2.message;
    EXPECT_FALSE(scan->loaded_from_xref());
    EXPECT_EQ(xref->loaded_from_xref(), from_xref);
    const quirecut::PdfDoc &a = scan->pdf(), &b = xref->pdf();
    EXPECT_EQ(a.root, b.root);
    EXPECT_EQ(a.catalog, b.catalog);
    EXPECT_EQ(a.max_obj, b.max_obj);
    // The objects updates freed: the chain's newest entries, and the
    // sections the scan finds, agree on a file whose chain holds.
    if (from_xref) {
        EXPECT_EQ(a.freed, b.freed);
    }
    ASSERT_EQ(a.obj_count(), b.obj_count());
    for (int32_t k = 0; k < a.obj_count(); k++) {
        const ObjEntry &x = a.objs[k], &y = quirecut::doc_entry(b, k);  // measured on first use
        SCOPED_TRACE("entry " + std::to_string(k) + ", object " + std::to_string(x.num));
        EXPECT_EQ(x.num, y.num);
        EXPECT_EQ(x.hdr_off, y.hdr_off);
        EXPECT_EQ(x.dict_off, y.dict_off);
        EXPECT_EQ(x.stream_kw_off, y.stream_kw_off);
        EXPECT_EQ(x.data_start, y.data_start);
        EXPECT_EQ(x.data_end, y.data_end);
        EXPECT_EQ(x.endobj_off, y.endobj_off);
        EXPECT_EQ(x.gen, y.gen);
        EXPECT_EQ(x.in_objstm, y.in_objstm);
        EXPECT_EQ(entry_text(x), entry_text(y));
    }
    ASSERT_EQ(a.page_count(), b.page_count());
    for (int32_t k = 0; k < a.page_count(); k++) EXPECT_EQ(a.pages[k].obj, b.pages[k].obj) << k;
    EXPECT_TRUE(outputs(*scan) == outputs(*xref)) << "outputs differ";
}

// Runs a producer over the bytes; empty when it fails.
std::string rewrite(const qtest::TempDir &dir, const std::string &bytes, const std::string &command) {
    const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    qtest::write_file(in, bytes);
    const std::string cmd = qtest::fill_command(command, in, out);
    std::string log;
    const int rc = qtest::run_command(cmd + " 2>&1", &log);
    // qpdf exits with 3 for warnings, its output still written.
    if (rc != 0 && rc != 3) {
        ADD_FAILURE() << cmd << ": " << log;
        return {};
    }
    return qtest::read_file(out);
}

// Appends an incremental update redefining the catalog (with /PageMode
// added) in a classic section whose /Prev is the file's startxref.
std::string append_update(const std::string &bytes) {
    Error err;
    auto doc = open_doc(bytes, true, &err);
    if (doc == nullptr) {
        ADD_FAILURE() << err.message;
        return bytes;
    }
    const int64_t root = doc->pdf().root;
    quirecut::product::ObjectBytes ob;
    if (!doc->object_bytes(root, &ob) || ob.is_stream) {
        ADD_FAILURE() << "no catalog";
        return bytes;
    }
    std::string value(reinterpret_cast<const char *>(ob.value.data()), ob.value.size());
    value.insert(value.rfind(">>"), " /PageMode /UseNone ");
    const size_t sx = bytes.rfind("startxref");
    const std::string prev = std::to_string(std::atoll(bytes.c_str() + sx + 10));
    std::string out = bytes + "\n";
    const size_t at = out.size();
    out += std::to_string(root) + " 0 obj\n" + value + "\nendobj\n";
    const size_t xref_at = out.size();
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", at);
    out += "xref\n0 1\n0000000000 65535 f \n" + std::to_string(root) + " 1\n" + line + "trailer\n<< /Size " +
           std::to_string(doc->pdf().max_obj + 1) + " /Root " + std::to_string(root) + " 0 R /Prev " + prev +
           " >>\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
    return out;
}

struct Producer {
    const char *name;
    const char *tool;
    const char *command;
};

const Producer producers[] = {
    {"qpdf_plain", "qpdf", "qpdf --object-streams=disable IN OUT"},
    {"qpdf_objstm", "qpdf", "qpdf --object-streams=generate IN OUT"},
    {"qpdf_qdf", "qpdf", "qpdf --qdf IN OUT"},
    {"qpdf_linearized", "qpdf", "qpdf --linearize IN OUT"},
    {"qpdf_linearized_objstm", "qpdf", "qpdf --linearize --object-streams=generate IN OUT"},
    {"ghostscript", "gs", "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile=OUT IN"},
};

class XrefProducers : public ::testing::TestWithParam<Producer> {};

// Producer rewrites are consistent: the chain is used, with the scan's
// results.
TEST_P(XrefProducers, SameLoadAsTheScan) {
    const Producer &p = GetParam();
    QC_NEED_TOOL(p.tool);
    qtest::TempDir dir;
    for (const std::string &input : {qtest::tree_pdf(13), qtest::annotated_pdf(true)}) {
        const std::string bytes = rewrite(dir, input, p.command);
        ASSERT_FALSE(bytes.empty());
        expect_same_load(bytes, true, p.name);
        // An incremental update on the rewrite: a new definition of the
        // catalog in a classic section whose /Prev leads back.
        expect_same_load(append_update(bytes), true, std::string(p.name) + " updated");
    }
}

INSTANTIATE_TEST_SUITE_P(Rewrites, XrefProducers, ::testing::ValuesIn(producers),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

// Incremental updates and hybrid files built by hand: classic sections,
// cross-reference streams with object streams, a hybrid /XRefStm, and
// updates of each kind on each other.
TEST(XrefLoad, UpdatesAndHybridFiles) {
    auto base = [](qtest::PdfBuilder &b) {
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 200] >>");
        b.obj(3, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>");
        b.obj(4, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>");
        b.stream(5, "", "0 0 m 100 100 l S");
    };
    {
        // A classic update replacing page 3 and adding a content stream.
        qtest::PdfBuilder b;
        base(b);
        const int64_t first = b.xref_trailer("/Root 1 0 R");
        b.obj(3, "<< /Type /Page /Parent 2 0 R /Contents 6 0 R /Rotate 90 >>");
        b.stream(6, "", "0 0 m 50 50 l S");
        const int64_t second = b.xref_trailer("/Root 1 0 R", first);
        // A second update freeing nothing, only changing the catalog.
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R /PageMode /UseNone >>");
        b.xref_trailer("/Root 1 0 R", second);
        expect_same_load(b.str(), true, "classic updates");
    }
    {
        // Object streams with a cross-reference stream, then an update by a
        // second cross-reference stream that moves page 4 into a new
        // object stream.
        qtest::PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object_stream(7, {{2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 200] >>"},
                            {3, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>"},
                            {4, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>"}});
        b.stream(5, "", "0 0 m 100 100 l S");
        const int64_t first = b.xref_stream(8, "/Root 1 0 R");
        b.object_stream(9, {{4, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R /Rotate 180 >>"}});
        b.xref_stream(10, "/Root 1 0 R", first);
        expect_same_load(b.str(), true, "cross-reference stream update");
    }
    {
        // A hybrid file: the classic table lists the plain objects, the
        // stream its /XRefStm names lists those in the object stream.
        qtest::PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 200] >>");
        b.object_stream(7, {{3, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>"},
                            {4, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>"}});
        b.stream(5, "", "0 0 m 100 100 l S");
        std::string bytes = b.str();
        const size_t offsets[] = {bytes.find("1 0 obj"), bytes.find("2 0 obj"), bytes.find("7 0 obj"),
                                  bytes.find("5 0 obj")};
        // The hidden stream: type-2 rows for 3 and 4 (in 7 at 0 and 1).
        std::string rows;
        for (int idx = 0; idx < 2; idx++) rows += std::string("\x02\x00\x07", 3) + static_cast<char>(idx);
        const std::string data = qtest::zlib_compress(rows);
        const size_t stm_at = bytes.size();
        bytes += "8 0 obj\n<< /Type /XRef /Size 9 /W [1 2 1] /Index [3 2] /Filter /FlateDecode /Length " +
                 std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
        const size_t xref_at = bytes.size();
        auto line = [](size_t off) {
            char l[32];
            std::snprintf(l, sizeof l, "%010zu 00000 n \n", off);
            return std::string(l);
        };
        bytes += "xref\n0 9\n0000000000 65535 f \n" + line(offsets[0]) + line(offsets[1]) +
                 "0000000000 00000 f \n0000000000 00000 f \n" + line(offsets[3]) +
                 "0000000000 00000 f \n" + line(offsets[2]) + line(stm_at) + "trailer\n<< /Size 9 /Root 1 0 R /XRefStm " +
                 std::to_string(stm_at) + " >>\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
        expect_same_load(bytes, true, "hybrid");
    }
}

// The objects updates deleted (PdfDoc::freed): from the chain's newest
// entries, and from the sections a scan finds in the bytes. A free entry
// the chain holds is taken as qpdf takes it; the scan, which does not trust
// the table, takes only entries that read as a deletion (a generation above
// the object's, a section older than the definition, a section whose
// entries stand at their own objects).
TEST(XrefLoad, FreeEntriesOfUpdates) {
    auto base = [](qtest::PdfBuilder &b) {
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 200] >>");
        b.obj(3, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>");
        b.obj(4, "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>");
        b.stream(5, "", "0 0 m 100 100 l S");
        b.stream(6, "", "0 0 m 50 50 l S");
    };
    using Freed = std::vector<int64_t>;
    struct Case {
        std::string name, bytes;
        Freed chain, scan;  // what the load from the chain and the forced scan record
        bool from_xref;
    };
    std::vector<Case> cases;
    {
        qtest::PdfBuilder b;
        base(b);
        const int64_t first = b.xref_trailer("/Root 1 0 R");
        b.free_entry(5).free_entry(9);  // 9 was never defined: nothing to record
        b.xref_trailer("/Root 1 0 R", first);
        cases.push_back({"classic update", b.str(), {5}, {5}, true});
    }
    {
        qtest::PdfBuilder b;
        base(b);
        const int64_t first = b.xref_stream(7, "/Root 1 0 R");
        b.free_entry(5);
        b.xref_stream(8, "/Root 1 0 R", first);
        cases.push_back({"cross-reference stream update", b.str(), {5}, {5}, true});
    }
    {
        // Deleted, then defined again by a newer update.
        qtest::PdfBuilder b;
        base(b);
        const int64_t first = b.xref_trailer("/Root 1 0 R");
        b.free_entry(5);
        const int64_t second = b.xref_trailer("/Root 1 0 R", first);
        b.stream(5, "", "0 0 m 10 10 l S");
        b.xref_trailer("/Root 1 0 R", second);
        cases.push_back({"defined again", b.str(), {}, {}, true});
    }
    {
        // A free entry of the object's own generation: the chain says so,
        // the scan does not take it.
        qtest::PdfBuilder b;
        base(b);
        const int64_t first = b.xref_trailer("/Root 1 0 R");
        b.free_entry(5, 0);
        b.xref_trailer("/Root 1 0 R", first);
        cases.push_back({"free entry of the object's generation", b.str(), {5}, {}, true});
    }
    {
        // Deleted, then defined again after the section without one of its
        // own, in a file whose startxref points nowhere: the definition is
        // newer than the free entry.
        qtest::PdfBuilder b;
        base(b);
        const int64_t first = b.xref_trailer("/Root 1 0 R");
        b.free_entry(5);
        b.xref_trailer("/Root 1 0 R", first);
        b.stream(5, "", "0 0 m 10 10 l S");
        b.raw("startxref\n99999999\n%%EOF\n");
        cases.push_back({"defined after the section", b.str(), {}, {}, false});
    }
    {
        // An update section whose subsection starts one number off: its
        // in-use entry "2" stands at object 3's header; its free entry for
        // 6 is not believed either.
        qtest::PdfBuilder b;
        base(b);
        const int64_t first = b.xref_trailer("/Root 1 0 R");
        const int64_t page = b.size();
        b.raw("3 0 obj\n<< /Type /Page /Parent 2 0 R /Contents 5 0 R /Rotate 90 >>\nendobj\n");
        const int64_t x = b.size();
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010lld 00000 n \n", static_cast<long long>(page));
        b.raw(std::string("xref\n2 1\n") + entry + "6 1\n0000000000 00001 f \ntrailer\n<< /Size 7 /Root 1 0 R /Prev " +
              std::to_string(first) + " >>\nstartxref\n" + std::to_string(x) + "\n%%EOF\n");
        cases.push_back({"misnumbered update", b.str(), {}, {}, false});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Error e1, e2;
        auto chain = open_doc(c.bytes, false, &e1);
        auto scan = open_doc(c.bytes, true, &e2);
        ASSERT_NE(chain, nullptr) << e1.message;
        ASSERT_NE(scan, nullptr) << e2.message;
        EXPECT_EQ(chain->loaded_from_xref(), c.from_xref);
        EXPECT_EQ(chain->pdf().freed, c.from_xref ? c.chain : c.scan);
        EXPECT_EQ(scan->pdf().freed, c.scan);
        // A page's freed content is no object to the product.
        for (int64_t num : scan->pdf().freed) {
            quirecut::product::ObjectBytes ob;
            EXPECT_TRUE(scan->freed(num));
            EXPECT_FALSE(scan->object_bytes(num, &ob));
            EXPECT_GE(quirecut::doc_find_obj(scan->pdf(), num), 0);  // the table still holds it
        }
    }
}

// Damaged chains: the load falls back to the scan and gives its results.
TEST(XrefLoad, DamagedChainsFallBackToTheScan) {
    const std::string good = qtest::simple_pdf(4);
    const size_t xref = good.rfind("\nxref\n") + 1;
    ASSERT_NE(xref, std::string::npos);
    expect_same_load(good, true, "undamaged");
    const size_t first_entry = good.find(" 00000 n", xref) - 10;  // entry of object 1
    const size_t entry_width = 20;
    auto entry = [&](int num) { return first_entry + static_cast<size_t>(num - 1) * entry_width; };
    struct Case {
        const char *name;
        std::string bytes;
    };
    std::vector<Case> cases;
    {
        // Every in-use offset one byte late.
        std::string b = good;
        for (int n = 1; n <= 11; n++) {
            char off[32];
            std::snprintf(off, sizeof off, "%010lld", std::atoll(b.c_str() + entry(n)) + 1);
            b.replace(entry(n), 10, off);
        }
        cases.push_back({"offsets shifted", b});
    }
    {
        // The entries of objects 4 and 6 swapped: each points at the other's
        // header.
        std::string b = good;
        const std::string four = b.substr(entry(4), 10), six = b.substr(entry(6), 10);
        b.replace(entry(4), 10, six);
        b.replace(entry(6), 10, four);
        cases.push_back({"entry at another number", b});
    }
    {
        // The table cut after its fifth entry; trailer and startxref kept.
        std::string b = good;
        const size_t trailer = b.find("trailer", xref);
        b.erase(entry(6), trailer - entry(6));
        cases.push_back({"truncated table", b});
    }
    {
        // startxref naming the middle of a content stream.
        std::string b = good;
        const size_t sx = b.rfind("startxref\n") + 10;
        b.replace(sx, b.find('\n', sx) - sx, std::to_string(good.find("BT /F1")));
        cases.push_back({"garbage startxref", b});
    }
    {
        // A /Prev that leads back to the section itself.
        std::string b = good;
        const size_t close = b.rfind(">>\nstartxref");
        b.insert(close, "/Prev " + std::to_string(xref) + " ");
        cases.push_back({"loop in /Prev", b});
    }
    {
        // The catalog marked free: nothing defines /Root in the chain.
        std::string b = good;
        b.replace(entry(1) + 17, 1, "f");
        cases.push_back({"catalog free", b});
    }
    {
        // A page object marked free: the page tree cannot be read.
        std::string b = good;
        b.replace(entry(6) + 17, 1, "f");
        cases.push_back({"page free", b});
    }
    {
        // The entry of a page naming generation 1 for a header of
        // generation 0.
        std::string b = good;
        b.replace(entry(4) + 11, 5, "00001");
        cases.push_back({"generation mismatch", b});
    }
    for (const Case &c : cases) {
        EXPECT_NE(c.bytes, good) << c.name;
        expect_same_load(c.bytes, false, c.name);
    }

    // Compressed entries that name a stream which does not hold them.
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object_stream(7, {{2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>"},
                        {3, "<< /Type /Page /Parent 2 0 R >>"}});
    b.xref_stream(8, "/Root 1 0 R");
    std::string objstm = b.str();
    expect_same_load(objstm, true, "object stream file");
    // /Index pairs with a negative start or count, and counts of more
    // digits than an integer holds, which read as negative numbers whose
    // sum lies beyond the integers.
    for (const char *index : {"/Index [-2 4 2 7]", "/Index [0 9 -1 1]",
                              "/Index [0 88888888888888888888888 0 8888888888888888888888888]"}) {
        std::string bad = objstm;
        const size_t at = bad.find("/Type /XRef");
        ASSERT_NE(at, std::string::npos);
        bad.insert(at + 11, std::string(" ") + index);
        expect_same_load(bad, false, index);
    }
    // The type-2 rows of 2 and 3 name container 1 (the catalog) instead of 7:
    // rewrite the stream with the rows changed.
    {
        std::string rows;
        auto put = [&rows](int type, uint32_t f2, uint16_t f3) {
            rows += static_cast<char>(type);
            for (int s = 24; s >= 0; s -= 8) rows += static_cast<char>((f2 >> s) & 0xFF);
            rows += static_cast<char>(f3 >> 8);
            rows += static_cast<char>(f3 & 0xFF);
        };
        put(0, 0, 65535);
        put(1, static_cast<uint32_t>(objstm.find("1 0 obj")), 0);
        put(2, 1, 0);
        put(2, 1, 1);
        for (int k = 4; k < 7; k++) put(0, 0, 0);
        put(1, static_cast<uint32_t>(objstm.find("7 0 obj")), 0);
        const size_t at = objstm.find("8 0 obj");
        put(1, static_cast<uint32_t>(at), 0);
        const std::string data = qtest::zlib_compress(rows);
        std::string bad = objstm.substr(0, at) + "8 0 obj\n<< /Type /XRef /Size 9 /W [1 4 2] /Filter /FlateDecode /Root 1 0 R /Length " +
                          std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\nstartxref\n" +
                          std::to_string(at) + "\n%%EOF\n";
        expect_same_load(bad, false, "compressed entries in the wrong container");
        // The same stream with /W widths no reader can use.
        std::string wide = bad;
        wide.replace(wide.find("/W [1 4 2]"), 10, "/W [1 9 2]");
        expect_same_load(wide, false, "bad /W");
    }
}

// A damaged file opened without --scan: the fallback finds every page.
// A classic table cannot name objects inside an object stream; the scan
// still reads such a stream, and so does the load from the chain: here the
// font of both pages is only in an object stream that no table lists.
TEST(XrefLoad, ObjectStreamsTheChainDoesNotName) {
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 200] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 6 0 R >> >> /Contents 5 0 R >>");
    b.obj(4, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 6 0 R >> >> /Contents 5 0 R >>");
    b.stream(5, "", "BT /F1 12 Tf 20 100 Td (Hi) Tj ET");
    b.object_stream(7, {{6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}});
    b.xref_trailer("/Root 1 0 R");
    expect_same_load(b.str(), true, "unlisted object stream");
    Error err;
    auto doc = open_doc(b.str(), false, &err);
    ASSERT_NE(doc, nullptr) << err.message;
    quirecut::pdf::Value font;
    ASSERT_TRUE(doc->resolve(6, &font));
    EXPECT_TRUE(font.is_dict());
}

// The catalog a consistent chain names is the document's, whatever other
// "trailer" text the file holds: here text after the end of the file
// quotes a trailer naming another catalog, which the scan (reading every
// trailer in file order, for damaged files) takes, and the load from the
// chain does not. With qpdf's reading as the oracle.
TEST(XrefLoad, TheChainNamesTheCatalog) {
    QC_NEED_TOOL("qpdf");
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 200] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R >>");
    b.obj(4, "<< /Type /Page /Parent 2 0 R >>");
    b.obj(5, "<< /Type /Catalog /Pages 6 0 R >>");
    b.obj(6, "<< /Type /Pages /Kids [7 0 R] /Count 1 /MediaBox [0 0 100 100] >>");
    b.obj(7, "<< /Type /Page /Parent 6 0 R >>");
    b.obj(8, "<< /Title (Quoted) >>");
    b.xref_trailer("/Root 1 0 R");
    b.raw("\ntrailer\n<< /Root 5 0 R /Info 8 0 R >>\n");
    const std::string bytes = b.str();
    qtest::TempDir dir;
    qtest::write_file(dir.file("in.pdf"), bytes);
    std::string npages;
    ASSERT_EQ(qtest::run_command("qpdf --show-npages " + qtest::shell_quote(dir.file("in.pdf")), &npages), 0);
    EXPECT_EQ(npages, "2\n");
    Error err;
    auto doc = open_doc(bytes, false, &err);
    ASSERT_NE(doc, nullptr) << err.message;
    EXPECT_TRUE(doc->loaded_from_xref());
    EXPECT_EQ(doc->pdf().catalog, 1);
    EXPECT_EQ(doc->page_count(), 2);
    // Nor does the quoted trailer's /Info become the output's.
    std::vector<uint8_t> out;
    ASSERT_TRUE(doc->write(std::vector<int32_t>{1}, WriteOptions{}, &out, &err)) << err.message;
    EXPECT_EQ(std::string(out.begin(), out.end()).find("Quoted"), std::string::npos);
    auto scan = open_doc(bytes, true, &err);
    ASSERT_NE(scan, nullptr) << err.message;
    EXPECT_EQ(scan->pdf().catalog, 5);
}

TEST(XrefLoad, FallbackReadsPagesTheChainMisplaces) {
    QC_NEED_TOOL("qpdf");
    std::string bytes = qtest::simple_pdf(6);
    const size_t xref = bytes.rfind("\nxref\n") + 1;
    for (size_t at = bytes.find(" 00000 n", xref); at != std::string::npos; at = bytes.find(" 00000 n", at + 1))
        bytes.replace(at - 10, 10, "0000000003");
    Error err;
    auto doc = open_doc(bytes, false, &err);
    ASSERT_NE(doc, nullptr) << err.message;
    EXPECT_FALSE(doc->loaded_from_xref());
    EXPECT_EQ(doc->page_count(), 6);
    std::vector<uint8_t> out;
    ASSERT_TRUE(doc->write(std::vector<int32_t>{6, 1}, WriteOptions{}, &out, &err)) << err.message;
    qtest::TempDir dir;
    qtest::write_file(dir.file("out.pdf"), std::string(out.begin(), out.end()));
    EXPECT_EQ(qtest::qpdf_check(dir.file("out.pdf")).status, 0);
}

}  // namespace

namespace {

// Single-byte changes in the cross-reference data of a classic file and of
// a cross-reference stream file (fixed seed): the load never crashes, and
// whenever it does not come from the chain it is exactly the scan's.
TEST(XrefLoad, MutatedChainsNeverCrash) {
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object_stream(7, {{2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 200] >>"},
                        {3, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>"},
                        {4, "<< /Type /Page /Parent 2 0 R >>"}});
    b.stream(5, "", "0 0 m 100 100 l S");
    b.xref_stream(8, "/Root 1 0 R /DecodeParms << /Columns 7 >>");
    for (const std::string &good : {qtest::simple_pdf(3), b.str()}) {
        const size_t tail = good.rfind("\nxref\n") != std::string::npos ? good.rfind("\nxref\n") : good.find("8 0 obj");
        ASSERT_NE(tail, std::string::npos);
        uint32_t seed = 12345;
        for (int round = 0; round < 300; round++) {
            seed = seed * 1103515245u + 12345u;
            const size_t at = tail + (seed >> 8) % (good.size() - tail);
            seed = seed * 1103515245u + 12345u;
            std::string bytes = good;
            bytes[at] = static_cast<char>(seed >> 16);
            Error e1, e2;
            auto scan = open_doc(bytes, true, &e1);
            auto xref = open_doc(bytes, false, &e2);
            SCOPED_TRACE("offset " + std::to_string(at) + " round " + std::to_string(round));
            if (xref == nullptr) {
                EXPECT_EQ(scan, nullptr);
                EXPECT_EQ(e1.status, e2.status);
            } else if (!xref->loaded_from_xref()) {
                ASSERT_NE(scan, nullptr);
                EXPECT_EQ(scan->page_count(), xref->page_count());
                EXPECT_EQ(scan->pdf().obj_count(), xref->pdf().obj_count());
            }
        }
    }
}

}  // namespace

namespace {

// The loader's mutation fixtures (random byte changes, inserted tokens,
// cuts, truncations; fixed seed) loaded with and without use_xref: a load
// that does not come from the chain is exactly the scan's (same outcome,
// same message, same table and pages); one that does keeps the table's
// invariants.
TEST(XrefLoad, MutatedFilesThroughTheCore) {
    qtest::PdfBuilder xs;
    xs.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    xs.object_stream(6, {{2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 9 9] >>"},
                         {3, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>"}});
    xs.obj(4, "<< /Type /Page /Parent 2 0 R /Rotate 90 >>");
    xs.stream(5, "", "0 0 m 9 9 l S");
    const int64_t first = xs.xref_stream(7, "/Root 1 0 R");
    xs.obj(4, "<< /Type /Page /Parent 2 0 R /Rotate 180 >>");
    xs.xref_trailer("/Root 1 0 R", first);
    const std::vector<std::string> seeds = {qtest::simple_pdf(3), xs.str()};
    const std::vector<std::string> tokens = {"<<", ">>", "(", ")", "%", "[", "]", " obj ", "endobj", "stream\n",
                                             "endstream", "trailer", "startxref", "xref", "/Prev 0", " 0 R ",
                                             "99999999999999999999", "-", std::string(1, '\0'), " n ", " f "};
    std::mt19937 rng(7);
    int from_chain = 0;
    for (int round = 0; round < 1500; round++) {
        std::string f = seeds[static_cast<size_t>(round) % seeds.size()];
        const int edits = 1 + static_cast<int>(rng() % 3);
        for (int k = 0; k < edits && !f.empty(); k++) {
            // Most edits land in the last quarter, where the chain is.
            const size_t at = rng() % 4 != 0 ? f.size() * 3 / 4 + rng() % (f.size() / 4) : rng() % f.size();
            switch (rng() % 4) {
                case 0: f[at] = static_cast<char>(rng()); break;
                case 1: f.insert(at, tokens[rng() % tokens.size()]); break;
                case 2: f.erase(at, 1 + rng() % 16); break;
                default: f.resize(at); break;
            }
        }
        SCOPED_TRACE("round " + std::to_string(round));
        quirecut::PdfDoc scan, xref;
        quirecut::LoadOptions lo;
        lo.use_xref = true;
        const auto *data = reinterpret_cast<const uint8_t *>(f.data());
        const int rs = quirecut::doc_load_bytes(data, static_cast<int64_t>(f.size()), "m.pdf", &scan);
        const std::string scan_err = quirecut::current_error();
        const int rx = quirecut::doc_load_bytes(data, static_cast<int64_t>(f.size()), "m.pdf", &xref, &lo);
        const std::string xref_err = quirecut::current_error();
        if (rx == 0 && xref.from_xref) {
            from_chain++;
            ASSERT_GE(xref.page_count(), 1);
            for (int32_t k = 0; k < xref.obj_count(); k++) {
                const ObjEntry &e = quirecut::doc_entry(xref, k);
                ASSERT_EQ(quirecut::doc_find_obj(xref, e.num), k);
                if (e.has_stream) {
                    ASSERT_TRUE(e.data_start <= e.data_end && e.data_end <= xref.len);
                }
            }
        } else {
            ASSERT_EQ(rx, rs);
            if (rs < 0) {
                EXPECT_EQ(xref_err, scan_err);
            } else {
                ASSERT_EQ(xref.obj_count(), scan.obj_count());
                for (int32_t k = 0; k < scan.obj_count(); k++) {
                    EXPECT_EQ(xref.objs[k].num, scan.objs[k].num);
                    EXPECT_EQ(xref.objs[k].hdr_off, scan.objs[k].hdr_off);
                }
                ASSERT_EQ(xref.page_count(), scan.page_count());
                for (int32_t k = 0; k < scan.page_count(); k++)
                    EXPECT_EQ(xref.pages[k].obj, scan.pages[k].obj);
            }
        }
        quirecut::doc_free(&scan);
        quirecut::doc_free(&xref);
    }
    // Many mutations miss what the chain relies on.
    EXPECT_GT(from_chain, 100);
}

}  // namespace

namespace {

// An encrypted file whose chain marks the encryption dictionary free: the
// decryption cannot be set up on the chain's table, so the load starts over
// with the scan, which finds the dictionary, and opens the file.
TEST(XrefLoad, EncryptionDictionaryMissingFromTheChain) {
    QC_NEED_TOOL("qpdf");
    qtest::TempDir dir;
    const std::string bytes =
        rewrite(dir, qtest::simple_pdf(3), "qpdf --object-streams=disable --encrypt '' owner 128 --use-aes=y -- IN OUT");
    ASSERT_FALSE(bytes.empty());
    Error err;
    auto intact = open_doc(bytes, false, &err);
    ASSERT_NE(intact, nullptr) << err.message;
    EXPECT_TRUE(intact->loaded_from_xref());
    ASSERT_TRUE(intact->encryption().encrypted);
    // The /Encrypt object's entry in the classic table, marked free.
    const size_t tr = bytes.rfind("trailer");
    const size_t enc = bytes.find("/Encrypt ", tr);
    ASSERT_NE(enc, std::string::npos);
    const long num = std::atol(bytes.c_str() + enc + 9);
    const size_t xref = bytes.rfind("\nxref\n") + 1;
    size_t p = bytes.find('\n', xref) + 1;  // the subsection line "0 N"
    const long start = std::atol(bytes.c_str() + p);
    p = bytes.find('\n', p) + 1;
    const size_t entry = p + static_cast<size_t>(num - start) * 20;
    std::string damaged = bytes;
    ASSERT_EQ(damaged[entry + 17], 'n');
    damaged[entry + 17] = 'f';
    auto doc = open_doc(damaged, false, &err);
    ASSERT_NE(doc, nullptr) << err.message;
    EXPECT_FALSE(doc->loaded_from_xref());
    EXPECT_TRUE(doc->encryption().encrypted);
    EXPECT_EQ(doc->page_count(), 3);
    std::vector<uint8_t> a, b;
    ASSERT_TRUE(doc->write(std::vector<int32_t>{3, 1}, WriteOptions{}, &a, &err)) << err.message;
    ASSERT_TRUE(intact->write(std::vector<int32_t>{3, 1}, WriteOptions{}, &b, &err)) << err.message;
    EXPECT_TRUE(a == b);
}

}  // namespace

// Damaged object streams, against what qpdf makes of them: a stream that
// the cross-reference stream names as the container of objects is read as
// an object stream whatever its /Type says, as qpdf reads it (warning that
// it "has wrong type"); one whose /First or /N is wrong, or that lacks /N,
// is not, and qpdf finds no page in it either (for a /N too small it lists
// the pages whose objects the stream's header leaves out, as null
// objects).
TEST(XrefLoad, DamagedObjectStreamsAsQpdfReadsThem) {
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("pdftoppm");
    qtest::PdfBuilder b;
    b.object_stream(20, {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                         {2, "<< /Type /Pages /Kids [4 0 R 5 0 R] /Count 2 /MediaBox [0 0 200 200] "
                             "/Resources << /Font << /F1 3 0 R >> >> >>"},
                         {3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
                         {4, "<< /Type /Page /Parent 2 0 R /Contents 10 0 R >>"},
                         {5, "<< /Type /Page /Parent 2 0 R /Contents 11 0 R /Rotate 90 >>"}});
    b.stream(10, "", "0 0 1 rg 20 20 50 50 re f BT /F1 20 Tf 20 150 Td (one) Tj ET");
    b.stream(11, "", "1 0 0 rg 90 40 50 50 re f BT /F1 20 Tf 20 150 Td (two) Tj ET");
    b.xref_stream(21, "/Root 1 0 R");
    const std::string good = b.str();
    // Each damage keeps every offset: the bytes replaced keep their length.
    auto damaged = [&](const std::string &from, const std::string &to) {
        std::string s = good;
        const size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        EXPECT_EQ(from.size(), to.size());
        if (at != std::string::npos) s.replace(at, from.size(), to);
        return s;
    };
    const size_t first_at = good.find("/First ") + 7;
    const std::string first = good.substr(first_at, good.find(' ', first_at) - first_at);
    std::string wrong_first = std::to_string(std::stoi(first) + 7);
    wrong_first.resize(first.size(), ' ');
    struct Case {
        const char *what;
        std::string bytes;
        bool read;  // the product reads its two pages (else it refuses the file)
        int qpdf;   // the pages qpdf's JSON lists
    } cases[] = {
        {"no /Type", damaged("/Type /ObjStm", "             "), true, 2},
        {"another /Type", damaged("/Type /ObjStm", "/Type /Stream"), true, 2},
        {"/First past the header", damaged("/First " + first, "/First " + wrong_first), false, 0},
        {"no /N", damaged("/N 5", "/M 5"), false, 0},
        {"/N too small", damaged("/N 5", "/N 3"), false, 2},
    };
    qtest::TempDir dir;
    const std::string reference = dir.file("good.pdf");
    qtest::write_file(reference, good);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string in = dir.file("in.pdf");
        qtest::write_file(in, c.bytes);
        std::string listed;
        qtest::run_command("qpdf --json --json-key=pages " + qtest::shell_quote(in) + " 2>/dev/null | grep -c pageposfrom1",
                           &listed);
        EXPECT_EQ(std::atoi(listed.c_str()), c.qpdf) << "qpdf";
        Error err;
        auto doc = open_doc(c.bytes, false, &err);
        if (!c.read) {
            EXPECT_EQ(doc, nullptr);
            EXPECT_EQ(err.status, quirecut::product::Status::damaged) << err.message;
            continue;
        }
        ASSERT_NE(doc, nullptr) << err.message;
        ASSERT_EQ(doc->page_count(), 2);
        std::vector<std::string> outputs;
        qtest::Lists lists;
        for (const std::vector<int32_t> &pages : {std::vector<int32_t>{2, 1}, std::vector<int32_t>{2}}) {
            std::vector<uint8_t> bytes;
            ASSERT_TRUE(doc->write(pages, WriteOptions{}, &bytes, &err)) << err.message;
            outputs.push_back(dir.file("out" + std::to_string(outputs.size()) + ".pdf"));
            qtest::write_file(outputs.back(), std::string(bytes.begin(), bytes.end()));
            lists.emplace_back(pages.begin(), pages.end());
        }
        qtest::expect_outputs_match(reference, outputs, lists);
    }
}
