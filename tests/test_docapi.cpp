// The document library (quirecut_doc.h): opening from files and memory,
// failure classes and messages, single outputs to a path, a descriptor and
// memory, multi-file splits with their names, overwrite and safety rules,
// progress, threads, and the shared library's symbol table.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "docapi/docapi.hpp"
#include "oracles.hpp"
#include "pdf_builder.hpp"
#include "quirecut_doc.h"

namespace fs = std::filesystem;

namespace {

// A handle that frees itself.
struct Handle {
    quirecut_doc *h = quirecut_doc_new();
    ~Handle() { quirecut_doc_free(h); }
    operator quirecut_doc *() const { return h; }
};

struct FileList {
    quirecut_file_list *list = nullptr;
    ~FileList() { quirecut_file_list_free(list); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (size_t i = 0; list != nullptr && i < list->count; i++) out.push_back(list->files[i].name);
        return out;
    }
};

quirecut_write_options defaults() {
    quirecut_write_options o;
    quirecut_write_options_init(&o);
    return o;
}

std::string bytes_of(const quirecut_target &t) { return std::string(static_cast<const char *>(t.data), t.size); }

// The output of pages as memory through the library.
std::string extract_memory(quirecut_doc *h, const std::vector<int32_t> &pages, const quirecut_write_options *o = nullptr) {
    quirecut_target t{};
    t.kind = QUIRECUT_TO_MEMORY;
    EXPECT_EQ(quirecut_doc_extract(h, pages.data(), pages.size(), o, &t), QUIRECUT_OK) << quirecut_doc_error(h);
    std::string s = t.data != nullptr ? bytes_of(t) : std::string();
    quirecut_free(t.data);
    return s;
}

std::vector<std::string> sorted_entries(const std::string &dir) {
    std::vector<std::string> v;
    for (const auto &e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
}

// Text of each page of a PDF file by pdftotext, one string per page.
std::vector<std::string> page_texts(const std::string &path) {
    std::string out;
    qtest::run_command("pdftotext -layout " + qtest::shell_quote(path) + " -", &out);
    std::vector<std::string> pages;
    std::string cur;
    for (char c : out) {
        if (c == '\f') {
            pages.push_back(cur);
            cur.clear();
        } else if (c != '\n' && c != ' ') {
            cur += c;
        }
    }
    return pages;
}

TEST(DocLibrary, ExportsExactlyTheFunctionsOfItsHeader) {
    QC_NEED_TOOL("nm");
    // The header's declarations are the list.
    std::set<std::string> want;
    std::ifstream header(std::string(QUIRECUT_SOURCE_DIR) + "/include/quirecut_doc.h");
    std::string text((std::istreambuf_iterator<char>(header)), std::istreambuf_iterator<char>());
    std::regex decl(R"(QUIRECUT_DOC_API[^;(]*?\b(quirecut_[a-z_]+)\s*\()");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), decl); it != std::sregex_iterator(); ++it)
        want.insert((*it)[1]);
    ASSERT_GE(want.size(), 20u);
    std::string out;
    ASSERT_EQ(qtest::run_command(std::string("nm -D --defined-only ") + QUIRECUT_DOC_SHARED_LIB, &out), 0) << out;
    std::set<std::string> names;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string addr, type, name;
        f >> addr >> type >> name;
        if (!name.empty() && type != "A") names.insert(name);
    }
    EXPECT_EQ(names, want) << out;
    std::string deps;
    ASSERT_EQ(qtest::run_command(std::string("readelf -d ") + QUIRECUT_DOC_SHARED_LIB, &deps), 0);
    EXPECT_NE(deps.find("Library soname: [libquirecut_doc.so.1]"), std::string::npos) << deps;
}

