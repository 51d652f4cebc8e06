// The document library (quirecut_doc.h): opening from files and memory,
// failure classes and messages, single outputs to a path, a descriptor and
// memory, multi-file splits with their names, overwrite and safety rules,
// progress, threads, and the shared library's symbol table.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "docapi/docapi.hpp"
#include "oracles.hpp"
#include "pdf_builder.hpp"
#include "quirecut.h"
#include "quirecut_doc.h"

namespace fs = std::filesystem;

namespace {

// A handle that frees itself.
struct Handle {
    // The document is created with the struct and freed by its destructor, which also runs when a
    // failing ASSERT_ returns early from a test. A copy of the struct would free the same document
    // twice, so tests pass the handle on through the conversion below and do not copy it.
    quirecut_doc *h = quirecut_doc_new();
    ~Handle() { quirecut_doc_free(h); }
    // Lets a Handle stand wherever the C functions take a quirecut_doc pointer. Ownership stays
    // with the struct, so the pointer must not be kept longer than the Handle lives.
    operator quirecut_doc *() const { return h; }
};

// Owns the list that a split call stores through &list. One object serves one call: a second call
// would overwrite the pointer and the first list would not be freed, which is why tests declare w,
// w2, w3 side by side. Failed calls can hand back an empty list as well, and it is freed the same
// way.
struct FileList {
    quirecut_file_list *list = nullptr;
    ~FileList() { quirecut_file_list_free(list); }
    // Copies the names, so the result stays valid after the list is freed. A call that stored no
    // list gives an empty vector, which then shows up as a plain mismatch in the test instead of a
    // crash.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (size_t i = 0; list != nullptr && i < list->count; i++) out.push_back(list->files[i].name);
        return out;
    }
};

// Options for tests that change one or two fields. A bare struct would hold indeterminate values,
// and the library checks struct_size, so each record starts from the init function.
quirecut_write_options defaults() {
    quirecut_write_options o;
    quirecut_write_options_init(&o);
    return o;
}

// The length is passed along because PDF data can contain zero bytes, at which a plain C string
// would end. The bytes are copied; the target's buffer still has to be freed by the caller.
std::string bytes_of(const quirecut_target &t) { return std::string(static_cast<const char *>(t.data), t.size); }

// The output of pages as memory through the library.
std::string extract_memory(quirecut_doc *h, const std::vector<int32_t> &pages, const quirecut_write_options *o = nullptr) {
    // Zeroed so that data is null unless the call sets it; after a failure the function returns an
    // empty string. The status is tested with EXPECT_ because ASSERT_ cannot be used in a function
    // that returns a value.
    quirecut_target t{};
    t.kind = QUIRECUT_TO_MEMORY;
    EXPECT_EQ(quirecut_doc_extract(h, pages.data(), pages.size(), o, &t), QUIRECUT_OK) << quirecut_doc_error(h);
    std::string s = t.data != nullptr ? bytes_of(t) : std::string();
    // The bytes were copied into s before this. The buffer came from the library and goes back
    // through the library's own free function.
    quirecut_free(t.data);
    return s;
}

// Directory iteration has no fixed order, so names are sorted before they are compared with a
// literal list. The order is by byte value: "Page_005.pdf" comes before "notes.pdf", and expected
// lists must be written that way.
std::vector<std::string> sorted_entries(const std::string &dir) {
    std::vector<std::string> v;
    for (const auto &e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
}

// Text of each page of a PDF file by pdftotext, one string per page.
std::vector<std::string> page_texts(const std::string &path) {
    // The trailing "-" sends the text to standard output, where run_command collects it.
    std::string out;
    qtest::run_command("pdftotext -layout " + qtest::shell_quote(path) + " -", &out);
    std::vector<std::string> pages;
    std::string cur;
    for (char c : out) {
        // pdftotext ends each page with a form feed, so a page is stored when its form feed
        // arrives. Spaces and line feeds are dropped below to be independent of the layout: "Page
        // 4" is compared as "Page4". Text after the last form feed would not be returned.
        if (c == '\f') {
            pages.push_back(cur);
            cur.clear();
        } else if (c != '\n' && c != ' ') {
            cur += c;
        }
    }
    return pages;
}

// Two sets are built and compared: the function names found in the header's text and the names in
// the shared library's dynamic symbol table. An export missing from the header fails the test just
// as a declared function without an export does.
TEST(DocLibrary, ExportsExactlyTheFunctionsOfItsHeader) {
    QC_NEED_TOOL("nm");
    // The header's declarations are the list.
    std::set<std::string> want;
    std::ifstream header(std::string(QUIRECUT_SOURCE_DIR) + "/include/quirecut_doc.h");
    std::string text((std::istreambuf_iterator<char>(header)), std::istreambuf_iterator<char>());
    // Each declaration: QUIRECUT_DOC_API, the result type, the name, "(".
    for (size_t at = text.find("QUIRECUT_DOC_API "); at != std::string::npos;
         at = text.find("QUIRECUT_DOC_API ", at + 1)) {
        // The name is found from its right end: starting at the parenthesis, the scan walks back
        // over letters, digits and underscores. In a declaration that ends in "quirecut_doc_free("
        // it stops at the character before the q, whatever the result type looks like.
        size_t paren = text.find('(', at);
        size_t begin = paren;
        while (begin > at && (std::isalnum(static_cast<unsigned char>(text[begin - 1])) || text[begin - 1] == '_')) begin--;
        // An occurrence of the macro that is not followed by a quirecut_ function name, such as a
        // definition of the macro itself, is passed over here.
        if (paren != std::string::npos && text.compare(begin, 9, "quirecut_") == 0)
            want.insert(text.substr(begin, paren - begin));
    }
    // Stops early when the header could not be read or the macro was renamed. Otherwise an almost
    // empty list would be reported as a long and misleading difference between the sets.
    ASSERT_GE(want.size(), 20u);
    std::string out;
    ASSERT_EQ(qtest::run_command(std::string("nm -D --defined-only ") + QUIRECUT_DOC_SHARED_LIB, &out), 0) << out;
    std::set<std::string> names;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string addr, type, name;
        // With --defined-only each line holds an address, a type letter and a name. Type A marks
        // absolute symbols, such as the names of symbol versions; they are no functions and are
        // left out.
        f >> addr >> type >> name;
        if (!name.empty() && type != "A") names.insert(name);
    }
    EXPECT_EQ(names, want) << out;
    std::string deps;
    // Programs linked against the library record this soname and look for it when they start, so
    // changing it breaks binaries that are already built.
    ASSERT_EQ(qtest::run_command(std::string("readelf -d ") + QUIRECUT_DOC_SHARED_LIB, &deps), 0);
    EXPECT_NE(deps.find("Library soname: [libquirecut_doc.so.1]"), std::string::npos) << deps;
}

TEST(DocOpen, FileAndMemoryGiveTheSameDocument) {
    qtest::TempDir dir;
    const std::string pdf = qtest::simple_pdf(5);
    qtest::write_file(dir.file("in.pdf"), pdf);
    Handle a, b;
    // Without an open document the count is -1 rather than 0, and a null handle is answered the
    // same way.
    EXPECT_EQ(quirecut_doc_page_count(a), -1);
    EXPECT_EQ(quirecut_doc_page_count(nullptr), -1);
    ASSERT_EQ(quirecut_doc_open_file(a, dir.file("in.pdf").c_str(), nullptr), QUIRECUT_OK) << quirecut_doc_error(a);
    ASSERT_EQ(quirecut_doc_open_memory(b, pdf.data(), pdf.size(), "mem.pdf", nullptr), QUIRECUT_OK);
    EXPECT_EQ(quirecut_doc_page_count(a), 5);
    EXPECT_EQ(quirecut_doc_page_count(b), 5);
    EXPECT_EQ(quirecut_doc_status(a), QUIRECUT_OK);
    EXPECT_STREQ(quirecut_doc_error(a), "");
    // The two documents were opened under different names, one by path and one as "mem.pdf". Equal
    // bytes therefore also require that the source name leaves no trace in the output.
    EXPECT_EQ(extract_memory(a, {2, 5}), extract_memory(b, {2, 5}));
    // The starting values differ from the expected results, so an out parameter that the call
    // fails to set is noticed.
    int encrypted = -1, owner = -1;
    uint32_t perms = 0;
    EXPECT_EQ(quirecut_doc_encryption(a, &encrypted, &owner, &perms), QUIRECUT_OK);
    EXPECT_EQ(encrypted, 0);
    // An unencrypted document reports each permission bit as set.
    EXPECT_EQ(perms, 0xFFFFFFFFu);
}

TEST(DocOpen, BorrowedMemoryIsReadInPlace) {
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("pdftotext");
    qtest::TempDir dir;
    // Not const, because the test edits the bytes later. It is declared before the handles so that
    // it is destroyed after them: the borrowed document must not outlive the memory it reads from.
    std::string pdf = qtest::simple_pdf(5);
    Handle copied, borrowed;
    ASSERT_EQ(quirecut_doc_open_memory(copied, pdf.data(), pdf.size(), "mem.pdf", nullptr), QUIRECUT_OK);
    ASSERT_EQ(quirecut_doc_open_memory_borrowed(borrowed, pdf.data(), pdf.size(), "mem.pdf", nullptr), QUIRECUT_OK)
        << quirecut_doc_error(borrowed);
    EXPECT_EQ(quirecut_doc_page_count(borrowed), 5);
    EXPECT_EQ(extract_memory(borrowed, {2, 5}), extract_memory(copied, {2, 5}));
    // The borrowed document reads the caller's bytes where they are: page
    // 3's text changed there (same length) is in its next output, not in
    // that of the copy.
    const size_t at = pdf.find("(Page 3)");
    ASSERT_NE(at, std::string::npos);
    // Both strings are 8 bytes long. The buffer is therefore not reallocated, which would leave
    // the borrowed document with a stale pointer, and the offsets in the cross-reference table
    // still match.
    pdf.replace(at, 8, "(Page Z)");
    qtest::write_file(dir.file("borrowed.pdf"), extract_memory(borrowed, {3}));
    qtest::write_file(dir.file("copied.pdf"), extract_memory(copied, {3}));
    EXPECT_TRUE(qtest::qpdf_check(dir.file("borrowed.pdf")).ok()) << qtest::qpdf_check(dir.file("borrowed.pdf")).output;
    EXPECT_EQ(page_texts(dir.file("borrowed.pdf")), std::vector<std::string>{"PageZ"});
    EXPECT_EQ(page_texts(dir.file("copied.pdf")), std::vector<std::string>{"Page3"});
    // Failures are those of the copying open; a failed open holds nothing.
    Handle h;
    EXPECT_EQ(quirecut_doc_open_memory_borrowed(h, "xx", 2, "buffer.pdf", nullptr), QUIRECUT_E_NOT_PDF);
    EXPECT_NE(std::string(quirecut_doc_error(h)).find("buffer.pdf"), std::string::npos) << quirecut_doc_error(h);
    EXPECT_EQ(quirecut_doc_page_count(h), -1);
    // A null pointer with a length of 5 is a bad argument. A null pointer with length 0 counts as
    // an empty buffer and gives "not a PDF" instead, as the copying open shows further down.
    EXPECT_EQ(quirecut_doc_open_memory_borrowed(h, nullptr, 5, nullptr, nullptr), QUIRECUT_E_BAD_ARGUMENT);
}

// Each failure is checked in four ways: the returned status, the status kept on the handle, the
// message, which must contain the path and for some cases the system's reason, and the page count,
// which must stay at -1.
TEST(DocOpen, FailuresAreClassifiedAndNamed) {
    qtest::TempDir dir;
    qtest::write_file(dir.file("junk.pdf"), std::string(200, 'x'));
    qtest::write_file(dir.file("short.pdf"), "%PDF");
    struct Case {
        std::string path;
        quirecut_status status;
        const char *reason;  // in the message, or null
    } cases[] = {
        {dir.file("missing.pdf"), QUIRECUT_E_NOT_FOUND, "No such file or directory"},
        {dir.file("junk.pdf/x.pdf"), QUIRECUT_E_NOT_FOUND, "Not a directory"},
        {dir.path().string(), QUIRECUT_E_IS_DIRECTORY, "Is a directory"},
        {dir.file("junk.pdf"), QUIRECUT_E_NOT_PDF, nullptr},
        {dir.file("short.pdf"), QUIRECUT_E_NOT_PDF, nullptr},
    };
    for (const Case &c : cases) {
        // A new handle for each case, so that neither status nor message can be left over from the
        // case before.
        Handle h;
        EXPECT_EQ(quirecut_doc_open_file(h, c.path.c_str(), nullptr), c.status) << c.path;
        EXPECT_EQ(quirecut_doc_status(h), c.status);
        const std::string msg = quirecut_doc_error(h);
        EXPECT_NE(msg.find(c.path), std::string::npos) << msg;
        if (c.reason != nullptr) {
            EXPECT_NE(msg.find(c.reason), std::string::npos) << msg;
        }
        EXPECT_EQ(quirecut_doc_page_count(h), -1);
    }
    Handle h;
    EXPECT_EQ(quirecut_doc_open_file(h, nullptr, nullptr), QUIRECUT_E_BAD_ARGUMENT);
    // The file named in the next calls is not a PDF and would give QUIRECUT_E_NOT_PDF if it were
    // judged first. The expected bad argument shows that the options record is checked before the
    // content of the file.
    quirecut_open_options oo;
    quirecut_open_options_init(&oo);
    oo.struct_size = sizeof oo + 1;  // from a newer header
    EXPECT_EQ(quirecut_doc_open_file(h, dir.file("junk.pdf").c_str(), &oo), QUIRECUT_E_BAD_ARGUMENT);
    // Zero is what a record has that was cleared but not passed through the init function.
    oo.struct_size = 0;
    EXPECT_EQ(quirecut_doc_open_file(h, dir.file("junk.pdf").c_str(), &oo), QUIRECUT_E_BAD_ARGUMENT);
    EXPECT_EQ(quirecut_doc_open_memory(h, "xx", 2, "buffer.pdf", nullptr), QUIRECUT_E_NOT_PDF);
    EXPECT_NE(std::string(quirecut_doc_error(h)).find("buffer.pdf"), std::string::npos) << quirecut_doc_error(h);
    // An empty buffer, even with a null pointer, is treated as content that is not a PDF. No name
    // is given either, so the message has to be made without one.
    EXPECT_EQ(quirecut_doc_open_memory(h, nullptr, 0, nullptr, nullptr), QUIRECUT_E_NOT_PDF);
    // With no handle there is nowhere to store a status or a message; the return value is the
    // whole report.
    EXPECT_EQ(quirecut_doc_open_file(nullptr, "x", nullptr), QUIRECUT_E_BAD_ARGUMENT);
    // A failed open leaves no document; a good one clears the record.
    const std::string pdf = qtest::simple_pdf(2);
    ASSERT_EQ(quirecut_doc_open_memory(h, pdf.data(), pdf.size(), nullptr, nullptr), QUIRECUT_OK);
    EXPECT_STREQ(quirecut_doc_error(h), "");
    EXPECT_STREQ(quirecut_status_name(QUIRECUT_E_NOT_FOUND), "not found");
}

