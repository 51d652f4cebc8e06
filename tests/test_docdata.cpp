// Document-level data carried into product outputs: the per-document index,
// and the plans made for outputs of the rich fixture (docdata_fixture.hpp),
// judged by pikepdf through tests/docdata_summary.py.
//
// A plan is checked on its own by applying it to the input as an
// incremental update (PlanFile below): a new catalog with the plan's
// entries, a new page tree holding only the written pages, the replaced
// objects, the synthetic ones, and the dropped ones as null. Objects of the
// input not written stay in the file but unreachable from the page tree, so
// anything of the plan that still points at them reads as pointing at no
// page: what the summary counts as broken.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "docdata_fixture.hpp"
#include "object/serialize.hpp"
#include "oracles.hpp"
#include "product/docdata.hpp"
#include "product/docdata_index.hpp"
#include "product/product.hpp"

using quirecut::pdf::Value;
using quirecut::product::Document;
using quirecut::product::Error;
using quirecut::product::OpenOptions;
using quirecut::product::OutputPlan;

namespace {

std::unique_ptr<Document> open_pdf(const std::string &pdf) {
    Error err;
    auto doc = Document::open_bytes(reinterpret_cast<const uint8_t *>(pdf.data()), pdf.size(), OpenOptions{}, &err);
    EXPECT_NE(doc, nullptr) << err.message;
    return doc;
}

OutputPlan plan_for(const Document &doc, const std::vector<int> &pages) {
    OutputPlan plan;
    plan.pages.assign(pages.begin(), pages.end());
    quirecut::product::plan_document_data(doc, &plan);
    return plan;
}

// The input with the plan applied as an incremental update (see the file
// comment). Pages must not repeat.
std::string plan_file(const std::string &input, const Document &doc, const OutputPlan &plan) {
    const int64_t base = doc.pdf().max_obj + 1;  // synthetic k becomes base + k
    const int64_t pages_root = base + static_cast<int64_t>(plan.synthetic.size());
    quirecut::pdf::RefMap map = [&](int64_t num, int64_t) -> int64_t {
        if (quirecut::product::is_synthetic_ref(num))
            return base + static_cast<int64_t>(quirecut::product::synthetic_index(num));
        return num;
    };
    auto text = [&](const Value &v) {
        std::string s;
        quirecut::pdf::serialize(v, &s, map);
        return s;
    };
    qtest::PdfBuilder b(input + "\n");
    for (size_t k = 0; k < plan.synthetic.size(); k++) b.obj(base + static_cast<int64_t>(k), text(plan.synthetic[k]));
    for (const auto &[num, v] : plan.replace) {
        if (doc.page_index_of(num) != 0) continue;  // pages below
        b.obj(num, text(v));
    }
    for (int64_t num : plan.drop) b.obj(num, "null");
    Value catalog;
    EXPECT_TRUE(doc.resolve(doc.pdf().catalog, &catalog));
    Value old_root = doc.deref(*catalog.get("Pages"));
    Value kids = Value::array();
    for (int32_t p : plan.pages) {
        const int64_t obj = doc.pdf().pages[p - 1].obj;
        Value page;
        if (auto it = plan.replace.find(obj); it != plan.replace.end()) page = it->second;
        else EXPECT_TRUE(doc.resolve(obj, &page));
        page.set("Parent", Value::ref(pages_root));
        if (Value *annots = page.get("Annots")) {
            Value arr = doc.deref(*annots);
            if (annots->is_ref() && plan.replace.count(annots->i)) arr = plan.replace.at(annots->i);
            Value kept = Value::array();
            for (const Value &a : arr.a)
                if (!a.is_ref() || plan.drop.count(a.i) == 0) kept.a.push_back(a);
            page.set("Annots", kept);
        }
        b.obj(obj, text(page));
        kids.a.push_back(Value::ref(obj));
    }
    old_root.set("Kids", kids);
    old_root.set("Count", Value::integer(static_cast<int64_t>(plan.pages.size())));
    b.obj(pages_root, text(old_root));
    Value new_catalog = plan.catalog_extra;
    new_catalog.set("Type", Value::name("Catalog"));
    new_catalog.set("Pages", Value::ref(pages_root));
    b.obj(doc.pdf().catalog, text(new_catalog));
    const size_t sx = input.rfind("startxref");
    const int64_t prev = std::stoll(input.substr(sx + 9));
    std::string trailer = "/Root " + std::to_string(doc.pdf().catalog) + " 0 R";
    if (plan.info.is_ref()) trailer += " /Info " + std::to_string(map(plan.info.i, 0)) + " 0 R";
    b.xref_trailer(trailer, prev);
    return b.str();
}

bool have_pikepdf() { return qtest::run_command("/usr/bin/python3 -c 'import pikepdf'") == 0; }

#define NEED_PIKEPDF()                                                                      \
    do {                                                                                    \
        if (!have_pikepdf()) {                                                              \
            if (qtest::tools_required()) FAIL() << "required tool missing: python3-pikepdf"; \
            GTEST_SKIP() << "python3-pikepdf not installed, check skipped";                 \
        }                                                                                   \
    } while (0)

// Checks of output summaries, run in one interpreter (docdata_summary.py
// --batch): add() compares a file with an expectation in JSON, restrict()
// with the summary of an input restricted to the pages written.
class SummaryChecks {
public:
    explicit SummaryChecks(const qtest::TempDir &dir) : dir_(dir) {}
    void add(const std::string &path, const std::string &expected_json) {
        const std::string e = path + ".expected.json";
        qtest::write_file(e, expected_json);
        lines_ += path + "\t--expect\t" + e + "\n";
    }
    void restrict(const std::string &path, const std::string &input, const std::string &pages) {
        lines_ += path + "\t--restrict\t" + input + "\t" + pages + "\n";
    }
    // Empty when every check passed, else the differences.
    std::string run() {
        const std::string list = dir_.file("checks" + std::to_string(runs_++) + ".txt");
        qtest::write_file(list, lines_);
        lines_.clear();
        std::string out;
        const int rc = qtest::run_command("/usr/bin/python3 " + qtest::shell_quote(std::string(QUIRECUT_SOURCE_DIR) +
                                                                                   "/tests/docdata_summary.py") +
                                              " --batch " + qtest::shell_quote(list),
                                          &out);
        return rc == 0 ? std::string() : (out.empty() ? "exit " + std::to_string(rc) : out);
    }

private:
    const qtest::TempDir &dir_;
    std::string lines_;
    int runs_ = 0;
};

// The page lists of the product operations on an n-page document: split
// into single pages, split every 2 and every 3, extract (reordered and
// sparse lists) and remove.
std::vector<std::vector<int>> operation_lists(int n) {
    std::vector<std::vector<int>> lists;
    for (int p = 1; p <= n; p++) lists.push_back({p});
    for (int step : {2, 3})
        for (int p = 1; p <= n; p += step) {
            std::vector<int> l;
            for (int q = p; q < p + step && q <= n; q++) l.push_back(q);
            lists.push_back(l);
        }
    lists.push_back({n, 2, 4});               // extract, reordered
    lists.push_back({4, 3});                  // a chapter, backwards
    lists.push_back({1, 2, 3, 4, n - 1, n});  // remove the middle
    std::vector<int> all;
    for (int p = 1; p <= n; p++) all.push_back(p);
    lists.push_back(all);
    return lists;
}

std::string list_text(const std::vector<int> &l) {
    std::string s;
    for (int p : l) s += (s.empty() ? "" : ",") + std::to_string(p);
    return s;
}

}  // namespace

