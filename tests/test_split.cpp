// The five split operations through the exported interface: argument checks
// and messages in order, output names and directories, multi-file stops, and
// every output file checked by qpdf and rendered page by page against the
// input page it came from.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "oracles.hpp"
#include "pdf_builder.hpp"
#include "quirecut.h"

namespace {

namespace fs = std::filesystem;
using qtest::Lists;

// Follows symbolic links and is true for directories as well as files. A stat that fails for a
// reason other than absence, such as a parent that cannot be searched, also counts as not
// existing.
bool exists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The names of the entries of a directory.
std::set<std::string> listing(const std::string &dir) {
    std::set<std::string> names;
    // The walk does not descend, and subdirectories count by name like files, so a directory that
    // a test plants under an output name appears in the result. A missing directory makes the
    // iterator throw, which fails the test.
    for (const auto &e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// Both ends are included, since page ranges are: iota(5, 9) gives 5, 6, 7, 8, 9. When from is
// greater than to the list is empty.
std::vector<int> iota(int from, int to) {
    std::vector<int> v;
    for (int i = from; i <= to; i++) v.push_back(i);
    return v;
}

// The do/while wrapper turns the two tool checks into one statement that takes its own semicolon.
// Being a macro, it expands inside the test body that uses it.
#define NEED_ORACLES()          \
    do {                        \
        QC_NEED_TOOL("qpdf");     \
        QC_NEED_TOOL("pdftoppm"); \
    } while (0)

// The bool parameter goes to tree_pdf as its second argument, so each TEST_P below runs once for
// each kind of input tree. googletest builds a new fixture object per test, so tests do not share
// tmp.
class SplitDoc : public ::testing::TestWithParam<bool> {
protected:
    qtest::TempDir tmp;
    std::string input(int pages) {
        std::string path = tmp.file("in" + std::to_string(pages) + ".pdf");
        // The page count is part of the name, so a second call with the same count in one test
        // returns the file already written instead of building it again.
        if (!exists(path)) qtest::write_file(path, qtest::tree_pdf(pages, GetParam()));
        return path;
    }
};

// The ground for the rendering comparisons in the other SplitDoc tests: a wrong or misplaced page
// can only be noticed if no two input pages render alike. 23 renderings that give a set of 23
// prove that for this input.
TEST_P(SplitDoc, RenderingsOfInputPagesDiffer) {
    NEED_ORACLES();
    std::vector<std::string> in = qtest::render_pages(input(23));
    ASSERT_EQ(in.size(), 23u);
    EXPECT_EQ(std::set<std::string>(in.begin(), in.end()).size(), 23u);
}

TEST_P(SplitDoc, SingleFileOperations) {
    NEED_ORACLES();
    const std::string in = input(23);
    std::vector<std::string> outs;
    Lists lists;
    // Records an output path together with the input pages expected in it, keeping outs and lists
    // in step. The name takes its number from the size before the push, so the first file is
    // out0.pdf. The returned pointer is good only until the next call, because growing the vector
    // may move the strings; each use below is finished within its own statement.
    auto out = [&](const std::vector<int> &list) {
        outs.push_back(tmp.file("out" + std::to_string(outs.size()) + ".pdf"));
        lists.push_back(list);
        return outs.back().c_str();
    };
    EXPECT_EQ(quirecut_range(in.c_str(), 1, 23, out(iota(1, 23))), 1) << quirecut_last_error();
    EXPECT_EQ(quirecut_range(in.c_str(), 5, 9, out(iota(5, 9))), 1) << quirecut_last_error();
    EXPECT_EQ(quirecut_range(in.c_str(), 7, 7, out({7})), 1) << quirecut_last_error();
    // The first list repeats a page and goes backwards; the second jumps in both directions.
    // Output order must therefore follow the list and not the order of the input.
    const int order[] = {3, 1, 3}, back[] = {23, 1, 12, 14, 20};
    EXPECT_EQ(quirecut_pages(in.c_str(), order, 3, out({3, 1, 3})), 1) << quirecut_last_error();
    EXPECT_EQ(quirecut_pages(in.c_str(), back, 5, out({23, 1, 12, 14, 20})), 1) << quirecut_last_error();
    const int drop[] = {2, 2, 5, 23};
    std::vector<int> kept = iota(1, 23);
    // The expected list is worked out independently of the library. The four entries of drop name
    // three different pages, so 23 - 3 = 20 pages remain.
    kept.erase(std::remove_if(kept.begin(), kept.end(), [](int p) { return p == 2 || p == 5 || p == 23; }),
               kept.end());
    EXPECT_EQ(quirecut_remove(in.c_str(), drop, 4, out(kept)), 1) << quirecut_last_error();
    EXPECT_EQ(quirecut_remove(in.c_str(), nullptr, 0, out(iota(1, 23))), 1) << quirecut_last_error();
    // A count of 0 decides alone: the array is not null here, yet nothing is removed, just as with
    // the null pointer above.
    EXPECT_EQ(quirecut_remove(in.c_str(), drop, 0, out(iota(1, 23))), 1) << quirecut_last_error();
    EXPECT_STREQ(quirecut_last_error(), "");
    qtest::expect_outputs_match(in, outs, lists);

    // A page listed twice is written once and listed twice.
    std::string twice = qtest::read_file(outs[3]);
    // outs[3] is the fourth call, the one with pages 3, 1, 3. Object 10 is thus page 3 and object
    // 6 is page 1, and /Count gives the listed entries, 3, not the two page objects. The text pins
    // exact object numbers, so a change in how output objects are numbered needs a new string
    // here.
    EXPECT_NE(twice.find("/Type /Pages /Count 3 /Kids [10 0 R 6 0 R 10 0 R]"), std::string::npos);
}

TEST_P(SplitDoc, RemoveOnThreePages) {
    NEED_ORACLES();
    const std::string in = input(3);
    const std::string out = tmp.file("r.pdf");
    // The duplicate must count once. Subtracting the number of entries would leave 3 - 2 = 1 page,
    // whereas pages 1 and 3 have to remain.
    const int two[] = {2, 2};
    ASSERT_EQ(quirecut_remove(in.c_str(), two, 2, out.c_str()), 1) << quirecut_last_error();
    qtest::expect_outputs_match(in, {out}, {{1, 3}});
}

TEST_P(SplitDoc, AllAndEveryN) {
    NEED_ORACLES();
    const std::string in = input(23);
    const std::string dir = tmp.file("all");
    // The directory does not exist yet, so this call also has to create it.
    ASSERT_EQ(quirecut_all(in.c_str(), dir.c_str()), 1) << quirecut_last_error();
    std::vector<std::string> outs;
    Lists lists;
    std::set<std::string> names;
    for (int i = 1; i <= 23; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "page_%03d.pdf", i);
        names.insert(name);
        outs.push_back(dir + "/" + name);
        lists.push_back({i});
    }
    // Comparing whole sets catches surplus files as well as missing or misnamed ones.
    EXPECT_EQ(listing(dir), names);

    const std::string ten = input(10);
    const std::string chunks = tmp.file("chunks");
    // Ten pages in chunks of three need four files, and the last one holds page 10 alone. A plain
    // integer division, 10 / 3 = 3, would lose it.
    ASSERT_EQ(quirecut_every_n(ten.c_str(), 3, chunks.c_str()), 1) << quirecut_last_error();
    EXPECT_EQ(listing(chunks),
              (std::set<std::string>{"split_001.pdf", "split_002.pdf", "split_003.pdf", "split_004.pdf"}));
    qtest::expect_outputs_match(in, outs, lists);
    qtest::expect_outputs_match(ten,
                         {chunks + "/split_001.pdf", chunks + "/split_002.pdf", chunks + "/split_003.pdf",
                          chunks + "/split_004.pdf"},
                         {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10}});

    // Any chunk size of the page count or more, up to the largest int,
    // gives one file of all pages.
    for (int n : {10, 11, INT_MAX}) {
        const std::string one = tmp.file("one" + std::to_string(n));
        // With INT_MAX a rounded-up count computed in int as (pages + n - 1) / n would overflow at
        // 10 + 2147483647 - 1, so this case guards the chunk arithmetic.
        ASSERT_EQ(quirecut_every_n(ten.c_str(), n, one.c_str()), 1) << n << quirecut_last_error();
        EXPECT_EQ(listing(one), std::set<std::string>{"split_001.pdf"});
        qtest::expect_outputs_match(ten, {one + "/split_001.pdf"}, {iota(1, 10)});
    }
}

// The generator's strings become part of the test names, and googletest requires them to be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(WithAndWithoutParentLinks, SplitDoc, ::testing::Bool(),
                         [](const auto &p) { return p.param ? "parent_links" : "no_parent_links"; });