TEST(DocOutputs, PathDescriptorAndMemoryHoldTheSameBytes) {
    qtest::TempDir dir;
    qtest::write_file(dir.file("in.pdf"), qtest::simple_pdf(6));
    Handle h;
    ASSERT_EQ(quirecut_doc_open_file(h, dir.file("in.pdf").c_str(), nullptr), QUIRECUT_OK);
    // Neither ascending nor adjacent, so an output that sorted the pages would be caught by the
    // text check at the end.
    const std::vector<int32_t> pages = {4, 2, 5};
    const std::string mem = extract_memory(h, pages);
    ASSERT_GT(mem.size(), 100u);

    quirecut_target t{};
    t.kind = QUIRECUT_TO_PATH;
    const std::string out = dir.file("out.pdf");
    t.path = out.c_str();
    ASSERT_EQ(quirecut_doc_extract(h, pages.data(), pages.size(), nullptr, &t), QUIRECUT_OK) << quirecut_doc_error(h);
    // The size is reported for a path target too, although no data pointer is handed back.
    EXPECT_EQ(t.size, mem.size());
    EXPECT_EQ(qtest::read_file(out), mem);

    // A descriptor is written at its current position and left open.
    const std::string fd_path = dir.file("fd.bin");
    int fd = ::open(fd_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Moves the position to 4 before the library writes. A seek to the start or a truncation by
    // the library would destroy these bytes.
    ASSERT_EQ(::write(fd, "HEAD", 4), 4);
    quirecut_target f{};
    f.kind = QUIRECUT_TO_FD;
    f.fd = fd;
    ASSERT_EQ(quirecut_doc_extract(h, pages.data(), pages.size(), nullptr, &f), QUIRECUT_OK) << quirecut_doc_error(h);
    // This write works only if the library left the descriptor open, and the text lands right
    // behind the PDF only if the position advanced by the size of the output.
    EXPECT_EQ(::write(fd, "TAIL", 4), 4);
    ::close(fd);
    EXPECT_EQ(qtest::read_file(fd_path), "HEAD" + mem + "TAIL");

    // What an independent reader sees: a clean file whose pages are 4, 2, 5.
    QC_NEED_TOOL("qpdf");
    // One of the three outputs is enough for the outside tools, since the comparisons above have
    // shown that their bytes are equal.
    EXPECT_TRUE(qtest::qpdf_check(out).ok()) << qtest::qpdf_check(out).output;
    QC_NEED_TOOL("pdftotext");
    EXPECT_EQ(page_texts(out), (std::vector<std::string>{"Page4", "Page2", "Page5"}));
}

// By default a write to a pipe without a reader raises SIGPIPE, which ends the process. Reaching
// the checks below is thus part of what is tested.
TEST(DocOutputs, ABrokenPipeFailsTheCallNotTheProcess) {
    Handle h;
    const std::string pdf = qtest::simple_pdf(3);
    ASSERT_EQ(quirecut_doc_open_memory(h, pdf.data(), pdf.size(), nullptr, nullptr), QUIRECUT_OK);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);  // no reader
    quirecut_target t{};
    t.kind = QUIRECUT_TO_FD;
    t.fd = fds[1];
    const int32_t one[] = {1};
    EXPECT_EQ(quirecut_doc_extract(h, one, 1, nullptr, &t), QUIRECUT_E_WRITE);
    // A descriptor has no name, so the message carries its number, and the system's reason follows
    // as it does for paths.
    EXPECT_EQ(quirecut_doc_error(h), "Write error on file descriptor " + std::to_string(fds[1]) + ": Broken pipe");
    EXPECT_EQ(quirecut_doc_sys_errno(h), EPIPE);
    ::close(fds[1]);
    // No SIGPIPE is left pending for the caller.
    sigset_t pending;
    // If the library blocked the signal during its write and left it pending, it would be
    // delivered as soon as the caller unblocked it. The error return alone would not show that.
    sigemptyset(&pending);
    ASSERT_EQ(sigpending(&pending), 0);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

// The same four jobs are done twice, first by the functions of quirecut.h and then through a
// handle, and compared byte for byte. Directory names begin with "nine_" or "doc_" so that the two
// sets stay apart.
TEST(DocOutputs, FullOutputsAreTheNineFunctionsFiles) {
    qtest::TempDir dir;
    const std::string in = dir.file("in.pdf");
    qtest::write_file(in, qtest::tree_pdf(9));
    ASSERT_EQ(quirecut_all(in.c_str(), dir.file("nine_all").c_str()), 1) << quirecut_last_error();
    // Nine pages by four give parts of 4, 4 and 1 pages, so a short last part is compared as well.
    ASSERT_EQ(quirecut_every_n(in.c_str(), 4, dir.file("nine_every").c_str()), 1) << quirecut_last_error();
    // Page 2 is asked for twice and after page 7: repeats and order have to survive in both
    // interfaces. These functions take int, the document library takes int32_t, hence the second
    // pair of arrays further down.
    const int pages[] = {7, 2, 2};
    ASSERT_EQ(quirecut_pages(in.c_str(), pages, 3, dir.file("nine_pages.pdf").c_str()), 1) << quirecut_last_error();
    const int removed[] = {1, 9};
    ASSERT_EQ(quirecut_remove(in.c_str(), removed, 2, dir.file("nine_remove.pdf").c_str()), 1) << quirecut_last_error();

    Handle h;
    ASSERT_EQ(quirecut_doc_open_file(h, in.c_str(), nullptr), QUIRECUT_OK);
    quirecut_write_options o = defaults();
    // The equality of bytes is claimed for this mode, so the same options record goes into each of
    // the calls that follow.
    o.full = 1;
    FileList all, every;
    ASSERT_EQ(quirecut_doc_split(h, 1, dir.file("doc_all").c_str(), &o, &all.list), QUIRECUT_OK);
    ASSERT_EQ(quirecut_doc_split(h, 4, dir.file("doc_every").c_str(), &o, &every.list), QUIRECUT_OK);
    for (const char *kind : {"all", "every"}) {
        const std::string a = dir.file(std::string("nine_") + kind), b = dir.file(std::string("doc_") + kind);
        // The names are compared before the contents. The inner loop walks one directory only and
        // would not notice an extra file in the other.
        ASSERT_EQ(sorted_entries(a), sorted_entries(b)) << kind;
        for (const std::string &n : sorted_entries(a))
            EXPECT_EQ(qtest::read_file(a + "/" + n), qtest::read_file(b + "/" + n)) << kind << " " << n;
    }
    const int32_t p32[] = {7, 2, 2}, r32[] = {1, 9};
    quirecut_target t{};
    t.kind = QUIRECUT_TO_MEMORY;
    ASSERT_EQ(quirecut_doc_extract(h, p32, 3, &o, &t), QUIRECUT_OK);
    EXPECT_EQ(bytes_of(t), qtest::read_file(dir.file("nine_pages.pdf")));
    quirecut_free(t.data);
    // The target is cleared before it is used again; its data pointer still refers to memory that
    // has just been freed.
    t = quirecut_target{};
    t.kind = QUIRECUT_TO_MEMORY;
    ASSERT_EQ(quirecut_doc_remove(h, r32, 2, &o, &t), QUIRECUT_OK);
    EXPECT_EQ(bytes_of(t), qtest::read_file(dir.file("nine_remove.pdf")));
    quirecut_free(t.data);
}

TEST(DocOutputs, RemoveWritesTheOtherPagesInOrder) {
    Handle h;
    const std::string pdf = qtest::simple_pdf(5);
    ASSERT_EQ(quirecut_doc_open_memory(h, pdf.data(), pdf.size(), nullptr, nullptr), QUIRECUT_OK);
    // Order and repetition do not matter when removing: from five pages the set {1, 4} is taken
    // away, which leaves 2, 3 and 5. Counting the second 4 as another page would give a wrong
    // total.
    const int32_t removed[] = {4, 1, 4};
    quirecut_target t{};
    t.kind = QUIRECUT_TO_MEMORY;
    ASSERT_EQ(quirecut_doc_remove(h, removed, 3, nullptr, &t), QUIRECUT_OK) << quirecut_doc_error(h);
    EXPECT_EQ(bytes_of(t), extract_memory(h, {2, 3, 5}));
    quirecut_free(t.data);
    // Nothing removed: every page.
    t = quirecut_target{};
    t.kind = QUIRECUT_TO_MEMORY;
    // A null list is accepted here because its count is 0. The same empty list is an error for
    // extract, which would be left with no page to write.
    ASSERT_EQ(quirecut_doc_remove(h, nullptr, 0, nullptr, &t), QUIRECUT_OK);
    EXPECT_EQ(bytes_of(t), extract_memory(h, {1, 2, 3, 4, 5}));
    quirecut_free(t.data);
}

TEST(DocOutputs, BadCallsFailWithTheirClass) {
    Handle h;
    const std::string pdf = qtest::simple_pdf(3);
    // Shared by the calls that must fail before they allocate anything and by the one success at
    // the end, after which it is freed.
    quirecut_target mem{};
    mem.kind = QUIRECUT_TO_MEMORY;
    const int32_t one[] = {1};
    EXPECT_EQ(quirecut_doc_extract(h, one, 1, nullptr, &mem), QUIRECUT_E_BAD_ARGUMENT);  // nothing open
    EXPECT_STREQ(quirecut_doc_error(h), "No document is open");
    ASSERT_EQ(quirecut_doc_open_memory(h, pdf.data(), pdf.size(), nullptr, nullptr), QUIRECUT_OK);
    // The list {2, 4} begins with a valid page, so the check has to look past the first entry and
    // name the one at fault.
    const int32_t all[] = {1, 2, 3}, zero[] = {0}, four[] = {2, 4};
    struct Case {
        const char *what;
        bool remove;
        const int32_t *pages;
        size_t count;
        quirecut_status status;
        const char *message;
    } cases[] = {
        {"empty extract", false, nullptr, 0, QUIRECUT_E_BAD_PAGE, "No pages selected"},
        {"page 0", false, zero, 1, QUIRECUT_E_BAD_PAGE, "Page 0 is out of range (document has 3 pages)"},
        {"page 4", false, four, 2, QUIRECUT_E_BAD_PAGE, "Page 4 is out of range (document has 3 pages)"},
        {"remove all", true, all, 3, QUIRECUT_E_BAD_PAGE, "All 3 pages would be removed"},
        {"remove page 4", true, four, 2, QUIRECUT_E_BAD_PAGE, "Page 4 is out of range (document has 3 pages)"},
        {"null list", false, nullptr, 2, QUIRECUT_E_BAD_ARGUMENT, "NULL page list"},
    };
    // The table covers both ways of choosing pages. Wrong page numbers and empty selections belong
    // to one class of error and a null list with a count to another, so callers can tell bad input
    // from bad use of the interface.
    for (const Case &c : cases) {
        quirecut_target t{};
        t.kind = QUIRECUT_TO_MEMORY;
        quirecut_status s = c.remove ? quirecut_doc_remove(h, c.pages, c.count, nullptr, &t)
                                     : quirecut_doc_extract(h, c.pages, c.count, nullptr, &t);
        EXPECT_EQ(s, c.status) << c.what;
        EXPECT_STREQ(quirecut_doc_error(h), c.message) << c.what;
        // A failed call hands back no memory, so its caller has nothing to free.
        EXPECT_EQ(t.data, nullptr) << c.what;
    }
    // Malformed targets and options.
    quirecut_target bad{};
    const int seven = 7;  // what a C caller may store in the enum
    // C++ does not convert an int to the enum by itself, so the raw bytes are copied in. This
    // relies on the enum being at least as large as an int.
    std::memcpy(&bad.kind, &seven, sizeof seven);
    EXPECT_EQ(quirecut_doc_extract(h, one, 1, nullptr, &bad), QUIRECUT_E_BAD_ARGUMENT);
    bad.kind = QUIRECUT_TO_PATH;
    // The target was zeroed, so its path is null here: the right kind with nothing to write to.
    EXPECT_EQ(quirecut_doc_extract(h, one, 1, nullptr, &bad), QUIRECUT_E_BAD_ARGUMENT);
    EXPECT_EQ(quirecut_doc_extract(h, one, 1, nullptr, nullptr), QUIRECUT_E_BAD_ARGUMENT);
    bad.kind = QUIRECUT_TO_FD;
    // 1 << 20 is 1048576, a number no descriptor of this process has. The mistake is reported as a
    // bad argument and not as a failed write.
    bad.fd = 1 << 20;  // not open
    EXPECT_EQ(quirecut_doc_extract(h, one, 1, nullptr, &bad), QUIRECUT_E_BAD_ARGUMENT);
    EXPECT_NE(std::string(quirecut_doc_error(h)).find("Bad file descriptor"), std::string::npos) << quirecut_doc_error(h);
    quirecut_write_options o = defaults();
    o.struct_size = sizeof o + 8;  // from a newer header
    EXPECT_EQ(quirecut_doc_extract(h, one, 1, &o, &mem), QUIRECUT_E_BAD_ARGUMENT);
    o = defaults();
    // Not one of the defined modes. It is refused instead of being replaced silently by a default.
    o.object_streams = 3;
    EXPECT_EQ(quirecut_doc_extract(h, one, 1, &o, &mem), QUIRECUT_E_BAD_ARGUMENT);
    // A record of the first version (before `threads`) is read up to its size.
    o = defaults();
    // Sets the size to what it was when the record ended just before threads. The test depends on
    // the position of that field: a field inserted before it would change what callers built with
    // the old record appear to pass.
    o.struct_size = offsetof(quirecut_write_options, threads);
    EXPECT_EQ(quirecut_doc_extract(h, one, 1, &o, &mem), QUIRECUT_OK) << quirecut_doc_error(h);
    quirecut_free(mem.data);
    // A success empties the record.
    EXPECT_EQ(quirecut_doc_status(h), QUIRECUT_OK);
    EXPECT_STREQ(quirecut_doc_error(h), "");
}

// A document whose outputs span several of the writer's buffers: per page
// an image of incompressible Flate data (copied as it stands, written
// straight from the input) and, on page 2, a large dictionary of
// application data (written as text through the buffer).
std::string large_pdf(int pages, size_t image_bytes) {
    // Built from fixed numbers throughout, so the same arguments give the same file on each run
    // and the tests can reason about its size.
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    // Each page takes three object numbers from 3 on: the page 3 + 3i, its content 4 + 3i and its
    // image 5 + 3i. With eight pages the last image is object 26.
    for (int i = 0; i < pages; i++) kids += std::to_string(3 + 3 * i) + " 0 R ";
    b.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " /MediaBox [0 0 200 200] >>");
    // State of a small pseudo-random generator. It runs on from one image to the next, so no two
    // images are alike and a writer that merges equal objects could not shrink the output.
    uint32_t x = 12345;
    for (int i = 0; i < pages; i++) {
        const int page = 3 + 3 * i;
        std::string info;
        // Index 1 is page 2. For k = 200 the loop adds "/E200 [400 0 R 1.5 /N15]": 200 * 7 is
        // 1400, 1400 % 1000 is 400, and 200 % 37 is 15. Over the whole run the references reach
        // each object number below 1000, including the images of other pages; numbers without an
        // object count as null in PDF.
        if (i == 1)
            for (int k = 0; info.size() < 300000; k++)
                info += "/E" + std::to_string(k) + " [" + std::to_string(k * 7 % 1000) + " 0 R 1.5 /N" + std::to_string(k % 37) + "]";
        b.obj(page, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(page + 1) +
                        " 0 R /Resources << /XObject << /Im " + std::to_string(page + 2) + " 0 R >> >> /PieceInfo << " +
                        info + " >> >>");
        b.stream(page + 1, "", "q 100 0 0 100 50 50 cm /Im Do Q");
        std::string noise(image_bytes, '\0');
        for (char &c : noise) {
            x = x * 1103515245u + 12345u;
            // Takes bits 23 to 30 of the state. The low bits of such a generator repeat after a
            // short period, and data made from them would compress.
            c = static_cast<char>(x >> 23);
        }
        // The image is a single row of RGB pixels at three bytes each. 700000 bytes give a width
        // of 233333, which uses 699999 of them. The content stream above scales this row to a
        // square of 100 units.
        b.stream(page + 2,
                 "/Type /XObject /Subtype /Image /Width " + std::to_string(image_bytes / 3) +
                     " /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode",
                 qtest::zlib_compress(noise, 1));
    }
    b.xref_trailer("/Root 1 0 R");
    return b.str();
}