TEST(DocOpen, FileAndMemoryGiveTheSameDocument) {
    qtest::TempDir dir;
    const std::string pdf = qtest::simple_pdf(5);
    qtest::write_file(dir.file("in.pdf"), pdf);
    Handle a, b;
    EXPECT_EQ(quirecut_doc_page_count(a), -1);
    EXPECT_EQ(quirecut_doc_page_count(nullptr), -1);
    ASSERT_EQ(quirecut_doc_open_file(a, dir.file("in.pdf").c_str(), nullptr), QUIRECUT_OK) << quirecut_doc_error(a);
    ASSERT_EQ(quirecut_doc_open_memory(b, pdf.data(), pdf.size(), "mem.pdf", nullptr), QUIRECUT_OK);
    EXPECT_EQ(quirecut_doc_page_count(a), 5);
    EXPECT_EQ(quirecut_doc_page_count(b), 5);
    EXPECT_EQ(quirecut_doc_status(a), QUIRECUT_OK);
    EXPECT_STREQ(quirecut_doc_error(a), "");
    EXPECT_EQ(extract_memory(a, {2, 5}), extract_memory(b, {2, 5}));
    int encrypted = -1, owner = -1;
    uint32_t perms = 0;
    EXPECT_EQ(quirecut_doc_encryption(a, &encrypted, &owner, &perms), QUIRECUT_OK);
    EXPECT_EQ(encrypted, 0);
    EXPECT_EQ(perms, 0xFFFFFFFFu);
}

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
    EXPECT_EQ(quirecut_doc_open_memory(h, "xx", 2, "buffer.pdf", nullptr), QUIRECUT_E_NOT_PDF);
    EXPECT_NE(std::string(quirecut_doc_error(h)).find("buffer.pdf"), std::string::npos) << quirecut_doc_error(h);
    EXPECT_EQ(quirecut_doc_open_memory(h, nullptr, 0, nullptr, nullptr), QUIRECUT_E_NOT_PDF);
    EXPECT_EQ(quirecut_doc_open_file(nullptr, "x", nullptr), QUIRECUT_E_BAD_ARGUMENT);
    // A failed open leaves no document; a good one clears the record.
    const std::string pdf = qtest::simple_pdf(2);
    ASSERT_EQ(quirecut_doc_open_memory(h, pdf.data(), pdf.size(), nullptr, nullptr), QUIRECUT_OK);
    EXPECT_STREQ(quirecut_doc_error(h), "");
    EXPECT_STREQ(quirecut_status_name(QUIRECUT_E_NOT_FOUND), "not found");
    EXPECT_STREQ(quirecut_status_name(static_cast<quirecut_status>(99)), "unknown status");
}

TEST(DocOutputs, PathDescriptorAndMemoryHoldTheSameBytes) {
    qtest::TempDir dir;
    qtest::write_file(dir.file("in.pdf"), qtest::simple_pdf(6));
    Handle h;
    ASSERT_EQ(quirecut_doc_open_file(h, dir.file("in.pdf").c_str(), nullptr), QUIRECUT_OK);
    const std::vector<int32_t> pages = {4, 2, 5};
    const std::string mem = extract_memory(h, pages);
    ASSERT_GT(mem.size(), 100u);

    quirecut_target t{};
    t.kind = QUIRECUT_TO_PATH;
    const std::string out = dir.file("out.pdf");
    t.path = out.c_str();
    ASSERT_EQ(quirecut_doc_extract(h, pages.data(), pages.size(), nullptr, &t), QUIRECUT_OK) << quirecut_doc_error(h);
    EXPECT_EQ(t.size, mem.size());
    EXPECT_EQ(qtest::read_file(out), mem);

    // A descriptor is written at its current position and left open.
    const std::string fd_path = dir.file("fd.bin");
    int fd = ::open(fd_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "HEAD", 4), 4);
    quirecut_target f{};
    f.kind = QUIRECUT_TO_FD;
    f.fd = fd;
    ASSERT_EQ(quirecut_doc_extract(h, pages.data(), pages.size(), nullptr, &f), QUIRECUT_OK) << quirecut_doc_error(h);
    EXPECT_EQ(::write(fd, "TAIL", 4), 4);
    ::close(fd);
    EXPECT_EQ(qtest::read_file(fd_path), "HEAD" + mem + "TAIL");

    // What an independent reader sees: a clean file whose pages are 4, 2, 5.
    QC_NEED_TOOL("qpdf");
    EXPECT_TRUE(qtest::qpdf_check(out).ok()) << qtest::qpdf_check(out).output;
    QC_NEED_TOOL("pdftotext");
    EXPECT_EQ(page_texts(out), (std::vector<std::string>{"Page4", "Page2", "Page5"}));
}