// A box value read from a very long digit run (beyond 64 bits, or beyond a
// double's range) is written as a real that readers accept whole. The page
// has no /Parent, so the input's node with its unreadable integer stays out
// of the output.
TEST(SplitBoxes, LongDigitRunsStayValidNumbers) {
    NEED_ORACLES();
    qtest::TempDir tmp;
    // Thirty sevens are about 7.8e29, far above the 64-bit limit of roughly 1.8e19 but well within
    // a double. Four hundred nines exceed even the largest double, about 1.8e308.
    for (const std::string &digits : {std::string(30, '7'), std::string(400, '9')}) {
        qtest::PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        // Both boxes stand on the /Pages node and not on the page, so the page inherits them and
        // the split has to write the values out itself. That is how the long number reaches the
        // number formatting.
        b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 " + digits +
                     "] /CropBox [0 0 300 400] >>");
        b.obj(3, "<< /Type /Page /Contents 4 0 R >>");
        b.stream(4, "", "0 0 1 rg 10 10 50 50 re f");
        b.xref_trailer("/Root 1 0 R");
        const std::string in = tmp.file("in.pdf"), out = tmp.file("out.pdf");
        qtest::write_file(in, b.str());
        ASSERT_EQ(quirecut_range(in.c_str(), 1, 1, out.c_str()), 1) << quirecut_last_error();
        const std::string text = qtest::read_file(out);
        const size_t box = text.find("/MediaBox [0 0 612 ");
        ASSERT_NE(box, std::string::npos);
        const size_t end = text.find(']', box);
        // 19 is the length of the searched text "/MediaBox [0 0 612 ", so value is what lies
        // between it and the closing bracket, the fourth box number alone.
        const std::string value = text.substr(box + 19, end - box - 19);
        // Thirty digits must come back as at least 30 + 2 characters, the 2 being ".0". The
        // 400-digit run cannot survive in a double, whose largest finite value has 309 digits
        // before the point, so 309 + 2 = 311 is the least accepted there. A shortened or exponent
        // form would fall below either bound.
        EXPECT_GE(value.size(), digits.size() < 309 ? digits.size() + 2 : size_t{311}) << value;
        EXPECT_EQ(value.substr(value.size() - 2), ".0");
        qtest::expect_outputs_match(in, {out}, {{1}});
    }
}

