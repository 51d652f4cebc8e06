// The quirecut command-line tool: the PAGES parser called directly, and the
// built program run as a child process for its commands, its output, its
// files (checked with qpdf, pdftotext and pdftoppm), its two output modes
// and its exit codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "commands.hpp"
#include "oracles.hpp"
#include "pages.hpp"
#include "pdf_builder.hpp"
#include "product/product.hpp"
#include "quirecut.h"

using quirecut::cli::PageSelection;

namespace {

// ---------------------------------------------------------------------------
// PAGES parser

struct ExpandCase {
    const char *text;
    int page_count;  // -1: not looked up
    std::vector<int> pages;
    bool single_run;
    bool needs_count;
};

TEST(PagesArg, ParsesAndExpands) {
    const ExpandCase cases[] = {
        {"1", -1, {1}, true, false},
        {"007", -1, {7}, true, false},
        {"2-4", -1, {2, 3, 4}, true, false},
        {"3-3", -1, {3}, true, false},
        {"4-2", -1, {4, 3, 2}, false, false},
        {"3,1,3", -1, {3, 1, 3}, false, false},
        {"2147483647", -1, {2147483647}, true, false},
        {"1-3,7,5-", 9, {1, 2, 3, 7, 5, 6, 7, 8, 9}, false, true},
        {"5-", 9, {5, 6, 7, 8, 9}, true, true},
        {"9-", 9, {9}, true, true},
        // "N-" beyond the last page keeps N, for the library to reject.
        {"6-", 4, {6}, true, true},
        {"1,6-", 4, {1, 6}, false, true},
        // With the page count known, a run stops after its first page
        // beyond it: the library rejects the list there anyway.
        {"2-2000000000,1", 4, {2, 3, 4, 5, 1}, false, true},
        {"9-7,2", 4, {9, 2}, false, false},
        {"1-1048576", -1, {}, true, false},
        {"1-1048577", 4, {1, 2, 3, 4, 5}, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        PageSelection sel;
        ASSERT_EQ(quirecut::cli::parse_pages(c.text, &sel), "");
        EXPECT_EQ(quirecut::cli::is_single_ascending_run(sel), c.single_run);
        EXPECT_EQ(quirecut::cli::needs_page_count(sel), c.needs_count);
        std::vector<int> got = quirecut::cli::expand_pages(sel, c.page_count);
        if (std::string(c.text) == "1-1048576") {
            // The longest list expanded without a page count.
            ASSERT_EQ(got.size(), 1048576u);
            EXPECT_EQ(got.front(), 1);
            EXPECT_EQ(got.back(), 1048576);
        } else {
            EXPECT_EQ(got, c.pages);
        }
    }
}

TEST(PagesArg, SingleRunBounds) {
    struct Case {
        const char *text;
        int page_count, first, last;
    } cases[] = {{"2-4", -1, 2, 4}, {"3", -1, 3, 3}, {"2-", 7, 2, 7}, {"8-", 7, 8, 8}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        PageSelection sel;
        ASSERT_EQ(quirecut::cli::parse_pages(c.text, &sel), "");
        int32_t first = 0, last = 0;
        quirecut::cli::single_run_bounds(sel, c.page_count, &first, &last);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);
    }
}

TEST(PagesArg, BadItemIsNamed) {
    struct Case {
        const char *text, *message;
    } cases[] = {
        {"0", "bad page item '0' in '0': page numbers start at 1"},
        {"-", "bad page item '-' in '-': missing first page number"},
        {"3-x", "bad page item '3-x' in '3-x': 'x' is not a page number"},
        {"", "bad page item '' in '': empty item"},
        {"1,,3", "bad page item '' in '1,,3': empty item"},
        {"1,2,", "bad page item '' in '1,2,': empty item"},
        {"1,2-0", "bad page item '2-0' in '1,2-0': page numbers start at 1"},
        {"00-3", "bad page item '00-3' in '00-3': page numbers start at 1"},
        {"-3", "bad page item '-3' in '-3': missing first page number"},
        {"1-2-3", "bad page item '1-2-3' in '1-2-3': '2-3' is not a page number"},
        {"x,1", "bad page item 'x' in 'x,1': 'x' is not a page number"},
        {" 1", "bad page item ' 1' in ' 1': ' 1' is not a page number"},
        {"+2", "bad page item '+2' in '+2': '+2' is not a page number"},
        {"2147483648", "bad page item '2147483648' in '2147483648': '2147483648' is too large for a page number"},
        {"1-99999999999999999999",
         "bad page item '1-99999999999999999999' in '1-99999999999999999999': "
         "'99999999999999999999' is too large for a page number"},
    };
    for (const auto &c : cases) {
        PageSelection sel;
        EXPECT_EQ(quirecut::cli::parse_pages(c.text, &sel), c.message) << "PAGES '" << c.text << "'";
        EXPECT_TRUE(sel.runs.empty());
    }
}

TEST(SplitNames, MatchTheLibraryNames) {
    using quirecut::cli::split_output_names;
    EXPECT_EQ(split_output_names("out", 2, 0), (std::vector<std::string>{"out/page_001.pdf", "out/page_002.pdf"}));
    EXPECT_EQ(split_output_names("out/", 1, 0), std::vector<std::string>{"out/page_001.pdf"});
    EXPECT_EQ(split_output_names("a\\", 1, 0), std::vector<std::string>{"a/page_001.pdf"});
    EXPECT_EQ(split_output_names("a\\b", 1, 0), std::vector<std::string>{"a/b/page_001.pdf"});
    EXPECT_EQ(split_output_names("out//", 1, 0), std::vector<std::string>{"out//page_001.pdf"});
    EXPECT_EQ(split_output_names("/", 1, 0), std::vector<std::string>{"/page_001.pdf"});
    EXPECT_EQ(split_output_names("d", 1000, 0).back(), "d/page_1000.pdf");
    EXPECT_EQ(split_output_names("d", 10000, 0).front(), "d/page_00001.pdf");
    EXPECT_EQ(split_output_names("d", 10, 3),
              (std::vector<std::string>{"d/split_001.pdf", "d/split_002.pdf", "d/split_003.pdf", "d/split_004.pdf"}));
    EXPECT_EQ(split_output_names("d", 1000, 1).back(), "d/split_1000.pdf");
    EXPECT_EQ(split_output_names("d", 5, 2147483647), std::vector<std::string>{"d/split_001.pdf"});
}

// ---------------------------------------------------------------------------
// The program

struct ToolResult {
    int status = -1;
    std::string out, err;
};

ToolResult run_tool(const std::vector<std::string> &args) {
    qtest::TempDir io;
    std::string cmd = qtest::shell_quote(QUIRECUT_TOOL);
    for (const auto &a : args) {
        cmd += ' ';
        cmd += qtest::shell_quote(a);
    }
    cmd = "(" + cmd + " >" + qtest::shell_quote(io.file("out")) + " 2>" + qtest::shell_quote(io.file("err")) + ")";
    ToolResult r;
    r.status = qtest::run_command(cmd);
    r.out = qtest::read_file(io.file("out"));
    r.err = qtest::read_file(io.file("err"));
    return r;
}

// Checks a file cut from simple_pdf(): it passes qpdf --check, and its
// pages, read back by pdftotext, show the numbers `want` in that order. A
// list that repeats a page makes the page tree name one page object twice,
// which qpdf reports as a warning; only such files may pass with warnings.
void expect_pages(const std::string &pdf, const std::vector<int> &want) {
    const bool repeats = std::set<int>(want.begin(), want.end()).size() != want.size();
    qtest::CheckResult check = qtest::qpdf_check(pdf);
    EXPECT_TRUE(check.ok() || (repeats && check.status == 3)) << pdf << "\n" << check.output;
    std::string text;
    EXPECT_EQ(qtest::run_command("pdftotext " + qtest::shell_quote(pdf) + " -", &text), 0) << text;
    std::vector<int> labels;
    for (size_t at = text.find("Page "); at != std::string::npos; at = text.find("Page ", at + 1)) {
        size_t digits = at + 5, end = digits;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') end++;
        if (end > digits) labels.push_back(std::stoi(text.substr(digits, end - digits)));
    }
    EXPECT_EQ(labels, want) << pdf;
}

class Tool : public ::testing::Test {
protected:
    void SetUp() override {
        input_ = dir_.file("in.pdf");
        qtest::write_file(input_, qtest::simple_pdf(4));
    }
    std::vector<std::string> listing(const std::string &d) const {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(d)) names.push_back(e.path().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    qtest::TempDir dir_;
    std::string input_;
};

TEST_F(Tool, CountPrintsThePageCount) {
    ToolResult r = run_tool({"count", input_});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "4\n");
    EXPECT_EQ(r.err, "");
    r = run_tool({"count", std::string(QUIRECUT_SOURCE_DIR) + "/examples/sample.pdf"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "2\n");
}

TEST_F(Tool, SplitWritesOneFilePerPageAndPrintsTheNames) {
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("pdftotext");
    std::string out = dir_.file("pages/deeper");
    ToolResult r = run_tool({"split", input_, out + "/"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> want;
    for (int i = 1; i <= 4; i++) want.push_back(out + "/page_00" + std::to_string(i) + ".pdf");
    std::string printed;
    for (const auto &w : want) printed += w + "\n";
    EXPECT_EQ(r.out, printed);
    EXPECT_EQ(listing(out), want);
    for (int i = 1; i <= 4; i++) expect_pages(want[i - 1], std::vector<int>{i});
}

TEST_F(Tool, SplitEveryNWritesChunks) {
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("pdftotext");
    std::string out = dir_.file("chunks");
    for (const auto &args : {std::vector<std::string>{"split", input_, out, "--every", "3"},
                             std::vector<std::string>{"split", "--every=3", input_, out}}) {
        ToolResult r = run_tool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, out + "/split_001.pdf\n" + out + "/split_002.pdf\n");
        EXPECT_EQ(listing(out), (std::vector<std::string>{out + "/split_001.pdf", out + "/split_002.pdf"}));
        expect_pages(out + "/split_001.pdf", std::vector<int>{1, 2, 3});
        expect_pages(out + "/split_002.pdf", std::vector<int>{4});
    }
}

TEST_F(Tool, ExtractAndRemoveWriteTheListedPages) {
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("pdftotext");
    struct Case {
        const char *command, *pages;
        std::vector<int> labels;
    } cases[] = {
        {"extract", "2-3", {2, 3}},          {"extract", "4-2", {4, 3, 2}},   {"extract", "3,1,3", {3, 1, 3}},
        {"extract", "1-2,4-", {1, 2, 4}},    {"extract", "3-", {3, 4}},       {"extract", "4", {4}},
        {"remove", "2", {1, 3, 4}},          {"remove", "3-", {1, 2}},        {"remove", "4,1,4", {2, 3}},
        {"remove", "3-2", {1, 4}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.pages);
        std::string out = dir_.file("out.pdf");
        std::filesystem::remove(out);
        ToolResult r = run_tool({c.command, input_, c.pages, out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        expect_pages(out, c.labels);
    }
}

// Usage errors exit 2 with a usage line, library failures exit 1 with
// "quirecut: " and the library's text, and neither writes an output file.
TEST_F(Tool, ExitCodesAndMessages) {
    std::string out = dir_.file("out.pdf");
    std::string missing = dir_.file("missing.pdf");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // expected on stderr: whole text, or its first line when the usage line follows
    } cases[] = {
        {{}, 2, "quirecut: no command given"},
        {{"frobnicate"}, 2, "quirecut: unknown command 'frobnicate'"},
        {{"--frobnicate"}, 2, "quirecut: unknown option '--frobnicate'"},
        {{"count"}, 2, "quirecut: missing arguments for 'count'"},
        {{"count", input_, input_}, 2, "quirecut: too many arguments for 'count'"},
        {{"count", "--every", "2", input_}, 2, "quirecut: unknown option '--every'"},
        {{"count", "--full", input_}, 2, "quirecut: unknown option '--full'"},
        {{"split", input_}, 2, "quirecut: missing arguments for 'split'"},
        {{"split", input_, dir_.file("d"), "--every"}, 2, "quirecut: --every needs a number of pages"},
        {{"split", input_, dir_.file("d"), "--every", "0"}, 2,
         "quirecut: --every needs a whole number of pages from 1, not '0'"},
        {{"split", input_, dir_.file("d"), "--every=x"}, 2,
         "quirecut: --every needs a whole number of pages from 1, not 'x'"},
        {{"extract", input_, out}, 2, "quirecut: missing arguments for 'extract'"},
        {{"extract", input_, "0", out}, 2, "quirecut: bad page item '0' in '0': page numbers start at 1"},
        {{"extract", input_, "-", out}, 2, "quirecut: bad page item '-' in '-': missing first page number"},
        {{"extract", input_, "1,3-x", out}, 2, "quirecut: bad page item '3-x' in '1,3-x': 'x' is not a page number"},
        {{"extract", input_, "", out}, 2, "quirecut: bad page item '' in '': empty item"},
        {{"remove", input_, "1,,2", out}, 2, "quirecut: bad page item '' in '1,,2': empty item"},
        {{"remove", missing, "x", out}, 2, "quirecut: bad page item 'x' in 'x': 'x' is not a page number"},
        {{"count", missing}, 1, "quirecut: Cannot open input file '" + missing + "'\n"},
        {{"extract", missing, "1,2", out}, 1, "quirecut: Cannot open input file '" + missing + "'\n"},
        {{"extract", input_, "5", out}, 1, "quirecut: Invalid page range 5 to 5 (document has 4 pages)\n"},
        {{"extract", input_, "6-", out}, 1, "quirecut: Invalid page range 6 to 6 (document has 4 pages)\n"},
        {{"extract", input_, "2-2000000000", out}, 1,
         "quirecut: Invalid page range 2 to 2000000000 (document has 4 pages)\n"},
        {{"extract", input_, "1,5", out}, 1, "quirecut: Page index 5 out of range (document has 4 pages)\n"},
        {{"extract", input_, "2-2000000000,1", out}, 1,
         "quirecut: Page index 5 out of range (document has 4 pages)\n"},
        {{"remove", input_, "5", out}, 1, "quirecut: Page index 5 out of range (1..4)\n"},
        {{"remove", input_, "4-1", out}, 1, "quirecut: Cannot remove all pages from PDF (0 pages remaining)\n"},
        {{"split", input_, ""}, 1, "quirecut: NULL or empty output directory\n"},
        {{"split", input_, input_}, 1, "quirecut: Cannot open output file '" + input_ + "/page_001.pdf' for writing\n"},
    };
    for (const auto &c : cases) {
        std::string shown;
        for (const auto &a : c.args) shown += " '" + a + "'";
        SCOPED_TRACE("quirecut" + shown);
        ToolResult r = run_tool(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        if (c.status == 2) {
            size_t nl = r.err.find('\n');
            ASSERT_NE(nl, std::string::npos) << r.err;
            EXPECT_EQ(r.err.substr(0, nl), c.err);
            EXPECT_EQ(r.err.substr(nl + 1, 16), "usage: quirecut ") << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
        } else {
            EXPECT_EQ(r.err, c.err);
        }
        EXPECT_FALSE(std::filesystem::exists(out));
        EXPECT_FALSE(std::filesystem::exists(dir_.file("d")));
    }
}

TEST_F(Tool, HelpAndVersion) {
    struct Case {
        std::vector<std::string> args;
        std::string starts;  // beginning of standard output
        std::string contains;
    } cases[] = {
        {{"--help"}, "quirecut " QUIRECUT_VERSION " -- split PDF files\n", "exit status"},
        {{"-h"}, "quirecut " QUIRECUT_VERSION, "N-M"},
        {{"--version"}, "quirecut " QUIRECUT_VERSION "\n", ""},
        {{"count", "--help"}, "usage: quirecut count FILE\n", "number of pages"},
        {{"split", "--help", "ignored"}, "usage: quirecut split FILE DIR [--every N] [--full]\n", "split_001.pdf"},
        {{"extract", "-h"}, "usage: quirecut extract FILE PAGES OUT [--full]\n", "N-    page N to the last page"},
        {{"remove", input_, "--help"}, "usage: quirecut remove FILE PAGES OUT [--full]\n", "except"},
        // Each writing command says what its two output modes mean.
        {{"--help"}, "quirecut", "(default)  compact: each file holds only what its own pages use"},
        {{"split", "--help"}, "usage", "--full     each file is exactly what the library's C functions write"},
        {{"extract", "--help"}, "usage", "nothing of the input's page tree is written"},
        {{"remove", "--help"}, "usage", "nothing that only the\nremoved pages used is in OUT"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0]);
        ToolResult r = run_tool(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.substr(0, c.starts.size()), c.starts);
        EXPECT_NE(r.out.find(c.contains), std::string::npos) << r.out;
    }
    EXPECT_EQ(run_tool({"--version"}).out, "quirecut " QUIRECUT_VERSION "\n");
}

TEST_F(Tool, FailedWriteOfStandardOutputExitsOne) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "/dev/full missing";
    std::string text;
    std::string cmd = qtest::shell_quote(QUIRECUT_TOOL) + " --version >/dev/full";
    int status = qtest::run_command("(" + cmd + ")", &text);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(text, "quirecut: cannot write to standard output\n");
}

// Every writing command in both modes, on the annotated document as written
// and with its objects in an object stream: --full writes exactly the bytes
// of the exported operation, the default writes exactly the product
// writer's bytes for the same pages, smaller ones, which pass qpdf --check
// and render like the input pages.
class ToolModes : public ::testing::TestWithParam<bool> {
protected:
    qtest::TempDir dir_;
};

TEST_P(ToolModes, FullIsTheExportsOutputAndCompactIsTheDefault) {
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("pdftoppm");
    const std::string in = dir_.file("in.pdf");
    qtest::write_file(in, qtest::annotated_pdf(GetParam()));
    const char *input = in.c_str();
    const int order[] = {3, 1, 5}, drop[] = {2, 4};
    quirecut::product::Error perr;
    auto doc = quirecut::product::Document::open_file(input, quirecut::product::OpenOptions{}, &perr);
    ASSERT_NE(doc, nullptr) << perr.message;
    auto product_bytes = [&](const std::vector<int> &pages) {
        std::vector<uint8_t> out;
        EXPECT_TRUE(doc->write(std::vector<int32_t>(pages.begin(), pages.end()), quirecut::product::WriteOptions{},
                               &out, &perr))
            << perr.message;
        return std::string(out.begin(), out.end());
    };
    struct Case {
        std::string name;
        std::vector<std::string> args;                        // OUT is appended
        std::function<int(const char *)> exported;            // writes what --full must
        std::vector<std::string> files;                       // written below OUT ("" for OUT itself)
        qtest::Lists pages;                                   // per file, what the default writes
    } cases[] = {
        {"split", {"split", in},
         [&](const char *out) { return quirecut_all(input, out); },
         {"/page_001.pdf", "/page_002.pdf", "/page_003.pdf", "/page_004.pdf", "/page_005.pdf"},
         {{1}, {2}, {3}, {4}, {5}}},
        {"every", {"split", in, "--every", "2"},
         [&](const char *out) { return quirecut_every_n(input, 2, out); },
         {"/split_001.pdf", "/split_002.pdf", "/split_003.pdf"}, {{1, 2}, {3, 4}, {5}}},
        {"extract_list", {"extract", in, "3,1,5"},
         [&](const char *out) { return quirecut_pages(input, order, 3, out); }, {""},
         {{3, 1, 5}}},
        {"extract_run", {"extract", in, "2-4"},
         [&](const char *out) { return quirecut_range(input, 2, 4, out); }, {""},
         {{2, 3, 4}}},
        {"remove", {"remove", in, "2,4"},
         [&](const char *out) { return quirecut_remove(input, drop, 2, out); }, {""},
         {{1, 3, 5}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tool_full = dir_.file(c.name + ".tool_full"), tool = dir_.file(c.name + ".tool");
        const std::string lib_full = dir_.file(c.name + ".lib_full");
        std::vector<std::string> args = c.args;
        args.push_back(tool);
        ToolResult r = run_tool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        args.back() = tool_full;
        args.push_back("--full");
        r = run_tool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(c.exported(lib_full.c_str()), 1) << quirecut_last_error();
        std::vector<std::string> outputs;
        for (size_t j = 0; j < c.files.size(); j++) {
            const std::string &f = c.files[j];
            const std::string full_bytes = qtest::read_file(tool_full + f), bytes = qtest::read_file(tool + f);
            EXPECT_EQ(full_bytes, qtest::read_file(lib_full + f)) << f;
            EXPECT_EQ(bytes, product_bytes(c.pages[j])) << f;
            EXPECT_LT(bytes.size(), full_bytes.size()) << f;
            outputs.push_back(tool + f);
        }
        qtest::expect_outputs_match(in, outputs, c.pages);
    }
}

// remove in the default mode keeps nothing of the removed page: neither the
// text its content stream shows nor the bytes of the image only it uses.
// With --full both travel along. The default file's streams may be
// compressed: it is searched as qpdf writes it uncompressed (QDF).
TEST_P(ToolModes, RemoveLeavesNoTraceOfTheRemovedPage) {
    QC_NEED_TOOL("qpdf");
    const std::string in = dir_.file("in.pdf");
    qtest::write_file(in, qtest::annotated_pdf(GetParam()));
    const std::string out = dir_.file("out.pdf"), full = dir_.file("full.pdf"), qdf = dir_.file("out.qdf");
    ToolResult r = run_tool({"remove", in, "4", out});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_tool({"remove", "--full", in, "4", full});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(qtest::run_command("qpdf --qdf --object-streams=disable " + qtest::shell_quote(out) + " " +
                                 qtest::shell_quote(qdf)),
              0);
    const std::string bytes = qtest::read_file(qdf), full_bytes = qtest::read_file(full);
    for (const char *secret : {"UNIQUE-IMAGE-PAGE4-BYTES", "Marker-page-4"}) {
        EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
        EXPECT_NE(full_bytes.find(secret), std::string::npos) << secret;
    }
    for (const char *kept : {"Marker-page-1", "Marker-page-5b", "AP-widget-B", "SHARED-IMAGE-ALL-PAGES-X"})
        EXPECT_NE(bytes.find(kept), std::string::npos) << kept;
}

INSTANTIATE_TEST_SUITE_P(PlainAndObjectStreams, ToolModes, ::testing::Bool(),
                         [](const auto &p) { return p.param ? "object_streams" : "plain"; });

}  // namespace