// The summary reader and the fixture agree on the input itself: every
// feature is present and is what the layout says.
TEST(DocData, FixtureReadsAsItsLayout) {
    NEED_PIKEPDF();
    QC_NEED_TOOL("qpdf");
    qtest::TempDir dir;
    SummaryChecks checks(dir);
    for (int n : {6, 9}) {
        const std::string path = dir.file("rich" + std::to_string(n) + ".pdf");
        qtest::write_file(path, qtest::rich_pdf(n));
        EXPECT_TRUE(qtest::qpdf_check(path).ok()) << qtest::qpdf_check(path).output;
        std::vector<int> all;
        for (int p = 1; p <= n; p++) all.push_back(p);
        checks.add(path, qtest::to_json(qtest::expected_features(n, all)));
    }
    // The checker sees a difference where there is one.
    const std::string path6 = dir.file("rich6.pdf");
    checks.add(path6, qtest::to_json(qtest::expected_features(6, {1, 2, 3, 4, 5})));
    const std::string diff = checks.run();
    EXPECT_NE(diff.find("rich6.pdf"), std::string::npos) << diff;
    EXPECT_EQ(diff.find("rich9.pdf"), std::string::npos) << diff;
    EXPECT_NE(diff.find("labels:"), std::string::npos) << diff;
}

// The index reads the outline, labels, destinations, fields and structure
// of the fixture once, in document order.
TEST(DocData, IndexHoldsTheFixture) {
    const int n = 9;
    auto doc = open_pdf(qtest::rich_pdf(n));
    ASSERT_NE(doc, nullptr);
    qtest::RichLayout layout{n};
    const auto items = doc->outline();
    const auto want = layout.outline();
    ASSERT_EQ(items.size(), want.size());
    for (size_t k = 0; k < items.size(); k++) {
        EXPECT_EQ(items[k].title, want[k].title);
        EXPECT_EQ(items[k].level, want[k].level) << want[k].title;
        EXPECT_EQ(items[k].page, want[k].page) << want[k].title;
    }
    const auto &ix = doc->docdata_index();
    EXPECT_EQ(&ix, &doc->docdata_index());  // built once
    ASSERT_EQ(ix.labels.size(), 3u);
    EXPECT_EQ(ix.labels[2].first_page, n - 1);
    EXPECT_EQ(ix.labels[2].prefix, "A-");
    EXPECT_EQ(ix.dests.size(), layout.dests().size());
    for (const auto &d : ix.dests) EXPECT_EQ(d.page, layout.dests().at(d.name)) << d.name;
    EXPECT_EQ(ix.fields.size(), 9u);  // 4 top fields, 2 address kids, 3 radio buttons
    EXPECT_EQ(ix.structs.size(), static_cast<size_t>(n) + 2);
}

// For every product operation's page list, the plan carries the input's
// features restricted to the written pages, and nothing points at a page
// that is not written.
TEST(DocData, PlansCarryWhatTheWrittenPagesHave) {
    NEED_PIKEPDF();
    QC_NEED_TOOL("qpdf");
    const int n = 9;
    const std::string input = qtest::rich_pdf(n);
    auto doc = open_pdf(input);
    ASSERT_NE(doc, nullptr);
    qtest::TempDir dir;
    SummaryChecks checks(dir);
    std::vector<std::string> paths;
    std::vector<std::vector<int>> lists = operation_lists(n);
    for (size_t k = 0; k < lists.size(); k++) {
        const OutputPlan plan = plan_for(*doc, lists[k]);
        const std::string path = dir.file("plan-" + list_text(lists[k]) + ".pdf");
        qtest::write_file(path, plan_file(input, *doc, plan));
        paths.push_back(path);
        checks.add(path, qtest::to_json(qtest::expected_features(n, lists[k])));
    }
    EXPECT_EQ(checks.run(), "");
    EXPECT_EQ(qtest::qpdf_check_files(paths), "");
}

namespace {

// The fixture rewritten by a producer: qpdf keeps all of its document
// data, Ghostscript's pdfwrite keeps part of it (outline, labels, links,
// attachments, /Info) in its own way.
struct Rewrite {
    const char *name;
    const char *tool;
    const char *command;  // %in and %out stand for the paths
    bool keeps_all;       // compare with the layout, else with the rewritten input restricted
};

const Rewrite rewrites[] = {
    {"objstm", "qpdf", "qpdf --object-streams=generate %in %out", true},
    {"qdf", "qpdf", "qpdf --qdf %in %out", true},
    {"linearized", "qpdf", "qpdf --linearize %in %out", true},
    {"gs", "gs", "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile=%out %in", false},
};

std::string substitute(std::string cmd, const std::string &in, const std::string &out) {
    cmd.replace(cmd.find("%in"), 3, qtest::shell_quote(in));
    cmd.replace(cmd.find("%out"), 4, qtest::shell_quote(out));
    return cmd;
}

}  // namespace