// Outputs of several buffers reach a new file, a replaced one, a
// descriptor and a FIFO with the bytes written into memory, with and
// without object streams, and are sound PDF.
TEST(DocOutputs, LargeOutputsAreWrittenAsTheyAreMade) {
    qtest::TempDir dir;
    const std::string in = dir.file("in.pdf");
    // Eight images of 700000 bytes make about 5.6 MB, and being noise they hardly shrink when
    // compressed.
    qtest::write_file(in, large_pdf(8, 700000));
    Handle h;
    ASSERT_EQ(quirecut_doc_open_file(h, in.c_str(), nullptr), QUIRECUT_OK) << quirecut_doc_error(h);
    const std::vector<int32_t> all = {1, 2, 3, 4, 5, 6, 7, 8}, reversed = {8, 2, 7, 3};
    // The modes differ in how objects are laid out in the file, so the expected bytes are made
    // anew for each mode and each list of pages.
    for (int mode : {QUIRECUT_OBJSTM_DISABLE, QUIRECUT_OBJSTM_GENERATE}) {
        for (const std::vector<int32_t> &pages : {all, reversed}) {
            quirecut_write_options o = defaults();
            o.object_streams = mode;
            const std::string expected = extract_memory(h, pages, &o);
            // The four-page list reaches this bound too, although its own images come to 2.8 MB.
            // It contains page 2, whose dictionary refers to the images of the pages left out.
            // Changing the lists or that dictionary can bring the size below the bound.
            ASSERT_GT(expected.size(), size_t{4} << 20);
            const std::string what = "mode " + std::to_string(mode) + ", " + std::to_string(pages.size()) + " pages";
            quirecut_target t{};
            t.kind = QUIRECUT_TO_PATH;
            const std::string fresh = dir.file("fresh.pdf"), replaced = dir.file("replaced.pdf");
            // The file is left over from the previous round. Without the removal only the first
            // round would test the writing of a new file.
            std::filesystem::remove(fresh);
            qtest::write_file(replaced, "old");
            for (const std::string &path : {fresh, replaced}) {
                t.path = path.c_str();
                ASSERT_EQ(quirecut_doc_extract(h, pages.data(), pages.size(), &o, &t), QUIRECUT_OK) << quirecut_doc_error(h);
                EXPECT_EQ(t.size, expected.size()) << what;
                // Compared inside EXPECT_TRUE on purpose: EXPECT_EQ would print both strings on a
                // mismatch, here several megabytes of binary data.
                EXPECT_TRUE(qtest::read_file(path) == expected) << what << ": " << path;
            }
            const std::string by_fd = dir.file("fd.pdf");
            t = quirecut_target{};
            t.kind = QUIRECUT_TO_FD;
            t.fd = ::open(by_fd.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ASSERT_GE(t.fd, 0);
            ASSERT_EQ(quirecut_doc_extract(h, pages.data(), pages.size(), &o, &t), QUIRECUT_OK) << quirecut_doc_error(h);
            ::close(t.fd);
            EXPECT_TRUE(qtest::read_file(by_fd) == expected) << what << ": descriptor";
            const std::string fifo = dir.file("fifo");
            std::filesystem::remove(fifo);
            ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
            std::string got;
            // The reader must run at the same time. Opening a FIFO for writing waits for a reader,
            // and an output of more than 4 MiB does not fit into the pipe, so a read after the
            // call would never be reached.
            std::thread reader([&] { got = qtest::read_file(fifo); });
            t = quirecut_target{};
            t.kind = QUIRECUT_TO_PATH;
            t.path = fifo.c_str();
            // EXPECT_ and not ASSERT_: returning from the test while the reader thread is still
            // joinable would terminate the program.
            EXPECT_EQ(quirecut_doc_extract(h, pages.data(), pages.size(), &o, &t), QUIRECUT_OK) << quirecut_doc_error(h);
            // The thread has to finish before its string is read. It ends once the library has
            // closed its side of the FIFO.
            reader.join();
            EXPECT_TRUE(got == expected) << what << ": FIFO";
            // A file read on demand writes a new file as its output is made.
            quirecut_open_options oo;
            quirecut_open_options_init(&oo);
            oo.on_demand = 1;
            Handle lazy;
            ASSERT_EQ(quirecut_doc_open_file(lazy, in.c_str(), &oo), QUIRECUT_OK) << quirecut_doc_error(lazy);
            // The target still has the path kind from the FIFO step, so only the name changes.
            t.path = fresh.c_str();
            ASSERT_EQ(quirecut_doc_extract(lazy, pages.data(), pages.size(), &o, &t), QUIRECUT_OK) << quirecut_doc_error(lazy);
            EXPECT_TRUE(qtest::read_file(fresh) == expected) << what << ": on demand";
            // The list is complete: a temporary file left behind by one of the writes would show
            // up as an extra entry.
            EXPECT_EQ(sorted_entries(dir.path().string()),
                      (std::vector<std::string>{"fd.pdf", "fifo", "fresh.pdf", "in.pdf", "replaced.pdf"}));
            QC_NEED_TOOL("qpdf");
            const auto check = qtest::qpdf_check(fresh);
            EXPECT_TRUE(check.ok()) << what << ": " << check.output;
        }
    }
}

// A write that fails after the first buffers went out (the file size limit,
// a reader that goes away) fails the call with the system's reason and
// leaves no new file and no temporary one; a file it was to replace stays.
TEST(DocOutputs, AWriteFailingMidOutputLeavesNothing) {
    qtest::TempDir dir;
    const std::string in = dir.file("in.pdf");
    qtest::write_file(in, large_pdf(8, 700000));
    Handle h;
    ASSERT_EQ(quirecut_doc_open_file(h, in.c_str(), nullptr), QUIRECUT_OK) << quirecut_doc_error(h);
    // Removing page 1 leaves seven pages with about 4.9 MB of image data. That is well past the 3
    // MiB limit and past what the pipe's reader takes, so both failures strike in the middle of
    // the output.
    const int32_t removed[] = {1};
    const std::string fresh = dir.file("fresh.pdf"), kept = dir.file("kept.pdf");
    qtest::write_file(kept, "the old file");
    {
        // Files past 3 MiB fail with EFBIG once SIGXFSZ is ignored.
        struct rlimit old_limit;
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
        // Only the soft limit is lowered. The hard limit stays as it was, because without
        // privileges it could not be raised again and the old state would be lost for the tests
        // that follow.
        struct rlimit limit = old_limit;
        limit.rlim_cur = rlim_t{3} << 20;
        // A write beyond the limit raises SIGXFSZ, which by default ends the process. With the
        // signal ignored the write returns EFBIG, the error expected below. The old handler is
        // kept so that it can be put back.
        void (*old_handler)(int) = ::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        // One path does not exist yet and the other holds an old file, since cleaning up after a
        // failure means something different for each.
        for (const std::string &path : {fresh, kept}) {
            for (int mode : {QUIRECUT_OBJSTM_DISABLE, QUIRECUT_OBJSTM_GENERATE}) {
                quirecut_write_options o = defaults();
                o.object_streams = mode;
                quirecut_target t{};
                t.kind = QUIRECUT_TO_PATH;
                t.path = path.c_str();
                // Removing one page and extracting the other seven are two routes to the same
                // output, used here for the loaded and for the on-demand document.
                EXPECT_EQ(quirecut_doc_remove(h, removed, 1, &o, &t), QUIRECUT_E_WRITE);
                EXPECT_EQ(quirecut_doc_error(h), "Write error while saving to '" + path + "': " + std::strerror(EFBIG));
                EXPECT_EQ(quirecut_doc_sys_errno(h), EFBIG);
                // Nothing is reported as written, even though several buffers went out before the
                // failure.
                EXPECT_EQ(t.size, 0u);
                // The same from a file read on demand.
                quirecut_open_options oo;
                quirecut_open_options_init(&oo);
                oo.on_demand = 1;
                Handle lazy;
                ASSERT_EQ(quirecut_doc_open_file(lazy, in.c_str(), &oo), QUIRECUT_OK) << quirecut_doc_error(lazy);
                const int32_t kept_pages[] = {2, 3, 4, 5, 6, 7, 8};
                EXPECT_EQ(quirecut_doc_extract(lazy, kept_pages, 7, &o, &t), QUIRECUT_E_WRITE);
                EXPECT_EQ(quirecut_doc_error(lazy), "Write error while saving to '" + path + "': " + std::strerror(EFBIG));
            }
        }
        ::setrlimit(RLIMIT_FSIZE, &old_limit);
        ::signal(SIGXFSZ, old_handler);
    }
    // Checked once after all rounds: the new file is absent and no temporary file is left from any
    // of the modes or ways of opening.
    EXPECT_EQ(sorted_entries(dir.path().string()), (std::vector<std::string>{"in.pdf", "kept.pdf"}));
    EXPECT_EQ(qtest::read_file(kept), "the old file");

    // A pipe whose reader takes the first 2 MB and goes.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    size_t taken = 0;
    std::thread reader([&] {
        char buf[65536];
        // The count passes 2 MiB by less than one buffer, and the output is more than twice as
        // large. The writer is therefore still busy when the reading end closes, and what fits
        // into the pipe cannot hide the failure.
        while (taken < (size_t{2} << 20)) {
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            taken += static_cast<size_t>(n);
        }
        ::close(fds[0]);
    });
    quirecut_target t{};
    t.kind = QUIRECUT_TO_FD;
    t.fd = fds[1];
    // Checked with EXPECT_, because the reader thread has to be joined whatever the result is.
    EXPECT_EQ(quirecut_doc_remove(h, removed, 1, nullptr, &t), QUIRECUT_E_WRITE);
    reader.join();
    EXPECT_EQ(quirecut_doc_error(h), "Write error on file descriptor " + std::to_string(fds[1]) + ": Broken pipe");
    EXPECT_EQ(quirecut_doc_sys_errno(h), EPIPE);
    // Shows that the failure came in the middle of the output and not at its first byte. The
    // counter has no lock; it is read after the join.
    EXPECT_GE(taken, size_t{2} << 20);
    ::close(fds[1]);
}

TEST(DocOutputs, OutputPathFailuresCarryTheSystemReason) {
    qtest::TempDir dir;
    qtest::write_file(dir.file("in.pdf"), qtest::simple_pdf(2));
    fs::create_directory(dir.file("sub"));
    Handle h;
    ASSERT_EQ(quirecut_doc_open_file(h, dir.file("in.pdf").c_str(), nullptr), QUIRECUT_OK);
    // Two of the cases differ only in why the directory is unusable: it is missing, or a regular
    // file stands in its place. Both are reported as not found, and the system's text in the
    // message tells them apart.
    struct Case {
        std::string path;
        quirecut_status status;
        std::string message;
    } cases[] = {
        {dir.file("nodir/out.pdf"), QUIRECUT_E_NOT_FOUND,
         "Cannot create output file '" + dir.file("nodir/out.pdf") + "': No such file or directory"},
        {dir.file("in.pdf/out.pdf"), QUIRECUT_E_NOT_FOUND,
         "Cannot create output file '" + dir.file("in.pdf/out.pdf") + "': Not a directory"},
        {dir.file("sub"), QUIRECUT_E_IS_DIRECTORY, "Cannot create output file '" + dir.file("sub") + "': Is a directory"},
    };
    const int32_t one[] = {1};
    for (const Case &c : cases) {
        quirecut_target t{};
        t.kind = QUIRECUT_TO_PATH;
        t.path = c.path.c_str();
        EXPECT_EQ(quirecut_doc_extract(h, one, 1, nullptr, &t), c.status) << c.path;
        EXPECT_EQ(quirecut_doc_error(h), c.message);
    }
    std::vector<std::string> entries = {"in.pdf", "sub"};
    // Permission bits do not stop the superuser, so the case with the unwritable directory runs
    // for other users only, and the expected list of entries grows by that directory.
    if (::geteuid() != 0) {  // the superuser writes anywhere
        entries = {"in.pdf", "ro", "sub"};
        fs::create_directory(dir.file("ro"));
        ::chmod(dir.file("ro").c_str(), 0555);
        quirecut_target t{};
        t.kind = QUIRECUT_TO_PATH;
        const std::string p = dir.file("ro/out.pdf");
        t.path = p.c_str();
        EXPECT_EQ(quirecut_doc_extract(h, one, 1, nullptr, &t), QUIRECUT_E_PERMISSION);
        EXPECT_EQ(quirecut_doc_error(h), "Cannot create output file '" + p + "': Permission denied");
    }
    // No temporary file is left behind by any failure.
    EXPECT_EQ(sorted_entries(dir.path().string()), entries);
}

TEST(DocOutputs, TheInputIsNeverWrittenOver) {
    qtest::TempDir dir;
    const std::string pdf = qtest::simple_pdf(3);
    fs::create_directory(dir.file("a"));
    qtest::write_file(dir.file("a/in.pdf"), pdf);
    // A hard link shares no part of its name with the input, so comparing paths could not find it.
    // The library has to compare the identity of the files.
    ASSERT_EQ(::link(dir.file("a/in.pdf").c_str(), dir.file("hard.pdf").c_str()), 0);
    fs::create_symlink(dir.file("a/in.pdf"), dir.file("soft.pdf"));
    Handle h;
    ASSERT_EQ(quirecut_doc_open_file(h, dir.file("a/in.pdf").c_str(), nullptr), QUIRECUT_OK);
    const int32_t one[] = {1};
    // The same file under four names: its own path, a path with a detour, a hard link and a
    // symbolic link. Each is refused with the class of an existing file, although replacing is not
    // forbidden by any option here.
    for (const std::string &p : {dir.file("a/in.pdf"), dir.file("a/../a/in.pdf"), dir.file("hard.pdf"), dir.file("soft.pdf")}) {
        quirecut_target t{};
        t.kind = QUIRECUT_TO_PATH;
        t.path = p.c_str();
        EXPECT_EQ(quirecut_doc_extract(h, one, 1, nullptr, &t), QUIRECUT_E_EXISTS) << p;
        EXPECT_NE(std::string(quirecut_doc_error(h)).find("is the input file"), std::string::npos) << quirecut_doc_error(h);
        EXPECT_EQ(qtest::read_file(dir.file("a/in.pdf")), pdf);
    }
    // A split into the input's own directory whose names would hit it.
    quirecut_write_options o = defaults();
    // A template without a number gives the same name to each part. With a single part that is
    // allowed, and the name is exactly that of the input.
    o.name_template = "in.pdf";
    FileList w;
    const int32_t part[] = {1, 2};
    quirecut_part parts[] = {{part, 2, nullptr}};
    EXPECT_EQ(quirecut_doc_split_parts(h, parts, 1, dir.file("a").c_str(), &o, &w.list), QUIRECUT_E_EXISTS);
    EXPECT_EQ(qtest::read_file(dir.file("a/in.pdf")), pdf);
    // The refusal also has to leave nothing beside the input, neither a finished part nor a
    // temporary file.
    EXPECT_EQ(sorted_entries(dir.file("a")), std::vector<std::string>{"in.pdf"});
}

// The document comes from memory, so no input file is in play and the outcome depends on the
// policy alone.
TEST(DocOutputs, OverwritePolicy) {
    qtest::TempDir dir;
    Handle h;
    const std::string pdf = qtest::simple_pdf(2);
    ASSERT_EQ(quirecut_doc_open_memory(h, pdf.data(), pdf.size(), nullptr, nullptr), QUIRECUT_OK);
    const std::string out = dir.file("out.pdf");
    qtest::write_file(out, "old");
    const int32_t one[] = {1};
    quirecut_target t{};
    t.kind = QUIRECUT_TO_PATH;
    t.path = out.c_str();
    quirecut_write_options o = defaults();
    o.overwrite = QUIRECUT_OVERWRITE_REFUSE;
    EXPECT_EQ(quirecut_doc_extract(h, one, 1, &o, &t), QUIRECUT_E_EXISTS);
    EXPECT_EQ(qtest::read_file(out), "old");
    o.overwrite = QUIRECUT_OVERWRITE_REPLACE;
    EXPECT_EQ(quirecut_doc_extract(h, one, 1, &o, &t), QUIRECUT_OK);
    EXPECT_EQ(qtest::read_file(out), extract_memory(h, {1}));
    // A new file where none was is written under the refusing policy too,
    // with the mode a plain create gives.
    const std::string fresh = dir.file("fresh.pdf");
    t.path = fresh.c_str();
    o.overwrite = QUIRECUT_OVERWRITE_REFUSE;
    // With this mask a plain create gives 0666 less 027, which is 0640. A temporary file made with
    // mode 0600 and then renamed would fail the check. The mask belongs to the whole process, so
    // it is put back right after the call.
    const mode_t old_mask = ::umask(027);
    EXPECT_EQ(quirecut_doc_extract(h, one, 1, &o, &t), QUIRECUT_OK) << quirecut_doc_error(h);
    ::umask(old_mask);
    struct stat st;
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(sorted_entries(dir.path().string()), (std::vector<std::string>{"fresh.pdf", "out.pdf"}));
}

// A file written for a name and placed later: a file that appeared at the
// name meanwhile is neither replaced nor joined by a stray file, and a new
// file dropped unplaced leaves nothing, whichever way it was made.
TEST(DocOutputs, PlacingAWrittenFile) {
    using quirecut::docapi::InputId;
    using quirecut::docapi::TempFile;
    // Four bytes are enough: these functions place whatever they are given and do not look at the
    // content.
    const std::vector<uint8_t> data = {'%', 'P', 'D', 'F'};
    for (bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replacing" : "refusing");
        qtest::TempDir dir;
        const std::string path = dir.file("out.pdf");
        quirecut::product::Error err;
        TempFile t;
        ASSERT_TRUE(quirecut::docapi::write_temp(path, data, replace, &t, &err)) << err.message;
        // Written after the output was prepared and before it is placed, in the place of another
        // program that creates the name in between.
        qtest::write_file(path, "theirs");
        const bool placed = quirecut::docapi::place_temp(std::move(t), path, replace, InputId{}, &err);
        // The policy alone decides the outcome: when replacing, the foreign file gives way; when
        // refusing, it stays and the call reports that the file exists.
        EXPECT_EQ(placed, replace) << err.message;
        EXPECT_EQ(qtest::read_file(path), replace ? std::string("%PDF") : std::string("theirs"));
        if (!replace) {
            EXPECT_EQ(err.status, quirecut::product::Status::exists);
        }
        EXPECT_EQ(sorted_entries(dir.path().string()), (std::vector<std::string>{"out.pdf"}));
        {
            // Never placed. Its destructor runs at the end of this block and has to clean up,
            // which the next listing of the directory confirms.
            TempFile dropped;
            ASSERT_TRUE(quirecut::docapi::write_temp(dir.file("other.pdf"), data, replace, &dropped, &err));
        }
        EXPECT_EQ(sorted_entries(dir.path().string()), (std::vector<std::string>{"out.pdf"}));
    }
}

// ---- where a path leads ------------------------------------------------------

// Every byte that arrives on fd until its writers are gone, read on a thread
// of its own (a pipe's reader).
class Drain {
public:
    // The thread starts inside the constructor and takes over the descriptor, which it closes at
    // the end of the data. Nobody else may close or read it.
    explicit Drain(int fd) : thread_([this, fd] {
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            // A signal that interrupts the read is not the end of the data, so the read is
            // repeated. Zero, which means the writers are gone, and other errors end the loop.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            bytes_.append(buf, static_cast<size_t>(n));
        }
        ::close(fd);
    }) {}
    // A thread that is destroyed while still joinable terminates the program. The join waits for
    // the end of the data, so the last writing end must be closed before the object goes out of
    // scope.
    ~Drain() {
        if (thread_.joinable()) thread_.join();
    }
    // Joins first, so the caller sees the complete data without a lock. It blocks until the last
    // writer has closed; calling it while the test itself still holds the writing end would wait
    // for ever. A second call returns the same bytes at once.
    const std::string &bytes() {
        if (thread_.joinable()) thread_.join();
        return bytes_;
    }

private:
    // Declared before the thread on purpose: members are built in this order, and the thread
    // appends to the string as soon as it starts.
    std::string bytes_;
    std::thread thread_;
};

