// The exported interface: error-text conventions, the read phase of loading,
// releasing documents, and the dynamic symbol table of the shared library.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>

#include "doc.hpp"
#include "error.hpp"
#include "load/load.hpp"
#include "oracles.hpp"
#include "pdf_builder.hpp"
#include "quirecut.h"

using namespace quirecut;

namespace {

// True when the record matches an empty one in each field compared here, so the tests can tell a
// full release from a partial one. A field added to PdfDoc has to be added here too, or a stale
// value in it goes unnoticed.
bool is_zero_record(const PdfDoc &d) {
    return !d.data && d.len == 0 && d.root == 0 && d.encrypted == 0 && d.objs.empty() && d.obj_bufs.empty() &&
           d.pages.empty() && d.catalog == 0 && d.max_obj == 0 && d.first_by_num.empty();
}

TEST(ErrorText, SameAddressAndEmptiedBySuccess) {
    // The pointer is kept across the calls below. Later checks read through it, so they hold only
    // while the message stays in one buffer that is rewritten in place.
    const char *e = quirecut_last_error();
    EXPECT_EQ(quirecut_page_count(nullptr), -1);
    EXPECT_STREQ(quirecut_last_error(), "NULL input path");
    EXPECT_EQ(quirecut_last_error(), e);
    EXPECT_EQ(quirecut_init(), 1);
    EXPECT_STREQ(e, "");
    // Puts text back in the buffer; without this failure the empty string after cleanup would
    // prove nothing, since init had already emptied it.
    EXPECT_EQ(quirecut_page_count(nullptr), -1);
    quirecut_cleanup();
    EXPECT_STREQ(e, "");
    EXPECT_EQ(quirecut_init(), 1);
    EXPECT_EQ(quirecut_init(), 1);
}

TEST(ErrorText, LongMessageIsCutAt1023) {
    std::string path = "/nonexistent/" + std::string(2000 - 13, 'x');
    ASSERT_EQ(path.size(), 2000u);
    EXPECT_EQ(quirecut_page_count(path.c_str()), -1);
    EXPECT_EQ(std::strlen(quirecut_last_error()), 1023u);
    // The prefix is 24 characters, so a cut at 1023 keeps 999 characters of the path and the
    // closing quote is never reached.
    std::string want = "Cannot open input file '" + path;
    EXPECT_EQ(std::string(quirecut_last_error()), want.substr(0, 1023));
}

TEST(ReadPhase, Failures) {
    qtest::TempDir dir;
    // Nine bytes here and ten in the next file sit on either side of the size limit.
    qtest::write_file(dir.file("nine"), "%PDF-1.4\n");
    qtest::write_file(dir.file("ten"), "%PDF-1.4\n\n");
    struct Case {
        std::string path;
        std::string message;
    } cases[] = {
        {dir.file("missing.pdf"), "Cannot open input file '" + dir.file("missing.pdf") + "'"},
        {dir.file("nine"), "File too short to be a valid PDF: '" + dir.file("nine") + "'"},
        {"/dev/null", "File too short to be a valid PDF: '/dev/null'"},
        {dir.path().string(), "Failed to read input file '" + dir.path().string() + "'"},
    };
    for (const auto &c : cases) {
        PdfDoc doc;
        EXPECT_EQ(doc_load(c.path.c_str(), &doc), -1) << c.path;
        EXPECT_STREQ(quirecut::g_err, c.message.c_str());
        // Called after a failed load as well, because a failure can leave fields set: the ten-byte
        // case below still has len 10.
        doc_free(&doc);
        EXPECT_TRUE(is_zero_record(doc));
    }
    // Ten bytes pass the read phase; the load then fails later, not on size.
    PdfDoc doc;
    EXPECT_EQ(doc_load(dir.file("ten").c_str(), &doc), -1);
    EXPECT_EQ(std::string(quirecut::g_err).find("File too short"), std::string::npos);
    EXPECT_EQ(doc.len, 10);
    doc_free(&doc);
    EXPECT_TRUE(is_zero_record(doc));
}

TEST(ReadPhase, FifoDoesNotBlock) {
    qtest::TempDir dir;
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The FIFO has no writer, so an ordinary blocking open for reading would wait forever and hang
    // the test. The expected message shows it treated as an input with too few bytes.
    EXPECT_EQ(quirecut_page_count(fifo.c_str()), -1);
    EXPECT_EQ(std::string(quirecut_last_error()), "File too short to be a valid PDF: '" + fifo + "'");
}

TEST(DocRecord, FreeReleasesTables) {
    PdfDoc doc;
    // Releasing a record that was never loaded must be harmless.
    doc_free(&doc);
    EXPECT_TRUE(is_zero_record(doc));
    for (int i = 1; i <= 300; i++) {
        ObjEntry e;
        e.num = i;
        doc.objs.push_back(e);
    }
    doc.pages.push_back(PageEntry{});
    doc.obj_bufs.push_back(TextBuf(static_cast<uint8_t *>(std::malloc(8))));
    ASSERT_EQ(doc.obj_count(), 300);
    EXPECT_EQ(doc.page_count(), 1);
    doc_free(&doc);
    EXPECT_TRUE(is_zero_record(doc));
    // An empty vector can still hold its storage, as after clear(), so zero capacity is checked
    // separately to show that the memory for the 300 entries was given back.
    EXPECT_EQ(doc.objs.capacity(), 0u);
}

// The shared library exports exactly the nine functions and nothing else.
TEST(SharedLibrary, ExportsExactlyTheNineFunctions) {
    QC_NEED_TOOL("nm");
    std::string out;
    ASSERT_EQ(qtest::run_command(std::string("nm -D --defined-only ") + QUIRECUT_SHARED_LIB, &out), 0) << out;
    std::set<std::string> names;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string addr, type, name;
        // A line such as "0000 T quirecut_init" splits into address, type and name; one with fewer
        // than three fields leaves name empty and is skipped.
        f >> addr >> type >> name;
        if (name.empty()) continue;
        // Version-definition symbols that the linker adds are not code.
        if (type == "A") continue;
        names.insert(name);
    }
    std::set<std::string> want = {"quirecut_init",    "quirecut_cleanup", "quirecut_last_error",
                                  "quirecut_page_count", "quirecut_all",  "quirecut_range",
                                  "quirecut_pages",   "quirecut_every_n", "quirecut_remove"};
    // Comparing whole sets fails on a missing export as well as an extra one, whatever order nm
    // prints them in.
    EXPECT_EQ(names, want) << out;
}

}  // namespace