TEST(DocOutputs, RemoveWritesTheOtherPagesInOrder) {
    Handle h;
    const std::string pdf = qtest::simple_pdf(5);
    ASSERT_EQ(quirecut_doc_open_memory(h, pdf.data(), pdf.size(), nullptr, nullptr), QUIRECUT_OK);
    const int32_t removed[] = {4, 1, 4};
    quirecut_target t{};
    t.kind = QUIRECUT_TO_MEMORY;
    ASSERT_EQ(quirecut_doc_remove(h, removed, 3, nullptr, &t), QUIRECUT_OK) << quirecut_doc_error(h);
    EXPECT_EQ(bytes_of(t), extract_memory(h, {2, 3, 5}));
    quirecut_free(t.data);
    // Nothing removed: every page.
    t = quirecut_target{};
    t.kind = QUIRECUT_TO_MEMORY;
    ASSERT_EQ(quirecut_doc_remove(h, nullptr, 0, nullptr, &t), QUIRECUT_OK);
    EXPECT_EQ(bytes_of(t), extract_memory(h, {1, 2, 3, 4, 5}));
    quirecut_free(t.data);
}

TEST(DocOutputs, BadCallsFailWithTheirClass) {
    Handle h;
    const std::string pdf = qtest::simple_pdf(3);
    quirecut_target mem{};
    mem.kind = QUIRECUT_TO_MEMORY;
    const int32_t one[] = {1};
    EXPECT_EQ(quirecut_doc_extract(h, one, 1, nullptr, &mem), QUIRECUT_E_BAD_ARGUMENT);  // nothing open
    EXPECT_STREQ(quirecut_doc_error(h), "No document is open");
    ASSERT_EQ(quirecut_doc_open_memory(h, pdf.data(), pdf.size(), nullptr, nullptr), QUIRECUT_OK);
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
    for (const Case &c : cases) {
        quirecut_target t{};
        t.kind = QUIRECUT_TO_MEMORY;
        quirecut_status s = c.remove ? quirecut_doc_remove(h, c.pages, c.count, nullptr, &t)
                                     : quirecut_doc_extract(h, c.pages, c.count, nullptr, &t);
        EXPECT_EQ(s, c.status) << c.what;
        EXPECT_STREQ(quirecut_doc_error(h), c.message) << c.what;
        EXPECT_EQ(t.data, nullptr) << c.what;
    }
    // Malformed targets and options.
    quirecut_target bad{};
    bad.kind = static_cast<quirecut_target_kind>(7);
    EXPECT_EQ(quirecut_doc_extract(h, one, 1, nullptr, &bad), QUIRECUT_E_BAD_ARGUMENT);
    bad.kind = QUIRECUT_TO_PATH;
    EXPECT_EQ(quirecut_doc_extract(h, one, 1, nullptr, &bad), QUIRECUT_E_BAD_ARGUMENT);
    EXPECT_EQ(quirecut_doc_extract(h, one, 1, nullptr, nullptr), QUIRECUT_E_BAD_ARGUMENT);
    bad.kind = QUIRECUT_TO_FD;
    bad.fd = 1 << 20;  // not open
    EXPECT_EQ(quirecut_doc_extract(h, one, 1, nullptr, &bad), QUIRECUT_E_BAD_ARGUMENT);
    EXPECT_NE(std::string(quirecut_doc_error(h)).find("Bad file descriptor"), std::string::npos) << quirecut_doc_error(h);
    quirecut_write_options o = defaults();
    o.struct_size = sizeof o + 8;  // from a newer header
    EXPECT_EQ(quirecut_doc_extract(h, one, 1, &o, &mem), QUIRECUT_E_BAD_ARGUMENT);
    o = defaults();
    o.object_streams = 3;
    EXPECT_EQ(quirecut_doc_extract(h, one, 1, &o, &mem), QUIRECUT_E_BAD_ARGUMENT);
    // A record of the first version (before `threads`) is read up to its size.
    o = defaults();
    o.struct_size = offsetof(quirecut_write_options, threads);
    EXPECT_EQ(quirecut_doc_extract(h, one, 1, &o, &mem), QUIRECUT_OK) << quirecut_doc_error(h);
    quirecut_free(mem.data);
    // A success empties the record.
    EXPECT_EQ(quirecut_doc_status(h), QUIRECUT_OK);
    EXPECT_STREQ(quirecut_doc_error(h), "");
}

