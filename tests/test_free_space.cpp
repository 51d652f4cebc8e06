// Free space before writing: a split into a directory, or an output to a
// path, that the file system cannot hold fails at once with what it would
// write and what is free, and writes nothing. The free space comes from a
// source the tests replace (a small file system cannot be made without
// privileges); the tool's test runs one real case on a small tmpfs where
// the machine allows it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "docapi/docapi.hpp"
#include "oracles.hpp"
#include "pdf_builder.hpp"
#include "quirecut_doc.h"

namespace {

std::atomic<uint64_t> g_free{0};
std::atomic<int> g_asked{0};

bool fake_free(const std::string &, uint64_t *bytes) {
    g_asked++;
    *bytes = g_free.load();
    return true;
}
bool unknown_free(const std::string &, uint64_t *) { return false; }

// Installs the fake source for a test and restores statvfs after it.
class FreeSpace : public ::testing::Test {
protected:
    void SetUp() override {
        quirecut::docapi::set_free_space_source(fake_free);
        g_asked = 0;
        doc_ = quirecut_doc_new();
    }
    void TearDown() override {
        quirecut_doc_free(doc_);
        quirecut::docapi::set_free_space_source(nullptr);
    }
    void open(const std::string &bytes) {
        in_ = dir_.file("in.pdf");
        qtest::write_file(in_, bytes);
        ASSERT_EQ(quirecut_doc_open_file(doc_, in_.c_str(), nullptr), QUIRECUT_OK) << quirecut_doc_error(doc_);
    }
    // Splits into dir, one page per file; the total bytes written.
    quirecut_status split(const std::string &dir, bool full, uint64_t *total = nullptr, bool replace = false) {
        quirecut_write_options o;
        quirecut_write_options_init(&o);
        o.full = full ? 1 : 0;
        o.overwrite = replace ? QUIRECUT_OVERWRITE_REPLACE : QUIRECUT_OVERWRITE_REFUSE;
        o.earlier_split = replace ? QUIRECUT_EARLIER_SPLIT_REPLACE : QUIRECUT_EARLIER_SPLIT_REFUSE;
        quirecut_file_list *list = nullptr;
        const quirecut_status st = quirecut_doc_split(doc_, 1, dir.c_str(), &o, &list);
        uint64_t sum = 0;
        for (size_t i = 0; list != nullptr && i < list->count; i++) sum += list->files[i].size;
        quirecut_file_list_free(list);
        if (total != nullptr) *total = sum;
        return st;
    }
    // The size of pages written into memory.
    uint64_t size_of(std::vector<int32_t> pages, bool full) {
        quirecut_write_options o;
        quirecut_write_options_init(&o);
        o.full = full ? 1 : 0;
        quirecut_target t{};
        t.kind = QUIRECUT_TO_MEMORY;
        EXPECT_EQ(quirecut_doc_extract(doc_, pages.data(), pages.size(), &o, &t), QUIRECUT_OK);
        quirecut_free(t.data);
        return t.size;
    }
    void expect_refused(const std::string &what, const std::string &where) {
        EXPECT_EQ(quirecut_doc_status(doc_), QUIRECUT_E_WRITE);
        EXPECT_EQ(quirecut_doc_sys_errno(doc_), ENOSPC);
        EXPECT_EQ(shape(quirecut_doc_error(doc_)), shape("Not enough space: " + what + " would write about 1 MB, the file system of '" +
                                                  where + "' has 1 MB free"))
            << quirecut_doc_error(doc_);
    }
    // A message with each number as N and each size unit as U.
    static std::string shape(std::string_view s) {
        std::string out;
        for (size_t i = 0; i < s.size(); i++) {
            if (s[i] < '0' || s[i] > '9') {
                out += s[i];
                continue;
            }
            while (i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9') i++;
            out += 'N';
            for (std::string_view unit : {" MB", " kB", " bytes"})
                if (s.substr(i + 1, unit.size()) == unit) {
                    out += " U";
                    i += unit.size();
                    break;
                }
        }
        return out;
    }
    qtest::TempDir dir_;
    std::string in_;
    quirecut_doc *doc_ = nullptr;
};

// Pages whose content is incompressible (Flate data of random bytes), so
// that compact outputs take about their share of the input each.
std::string random_pages(int pages, size_t bytes_per_page) {
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < pages; i++) kids += std::to_string(3 + 2 * i) + " 0 R ";
    b.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " /MediaBox [0 0 200 200] >>");
    std::mt19937 rng(7);
    for (int i = 0; i < pages; i++) {
        std::string noise = "% ";
        while (noise.size() < bytes_per_page) noise += static_cast<char>('!' + rng() % 90);
        b.obj(3 + 2 * i, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(4 + 2 * i) + " 0 R >>");
        b.stream(4 + 2 * i, "/Filter /FlateDecode", qtest::zlib_compress(noise + "\n0 0 m 10 10 l S\n"));
    }
    b.xref_trailer("/Root 1 0 R");
    return b.str();
}