// Inputs as real writers lay them out: qpdf's QDF form with indirect stream
// lengths and comments between objects, a linearized file, Ghostscript's
// pdfwrite, and qpdf's object streams (pages and other objects taken from
// compressed object streams are written as ordinary objects).
TEST(SplitProducers, RewrittenInputsSplitCleanly) {
    NEED_ORACLES();
    QC_NEED_TOOL("gs");
    qtest::TempDir tmp;
    const std::string base = tmp.file("base.pdf");
    qtest::write_file(base, qtest::tree_pdf(9));
    const std::string q = qtest::shell_quote(base);
    struct Producer {
        const char *name;
        std::string command;  // writes the file named by the last argument
    } producers[] = {
        {"qdf", "qpdf --qdf --object-streams=disable " + q + " "},
        {"linearized", "qpdf --linearize --object-streams=disable " + q + " "},
        {"objstm", "qpdf --object-streams=generate " + q + " "},
        // Object streams stored uncompressed, without /Filter.
        {"qdfobjstm", "qpdf --qdf --object-streams=generate " + q + " "},
        {"pdfwrite", "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dCompressPages=false "
                     "-dWriteObjStms=false -dWriteXRefStm=false -sOutputFile="},
    };
    for (const auto &p : producers) {
        const std::string in = tmp.file(std::string(p.name) + ".pdf");
        std::string cmd = p.command + qtest::shell_quote(in);
        // The qpdf commands end with the output path, so appending it completes them. The gs
        // command ends in -sOutputFile=, which the path must follow without a space, and its input
        // file comes after that.
        if (std::string(p.name) == "pdfwrite") cmd += " " + q;
        std::string log;
        // A failed ASSERT leaves the whole test, so producers later in the table are not tried.
        // The tool's output is kept in log to explain the failure.
        ASSERT_EQ(qtest::run_command(cmd, &log), 0) << cmd << "\n" << log;
        ASSERT_EQ(quirecut_page_count(in.c_str()), 9) << p.name << ": " << quirecut_last_error();
        const std::string all = tmp.file(std::string(p.name) + "-all.pdf");
        const std::string picked = tmp.file(std::string(p.name) + "-picked.pdf");
        ASSERT_EQ(quirecut_range(in.c_str(), 1, 9, all.c_str()), 1) << p.name << ": " << quirecut_last_error();
        const int list[] = {9, 4, 1};
        ASSERT_EQ(quirecut_pages(in.c_str(), list, 3, picked.c_str()), 1) << p.name << ": " << quirecut_last_error();
        // The comparison below is not given the producer's name, so the trace adds it to failures
        // reported from there.
        SCOPED_TRACE(p.name);
        // The full copy checks that nothing is lost, and the list 9, 4, 1 checks that picking and
        // reordering also work on this producer's layout.
        qtest::expect_outputs_match(in, {all, picked}, {iota(1, 9), {9, 4, 1}});
    }
}