// The reading end of a FIFO, opened before its writer comes (without
// waiting for one) and read once the writer is done: an output under the
// FIFO's capacity (64 KiB) waits in it meanwhile. A FIFO that is renamed
// over instead of written leaves its reader with nothing, and no one hangs.
class FifoReader {
public:
    // A plain open for reading would wait for a writer, which in these tests comes later on the
    // same thread. With O_NONBLOCK it returns at once.
    explicit FifoReader(const std::string &path) : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
        // Non-blocking mode was needed for the open alone. Once it is cleared, a read waits for
        // data while a writer is connected instead of failing with EAGAIN.
        if (fd_ >= 0) (void)::fcntl(fd_, F_SETFL, 0);
    }
    ~FifoReader() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Two copies would close the same descriptor twice, and the second close could hit a file
    // opened in the meantime.
    FifoReader(const FifoReader &) = delete;
    FifoReader &operator=(const FifoReader &) = delete;
    bool ok() const { return fd_ >= 0; }
    // Everything written until the last writer closed.
    std::string bytes() {
        std::string out;
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            // With no writer connected the read returns 0. The function is therefore called after
            // the output is finished; called earlier it would take the missing writer for the end
            // of the data.
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }

private:
    int fd_;
};

// Every entry below root, by relative path, with what it is: the text of a
// link ("-> t"), "fifo", "dev", "dir", or a regular file's bytes.
std::map<std::string, std::string> entries_below(const fs::path &root) {
    std::map<std::string, std::string> m;
    // The iterator does not enter directories through symbolic links, so a linked directory
    // appears once, as a link, and loops of links cannot trap it.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path &p = it->path();
        const std::string rel = p.lexically_relative(root).string();
        // The status of the entry itself is taken, not that of a link's target. It also keeps
        // FIFOs and devices away from read_file below, where reading a FIFO without a writer would
        // block.
        const fs::file_status s = fs::symlink_status(p);
        if (fs::is_symlink(s)) m[rel] = "-> " + fs::read_symlink(p).string();
        else if (fs::is_fifo(s)) m[rel] = "fifo";
        else if (fs::is_character_file(s)) m[rel] = "dev";
        else if (fs::is_directory(s)) m[rel] = "dir";
        else m[rel] = qtest::read_file(p.string());
    }
    return m;
}

// Returns the status unchecked, because many callers expect a failure. The message remains on the
// handle for them to examine.
quirecut_status extract_to(quirecut_doc *h, const std::string &path, const std::vector<int32_t> &pages,
                           const quirecut_write_options *o = nullptr) {
    quirecut_target t{};
    t.kind = QUIRECUT_TO_PATH;
    t.path = path.c_str();
    return quirecut_doc_extract(h, pages.data(), pages.size(), o, &t);
}

// A symbolic link as OUT is followed to the file it names, as the shell and
// qpdf follow it: that file gets the output (made beside it and renamed
// over it, or created when the link dangles) and the link stays a link.
TEST(DocOutputs, ALinkIsFollowedToTheFileItNames) {
    const std::string pdf = qtest::simple_pdf(3);
    Handle h;
    ASSERT_EQ(quirecut_doc_open_memory(h, pdf.data(), pdf.size(), nullptr, nullptr), QUIRECUT_OK);
    // The document stays open over all cases, so one copy of the expected bytes serves them all.
    const std::string want = extract_memory(h, {2});
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, std::string>> files;  // existing files: name, bytes
        std::vector<std::pair<std::string, std::string>> links;  // made in order: name, text ({dir}: the scratch directory)
        std::string out;                                         // OUT, below the scratch directory
        std::string written;                                     // the file that gets the output
    } cases[] = {
        {"a link to a file beside it", {{"t.pdf", "old"}}, {{"l.pdf", "t.pdf"}}, "l.pdf", "t.pdf"},
        {"a relative link into another directory", {{"b/t.pdf", "old"}}, {{"a/l.pdf", "../b/t.pdf"}}, "a/l.pdf", "b/t.pdf"},
        {"an absolute link into another directory", {{"b/t.pdf", "old"}}, {{"a/l.pdf", "{dir}/b/t.pdf"}}, "a/l.pdf", "b/t.pdf"},
        {"a chain of links", {{"b/t.pdf", "old"}}, {{"a/m.pdf", "../b/t.pdf"}, {"l.pdf", "a/m.pdf"}}, "l.pdf", "b/t.pdf"},
        {"a dangling link", {}, {{"l.pdf", "new.pdf"}}, "l.pdf", "new.pdf"},
        {"a dangling link into another directory", {{"b/keep", "k"}}, {{"a/l.pdf", "{dir}/b/new.pdf"}}, "a/l.pdf", "b/new.pdf"},
        {"a linked directory on the way", {{"b/t.pdf", "old"}}, {{"lb", "b"}}, "lb/t.pdf", "b/t.pdf"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        qtest::TempDir dir;
        fs::create_directories(dir.path() / "a");
        fs::create_directories(dir.path() / "b");
        for (const auto &[name, bytes] : c.files) qtest::write_file(dir.file(name), bytes);
        for (const auto &[name, text] : c.links) {
            std::string t = text;
            // rfind with position 0 tests for a prefix, and 5 is the length of "{dir}". The text
            // "{dir}/b/t.pdf" becomes the scratch directory's path followed by "/b/t.pdf", which
            // gives an absolute link to a place known only at run time.
            if (t.rfind("{dir}", 0) == 0) t = dir.path().string() + t.substr(5);
            fs::create_symlink(t, dir.path() / name);
        }
        // The state before the call with one entry changed or added is the complete expected state
        // after it. A link turned into a regular file, a changed neighbour or a leftover temporary
        // file would each make the maps differ.
        std::map<std::string, std::string> expected = entries_below(dir.path());
        expected[c.written] = want;
        ASSERT_EQ(extract_to(h, dir.file(c.out), {2}), QUIRECUT_OK) << quirecut_doc_error(h);
        // The links as they were, the target with the output, no stray file.
        EXPECT_EQ(entries_below(dir.path()), expected);
        QC_NEED_TOOL("qpdf");
        EXPECT_TRUE(qtest::qpdf_check(dir.file(c.written)).ok()) << qtest::qpdf_check(dir.file(c.written)).output;
    }
}

