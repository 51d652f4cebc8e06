// The compact closure mode: which objects an output carries (the chosen
// pages and what they reach, never a /Parent value or a page left out),
// that a session's outputs equal fresh ones, that the exports keep writing
// the follow_all bytes, and compact outputs of every split operation checked
// by qpdf, rendered against the input pages and searched for what they must
// not hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "doc.hpp"
#include "error.hpp"
#include "operations.hpp"
#include "oracles.hpp"
#include "pdf_builder.hpp"
#include "quirecut.h"
#include "write/assemble.hpp"
#include "write/closure.hpp"
#include "write_fixtures.hpp"

using namespace quirecut;
using namespace std::string_literals;

namespace {

using Set = std::set<int64_t>;

// A document loaded from bytes through the whole load pipeline.
struct Loaded {
    qtest::TempDir dir;
    PdfDoc doc;
    std::string path;
    explicit Loaded(const std::string &bytes) : path(dir.file("in.pdf")) {
        qtest::write_file(path, bytes);
        if (doc_load(path.c_str(), &doc) != 0) throw std::runtime_error(g_err);
    }
    ~Loaded() { doc_free(&doc); }
    Loaded(const Loaded &) = delete;
    Loaded &operator=(const Loaded &) = delete;
};

// The objects of an output file, read through its cross-reference table:
// number -> the bytes from the object's header up to and including
// "endobj\n". Fails the test when the table is not where the trailer says.
std::map<int64_t, std::string> objects_of(const std::string &pdf, int64_t *entries = nullptr) {
    std::map<int64_t, std::string> out;
    size_t sx = pdf.rfind("startxref\n");
    EXPECT_NE(sx, std::string::npos);
    if (sx == std::string::npos) return out;
    size_t xref = std::stoul(pdf.substr(sx + 10));
    EXPECT_EQ(pdf.compare(xref, 7, "xref\n0 "), 0);
    size_t line = pdf.find('\n', xref + 5);
    int64_t count = std::stoll(pdf.substr(xref + 7, line - xref - 7));
    if (entries) *entries = count;
    for (int64_t k = 0; k < count; k++) {
        std::string entry = pdf.substr(line + 1 + static_cast<size_t>(k) * 20, 20);
        if (entry[17] != 'n') {
            EXPECT_EQ(entry, "0000000000 65535 f \n") << "entry " << k;
            continue;
        }
        EXPECT_EQ(entry.substr(10), " 00000 n \n") << "entry " << k;
        size_t off = std::stoul(entry.substr(0, 10));
        size_t end = pdf.find("endobj\n", off);
        EXPECT_NE(end, std::string::npos);
        out[k] = pdf.substr(off, end + 7 - off);
    }
    return out;
}

Set numbers_of(const std::map<int64_t, std::string> &objects) {
    Set s;
    for (const auto &[k, v] : objects) s.insert(k);
    return s;
}

// The compact marks for list, through collect_compact with or without the
// reference cache.
Set compact_marks(const PdfDoc &doc, const std::vector<int32_t> &list, bool cached) {
    const size_t slots = static_cast<size_t>(doc.max_obj) + 3;
    std::vector<uint8_t> marks(slots, 0), is_page(slots, 0);
    std::vector<int64_t> queue(slots, 0);
    for (int32_t i = 0; i < doc.pages.count; i++) is_page[static_cast<size_t>(doc.pages.items[i].obj)] = 1;
    RefCache cache;
    if (cached) {
        EXPECT_TRUE(refcache_init(&cache, doc));
    }
    OutBuf scratch;
    int64_t count = collect_compact(doc, list.data(), static_cast<int32_t>(list.size()), marks.data(), queue.data(),
                                    is_page.data(), cached ? &cache : nullptr, &scratch);
    Set s(queue.begin(), queue.begin() + count);
    EXPECT_EQ(s.size(), static_cast<size_t>(count)) << "a number was queued twice";
    for (size_t k = 0; k < slots; k++) EXPECT_EQ(marks[k] != 0, s.count(static_cast<int64_t>(k)) == 1) << k;
    return s;
}

// One output of list from a session in the given mode.
std::string cut(WriteSession *session, const std::vector<int32_t> &list, const std::string &path) {
    EXPECT_EQ(session_extract_pages(session, list.data(), static_cast<int32_t>(list.size()), path.c_str()), 1)
        << g_err;
    return qtest::read_file(path);
}

std::string cut_fresh(const PdfDoc &doc, ClosureMode mode, const std::vector<int32_t> &list, const std::string &path) {
    WriteSession session(doc);
    session.mode = mode;
    return cut(&session, list, path);
}

TEST(ParentValue, DecidedOnTheBytesBeforeTheReference) {
    struct Case {
        std::string text;
        std::string ref;  // the reference whose number is tested
        bool parent;
    } cases[] = {
        {"/Parent 5 0 R", "5 0 R", true},
        {"<</Type/Page/Parent 5 0 R>>", "5 0 R", true},
        {"/Parent\r\n\t 5 0 R", "5 0 R", true},
        {"/Parent\0""5 0 R"s, "5 0 R", true},  // NUL is PDF whitespace
        {"/Parent\f5 0 R", "5 0 R", true},
        {"/Parent\v5 0 R", "5 0 R", false},  // VT is not
        {"/Parent5 0 R", "5 0 R", false},    // the name is /Parent5
        {"/ParentTree 5 0 R", "5 0 R", false},
        {"/MyParent 5 0 R", "5 0 R", false},
        {"/parent 5 0 R", "5 0 R", false},
        {"/P 5 0 R", "5 0 R", false},
        {"/Parent [5 0 R]", "5 0 R", false},
        {"/Parent %x\n5 0 R", "5 0 R", false},
        {"/Parent 5 0 R 6 0 R", "6 0 R", false},
        {"/Kids [4 0 R] /Parent 5 0 R", "4 0 R", false},
        {"/Kids [4 0 R] /Parent 5 0 R", "5 0 R", true},
        {"Parent 5 0 R", "5 0 R", false},
        {"5 0 R", "5 0 R", false},
    };
    for (const auto &c : cases) {
        size_t at = c.text.find(c.ref);
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(is_parent_value(reinterpret_cast<const uint8_t *>(c.text.data()), static_cast<int64_t>(at)), c.parent)
            << c.text;
    }
}

// Per list, what the compact walk reaches in annotated_pdf: the chosen pages,
// their contents, the resources they own or inherit (inline from the root
// node for pages 1 and 2, 22 0 R from node 4 for pages 3 and 5), their
// annotations and the appearance streams. Never the page tree nodes 2 to 4
// (only /Parent reaches them), never the field 30 (only the widgets' /Parent
// does), never a page that is not chosen although links and /P name them.
struct ReachCase {
    std::vector<int32_t> list;
    Set want;
};
const ReachCase reach_cases[] = {
    {{1}, {5, 10, 20, 21, 40, 41, 45}},
    {{2}, {6, 11, 20, 21, 42, 46}},
    {{3}, {7, 12, 20, 21, 22, 24, 43, 44, 47}},
    {{4}, {8, 13, 20, 23}},
    {{5}, {9, 14, 15, 20, 21, 22, 24}},
    {{3, 1}, {5, 7, 10, 12, 20, 21, 22, 24, 40, 41, 43, 44, 45, 47}},
    {{2, 2}, {6, 11, 20, 21, 42, 46}},
    {{1, 2, 3, 5}, {5, 6, 7, 9, 10, 11, 12, 14, 15, 20, 21, 22, 24, 40, 41, 42, 43, 44, 45, 46, 47}},
};

class CompactFixture : public ::testing::TestWithParam<bool> {};

TEST_P(CompactFixture, ReachableSets) {
    Loaded in(qtest::annotated_pdf(GetParam()));
    ASSERT_EQ(in.doc.pages.count, 5);
    for (const auto &c : reach_cases) {
        EXPECT_EQ(compact_marks(in.doc, c.list, true), c.want) << ::testing::PrintToString(c.list);
        EXPECT_EQ(compact_marks(in.doc, c.list, false), c.want) << ::testing::PrintToString(c.list);
    }
    // The full closure of page 1 holds the whole page tree, every other page
    // and the field, reached through /Parent.
    const size_t slots = static_cast<size_t>(in.doc.max_obj) + 3;
    std::vector<uint8_t> marks(slots, 0);
    std::vector<int64_t> queue(slots, 0);
    const int32_t one[] = {1};
    collect_closure(in.doc, one, 1, marks.data(), queue.data());
    for (int64_t k : {2, 3, 4, 6, 7, 8, 9, 13, 23, 30, 47}) EXPECT_EQ(marks[static_cast<size_t>(k)], 1) << k;
}

// A compact output is the follow_all output of the same list with the
// unreached objects left out: every object it writes is byte for byte the
// one follow_all writes, and header, catalog, page tree node, table size and
// trailer match.
TEST_P(CompactFixture, SameLayoutFewerObjects) {
    Loaded in(qtest::annotated_pdf(GetParam()));
    const int64_t catalog = in.doc.max_obj + 1, tree = in.doc.max_obj + 2;
    for (const auto &c : reach_cases) {
        const std::string name = ::testing::PrintToString(c.list);
        const std::string compact = cut_fresh(in.doc, ClosureMode::compact, c.list, in.dir.file("c.pdf"));
        const std::string full = cut_fresh(in.doc, ClosureMode::follow_all, c.list, in.dir.file("f.pdf"));
        int64_t compact_entries = 0, full_entries = 0;
        const auto cobjs = objects_of(compact, &compact_entries), fobjs = objects_of(full, &full_entries);
        Set want = c.want;
        want.insert(catalog);
        want.insert(tree);
        EXPECT_EQ(numbers_of(cobjs), want) << name;
        for (const auto &[k, text] : cobjs) EXPECT_EQ(text, fobjs.at(k)) << name << " object " << k;
        EXPECT_EQ(compact_entries, in.doc.max_obj + 3) << name;
        EXPECT_EQ(full_entries, compact_entries) << name;
        EXPECT_EQ(compact.substr(0, 15), full.substr(0, 15));
        const std::string trailer = "trailer\n<< /Size " + std::to_string(in.doc.max_obj + 3) + " /Root " +
                                    std::to_string(catalog) + " 0 R >>\nstartxref\n";
        EXPECT_NE(compact.find(trailer), std::string::npos) << name;
        EXPECT_NE(full.find(trailer), std::string::npos) << name;
    }
    // A link to a page that is not chosen keeps its text; the page's number
    // is a free entry, so the destination reads as null.
    const std::string one = cut_fresh(in.doc, ClosureMode::compact, {1}, in.dir.file("one.pdf"));
    EXPECT_NE(one.find("/Dest [7 0 R /XYZ 0 300 0]"), std::string::npos);
    EXPECT_NE(one.find("/Parent 30 0 R"), std::string::npos);
    EXPECT_EQ(objects_of(one).count(7), 0u);
    EXPECT_EQ(objects_of(one).count(30), 0u);
}

// Outputs cut one after the other through one session, switching modes on
// the way, equal outputs cut each through a fresh session.
TEST_P(CompactFixture, SessionOutputsEqualFreshOnes) {
    Loaded in(qtest::annotated_pdf(GetParam()));
    WriteSession session(in.doc);
    const std::vector<std::vector<int32_t>> lists = {{1}, {2}, {5, 4, 3, 2, 1}, {3}, {4}, {2, 2}, {1}, {5}, {3, 1}};
    int i = 0;
    for (ClosureMode mode : {ClosureMode::compact, ClosureMode::follow_all, ClosureMode::compact}) {
        session.mode = mode;
        for (const auto &list : lists) {
            const std::string a = cut(&session, list, in.dir.file("a.pdf"));
            const std::string b = cut_fresh(in.doc, mode, list, in.dir.file("b.pdf"));
            EXPECT_EQ(a, b) << i++;
        }
    }
    // A failed output leaves no mark behind for the next one.
    session.mode = ClosureMode::compact;
    const std::string bad = in.dir.file("missing") + "/x.pdf";
    const int32_t three[] = {3};
    EXPECT_EQ(session_extract_pages(&session, three, 1, bad.c_str()), 0);
    EXPECT_EQ(cut(&session, {4}, in.dir.file("after")), cut_fresh(in.doc, ClosureMode::compact, {4}, in.dir.file("f4")));
}

#define NEED_ORACLES()            \
    do {                          \
        QC_NEED_TOOL("qpdf");     \
        QC_NEED_TOOL("pdftoppm"); \
    } while (0)

std::vector<int> iota(int from, int to) {
    std::vector<int> v;
    for (int i = from; i <= to; i++) v.push_back(i);
    return v;
}

// Inputs for the oracle checks: the annotated document as written, with its
// objects in an object stream, and as qpdf rewrites it with object streams;
// the page tree document with and without /Parent links.
struct OracleInput {
    const char *name;
    std::string (*make)();
    bool qpdf_rewrite;
};
const OracleInput oracle_inputs[] = {
    {"annotated", [] { return qtest::annotated_pdf(false); }, false},
    {"annotated_objstm", [] { return qtest::annotated_pdf(true); }, false},
    {"annotated_qpdf_objstm", [] { return qtest::annotated_pdf(false); }, true},
    {"tree", [] { return qtest::tree_pdf(11, true); }, false},
    {"tree_no_parent", [] { return qtest::tree_pdf(11, false); }, false},
};

class CompactOracles : public ::testing::TestWithParam<OracleInput> {};

// Every split operation in compact mode: each output passes qpdf --check and
// renders page for page like the input pages it holds.
TEST_P(CompactOracles, EveryOperationPassesQpdfAndRendersLikeTheInput) {
    NEED_ORACLES();
    qtest::TempDir tmp;
    std::string in = tmp.file("in.pdf");
    qtest::write_file(in, GetParam().make());
    if (GetParam().qpdf_rewrite) {
        const std::string plain = in;
        in = tmp.file("objstm.pdf");
        ASSERT_EQ(qtest::run_command("qpdf --object-streams=generate " + qtest::shell_quote(plain) + " " +
                                     qtest::shell_quote(in)),
                  0);
    }
    const int pages = quirecut_page_count(in.c_str());
    ASSERT_GE(pages, 5) << quirecut_last_error();
    const ClosureMode compact = ClosureMode::compact;
    std::vector<std::string> outs;
    qtest::Lists lists;

    const std::string all = tmp.file("all");
    ASSERT_EQ(split_all(in.c_str(), all.c_str(), compact), 1) << quirecut_last_error();
    for (int i = 1; i <= pages; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "/page_%03d.pdf", i);
        outs.push_back(all + name);
        lists.push_back({i});
    }
    const std::string every = tmp.file("every");
    ASSERT_EQ(split_every_n(in.c_str(), 2, every.c_str(), compact), 1) << quirecut_last_error();
    for (int k = 1; 2 * k - 1 <= pages; k++) {
        char name[32];
        std::snprintf(name, sizeof name, "/split_%03d.pdf", k);
        outs.push_back(every + name);
        lists.push_back(2 * k <= pages ? std::vector<int>{2 * k - 1, 2 * k} : std::vector<int>{2 * k - 1});
    }
    outs.push_back(tmp.file("range.pdf"));
    lists.push_back({2, 3, 4});
    ASSERT_EQ(split_range(in.c_str(), 2, 4, outs.back().c_str(), compact), 1) << quirecut_last_error();
    const int order[] = {3, 1, 5};
    outs.push_back(tmp.file("pages.pdf"));
    lists.push_back({3, 1, 5});
    ASSERT_EQ(split_pages(in.c_str(), order, 3, outs.back().c_str(), compact), 1) << quirecut_last_error();
    const int drop[] = {2, 4};
    outs.push_back(tmp.file("remove.pdf"));
    std::vector<int> kept = iota(1, pages);
    kept.erase(std::remove_if(kept.begin(), kept.end(), [](int p) { return p == 2 || p == 4; }), kept.end());
    lists.push_back(kept);
    ASSERT_EQ(split_remove(in.c_str(), drop, 2, outs.back().c_str(), compact), 1) << quirecut_last_error();
    qtest::expect_outputs_match(in, outs, lists);
}