// Full outputs each carry every page: their total is the first one's size
// times the files, and a split of more than is free writes nothing, not
// even its directory; one that fits to the byte is written.
TEST_F(FreeSpace, FullSplitIsMeasured) {
    open(qtest::simple_pdf(12));
    const uint64_t need = size_of({1}, true) * 12;
    const std::string out = dir_.file("new/parts");
    g_free = need - 1;
    EXPECT_EQ(split(out, true), QUIRECUT_E_WRITE);
    expect_refused("the split", out);
    EXPECT_NE(::access(dir_.file("new").c_str(), F_OK), 0) << "the split created its directory";
    g_free = need;
    uint64_t total = 0;
    EXPECT_EQ(split(out, true, &total), QUIRECUT_OK) << quirecut_doc_error(doc_);
    EXPECT_GE(total, need - 12 * 16);  // the page lists differ a little
    EXPECT_LE(total, need + 12 * 16);
}

// Compact outputs are sampled: files of incompressible pages take about
// their share and are refused when that is more than is free; pages that
// compress to little are not refused on the input's size.
TEST_F(FreeSpace, CompactSplitIsSampled) {
    open(random_pages(16, 40000));
    const uint64_t need = size_of({1}, false) * 16;
    g_free = need * 9 / 10;
    EXPECT_EQ(split(dir_.file("a"), false), QUIRECUT_E_WRITE);
    expect_refused("the split", dir_.file("a"));
    g_free = need * 11 / 10;
    uint64_t total = 0;
    EXPECT_EQ(split(dir_.file("a"), false, &total), QUIRECUT_OK) << quirecut_doc_error(doc_);
    EXPECT_LE(total, g_free.load());

    // 16 pages of 400 kB each that compress to almost nothing: far more
    // than the free space as input, far less as output.
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < 16; i++) kids += std::to_string(3 + 2 * i) + " 0 R ";
    b.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count 16 /MediaBox [0 0 200 200] >>");
    std::string lines;
    while (lines.size() < 400000) lines += "0 0 m 100 100 l S\n";
    for (int i = 0; i < 16; i++) {
        b.obj(3 + 2 * i, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(4 + 2 * i) + " 0 R >>");
        b.stream(4 + 2 * i, "", lines);
    }
    b.xref_trailer("/Root 1 0 R");
    open(b.str());
    g_free = 200000;  // 3% of the input
    EXPECT_EQ(split(dir_.file("b"), false, &total), QUIRECUT_OK) << quirecut_doc_error(doc_);
    EXPECT_LE(total, g_free.load());
}

// Files of the split's names that it replaces give their space back.
TEST_F(FreeSpace, ReplacedFilesCountAsFree) {
    open(random_pages(8, 40000));
    g_free = uint64_t{1} << 40;
    uint64_t total = 0;
    ASSERT_EQ(split(dir_.file("c"), false, &total), QUIRECUT_OK);
    g_free = total / 4;
    EXPECT_EQ(split(dir_.file("c"), false, nullptr, true), QUIRECUT_OK) << quirecut_doc_error(doc_);
    EXPECT_EQ(split(dir_.file("d"), false), QUIRECUT_E_WRITE);
}

// A file system with room passes, and so does one that does not tell its
// free space.
TEST_F(FreeSpace, RoomOrNoAnswerPasses) {
    open(qtest::simple_pdf(6));
    g_free = uint64_t{1} << 40;
    EXPECT_EQ(split(dir_.file("e"), true), QUIRECUT_OK);
    EXPECT_GT(g_asked.load(), 0);
    quirecut::docapi::set_free_space_source(unknown_free);
    EXPECT_EQ(split(dir_.file("f"), true), QUIRECUT_OK) << quirecut_doc_error(doc_);
}