// A chain is followed as far as the kernel follows one (40 links); a longer
// one, or a loop, is refused with the kernel's reason and writes nothing.
TEST(DocOutputs, ALoopOfLinksIsRefused) {
    const std::string pdf = qtest::simple_pdf(1);
    Handle h;
    ASSERT_EQ(quirecut_doc_open_memory(h, pdf.data(), pdf.size(), nullptr, nullptr), QUIRECUT_OK);
    qtest::TempDir dir;
    // l0 -> l1 -> ... -> l39 -> t.pdf: 40 links from l0, 41 from m.
    auto link_name = [](int i) {
        std::string n = "l";
        n += std::to_string(i);
        return n;
    };
    // The loop makes 39 links, l0 to l38, each to its successor; the next line adds l39, the
    // fortieth, to the file. The target does not exist yet, so the successful call creates it at
    // the end of a chain of full length.
    for (int i = 0; i < 39; i++) fs::create_symlink(link_name(i + 1), dir.path() / link_name(i));
    fs::create_symlink("t.pdf", dir.path() / link_name(39));
    EXPECT_EQ(extract_to(h, dir.file("l0"), {1}), QUIRECUT_OK) << quirecut_doc_error(h);
    EXPECT_EQ(qtest::read_file(dir.file("t.pdf")), extract_memory(h, {1}));
    // One more link in front makes 41, one past the limit, although l0 itself has just been
    // written through.
    fs::create_symlink("l0", dir.path() / "m");
    fs::create_symlink("loop2", dir.path() / "loop1");
    fs::create_symlink("loop1", dir.path() / "loop2");
    // Taken after the successful write, so the comparison at the end covers the two refused calls
    // only.
    const std::map<std::string, std::string> before = entries_below(dir.path());
    for (const char *name : {"m", "loop1"}) {
        EXPECT_EQ(extract_to(h, dir.file(name), {1}), QUIRECUT_E_WRITE) << name;
        EXPECT_EQ(quirecut_doc_error(h), "Cannot create output file '" + dir.file(name) + "': " + std::strerror(ELOOP));
        EXPECT_EQ(quirecut_doc_sys_errno(h), ELOOP);
    }
    EXPECT_EQ(entries_below(dir.path()), before);
}

// A FIFO and whatever a link of /proc stands for (what /dev/stdout is: a
// pipe, a redirection's file, a removed file) are written in place and in
// order, as the shell and qpdf write them: no temporary file, no rename,
// the node stays. The reader gets a whole, valid PDF.
TEST(DocOutputs, FifosAndProcLinksAreWrittenInPlace) {
    qtest::TempDir dir;
    qtest::write_file(dir.file("in.pdf"), qtest::simple_pdf(4));
    Handle h;
    ASSERT_EQ(quirecut_doc_open_file(h, dir.file("in.pdf").c_str(), nullptr), QUIRECUT_OK);
    const std::string want = extract_memory(h, {3, 1});
    // Used on the FIFO after its reader has gone. Opening it for writing would then wait for ever,
    // so the refusal has to come before the open.
    quirecut_write_options refuse = defaults();
    refuse.overwrite = QUIRECUT_OVERWRITE_REFUSE;

    // A FIFO, with its reader on another thread.
    const std::string fifo = dir.file("fifo.pdf");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    {
        FifoReader reader(fifo);
        // The reader has to be connected before the output starts, since the library's open for
        // writing waits for one.
        ASSERT_TRUE(reader.ok());
        ASSERT_EQ(extract_to(h, fifo, {3, 1}), QUIRECUT_OK) << quirecut_doc_error(h);
        EXPECT_EQ(reader.bytes(), want);
    }
    // An existing FIFO is a file that exists: not written when replacing is refused.
    EXPECT_EQ(extract_to(h, fifo, {3, 1}, &refuse), QUIRECUT_E_EXISTS);

    // A link to /proc/self/fd/N of a pipe, as /dev/stdout is in a pipeline.
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const std::string out = dir.file("stdout");
    // Reading such a link gives text like "pipe:[1234]", which names no file. The library cannot
    // resolve it by its text as it does other links and has to open it through /proc.
    fs::create_symlink("/proc/self/fd/" + std::to_string(fds[1]), out);
    {
        Drain reader(fds[0]);
        ASSERT_EQ(extract_to(h, out, {3, 1}), QUIRECUT_OK) << quirecut_doc_error(h);
        ::close(fds[1]);
        // The writing end was closed just before this. The reader sees the end of the data only
        // when no writer is left, so with the end still open the call would not return.
        EXPECT_EQ(reader.bytes(), want);
    }

    // /proc/self/fd/N of a regular file (a redirection "> named.pdf"): the
    // open file itself is emptied and written, as "cmd /dev/stdout >
    // named.pdf" writes it; the descriptor's holder keeps its file.
    const std::string named = dir.file("named.pdf");
    // The old content is 100 bytes longer than the output. If the file were written without being
    // emptied first, its tail would remain and the comparison would fail.
    qtest::write_file(named, std::string(want.size() + 100, 'x'));
    const int nfd = ::open(named.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(nfd, 0);
    // The inode is recorded before the write. A file made beside this one and renamed over it
    // would have another inode, and the holder of the descriptor would be left with the old
    // content.
    struct stat held;
    ASSERT_EQ(::fstat(nfd, &held), 0);
    const std::string to_named = dir.file("to-named");
    fs::create_symlink("/proc/self/fd/" + std::to_string(nfd), to_named);
    ASSERT_EQ(extract_to(h, to_named, {3, 1}), QUIRECUT_OK) << quirecut_doc_error(h);
    EXPECT_EQ(qtest::read_file(named), want);
    struct stat now;
    ASSERT_EQ(::stat(named.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, held.st_ino);
    ::close(nfd);

    // ... and a removed one, which has no name, the same way.
    const std::string gone = dir.file("gone.pdf");
    // Opened for reading as well, because after the unlink the descriptor is the one way left to
    // look at the content.
    const int gfd = ::open(gone.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(gfd, 0);
    ASSERT_EQ(::write(gfd, "an old and longer text that the output must replace", 51), 51);
    // From here on the file has no name, and the /proc link shows the old path with a mark that it
    // was deleted. Following that text would create a new file under the wrong name.
    ASSERT_EQ(::unlink(gone.c_str()), 0);
    const std::string to_gone = dir.file("to-gone");
    fs::create_symlink("/proc/self/fd/" + std::to_string(gfd), to_gone);
    ASSERT_EQ(extract_to(h, to_gone, {3, 1}), QUIRECUT_OK) << quirecut_doc_error(h);
    // The buffer is 64 bytes larger than the output, so bytes left over behind it would be read
    // too and show up in the comparison.
    std::string back(want.size() + 64, '\0');
    // Reads from offset 0 without regard to the descriptor's position, which the writes before may
    // have moved.
    const ssize_t n = ::pread(gfd, back.data(), back.size(), 0);
    ::close(gfd);
    ASSERT_GE(n, 0);
    back.resize(static_cast<size_t>(n));
    EXPECT_EQ(back, want);

    // Nothing else appeared, and the nodes and links are as they were.
    EXPECT_EQ(sorted_entries(dir.path().string()),
              (std::vector<std::string>{"fifo.pdf", "in.pdf", "named.pdf", "stdout", "to-gone", "to-named"}));
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(out)));
    QC_NEED_TOOL("qpdf");
    const std::string copy = dir.file("copy.pdf");
    // The earlier comparisons tied each output to these bytes, so a single check of a regular copy
    // covers the pipe and the removed file too.
    qtest::write_file(copy, want);
    EXPECT_TRUE(qtest::qpdf_check(copy).ok()) << qtest::qpdf_check(copy).output;
}

// A character device, a null device (Linux's 1:3, as /dev/null is) made
// with mknod in the scratch directory, takes the output in place and stays
// a device. Its number is fixed here rather than read from /dev/null, which
// anything on the machine might have replaced.
TEST(DocOutputs, ADeviceIsWrittenInPlace) {
    if (::geteuid() != 0) GTEST_SKIP() << "mknod needs the superuser: device output not checked";
    const dev_t null_device = makedev(1, 3);
    qtest::TempDir dir;
    const std::string dev = dir.file("null.pdf");
    // Containers may refuse mknod even to the superuser; the test is then skipped, not failed.
    if (::mknod(dev.c_str(), S_IFCHR | 0666, null_device) != 0)
        GTEST_SKIP() << "mknod refused here (" << std::strerror(errno) << "): device output not checked";
    const std::string pdf = qtest::simple_pdf(2);
    Handle h;
    ASSERT_EQ(quirecut_doc_open_memory(h, pdf.data(), pdf.size(), nullptr, nullptr), QUIRECUT_OK);
    ASSERT_EQ(extract_to(h, dev, {1}), QUIRECUT_OK) << quirecut_doc_error(h);
    struct stat st;
    // lstat looks at the entry itself, so a regular file or a link put in the place of the device
    // would be noticed. The device number is compared as well, in case the node was made anew.
    ASSERT_EQ(::lstat(dev.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, null_device);
    EXPECT_EQ(sorted_entries(dir.path().string()), std::vector<std::string>{"null.pdf"});
}

// PDF bytes are not written to a terminal named as a path (a pseudo
// terminal here), as the tool refuses one on standard output.
TEST(DocOutputs, ATerminalIsRefused) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) GTEST_SKIP() << "no pseudo terminal here";
    // ptsname returns a static buffer, so the name is copied before other calls can change it.
    const std::string slave = ::ptsname(master);
    const std::string pdf = qtest::simple_pdf(1);
    Handle h;
    ASSERT_EQ(quirecut_doc_open_memory(h, pdf.data(), pdf.size(), nullptr, nullptr), QUIRECUT_OK);
    // A terminal is a character device like the null device, which does take output. The kind of
    // the node is therefore not enough to decide this case.
    EXPECT_EQ(extract_to(h, slave, {1}), QUIRECUT_E_WRITE);
    EXPECT_EQ(quirecut_doc_error(h), "Output file '" + slave + "' is a terminal; PDF bytes are not written to a terminal");
    ::close(master);
}