TEST(DocData, PlansHoldOnProducerRewrites) {
    NEED_PIKEPDF();
    QC_NEED_TOOL("qpdf");
    const int n = 8;
    qtest::TempDir dir;
    const std::string original = dir.file("rich.pdf");
    qtest::write_file(original, qtest::rich_pdf(n));
    const std::string bare = dir.file("rich-no-attachment.pdf");
    qtest::write_file(bare, qtest::rich_pdf(n, false));
    for (const Rewrite &rw : rewrites) {
        SCOPED_TRACE(rw.name);
        if (!qtest::have_tool(rw.tool)) {
            if (qtest::tools_required()) ADD_FAILURE() << "required tool missing: " << rw.tool;
            continue;
        }
        const std::string input_path = dir.file(std::string(rw.name) + ".pdf");
        ASSERT_EQ(qtest::run_command(substitute(rw.command, rw.keeps_all ? original : bare, input_path)), 0);
        const std::string input = qtest::read_file(input_path);
        auto doc = open_pdf(input);
        ASSERT_NE(doc, nullptr);
        SummaryChecks checks(dir);
        std::vector<std::string> paths;
        std::vector<std::vector<int>> lists = operation_lists(n);
        for (size_t k = 0; k < lists.size(); k++) {
            const OutputPlan plan = plan_for(*doc, lists[k]);
            const std::string path = dir.file(std::string(rw.name) + "-plan-" + list_text(lists[k]) + ".pdf");
            qtest::write_file(path, plan_file(input, *doc, plan));
            paths.push_back(path);
            if (rw.keeps_all) checks.add(path, qtest::to_json(qtest::expected_features(n, lists[k])));
            else checks.restrict(path, input_path, list_text(lists[k]));
        }
        EXPECT_EQ(checks.run(), "");
        EXPECT_EQ(qtest::qpdf_check_files(paths), "");
    }
}

namespace {

// Writes the outputs of lists from input (bytes at input_path) through
// Document::write; returns their paths.
std::vector<std::string> write_outputs(const qtest::TempDir &dir, const std::string &tag, const std::string &input,
                                       const std::vector<std::vector<int>> &lists,
                                       const quirecut::product::WriteOptions &opts = {}) {
    auto doc = open_pdf(input);
    std::vector<std::string> paths;
    if (doc == nullptr) return paths;
    for (const auto &l : lists) {
        std::vector<int32_t> pages(l.begin(), l.end());
        std::vector<uint8_t> out;
        Error err;
        EXPECT_TRUE(doc->write(pages, opts, &out, &err)) << err.message;
        const std::string path = dir.file(tag + "-" + list_text(l) + ".pdf");
        qtest::write_file(path, std::string(out.begin(), out.end()));
        paths.push_back(path);
    }
    return paths;
}

// Readers that must open every output without a complaint: pdfinfo,
// mutool show, and qpdf's form field listing (up to 8 files at a time).
// Returns what went wrong: the command and its output.
std::string reader_complaints(const std::vector<std::string> &paths) {
    if (paths.empty()) return "";
    std::string list;
    for (const std::string &p : paths) list += qtest::shell_quote(p) + " ";
    // Each command's output is kept; a non-zero exit or the words error or
    // warning in it is a complaint.
    const std::string one =
        "for c in 'pdfinfo \"$1\"' 'mutool show \"$1\" trailer' 'qpdf --json --json-key=acroform \"$1\"'; do "
        "o=$(eval \"$c\" 2>&1); s=$?; "
        "if [ $s -ne 0 ] || printf '%s' \"$o\" | grep -qi -e error -e warning; then "
        "printf 'COMPLAINT (exit %s): %s\\n%s\\n' $s \"$c\" \"$o\"; fi; done";
    std::string out;
    qtest::run_command("printf '%s\\0' " + list + "| xargs -0 -P 8 -I{} sh -c " + qtest::shell_quote(one) + " sh {}",
                       &out);
    return out;
}

}  // namespace

// Every product operation's outputs, written by the product writer from the
// fixture and from its rewrites, carry the document data of their pages,
// pass qpdf --check without warnings, open in pdfinfo, mutool and qpdf's
// form listing without a complaint, and render like their input pages.
TEST(DocData, OutputsCarryWhatTheWrittenPagesHave) {
    NEED_PIKEPDF();
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("pdfinfo");
    QC_NEED_TOOL("mutool");
    QC_NEED_TOOL("pdftoppm");
    const int n = 8;
    qtest::TempDir dir;
    const std::string original = dir.file("rich.pdf");
    qtest::write_file(original, qtest::rich_pdf(n));
    const std::string bare = dir.file("rich-no-attachment.pdf");
    qtest::write_file(bare, qtest::rich_pdf(n, false));
    const std::vector<std::vector<int>> lists = operation_lists(n);
    struct Input {
        std::string name, path;
        bool keeps_all;
    };
    std::vector<Input> inputs = {{"plain", original, true}};
    for (const Rewrite &rw : rewrites) {
        if (!qtest::have_tool(rw.tool)) {
            if (qtest::tools_required()) ADD_FAILURE() << "required tool missing: " << rw.tool;
            continue;
        }
        const std::string path = dir.file(std::string(rw.name) + ".pdf");
        ASSERT_EQ(qtest::run_command(substitute(rw.command, rw.keeps_all ? original : bare, path)), 0) << rw.name;
        inputs.push_back({rw.name, path, rw.keeps_all});
    }
    // The readers' check sees a broken file.
    qtest::write_file(dir.file("broken.pdf"), "%PDF-1.7\nnot a document\n");
    EXPECT_NE(reader_complaints({dir.file("broken.pdf")}).find("COMPLAINT"), std::string::npos);
    SummaryChecks checks(dir);
    for (const Input &in : inputs) {
        SCOPED_TRACE(in.name);
        const std::vector<std::string> paths = write_outputs(dir, in.name, qtest::read_file(in.path), lists);
        ASSERT_EQ(paths.size(), lists.size());
        for (size_t k = 0; k < lists.size(); k++) {
            if (in.keeps_all) checks.add(paths[k], qtest::to_json(qtest::expected_features(n, lists[k])));
            else checks.restrict(paths[k], in.path, list_text(lists[k]));
        }
        qtest::Lists page_lists(lists.begin(), lists.end());
        qtest::expect_outputs_match(in.path, paths, page_lists);
        EXPECT_EQ(reader_complaints(paths), "");
    }
    EXPECT_EQ(checks.run(), "");
}

