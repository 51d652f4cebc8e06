// The quirecut command-line tool, run as a child process: every form of the
// page syntax, output name templates, the safety rules (same file under
// another name, existing outputs, stale split directories, failed writes),
// standard input and output, the system's reasons in messages, split by
// outline and by size, the output options, help, the man page and the bash
// completion. Outputs are judged with qpdf, pdftotext and pdftoppm.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "batch_worker.hpp"
#include "damaged_fixtures.hpp"
#include "oracles.hpp"
#include "pdf_builder.hpp"
#include "quirecut.h"
#include "quirecut_doc.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// Running the tool

struct ToolResult {
    // Stays at -1 until the child has run, so a result that was declared but never filled cannot
    // pass for one of the exit codes 0, 1 or 2 that the tests compare with.
    int status = -1;
    // Both streams are kept whole as bytes. With "-" as the output, out is a complete PDF, which
    // the tests write to a file before judging it.
    std::string out, err;
};

// An aggregate of two strings that tests fill by position, as in {"", prefix} or {input_, ""}.
// Swapping the members would still compile but would turn the shell prefix into an input path.
// Default construction gives a plain run.
struct RunOptions {
    std::string stdin_path;  // "" for /dev/null
    // Pasted into the command line unquoted, directly before the quoted tool path. It therefore
    // has to end in a space or in "; ", or its last word would run into the path.
    std::string prefix;      // shell text before the command, e.g. "ulimit -f 64;"
};

// Quotes the tool path and each argument separately, so that a name with spaces, a template with %
// or braces, or an empty value such as the one after --name reaches the tool as one argument. The
// result has no redirections, which lets callers add their own or hand the command to script.
std::string tool_command(const std::vector<std::string> &args) {
    std::string cmd = qtest::shell_quote(QUIRECUT_TOOL);
    for (const auto &a : args) {
        cmd += ' ';
        cmd += qtest::shell_quote(a);
    }
    return cmd;
}

// Runs the tool through the shell and returns its exit code with both streams. The captured
// streams go into a temporary directory of their own, not into the fixture's. Several tests
// compare the full listing of the fixture directory to prove that no temporary file is left, and
// capture files there would spoil that.
ToolResult run_tool(const std::vector<std::string> &args, const RunOptions &o = {}) {
    qtest::TempDir io;
    // Without a file the tool reads an immediate end of input. It must not inherit the standard
    // input of the test program, where a tool that reads "-" could wait for ever or see a
    // terminal.
    const std::string in = o.stdin_path.empty() ? "/dev/null" : o.stdin_path;
    // The parentheses make a subshell, so a limit or trap set by the prefix ends with this
    // command. The redirections come after the arguments and bind to the last command alone: "trap
    // '' XFSZ; ulimit -f 100; " gives (trap '' XFSZ; ulimit -f 100; TOOL ARGS <in >out 2>err). The
    // shell opens the files itself, before a prefix such as setpriv gives up its rights.
    std::string cmd = "(" + o.prefix + tool_command(args) + " <" + qtest::shell_quote(in) + " >" +
                      qtest::shell_quote(io.file("out")) + " 2>" + qtest::shell_quote(io.file("err")) + ")";
    ToolResult r;
    r.status = qtest::run_command(cmd);
    // Read after the child has ended and before io goes out of scope.
    r.out = qtest::read_file(io.file("out"));
    r.err = qtest::read_file(io.file("err"));
    return r;
}

// Text for failure traces. It puts plain quotes around the arguments without escaping, so it is
// not fit to be run; tool_command() is the form for the shell.
std::string shown(const std::vector<std::string> &args) {
    std::string s = "quirecut";
    for (const auto &a : args) s += " '" + a + "'";
    return s;
}

// The numbers of the "Page N" labels that pdftotext reads from a file cut
// from simple_pdf() or the fixtures below, in page order.
std::vector<int> page_labels(const std::string &pdf) {
    // The "-" sends the text to standard output, where it is captured. A failed run is recorded
    // but does not stop the function: the error text is then searched like page text, and the
    // caller's comparison normally fails as well.
    std::string text;
    EXPECT_EQ(qtest::run_command("pdftotext " + qtest::shell_quote(pdf) + " -", &text), 0) << pdf << ": " << text;
    std::vector<int> labels;
    for (size_t at = text.find("Page "); at != std::string::npos; at = text.find("Page ", at + 1)) {
        // The number starts 5 characters on, the length of "Page ". For "Page 12" found at 0,
        // digits is 5 and end stops at 7, so "12" is converted. The size test in the loop covers a
        // label that ends the text.
        size_t digits = at + 5, end = digits;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') end++;
        // "Page " without digits is passed over, because std::stoi throws on an empty string.
        if (end > digits) labels.push_back(std::stoi(text.substr(digits, end - digits)));
    }
    return labels;
}

// The file passes qpdf --check and shows the pages `want` in that order. A
// page tree that lists one page twice draws a qpdf warning; only outputs
// with repeated pages may pass with warnings.
void expect_pages(const std::string &pdf, const std::vector<int> &want) {
    // A set drops duplicates, so a smaller size means a page occurs twice: {3, 1, 3} has 3
    // elements and its set has 2.
    const bool repeats = std::set<int>(want.begin(), want.end()).size() != want.size();
    qtest::CheckResult check = qtest::qpdf_check(pdf);
    // Exit code 3 is qpdf's code for warnings without errors. It is let through for repeated pages
    // alone, so a warning on an ordinary output still fails the test.
    EXPECT_TRUE(check.ok() || (repeats && check.status == 3)) << pdf << "\n" << check.output;
    std::string n;
    // The exit code is not looked at, because a failed run cannot print the exact number and
    // newline that the next check wants.
    qtest::run_command("qpdf --show-npages " + qtest::shell_quote(pdf), &n);
    EXPECT_EQ(n, std::to_string(want.size()) + "\n") << pdf;
    // The count above cannot tell a wrong page or a wrong order from the right one; the labels
    // can.
    EXPECT_EQ(page_labels(pdf), want) << pdf;
}

// Names of the direct entries of a directory, subdirectories included, in byte order. The
// iterator's own order is unspecified, so without the sort comparisons with fixed lists would fail
// at random. Byte order puts "report_11-12.pdf" before "report_6-10.pdf". A directory that does
// not exist makes the iterator throw, so callers that are not sure of it test fs::exists first.
std::vector<std::string> listing(const std::string &d) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(d)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Both ends are included: iota(1, 12) gives 12 numbers. An a above b gives an empty vector.
std::vector<int> iota(int a, int b) {
    std::vector<int> v;
    for (int p = a; p <= b; p++) v.push_back(p);
    return v;
}

// ---------------------------------------------------------------------------
// Fixtures

// Pages as simple_pdf() makes them (page i is object 2 + 2i and shows
// "Page i"), with a three-level outline:
//   Introduction (p3): Background (p3), Scope (p4)
//   Methods / Tools (p5): Setup (p5), Runs (p7): Run A (p7), Run B (p8)
//   Results (p8, through a GoTo action): Tables (p9)
// Pages 1 and 2 come before the first item.
std::string outline_pdf() {
    // Ten pages take the objects 4 to 22 (even, pages) and 5 to 23 (odd, contents). Object 3 is
    // left for the font, and the outline starts at 100, so the numbers do not meet. Many more
    // pages would run into the outline objects.
    const int n = 10;
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 100 0 R /PageMode /UseOutlines >>");
    std::string kids;
    for (int i = 1; i <= n; i++) kids += std::to_string(2 + 2 * i) + " 0 R ";
    // The page size and the font resources stand on the page tree node and not on the pages, which
    // inherit them. A cut page therefore shows its label properly only if the tool carries
    // inherited attributes along.
    b.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) +
                 " /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> >>");
    b.obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 1; i <= n; i++) {
        b.obj(2 + 2 * i, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(3 + 2 * i) + " 0 R >>");
        b.stream(3 + 2 * i, "", "BT /F1 24 Tf 72 700 Td (Page " + std::to_string(i) + ") Tj ET");
    }
    // One outline entry. num, parent, prev, next, first and last are object numbers, where 0 means
    // no such link and leaves the key out; page is a page number from 1. The links are written as
    // given, with nothing derived, so each row has to agree with its neighbours.
    struct Item {
        int num, parent, prev, next, first, last, count, page;
        const char *title;
        bool action;
    };
    // The row of "Methods / Tools" reads: object 102 under 100, after 101 and before 103, children
    // from 121 to 122, page 5. An only child is both first and last, as 141 is under 103. The
    // slash in the title is deliberate: it cannot stand in a file name, and the outline split test
    // expects an underscore there.
    const Item items[] = {
        {101, 100, 0, 102, 111, 112, 2, 3, "Introduction", false},
        {102, 100, 101, 103, 121, 122, 2, 5, "Methods / Tools", false},
        {103, 100, 102, 0, 141, 141, 1, 8, "Results", true},
        {111, 101, 0, 112, 0, 0, 0, 3, "Background", false},
        {112, 101, 111, 0, 0, 0, 0, 4, "Scope", false},
        {121, 102, 0, 122, 0, 0, 0, 5, "Setup", false},
        {122, 102, 121, 0, 131, 132, 2, 7, "Runs", false},
        {131, 122, 0, 132, 0, 0, 0, 7, "Run A", false},
        {132, 122, 131, 0, 0, 0, 0, 8, "Run B", false},
        {141, 103, 0, 0, 0, 0, 0, 9, "Tables", false},
    };
    // First and last have to name the ends of the top-level chain in the table, 101 and 103, or a
    // reader walking the outline would miss items.
    b.obj(100, "<< /Type /Outlines /First 101 0 R /Last 103 0 R /Count 3 >>");
    auto ref = [](int num) {
        std::string r = std::to_string(num);
        r += " 0 R";
        return r;
    };
    for (const Item &it : items) {
        // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about
        // "literal" + std::string once inlined.
        std::string d = "<< /Title (";
        // The title goes into a PDF literal string unescaped, so titles in the table must not
        // contain a backslash or an unbalanced parenthesis.
        d.append(it.title).append(") /Parent ").append(ref(it.parent));
        if (it.prev) d.append(" /Prev ").append(ref(it.prev));
        if (it.next) d.append(" /Next ").append(ref(it.next));
        // /First, /Last and /Count go together, because an item without children has none of them.
        if (it.first)
            d.append(" /First ").append(ref(it.first)).append(" /Last ").append(ref(it.last)).append(" /Count ")
                .append(std::to_string(it.count));
        std::string dest = "[";
        // Page p is object 2 + 2p, so page 3 gives [8 0 R /XYZ 0 792 0]: the top left corner of a
        // page 792 points high, with the zoom left as it is.
        dest.append(ref(2 + 2 * it.page)).append(" /XYZ 0 792 0]");
        // A PDF outline item may name its target directly or through an action. One item of the
        // table uses the action, so a tool that reads /Dest alone would lose the part that starts
        // at page 8.
        if (it.action) d.append(" /A << /S /GoTo /D ").append(dest).append(" >>");
        else d.append(" /Dest ").append(dest);
        d.append(" >>");
        b.obj(it.num, d);
    }
    b.xref_trailer("/Root 1 0 R");
    return b.str();
}

// Bytes that do not compress: a fixed-seed generator.
std::string noise(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    // Unsigned arithmetic wraps, so each seed gives a defined start. The + 1 makes seed 0 start at
    // 1: a state of 0 would stay 0 through the shifts below and give a string of zero bytes, which
    // compresses to almost nothing.
    uint32_t x = seed * 2654435761u + 1;
    for (char &c : s) {
        // The three shift-and-xor steps can each be undone, so a nonzero state never becomes 0.
        // The order of the steps is part of the sequence: changing it changes the bytes of the
        // fixtures.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x & 0xFF);
    }
    return s;
}

// Pages that show "Page i" and draw an image of image_bytes[i - 1] bytes of
// noise each, so that their written sizes are known roughly and differ.
std::string sized_pdf(const std::vector<size_t> &image_bytes) {
    // One page per element, so the vector sets both the number of pages and their weights. Other
    // objects on a page are small, which makes the image decide the size of a file cut from it.
    const int n = static_cast<int>(image_bytes.size());
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 1; i <= n; i++) kids += std::to_string(10 * i) + " 0 R ";
    b.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " /MediaBox [0 0 612 792] >>");
    b.obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 1; i <= n; i++) {
        // Page i owns the numbers 10i (page), 10i + 1 (contents) and 10i + 2 (image). Page 1 takes
        // 10 to 12, clear of the shared objects 1 to 3.
        const int page = 10 * i;
        b.obj(page, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(page + 1) +
                        " 0 R /Resources << /Font << /F1 3 0 R >> /XObject << /Im " + std::to_string(page + 2) +
                        " 0 R >> >> >>");
        b.stream(page + 1, "", "q 100 0 0 100 72 300 cm /Im Do Q BT /F1 24 Tf 72 700 Td (Page " + std::to_string(i) +
                                   ") Tj ET");
        // One row of 8-bit grey samples needs exactly as many bytes as it is wide, so any byte
        // count is a valid image: 3000 bytes make an image of 3000 by 1. The page number is the
        // seed, so that two pages with equal sizes, such as two of 5000 bytes, still get different
        // streams.
        b.stream(page + 2,
                 "/Type /XObject /Subtype /Image /Width " + std::to_string(image_bytes[i - 1]) +
                     " /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
                 noise(image_bytes[i - 1], static_cast<uint32_t>(i)));
    }
    b.xref_trailer("/Root 1 0 R");
    return b.str();
}