// qpdf's QDF rewrite with generated object streams (stored without /Filter)
// of every fixture: the page count is qpdf's, and every page splits into a
// file that qpdf accepts and that renders like the input page.
TEST(SplitProducers, QdfObjectStreamsOfEveryFixture) {
    NEED_ORACLES();
    qtest::TempDir tmp;
    const std::pair<const char *, std::string> fixtures[] = {
        {"simple", qtest::simple_pdf(5)},
        {"tree", qtest::tree_pdf(9)},
        {"tree_no_parents", qtest::tree_pdf(7, false)},
        {"annotated", qtest::annotated_pdf(false)},
        {"annotated_objstm", qtest::annotated_pdf(true)},
    };
    for (const auto &[name, bytes] : fixtures) {
        SCOPED_TRACE(name);
        const std::string base = tmp.file(std::string(name) + ".pdf");
        const std::string in = tmp.file(std::string(name) + "-qdf.pdf");
        qtest::write_file(base, bytes);
        std::string log;
        int status = qtest::run_command(
            "qpdf --qdf --object-streams=generate " + qtest::shell_quote(base) + " " + qtest::shell_quote(in), &log);
        // qpdf exits with 3 when it succeeded with warnings, and the output file is still written,
        // so that status is accepted too.
        ASSERT_TRUE(status == 0 || status == 3) << log;
        // Makes sure the rewrite really holds object streams. Without them the rest could pass
        // while testing ordinary objects only.
        ASSERT_NE(qtest::read_file(in).find("/Type /ObjStm"), std::string::npos);
        std::string npages;
        ASSERT_EQ(qtest::run_command("qpdf --show-npages " + qtest::shell_quote(in), &npages), 0);
        // The captured output ends in a newline, at which atoi stops. Text that is not a number
        // would give 0, and the page count check that follows would then fail.
        const int want = std::atoi(npages.c_str());
        ASSERT_EQ(quirecut_page_count(in.c_str()), want) << quirecut_last_error();
        const std::string dir = tmp.file(std::string(name) + "-pages");
        ASSERT_EQ(quirecut_all(in.c_str(), dir.c_str()), 1) << quirecut_last_error();
        std::vector<std::string> outs;
        Lists lists;
        for (int p = 1; p <= want; p++) {
            char file[32];
            std::snprintf(file, sizeof file, "/page_%03d.pdf", p);
            outs.push_back(dir + file);
            lists.push_back({p});
        }
        qtest::expect_outputs_match(in, outs, lists);
    }
}