// Without document data the outputs are bare pages: a catalog with only
// /Type and /Pages and no /Info.
TEST(DocData, LeftOutOnRequest) {
    NEED_PIKEPDF();
    const int n = 6;
    qtest::TempDir dir;
    quirecut::product::WriteOptions opts;
    opts.document_data = false;
    const std::vector<std::string> paths = write_outputs(dir, "bare", qtest::rich_pdf(n), {{1}, {5, 6}}, opts);
    ASSERT_EQ(paths.size(), 2u);
    for (const std::string &p : paths) {
        std::string out;
        ASSERT_EQ(qtest::run_command("/usr/bin/python3 -c \"import pikepdf,sys; p=pikepdf.open(sys.argv[1]); "
                                     "print(sorted(p.Root.keys()), '/Info' in p.trailer, "
                                     "any('/StructParents' in pg.obj for pg in p.pages))\" " +
                                         qtest::shell_quote(p),
                                     &out),
                  0)
            << out;
        // Nothing keys into a structure tree the file does not have.
        EXPECT_EQ(out, "['/Pages', '/Type'] False False\n") << p;
    }
}

// Damaged and hostile document data: cycles in /Outlines (/Next and
// /First back to an ancestor), in field /Kids, in the structure tree and
// in name and number trees; an /Info, outline item and field that do not
// exist. The index ends, the plan leaves out what cannot be read, and the
// output is sound.
TEST(DocData, CyclesAndMissingObjectsEnd) {
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R /AcroForm << /Fields [20 0 R 29 0 R] >>"
             " /StructTreeRoot 30 0 R /PageLabels 40 0 R /Names << /Dests 41 0 R >> >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 100 100] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /Annots [21 0 R] /StructParents 0 >>");
    b.obj(4, "<< /Type /Page /Parent 2 0 R /StructParents 1 >>");
    b.obj(10, "<< /Type /Outlines /First 11 0 R /Last 12 0 R /Count 2 >>");
    b.obj(11, "<< /Title (A) /Parent 10 0 R /Next 12 0 R /Dest [3 0 R /Fit] /First 13 0 R /Last 13 0 R /Count 1 >>");
    b.obj(12, "<< /Title (B) /Parent 10 0 R /Prev 11 0 R /Next 11 0 R /Dest (b) /First 99 0 R >>");
    b.obj(13, "<< /Title (A1) /Parent 11 0 R /Dest [4 0 R /Fit] /First 11 0 R /Next 13 0 R >>");
    b.obj(20, "<< /T (f) /Kids [21 0 R 20 0 R 98 0 R] >>");
    b.obj(21, "<< /Type /Annot /Subtype /Widget /Parent 20 0 R /Kids [20 0 R] /Rect [0 0 10 10] /FT /Tx >>");
    b.obj(29, "<< /T (g) /Kids [29 0 R] >>");
    b.obj(30, "<< /Type /StructTreeRoot /K [31 0 R] /ParentTree 42 0 R >>");
    b.obj(31, "<< /S /Document /P 30 0 R /K [32 0 R 31 0 R 33 0 R] >>");
    b.obj(32, "<< /S /P /P 31 0 R /Pg 3 0 R /K [0 32 0 R] >>");
    b.obj(33, "<< /S /P /P 31 0 R /Pg 4 0 R /K 0 >>");
    b.obj(40, "<< /Kids [40 0 R 43 0 R] >>");
    b.obj(43, "<< /Nums [0 << /S /D /St 5 >>] >>");
    b.obj(41, "<< /Kids [41 0 R 44 0 R] >>");
    b.obj(44, "<< /Names [(b) [4 0 R /Fit]] >>");
    b.obj(42, "<< /Kids [42 0 R 45 0 R] >>");
    b.obj(45, "<< /Nums [0 [32 0 R] 1 [33 0 R]] >>");
    b.xref_trailer("/Root 1 0 R /Info 97 0 R");
    const std::string input = b.str();
    auto doc = open_pdf(input);
    ASSERT_NE(doc, nullptr);
    const auto items = doc->outline();
    ASSERT_EQ(items.size(), 3u);  // A, A1, B: each entered once
    EXPECT_EQ(items[1].title, "A1");
    EXPECT_EQ(items[2].page, 2);  // through the name tree past its cycle
    const auto &ix = doc->docdata_index();
    EXPECT_EQ(ix.info_obj, 0);  // /Info 97 does not exist
    EXPECT_EQ(ix.fields.size(), 3u);  // 20, 21, 29, each once
    EXPECT_EQ(ix.structs.size(), 3u);
    ASSERT_EQ(ix.labels.size(), 1u);
    EXPECT_EQ(ix.labels[0].start, 5);

    for (const std::vector<int> &pages : std::vector<std::vector<int>>{{1}, {2}, {2, 1}}) {
        const OutputPlan plan = plan_for(*doc, pages);
        EXPECT_TRUE(plan.info.is_null());
        if (!qtest::have_tool_or_fail("qpdf")) continue;
        qtest::TempDir dir;
        const std::string path = dir.file("plan.pdf");
        qtest::write_file(path, plan_file(input, *doc, plan));
        EXPECT_TRUE(qtest::qpdf_check(path).ok()) << list_text(pages) << "\n" << qtest::qpdf_check(path).output;
        std::vector<int32_t> p32(pages.begin(), pages.end());
        std::vector<uint8_t> out;
        Error err;
        ASSERT_TRUE(doc->write(p32, quirecut::product::WriteOptions{}, &out, &err)) << err.message;
        const std::string written = dir.file("out.pdf");
        qtest::write_file(written, std::string(out.begin(), out.end()));
        const auto check = qtest::qpdf_check(written);
        EXPECT_TRUE(check.ok()) << list_text(pages) << "\n" << check.output;
    }
}