// Common ground of the command tests. GoogleTest builds a new object for each test, so each has
// its own directory and its own four-page in.pdf, and tests may overwrite, lock or list them
// freely. Messages such as "past the last page (4)" and the file counts of many splits rest on the
// four pages.
class Tool : public ::testing::Test {
protected:
    void SetUp() override {
        input_ = dir_.file("in.pdf");
        qtest::write_file(input_, qtest::simple_pdf(4));
    }
    // Builds a path inside the test's directory and does not create anything there; tests use it
    // for names that must be missing as well.
    std::string file(std::string_view name) const { return dir_.file(name); }
    qtest::TempDir dir_;
    std::string input_;
};

// ---------------------------------------------------------------------------
// Page syntax

TEST_F(Tool, EveryPageSyntaxForm) {
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("pdftotext");
    // With six pages, odd and even, the first three and the last three, and r2 and 2 all select
    // different pages, so no form can pass by standing in for another.
    const std::string in6 = file("six.pdf");
    qtest::write_file(in6, qtest::simple_pdf(6));
    // A backward range counts down, and a repeated page is kept by extract. The :odd filter looks
    // at page numbers, not at positions: 2-5:odd gives 3 and 5, where positions would give 2 and
    // 4. A list of exclusions alone starts from all pages, so "remove x2" removes all pages but 2
    // and leaves page 2. For remove, order and repeats have no effect: 6,1,6 drops two pages.
    struct Case {
        const char *command, *pages;
        std::vector<int> labels;
    } cases[] = {
        {"extract", "2", {2}},
        {"extract", "3,1,3", {3, 1, 3}},
        {"extract", "2-4", {2, 3, 4}},
        {"extract", "5-2", {5, 4, 3, 2}},
        {"extract", "4-", {4, 5, 6}},
        {"extract", "-3", {1, 2, 3}},
        {"extract", "z", {6}},
        {"extract", "last", {6}},
        {"extract", "z-1", {6, 5, 4, 3, 2, 1}},
        {"extract", "r2", {5}},
        {"extract", "r3-r1", {4, 5, 6}},
        {"extract", "odd", {1, 3, 5}},
        {"extract", "even", {2, 4, 6}},
        {"extract", "1-z:odd", {1, 3, 5}},
        {"extract", "z-1:even", {6, 4, 2}},
        {"extract", "2-5:odd", {3, 5}},
        {"extract", "1-z,x3-4", {1, 2, 5, 6}},
        {"extract", "x1,xz", {2, 3, 4, 5}},
        {"extract", "1, 2 , 6", {1, 2, 6}},
        {"remove", "2", {1, 3, 4, 5, 6}},
        {"remove", "4-", {1, 2, 3}},
        {"remove", "-2", {3, 4, 5, 6}},
        {"remove", "z", {1, 2, 3, 4, 5}},
        {"remove", "even", {1, 3, 5}},
        {"remove", "r2-r1", {1, 2, 3, 4}},
        {"remove", "x2", {2}},
        {"remove", "6,1,6", {2, 3, 4, 5}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.pages);
        const std::string out = file("out.pdf");
        // All cases write to the same name. Without the removal, a run that exits with 0 but
        // writes nothing would be judged on the file of the case before.
        fs::remove(out);
        ToolResult r = run_tool({c.command, in6, c.pages, out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        expect_pages(out, c.labels);
    }
}

// A malformed selection is a usage error found before the input is opened;
// a page the document lacks is a failure; both name the item as typed, and
// neither writes anything.
TEST_F(Tool, PageErrorsQuoteTheItem) {
    const std::string out = file("out.pdf"), missing = file("missing.pdf");
    // Status 1 stands for a selection that reads well but does not suit the document, status 2 for
    // one that cannot be read at all. An error in one item quotes that item, so "1,5" is reported
    // as '5'; where no single item is to blame, as in "1,,2", the whole list is quoted. An empty
    // message leaves the text unchecked.
    struct Case {
        std::string command, input, pages;
        int status;
        std::string message;
    } cases[] = {
        {"extract", input_, "9-", 1, "page 9 in '9-' is past the last page (4)"},
        {"extract", input_, "1,5", 1, "page 5 in '5' is past the last page (4)"},
        {"extract", input_, "2-2000000000", 1, "page 2000000000 in '2-2000000000' is past the last page (4)"},
        {"remove", input_, "r5", 1, "page r5 in 'r5' is before the first page (4 pages)"},
        {"remove", input_, "1-z", 1, ""},  // every page removed: the library's message
        {"extract", input_, "1-z,x1-z", 1, "'1-z,x1-z' selects no pages"},
        {"extract", input_, "0", 2, "page 0 in '0' does not exist: pages are numbered from 1"},
        {"extract", input_, "3-x", 2, "'x' in '3-x' is not a page (a number, z or last, or rN for the Nth from the end)"},
        {"extract", input_, "1,,2", 2, "an empty item in '1,,2'"},
        {"remove", input_, "1:odds", 2, "'odds' in '1:odds' is not odd or even"},
        // The syntax is checked before the input is opened.
        {"extract", missing, "x", 2, "'x' names no page"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command + " " + c.pages);
        ToolResult r = run_tool({c.command, c.input, c.pages, out});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        if (!c.message.empty()) {
            // Compares the first line alone, since a usage error is followed by the usage line. If
            // there is no newline at all, substr takes the whole text.
            EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "quirecut: " + c.message) << r.err;
        }
        if (c.status == 2) {
            // The newline in front shows that usage comes after the message, and the space behind
            // the command makes sure that the whole command name matches.
            EXPECT_NE(r.err.find("\nusage: quirecut " + c.command + " "), std::string::npos) << r.err;
        }
        // Holds across the loop because the cases share one output name: a file written by any of
        // them would fail this check.
        EXPECT_FALSE(fs::exists(out));
    }
}

// ---------------------------------------------------------------------------
// Output names

TEST_F(Tool, NameTemplates) {
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("pdftotext");
    const std::string twelve = file("report.pdf");
    qtest::write_file(twelve, qtest::simple_pdf(12));
    auto seq = [](const std::string &before, int from, int to, int width, const std::string &after) {
        std::vector<std::string> v;
        for (int i = from; i <= to; i++) {
            std::string num = std::to_string(i);
            v.push_back(before + std::string(std::max<int>(0, width - static_cast<int>(num.size())), '0') + num + after);
        }
        std::sort(v.begin(), v.end());
        return v;
    };
    struct Case {
        std::string name;
        std::vector<std::string> args;  // after "split FILE DIR"
        std::string input;
        std::vector<std::string> files;            // sorted
        std::vector<std::vector<int>> first_pages;  // labels of the first and last file written
        std::string pattern = "";  // DIR is OUT/pattern, a name pattern as qpdf reads it
    } cases[] = {
        {"default pages", {}, input_, seq("page_", 1, 4, 3, ".pdf"), {{1}, {4}}},
        {"default chunks", {"--every", "3"}, input_, {"split_001.pdf", "split_002.pdf"}, {{1, 2, 3}, {4}}},
        {"%d four", {"--name", "p-%d.pdf"}, input_, seq("p-", 1, 4, 1, ".pdf"), {{1}, {4}}},
        {"%d twelve", {"--name", "p-%d.pdf"}, twelve, seq("p-", 1, 12, 2, ".pdf"), {{1}, {12}}},
        {"%03d", {"--name=p%03d.pdf"}, input_, seq("p", 1, 4, 3, ".pdf"), {{1}, {4}}},
        {"stem", {"--name", "{stem}-%d.pdf"}, twelve, seq("report-", 1, 12, 2, ".pdf"), {{1}, {12}}},
        {"first last", {"--every", "5", "--name", "{stem}_{first}-{last}.pdf"}, twelve,
         {"report_1-5.pdf", "report_11-12.pdf", "report_6-10.pdf"}, {{1, 2, 3, 4, 5}, {11, 12}}},
        {"percent", {"--every", "2", "--name", "100%%-%d.pdf"}, input_, {"100%-1.pdf", "100%-2.pdf"}, {{1, 2}, {3, 4}}},
        {"pattern in DIR", {}, twelve, seq("q-", 1, 12, 2, ".pdf"), {{1}, {12}}, "q-%d.pdf"},
        {"padded pattern in DIR", {"--every", "3"}, input_, {"c001.pdf", "c002.pdf"}, {{1, 2, 3}, {4}}, "c%03d.pdf"},
    };
    int k = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = file("names" + std::to_string(k++));
        std::vector<std::string> args = {"split", c.input, c.pattern.empty() ? out : out + "/" + c.pattern};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ToolResult r = run_tool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(listing(out), c.files);
        // Printed in part order, one path per line.
        std::vector<std::string> printed;
        for (size_t at = 0; at < r.out.size();) {
            size_t nl = r.out.find('\n', at);
            printed.push_back(r.out.substr(at, nl - at));
            at = nl + 1;
        }
        ASSERT_EQ(printed.size(), c.files.size()) << r.out;
        for (const std::string &p : printed) EXPECT_EQ(fs::path(p).parent_path(), fs::path(out)) << p;
        expect_pages(printed.front(), c.first_pages[0]);
        expect_pages(printed.back(), c.first_pages[1]);
    }
}

// ---------------------------------------------------------------------------
// Safety

TEST_F(Tool, RefusesToWriteOverItsInput) {
    // The directory has to exist for a/../in.pdf to resolve to the input.
    fs::create_directory(file("a"));
    const std::string link = file("link.pdf");
    // A hard link has a different path that no amount of path clean-up turns into the input's. It
    // is recognised by the identity of the file itself, such as its device and inode.
    fs::create_hard_link(input_, link);
    const std::string before = qtest::read_file(input_);
    for (const std::string &out : {input_, link, file("a/../in.pdf"), file("./in.pdf")}) {
        for (const char *command : {"extract", "remove"}) {
            SCOPED_TRACE(std::string(command) + " to " + out);
            ToolResult r = run_tool({command, input_, "1", out});
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find(out), std::string::npos) << r.err;
            // Checked after each attempt and not once at the end, so that the trace names the
            // spelling that damaged the input.
            EXPECT_EQ(qtest::read_file(input_), before);
        }
    }
    // Through a hard link as the input too, and with --force.
    ToolResult r = run_tool({"extract", "--force", link, "2", input_});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(qtest::read_file(input_), before);
    // Also shows that the refused runs left no temporary file beside the input.
    EXPECT_EQ(listing(dir_.path().string()), (std::vector<std::string>{"a", "in.pdf", "link.pdf"}));
}

// Standard output or standard input that is the input file, under any
// route: the tool refuses before anything is written, and the input keeps
// its bytes. A file named on the command line is the library's to compare
// (it opened it); the file on standard input the tool's. SO is a link to
// /proc/self/fd/1, as /dev/stdout is.
TEST_F(Tool, StandardStreamsThatAreTheInputAreRefused) {
    const std::string hard = file("hard.pdf"), so = file("so"), d = file("d");
    fs::create_hard_link(input_, hard);
    fs::create_symlink("/proc/self/fd/1", so);
    fs::create_directory(d);
    const std::string in_d = d + "/page_009.pdf";
    qtest::write_file(in_d, qtest::simple_pdf(2));
    const std::string q = qtest::shell_quote(QUIRECUT_TOOL), in = qtest::shell_quote(input_);
    struct Case {
        std::string command;
        std::string message;
    } cases[] = {
        {q + " extract " + in + " 1 - >>" + in, "standard output is the input file '" + input_ + "'; it is left untouched"},
        {q + " remove " + in + " 1 - >>" + in, "standard output is the input file '" + input_ + "'"},
        {q + " extract " + in + " 1 - >>" + qtest::shell_quote(hard), "standard output is the input file '" + input_ + "'"},
        {q + " extract --scan " + qtest::shell_quote(hard) + " 2 - 1<>" + in, "standard output is the input file"},
        {q + " extract - 1 - <" + in + " >>" + in, "standard output is the input file (on standard input)"},
        {q + " extract - 1 " + in + " <" + in, "Output file '" + input_ + "' is the input file (on standard input)"},
        {q + " extract " + in + " 1 " + qtest::shell_quote(so) + " >>" + in,
         "Output file '" + so + "' is the input file; it is left untouched"},
        {q + " split - " + qtest::shell_quote(d) + " -f <" + qtest::shell_quote(in_d),
         "'" + in_d + "' is the input file (on standard input)"},
    };
    const std::string before = qtest::read_file(input_), before_d = qtest::read_file(in_d);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        std::string text;
        EXPECT_EQ(qtest::run_command("(" + c.command + ")", &text), 1) << text;
        EXPECT_NE(text.find("quirecut: "), std::string::npos) << text;
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        EXPECT_EQ(qtest::read_file(input_), before);
        EXPECT_EQ(qtest::read_file(in_d), before_d);
    }
    EXPECT_EQ(listing(dir_.path().string()), (std::vector<std::string>{"d", "hard.pdf", "in.pdf", "so"}));
    EXPECT_EQ(listing(d), std::vector<std::string>{"page_009.pdf"});
}