// Name widths follow the page count (quirecut_all) or the file count
// (quirecut_every_n), chosen once per call. Pages without /Parent keep each
// output small.
TEST(SplitNamesOnDisk, WidthsAt999And1000) {
    NEED_ORACLES();
    qtest::TempDir tmp;
    // These two counts sit on either side of the change in width: 999 pages give page_001.pdf to
    // page_999.pdf, while 1000 pages give page_0001.pdf from the very first file.
    for (int pages : {999, 1000}) {
        const std::string in = tmp.file("in" + std::to_string(pages) + ".pdf");
        qtest::write_file(in, qtest::tree_pdf(pages, false));
        const std::string dir = tmp.file("d" + std::to_string(pages));
        ASSERT_EQ(quirecut_all(in.c_str(), dir.c_str()), 1) << quirecut_last_error();
        std::set<std::string> want;
        std::vector<std::string> outs;
        Lists lists;
        for (int i = 1; i <= pages; i++) {
            char name[32];
            // The width depends on the total and not on i, so page 1 of 1000 is page_0001.pdf.
            // Names of one width keep the files in page order when sorted by name.
            std::snprintf(name, sizeof name, pages < 1000 ? "page_%03d.pdf" : "page_%04d.pdf", i);
            want.insert(name);
            outs.push_back(dir + "/" + name);
            lists.push_back({i});
        }
        EXPECT_EQ(listing(dir), want);
        qtest::expect_outputs_match(in, outs, lists);
    }
    // Reuses the 1000-page input that the second round of the loop wrote, so the file name must
    // match the one built there.
    const std::string in = tmp.file("in1000.pdf");
    const std::string dir = tmp.file("n1");
    // Chunks of one page make 1000 files, which puts the file count at the same boundary as the
    // page count above.
    ASSERT_EQ(quirecut_every_n(in.c_str(), 1, dir.c_str()), 1) << quirecut_last_error();
    std::set<std::string> want;
    std::vector<std::string> outs;
    for (int i = 1; i <= 1000; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "split_%04d.pdf", i);
        want.insert(name);
        outs.push_back(dir + "/" + name);
    }
    EXPECT_EQ(listing(dir), want);
    // An empty string means qpdf had nothing to report. These files are not rendered; the same
    // input's pages were already compared one by one in the loop.
    EXPECT_EQ(qtest::qpdf_check_files(outs), "");
}

// A file that cannot be written stops a multi-file operation there: the
// files before it stay, later ones are never attempted.
TEST(SplitStops, AtTheFirstFileThatFails) {
    NEED_ORACLES();
    qtest::TempDir tmp;
    const std::string in = tmp.file("in3.pdf");
    qtest::write_file(in, qtest::tree_pdf(3));
    const std::string dir = tmp.file("out");
    // A directory sitting at the output name makes opening it for writing fail, even for a user
    // whom file permissions would not stop. create_directories makes dir on the way, so the
    // operation also starts with an existing directory.
    fs::create_directories(dir + "/page_002.pdf");
    EXPECT_EQ(quirecut_all(in.c_str(), dir.c_str()), 0);
    EXPECT_EQ(std::string(quirecut_last_error()), "Cannot open output file '" + dir + "/page_002.pdf' for writing");
    EXPECT_FALSE(exists(dir + "/page_003.pdf"));
    // The file written before the stop must be complete and correct, not merely present.
    qtest::expect_outputs_match(in, {dir + "/page_001.pdf"}, {{1}});

    // 10000 pages: five-digit page names, four digits (and more) for the
    // 10000 chunks of quirecut_every_n; the second file fails in both.
    const std::string big = tmp.file("in10000.pdf");
    qtest::write_file(big, qtest::tree_pdf(10000, false));
    const std::string pages_dir = tmp.file("p10000");
    // The planted name must have exactly the width that the operation uses. With page_0002.pdf
    // nothing would block the run, and it would go on to write all 10000 files.
    fs::create_directories(pages_dir + "/page_00002.pdf");
    EXPECT_EQ(quirecut_all(big.c_str(), pages_dir.c_str()), 0);
    EXPECT_EQ(std::string(quirecut_last_error()),
              "Cannot open output file '" + pages_dir + "/page_00002.pdf' for writing");
    // The second name is the planted directory, not an output. Two entries show that the run ended
    // there.
    EXPECT_EQ(listing(pages_dir), (std::set<std::string>{"page_00001.pdf", "page_00002.pdf"}));
    const std::string chunk_dir = tmp.file("c10000");
    fs::create_directories(chunk_dir + "/split_0002.pdf");
    EXPECT_EQ(quirecut_every_n(big.c_str(), 1, chunk_dir.c_str()), 0);
    // As above, the second entry is the planted directory, and split_0001.pdf is the one file
    // written.
    EXPECT_EQ(listing(chunk_dir), (std::set<std::string>{"split_0001.pdf", "split_0002.pdf"}));
    qtest::expect_outputs_match(big, {pages_dir + "/page_00001.pdf", chunk_dir + "/split_0001.pdf"}, {{1}, {1}});
}