// Details of the plan that the rich fixture does not reach: /PageMode
// /UseOutlines goes with the last outline item, /OpenAction stays only with
// its page, a label before the first range shows the page number, and an
// item kept only for its children loses its destination but keeps its
// closed state.
TEST(DocData, PageModeOpenActionAndHeadings) {
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R /PageMode /UseOutlines /OpenAction [3 0 R /Fit]"
             " /PageLabels << /Nums [1 << /S /A /St 3 >>] >> >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 100 100] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R >>");
    b.obj(4, "<< /Type /Page /Parent 2 0 R >>");
    b.obj(5, "<< /Type /Page /Parent 2 0 R >>");
    b.obj(10, "<< /Type /Outlines /First 11 0 R /Last 11 0 R /Count 1 >>");
    b.obj(11, "<< /Title (Top) /Parent 10 0 R /Dest [3 0 R /Fit] /First 12 0 R /Last 12 0 R /Count -1 /C [1 0 0] >>");
    b.obj(12, "<< /Title (Child) /Parent 11 0 R /Dest [4 0 R /Fit] >>");
    b.xref_trailer("/Root 1 0 R");
    auto doc = open_pdf(b.str());
    ASSERT_NE(doc, nullptr);

    const OutputPlan only3 = plan_for(*doc, {3});
    EXPECT_EQ(only3.catalog_extra.get("Outlines"), nullptr);
    EXPECT_EQ(only3.catalog_extra.get("PageMode"), nullptr);
    EXPECT_EQ(only3.catalog_extra.get("OpenAction"), nullptr);

    const OutputPlan with1 = plan_for(*doc, {2, 1});
    ASSERT_NE(with1.catalog_extra.get("PageMode"), nullptr);
    EXPECT_TRUE(with1.catalog_extra.get("PageMode")->is_name("UseOutlines"));
    EXPECT_NE(with1.catalog_extra.get("OpenAction"), nullptr);

    // Page 2 alone: "Top" (page 1) stays closed as a heading over "Child".
    const OutputPlan only2 = plan_for(*doc, {2});
    const Value *outlines = only2.catalog_extra.get("Outlines");
    ASSERT_NE(outlines, nullptr);
    ASSERT_TRUE(outlines->is_ref());
    const Value &root = only2.synthetic.at(quirecut::product::synthetic_index(outlines->i));
    EXPECT_EQ(root.get("Count")->i, 1);  // the closed heading only
    const Value &top = only2.synthetic.at(quirecut::product::synthetic_index(root.get("First")->i));
    EXPECT_EQ(top.get("Title")->s, "Top");
    EXPECT_EQ(top.get("Dest"), nullptr);
    EXPECT_EQ(top.get("Count")->i, -1);
    ASSERT_NE(top.get("C"), nullptr);
    const Value &child = only2.synthetic.at(quirecut::product::synthetic_index(top.get("First")->i));
    EXPECT_EQ(child.get("Title")->s, "Child");
    ASSERT_NE(child.get("Dest"), nullptr);
    EXPECT_EQ(child.get("Parent")->i, root.get("First")->i);

    // Labels: page 1 precedes the first range (page 2 on: A, B, ... from C).
    const OutputPlan labels = plan_for(*doc, {3, 1, 2});
    const Value *pl = labels.catalog_extra.get("PageLabels");
    ASSERT_NE(pl, nullptr);
    std::string nums;
    quirecut::pdf::serialize(*pl, &nums);
    EXPECT_EQ(nums, "<</Nums[0<</S/A/St 4>> 1<</S/D>> 2<</S/A/St 3>>]>>");
}

namespace {

// A test cipher for an "encrypted" input: strings and streams of object
// (num, gen) are XORed with a byte derived from the numbers.
uint8_t xor_key(int64_t num, int64_t gen) { return static_cast<uint8_t>(0x3C ^ (num * 11) ^ gen); }

std::string xor_hex(const std::string &s, int64_t num) {
    static const char digits[] = "0123456789ABCDEF";
    std::string h = "<";
    for (unsigned char c : s) {
        const unsigned char x = static_cast<unsigned char>(c ^ xor_key(num, 0));
        h += digits[x >> 4];
        h += digits[x & 15];
    }
    return h + ">";
}

class DocDataXor : public quirecut::product::Decryptor {
public:
    void decrypt_string(int64_t num, int64_t gen, std::string *bytes) const override {
        for (char &c : *bytes) c = static_cast<char>(static_cast<uint8_t>(c) ^ xor_key(num, gen));
    }
    void decrypt_stream(int64_t num, int64_t gen, const quirecut::product::EncryptedStreamInfo &,
                        std::span<const uint8_t> data, std::vector<uint8_t> *out) const override {
        out->assign(data.begin(), data.end());
        for (uint8_t &c : *out) c ^= xor_key(num, gen);
    }
};

}  // namespace

// Strings of an encrypted input's document data (the /Info title, outline
// titles, a label prefix in the catalog, a field value) are written
// decrypted.
TEST(DocData, EncryptedInputIsCarriedDecrypted) {
    NEED_PIKEPDF();
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R /AcroForm << /Fields [20 0 R] >>"
             " /PageLabels << /Nums [0 << /S /D /P " + xor_hex("Sec-", 1) + " >>] >> >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 100 100] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /Annots [20 0 R] >>");
    b.obj(4, "<< /Type /Page /Parent 2 0 R >>");
    b.obj(9, "<< /Title " + xor_hex("Hidden title", 9) + " >>");
    b.obj(10, "<< /Type /Outlines /First 11 0 R /Last 11 0 R /Count 1 >>");
    b.obj(11, "<< /Title " + xor_hex("Chapter", 11) + " /Parent 10 0 R /Dest [4 0 R /Fit] >>");
    b.obj(20, "<< /Type /Annot /Subtype /Widget /FT /Tx /T " + xor_hex("who", 20) + " /V " + xor_hex("Bob", 20) +
                  " /Rect [0 0 10 10] /P 3 0 R >>");
    b.xref_trailer("/Root 1 0 R /Info 9 0 R");
    auto doc = open_pdf(b.str());
    ASSERT_NE(doc, nullptr);
    doc->set_decryptor_for_testing(std::make_unique<DocDataXor>());
    qtest::TempDir dir;
    std::vector<uint8_t> out;
    Error err;
    const int32_t pages[] = {2, 1};
    ASSERT_TRUE(doc->write(pages, quirecut::product::WriteOptions{}, &out, &err)) << err.message;
    const std::string path = dir.file("enc.pdf");
    qtest::write_file(path, std::string(out.begin(), out.end()));
    SummaryChecks checks(dir);
    checks.add(path, "{\"info\": {\"Title\": \"Hidden title\"}, \"outline\": [[1, \"Chapter\", 1]],"
                     " \"labels\": [\"Sec-2\", \"Sec-1\"], \"fields\": {\"who\": [\"Bob\", [2]]}}");
    EXPECT_EQ(checks.run(), "");
}