// A regular file that is replaced hands its mode on (and, for the superuser,
// its owner and group), through a link too; a new file takes 0666 less the
// umask.
TEST(DocOutputs, AReplacedFileKeepsItsModeAndOwner) {
    qtest::TempDir dir;
    const std::string pdf = qtest::simple_pdf(2);
    Handle h;
    ASSERT_EQ(quirecut_doc_open_memory(h, pdf.data(), pdf.size(), nullptr, nullptr), QUIRECUT_OK);
    const bool root = ::geteuid() == 0;
    // With the mask 022 set below, a new file would get 0644. None of the modes in this table
    // equals it, so each case shows that the mode came from the old file.
    struct Case {
        mode_t mode;
        bool through_link;
    } cases[] = {{0600, false}, {0640, false}, {0604, false}, {0600, true}, {0755, true}};
    const mode_t old_mask = ::umask(022);
    int i = 0;
    for (const Case &c : cases) {
        const std::string file = dir.file("f" + std::to_string(i) + ".pdf"), link = dir.file("l" + std::to_string(i));
        i++;
        SCOPED_TRACE(file);
        qtest::write_file(file, "old");
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        if (root) {
            // An owner and a group other than those of the superuser who runs the test; a file
            // merely created by the test would come out with id 0.
            ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
        }
        if (c.through_link) fs::create_symlink(file, link);
        ASSERT_EQ(extract_to(h, c.through_link ? link : file, {1}), QUIRECUT_OK) << quirecut_doc_error(h);
        struct stat st;
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(qtest::read_file(file), extract_memory(h, {1}));
        // The mask 07777 takes in the set-id and sticky bits, so a replacement that gained one of
        // them would fail too.
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        if (root) {
            EXPECT_EQ(st.st_uid, 65534u);
            EXPECT_EQ(st.st_gid, 65534u);
        }
    }
    ASSERT_EQ(extract_to(h, dir.file("new.pdf"), {1}), QUIRECUT_OK);
    ::umask(old_mask);
    struct stat st;
    // The last output was written while the mask was still 022, hence 0666 less 022 for a file
    // with no predecessor.
    ASSERT_EQ(::stat(dir.file("new.pdf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// A descriptor open on the input (a shell's ">> in.pdf") is refused before
// anything is written, for a document loaded whole and one read on demand,
// through the input's name or a hard link of it.
TEST(DocOutputs, ADescriptorOnTheInputIsRefused) {
    qtest::TempDir dir;
    const std::string pdf = qtest::simple_pdf(3), in = dir.file("in.pdf"), hard = dir.file("hard.pdf");
    qtest::write_file(in, pdf);
    ASSERT_EQ(::link(in.c_str(), hard.c_str()), 0);
    // The three loops give eight combinations. A new document and a new descriptor are opened for
    // each, so no refusal can depend on the one before.
    for (bool lazy : {false, true}) {
        for (const std::string &name : {in, hard}) {
            for (bool remove : {false, true}) {
                SCOPED_TRACE(std::string(lazy ? "on demand, " : "whole, ") + (remove ? "remove to " : "extract to ") +
                             name);
                Handle h;
                quirecut_open_options oo;
                quirecut_open_options_init(&oo);
                oo.on_demand = lazy ? 1 : 0;
                ASSERT_EQ(quirecut_doc_open_file(h, in.c_str(), &oo), QUIRECUT_OK) << quirecut_doc_error(h);
                // Opened for appending, as a shell's ">>" does, and without truncation: the input
                // must still be whole when the library compares it with the descriptor.
                const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
                ASSERT_GE(fd, 0);
                quirecut_target t{};
                t.kind = QUIRECUT_TO_FD;
                t.fd = fd;
                const int32_t one[] = {1};
                EXPECT_EQ(remove ? quirecut_doc_remove(h, one, 1, nullptr, &t) : quirecut_doc_extract(h, one, 1, nullptr, &t),
                          QUIRECUT_E_EXISTS);
                // The message names the path the document was opened with, also when the
                // descriptor was opened through the hard link.
                EXPECT_EQ(quirecut_doc_error(h), "Output file descriptor " + std::to_string(fd) + " is the input file '" +
                                                     in + "'; it is left untouched");
                ::close(fd);
                EXPECT_EQ(qtest::read_file(in), pdf);
            }
        }
    }
}

// A file read on demand whose name is given to another file before it is
// needed whole is not read from that other file: its pages would be another
// document's, and the input's identity that of neither.
TEST(DocOutputs, AnInputReplacedWhileOpenIsNotReadAgain) {
    qtest::TempDir dir;
    const std::string in = dir.file("in.pdf"), other = dir.file("other.pdf");
    qtest::write_file(in, qtest::simple_pdf(3));
    qtest::write_file(other, qtest::simple_pdf(5));
    Handle h;
    quirecut_open_options oo;
    quirecut_open_options_init(&oo);
    oo.on_demand = 1;
    ASSERT_EQ(quirecut_doc_open_file(h, in.c_str(), &oo), QUIRECUT_OK) << quirecut_doc_error(h);
    // The rename gives the input's name to a different file with five pages, while the document
    // was opened on one with three. A second open by name would silently read the wrong one.
    ASSERT_EQ(::rename(other.c_str(), in.c_str()), 0);
    quirecut_target t{};
    t.kind = QUIRECUT_TO_MEMORY;
    const int32_t one[] = {1};
    // Removing a page is an operation for which the document read on demand needs the whole file,
    // so this is where the change is noticed. It is reported as a read error and no data is handed
    // back.
    EXPECT_EQ(quirecut_doc_remove(h, one, 1, nullptr, &t), QUIRECUT_E_READ);
    EXPECT_EQ(quirecut_doc_error(h), "Input file '" + in + "' was replaced while it was open");
    EXPECT_EQ(t.data, nullptr);
}

// ---- multi-file ------------------------------------------------------------

TEST(DocSplit, EveryNWritesTheDefaultNamesAndTheirPages) {
    qtest::TempDir dir;
    qtest::write_file(dir.file("in.pdf"), qtest::simple_pdf(7));
    Handle h;
    ASSERT_EQ(quirecut_doc_open_file(h, dir.file("in.pdf").c_str(), nullptr), QUIRECUT_OK);
    // With 7 pages the values of every cover one page per file, a short last part (3, 3, 1), an
    // exact fit, and a size beyond the document. One page per file uses the "page_" names and any
    // larger value "split_", even when a single file results.
    struct Case {
        int32_t every;
        std::vector<std::string> names;
        std::vector<std::vector<int32_t>> pages;
    } cases[] = {
        {1, {"page_001.pdf", "page_002.pdf", "page_003.pdf", "page_004.pdf", "page_005.pdf", "page_006.pdf", "page_007.pdf"},
         {{1}, {2}, {3}, {4}, {5}, {6}, {7}}},
        {3, {"split_001.pdf", "split_002.pdf", "split_003.pdf"}, {{1, 2, 3}, {4, 5, 6}, {7}}},
        {7, {"split_001.pdf"}, {{1, 2, 3, 4, 5, 6, 7}}},
        {100, {"split_001.pdf"}, {{1, 2, 3, 4, 5, 6, 7}}},
    };
    for (const Case &c : cases) {
        // Neither level of this path exists, so the split has to create parents too. Each case has
        // its own directory, which keeps its listing free of the others' files.
        const std::string out = dir.file("out" + std::to_string(c.every) + "/deeper");
        FileList w;
        ASSERT_EQ(quirecut_doc_split(h, c.every, out.c_str(), nullptr, &w.list), QUIRECUT_OK) << quirecut_doc_error(h);
        ASSERT_EQ(w.names(), c.names);
        EXPECT_EQ(sorted_entries(out), c.names);
        for (size_t i = 0; i < c.names.size(); i++) {
            const quirecut_file &f = w.list->files[i];
            EXPECT_EQ(f.path, out + "/" + c.names[i]);
            // Files on disk carry a path and no data; those in memory, further down, the reverse.
            // Callers can tell the two by which pointer is null.
            EXPECT_EQ(f.data, nullptr);
            EXPECT_EQ(f.title, nullptr);
            EXPECT_EQ(f.first, c.pages[i].front());
            EXPECT_EQ(f.last, c.pages[i].back());
            EXPECT_EQ(f.pages, static_cast<int32_t>(c.pages[i].size()));
            const std::string bytes = qtest::read_file(f.path);
            EXPECT_EQ(f.size, bytes.size());
            // Each part must equal a single extract of the same pages, which ties the two
            // interfaces together.
            EXPECT_EQ(bytes, extract_memory(h, c.pages[i])) << f.path;
        }
        // Into memory: the same names and bytes.
        FileList m;
        // A null directory asks for the files in memory. An empty string is something else and is
        // refused as a bad argument.
        ASSERT_EQ(quirecut_doc_split(h, c.every, nullptr, nullptr, &m.list), QUIRECUT_OK);
        ASSERT_EQ(m.names(), c.names);
        for (size_t i = 0; i < c.names.size(); i++) {
            EXPECT_EQ(m.list->files[i].path, nullptr);
            EXPECT_EQ(std::string(static_cast<const char *>(m.list->files[i].data), m.list->files[i].size),
                      qtest::read_file(w.list->files[i].path));
        }
    }
    QC_NEED_TOOL("qpdf");
    std::vector<std::string> paths;
    for (const auto &e : fs::directory_iterator(dir.file("out3/deeper"))) paths.push_back(e.path().string());
    EXPECT_EQ(qtest::qpdf_check_files(paths), "");
    FileList w;
    EXPECT_EQ(quirecut_doc_split(h, 0, dir.file("x").c_str(), nullptr, &w.list), QUIRECUT_E_BAD_ARGUMENT);
    ASSERT_NE(w.list, nullptr);
    // A failed call still hands back a list, with no files in it, so callers can read the count
    // without testing the status first.
    EXPECT_EQ(w.list->count, 0u);
}

TEST(DocSplit, OutputDirectoryFailures) {
    qtest::TempDir dir;
    qtest::write_file(dir.file("file"), "x");
    Handle h;
    const std::string pdf = qtest::simple_pdf(2);
    ASSERT_EQ(quirecut_doc_open_memory(h, pdf.data(), pdf.size(), nullptr, nullptr), QUIRECUT_OK);
    FileList w;
    // Here a component on the way is a regular file; in the next call the output directory itself
    // is one. Both count as not found, with the system's "Not a directory" in the message.
    EXPECT_EQ(quirecut_doc_split(h, 1, dir.file("file/sub").c_str(), nullptr, &w.list), QUIRECUT_E_NOT_FOUND);
    EXPECT_EQ(quirecut_doc_error(h), "Cannot create output directory '" + dir.file("file/sub") + "': Not a directory");
    FileList w2;
    EXPECT_EQ(quirecut_doc_split(h, 1, dir.file("file").c_str(), nullptr, &w2.list), QUIRECUT_E_NOT_FOUND);
    EXPECT_EQ(quirecut_doc_error(h), "Cannot create output directory '" + dir.file("file") + "': Not a directory");
    FileList w3;
    EXPECT_EQ(quirecut_doc_split(h, 1, "", nullptr, &w3.list), QUIRECUT_E_BAD_ARGUMENT);
    // A trailing separator is one directory, not an empty name.
    FileList w4;
    ASSERT_EQ(quirecut_doc_split(h, 1, (dir.path().string() + "/t/").c_str(), nullptr, &w4.list), QUIRECUT_OK);
    // The path has a single separator before the name, not the doubled one that plain joining
    // would give.
    EXPECT_STREQ(w4.list->files[0].path, (dir.path().string() + "/t/page_001.pdf").c_str());
}

}  // namespace

namespace {

using quirecut::docapi::DefaultName;
using quirecut::docapi::PartInfo;

// Parts of one page each, numbered from 1, without titles. The tests of default names need nothing
// but the numbers.
std::vector<PartInfo> numbered(int64_t n) {
    std::vector<PartInfo> v;
    for (int64_t k = 1; k <= n; k++) v.push_back(PartInfo{k, static_cast<int32_t>(k), static_cast<int32_t>(k), "", {}});
    return v;
}

TEST(DocNames, DefaultWidthsAreThoseOfTheNineFunctions) {
    // Both kinds of name use at least three digits. Page names then widen with the number of
    // files: four digits from 1000 files on and five from 10000. Chunk names stop padding at four
    // digits, so with 10000 files the first is "split_0001.pdf" and the last outgrows the width as
    // "split_10000.pdf".
    struct Case {
        DefaultName dflt;
        int64_t files;
        const char *first, *last;
    } cases[] = {
        {DefaultName::pages, 999, "page_001.pdf", "page_999.pdf"},
        {DefaultName::pages, 1000, "page_0001.pdf", "page_1000.pdf"},
        {DefaultName::pages, 9999, "page_0001.pdf", "page_9999.pdf"},
        {DefaultName::pages, 10000, "page_00001.pdf", "page_10000.pdf"},
        {DefaultName::chunks, 999, "split_001.pdf", "split_999.pdf"},
        {DefaultName::chunks, 1000, "split_0001.pdf", "split_1000.pdf"},
        {DefaultName::chunks, 10000, "split_0001.pdf", "split_10000.pdf"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> names;
        quirecut::product::Error err;
        // A null template selects the default names, with the second argument choosing between the
        // two kinds.
        ASSERT_TRUE(quirecut::docapi::make_names(nullptr, c.dflt, "in", numbered(c.files), &names, &err)) << err.message;
        EXPECT_EQ(names.front(), c.first);
        EXPECT_EQ(names.back(), c.last);
    }
}

TEST(DocNames, Templates) {
    // The third part has number 10, not 3. The plain "%d" pads to the width of the largest number,
    // which gives 01, 02 and 10 although there are just three parts. The titles contain a
    // separator and a leading dot, neither of which may reach a file name as it is.
    const std::vector<PartInfo> parts = {{1, 1, 4, "Intro", {}}, {2, 5, 9, "A/B", {}}, {10, 10, 12, ".hidden", {}}};
    // An explicit width replaces the automatic one, so "%01d" gives "1" and "10". An unknown word
    // in braces is copied as it stands, while an incomplete or unknown "%" form is an error. Names
    // that would be equal for two parts are refused instead of letting one file overwrite another.
    struct Case {
        const char *tmpl;
        std::vector<std::string> names;  // empty: the template fails
        const char *message;             // part of the failure's message
    } cases[] = {
        {"%d.pdf", {"01.pdf", "02.pdf", "10.pdf"}, nullptr},
        {"%05d.pdf", {"00001.pdf", "00002.pdf", "00010.pdf"}, nullptr},
        {"%01d.pdf", {"1.pdf", "2.pdf", "10.pdf"}, nullptr},
        {"{stem}-{first}-{last}.pdf", {"book-1-4.pdf", "book-5-9.pdf", "book-10-12.pdf"}, nullptr},
        {"{index} {title}.pdf", {"01 Intro.pdf", "02 A_B.pdf", "10 hidden.pdf"}, nullptr},
        {"100%% {stem} %d", {"100% book 01", "100% book 02", "100% book 10"}, nullptr},
        {"{nope}{first}", {"{nope}1", "{nope}5", "{nope}10"}, nullptr},
        {"same.pdf", {}, "gives the name 'same.pdf' to two files"},
        {"{stem}.pdf", {}, "to two files"},
        {"sub/%d.pdf", {}, "contains a path separator"},
        {"%s.pdf", {}, "Malformed name template"},
        {"%0d.pdf", {}, "Malformed name template"},
        {"%021d.pdf", {}, "Malformed name template"},
        {"%", {}, "Malformed name template"},
        {"", {}, "Empty name template"},
        {"..", {}, "gives the file name '..'"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> names;
        quirecut::product::Error err;
        const std::string t = c.tmpl;
        const bool ok = quirecut::docapi::make_names(&t, DefaultName::chunks, "book", parts, &names, &err);
        // An empty list of names marks a case that must fail, and message then holds a part of the
        // expected text.
        if (c.names.empty()) {
            EXPECT_FALSE(ok) << c.tmpl;
            EXPECT_EQ(err.status, quirecut::product::Status::bad_argument);
            EXPECT_NE(err.message.find(c.message), std::string::npos) << c.tmpl << ": " << err.message;
        } else {
            EXPECT_TRUE(ok) << c.tmpl << ": " << err.message;
            EXPECT_EQ(names, c.names) << c.tmpl;
        }
    }
    // A name past 255 bytes.
    std::vector<std::string> names;
    quirecut::product::Error err;
    // The fixed text alone has 300 bytes. Linux file systems commonly allow 255 bytes in one name,
    // so the template fails here and not later, when the file is created.
    const std::string long_t = std::string(300, 'x') + "%d";
    EXPECT_FALSE(quirecut::docapi::make_names(&long_t, DefaultName::chunks, "b", parts, &names, &err));
}

// Random templates from the pieces the parser knows, with a fixed seed:
// every template either fails as a bad argument or gives distinct, valid
// file names, and the stale-name matcher reads each name back as its own
// part (never one past the count), in bounded time.
TEST(DocNames, RandomTemplatesNeverGiveInvalidNames) {
    static const char *const pieces[] = {"%d", "%03d", "%0", "%", "%%", "{index}", "{stem}", "{first}", "{last}",
                                         "{title}", "{", "}", "/", ".", "..", "a", "-", "9", "\x01", ".pdf"};
    // Chosen to provoke trouble: an empty title, a title that climbs out of the directory, the
    // same title twice, and numbers that jump from 3 to 12.
    std::vector<PartInfo> parts = {{1, 1, 3, "One", {}}, {2, 4, 4, "", {}}, {3, 5, 9, "../x", {}}, {12, 10, 12, "One", {}}};
    uint32_t seed = 12345;
    // Advances the generator and returns 15 of its higher bits. The seed is fixed, so a failing
    // template comes up again in the same round on the next run.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
    for (int round = 0; round < 3000; round++) {
        std::string t;
        const int n = 1 + static_cast<int>(next() % 6);
        // One to six pieces are joined, and incomplete ones such as "%0" or "{" can combine with
        // their neighbours into something valid or broken.
        for (int k = 0; k < n; k++) t += pieces[next() % (sizeof pieces / sizeof pieces[0])];
        std::vector<std::string> names;
        quirecut::product::Error err;
        // Failure is a permitted outcome, but only as a bad argument. The checks on names below
        // apply to accepted templates.
        if (!quirecut::docapi::make_names(&t, DefaultName::chunks, "st", parts, &names, &err)) {
            EXPECT_EQ(err.status, quirecut::product::Status::bad_argument) << t;
            continue;
        }
        ASSERT_EQ(names.size(), parts.size()) << t;
        std::set<std::string> unique(names.begin(), names.end());
        EXPECT_EQ(unique.size(), names.size()) << t;
        for (const std::string &name : names) {
            EXPECT_EQ(name.find('/'), std::string::npos) << t;
            EXPECT_NE(name, "..");
            EXPECT_NE(name, ".");
        }
        std::vector<std::string> stale;
        quirecut::product::Error serr;
        // The generated names are passed as if they were the entries of the directory. They belong
        // to parts up to number 12, the count given here, so none may be called stale. Templates
        // for which the function fails are not examined further.
        if (quirecut::docapi::stale_names(&t, DefaultName::chunks, "st", 12, names, {}, &stale, &serr)) {
            EXPECT_TRUE(stale.empty()) << t << " -> " << (stale.empty() ? "" : stale[0]);
        }
    }
}

TEST(DocNames, StaleNamesNeedEveryReadingPastTheCount) {
    // With 12 parts, "13-40.pdf" is stale, "12-40.pdf" belongs to part 12, and "x13-40.pdf" and
    // "13-.pdf" do not fit the template. "99.pdf" under "%d{last}" reads as part 9 with last page
    // 9 and stays. Padding does not matter: under "%04d" both "st0013" and "st13" are past the
    // count.
    struct Case {
        const char *tmpl;
        std::vector<std::string> entries, stale;
    } cases[] = {
        // "1210.pdf" reads as part 1 (last 210), 12 (last 10) or 121 (last
        // 0): part 12 may be this naming's own, so it stays.
        {"%d{last}.pdf", {"1210.pdf", "99.pdf"}, {}},
        {"%d-{last}.pdf", {"13-40.pdf", "12-40.pdf", "x13-40.pdf", "13-.pdf"}, {"13-40.pdf"}},
        {"{title}_%d.pdf", {"a_b_13.pdf", "a_12.pdf", "_13.pdf"}, {"a_b_13.pdf"}},
        {"{stem}%04d", {"st0013", "st13", "st0012", "xt0013"}, {"st0013", "st13"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> stale;
        quirecut::product::Error err;
        const std::string t = c.tmpl;
        ASSERT_TRUE(quirecut::docapi::stale_names(&t, DefaultName::chunks, "st", 12, c.entries, {}, &stale, &err))
            << err.message;
        EXPECT_EQ(stale, c.stale) << c.tmpl;
    }
}

TEST(DocNames, TitlesAreMadeSafe) {
    using quirecut::docapi::safe_component;
    // Separators and control characters become underscores one for one, other UTF-8 text is kept,
    // and the result ends at 120 bytes. The string with a zero byte is given its length, because
    // the constructor would stop at that byte otherwise. Within a template the leading dot of a
    // title is dropped instead, as the tests of templates and outlines show.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Chapter 1", "Chapter 1"},
        {"a/b/c", "a_b_c"},
        {std::string("nul\0byte", 8), "nul_byte"},
        {"tab\there\nnew", "tab_here_new"},
        {".profile", "_profile"},
        {"..", "_."},
        {"", "untitled"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        {std::string(200, 'a'), std::string(120, 'a')},
        // Cut at a character boundary: 119 ASCII bytes then a 2-byte character.
        {std::string(119, 'a') + "\xC3\xA9", std::string(119, 'a')},
    };
    for (const Case &c : cases) EXPECT_EQ(safe_component(c.in), c.out) << c.in;
}

// A document of n pages (as simple_pdf) with outline items: (level, title,
// page) in document order; levels are 1 or 2, a level 2 item belongs to the
// level 1 item before it.
std::string outline_pdf(int n, const std::vector<std::tuple<int, std::string, int>> &items) {
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 1000 0 R >>");
    std::string kids;
    // Page i is object 2 + 2i and its content 3 + 2i, so page 10 uses 22 and 23. Outline objects
    // begin at 1000, which leaves room for 498 pages before the numbers would meet.
    for (int i = 1; i <= n; i++) kids += std::to_string(2 + 2 * i) + " 0 R ";
    b.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) +
                 " /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> >>");
    b.obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 1; i <= n; i++) {
        b.obj(2 + 2 * i, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(3 + 2 * i) + " 0 R >>");
        b.stream(3 + 2 * i, "", "BT /F1 24 Tf 72 700 Td (Page " + std::to_string(i) + ") Tj ET");
    }
    // Items are objects 1001...; tops chain under 1000, children under their top.
    std::vector<size_t> tops;
    // Runs parallel to tops: children[j] holds the items below tops[j]. Both lists store positions
    // in items, from which the object numbers are derived.
    std::vector<std::vector<size_t>> children;
    for (size_t k = 0; k < items.size(); k++) {
        // A level 2 item with no level 1 item before it is taken as a top item, so children.back()
        // below is not used on an empty list.
        if (std::get<0>(items[k]) == 1 || tops.empty()) {
            tops.push_back(k);
            children.emplace_back();
        } else {
            children.back().push_back(k);
        }
    }
    auto num = [](size_t k) { return std::to_string(1001 + k); };
    // Writes one row of siblings. In the test below, "Part/One" is item 1 and so object 1002: it
    // gets /Prev 1001, /Next 1004, and /First and /Last 1003 with /Count 1 for its child
    // "Section". A null kids_of marks the lowest level, whose items get no children.
    auto chain = [&](const std::vector<size_t> &list, const std::string &parent,
                     const std::vector<std::vector<size_t>> *kids_of) {
        for (size_t j = 0; j < list.size(); j++) {
            const size_t k = list[j];
            // The title goes into a PDF string without escaping, so test titles must not contain
            // backslashes or unbalanced parentheses. The destination is the page's object: page 7
            // is object 16.
            std::string body = "<< /Title (" + std::get<1>(items[k]) + ") /Parent " + parent + " 0 R /Dest [" +
                               std::to_string(2 + 2 * std::get<2>(items[k])) + " 0 R /Fit]";
            if (j > 0) body += " /Prev " + num(list[j - 1]) + " 0 R";
            if (j + 1 < list.size()) body += " /Next " + num(list[j + 1]) + " 0 R";
            if (kids_of != nullptr && !(*kids_of)[j].empty())
                body += " /First " + num((*kids_of)[j].front()) + " 0 R /Last " + num((*kids_of)[j].back()) + " 0 R /Count " +
                        std::to_string((*kids_of)[j].size());
            b.obj(1001 + static_cast<int64_t>(k), body + " >>");
        }
    };
    chain(tops, "1000", &children);
    for (size_t j = 0; j < tops.size(); j++) chain(children[j], num(tops[j]), nullptr);
    // Needs at least one item, since front() and back() of an empty list are undefined. A document
    // without an outline is made with simple_pdf instead.
    b.obj(1000, "<< /Type /Outlines /First " + num(tops.front()) + " 0 R /Last " + num(tops.back()) + " 0 R /Count " +
                    std::to_string(tops.size()) + " >>");
    b.xref_trailer("/Root 1 0 R");
    return b.str();
}

TEST(DocSplit, ByOutline) {
    const std::string pdf = outline_pdf(10, {{1, "Intro", 3}, {1, "Part/One", 5}, {2, "Section", 7},
                                             {1, "Same page", 7}, {1, "Back", 2}, {1, ".Last", 9}});
    Handle h;
    ASSERT_EQ(quirecut_doc_open_memory(h, pdf.data(), pdf.size(), "book.pdf", nullptr), QUIRECUT_OK);
    // Pages 1 and 2 lie before the first item and form a part without a title. "Back" points to
    // page 2, behind the position already reached, and starts no part. At level 2 both "Section"
    // and "Same page" point to page 7, and the first of them gives the part its title; at level 1
    // "Section" is not looked at.
    struct Case {
        int level;
        std::vector<std::string> names;
        std::vector<std::pair<int32_t, int32_t>> ranges;
        std::vector<const char *> titles;
    } cases[] = {
        {1, {"1-untitled.pdf", "2-Intro.pdf", "3-Part_One.pdf", "4-Same page.pdf", "5-Last.pdf"},
         {{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}}, {nullptr, "Intro", "Part/One", "Same page", ".Last"}},
        {2, {"1-untitled.pdf", "2-Intro.pdf", "3-Part_One.pdf", "4-Section.pdf", "5-Last.pdf"},
         {{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}}, {nullptr, "Intro", "Part/One", "Section", ".Last"}},
    };
    for (const Case &c : cases) {
        FileList w;
        ASSERT_EQ(quirecut_doc_split_outline(h, c.level, nullptr, nullptr, &w.list), QUIRECUT_OK) << quirecut_doc_error(h);
        EXPECT_EQ(w.names(), c.names);
        ASSERT_EQ(w.list->count, c.ranges.size());
        for (size_t i = 0; i < c.ranges.size(); i++) {
            EXPECT_EQ(w.list->files[i].first, c.ranges[i].first);
            EXPECT_EQ(w.list->files[i].last, c.ranges[i].second);
            // A missing title is reported as null, while the file name shows "untitled". A title
            // is reported as written in the outline, with the slash and the dot that its file name
            // lacks.
            if (c.titles[i] == nullptr) {
                EXPECT_EQ(w.list->files[i].title, nullptr);
            } else {
                EXPECT_STREQ(w.list->files[i].title, c.titles[i]);
            }
        }
    }
    FileList w;
    EXPECT_EQ(quirecut_doc_split_outline(h, 0, nullptr, nullptr, &w.list), QUIRECUT_E_BAD_ARGUMENT);
    Handle plain;
    const std::string flat = qtest::simple_pdf(3);
    ASSERT_EQ(quirecut_doc_open_memory(plain, flat.data(), flat.size(), nullptr, nullptr), QUIRECUT_OK);
    FileList none;
    // A document without an outline has a status of its own, so callers can tell it from a wrong
    // level.
    EXPECT_EQ(quirecut_doc_split_outline(plain, 1, nullptr, nullptr, &none.list), QUIRECUT_E_NO_OUTLINE);
    EXPECT_EQ(none.list->count, 0u);
}

TEST(DocSplit, BySizeTakesTheLongestRunThatFits) {
    Handle h;
    const std::string pdf = qtest::simple_pdf(23);
    ASSERT_EQ(quirecut_doc_open_memory(h, pdf.data(), pdf.size(), nullptr, nullptr), QUIRECUT_OK);
    // The limits are multiples of a one-page output, so the test keeps its meaning if the writer's
    // overhead per file changes.
    const uint64_t one = extract_memory(h, {1}).size();
    // From room for one page and a half up to 2 to the power of 40 bytes, under which the whole
    // document is a single part.
    for (uint64_t limit : {one * 3 / 2, one * 4, one * 9, uint64_t{1} << 40}) {
        FileList w;
        ASSERT_EQ(quirecut_doc_split_size(h, limit, nullptr, nullptr, &w.list), QUIRECUT_OK) << quirecut_doc_error(h);
        // The first page expected in the next part. Starting at 1 and ending at 24 for 23 pages,
        // it shows that the parts follow each other without a gap or an overlap.
        int32_t next = 1;
        for (size_t i = 0; i < w.list->count; i++) {
            const quirecut_file &f = w.list->files[i];
            EXPECT_EQ(f.first, next);
            EXPECT_LE(f.size, limit);
            next = f.last + 1;
            // One page more would not have fitted.
            if (f.last < 23) {
                // Builds the same run with one more page and checks that it exceeds the limit;
                // otherwise the split stopped too early. The last part is exempt because no page
                // is left to add.
                std::vector<int32_t> more;
                for (int32_t p = f.first; p <= f.last + 1; p++) more.push_back(p);
                EXPECT_GT(extract_memory(h, more).size(), limit) << "part " << i + 1 << " limit " << limit;
            }
        }
        EXPECT_EQ(next, 24);
    }
    // A page larger than the limit is a part of its own.
    FileList w;
    // No page fits into 10 bytes, so each becomes a part larger than the limit. The call succeeds;
    // callers who need a strict bound have to look at the sizes.
    ASSERT_EQ(quirecut_doc_split_size(h, 10, nullptr, nullptr, &w.list), QUIRECUT_OK);
    ASSERT_EQ(w.list->count, 23u);
    EXPECT_GT(w.list->files[0].size, 10u);
    EXPECT_EQ(w.list->files[22].first, 23);
    FileList z;
    EXPECT_EQ(quirecut_doc_split_size(h, 0, nullptr, nullptr, &z.list), QUIRECUT_E_BAD_ARGUMENT);
}

TEST(DocSplit, PartsWithTitlesAndChecksBeforeWriting) {
    qtest::TempDir dir;
    Handle h;
    const std::string pdf = qtest::simple_pdf(6);
    ASSERT_EQ(quirecut_doc_open_memory(h, pdf.data(), pdf.size(), "rep.pdf", nullptr), QUIRECUT_OK);
    // One list runs backwards and the other repeats a page. Parts are free lists, not ranges, and
    // have to be written as given.
    const int32_t a[] = {6, 1}, b[] = {2, 2, 3}, bad[] = {7};
    quirecut_part parts[] = {{a, 2, "Summary"}, {b, 3, nullptr}};
    quirecut_write_options o = defaults();
    o.name_template = "{stem}_{title}.pdf";
    FileList w;
    ASSERT_EQ(quirecut_doc_split_parts(h, parts, 2, dir.file("o").c_str(), &o, &w.list), QUIRECUT_OK) << quirecut_doc_error(h);
    EXPECT_EQ(w.names(), (std::vector<std::string>{"rep_Summary.pdf", "rep_untitled.pdf"}));
    EXPECT_EQ(qtest::read_file(dir.file("o/rep_Summary.pdf")), extract_memory(h, {6, 1}));
    EXPECT_EQ(qtest::read_file(dir.file("o/rep_untitled.pdf")), extract_memory(h, {2, 2, 3}));
    EXPECT_STREQ(w.list->files[0].title, "Summary");
    // First and last are the ends of the list as given, not the lowest and highest page: the list
    // {6, 1} reports 6 and 1.
    EXPECT_EQ(w.list->files[0].first, 6);
    EXPECT_EQ(w.list->files[0].last, 1);
    // A bad page in the second part fails before the first is written.
    quirecut_part with_bad[] = {{a, 2, "x"}, {bad, 1, "y"}};
    FileList w2;
    EXPECT_EQ(quirecut_doc_split_parts(h, with_bad, 2, dir.file("p").c_str(), nullptr, &w2.list), QUIRECUT_E_BAD_PAGE);
    EXPECT_EQ(quirecut_doc_error(h), std::string("Page 7 of part 2 is out of range (document has 6 pages)"));
    // Not even the directory may exist, so the pages of each part are checked before anything is
    // created.
    EXPECT_FALSE(fs::exists(dir.file("p")));
    quirecut_part empty[] = {{a, 0, nullptr}};
    FileList w3;
    // A part without pages is treated as a bad selection, the same class that an empty extract
    // gives.
    EXPECT_EQ(quirecut_doc_split_parts(h, empty, 1, nullptr, nullptr, &w3.list), QUIRECUT_E_BAD_PAGE);
    // Names that collide fail before anything is written.
    o.name_template = "same.pdf";
    FileList w4;
    EXPECT_EQ(quirecut_doc_split_parts(h, parts, 2, dir.file("q").c_str(), &o, &w4.list), QUIRECUT_E_BAD_ARGUMENT);
    EXPECT_FALSE(fs::exists(dir.file("q")));
}

TEST(DocSplit, RefusedOverwriteWritesNothing) {
    qtest::TempDir dir;
    Handle h;
    const std::string pdf = qtest::simple_pdf(4);
    ASSERT_EQ(quirecut_doc_open_memory(h, pdf.data(), pdf.size(), nullptr, nullptr), QUIRECUT_OK);
    // The third of four names is taken. If names were checked one at a time while writing, pages 1
    // and 2 would already be on disk when the refusal came.
    qtest::write_file(dir.file("page_003.pdf"), "keep");
    quirecut_write_options o = defaults();
    o.overwrite = QUIRECUT_OVERWRITE_REFUSE;
    FileList w;
    EXPECT_EQ(quirecut_doc_split(h, 1, dir.path().c_str(), &o, &w.list), QUIRECUT_E_EXISTS);
    // The list is present but empty, in agreement with the directory, in which the old file stands
    // alone.
    EXPECT_EQ(w.list->count, 0u);
    EXPECT_EQ(sorted_entries(dir.path().string()), std::vector<std::string>{"page_003.pdf"});
    EXPECT_EQ(qtest::read_file(dir.file("page_003.pdf")), "keep");
}

TEST(DocSplit, CleanStaleRemovesOnlyThisNamingPastTheCount) {
    qtest::TempDir dir;
    Handle h;
    const std::string pdf = qtest::simple_pdf(3);
    ASSERT_EQ(quirecut_doc_open_memory(h, pdf.data(), pdf.size(), nullptr, nullptr), QUIRECUT_OK);
    // Three pages are written, so 004, 0150 and 12 are past the count whatever their padding, and
    // they go. "page_002.pdf" is one of the new names and is overwritten. The others differ in the
    // ending, the number, the prefix or the case of a letter and have to stay.
    for (const char *n : {"page_002.pdf", "page_004.pdf", "page_0150.pdf", "page_12.pdf", "page_004.pdf.bak", "page_x.pdf",
                          "split_009.pdf", "notes.pdf", "Page_005.pdf"})
        qtest::write_file(dir.file(n), "old");
    fs::create_directory(dir.file("page_007.pdf"));  // a directory is never removed
    // A symbolic link with a stale name stays as well, and so does the file it points to.
    fs::create_symlink(dir.file("notes.pdf"), dir.file("page_008.pdf"));
    quirecut_write_options o = defaults();
    o.clean_stale = 1;
    o.earlier_split = QUIRECUT_EARLIER_SPLIT_IGNORE;  // overwrite and clean_stale alone
    FileList w;
    ASSERT_EQ(quirecut_doc_split(h, 1, dir.path().c_str(), &o, &w.list), QUIRECUT_OK) << quirecut_doc_error(h);
    EXPECT_EQ(sorted_entries(dir.path().string()),
              (std::vector<std::string>{"Page_005.pdf", "notes.pdf", "page_001.pdf", "page_002.pdf", "page_003.pdf",
                                        "page_004.pdf.bak", "page_007.pdf", "page_008.pdf", "page_x.pdf", "split_009.pdf"}));
    EXPECT_NE(qtest::read_file(dir.file("page_002.pdf")), "old");
    // A template without a number cannot say what is stale: refused before
    // any file is written.
    o.name_template = "{stem}-{first}.pdf";
    FileList w2;
    // Taken again after the first split, since the point here is that the refused call changes
    // nothing.
    const std::vector<std::string> before = sorted_entries(dir.path().string());
    EXPECT_EQ(quirecut_doc_split(h, 1, dir.path().c_str(), &o, &w2.list), QUIRECUT_E_BAD_ARGUMENT);
    EXPECT_EQ(sorted_entries(dir.path().string()), before);
    // Chunk names with a template.
    qtest::write_file(dir.file("part-3-of.pdf"), "old");
    qtest::write_file(dir.file("part-2-of.pdf"), "old");
    o.name_template = "part-%d-of.pdf";
    FileList w3;
    // Three pages by two give two files. Number 3 is past the count and is removed, while number 2
    // is replaced by a new output.
    ASSERT_EQ(quirecut_doc_split(h, 2, dir.path().c_str(), &o, &w3.list), QUIRECUT_OK) << quirecut_doc_error(h);
    EXPECT_FALSE(fs::exists(dir.file("part-3-of.pdf")));
    EXPECT_NE(qtest::read_file(dir.file("part-2-of.pdf")), "old");
}

// The input is never removed as a stale file, whether it lies in the
// directory under a stale name or a hard link of it does, for a document
// loaded whole or opened on demand.
TEST(DocSplit, CleanStaleKeepsTheInput) {
    for (bool lazy : {false, true}) {
        SCOPED_TRACE(lazy ? "on demand" : "whole");
        qtest::TempDir dir;
        // Three pages are written, so both 099, the input itself, and 050, its hard link, look
        // stale by name. Only the identity of the file can save them.
        const std::string pdf = qtest::simple_pdf(3), in = dir.file("page_099.pdf");
        qtest::write_file(in, pdf);
        ASSERT_EQ(::link(in.c_str(), dir.file("page_050.pdf").c_str()), 0);
        // A file that really is stale, so the test also shows that cleaning took place and was not
        // just skipped because of the input.
        qtest::write_file(dir.file("page_007.pdf"), "stale");
        Handle h;
        quirecut_open_options oo;
        quirecut_open_options_init(&oo);
        oo.on_demand = lazy ? 1 : 0;
        ASSERT_EQ(quirecut_doc_open_file(h, in.c_str(), &oo), QUIRECUT_OK) << quirecut_doc_error(h);
        quirecut_write_options o = defaults();
        o.clean_stale = 1;
        o.earlier_split = QUIRECUT_EARLIER_SPLIT_IGNORE;
        FileList w;
        ASSERT_EQ(quirecut_doc_split(h, 1, dir.path().c_str(), &o, &w.list), QUIRECUT_OK) << quirecut_doc_error(h);
        EXPECT_EQ(sorted_entries(dir.path().string()),
                  (std::vector<std::string>{"page_001.pdf", "page_002.pdf", "page_003.pdf", "page_050.pdf", "page_099.pdf"}));
        EXPECT_EQ(qtest::read_file(in), pdf);
        EXPECT_EQ(qtest::read_file(dir.file("page_050.pdf")), pdf);
    }
}

// A split's file that is a link or a FIFO is written as a single output's
// would be: through the link to its target, into the FIFO in place.
TEST(DocSplit, FilesThatAreLinksOrFifosAreWrittenThrough) {
    qtest::TempDir dir;
    const std::string pdf = qtest::simple_pdf(3);
    Handle h;
    ASSERT_EQ(quirecut_doc_open_memory(h, pdf.data(), pdf.size(), nullptr, nullptr), QUIRECUT_OK);
    FileList mem;
    ASSERT_EQ(quirecut_doc_split(h, 1, nullptr, nullptr, &mem.list), QUIRECUT_OK);
    ASSERT_EQ(mem.list->count, 3u);
    // The split into memory supplies the expected bytes; parts are counted from 0 here, so
    // bytes(1) belongs to "page_002.pdf".
    auto bytes = [&](size_t k) { return std::string(static_cast<const char *>(mem.list->files[k].data), mem.list->files[k].size); };
    const std::string out = dir.file("out");
    fs::create_directories(out);
    fs::create_directories(dir.path() / "elsewhere");
    qtest::write_file(dir.file("elsewhere/p1.pdf"), "old");
    fs::create_symlink("../elsewhere/p1.pdf", out + "/page_001.pdf");
    ASSERT_EQ(::mkfifo((out + "/page_002.pdf").c_str(), 0600), 0);
    // The second round, with four threads, meets the link, the FIFO and the files that the first
    // one left behind, and must write through them again.
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        quirecut_write_options o = defaults();
        o.threads = threads;
        o.earlier_split = QUIRECUT_EARLIER_SPLIT_IGNORE;  // the link and the FIFO are this split's names
        // Connected before the split, because the library's open for writing waits for a reader.
        // The output of one small page fits into the FIFO, so it can be read after the call
        // returns.
        FifoReader reader(out + "/page_002.pdf");
        ASSERT_TRUE(reader.ok());
        FileList w;
        ASSERT_EQ(quirecut_doc_split(h, 1, out.c_str(), &o, &w.list), QUIRECUT_OK) << quirecut_doc_error(h);
        EXPECT_EQ(reader.bytes(), bytes(1));
        EXPECT_EQ(qtest::read_file(dir.file("elsewhere/p1.pdf")), bytes(0));
        EXPECT_EQ(qtest::read_file(out + "/page_003.pdf"), bytes(2));
        // The list reports the name the split gave the file, which is the link, and not the target
        // that received the bytes.
        EXPECT_EQ(std::string(w.list->files[0].path), out + "/page_001.pdf");
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(out + "/page_001.pdf")));
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(out + "/page_002.pdf")));
        EXPECT_EQ(sorted_entries(out), (std::vector<std::string>{"page_001.pdf", "page_002.pdf", "page_003.pdf"}));
        EXPECT_EQ(sorted_entries(dir.file("elsewhere")), std::vector<std::string>{"p1.pdf"});
    }
}