TEST(SplitDirectories, SeparatorsAndTrailingSeparators) {
    QC_NEED_TOOL("qpdf");
    qtest::TempDir tmp;
    const std::string in = tmp.file("in.pdf");
    qtest::write_file(in, qtest::tree_pdf(2));
    const std::string base = tmp.path().string();
    for (const char *suffix : {"out", "out/", "out\\", "out//"}) {
        // The four suffixes all lead to the same directory. It is removed first so that each round
        // has to create it and cannot pass on files left by the round before.
        fs::remove_all(base + "/out");
        ASSERT_EQ(quirecut_all(in.c_str(), (base + "/" + suffix).c_str()), 1) << suffix << quirecut_last_error();
        EXPECT_EQ(listing(base + "/out"), (std::set<std::string>{"page_001.pdf", "page_002.pdf"})) << suffix;
        EXPECT_EQ(qtest::qpdf_check_files({base + "/out/page_001.pdf", base + "/out/page_002.pdf"}), "");
    }
    // Backslashes separate too: the files land in the a/b just created.
    ASSERT_EQ(quirecut_every_n(in.c_str(), 1, (base + "/a\\b").c_str()), 1) << quirecut_last_error();
    EXPECT_EQ(listing(base + "/a/b"), (std::set<std::string>{"split_001.pdf", "split_002.pdf"}));
    // On POSIX systems a backslash is an ordinary file name character, so passing the path through
    // unchanged would have made one directory literally called a\b.
    EXPECT_FALSE(exists(base + "/a\\b"));
    // Missing parents are made.
    ASSERT_EQ(quirecut_all(in.c_str(), (base + "/x/y/z").c_str()), 1) << quirecut_last_error();
    EXPECT_EQ(listing(base + "/x/y/z").size(), 2u);
}

TEST(SplitDirectories, FailedLoadCreatesNothing) {
    qtest::TempDir tmp;
    const std::string junk = tmp.file("junk.pdf");
    qtest::write_file(junk, "this is not a PDF file at all");
    // Two ways to fail a load: a file that is not there, and one that opens but holds no PDF. Both
    // must fail before any output directory is made, and the second round can reuse the same dir
    // name because the first left nothing behind.
    for (const std::string &in : {tmp.file("missing.pdf"), junk}) {
        const std::string dir = tmp.file("never");
        EXPECT_EQ(quirecut_all(in.c_str(), dir.c_str()), 0);
        EXPECT_NE(std::string(quirecut_last_error()).find(in), std::string::npos) << quirecut_last_error();
        EXPECT_FALSE(exists(dir));
        // The nested path shows that the parent is not left behind either: creating deeper would
        // first have made dir, which is checked next.
        EXPECT_EQ(quirecut_every_n(in.c_str(), 2, (dir + "/deeper").c_str()), 0);
        EXPECT_FALSE(exists(dir));
    }
}