// Many named destinations and structure keys: the output's name tree and
// parent tree get intermediate nodes (64 entries per node, three levels
// past 4,096 names), each with /Limits that cover its keys, and every name
// still finds its page.
TEST(DocData, LargeTreesAreSound) {
    NEED_PIKEPDF();
    qtest::TempDir dir;
    SummaryChecks checks(dir);
    // 2,800 pages: 2,800 page names and 1,400 chapter names, over 4,096 in
    // the tree; 200 pages, every other one: two levels.
    struct Case {
        int n, step;
    } cases[] = {{2800, 1}, {200, 2}};
    for (const Case &c : cases) {
        const std::string input = qtest::rich_pdf(c.n);
        auto doc = open_pdf(input);
        ASSERT_NE(doc, nullptr);
        std::vector<int> pages;
        for (int p = 1; p <= c.n; p += c.step) pages.push_back(p);
        const OutputPlan plan = plan_for(*doc, pages);
        const std::string path = dir.file("large-" + std::to_string(c.n) + ".pdf");
        qtest::write_file(path, plan_file(input, *doc, plan));
        const qtest::RichExpectation e = qtest::expected_features(c.n, pages);
        std::string dests = "{";
        for (const auto &[name, page] : e.dests)
            dests += (dests.size() > 1 ? ", " : "") + qtest::json_string(name) + ": " + std::to_string(page);
        checks.add(path, "{\"dests\": " + dests + "}, \"tree_problems\": [], \"struct\": {\"paragraphs\": " +
                             std::to_string(pages.size()) + ", \"unresolved_keys\": 0}}");
    }
    EXPECT_EQ(checks.run(), "");
}

// The index is built once, by whichever thread asks first: outputs written
// from one document by several threads at once equal those written one
// after the other.
TEST(DocData, ThreadsShareOneIndex) {
    const int n = 12;
    const std::string input = qtest::rich_pdf(n);
    auto serial_doc = open_pdf(input);
    auto shared_doc = open_pdf(input);
    ASSERT_NE(serial_doc, nullptr);
    ASSERT_NE(shared_doc, nullptr);
    const std::vector<std::vector<int>> lists = operation_lists(n);
    auto write_one = [&](const Document &doc, const std::vector<int> &l) {
        std::vector<int32_t> pages(l.begin(), l.end());
        std::vector<uint8_t> out;
        Error err;
        if (!doc.write(pages, quirecut::product::WriteOptions{}, &out, &err)) return std::string("failed: ") + err.message;
        return std::string(out.begin(), out.end());
    };
    std::vector<std::string> serial;
    for (const auto &l : lists) serial.push_back(write_one(*serial_doc, l));
    std::vector<std::string> parallel(lists.size());
    std::vector<std::thread> threads;
    constexpr size_t thread_count = 4;
    for (size_t t = 0; t < thread_count; t++)
        threads.emplace_back([&, t] {
            for (size_t k = t; k < lists.size(); k += thread_count) parallel[k] = write_one(*shared_doc, lists[k]);
        });
    for (std::thread &th : threads) th.join();
    for (size_t k = 0; k < lists.size(); k++) EXPECT_EQ(parallel[k], serial[k]) << "pages " << list_text(lists[k]);
    EXPECT_NE(serial[0].find("/Outlines"), std::string::npos);
}

// The tool's split (single pages and every 3), extract and remove carry
// the document data of their pages.
TEST(DocData, ToolOperationsCarryIt) {
    NEED_PIKEPDF();
    const int n = 8;
    qtest::TempDir dir;
    const std::string input = dir.file("rich.pdf");
    qtest::write_file(input, qtest::rich_pdf(n));
    const std::string tool = qtest::shell_quote(QUIRECUT_TOOL);
    struct Run {
        std::string args;                       // after the tool's name
        std::vector<std::string> outputs;       // files written
        std::vector<std::vector<int>> pages;    // their input pages
    };
    std::vector<Run> runs;
    {
        Run r{"split " + qtest::shell_quote(input) + " " + qtest::shell_quote(dir.file("singles")), {}, {}};
        for (int p = 1; p <= n; p++) {
            char name[32];
            std::snprintf(name, sizeof name, "page_%03d.pdf", p);
            r.outputs.push_back(dir.file("singles/" + std::string(name)));
            r.pages.push_back({p});
        }
        runs.push_back(r);
    }
    runs.push_back({"split " + qtest::shell_quote(input) + " " + qtest::shell_quote(dir.file("threes")) + " --every 3",
                    {dir.file("threes/split_001.pdf"), dir.file("threes/split_002.pdf"), dir.file("threes/split_003.pdf")},
                    {{1, 2, 3}, {4, 5, 6}, {7, 8}}});
    runs.push_back({"extract " + qtest::shell_quote(input) + " 8,2,4 " + qtest::shell_quote(dir.file("extract.pdf")),
                    {dir.file("extract.pdf")},
                    {{8, 2, 4}}});
    runs.push_back({"remove " + qtest::shell_quote(input) + " 5-6 " + qtest::shell_quote(dir.file("remove.pdf")),
                    {dir.file("remove.pdf")},
                    {{1, 2, 3, 4, 7, 8}}});
    SummaryChecks checks(dir);
    std::vector<std::string> all;
    for (const Run &r : runs) {
        std::string out;
        ASSERT_EQ(qtest::run_command(tool + " " + r.args, &out), 0) << r.args << "\n" << out;
        for (size_t k = 0; k < r.outputs.size(); k++) {
            checks.add(r.outputs[k], qtest::to_json(qtest::expected_features(n, r.pages[k])));
            all.push_back(r.outputs[k]);
        }
    }
    EXPECT_EQ(checks.run(), "");
    if (qtest::have_tool_or_fail("qpdf")) {
        EXPECT_EQ(qtest::qpdf_check_files(all), "");
    }
}