// A split into the directory that holds its input, under a name of the
// split's pattern numbered past its pages: --force writes the pages and
// keeps the input, which stale cleaning would have removed.
// Whether this kernel links an unnamed file of dir to a name through
// linkat(AT_EMPTY_PATH) on its descriptor, for this process.
bool links_by_descriptor(const std::string &dir) {
    const int fd = ::open(dir.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string name = dir + "/linked";
    const bool ok = ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
    ::close(fd);
    ::unlink(name.c_str());
    return ok;
}

// A split reads its directory once before writing: a name the directory
// does not hold is placed by the link or rename alone, with no stat of its
// own per file (strace counts them), and the link is made on the file's
// descriptor, not through /proc/self/fd, where the kernel allows it. A
// name the directory holds is still checked (a file in the way is refused
// before anything is written).
TEST_F(Tool, SplitChecksItsDirectoryOnceNotEachFile) {
    QC_NEED_TOOL("strace");
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("pdftotext");
    const std::string in = file("thirty.pdf"), log = file("trace.log");
    qtest::write_file(in, qtest::simple_pdf(30));
    const bool by_descriptor = links_by_descriptor(dir_.file(""));
    for (const bool existing : {false, true}) {
        const std::string out = file(existing ? "held" : "fresh");
        if (existing) {
            fs::create_directories(out);
            qtest::write_file(out + "/notes.txt", "mine");
        }
        // LeakSanitizer does not run under ptrace (sanitizer builds).
        const std::string cmd = "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e "
                                "trace=stat,lstat,newfstatat,statx,access,faccessat,faccessat2,linkat -o " +
                                qtest::shell_quote(log) + " " + tool_command({"split", in, out}) + " >/dev/null";
        ASSERT_EQ(qtest::run_command(cmd), 0) << cmd;
        std::istringstream trace(qtest::read_file(log));
        size_t stats = 0, links = 0, through_proc = 0;
        for (std::string line; std::getline(trace, line);) {
            if (line.find(out + "/page_") == std::string::npos) continue;
            if (line.find("linkat(") == std::string::npos) {
                stats++;
                continue;
            }
            links++;
            if (line.find("/proc/self/fd/") != std::string::npos) through_proc++;
        }
        EXPECT_EQ(stats, 0u) << qtest::read_file(log);
        EXPECT_EQ(links, 30u) << qtest::read_file(log);
        if (by_descriptor) {
            EXPECT_EQ(through_proc, 0u) << qtest::read_file(log);
        }
        EXPECT_EQ(listing(out).size(), existing ? 31u : 30u);
        expect_pages(out + "/page_001.pdf", {1});
        expect_pages(out + "/page_030.pdf", {30});
    }
    // A directory entry in the way of one name: refused before any file is written.
    const std::string blocked = file("blocked");
    fs::create_directories(blocked + "/page_017.pdf");
    ToolResult r = run_tool({"split", "--force", in, blocked});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("page_017.pdf"), std::string::npos) << r.err;
    EXPECT_EQ(listing(blocked), std::vector<std::string>{"page_017.pdf"});
}

TEST_F(Tool, SplitWithForceKeepsItsInput) {
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("pdftotext");
    const std::string d = file("d"), in = d + "/page_099.pdf";
    fs::create_directory(d);
    qtest::write_file(in, qtest::simple_pdf(3));
    const std::string before = qtest::read_file(in);
    ToolResult r = run_tool({"split", in, d, "-f"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(qtest::read_file(in), before);
    EXPECT_EQ(listing(d), (std::vector<std::string>{"page_001.pdf", "page_002.pdf", "page_003.pdf", "page_099.pdf"}));
    for (int i = 1; i <= 3; i++) expect_pages(d + "/page_00" + std::to_string(i) + ".pdf", {i});
}

// OUT that is a link, a FIFO or a link of /proc is written as the shell
// writes it: a link's target gets the file and the link stays; a FIFO's
// reader (another process) and a pipe reached through /proc/self/fd/1 get
// the bytes in order.
TEST_F(Tool, OutputThroughLinksAndFifos) {
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("pdftotext");
    fs::create_directory(file("a"));
    fs::create_directory(file("b"));
    qtest::write_file(file("b/t.pdf"), "old");
    fs::create_symlink("../b/t.pdf", file("a/l.pdf"));
    fs::create_symlink(file("b/new.pdf"), file("dangling.pdf"));
    fs::create_symlink("/proc/self/fd/1", file("so"));
    ASSERT_EQ(::mkfifo(file("fifo").c_str(), 0644), 0);

    ToolResult r = run_tool({"extract", input_, "2", file("a/l.pdf")});
    ASSERT_EQ(r.status, 0) << r.err;
    expect_pages(file("b/t.pdf"), {2});
    r = run_tool({"remove", input_, "1", file("dangling.pdf")});
    ASSERT_EQ(r.status, 0) << r.err;
    expect_pages(file("b/new.pdf"), {2, 3, 4});

    // A reader process on the FIFO (bounded, so that a FIFO renamed over
    // instead of written fails the test rather than hanging it).
    const std::string got = file("got.pdf"), piped = file("piped.pdf");
    std::string text;
    EXPECT_EQ(qtest::run_command("(timeout 60 cat " + qtest::shell_quote(file("fifo")) + " >" + qtest::shell_quote(got) +
                                     " & " + tool_command({"extract", input_, "4,1", file("fifo")}) + "; s=$?; wait; exit $s)",
                                 &text),
              0)
        << text;
    expect_pages(got, {4, 1});
    EXPECT_EQ(qtest::run_command("(" + tool_command({"extract", input_, "1-3", file("so")}) + " | cat >" +
                                     qtest::shell_quote(piped) + ")",
                                 &text),
              0)
        << text;
    expect_pages(piped, {1, 2, 3});

    EXPECT_EQ(fs::read_symlink(file("a/l.pdf")), "../b/t.pdf");
    EXPECT_EQ(fs::read_symlink(file("so")), "/proc/self/fd/1");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file("dangling.pdf"))));
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(file("fifo"))));
    EXPECT_EQ(listing(dir_.path().string()),
              (std::vector<std::string>{"a", "b", "dangling.pdf", "fifo", "got.pdf", "in.pdf", "piped.pdf", "so"}));
    EXPECT_EQ(listing(file("b")), (std::vector<std::string>{"new.pdf", "t.pdf"}));
}