TEST(SplitMessages, ChecksInOrder) {
    qtest::TempDir tmp;
    const std::string in = tmp.file("in3.pdf");
    qtest::write_file(in, qtest::tree_pdf(3));
    const std::string missing = tmp.file("missing.pdf");
    const std::string out = tmp.file("out.pdf");
    const std::string dir = tmp.file("dir");
    const std::string cannot_open = "Cannot open input file '" + missing + "'";
    // all3 has four entries but covers just the three pages, so removal must count distinct pages
    // to find 0 remaining. l10 starts with a valid page, so its bad entry is found only when the
    // whole list is checked.
    const int l1[] = {1}, l14[] = {1, 4}, l0[] = {0}, all3[] = {3, 1, 2, 2}, l10[] = {1, 0}, l4[] = {4};
    const char *i = in.c_str(), *m = missing.c_str(), *o = out.c_str(), *d = dir.c_str();
    // Many calls are wrong in more than one way, and the message tells which check runs first.
    // quirecut_every_n(m, 0, nullptr) has a bad size, a missing input and no directory, and must
    // report the size. quirecut_range(m, 0, 1, o) must report the missing file before the bad
    // range. Reordering checks in the library therefore breaks cases here.
    struct Case {
        std::function<int()> call;
        std::string message;
    } cases[] = {
        {[&] { return quirecut_all(i, nullptr); }, "NULL or empty output directory"},
        {[&] { return quirecut_all(m, ""); }, "NULL or empty output directory"},
        {[&] { return quirecut_all(m, d); }, cannot_open},
        {[&] { return quirecut_range(m, 0, 1, o); }, cannot_open},
        {[&] { return quirecut_range(i, 0, 2, o); }, "Invalid page range 0 to 2 (document has 3 pages)"},
        {[&] { return quirecut_range(i, 2, 1, o); }, "Invalid page range 2 to 1 (document has 3 pages)"},
        {[&] { return quirecut_range(i, 1, 4, o); }, "Invalid page range 1 to 4 (document has 3 pages)"},
        {[&] { return quirecut_range(i, 1, 3, nullptr); }, "NULL or empty output path"},
        {[&] { return quirecut_range(i, 1, 3, ""); }, "NULL or empty output path"},
        {[&] { return quirecut_pages(m, l1, 0, o); }, "Invalid page array or page count <= 0"},
        {[&] { return quirecut_pages(m, nullptr, 1, o); }, "Invalid page array or page count <= 0"},
        {[&] { return quirecut_pages(m, l1, 1, o); }, cannot_open},
        {[&] { return quirecut_pages(i, l14, 2, o); }, "Page index 4 out of range (document has 3 pages)"},
        {[&] { return quirecut_pages(i, l0, 1, o); }, "Page index 0 out of range (document has 3 pages)"},
        {[&] { return quirecut_pages(i, l1, 1, nullptr); }, "NULL or empty output path"},
        {[&] { return quirecut_every_n(m, 0, nullptr); }, "Invalid chunk size n = 0 (must be >= 1)"},
        {[&] { return quirecut_every_n(i, -5, d); }, "Invalid chunk size n = -5 (must be >= 1)"},
        {[&] { return quirecut_every_n(m, 2, nullptr); }, "NULL or empty output directory"},
        {[&] { return quirecut_every_n(m, 2, ""); }, "NULL or empty output directory"},
        {[&] { return quirecut_every_n(m, 2, d); }, cannot_open},
        {[&] { return quirecut_remove(m, l10, 2, o); }, cannot_open},
        {[&] { return quirecut_remove(i, all3, 4, o); }, "Cannot remove all pages from PDF (0 pages remaining)"},
        {[&] { return quirecut_remove(i, l10, 2, o); }, "Page index 0 out of range (1..3)"},
        {[&] { return quirecut_remove(i, l4, 1, o); }, "Page index 4 out of range (1..3)"},
        {[&] { return quirecut_remove(i, nullptr, 0, ""); }, "NULL or empty output path"},
    };
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; k++) {
        // The call has to come directly before the message is read, since quirecut_last_error
        // reflects the latest operation. The index k in the next check tells apart cases that
        // share a message.
        EXPECT_EQ(cases[k].call(), 0) << cases[k].message;
        EXPECT_EQ(std::string(quirecut_last_error()), cases[k].message) << k;
    }
    // None of them wrote or created anything.
    EXPECT_FALSE(exists(out));
    // Several cases fail while holding a usable output path or directory, so this also shows that
    // the checks run before anything is created.
    EXPECT_FALSE(exists(dir));
    // Success empties the error text again.
    ASSERT_EQ(quirecut_range(i, 1, 1, o), 1);
    EXPECT_STREQ(quirecut_last_error(), "");
}

}  // namespace