// A push button whose GoTo action shows a page that is not written keeps
// its field but loses the action; one showing a written page keeps it.
TEST(DocData, ButtonsLoseActionsToPagesNotWritten) {
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [10 0 R 11 0 R] >> >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 100 100] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /Annots [10 0 R 11 0 R] >>");
    b.obj(4, "<< /Type /Page /Parent 2 0 R >>");
    b.obj(10, "<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 65536 /T (next) /Rect [0 0 10 10] /P 3 0 R"
              " /A << /S /GoTo /D [4 0 R /Fit] >> >>");
    b.obj(11, "<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 65536 /T (top) /Rect [20 0 30 10] /P 3 0 R"
              " /A << /S /GoTo /D [3 0 R /Fit] >> >>");
    b.xref_trailer("/Root 1 0 R");
    const std::string input = b.str();
    auto doc = open_pdf(input);
    ASSERT_NE(doc, nullptr);
    const OutputPlan only1 = plan_for(*doc, {1});
    ASSERT_EQ(only1.replace.count(10), 1u);
    EXPECT_EQ(only1.replace.at(10).get("A"), nullptr);
    EXPECT_EQ(only1.replace.at(10).get("T")->s, "next");
    EXPECT_EQ(only1.replace.count(11), 0u);
    EXPECT_TRUE(only1.drop.empty());
    const OutputPlan both = plan_for(*doc, {2, 1});
    EXPECT_EQ(both.replace.count(10), 0u);

    NEED_PIKEPDF();
    qtest::TempDir dir;
    std::vector<uint8_t> out;
    Error err;
    const int32_t pages[] = {1};
    ASSERT_TRUE(doc->write(pages, quirecut::product::WriteOptions{}, &out, &err)) << err.message;
    const std::string path = dir.file("buttons.pdf");
    qtest::write_file(path, std::string(out.begin(), out.end()));
    SummaryChecks checks(dir);
    checks.add(path, "{\"fields\": {\"next\": [\"\", [1]], \"top\": [\"\", [1]]}}");
    EXPECT_EQ(checks.run(), "");
    EXPECT_EQ(std::string(out.begin(), out.end()).find("null/Fit"), std::string::npos);
}

namespace {

// The fields of a file's form as qpdf reads them ("name type page" lines,
// sorted), or what qpdf says when it cannot read them without a warning.
std::string qpdf_fields(const qtest::TempDir &dir, const std::string &path) {
    const std::string json = dir.file("form.json"), err = dir.file("form.err");
    const int rc = qtest::run_command("qpdf --json --json-key=acroform " + qtest::shell_quote(path) + " >" +
                                      qtest::shell_quote(json) + " 2>" + qtest::shell_quote(err));
    if (rc != 0 || !qtest::read_file(err).empty())
        return "qpdf exit " + std::to_string(rc) + ": " + qtest::read_file(err);
    std::string lines;
    qtest::run_command("/usr/bin/python3 -c \"import json,sys; d=json.load(open(sys.argv[1]))['acroform']; "
                       "print(d['hasacroform'], sorted('%s %s %s' % (f['fullname'], f['fieldtype'] or '-', "
                       "f['pageposfrom1']) for f in d['fields']))\" " +
                           qtest::shell_quote(json),
                       &lines);
    return lines;
}

}  // namespace