// A file the tool replaces keeps its mode; run as an unprivileged user
// (setpriv as nobody when the tests run as root), it keeps the user's own
// group, and one the user may not give (root's) becomes the user's without
// failing the write.
TEST_F(Tool, ReplacedFilesKeepTheirModeAsAnUnprivilegedUser) {
    QC_NEED_TOOL("qpdf");
    std::string prefix;
    const bool root = ::geteuid() == 0;
    if (root) {
        QC_NEED_TOOL("setpriv");
        prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    fs::permissions(dir_.path(), fs::perms::all);
    fs::permissions(input_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string u = file("u");
    fs::create_directory(u);
    struct Case {
        std::string name;
        mode_t mode;
        gid_t group;     // when root: the group given before
        gid_t expected;  // when root: the group after
    } cases[] = {
        {"own.pdf", 0600, 65534, 65534},
        {"shared.pdf", 0640, 65534, 65534},
        {"roots-group.pdf", 0660, 0, 65534},
    };
    for (const Case &c : cases) {
        qtest::write_file(u + "/" + c.name, "old");
        ASSERT_EQ(::chmod((u + "/" + c.name).c_str(), c.mode), 0);
        if (root) {
            ASSERT_EQ(::chown((u + "/" + c.name).c_str(), 65534, c.group), 0);
        }
    }
    if (root) {
        ASSERT_EQ(::chown(u.c_str(), 65534, 65534), 0);
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = u + "/" + c.name;
        ToolResult r = run_tool({"extract", input_, "2", out}, {"", prefix});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        struct stat st;
        ASSERT_EQ(::stat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        if (root) {
            EXPECT_EQ(st.st_uid, 65534u);
            EXPECT_EQ(st.st_gid, c.expected);
        }
        EXPECT_TRUE(qtest::qpdf_check(out).ok()) << qtest::qpdf_check(out).output;
    }
    EXPECT_EQ(listing(u), (std::vector<std::string>{"own.pdf", "roots-group.pdf", "shared.pdf"}));
}

// extract and remove replace an OUT that exists, as qpdf and pdftk do: the
// user named it.
TEST_F(Tool, ExtractReplacesAnExistingOutput) {
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("pdftotext");
    const std::string out = file("out.pdf");
    // Plain text and not a PDF, so the check that follows can pass only if the old contents are
    // completely gone.
    qtest::write_file(out, "old contents");
    ToolResult r = run_tool({"extract", input_, "2", out});
    ASSERT_EQ(r.status, 0) << r.err;
    expect_pages(out, {2});
    r = run_tool({"remove", input_, "2", out});
    ASSERT_EQ(r.status, 0) << r.err;
    expect_pages(out, {1, 3, 4});
    // An output written under a temporary name and then renamed must leave no third file here.
    EXPECT_EQ(listing(dir_.path().string()), (std::vector<std::string>{"in.pdf", "out.pdf"}));
}

// A split into a directory that holds an earlier, longer split is refused
// without --force and leaves the directory as it was; with --force the files
// numbered past the new split go, and files of other names stay.
TEST_F(Tool, SplitNeverMixesWithAnEarlierSplit) {
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("pdftotext");
    const std::string six = file("six.pdf"), out = file("out");
    qtest::write_file(six, qtest::simple_pdf(6));
    ASSERT_EQ(run_tool({"split", six, out}).status, 0);
    qtest::write_file(out + "/notes.txt", "mine");
    // A near miss: it begins like a numbered part but ends in .bak. It guards against a clean-up
    // that matches the beginning of the name and would delete the user's file.
    qtest::write_file(out + "/page_1.pdf.bak", "mine too");
    const std::vector<std::string> six_names = {"notes.txt",    "page_001.pdf", "page_002.pdf",  "page_003.pdf",
                                                "page_004.pdf", "page_005.pdf", "page_006.pdf", "page_1.pdf.bak"};
    ASSERT_EQ(listing(out), six_names);
    // Kept to show that the refused run did not rewrite the first file before it noticed the
    // clash. The names alone would not reveal that.
    const std::string page1 = qtest::read_file(out + "/page_001.pdf");

    ToolResult r = run_tool({"split", input_, out});
    EXPECT_EQ(r.status, 1);
    // No path is printed either, so a script that reads the output does not take old files for new
    // ones.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("'" + out + "'"), std::string::npos) << r.err;
    EXPECT_EQ(listing(out), six_names);
    EXPECT_EQ(qtest::read_file(out + "/page_001.pdf"), page1);

    // --every 1 writes page_NNN.pdf too.
    EXPECT_EQ(run_tool({"split", input_, out, "--every", "1"}).status, 1);
    EXPECT_EQ(listing(out), six_names);

    // Another pattern does not clash with page_NNN.pdf.
    r = run_tool({"split", input_, out, "--every", "2"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The two files of the successful run are taken away again, so that the listing after --force
    // below shows the effect of that run alone.
    fs::remove(out + "/split_001.pdf");
    fs::remove(out + "/split_002.pdf");

    r = run_tool({"split", "--force", input_, out});
    ASSERT_EQ(r.status, 0) << r.err;
    // The new split has 4 parts: numbers 1 to 4 are replaced and 5 and 6 are removed, while the
    // two files that are not parts stay.
    EXPECT_EQ(listing(out), (std::vector<std::string>{"notes.txt", "page_001.pdf", "page_002.pdf", "page_003.pdf",
                                                      "page_004.pdf", "page_1.pdf.bak"}));
    for (int i = 1; i <= 4; i++) expect_pages(out + "/page_00" + std::to_string(i) + ".pdf", {i});
    EXPECT_EQ(qtest::read_file(out + "/notes.txt"), "mine");

    // The same with a template of its own.
    const std::string t = file("t");
    ASSERT_EQ(run_tool({"split", six, t, "--name", "{stem}-%d.pdf"}).status, 0);
    EXPECT_EQ(run_tool({"split", input_, t, "--name", "{stem}-%d.pdf"}).status, 0)
        << "in-N.pdf is not six-N.pdf";
    // The first split left six-1 to six-6. Two pages a file give three parts, six-1 to six-3,
    // which clash with the old ones.
    r = run_tool({"split", six, t, "--name", "{stem}-%d.pdf", "--every", "2"});
    EXPECT_EQ(r.status, 1) << r.err;
    r = run_tool({"split", six, t, "--name", "{stem}-%d.pdf", "--every", "2", "--force"});
    ASSERT_EQ(r.status, 0) << r.err;
    // six-4 to six-6 are gone as stale, but the in-N files stay: the stem is part of the pattern,
    // so they belong to another split.
    EXPECT_EQ(listing(t), (std::vector<std::string>{"in-1.pdf", "in-2.pdf", "in-3.pdf", "in-4.pdf", "six-1.pdf",
                                                    "six-2.pdf", "six-3.pdf"}));
    // The last part of the new split now holds pages 5 and 6. The old six-3.pdf showed page 3, so
    // this proves that the file was replaced.
    expect_pages(t + "/six-3.pdf", {5, 6});

    // Names without a part number have no stale files to clean: --force
    // replaces them.
    const std::string f = file("f");
    // Six pages in threes begin at 1 and 4. Four pages in threes begin at 1 and 4 as well, so the
    // second split wants the same two names and is refused.
    ASSERT_EQ(run_tool({"split", six, f, "--name", "{first}.pdf", "--every", "3"}).status, 0);
    EXPECT_EQ(run_tool({"split", input_, f, "--name", "{first}.pdf", "--every", "3"}).status, 1);
    r = run_tool({"split", input_, f, "--name", "{first}.pdf", "--every", "3", "--force"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listing(f), (std::vector<std::string>{"1.pdf", "4.pdf"}));
    // The earlier 4.pdf held pages 4 to 6, so a single page 4 shows that the new file took its
    // place.
    expect_pages(f + "/4.pdf", {4});
}

// A write that fails part of the way (the file size limit of the process is
// reached on the third page, whose image is large) leaves no partial file:
// the files before it are whole, the failing one and its temporary are gone,
// an existing output keeps its old bytes.
TEST_F(Tool, FailedWriteLeavesNoPartialFile) {
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("pdftotext");
    const std::string in = file("sized.pdf"), out = file("out");
    // The limit set below is 100 blocks, 102400 bytes. The image of page 3 alone is about three
    // times that and cannot be compressed below it, while the other pages stay far under it.
    qtest::write_file(in, sized_pdf({2000, 3000, 300000, 2000}));
    // ulimit -f counts 1024-byte blocks; SIGXFSZ ignored turns the excess
    // into a failed write (EFBIG).
    const RunOptions limited{"", "trap '' XFSZ; ulimit -f 100; "};
    ToolResult r = run_tool({"split", in, out}, limited);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(std::strerror(EFBIG)), std::string::npos) << r.err;
    // Page 4 would fit but is missing as well: the split does not go on past the failure.
    EXPECT_EQ(listing(out), (std::vector<std::string>{"page_001.pdf", "page_002.pdf"}));
    expect_pages(out + "/page_001.pdf", {1});
    expect_pages(out + "/page_002.pdf", {2});

    const std::string single = file("single.pdf");
    qtest::write_file(single, "the old single file");
    // All four pages go into one file, so the large image breaks the limit here too, this time
    // with an older file under the output's name.
    r = run_tool({"extract", in, "1-z", single}, limited);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(single), std::string::npos) << r.err;
    EXPECT_EQ(qtest::read_file(single), "the old single file");
    // The directory holds the same entries as before the run, so the temporary file of the failed
    // extract is gone.
    EXPECT_EQ(listing(dir_.path().string()), (std::vector<std::string>{"in.pdf", "out", "single.pdf", "sized.pdf"}));
}

// ---------------------------------------------------------------------------
// Standard input and output

TEST_F(Tool, StandardInputAndOutput) {
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("pdftotext");
    const RunOptions from_input{input_, ""};
    // The dash as FILE reads the document from standard input, which run_tool() connects to
    // input_.
    ToolResult r = run_tool({"count", "-"}, from_input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "4\n");

    r = run_tool({"extract", input_, "3,1", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string got = file("stdout.pdf");
    // qpdf and pdftotext are given a path, so the captured bytes go to a file first. A stray
    // message on standard output would end up in the PDF and damage it.
    qtest::write_file(got, r.out);
    expect_pages(got, {3, 1});

    r = run_tool({"remove", "-", "2-3", "-"}, from_input);
    ASSERT_EQ(r.status, 0) << r.err;
    qtest::write_file(got, r.out);
    expect_pages(got, {1, 4});

    r = run_tool({"split", "-", file("parts"), "--every", "2", "--name", "{stem}-%d.pdf"}, from_input);
    ASSERT_EQ(r.status, 0) << r.err;
    // Input without a file name still needs a value for {stem}; it is "stdin".
    EXPECT_EQ(listing(file("parts")), (std::vector<std::string>{"stdin-1.pdf", "stdin-2.pdf"}));
    expect_pages(file("parts/stdin-2.pdf"), {3, 4});

    // A standard output that takes nothing: the reason is reported.
    if (fs::exists("/dev/full")) {
        std::string text;
        // Runs the command without run_tool(), which would send standard output to its own file.
        // /dev/full fails each write with ENOSPC, and what is captured is therefore standard error
        // alone.
        EXPECT_EQ(qtest::run_command("(" + tool_command({"extract", input_, "1", "-"}) + " >/dev/full)", &text), 1);
        EXPECT_EQ(text, "quirecut: cannot write to standard output: " + std::string(std::strerror(ENOSPC)) + "\n");
    }

    // Not a PDF on standard input.
    const std::string junk = file("junk");
    qtest::write_file(junk, "hello");
    r = run_tool({"count", "-"}, {junk, ""});
    EXPECT_EQ(r.status, 1);
    // Input that has no path is still named in the message.
    EXPECT_NE(r.err.find("stdin"), std::string::npos) << r.err;
}

// A reader that goes away early ends the tool by SIGPIPE, as it ends any
// filter, with nothing on standard error; the output is larger than a
// pipe holds.
TEST_F(Tool, AReaderThatGoesAwayEndsTheToolBySigpipe) {
    QC_NEED_TOOL("bash");
    const std::string big = file("big.pdf");
    qtest::write_file(big, sized_pdf({400000}));
    const std::string err = file("err");
    std::string text;
    EXPECT_EQ(qtest::run_command("bash -c " + qtest::shell_quote("set -o pipefail; " + tool_command({"extract", big, "1", "-"}) +
                                                             " 2>" + qtest::shell_quote(err) + " | head -c 100 >/dev/null"),
                                 &text),
              128 + SIGPIPE)
        << text;
    EXPECT_EQ(qtest::read_file(err), "");
}

// A terminal is refused as the PDF's destination and as its source; script
// gives the tool a terminal.
TEST_F(Tool, RefusesATerminal) {
    QC_NEED_TOOL("script");
    // script insists on a place for its typescript. The tests read what it passes on to its own
    // output instead.
    const std::string log = file("log");
    std::string text;
    const std::string cmd = "script -qec " + qtest::shell_quote(tool_command({"extract", input_, "1", "-"})) + " " +
                            qtest::shell_quote(log);
    // With -e, script returns the exit code of the tool rather than its own, which this comparison
    // relies on. The terminal joins both streams, so text holds whatever the tool wrote to either.
    EXPECT_EQ(qtest::run_command(cmd + " </dev/null", &text), 1) << text;
    EXPECT_NE(text.find("quirecut: standard output is a terminal"), std::string::npos) << text;
    // The refusal has to come before the first byte is written, or the terminal would get binary
    // data.
    EXPECT_EQ(text.find("%PDF"), std::string::npos);
    text.clear();
    const std::string cmd2 = "script -qec " + qtest::shell_quote(tool_command({"count", "-"})) + " " +
                             qtest::shell_quote(log);
    // /dev/null is the input of script; the tool inside has the terminal as its standard input.
    EXPECT_EQ(qtest::run_command(cmd2 + " </dev/null", &text), 1) << text;
    EXPECT_NE(text.find("quirecut: standard input is a terminal"), std::string::npos) << text;
}

// A progress line on standard error when it is a terminal and the command
// has run for over a second (here: standard input arrives after 1.2 s);
// none for quick work, with --quiet, or when standard error is not a
// terminal.
TEST_F(Tool, ProgressOnlyOnATerminalAndForLongWork) {
    QC_NEED_TOOL("script");
    // Numbers the output directories, since a second split into the same one would be refused.
    int runs = 0;
    // Splits input_ inside a terminal made by script and returns what appeared there. The document
    // comes through a pipe after the delay, and the tool's standard output goes to /dev/null, so
    // the text is standard error alone. The status is that of the tool, the last command of the
    // pipeline. The four files are checked each time, so that silence cannot come from a run that
    // did nothing.
    auto in_terminal = [&](const std::string &delay, const std::string &options) {
        const std::string out = file("p" + std::to_string(runs++));
        const std::string pipeline = "sh -c " + qtest::shell_quote(delay + "cat " + qtest::shell_quote(input_)) +
                                     " | " + qtest::shell_quote(QUIRECUT_TOOL) + " split - " +
                                     qtest::shell_quote(out) + " " + options + " >/dev/null";
        std::string text;
        EXPECT_EQ(qtest::run_command("script -qec " + qtest::shell_quote(pipeline) + " /dev/null </dev/null", &text), 0)
            << text;
        EXPECT_EQ(listing(out).size(), 4u);
        return text;
    };
    const std::string slow = in_terminal("sleep 1.2; ", "");
    // The carriage return moves back to the start of the line, so each report overwrites the one
    // before instead of filling the screen.
    EXPECT_NE(slow.find("\rquirecut: 1 of 4 files"), std::string::npos) << slow;
    EXPECT_NE(slow.find("\rquirecut: 4 of 4 files"), std::string::npos) << slow;
    EXPECT_EQ(in_terminal("", ""), "");
    EXPECT_EQ(in_terminal("sleep 1.2; ", "--quiet"), "");
    const std::string err = file("err");
    // The same slow input, but with standard error going to a file. The delay is needed here too:
    // without it the silence would prove nothing about the terminal check.
    EXPECT_EQ(qtest::run_command("(sleep 1.2; cat " + qtest::shell_quote(input_) + ") | " +
                                 tool_command({"split", "-", file("piped")}) + " >/dev/null 2>" + qtest::shell_quote(err)),
              0);
    EXPECT_EQ(listing(file("piped")).size(), 4u);
    EXPECT_EQ(qtest::read_file(err), "");
}

// ---------------------------------------------------------------------------
// Messages with the system's reason

TEST_F(Tool, MessagesNameTheFileAndTheReason) {
    const std::string missing = file("missing.pdf"), nodir = file("nodir/o.pdf"), sub = file("sub");
    fs::create_directory(sub);
    // A regular file, used below as if it were a directory in the middle of a path; the system
    // answers that with ENOTDIR.
    qtest::write_file(sub + "/x", "");
    const std::string not_dir = sub + "/x/o.pdf";
    // The cases cover each role a path can play: input, output, output directory and password
    // file. A directory as input gives EISDIR, and an ordinary file given to split as its DIR
    // gives ENOTDIR.
    struct Case {
        std::vector<std::string> args;
        std::string path;  // named in the message
        int err;           // errno whose text is in the message
    } cases[] = {
        {{"count", missing}, missing, ENOENT},
        {{"count", sub}, sub, EISDIR},
        {{"extract", missing, "1", file("o.pdf")}, missing, ENOENT},
        {{"extract", input_, "1", nodir}, nodir, ENOENT},
        {{"remove", input_, "1", sub}, sub, EISDIR},
        {{"extract", input_, "1", not_dir}, not_dir, ENOTDIR},
        {{"split", input_, input_}, input_, ENOTDIR},
        {{"count", "--password-file", missing, input_}, missing, ENOENT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(shown(c.args));
        ToolResult r = run_tool(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // rfind with position 0 can match at the start alone, so this is a test for the beginning
        // of the text.
        EXPECT_EQ(r.err.rfind("quirecut: ", 0), 0u) << r.err;
        // Exactly one newline: these are failures, not usage errors, so no usage line follows.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(c.path), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(std::strerror(c.err)), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(file("o.pdf")));
    // A missing parent directory is reported and not created.
    EXPECT_FALSE(fs::exists(file("nodir")));
}

// Permission denied, as an unprivileged user: root would be let through.
TEST_F(Tool, PermissionDeniedIsReported) {
    // Empty for an ordinary user, who is already subject to the permission bits. For root, setpriv
    // starts the tool with an unprivileged user and group and without supplementary groups, as a
    // remaining group could still open a file.
    std::string prefix;
    if (::geteuid() == 0) {
        QC_NEED_TOOL("setpriv");
        prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    // The other user has to be able to pass through the test's directory. Otherwise each case
    // would fail there, and the errors would not come from the paths under test.
    fs::permissions(dir_.path(), fs::perms::all);
    const std::string locked = file("locked"), secret = file("secret.pdf");
    fs::create_directory(locked);
    qtest::write_file(secret, qtest::simple_pdf(1));
    // Reading and entering are allowed but writing is not, so the directory can be looked into and
    // the refusal comes when a file is created. The mode is set for owner, group and others alike,
    // so it holds for whichever user runs the test.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    // Comes after the file is written. Taking the owner's rights as well makes the case hold when
    // the tests run as an ordinary user who owns the file.
    fs::permissions(secret, fs::perms::none);
    // The input must be readable for the other user, so that extract and split get as far as the
    // locked output.
    fs::permissions(input_, fs::perms::all);
    struct Case {
        std::vector<std::string> args;
        std::string path;
    } cases[] = {
        {{"count", secret}, secret},
        {{"extract", input_, "1", locked + "/o.pdf"}, locked + "/o.pdf"},
        {{"split", input_, locked}, locked},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(shown(c.args));
        ToolResult r = run_tool(c.args, {"", prefix});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.path), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(std::strerror(EACCES)), std::string::npos) << r.err;
    }
    EXPECT_TRUE(listing(locked).empty());
}

// ---------------------------------------------------------------------------
// Split by outline and by size

TEST_F(Tool, SplitByOutline) {
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("pdftotext");
    const std::string in = file("book.pdf");
    qtest::write_file(in, outline_pdf());
    // Names and pages run in parallel, one entry for each part. At level 1 the parts start on
    // pages 3, 5 and 8, and the pages before the first item form "untitled". At level 3, Run B and
    // Results both point to page 8. Run B comes first in the outline and gives the part its name,
    // while at level 2, where Run B is not considered, the same part is called Results.
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> names;  // in part order
        std::vector<std::vector<int>> pages;
    } cases[] = {
        {{"--by-outline"},
         {"1-untitled.pdf", "2-Introduction.pdf", "3-Methods _ Tools.pdf", "4-Results.pdf"},
         {{1, 2}, {3, 4}, {5, 6, 7}, {8, 9, 10}}},
        // Level 2 takes the top level items and their children; an item on
        // the page where the previous part starts (Background, Setup) starts
        // no part of its own.
        {{"--by-outline=2"},
         {"1-untitled.pdf", "2-Introduction.pdf", "3-Scope.pdf", "4-Methods _ Tools.pdf", "5-Runs.pdf",
          "6-Results.pdf", "7-Tables.pdf"},
         {{1, 2}, {3}, {4}, {5, 6}, {7}, {8}, {9, 10}}},
        {{"--by-outline=3"},
         {"1-untitled.pdf", "2-Introduction.pdf", "3-Scope.pdf", "4-Methods _ Tools.pdf", "5-Runs.pdf",
          "6-Run B.pdf", "7-Tables.pdf"},
         {{1, 2}, {3}, {4}, {5, 6}, {7}, {8}, {9, 10}}},
        {{"--by-outline", "--name", "{stem}-%d-{title}-{first}.pdf"},
         {"book-1-untitled-1.pdf", "book-2-Introduction-3.pdf", "book-3-Methods _ Tools-5.pdf",
          "book-4-Results-8.pdf"},
         {{1, 2}, {3, 4}, {5, 6, 7}, {8, 9, 10}}},
    };
    int k = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options[0]);
        const std::string out = file("parts" + std::to_string(k++));
        std::vector<std::string> args = {"split", in, out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ToolResult r = run_tool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string printed;
        for (const auto &n : c.names) printed += out + "/" + n + "\n";
        // Compares the whole output, so the order of the parts and the absence of other lines are
        // both checked.
        EXPECT_EQ(r.out, printed);
        // listing() sorts by name, so a sorted copy is compared; c.names itself has to stay in
        // part order to match c.pages.
        std::vector<std::string> sorted = c.names;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(listing(out), sorted);
        for (size_t i = 0; i < c.names.size() && i < c.pages.size(); i++) expect_pages(out + "/" + c.names[i], c.pages[i]);
    }

    // An earlier outline split in the directory is found by its names, and
    // with --force its files past the new count are removed.
    ToolResult r0;
    // parts0 still holds the four files of the first case. This adds a fifth with a title that is
    // not in the outline, so it can be recognised by the number in front and not by the whole
    // name.
    qtest::write_file(file("parts0/5-Old chapter.pdf"), "earlier");
    r0 = run_tool({"split", in, file("parts0"), "--by-outline"});
    EXPECT_EQ(r0.status, 1) << r0.err;
    // Four files of the first case and the added one.
    EXPECT_NE(r0.err.find("5 files"), std::string::npos) << r0.err;
    r0 = run_tool({"split", in, file("parts0"), "--by-outline", "--force"});
    EXPECT_EQ(r0.status, 0) << r0.err;
    EXPECT_EQ(listing(file("parts0")).size(), 4u);

    // No outline at all.
    ToolResult r = run_tool({"split", input_, file("none"), "--by-outline"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("outline"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(input_), std::string::npos) << r.err;
    // The directory may or may not have been created by then; what counts is that it holds
    // nothing. The existence test comes first because listing() throws on a missing directory.
    EXPECT_FALSE(fs::exists(file("none")) && !listing(file("none")).empty());
}

// Outline titles as file names: a title in UTF-16 with a right-to-left
// override (which shows "fdp.exe" as "exe.pdf") and a zero-width space
// loses them, a title "-rf" (an option to the next command run on the
// names) and one ".." lose their leading '-' and '.'. A file in DIR that
// such names can never be ("-notes.pdf") is not taken for an earlier split.
TEST_F(Tool, OutlineTitlesBecomeSafeFileNames) {
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("pdftotext");
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 100 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [4 0 R 6 0 R 8 0 R] /Count 3 /MediaBox [0 0 612 792] "
             "/Resources << /Font << /F1 3 0 R >> >> >>");
    b.obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 1; i <= 3; i++) {
        b.obj(2 + 2 * i, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(3 + 2 * i) + " 0 R >>");
        b.stream(3 + 2 * i, "", "BT /F1 24 Tf 72 700 Td (Page " + std::to_string(i) + ") Tj ET");
    }
    // "inv<U+202E>fdp.exe<U+200B>", "-rf", "..".
    b.obj(101, "<< /Title <FEFF0069006E0076202E006600640070002E006500780065200B> /Parent 100 0 R /Next 102 0 R "
               "/Dest [4 0 R /Fit] >>");
    b.obj(102, "<< /Title (-rf) /Parent 100 0 R /Prev 101 0 R /Next 103 0 R /Dest [6 0 R /Fit] >>");
    b.obj(103, "<< /Title (..) /Parent 100 0 R /Prev 102 0 R /Dest [8 0 R /Fit] >>");
    b.obj(100, "<< /Type /Outlines /First 101 0 R /Last 103 0 R /Count 3 >>");
    b.xref_trailer("/Root 1 0 R");
    const std::string in = file("titles.pdf");
    qtest::write_file(in, b.str());
    const std::string out = file("parts");
    fs::create_directory(out);
    qtest::write_file(out + "/-notes.pdf", "the user's own file");
    ToolResult r = run_tool({"split", in, out, "--by-outline", "--name", "{title}.pdf"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, out + "/invfdp.exe.pdf\n" + out + "/rf.pdf\n" + out + "/untitled.pdf\n");
    EXPECT_EQ(listing(out), (std::vector<std::string>{"-notes.pdf", "invfdp.exe.pdf", "rf.pdf", "untitled.pdf"}));
    expect_pages(out + "/invfdp.exe.pdf", {1});
    expect_pages(out + "/rf.pdf", {2});
    expect_pages(out + "/untitled.pdf", {3});
    EXPECT_EQ(qtest::read_file(out + "/-notes.pdf"), "the user's own file");
    // The same split again finds its own files.
    r = run_tool({"split", in, out, "--by-outline", "--name", "{title}.pdf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("already holds 3 files"), std::string::npos) << r.err;
}

// Every file at most the limit (stat), pages in order and none lost, each
// file as full as the limit allows (one more page would not fit, measured by
// writing it), and a page over the limit alone and reported.
// --lengths cuts consecutive runs of the given sizes, which must cover the
// document; --parts one file per page selection (any order, repeats,
// exclusions). Each file is checked by qpdf and its pages by pdftotext.
TEST_F(Tool, SplitByLengthsAndParts) {
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("pdftotext");
    const std::string in = file("fourteen.pdf");
    qtest::write_file(in, qtest::simple_pdf(14));
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::vector<std::string> files;
        std::vector<std::vector<int>> pages;  // of each file, in file order
    } cases[] = {
        {"lengths", {"--lengths", "4,3,4,2,1"},
         {"split_001.pdf", "split_002.pdf", "split_003.pdf", "split_004.pdf", "split_005.pdf"},
         {iota(1, 4), iota(5, 7), iota(8, 11), {12, 13}, {14}}},
        {"one length", {"--lengths=14"}, {"split_001.pdf"}, {iota(1, 14)}},
        {"parts", {"--parts", "1-4;5-7;8-z"}, {"split_001.pdf", "split_002.pdf", "split_003.pdf"},
         {iota(1, 4), iota(5, 7), iota(8, 14)}},
        {"selections", {"--parts", "10-8 ; 2-6:odd,1,1 ;x1-12", "--name", "{first}-{last}.pdf"},
         {"10-8.pdf", "3-1.pdf", "13-14.pdf"}, {{10, 9, 8}, {3, 5, 1, 1}, {13, 14}}},
    };
    int k = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = file("lp" + std::to_string(k++));
        std::vector<std::string> args = {"split", in, out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ToolResult r = run_tool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> sorted = c.files;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(listing(out), sorted);
        std::string printed;
        for (const std::string &f : c.files) printed += out + "/" + f + "\n";
        EXPECT_EQ(r.out, printed);
        for (size_t i = 0; i < c.files.size(); i++) expect_pages(out + "/" + c.files[i], c.pages[i]);
    }
    struct Bad {
        std::vector<std::string> args;
        int status;
        std::string message;  // first line of standard error
    } bad[] = {
        {{"--lengths", "4,3,4"}, 1, "quirecut: the --lengths add up to 11 pages, but the document has 14 pages"},
        {{"--lengths", "10,3,4"}, 1, "quirecut: the --lengths add up to 17 pages, but the document has 14 pages"},
        {{"--lengths", "4,0,10"}, 2,
         "quirecut: --lengths needs part sizes in pages from 1, separated by commas (4,3,4), not '4,0,10'"},
        {{"--lengths", "4,,10"}, 2,
         "quirecut: --lengths needs part sizes in pages from 1, separated by commas (4,3,4), not '4,,10'"},
        {{"--parts", "1-4;;5-z"}, 2, "quirecut: part 2 of --parts is empty: give each part's pages, as in '1-4;5-7;8-z'"},
        {{"--parts", "1-4;5-z;"}, 2, "quirecut: part 3 of --parts is empty: give each part's pages, as in '1-4;5-7;8-z'"},
        {{"--parts", "1-4;20"}, 1, "quirecut: part 2 of --parts ('20'): page 20 in '20' is past the last page (14)"},
        {{"--parts", "1-4;5-q"}, 2, "quirecut: part 2 of --parts: "},
        {{"--parts", "1-4", "--lengths", "14"}, 2,
         "quirecut: choose one of --every, --by-outline, --max-size, --lengths, --parts, --at-blank/--at-barcode and --at-text"},
    };
    for (const auto &b : bad) {
        SCOPED_TRACE(shown(b.args));
        const std::string out = file("lpbad");
        std::vector<std::string> args = {"split", in, out};
        args.insert(args.end(), b.args.begin(), b.args.end());
        ToolResult r = run_tool(args);
        EXPECT_EQ(r.status, b.status) << r.err;
        // A message ending in a space is a prefix (the rest is the library's).
        const std::string first = r.err.substr(0, r.err.find('\n'));
        EXPECT_TRUE(first == b.message || (b.message.back() == ' ' && first.rfind(b.message, 0) == 0)) << first;
        // Nothing is written for a refused split.
        EXPECT_FALSE(fs::exists(out) && !fs::is_empty(out));
    }
}

// Every file at most the limit (stat), pages in order and none lost, each
// file as full as the limit allows (one more page would not fit, measured by
// writing it), and a page over the limit alone and reported.
TEST_F(Tool, SplitBySize) {
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("pdftotext");
    // Page 6 is over the limit of 40960 bytes by itself. The images before it add up to 71000
    // bytes and those after it to 59000, so each side needs at least two files. That makes at
    // least five, above the lower bound of four checked below.
    const std::vector<size_t> images = {9000, 14000, 7000, 30000, 11000, 120000, 5000, 5000, 16000, 3000, 22000, 8000};
    const std::string in = file("sized.pdf"), out = file("parts");
    qtest::write_file(in, sized_pdf(images));
    const uint64_t limit = 40 * 1024;
    ToolResult r = run_tool({"split", in, out, "--max-size", "40K"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> files;
    for (size_t at = 0; at < r.out.size();) {
        size_t nl = r.out.find('\n', at);
        files.push_back(r.out.substr(at, nl - at));
        at = nl + 1;
    }
    ASSERT_GE(files.size(), 4u);
    // The tool printed as many paths as there are files, so nothing was written without being
    // listed.
    EXPECT_EQ(listing(out).size(), files.size());
    std::vector<int> all;
    std::vector<std::vector<int>> parts;
    int oversize = 0;
    for (const std::string &f : files) {
        SCOPED_TRACE(f);
        EXPECT_EQ(qtest::qpdf_check(f).status, 0);
        std::vector<int> labels = page_labels(f);
        ASSERT_FALSE(labels.empty());
        // Taken from the disk, because the promise is about the finished file, with its header and
        // cross-reference data, and not about the sum of its pages.
        const uint64_t size = fs::file_size(f);
        if (size > limit) {
            // Only the page with the 120000-byte image, alone, reported.
            EXPECT_EQ(labels, std::vector<int>{6});
            EXPECT_NE(r.err.find("page 6"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(f), std::string::npos) << r.err;
            oversize++;
        }
        all.insert(all.end(), labels.begin(), labels.end());
        parts.push_back(labels);
    }
    // Exactly one, so the check inside the loop was reached and did not pass by being skipped.
    EXPECT_EQ(oversize, 1);
    // The labels of all parts joined in order have to be 1 to 12, which rules out lost, repeated
    // and misplaced pages in one comparison.
    EXPECT_EQ(all, iota(1, 12));
    // Greedy: each part but the last, with the next part's first page
    // added, would be over the limit.
    for (size_t i = 0; i + 1 < parts.size(); i++) {
        // Page 6 is over the limit alone, so adding it to the part before says nothing about how
        // well that part was filled.
        if (parts[i + 1] == std::vector<int>{6}) continue;
        const std::string probe = file("probe.pdf");
        // The parts are consecutive, as shown above, so one range covers a part and the next page:
        // {1, 2, 3} followed by a part starting at 4 gives "1-4".
        const std::string sel = std::to_string(parts[i].front()) + "-" + std::to_string(parts[i + 1].front());
        ASSERT_EQ(run_tool({"extract", in, sel, probe}).status, 0);
        EXPECT_GT(fs::file_size(probe), limit) << sel;
    }
    // Sizes as typed: K and M are powers of 1024, a fraction is allowed.
    r = run_tool({"split", in, file("big"), "--max-size", "1.5M", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // 1.5M is 1572864 bytes and all images together take 250000, so the whole document fits in one
    // file.
    EXPECT_EQ(listing(file("big")).size(), 1u);
}

// ---------------------------------------------------------------------------
// Output options

// Any number of threads writes the same files.
TEST_F(Tool, ThreadsWriteTheSameFiles) {
    const std::string in = file("annotated.pdf");
    qtest::write_file(in, qtest::annotated_pdf(true));
    // One run uses the default and the other --every 1, so the test also shows that the two mean
    // the same, names included.
    ToolResult one = run_tool({"split", in, file("one"), "--threads", "1"});
    ToolResult three = run_tool({"split", in, file("three"), "--threads=3", "--every", "1"});
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(three.status, 0) << three.err;
    // The names have to agree before the files are compared by name; otherwise a file present in
    // one directory alone would be read from a path that does not exist.
    ASSERT_EQ(listing(file("one")), listing(file("three")));
    ASSERT_EQ(listing(file("one")).size(), 5u);
    for (const std::string &n : listing(file("one")))
        EXPECT_EQ(qtest::read_file(file("one/" + n)), qtest::read_file(file("three/" + n))) << n;
}

// --full writes exactly the files of libquirecut.so.1's functions.
TEST_F(Tool, FullWritesTheExportsBytes) {
    const std::string in = file("annotated.pdf");
    qtest::write_file(in, qtest::annotated_pdf(true));
    // The same selections go to the tool below as "3,1,5" and "2,4". The first is out of order on
    // purpose, so that the order of the pages counts in the comparison.
    const int order[] = {3, 1, 5}, drop[] = {2, 4};
    // These functions return 1 for success; the text of the last error is shown if they do not.
    ASSERT_EQ(quirecut_all(in.c_str(), file("lib_all").c_str()), 1) << quirecut_last_error();
    ASSERT_EQ(quirecut_every_n(in.c_str(), 2, file("lib_every").c_str()), 1) << quirecut_last_error();
    ASSERT_EQ(quirecut_pages(in.c_str(), order, 3, file("lib_pages.pdf").c_str()), 1) << quirecut_last_error();
    ASSERT_EQ(quirecut_remove(in.c_str(), drop, 2, file("lib_remove.pdf").c_str()), 1) << quirecut_last_error();
    ASSERT_EQ(quirecut_range(in.c_str(), 2, 4, file("lib_range.pdf").c_str()), 1) << quirecut_last_error();
    ASSERT_EQ(run_tool({"extract", "--full", in, "2-4", file("range.pdf")}).status, 0);
    ASSERT_EQ(run_tool({"split", "--full", in, file("all")}).status, 0);
    ASSERT_EQ(run_tool({"split", "--full", in, file("every"), "--every", "2"}).status, 0);
    ASSERT_EQ(run_tool({"extract", "--full", in, "3,1,5", file("pages.pdf")}).status, 0);
    ASSERT_EQ(run_tool({"remove", "--full", in, "2,4", file("remove.pdf")}).status, 0);
    // Pairs of names, the tool's output first and the library's second. Directories are compared
    // by listing and then file by file, single files directly, and in both cases byte by byte.
    for (const auto &[tool, lib] : std::vector<std::pair<std::string, std::string>>{
             {"all", "lib_all"}, {"every", "lib_every"}, {"pages.pdf", "lib_pages.pdf"}, {"remove.pdf", "lib_remove.pdf"},
             {"range.pdf", "lib_range.pdf"}}) {
        SCOPED_TRACE(tool);
        if (fs::is_directory(file(tool))) {
            ASSERT_EQ(listing(file(tool)), listing(file(lib)));
            for (const std::string &n : listing(file(tool)))
                EXPECT_EQ(qtest::read_file(file(tool) + "/" + n), qtest::read_file(file(lib) + "/" + n)) << n;
        } else {
            EXPECT_EQ(qtest::read_file(file(tool)), qtest::read_file(file(lib)));
        }
    }
}

TEST_F(Tool, ObjectStreamsAndDocumentData) {
    QC_NEED_TOOL("qpdf");
    const std::string book = file("book.pdf"), packed = file("packed.pdf");
    qtest::write_file(book, outline_pdf());
    qtest::write_file(packed, qtest::annotated_pdf(true));
    // Searches the raw bytes. This works without decompressing, because the dictionary of an
    // object stream, with its /Type, stands in the file as plain text.
    auto objstm = [](const std::string &pdf) { return qtest::read_file(pdf).find("/ObjStm") != std::string::npos; };
    // Without the option the output follows the input: book has no object streams and gets none,
    // packed has them and keeps them. The remaining rows turn each of the two the other way or
    // confirm its default.
    struct Case {
        std::string input;
        std::vector<std::string> options;
        bool object_streams;
    } cases[] = {
        {book, {}, false},
        {book, {"--object-streams=generate"}, true},
        {book, {"--object-streams", "disable"}, false},
        {packed, {}, true},
        {packed, {"--object-streams=preserve"}, true},
        {packed, {"--object-streams=disable"}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input + (c.options.empty() ? "" : " " + c.options.back()));
        const std::string out = file("out.pdf");
        std::vector<std::string> args = {"extract", c.input, "1-3", out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ToolResult r = run_tool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(objstm(out), c.object_streams);
        EXPECT_EQ(qtest::qpdf_check(out).status, 0) << qtest::qpdf_check(out).output;
    }
    // The outline travels with its pages unless --no-document-data.
    std::string json;
    // Pages 1 to 5 include page 3, the target of Introduction, so that item still has somewhere to
    // point.
    ASSERT_EQ(run_tool({"extract", book, "1-5", file("with.pdf")}).status, 0);
    ASSERT_EQ(run_tool({"extract", book, "1-5", file("bare.pdf"), "--no-document-data"}).status, 0);
    // Limits the output to the outline, so the title cannot be found in some other part of the
    // file.
    qtest::run_command("qpdf --json --json-key=outlines " + qtest::shell_quote(file("with.pdf")), &json);
    EXPECT_NE(json.find("Introduction"), std::string::npos) << json;
    json.clear();
    qtest::run_command("qpdf --json --json-key=outlines " + qtest::shell_quote(file("bare.pdf")), &json);
    EXPECT_EQ(json.find("Introduction"), std::string::npos) << json;
    EXPECT_EQ(qtest::qpdf_check(file("bare.pdf")).status, 0);
}

// --scan reads a file whose cross-reference table points nowhere: every
// offset in it is wrong, and objects are found by reading every byte.
TEST_F(Tool, ScanReadsADamagedFile) {
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("pdftotext");
    std::string bytes = qtest::simple_pdf(4);
    // The newline in front keeps the search from matching the end of "startxref", and the search
    // from the end finds the last table.
    const size_t xref = bytes.rfind("\nxref\n");
    ASSERT_NE(xref, std::string::npos);
    const std::string intact = bytes;
    // An entry in use is a ten-digit offset followed by " 00000 n", so the digits start 10 before
    // the match. The replacement has the same length, which keeps the table where startxref says
    // it is. Entries ending in f, the free ones, are left alone.
    for (size_t at = bytes.find(" 00000 n", xref); at != std::string::npos; at = bytes.find(" 00000 n", at + 1))
        bytes.replace(at - 10, 10, "0000000003");
    const std::string in = file("damaged.pdf"), out = file("out.pdf");
    // Shows that the loop changed something; on an undamaged file the test would pass without
    // testing the scan.
    ASSERT_NE(bytes, intact);
    qtest::write_file(in, bytes);
    // With --scan, and without it (the table does not check out, so the
    // scan is used all the same).
    for (bool scan : {true, false}) {
        // Each run writes a file of its own, so the second cannot be judged on what the first one
        // left.
        const std::string dest = scan ? out : file("out-xref.pdf");
        std::vector<std::string> count = {"count", in}, extract = {"extract", in, "z-1", dest};
        if (scan) {
            // Goes in behind the command name, which has to stay the first argument.
            count.insert(count.begin() + 1, "--scan");
            extract.insert(extract.begin() + 1, "--scan");
        }
        ToolResult r = run_tool(count);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "4\n");
        r = run_tool(extract);
        ASSERT_EQ(r.status, 0) << r.err;
        expect_pages(dest, {4, 3, 2, 1});
    }
}

// A file read on demand whose document data needs an object its chain
// lacks (an /AcroForm /Fields naming nothing): the cut goes back to the
// whole file, and the tool, linked with its own unwinder, does not end on
// the way.
TEST_F(Tool, DocumentDataNeedingTheWholeFile) {
    QC_NEED_TOOL("qpdf");
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields 99 0 R >> >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 /MediaBox [0 0 200 200] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /Annots [4 0 R] >>");
    b.obj(4, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (a) /Rect [10 10 90 30] /P 3 0 R >>");
    b.obj(5, "<< /Type /Page /Parent 2 0 R >>");
    b.xref_trailer("/Root 1 0 R");
    const std::string in = file("form.pdf"), out = file("out.pdf");
    qtest::write_file(in, b.str());
    const ToolResult r = run_tool({"extract", in, "1", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(qtest::qpdf_check(out).status, 0) << qtest::qpdf_check(out).output;
    // The widget is reached from the output's form.
    std::string json;
    EXPECT_EQ(qtest::run_command("qpdf --json --json-key=acroform " + qtest::shell_quote(out), &json), 0) << json;
    EXPECT_NE(json.find("\"fullname\": \"a\""), std::string::npos) << json;
}

// Out of memory at any point of an extract (the address space limited in
// 2 MiB steps) is a message and exit status 1, never the tool ending on a
// signal: nothing thrown may leave the once-functions that make the
// per-document caches, which the tool's own unwinder cannot cross.
TEST_F(Tool, OutOfMemoryIsAMessage) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory does not start under an address space limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the sanitizer's shadow memory does not start under an address space limit";
#endif
#endif
    // 30,000 pages, each with resources of its own and a small image: the
    // writer's per-document cache is made from a table of some size.
    qtest::PdfBuilder b;
    const int n = 30000;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < n; i++) kids += std::to_string(10 + 3 * i) + " 0 R ";
    b.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " /MediaBox [0 0 200 200] >>");
    for (int i = 0; i < n; i++) {
        const int p = 10 + 3 * i;
        b.obj(p, "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /Im " + std::to_string(p + 2) +
                     " 0 R >> >> /Contents " + std::to_string(p + 1) + " 0 R >>");
        b.stream(p + 1, "", "q 100 0 0 100 0 0 cm /Im Do Q");
        b.stream(p + 2, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
                 std::string(1, static_cast<char>(i & 0xFF)));
    }
    b.xref_trailer("/Root 1 0 R");
    const std::string in = file("many.pdf"), out = file("out.pdf");
    qtest::write_file(in, b.str());
    std::string seen;
    for (int mib = 10; mib <= 100; mib += 2) {
        RunOptions o;
        o.prefix = "ulimit -v " + std::to_string(mib * 1024) + ";";
        const ToolResult r = run_tool({"extract", in, "1", out}, o);
        // Below its start-up size the tool is not started at all.
        if (r.status == 127 && r.err.find("error while loading shared libraries") != std::string::npos) continue;
        EXPECT_TRUE(r.status == 0 || (r.status == 1 && r.err.find("out of memory") != std::string::npos))
            << mib << " MiB: status " << r.status << ", " << r.err;
        seen += std::to_string(r.status);
    }
    // The range spans both outcomes.
    EXPECT_NE(seen.find('0'), std::string::npos);
    EXPECT_NE(seen.find('1'), std::string::npos);
}

// Encrypted inputs: the password from the command line, a file or standard
// input, never shown; with --verbose a note about the owner restrictions.
TEST_F(Tool, Passwords) {
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("pdftotext");
    const std::string in = file("locked.pdf");
    ASSERT_EQ(qtest::run_command("qpdf --encrypt Sesame-user Sesame-owner 256 --extract=n --modify=none -- " +
                                 qtest::shell_quote(input_) + " " + qtest::shell_quote(in)),
              0);
    const std::string pw = file("pw"), out = file("out.pdf");
    qtest::write_file(pw, "Sesame-user\n");
    struct Case {
        std::vector<std::string> args;
        RunOptions run;
    } cases[] = {
        {{"extract", in, "2-3", out, "--password", "Sesame-user"}, {}},
        {{"extract", in, "2-3", out, "--password=Sesame-owner"}, {}},
        {{"extract", in, "2-3", out, "--password-file", pw}, {}},
        {{"extract", in, "2-3", out, "--password-file", "-"}, {pw, ""}},
    };
    const std::string note = "quirecut: note: '" + in +
                             "' forbids assembling pages, copying text, modifying, adding annotations and filling "
                             "forms; these owner restrictions are not enforced: outputs are written unencrypted\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(shown(c.args));
        fs::remove(out);
        ToolResult r = run_tool(c.args, c.run);
        ASSERT_EQ(r.status, 0) << r.err;
        // The user password leaves the owner's restrictions to note; the
        // owner password lifts them.
        const bool by_owner = c.args.back().find("owner") != std::string::npos;
        EXPECT_EQ(r.err, by_owner ? "" : note);
        expect_pages(out, {2, 3});
    }
    ToolResult r = run_tool({"extract", "-v", in, "2", out, "--password", "Sesame-user"});
    ASSERT_EQ(r.status, 0) << r.err;
    // qpdf's --extract=n clears bit 5, --modify=none bits 4, 6, 9 and 11;
    // printing stays allowed.
    EXPECT_EQ(r.err, note + "quirecut: wrote '" + out + "' (" + r.err.substr(r.err.rfind(" (") + 2));
    EXPECT_EQ(r.err.find("Sesame"), std::string::npos) << r.err;
    // The owner password lifts the restrictions; nothing is forbidden then.
    r = run_tool({"extract", "-v", in, "2", out, "--password", "Sesame-owner"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.rfind("quirecut: note: the input is encrypted; outputs are written unencrypted\n", 0), 0u)
        << r.err;
    // --quiet says nothing.
    r = run_tool({"extract", "-q", in, "2", out, "--password", "Sesame-user"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    // Failures never show the password.
    const std::vector<std::string> failing[] = {
        {"count", in},
        {"count", in, "--password", "Sesame-wrong"},
        {"count", in, "--password=Sesame-wrong", "--passwd=Sesame-typo"},
        {"count", "--password", "Sesame-x", "--password-file", pw, in},
        {"count", "--password-file", "-", "-"},
    };
    for (const auto &args : failing) {
        SCOPED_TRACE(shown(args));
        r = run_tool(args);
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.find("Sesame"), std::string::npos) << r.err;
        EXPECT_NE(r.err, "");
    }

    // With its last 60 bytes cut (its trailer's end, "startxref" and
    // %%EOF), the file still asks for its password and gives the same pages.
    const std::string cut = file("locked-cut.pdf");
    std::string bytes = qtest::read_file(in);
    bytes.resize(bytes.size() - 60);
    qtest::write_file(cut, bytes);
    r = run_tool({"count", cut});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("quirecut: PDF is encrypted: a password is required: '" + cut + "'", 0), 0u) << r.err;
    fs::remove(out);
    r = run_tool({"extract", "-q", cut, "2-3", out, "--password", "Sesame-user"});
    ASSERT_EQ(r.status, 0) << r.err;
    expect_pages(out, {2, 3});
}

// --password-file reads the first line and at most 4096 bytes of it: a
// longer line is refused with its length bound named, and /dev/zero ends
// at once instead of growing without end. The input takes a password of
// up to 32 bytes (AES-128), so that a longer line read whole would open it.
TEST_F(Tool, PasswordFileIsReadWithABound) {
    QC_NEED_TOOL("qpdf");
    const std::string in = file("locked.pdf");
    const std::string password(4096, 'k');
    ASSERT_EQ(qtest::run_command("qpdf --encrypt " + password + " owner-pw 128 --use-aes=y -- " +
                                 qtest::shell_quote(input_) + " " + qtest::shell_quote(in)),
              0);
    const std::string too_long = "the first line of password file '" + file("pw") + "' is longer than 4096 bytes\n";
    struct Case {
        std::string text;
        std::string err;  // "" for success
    } cases[] = {
        {password + "\n", ""},
        {password + "\r\n", ""},
        {password, ""},
        {password + "\nsecond line", ""},
        {password + "k\n", too_long},
        {password + "k", too_long},
        {password + "kk", too_long},
        {std::string(100000, 'k'), too_long},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.size());
        qtest::write_file(file("pw"), c.text);
        ToolResult r = run_tool({"count", "--password-file", file("pw"), in});
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << r.err;
        EXPECT_EQ(r.out, c.err.empty() ? "4\n" : "");
        EXPECT_EQ(r.err, c.err.empty() ? "" : "quirecut: " + c.err);
    }
    // Standard input and devices that never end; the timeout only keeps a
    // regression from hanging the suite.
    ToolResult r = run_tool({"count", "--password-file", "/dev/zero", in}, {"", "timeout 60 "});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quirecut: the first line of password file '/dev/zero' is longer than 4096 bytes\n");
    r = run_tool({"extract", "--password-file", "-", in, "1", file("o.pdf")}, {"/dev/zero", "timeout 60 "});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quirecut: the password on standard input is longer than 4096 bytes\n");
    EXPECT_FALSE(fs::exists(file("o.pdf")));
    qtest::write_file(file("pw"), password + "\n");
    r = run_tool({"extract", "--password-file", "-", in, "1", file("o.pdf")}, {file("pw"), ""});
    EXPECT_EQ(r.status, 0) << r.err;
    expect_pages(file("o.pdf"), {1});
}

// Starts the tool without waiting for it, its output and errors to files.
pid_t spawn_tool(const std::vector<std::string> &args, const std::string &out, const std::string &err) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int n = ::open("/dev/null", O_RDONLY);
        if (o < 0 || e < 0 || n < 0 || dup2(n, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(126);
        std::vector<std::string> copy = args;
        std::string tool = QUIRECUT_TOOL;
        std::vector<char *> argv = {tool.data()};
        for (std::string &a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(tool.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// A FIFO is read to its end as standard input is (qpdf refuses it: "Illegal
// seek"); a character device is refused by name; a FIFO that never ends
// stops at the address-space limit with a message.
TEST_F(Tool, FifoInputIsReadLikeStandardInput) {
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("pdftotext");
    const std::string fifo = file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto fed = [&](const std::string &source, const std::vector<std::string> &args, const std::string &prefix = "") {
        const std::string feed = "cat " + qtest::shell_quote(source) + " > " + qtest::shell_quote(fifo) + " & ";
        return run_tool(args, {"", feed + prefix});
    };
    ToolResult r = fed(input_, {"count", fifo});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "4\n");
    r = fed(input_, {"count", "--scan", fifo});
    EXPECT_EQ(r.out, "4\n") << r.err;
    r = fed(input_, {"extract", fifo, "z-2", file("x.pdf")});
    ASSERT_EQ(r.status, 0) << r.err;
    expect_pages(file("x.pdf"), {4, 3, 2});
    r = fed(input_, {"split", fifo, file("parts"), "--name", "{stem}-%d.pdf"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listing(file("parts")), (std::vector<std::string>{"fifo-1.pdf", "fifo-2.pdf", "fifo-3.pdf", "fifo-4.pdf"}));
    expect_pages(file("parts/fifo-4.pdf"), {4});
    // Not a PDF: the library's message, naming the FIFO.
    qtest::write_file(file("junk"), "hello, not a pdf");
    r = fed(file("junk"), {"count", fifo});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(fifo), std::string::npos) << r.err;

    for (const char *device : {"/dev/zero", "/dev/null"}) {
        r = run_tool({"extract", device, "1", file("d.pdf")}, {"", "timeout 60 "});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("quirecut: '") + device +
                             "' is a character device, not a PDF file; name a file or pipe one into -\n");
    }
    EXPECT_FALSE(fs::exists(file("d.pdf")));

    if (quirecut::cli::batch::memory_limit_supported()) {
        r = fed("/dev/zero", {"count", fifo}, "ulimit -v 262144; timeout 60 ");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "quirecut: out of memory\n");
    }

    // The tool waits for the FIFO's writer. By then it has read its
    // arguments: ps and /proc show no --password value any more.
    const std::string locked = file("locked.pdf");
    ASSERT_EQ(qtest::run_command("qpdf --encrypt Sesame-user Sesame-owner 256 -- " + qtest::shell_quote(input_) + " " +
                                 qtest::shell_quote(locked)),
              0);
    const pid_t pid = spawn_tool({"extract", fifo, "2", file("y.pdf"), "--password", "Sesame-user"}, file("o"), file("e"));
    ASSERT_GT(pid, 0);
    int writer = -1;
    for (int i = 0; i < 6000 && writer < 0; i++) {
        writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // ENXIO until the tool opens it
        if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(writer, 0);
    const std::string cmdline = qtest::read_file("/proc/" + std::to_string(pid) + "/cmdline");
    EXPECT_NE(cmdline.find("--password"), std::string::npos);
    EXPECT_EQ(cmdline.find("Sesame"), std::string::npos) << cmdline;
    const int flags = fcntl(writer, F_GETFL);
    ASSERT_EQ(fcntl(writer, F_SETFL, flags & ~O_NONBLOCK), 0);
    const std::string bytes = qtest::read_file(locked);
    EXPECT_EQ(::write(writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(writer);
    int ws = 0;
    ASSERT_EQ(waitpid(pid, &ws, 0), pid);
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << qtest::read_file(file("e"));
    expect_pages(file("y.pdf"), {2});
}

// ---------------------------------------------------------------------------
// Options, exit codes, help

TEST_F(Tool, UsageErrors) {
    const std::string out = file("out.pdf");
    struct Case {
        std::vector<std::string> args;
        std::string message;  // first line of standard error, after "quirecut: "
    } cases[] = {
        {{}, "no command given"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
        {{"count"}, "missing arguments for 'count'"},
        {{"count", input_, input_}, "too many arguments for 'count'"},
        {{"count", "--every", "2", input_}, "--every is not an option of 'count'"},
        {{"count", "--full", input_}, "--full is not an option of 'count'"},
        {{"split", input_}, "missing arguments for 'split'"},
        {{"split", input_, file("d"), "--every"}, "--every needs N"},
        {{"split", input_, file("d"), "--every", "0"}, "--every needs a whole number of pages from 1, not '0'"},
        {{"split", input_, file("d"), "--every=x"}, "--every needs a whole number of pages from 1, not 'x'"},
        {{"split", input_, file("d"), "--by-outline=0"}, "--by-outline takes an outline level from 1, not '0'"},
        {{"split", input_, file("d"), "--max-size", "10Q"}, "--max-size: bad size '10Q': use a number with an optional unit: K, M, G, T (powers of 1024, also KiB...) or KB, MB, GB, TB (powers of 1000), e.g. 10M or 1.5GB"},
        {{"split", input_, file("d"), "--max-size", "0"}, "--max-size: a file holds at least one page, so the size must be more than 0"},
        {{"split", input_, file("d"), "--every", "2", "--max-size", "1M"},
         "choose one of --every, --by-outline, --max-size, --lengths, --parts, --at-blank/--at-barcode and --at-text"},
        {{"split", input_, file("d") + "/out.PDF"},
         "'" + file("d") + "/out.PDF' names a file, but split writes a directory of files: give a directory, a name "
         "pattern such as 'out-%d.pdf', or --name 'out-%d.pdf'"},
        {{"split", input_, file("d") + "/p-%d.pdf", "--name", "x-%d.pdf"},
         "'" + file("d") + "/p-%d.pdf' is a name pattern already; give the names either there or with --name, not both"},
        {{"split", input_, file("d"), "--name", ""}, "--name needs a file name template, such as 'p-%d.pdf'"},
        {{"split", input_, file("d"), "--force=yes"}, "--force takes no value"},
        {{"split", input_, file("d"), "--threads", "0"}, "--threads needs a number of threads from 1 to 1024, not '0'"},
        // Templates are checked by the library, before anything is written.
        {{"split", input_, file("d"), "--name", "x%q.pdf"},
         "Malformed name template 'x%q.pdf': '%' must be followed by d, 0Nd (N up to 20) or %"},
        {{"split", input_, file("d"), "--name", "same.pdf"}, "Name template 'same.pdf' gives the name 'same.pdf' to two files"},
        {{"extract", input_}, "missing arguments for 'extract'"},
        {{"extract", input_, "1", out, "--object-streams=maybe"},
         "--object-streams takes preserve, generate or disable, not 'maybe'"},
        {{"extract", input_, "1", out, "--full", "--no-document-data"},
         "--full writes the files as libquirecut.so.1 does; it takes no --object-streams or --no-document-data"},
        {{"extract", input_, "1", out, "--by-outline"}, "--by-outline is not an option of 'extract'"},
        {{"extract", input_, "1", out, "--secret=hunter2"}, "unknown option '--secret'"},
        {{"help", "frobnicate"}, "no help on 'frobnicate': not a command"},
        {{"help", "split", "extract"}, "help takes one command or topic"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(shown(c.args));
        ToolResult r = run_tool(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        const size_t nl = r.err.find('\n');
        ASSERT_NE(nl, std::string::npos) << r.err;
        EXPECT_EQ(r.err.substr(0, nl), "quirecut: " + c.message);
        EXPECT_EQ(r.err.substr(nl + 1, 16), "usage: quirecut ") << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
        EXPECT_EQ(r.err.find("hunter2"), std::string::npos);
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(fs::exists(file("d")));
    }
}

TEST_F(Tool, QuietAndVerbose) {
    const std::string out = file("out");
    ToolResult r = run_tool({"split", "-q", input_, out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(listing(out).size(), 4u);
    // Four pages in threes give two files. Verbose leaves the paths on standard output as they are
    // and puts its summary on standard error, so scripts that read the paths are not disturbed.
    r = run_tool({"split", "--verbose", "--force", input_, out, "--every", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, out + "/split_001.pdf\n" + out + "/split_002.pdf\n");
    EXPECT_EQ(r.err, "quirecut: wrote 2 files of 4 pages into '" + out + "'\n");
    r = run_tool({"extract", "-v", input_, "1-3", file("o.pdf")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The beginning and the end of the line are checked separately, because the file size between
    // them is not fixed.
    EXPECT_EQ(r.err.rfind("quirecut: wrote '" + file("o.pdf") + "' (", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(", 3 pages)\n"), std::string::npos) << r.err;
}

// A damaged input is read and said to be damaged: one note on standard
// error naming the repairs, after the work (a stream's /Length is checked
// when it is read); none with --quiet, none for a sound input. --strict
// refuses it. extract reads a file with a sound table on demand and names
// what it read (an object stream no page needs is not read); count with
// such a table reads only its end.
TEST_F(Tool, RepairedInputsAreNoted) {
    for (const qtest::DamageCase &c : qtest::damage_cases()) {
        SCOPED_TRACE(c.name);
        const std::string in = file(std::string(c.name) + ".pdf");
        qtest::write_file(in, qtest::damaged_pdf(c.damage));
        auto note = [&](uint32_t bits) {
            if (bits == 0) return std::string();
            std::string list;
            for (uint32_t bit = 1; bit != 0; bit <<= 1)
                if ((bits & bit) != 0) list += (list.empty() ? "" : "; ") + std::string(quirecut_repair_text(bit));
            return "quirecut: note: '" + in + "' is damaged and was repaired (" + list + ")\n";
        };
        const bool sound_table = (c.at_open & QUIRECUT_REPAIR_XREF) == 0;
        ToolResult r = run_tool({"split", in, file(std::string(c.name) + "-pages")});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, note(c.all));
        r = run_tool({"extract", in, "1-z", file("x.pdf")});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, note(sound_table ? c.all & ~uint32_t{QUIRECUT_REPAIR_OBJECT_STREAMS} : c.all));
        r = run_tool({"count", in});
        EXPECT_EQ(r.out, "3\n");
        EXPECT_EQ(r.err, note(sound_table ? c.at_open & QUIRECUT_REPAIR_TRUNCATED : c.at_open));
        r = run_tool({"remove", "-q", in, "1", file("r.pdf")});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"extract", "--strict", in, "1", file(std::string(c.name) + "-strict.pdf")},
              std::vector<std::string>{"count", "--strict", in},
              std::vector<std::string>{"split", "-q", "--strict", in, file(std::string(c.name) + "-strict")}}) {
            r = run_tool(args);
            if (c.all == 0) {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(r.err, "");
                continue;
            }
            EXPECT_EQ(r.status, 1);
            std::string reasons = note(c.all);
            reasons = reasons.substr(reasons.find(" ("));
            reasons.resize(reasons.size() - 1);
            EXPECT_EQ(r.err, "quirecut: '" + in + "' is damaged" + reasons + "; refused by the strict option\n");
        }
        EXPECT_EQ(fs::exists(file(std::string(c.name) + "-strict.pdf")), c.all == 0);
        EXPECT_EQ(fs::exists(file(std::string(c.name) + "-strict")), c.all == 0);
    }
}

// A split the file system cannot hold, on a real small file system (a
// 1 MiB tmpfs mounted in a mount namespace of its own, where the machine
// lets the test make one): refused before anything is written, with both
// figures; a split that fits is written.
TEST(ToolFreeSpace, ASmallFileSystem) {
    if (::geteuid() != 0 || qtest::run_command("unshare --mount true 2>/dev/null") != 0)
        GTEST_SKIP() << "no mount namespace for a small tmpfs here (needs root and unshare): real free-space case skipped";
    // Eight pages of 48 kB of incompressible content: the full files take
    // eight times the input, about 3 MB; the compact ones its size.
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R 5 0 R 7 0 R 9 0 R 11 0 R 13 0 R 15 0 R 17 0 R] /Count 8 "
             "/MediaBox [0 0 200 200] >>");
    uint64_t state = 88172645463325252ull;
    for (int i = 0; i < 8; i++) {
        std::string noise = "% ";
        while (noise.size() < 48000) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            noise += static_cast<char>('!' + state % 90);
        }
        b.obj(3 + 2 * i, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(4 + 2 * i) + " 0 R >>");
        b.stream(4 + 2 * i, "/Filter /FlateDecode", qtest::zlib_compress(noise + "\n0 0 m 10 10 l S\n"));
    }
    b.xref_trailer("/Root 1 0 R");
    qtest::TempDir dir;
    const std::string in = dir.file("in.pdf"), mnt = dir.file("small");
    qtest::write_file(in, b.str());
    fs::create_directory(mnt);
    const std::string tool = qtest::shell_quote(QUIRECUT_TOOL);
    const std::string script =
        "mount -t tmpfs -o size=1m tmpfs " + qtest::shell_quote(mnt) + " || exit 77; " + tool + " split --full " +
        qtest::shell_quote(in) + " " + qtest::shell_quote(mnt + "/full") + " 2>" + qtest::shell_quote(dir.file("err")) +
        "; echo $? >" + qtest::shell_quote(dir.file("full-status")) + "; ls -A " + qtest::shell_quote(mnt) + " >" +
        qtest::shell_quote(dir.file("listing")) + "; " + tool + " split -q " + qtest::shell_quote(in) + " " +
        qtest::shell_quote(mnt + "/compact") + "; echo $? >" + qtest::shell_quote(dir.file("compact-status")) +
        "; ls " + qtest::shell_quote(mnt + "/compact") + " | wc -l >" + qtest::shell_quote(dir.file("count"));
    const int rc = qtest::run_command("unshare --mount sh -c " + qtest::shell_quote(script));
    if (rc == 77) GTEST_SKIP() << "tmpfs cannot be mounted here: real free-space case skipped";
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(qtest::read_file(dir.file("full-status")), "1\n");
    const std::string err = qtest::read_file(dir.file("err")), head = "quirecut: Not enough space: the split would write about ",
                      tail = " MB, the file system of '" + mnt + "/full' has 1 MB free\n";
    ASSERT_GT(err.size(), head.size() + tail.size()) << err;
    EXPECT_EQ(err.substr(0, head.size()), head) << err;
    EXPECT_EQ(err.substr(err.size() - tail.size()), tail) << err;
    const std::string figure = err.substr(head.size(), err.size() - head.size() - tail.size());
    EXPECT_EQ(figure.find_first_not_of("0123456789"), std::string::npos) << err;
    EXPECT_GE(std::stoi(figure), 2) << err;  // eight files of about 390 kB
    EXPECT_EQ(qtest::read_file(dir.file("listing")), "") << "the refused split wrote something";
    EXPECT_EQ(qtest::read_file(dir.file("compact-status")), "0\n");
    EXPECT_EQ(qtest::read_file(dir.file("count")), "8\n");
}

// Help in the user's terms, for every command, through --help, -h and
// "quirecut help".
TEST_F(Tool, Help) {
    struct Case {
        std::vector<std::string> args;
        std::string starts;    // beginning of standard output
        std::string contains;
    } cases[] = {
        {{"--help"}, "quirecut " QUIRECUT_PROJECT_VERSION " -- cut pages out of PDF files\n", "exit status"},
        {{"-h"}, "quirecut " QUIRECUT_PROJECT_VERSION, "quirecut help COMMAND"},
        {{"help"}, "quirecut " QUIRECUT_PROJECT_VERSION, "--max-size 10M"},
        {{"--version"}, "quirecut " QUIRECUT_PROJECT_VERSION "\n", ""},
        {{"-V"}, "quirecut " QUIRECUT_PROJECT_VERSION "\n", ""},
        {{"count", "--help"}, "usage: quirecut count [OPTIONS] FILE\n", "--password-file FILE"},
        {{"help", "count"}, "usage: quirecut count [OPTIONS] FILE\n", "number of pages"},
        {{"split", "--help", "ignored"}, "usage: quirecut split [OPTIONS] FILE DIR|PATTERN\n", "--by-outline[=LEVEL]"},
        {{"help", "split"}, "usage: quirecut split", "p-01.pdf ... p-12.pdf"},
        {{"extract", "-h"}, "usage: quirecut extract [OPTIONS] FILE PAGES OUT\n", "rN         the Nth page from the end"},
        {{"remove", input_, "--help"}, "usage: quirecut remove [OPTIONS] FILE PAGES OUT\n", "except"},
        {{"help", "pages"}, "PAGES is a comma-separated list", "xITEM"},
        {{"help", "help"}, "usage: quirecut help", "PAGES syntax"},
    };
    // batch does its own help, by either route.
    ToolResult batch = run_tool({"help", "batch"});
    EXPECT_EQ(batch.status, 0) << batch.err;
    EXPECT_EQ(batch.out.rfind("usage: quirecut batch ", 0), 0u) << batch.out;
    EXPECT_EQ(batch.out, run_tool({"batch", "--help"}).out);
    for (const auto &c : cases) {
        SCOPED_TRACE(shown(c.args));
        ToolResult r = run_tool(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.substr(0, c.starts.size()), c.starts);
        EXPECT_NE(r.out.find(c.contains), std::string::npos) << r.out;
        // Nothing of the file format's insides.
        for (const char *internal : {"/Parent", "object number", "C functions", "closure", "xref"})
            EXPECT_EQ(r.out.find(internal), std::string::npos) << internal;
        for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
            EXPECT_LE(nl - at, 80u) << r.out.substr(at, nl - at);
    }
}

// The long options of each command's help, for the man page and completion
// checks.
std::vector<std::string> help_options(const std::string &command) {
    // Reads the options out of the help text, so the man page and the completion are checked
    // against what the tool says about itself and not against a list kept here. Each option is
    // returned with its dashes and without its value: "  --by-outline[=LEVEL]" gives
    // "--by-outline".
    ToolResult r = run_tool({command, "--help"});
    std::vector<std::string> options;
    const size_t list = r.out.find("\noptions:\n");
    EXPECT_NE(list, std::string::npos) << r.out;
    // An ASSERT macro returns without a value and cannot be used in a function that returns one,
    // so the failure is recorded above and the function left here.
    if (list == std::string::npos) return options;
    // "\noptions:\n" is 10 characters long, so the reading starts with the first line of the list.
    for (size_t at = list + 10, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1) {
        std::string l = r.out.substr(at, nl - at);
        if (l.rfind("  -", 0) != 0) continue;  // a continuation line
        l = l.substr(2);
        // Drops a short form in front: "-q, --quiet" becomes "--quiet". A line that starts with
        // the long form is left alone, as its second character is a dash too.
        if (l.size() > 4 && l[0] == '-' && l[1] != '-' && l.substr(2, 2) == ", ") l = l.substr(4);
        // Starts behind the two dashes and runs over lower-case letters and hyphens; a space, an
        // equals sign or a bracket ends the name.
        size_t end = 2;
        while (end < l.size() && ((l[end] >= 'a' && l[end] <= 'z') || l[end] == '-')) end++;
        options.push_back(l.substr(0, end));
    }
    return options;
}

TEST(ToolManPage, RendersAndListsEveryOption) {
    QC_NEED_TOOL("man");
    const std::string page = std::string(QUIRECUT_SOURCE_DIR) + "/cli/quirecut.1";
    std::string warnings;
    EXPECT_EQ(qtest::run_command("MANWIDTH=80 man -l --warnings " + qtest::shell_quote(page) + " 2>&1 >/dev/null",
                                 &warnings),
              0);
    EXPECT_EQ(warnings, "");
    std::string text;
    ASSERT_EQ(qtest::run_command("MANWIDTH=80 man -l " + qtest::shell_quote(page) + " 2>/dev/null", &text), 0);
    for (const char *command : {"count", "split", "extract", "remove", "collate"})
        for (const std::string &o : help_options(command)) EXPECT_NE(text.find(o), std::string::npos) << o;
    EXPECT_NE(text.find("EXIT STATUS"), std::string::npos);
}

// The completion loads in bash and completes commands, each command's
// options (those of its --help) and option values.
TEST(ToolCompletion, CompletesCommandsAndOptions) {
    QC_NEED_TOOL("bash");
    const std::string script = std::string(QUIRECUT_SOURCE_DIR) + "/cli/quirecut.bash";
    auto complete = [&](const std::vector<std::string> &words) {
        std::string set = "COMP_WORDS=(";
        for (const auto &w : words) set += qtest::shell_quote(w) + " ";
        set += "); COMP_CWORD=" + std::to_string(words.size() - 1) + "; ";
        std::string out;
        const std::string body = "source " + qtest::shell_quote(script) + " && complete -p quirecut >/dev/null && " +
                                 set + "_quirecut && printf '%s\\n' \"${COMPREPLY[@]}\"";
        EXPECT_EQ(qtest::run_command("bash --norc -c " + qtest::shell_quote(body), &out), 0) << out;
        std::vector<std::string> got;
        for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
            if (nl > at) got.push_back(out.substr(at, nl - at));
        return got;
    };
    EXPECT_EQ(complete({"quirecut", ""}),
              (std::vector<std::string>{"count", "split", "extract", "remove", "collate", "batch", "help", "--help",
                                        "--version"}));
    EXPECT_EQ(complete({"quirecut", "batch", "s"}), std::vector<std::string>{"split"});
    EXPECT_EQ(complete({"quirecut", "batch", "split", "--max"}), std::vector<std::string>{"--max-size"});
    // batch offers every long option of its help.
    {
        ToolResult r = run_tool({"batch", "--help"});
        std::vector<std::string> offered = complete({"quirecut", "batch", "split", "--"});
        const std::set<std::string> offered_set(offered.begin(), offered.end());
        int seen = 0;
        for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1) {
            std::string l = r.out.substr(at, nl - at);
            const size_t dash = l.find("--");
            if (l.rfind("  -", 0) != 0 || dash == std::string::npos) continue;
            size_t end = dash + 2;
            while (end < l.size() && ((l[end] >= 'a' && l[end] <= 'z') || l[end] == '-')) end++;
            EXPECT_TRUE(offered_set.count(l.substr(dash, end - dash))) << l;
            seen++;
        }
        EXPECT_GE(seen, 10) << r.out;
    }
    EXPECT_EQ(complete({"quirecut", "ex"}), std::vector<std::string>{"extract"});
    EXPECT_EQ(complete({"quirecut", "split", "--ev"}), std::vector<std::string>{"--every"});
    EXPECT_EQ(complete({"quirecut", "extract", "--object-streams", "=", "ge"}), std::vector<std::string>{"generate"});
    EXPECT_EQ(complete({"quirecut", "help", "p"}), std::vector<std::string>{"pages"});
    EXPECT_EQ(complete({"quirecut", "help", "b"}), std::vector<std::string>{"batch"});
    for (const char *command : {"count", "split", "extract", "remove", "collate"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> offered = complete({"quirecut", command, "--"});
        for (std::string &o : offered)
            if (!o.empty() && o.back() == '=') o.pop_back();
        std::set<std::string> offered_set(offered.begin(), offered.end());
        const std::vector<std::string> want = help_options(command);
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(offered_set, std::set<std::string>(want.begin(), want.end()));
    }
}

// The tool includes only the public headers: nothing of src/.
TEST(ToolSources, IncludeOnlyPublicHeaders) {
    const fs::path cli = fs::path(QUIRECUT_SOURCE_DIR) / "cli";
    // Bare names of all that lies in cli/ and include/. An include with a directory in front, such
    // as one that reaches into src/, does not match and fails, as does the name of a header found
    // in neither place.
    std::set<std::string> allowed;
    for (const auto &e : fs::directory_iterator(cli)) allowed.insert(e.path().filename().string());
    for (const auto &e : fs::directory_iterator(fs::path(QUIRECUT_SOURCE_DIR) / "include"))
        allowed.insert(e.path().filename().string());
    int files = 0;
    for (const auto &e : fs::directory_iterator(cli)) {
        const std::string ext = e.path().extension().string();
        // The man page and the completion script lie in the same directory and are not C++.
        if (ext != ".cpp" && ext != ".hpp") continue;
        files++;
        std::ifstream f(e.path());
        std::string line;
        while (std::getline(f, line)) {
            // The preprocessor allows blanks before and after the #, so both places are skipped;
            // otherwise "#  include" would escape the check.
            const size_t hash = line.find_first_not_of(" \t");
            if (hash == std::string::npos || line[hash] != '#') continue;
            const size_t word = line.find_first_not_of(" \t", hash + 1);
            if (word == std::string::npos || line.compare(word, 7, "include") != 0) continue;
            const size_t open = line.find('"', word);
            if (open == std::string::npos) continue;  // <system header>
            // The text between the two quotes; open + 1 is its first character.
            const std::string name = line.substr(open + 1, line.find('"', open + 1) - open - 1);
            EXPECT_TRUE(allowed.count(name)) << e.path().filename() << " includes \"" << name << "\"";
        }
    }
    // Fails if the loop looked at hardly anything, for example after the sources were moved or
    // given another extension.
    EXPECT_GE(files, 4);
}

}  // namespace