INSTANTIATE_TEST_SUITE_P(Inputs, CompactOracles, ::testing::ValuesIn(oracle_inputs),
                         [](const auto &p) { return std::string(p.param.name); });

// What each page of annotated_pdf alone shows or uses; nothing of it may
// appear in an output that does not hold the page.
const std::vector<std::vector<std::string>> page_private = {
    {"Marker-page-1", "AP-widget-A"},
    {"Marker-page-2", "Note-on-page-2"},
    {"Marker-page-3", "AP-widget-B"},
    {"Marker-page-4", "UNIQUE-IMAGE-PAGE4-BYTES"},
    {"Marker-page-5", "Marker-page-5b"},
};

// A one-page output holds its own page's content streams, annotations and
// appearances and none of any other page, however links, /P and the field's
// widgets tie the pages together.
TEST_P(CompactFixture, OnePageOutputsHoldNothingOfOtherPages) {
    Loaded in(qtest::annotated_pdf(GetParam()));
    const std::string dir = in.dir.file("all");
    ASSERT_EQ(split_all(in.path.c_str(), dir.c_str(), ClosureMode::compact), 1) << quirecut_last_error();
    for (int p = 1; p <= 5; p++) {
        char name[32];
        std::snprintf(name, sizeof name, "/page_%03d.pdf", p);
        const std::string out = qtest::read_file(dir + name);
        for (int q = 1; q <= 5; q++)
            for (const std::string &text : page_private[static_cast<size_t>(q - 1)])
                EXPECT_EQ(out.find(text) != std::string::npos, p == q) << name << ": " << text;
        // The image the other pages share is not among page 4's resources.
        EXPECT_EQ(out.find("SHARED-IMAGE-ALL-PAGES-X") != std::string::npos, p != 4) << name;
    }
}