// A single output to a path is checked with its exact size: refused, it
// leaves no file and an existing one as it was; for memory and a
// descriptor nothing is asked.
TEST_F(FreeSpace, SingleOutputToAPath) {
    open(random_pages(4, 40000));
    const uint64_t size = size_of({1, 2}, false);
    const std::string out = dir_.file("one.pdf"), kept = dir_.file("kept.pdf");
    qtest::write_file(kept, "old");
    const int32_t pages[] = {1, 2};
    quirecut_target t{};
    t.kind = QUIRECUT_TO_PATH;
    g_free = size - 1;
    for (const std::string &path : {out, kept}) {
        t.path = path.c_str();
        EXPECT_EQ(quirecut_doc_extract(doc_, pages, 2, nullptr, &t), QUIRECUT_E_WRITE);
        expect_refused("the output", path == out ? dir_.path().string() : kept);
    }
    EXPECT_NE(::access(out.c_str(), F_OK), 0);
    EXPECT_EQ(qtest::read_file(kept), "old");
    g_asked = 0;
    const int fd = ::open(dir_.file("by-fd.pdf").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    t.kind = QUIRECUT_TO_FD;
    t.fd = fd;
    EXPECT_EQ(quirecut_doc_extract(doc_, pages, 2, nullptr, &t), QUIRECUT_OK) << quirecut_doc_error(doc_);
    ::close(fd);
    t.kind = QUIRECUT_TO_MEMORY;
    EXPECT_EQ(quirecut_doc_extract(doc_, pages, 2, nullptr, &t), QUIRECUT_OK);
    quirecut_free(t.data);
    EXPECT_EQ(g_asked.load(), 0);
    g_free = size;
    t.kind = QUIRECUT_TO_PATH;
    t.path = out.c_str();
    EXPECT_EQ(quirecut_doc_extract(doc_, pages, 2, nullptr, &t), QUIRECUT_OK) << quirecut_doc_error(doc_);
}

// An output larger than the writer's buffer is checked before its first
// byte against what it certainly takes (it is written as it is made): one
// of several megabytes is refused at once, leaving nothing, and written
// where there is room for it.
TEST_F(FreeSpace, LargeSingleOutputIsCheckedBeforeItsFirstByte) {
    open(random_pages(12, 400000));
    const std::vector<int32_t> all = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const uint64_t size = size_of(all, false);
    ASSERT_GT(size, uint64_t{3} << 20);
    const std::string out = dir_.file("large.pdf");
    quirecut_target t{};
    t.kind = QUIRECUT_TO_PATH;
    t.path = out.c_str();
    g_free = 1000000;
    g_asked = 0;
    EXPECT_EQ(quirecut_doc_extract(doc_, all.data(), all.size(), nullptr, &t), QUIRECUT_E_WRITE);
    EXPECT_EQ(quirecut_doc_sys_errno(doc_), ENOSPC);
    EXPECT_EQ(shape(quirecut_doc_error(doc_)),
              shape("Not enough space: the output would write about 4 MB, the file system of '" + dir_.path().string() +
                    "' has 1 MB free"))
        << quirecut_doc_error(doc_);
    EXPECT_EQ(g_asked.load(), 1);
    std::vector<std::string> left;
    for (const auto &e : std::filesystem::directory_iterator(dir_.path())) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, (std::vector<std::string>{"in.pdf"}));
    g_free = size;
    EXPECT_EQ(quirecut_doc_extract(doc_, all.data(), all.size(), nullptr, &t), QUIRECUT_OK) << quirecut_doc_error(doc_);
    EXPECT_EQ(t.size, size);
}

// The directory asked for is the nearest one that exists.
TEST(FreeSpaceDirs, NearestExistingAncestor) {
    qtest::TempDir dir;
    const std::string base = dir.path().string();
    EXPECT_EQ(quirecut::docapi::existing_ancestor(base), base);
    EXPECT_EQ(quirecut::docapi::existing_ancestor(base + "/a/b/c"), base);
    EXPECT_EQ(quirecut::docapi::existing_ancestor(base + "/a/b/"), base);
    EXPECT_EQ(quirecut::docapi::existing_ancestor("no-such-dir-here/x"), ".");
    EXPECT_EQ(quirecut::docapi::existing_ancestor("/no-such-dir-here/x"), "/");
}

}  // namespace