// Records what the progress callback was told. The thread field has to be set by the test before
// the split; otherwise each call would count as coming from another thread.
struct ProgressLog {
    std::vector<std::pair<int64_t, int64_t>> calls;
    // Progress counts start at 1, so -1 matches no call and the split runs to its end.
    int64_t stop_at = -1;
    std::thread::id thread;
    bool other_thread = false;
};

// The user pointer carries the log, since a C callback has no other state. A result other than 0
// cancels the split. The vector is changed without a lock, which is sound as long as the calls
// come on the one thread that started the split.
int log_progress(void *user, int64_t done, int64_t total) {
    auto *log = static_cast<ProgressLog *>(user);
    log->calls.emplace_back(done, total);
    if (std::this_thread::get_id() != log->thread) log->other_thread = true;
    return done == log->stop_at ? 1 : 0;
}

TEST(DocSplit, ProgressInOrderAndCancel) {
    qtest::TempDir dir;
    Handle h;
    const std::string pdf = qtest::simple_pdf(9);
    ASSERT_EQ(quirecut_doc_open_memory(h, pdf.data(), pdf.size(), nullptr, nullptr), QUIRECUT_OK);
    for (int threads : {1, 4}) {
        ProgressLog log;
        log.thread = std::this_thread::get_id();
        quirecut_write_options o = defaults();
        o.progress = log_progress;
        o.progress_user = &log;
        o.threads = threads;
        FileList w;
        ASSERT_EQ(quirecut_doc_split(h, 2, nullptr, &o, &w.list), QUIRECUT_OK);
        // Nine pages by two make five files. Each step is reported once, in order and with the
        // same total, also when four threads finish their parts in a different order.
        EXPECT_EQ(log.calls, (std::vector<std::pair<int64_t, int64_t>>{{1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}));
        EXPECT_FALSE(log.other_thread);
        ProgressLog stop;
        stop.thread = log.thread;
        stop.stop_at = 3;
        o.progress_user = &stop;
        const std::string out = dir.file("c" + std::to_string(threads));
        FileList c;
        EXPECT_EQ(quirecut_doc_split(h, 1, out.c_str(), &o, &c.list), QUIRECUT_E_CANCELLED);
        EXPECT_EQ(stop.calls.size(), 3u);
        // The file whose report caused the cancellation counts as written. The list and the
        // directory both hold the first three files, and with four threads no later part that was
        // already made may appear.
        EXPECT_EQ(c.list->count, 3u);
        EXPECT_EQ(sorted_entries(out), (std::vector<std::string>{"page_001.pdf", "page_002.pdf", "page_003.pdf"}));
    }
}

// The files of a split: names and bytes.
std::vector<std::pair<std::string, std::string>> split_result(quirecut_doc *h, int32_t every, int threads) {
    // Works in memory, so comparisons between numbers of threads do not involve the file system.
    // The check of the list pointer in the loop keeps a failed split from crashing the test.
    quirecut_write_options o = defaults();
    o.threads = threads;
    FileList w;
    EXPECT_EQ(quirecut_doc_split(h, every, nullptr, &o, &w.list), QUIRECUT_OK) << quirecut_doc_error(h);
    std::vector<std::pair<std::string, std::string>> r;
    for (size_t i = 0; w.list != nullptr && i < w.list->count; i++)
        r.emplace_back(w.list->files[i].name,
                       std::string(static_cast<const char *>(w.list->files[i].data), w.list->files[i].size));
    return r;
}

TEST(DocThreads, PoolResultsEqualSerial) {
    Handle h;
    const std::string pdf = qtest::tree_pdf(60);
    ASSERT_EQ(quirecut_doc_open_memory(h, pdf.data(), pdf.size(), nullptr, nullptr), QUIRECUT_OK);
    for (int32_t every : {1, 7}) {
        const auto serial = split_result(h, every, 1);
        // 60 pages by 7 are eight full parts and one of 4 pages, nine in all.
        ASSERT_EQ(serial.size(), every == 1 ? 60u : 9u);
        // 64 is more than the number of files in either split, so the case with more threads than
        // work is covered too.
        for (int threads : {0, 2, 8, 64}) EXPECT_EQ(split_result(h, every, threads), serial) << threads;
    }
}

TEST(DocThreads, TwoHandlesOnTwoThreads) {
    const std::string pa = qtest::simple_pdf(40), pb = qtest::tree_pdf(40);
    Handle a, b;
    ASSERT_EQ(quirecut_doc_open_memory(a, pa.data(), pa.size(), nullptr, nullptr), QUIRECUT_OK);
    ASSERT_EQ(quirecut_doc_open_memory(b, pb.data(), pb.size(), nullptr, nullptr), QUIRECUT_OK);
    // Made one after the other on a single thread before the two threads start, as the reference
    // for the concurrent runs.
    const auto want_a = split_result(a, 1, 1), want_b = split_result(b, 3, 1);
    std::vector<std::pair<std::string, std::string>> got_a, got_b;
    // Written by the first thread alone and read after both joins, so it needs no lock.
    int32_t fail_count = 0;
    std::thread ta([&] {
        got_a = split_result(a, 1, 2);
        // An error on one handle does not show on the other.
        quirecut_target t{};
        t.kind = QUIRECUT_TO_MEMORY;
        const int32_t bad[] = {99};
        if (quirecut_doc_extract(a, bad, 1, nullptr, &t) != QUIRECUT_E_BAD_PAGE) fail_count++;
    });
    std::thread tb([&] { got_b = split_result(b, 3, 2); });
    ta.join();
    tb.join();
    EXPECT_EQ(got_a, want_a);
    EXPECT_EQ(got_b, want_b);
    EXPECT_EQ(fail_count, 0);
    // The failed extract was the last call on this handle and its status remains there. The other
    // handle keeps its own success, because errors are recorded per handle.
    EXPECT_EQ(quirecut_doc_status(a), QUIRECUT_E_BAD_PAGE);
    EXPECT_EQ(quirecut_doc_status(b), QUIRECUT_OK);
}

}  // namespace