// remove in compact mode keeps nothing that only the removed pages used: not
// their content text, their image data or their annotations. In follow_all
// mode all of it travels along, which is what the compact mode is for.
TEST_P(CompactFixture, RemoveLeavesNothingOfTheRemovedPages) {
    Loaded in(qtest::annotated_pdf(GetParam()));
    struct Case {
        std::vector<int> drop;
    } cases[] = {{{4}}, {{2}}, {{2, 4}}, {{1, 3}}};
    for (const auto &c : cases) {
        const std::string name = ::testing::PrintToString(c.drop);
        const std::string compact = in.dir.file("compact.pdf"), full = in.dir.file("full.pdf");
        const int n = static_cast<int>(c.drop.size());
        ASSERT_EQ(split_remove(in.path.c_str(), c.drop.data(), n, compact.c_str(), ClosureMode::compact), 1);
        ASSERT_EQ(quirecut_remove(in.path.c_str(), c.drop.data(), n, full.c_str()), 1);
        const std::string cbytes = qtest::read_file(compact), fbytes = qtest::read_file(full);
        for (int p = 1; p <= 5; p++) {
            const bool removed = std::find(c.drop.begin(), c.drop.end(), p) != c.drop.end();
            for (const std::string &text : page_private[static_cast<size_t>(p - 1)]) {
                EXPECT_EQ(cbytes.find(text) == std::string::npos, removed) << name << ": " << text;
                EXPECT_NE(fbytes.find(text), std::string::npos) << name << ": " << text;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PlainAndObjectStreams, CompactFixture, ::testing::Bool(),
                         [](const auto &p) { return p.param ? "object_streams" : "plain"; });

// Many objects, written with gaps between them (every other page of a long
// document): the output's cross-reference table is assembled from many
// pieces, and every object is still where its entry says, byte for byte the
// one the full output writes.
TEST(CompactMode, ManyObjectsWithGaps) {
    Loaded in(qtest::simple_pdf(700));
    std::vector<int32_t> odd;
    Set want = {3, in.doc.max_obj + 1, in.doc.max_obj + 2};
    for (int32_t p = 1; p <= 700; p += 2) {
        odd.push_back(p);
        want.insert(2 + 2 * p);
        want.insert(3 + 2 * p);
    }
    const std::string compact = cut_fresh(in.doc, ClosureMode::compact, odd, in.dir.file("c.pdf"));
    const std::string full = cut_fresh(in.doc, ClosureMode::follow_all, odd, in.dir.file("f.pdf"));
    const auto cobjs = objects_of(compact), fobjs = objects_of(full);
    EXPECT_EQ(numbers_of(cobjs), want);
    for (const auto &[k, text] : cobjs) EXPECT_EQ(text, fobjs.at(k)) << k;
    EXPECT_EQ(compact.size(), compact.find("%%EOF\n") + 6);
}

// A number that the table holds twice (the degraded load): both definitions
// are written, in table order, and the entry names the later one, as in the
// full mode.
TEST(CompactMode, DuplicateNumbersWriteEveryDefinition) {
    PdfDoc doc;
    std::vector<PageEntry> pages;
    for (int i = 1; i <= 3; i++) {
        pages.push_back(qtest::page_entry(2 + 2 * i));
        pages.back().has_resources = 1;
        pages.back().res_obj = -1;
        pages.back().res_inline = "<< /Font << /F1 3 0 R >> >>";
    }
    qtest::hand_doc(&doc, qtest::simple_pdf(3), std::move(pages));
    ObjEntry again = doc.objs.items[doc_find_obj(doc, 3)];
    objvec_push(&doc.objs, &again);
    qtest::TempDir dir;
    const std::string out = cut_fresh(doc, ClosureMode::compact, {1}, dir.file("one.pdf"));
    size_t first = out.find("\n3 0 obj\n"), second = out.rfind("\n3 0 obj\n");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(first, second);
    EXPECT_LT(out.find("\n5 0 obj\n"), second);
    EXPECT_EQ(out.find("\n6 0 obj\n"), std::string::npos);
    size_t table = out.find("xref\n0 ") + 7;
    table = out.find('\n', table) + 1;
    EXPECT_EQ(std::stoll(out.substr(table + 3 * 20, 10)), static_cast<long long>(second + 1));
    doc_free(&doc);
}

// Failures of a compact output are reported as in the full mode, leave no
// file behind when the output could not be built, and do not disturb the
// next output of the session.
TEST(CompactMode, FailuresAreReported) {
    Loaded in(qtest::annotated_pdf(false));
    WriteSession session(in.doc);
    session.mode = ClosureMode::compact;
    const int32_t one[] = {1};
    const std::string good = cut_fresh(in.doc, ClosureMode::compact, {1}, in.dir.file("good.pdf"));
    const std::string unopenable = in.dir.file("missing") + "/x.pdf";
    EXPECT_EQ(session_extract_pages(&session, one, 1, unopenable.c_str()), 0);
    EXPECT_EQ(std::string(g_err), "Cannot open output file '" + unopenable + "' for writing");
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_EQ(session_extract_pages(&session, one, 1, "/dev/full"), 0);
        EXPECT_STREQ(g_err, "Write error while saving to '/dev/full'");
    }
    const std::string path = in.dir.file("small.pdf");
    session.out_max_cap = 1024;  // below the first block: the buffer cannot start
    EXPECT_EQ(session_extract_pages(&session, one, 1, path.c_str()), 0);
    EXPECT_STREQ(g_err, "Out of memory");
    EXPECT_FALSE(std::filesystem::exists(path));
    session.out_max_cap = UINT64_MAX;
    EXPECT_EQ(cut(&session, {1}, path), good);
}

// The exports write exactly the follow_all outputs: each of their files
// equals the one doc_extract_pages writes for the same pages, while the
// compact operations write other, smaller files from the same arguments.
TEST(CompactMode, ExportsKeepTheFollowAllBytes) {
    for (const std::string &bytes : {qtest::annotated_pdf(false), qtest::annotated_pdf(true), qtest::tree_pdf(9)}) {
        Loaded in(bytes);
        const char *input = in.path.c_str();
        const std::string full = in.dir.file("full"), compact = in.dir.file("compact");
        ASSERT_EQ(quirecut_all(input, full.c_str()), 1) << quirecut_last_error();
        ASSERT_EQ(split_all(input, compact.c_str(), ClosureMode::compact), 1) << quirecut_last_error();
        for (int32_t p = 1; p <= in.doc.pages.count; p++) {
            char name[32];
            std::snprintf(name, sizeof name, "/page_%03d.pdf", p);
            const std::string expect = in.dir.file("expect.pdf");
            ASSERT_EQ(doc_extract_pages(&in.doc, &p, 1, expect.c_str()), 1);
            const std::string exported = qtest::read_file(full + name);
            EXPECT_EQ(exported, qtest::read_file(expect)) << name;
            EXPECT_LT(qtest::read_file(compact + name).size(), exported.size()) << name;
        }
        const int list[] = {3, 1, 3}, drop[] = {2};
        const std::vector<int32_t> kept = [&] {
            std::vector<int32_t> k;
            for (int32_t p = 1; p <= in.doc.pages.count; p++)
                if (p != 2) k.push_back(p);
            return k;
        }();
        struct Op {
            std::string name;
            std::function<int(const char *)> exported;
            std::function<int(const char *, ClosureMode)> run;
            std::vector<int32_t> pages;
        } ops[] = {
            {"range", [&](const char *out) { return quirecut_range(input, 2, 4, out); },
             [&](const char *out, ClosureMode m) { return split_range(input, 2, 4, out, m); }, {2, 3, 4}},
            {"pages", [&](const char *out) { return quirecut_pages(input, list, 3, out); },
             [&](const char *out, ClosureMode m) { return split_pages(input, list, 3, out, m); }, {3, 1, 3}},
            {"remove", [&](const char *out) { return quirecut_remove(input, drop, 1, out); },
             [&](const char *out, ClosureMode m) { return split_remove(input, drop, 1, out, m); }, kept},
        };
        for (const auto &op : ops) {
            const std::string a = in.dir.file(op.name + ".export"), b = in.dir.file(op.name + ".expect");
            const std::string c = in.dir.file(op.name + ".compact");
            ASSERT_EQ(op.exported(a.c_str()), 1) << quirecut_last_error();
            ASSERT_EQ(doc_extract_pages(&in.doc, op.pages.data(), static_cast<int32_t>(op.pages.size()), b.c_str()), 1);
            ASSERT_EQ(op.run(c.c_str(), ClosureMode::compact), 1) << quirecut_last_error();
            EXPECT_EQ(qtest::read_file(a), qtest::read_file(b)) << op.name;
            EXPECT_LT(qtest::read_file(c).size(), qtest::read_file(a).size()) << op.name;
        }
        const std::string every = in.dir.file("every");
        ASSERT_EQ(quirecut_every_n(input, 2, every.c_str()), 1) << quirecut_last_error();
        for (int32_t k = 1; 2 * k - 1 <= in.doc.pages.count; k++) {
            std::vector<int32_t> chunk = {2 * k - 1};
            if (2 * k <= in.doc.pages.count) chunk.push_back(2 * k);
            char name[32];
            std::snprintf(name, sizeof name, "/split_%03d.pdf", k);
            const std::string expect = in.dir.file("expect.pdf");
            ASSERT_EQ(doc_extract_pages(&in.doc, chunk.data(), static_cast<int32_t>(chunk.size()), expect.c_str()), 1);
            EXPECT_EQ(qtest::read_file(every + name), qtest::read_file(expect)) << name;
        }
    }
}

}  // namespace