TEST(DocOutputs, OutputPathFailuresCarryTheSystemReason) {
    qtest::TempDir dir;
    qtest::write_file(dir.file("in.pdf"), qtest::simple_pdf(2));
    fs::create_directory(dir.file("sub"));
    Handle h;
    ASSERT_EQ(quirecut_doc_open_file(h, dir.file("in.pdf").c_str(), nullptr), QUIRECUT_OK);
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
    ASSERT_EQ(::link(dir.file("a/in.pdf").c_str(), dir.file("hard.pdf").c_str()), 0);
    fs::create_symlink(dir.file("a/in.pdf"), dir.file("soft.pdf"));
    Handle h;
    ASSERT_EQ(quirecut_doc_open_file(h, dir.file("a/in.pdf").c_str(), nullptr), QUIRECUT_OK);
    const int32_t one[] = {1};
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
    o.name_template = "in.pdf";
    FileList w;
    const int32_t part[] = {1, 2};
    quirecut_part parts[] = {{part, 2, nullptr}};
    EXPECT_EQ(quirecut_doc_split_parts(h, parts, 1, dir.file("a").c_str(), &o, &w.list), QUIRECUT_E_EXISTS);
    EXPECT_EQ(qtest::read_file(dir.file("a/in.pdf")), pdf);
    EXPECT_EQ(sorted_entries(dir.file("a")), std::vector<std::string>{"in.pdf"});
}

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
    const mode_t old_mask = ::umask(027);
    EXPECT_EQ(quirecut_doc_extract(h, one, 1, &o, &t), QUIRECUT_OK) << quirecut_doc_error(h);
    ::umask(old_mask);
    struct stat st;
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(sorted_entries(dir.path().string()), (std::vector<std::string>{"fresh.pdf", "out.pdf"}));
}

// ---- multi-file ------------------------------------------------------------

TEST(DocSplit, EveryNWritesTheDefaultNamesAndTheirPages) {
    qtest::TempDir dir;
    qtest::write_file(dir.file("in.pdf"), qtest::simple_pdf(7));
    Handle h;
    ASSERT_EQ(quirecut_doc_open_file(h, dir.file("in.pdf").c_str(), nullptr), QUIRECUT_OK);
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
        const std::string out = dir.file("out" + std::to_string(c.every) + "/deeper");
        FileList w;
        ASSERT_EQ(quirecut_doc_split(h, c.every, out.c_str(), nullptr, &w.list), QUIRECUT_OK) << quirecut_doc_error(h);
        ASSERT_EQ(w.names(), c.names);
        EXPECT_EQ(sorted_entries(out), c.names);
        for (size_t i = 0; i < c.names.size(); i++) {
            const quirecut_file &f = w.list->files[i];
            EXPECT_EQ(f.path, out + "/" + c.names[i]);
            EXPECT_EQ(f.data, nullptr);
            EXPECT_EQ(f.title, nullptr);
            EXPECT_EQ(f.first, c.pages[i].front());
            EXPECT_EQ(f.last, c.pages[i].back());
            EXPECT_EQ(f.pages, static_cast<int32_t>(c.pages[i].size()));
            const std::string bytes = qtest::read_file(f.path);
            EXPECT_EQ(f.size, bytes.size());
            EXPECT_EQ(bytes, extract_memory(h, c.pages[i])) << f.path;
        }
        // Into memory: the same names and bytes.
        FileList m;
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
    EXPECT_EQ(w.list->count, 0u);
}

TEST(DocSplit, OutputDirectoryFailures) {
    qtest::TempDir dir;
    qtest::write_file(dir.file("file"), "x");
    Handle h;
    const std::string pdf = qtest::simple_pdf(2);
    ASSERT_EQ(quirecut_doc_open_memory(h, pdf.data(), pdf.size(), nullptr, nullptr), QUIRECUT_OK);
    FileList w;
    EXPECT_EQ(quirecut_doc_split(h, 1, dir.file("file/sub").c_str(), nullptr, &w.list), QUIRECUT_E_NOT_FOUND);
    EXPECT_EQ(quirecut_doc_error(h), "Cannot create output directory '" + dir.file("file/sub") + "': Not a directory");
    FileList w2;
    EXPECT_EQ(quirecut_doc_split(h, 1, dir.file("file").c_str(), nullptr, &w2.list), QUIRECUT_E_NOT_FOUND);
    EXPECT_EQ(quirecut_doc_error(h), "Cannot create output directory '" + dir.file("file") + "': Not a directory");
}

}  // namespace