// Widgets whose field tree the input's form does not reach (no /AcroForm,
// /Fields empty, naming nothing or no array, a /Parent chain outside it)
// are given a form that reaches them: qpdf reads every output's form
// without a warning, with the field on its page. A widget with no /FT
// anywhere is listed as it is (a field of no type, as qpdf lists it when
// it copies pages); a text field with no /DA anywhere gets the form's; a
// widget written inside /Annots becomes an object of its own.
TEST(DocData, WidgetsOutsideTheFormGetOne) {
    QC_NEED_TOOL("qpdf");
    NEED_PIKEPDF();
    const std::string widget = "/Type /Annot /Subtype /Widget /F 4 /AP << /N 9 0 R >>";
    auto rect = [](int page) { return " /Rect [20 " + std::to_string(40 * page) + " 120 " + std::to_string(40 * page + 20) + "]"; };
    struct Case {
        const char *what;
        std::string acroform;  // catalog entry, or empty
        std::vector<std::pair<int64_t, std::string>> objs;  // 10: the widget on page 1, 11: on page 2
        std::string both, first;  // qpdf's fields of the output of pages 1 and 2, of page 1
        bool default_da;          // page 1's output has /DA (/Helv 0 Tf 0 g)
        std::string annots1 = "[10 0 R]";  // page 1's /Annots
    };
    const std::string tx = " /FT /Tx /DA (/Helv 10 Tf 0 g)";
    const Case cases[] = {
        {"no /AcroForm",
         "",
         {{10, "<< " + widget + rect(1) + " /P 3 0 R /T (a)" + tx + " >>"},
          {11, "<< " + widget + rect(2) + " /P 4 0 R /T (b)" + tx + " >>"}},
         "True ['a /Tx 1', 'b /Tx 2']\n", "True ['a /Tx 1']\n", false},
        {"/Fields empty, /NeedAppearances set",
         "/AcroForm << /Fields [] /NeedAppearances true /DA (/Helv 0 Tf 0 g) >>",
         {{10, "<< " + widget + rect(1) + " /P 3 0 R /T (a) /FT /Tx >>"},
          {11, "<< " + widget + rect(2) + " /P 4 0 R /T (b) /FT /Tx >>"}},
         "True ['a /Tx 1', 'b /Tx 2']\n", "True ['a /Tx 1']\n", false},
        {"/Fields naming an object the file lacks",
         "/AcroForm << /Fields 99 0 R >>",
         {{10, "<< " + widget + rect(1) + " /P 3 0 R /T (a)" + tx + " >>"},
          {11, "<< " + widget + rect(2) + " /P 4 0 R /T (b)" + tx + " >>"}},
         "True ['a /Tx 1', 'b /Tx 2']\n", "True ['a /Tx 1']\n", false},
        {"/Fields no array",
         "/AcroForm << /Fields (x) >>",
         {{10, "<< " + widget + rect(1) + " /P 3 0 R /T (a)" + tx + " >>"},
          {11, "<< " + widget + rect(2) + " /P 4 0 R /T (b)" + tx + " >>"}},
         "True ['a /Tx 1', 'b /Tx 2']\n", "True ['a /Tx 1']\n", false},
        {"a radio group outside /Fields, a button on each page",
         "/AcroForm << /Fields [12 0 R] >>",
         {{10, "<< " + widget + rect(1) + " /P 3 0 R /Parent 13 0 R /AS /Off >>"},
          {11, "<< " + widget + rect(2) + " /P 4 0 R /Parent 13 0 R /AS /Off >>"},
          {12, "<< /FT /Tx /T (other) /DA (/Helv 0 Tf 0 g) >>"},
          {13, "<< /FT /Btn /Ff 49152 /T (choice) /V /Off /Kids [10 0 R 11 0 R] >>"}},
         "True ['choice /Btn 1', 'choice /Btn 2']\n", "True ['choice /Btn 1']\n", false},
        {"a field of /Fields that the widget names as /Parent but lacks in /Kids",
         "/AcroForm << /Fields [13 0 R] >>",
         {{10, "<< " + widget + rect(1) + " /P 3 0 R /Parent 13 0 R >>"},
          {11, "<< " + widget + rect(2) + " /P 4 0 R /Parent 13 0 R >>"},
          {13, "<< /T (addr) /Kids [11 0 R] /FT /Tx /DA (/Helv 0 Tf 0 g) >>"}},
         "True ['addr /Tx 1', 'addr /Tx 2']\n", "True ['addr /Tx 1']\n", false},
        {"a chain of two fields above the widgets, outside /Fields",
         "/AcroForm << /Fields [] >>",
         {{10, "<< " + widget + rect(1) + " /P 3 0 R /Parent 13 0 R /T (street) >>"},
          {11, "<< " + widget + rect(2) + " /P 4 0 R /Parent 13 0 R /T (city) >>"},
          {13, "<< /T (addr) /Parent 14 0 R >>"},
          {14, "<< /T (home) /FT /Tx >>"}},
         "True ['home.addr.city /Tx 2', 'home.addr.street /Tx 1']\n", "True ['home.addr.street /Tx 1']\n", true},
        {"widgets with no /FT anywhere, one of them in a parent cycle",
         "",
         {{10, "<< " + widget + rect(1) + " /P 3 0 R /T (loose) >>"},
          {11, "<< " + widget + rect(2) + " /P 4 0 R /Parent 13 0 R >>"},
          {13, "<< /T (ring) /Parent 14 0 R >>"},
          {14, "<< /T (back) /Parent 13 0 R >>"}},
         "True ['back.ring - 2', 'loose - 1']\n", "True ['loose - 1']\n", false},
        {"a widget written inside the page's /Annots, no /AcroForm",
         "",
         {{11, "<< " + widget + rect(2) + " /P 4 0 R /T (b)" + tx + " >>"}},
         "True ['b /Tx 2', 'd /Tx 1']\n", "True ['d /Tx 1']\n", false,
         "[<< " + widget + rect(1) + " /T (d)" + tx + " >>]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        qtest::PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R " + c.acroform + " >>");
        b.obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 200] >>");
        b.obj(3, "<< /Type /Page /Parent 2 0 R /Annots " + c.annots1 + " >>");
        b.obj(4, "<< /Type /Page /Parent 2 0 R /Annots [11 0 R] >>");
        b.obj(8, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        b.stream(9, "/Type /XObject /Subtype /Form /BBox [0 0 100 20] /Resources << /Font << /Helv 8 0 R >> >>",
                 "/Tx BMC BT /Helv 10 Tf 2 5 Td (x) Tj ET EMC");
        for (const auto &[num, text] : c.objs) b.obj(num, text);
        b.xref_trailer("/Root 1 0 R");
        auto doc = open_pdf(b.str());
        ASSERT_NE(doc, nullptr);
        qtest::TempDir dir;
        std::vector<std::string> paths;
        for (const std::vector<int32_t> &pages : {std::vector<int32_t>{1, 2}, std::vector<int32_t>{1}}) {
            std::vector<uint8_t> out;
            Error err;
            ASSERT_TRUE(doc->write(pages, quirecut::product::WriteOptions{}, &out, &err)) << err.message;
            paths.push_back(dir.file("out" + std::to_string(paths.size()) + ".pdf"));
            qtest::write_file(paths.back(), std::string(out.begin(), out.end()));
        }
        EXPECT_EQ(qtest::qpdf_check_files(paths), "");
        EXPECT_EQ(qpdf_fields(dir, paths[0]), c.both);
        EXPECT_EQ(qpdf_fields(dir, paths[1]), c.first);
        // The form's /DA (with /Helv in its /DR) and /NeedAppearances, as
        // pikepdf reads them.
        std::string form;
        qtest::run_command("/usr/bin/python3 -c \"import pikepdf,sys; f=pikepdf.open(sys.argv[1]).Root.AcroForm; "
                           "print(f.get('/DA'), f.get('/NeedAppearances'), '/Helv' in f.get('/DR', {}).get('/Font', {}))\" " +
                               qtest::shell_quote(paths[1]),
                           &form);
        const bool own_da = c.acroform.find("/DA") != std::string::npos;
        const std::string da = c.default_da || own_da ? "/Helv 0 Tf 0 g" : "None";
        const std::string need = c.acroform.find("/NeedAppearances") != std::string::npos ? "True" : "None";
        EXPECT_EQ(form, da + " " + need + " " + (c.default_da ? "True" : "False") + "\n");
    }
}
