// An input file that another process truncates or rewrites while the library
// reads it, or after it has been loaded, must never kill the calling process.
// A library installs no signal handler, and a mapped file ends the process
// with SIGBUS when a page past its new end is touched (MAP_PRIVATE as well:
// pages not yet copied still come from the file), or when reading a page
// fails; read() reports both as an error instead. So the load reads the bytes
// into memory; these tests hold it to that: every call either succeeds with
// the document's page count or fails with a message, and a loaded document
// stays usable whatever happens to its file. (A load that maps its input
// fails the first case within milliseconds.)
//
// Each case runs in a forked child so that a signal shows as a failure of the
// case rather than the end of the suite.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "doc.hpp"
#include "load/load.hpp"
#include "oracles.hpp"
#include "pdf_builder.hpp"
#include "quirecut.h"
#include "quirecut_doc.h"
#include "write/assemble.hpp"

namespace {

// Runs body in a forked child; fails the test when the child is killed by a
// signal or exits with a status other than 0.
void in_child(const std::function<int()> &body) {
    std::fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(300);
        int rc = body();
        std::fflush(nullptr);
        _exit(rc);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_FALSE(WIFSIGNALED(status)) << "child killed by signal " << WTERMSIG(status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "child reported a wrong result";
}

// Truncates path to sizes all over the range and writes the bytes back,
// over and over, until stop is set.
void churn(const std::string &path, const std::string &bytes, std::atomic<bool> *stop) {
    uint64_t state = 88172645463325252ull;
    while (!stop->load()) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        int fd = ::open(path.c_str(), O_WRONLY);
        if (fd < 0) continue;
        off_t cut = static_cast<off_t>(state % (bytes.size() + 1));
        if (::ftruncate(fd, cut) != 0) {
            ::close(fd);
            continue;
        }
        std::this_thread::yield();
        if (::pwrite(fd, bytes.data(), bytes.size(), 0) < 0) {
            ::close(fd);
            continue;
        }
        ::close(fd);
    }
}

// Loads and splits a file that another thread keeps truncating and
// rewriting: no call may crash; each one gives the page count, or fails
// with a message.
TEST(Truncation, DuringLoadsAndSplits) {
    const std::string bytes = qtest::simple_pdf(300);
    qtest::TempDir dir;
    const std::string path = dir.file("moving.pdf"), out = dir.file("out.pdf");
    qtest::write_file(path, bytes);
    in_child([&] {
        std::atomic<bool> stop{false};
        std::thread writer(churn, path, bytes, &stop);
        int bad = 0, loaded = 0, refused = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < until) {
            int n = quirecut_page_count(path.c_str());
            if (n == -1 && quirecut_last_error()[0] == '\0') bad++;
            if (n != -1 && (n < 1 || n > 300)) bad++;
            (n == -1 ? refused : loaded)++;
            int rc = quirecut_range(path.c_str(), 1, 3, out.c_str());
            if (rc != 1 && quirecut_last_error()[0] == '\0') bad++;
        }
        stop = true;
        writer.join();
        std::printf("[ truncate ] %d loads succeeded, %d refused while the file changed\n", loaded, refused);
        return bad == 0 && loaded + refused > 0 ? 0 : 1;
    });
}

// The document library reads a file of 16 MiB and more in pieces on several
// threads, and counts pages by reading blocks on demand: a file truncated
// and rewritten under either must not crash the caller, and a file left
// alone must load as its bytes do.
TEST(Truncation, LargeFilesReadInPiecesAndOnDemand) {
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 200] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>");
    b.obj(4, "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>");
    std::string lines;
    while (lines.size() < (size_t{17} << 20)) lines += "0 0 m 100 100 l S\n";
    b.stream(5, "", lines);
    b.stream(6, "", "0 0 m 50 50 l S");
    b.xref_trailer("/Root 1 0 R");
    const std::string bytes = b.str();
    qtest::TempDir dir;
    const std::string path = dir.file("large.pdf");
    qtest::write_file(path, bytes);
    const int32_t second[] = {2};
    auto extract = [&](quirecut_doc *doc) {
        quirecut_target t{};
        t.kind = QUIRECUT_TO_MEMORY;
        std::string out;
        if (quirecut_doc_extract(doc, second, 1, nullptr, &t) == QUIRECUT_OK)
            out.assign(static_cast<const char *>(t.data), t.size);
        quirecut_free(t.data);
        return out;
    };
    quirecut_doc *from_file = quirecut_doc_new(), *from_bytes = quirecut_doc_new();
    ASSERT_EQ(quirecut_doc_open_file(from_file, path.c_str(), nullptr), QUIRECUT_OK) << quirecut_doc_error(from_file);
    ASSERT_EQ(quirecut_doc_open_memory(from_bytes, bytes.data(), bytes.size(), "large.pdf", nullptr), QUIRECUT_OK);
    EXPECT_EQ(quirecut_doc_page_count(from_file), 2);
    const std::string want = extract(from_bytes);
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(extract(from_file), want);
    quirecut_doc_free(from_file);
    quirecut_doc_free(from_bytes);
    in_child([&] {
        std::atomic<bool> stop{false};
        std::thread writer(churn, path, bytes, &stop);
        int bad = 0, loaded = 0, refused = 0, changed = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        quirecut_doc *doc = quirecut_doc_new();
        // A read that met the change (a short read, another size or time
        // after it) says so; one that did not read a single version of
        // the file: the whole one, or one cut short, which is repaired and
        // reported as such.
        auto read_failure_is_change = [&] {
            const bool says = std::strstr(quirecut_doc_error(doc), "changed while being read") != nullptr;
            changed += says ? 1 : 0;
            return quirecut_doc_status(doc) != QUIRECUT_E_READ || says;
        };
        while (std::chrono::steady_clock::now() < until) {
            int32_t n = -1;
            const quirecut_status counted = quirecut_doc_count_file(doc, path.c_str(), nullptr, &n);
            if (counted == QUIRECUT_OK ? n != 2 : quirecut_doc_error(doc)[0] == '\0' || !read_failure_is_change())
                bad++;
            const quirecut_status opened = quirecut_doc_open_file(doc, path.c_str(), nullptr);
            if (opened == QUIRECUT_OK) {
                if (quirecut_doc_page_count(doc) != 2) bad++;
                else if (quirecut_doc_repairs(doc) == 0 && extract(doc) != want) bad++;
            } else if (quirecut_doc_error(doc)[0] == '\0' || !read_failure_is_change()) {
                bad++;
            }
            (opened == QUIRECUT_OK ? loaded : refused)++;
        }
        quirecut_doc_free(doc);
        stop = true;
        writer.join();
        std::printf("[ truncate ] %d large loads succeeded, %d refused while the file changed (%d saying so)\n",
                    loaded, refused, changed);
        return bad == 0 && loaded + refused > 0 ? 0 : 1;
    });
}

// A document loaded before its file is cut to nothing (or removed) keeps
// every byte: pages can still be written from it, and they are the ones the
// untouched file gives.
TEST(Truncation, AfterLoad) {
    const std::string bytes = qtest::tree_pdf(9);
    qtest::TempDir dir;
    const std::string path = dir.file("in.pdf"), before = dir.file("before.pdf"), after = dir.file("after.pdf");
    qtest::write_file(path, bytes);
    in_child([&] {
        quirecut::PdfDoc doc;
        if (quirecut::doc_load(path.c_str(), &doc) != 0) return 2;
        const int32_t list[] = {9, 1, 4};
        if (quirecut::doc_extract_pages(&doc, list, 3, before.c_str()) != 1) return 3;
        if (::truncate(path.c_str(), 0) != 0) return 4;
        if (quirecut::doc_extract_pages(&doc, list, 3, after.c_str()) != 1) return 5;
        if (::unlink(path.c_str()) != 0) return 6;
        const std::string again = dir.file("again.pdf");
        if (quirecut::doc_extract_pages(&doc, list, 3, again.c_str()) != 1) return 7;
        quirecut::doc_free(&doc);
        std::string a = qtest::read_file(before), b = qtest::read_file(after), c = qtest::read_file(again);
        return !a.empty() && a == b && b == c ? 0 : 8;
    });
    // And the file written after the cut is a correct one.
    if (qtest::have_tool_or_fail("qpdf")) {
        EXPECT_TRUE(qtest::qpdf_check(after).ok()) << qtest::qpdf_check(after).output;
    }
}

// Rewrites path in place: the same size, other bytes (old replaced by new,
// of the same length), and a modification time two seconds later, as a
// writer a clock tick later leaves it (file times advance by ticks, so a
// rewrite within the tick of the open is indistinguishable by its time).
void rewrite_in_place(const std::string &path, const std::string &old_text, const std::string &new_text) {
    std::string bytes = qtest::read_file(path);
    const size_t at = bytes.find(old_text);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(old_text.size(), new_text.size());
    bytes.replace(at, old_text.size(), new_text);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec += 2;
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
}

// A file read on demand that changes between the open and an extract (and
// so between the blocks read for it): the extract fails with "changed
// while being read" and leaves no output, whether the file was rewritten
// in place with the same size, truncated, or replaced under its name; so
// does a whole load that follows (remove reads the whole file), since
// the file is no longer the one counted at the open (a replaced file is
// named so).
TEST(Truncation, OnDemandFileChangedBeforeAnExtract) {
    enum class Change { rewrite, truncate, replace };
    for (Change change : {Change::rewrite, Change::truncate, Change::replace}) {
        SCOPED_TRACE(static_cast<int>(change));
        qtest::TempDir dir;
        const std::string path = dir.file("in.pdf"), out = dir.file("out.pdf");
        const std::string bytes = qtest::simple_pdf(6);
        qtest::write_file(path, bytes);
        quirecut_open_options o;
        quirecut_open_options_init(&o);
        o.on_demand = 1;
        quirecut_doc *doc = quirecut_doc_new();
        ASSERT_EQ(quirecut_doc_open_file(doc, path.c_str(), &o), QUIRECUT_OK);
        const int32_t first = 1, second = 2;
        quirecut_target mem{};
        mem.kind = QUIRECUT_TO_MEMORY;
        ASSERT_EQ(quirecut_doc_extract(doc, &first, 1, nullptr, &mem), QUIRECUT_OK) << quirecut_doc_error(doc);
        quirecut_free(mem.data);
        if (change == Change::rewrite) {
            rewrite_in_place(path, "(Page 2)", "(Page X)");
        } else if (change == Change::truncate) {
            ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(bytes.size() / 2)), 0);
        } else {
            const std::string other = dir.file("other.pdf");
            qtest::write_file(other, qtest::simple_pdf(6));
            ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
        }
        quirecut_target t{};
        t.kind = QUIRECUT_TO_PATH;
        t.path = out.c_str();
        EXPECT_EQ(quirecut_doc_extract(doc, &second, 1, nullptr, &t), QUIRECUT_E_READ);
        EXPECT_EQ(std::string(quirecut_doc_error(doc)), "Input file '" + path + "' changed while being read");
        EXPECT_NE(::access(out.c_str(), F_OK), 0) << "an output was left";
        EXPECT_EQ(quirecut_doc_remove(doc, &second, 1, nullptr, &t), QUIRECUT_E_READ);
        // The whole load finds another file under the name, or the same
        // file in another state.
        EXPECT_NE(std::strstr(quirecut_doc_error(doc), change == Change::replace ? "was replaced while it was open"
                                                                                 : "changed while being read"),
                  nullptr)
            << quirecut_doc_error(doc);
        EXPECT_NE(::access(out.c_str(), F_OK), 0) << "an output was left";
        quirecut_doc_free(doc);
    }
}

// The document library's read in pieces of a large file: a file truncated,
// or rewritten in place, while the pieces are read fails the load as
// changed; the nine exported functions' read (which does not ask) keeps
// its old outcome. The change is made when the read hands its pieces to
// the caller's threads, so it falls between the identity taken before the
// read and the one after it.
TEST(Truncation, ReadOfAFileChangedWhileRead) {
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
    std::string lines;
    while (lines.size() < (size_t{17} << 20)) lines += "0 0 m 100 100 l S\n";
    b.stream(4, "", lines);
    b.xref_trailer("/Root 1 0 R");
    const std::string bytes = b.str();
    qtest::TempDir dir;
    const std::string path = dir.file("large.pdf");
    for (bool truncate : {true, false}) {
        for (bool refuse : {true, false}) {
            SCOPED_TRACE(std::string(truncate ? "truncate" : "rewrite") + (refuse ? ", refused" : ", as before"));
            qtest::write_file(path, bytes);
            bool changed = false;
            quirecut::LoadOptions lo;
            lo.refuse_changed = refuse;
            lo.scan_threads = 2;
            lo.scan_run = [&](int32_t count, const std::function<void(int32_t)> &task) {
                if (!changed) {
                    changed = true;
                    if (truncate) ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(bytes.size() / 2)), 0);
                    else rewrite_in_place(path, "0 0 m 100 100 l S", "1 1 m 100 100 l S");
                }
                for (int32_t k = 0; k < count; k++) task(k);
            };
            quirecut::PdfDoc doc;
            const int rc = quirecut::doc_load(path.c_str(), &doc, &lo);
            ASSERT_TRUE(changed);
            const std::string error = quirecut_last_error();
            if (refuse) {
                EXPECT_EQ(rc, -1);
                EXPECT_EQ(error, "Input file '" + path + "' changed while being read");
            } else if (truncate) {
                EXPECT_EQ(rc, -1);
                EXPECT_EQ(error.rfind("Failed to read input file", 0), 0u) << error;
            } else {
                EXPECT_EQ(rc, 0) << error;  // a mix of two versions, unnoticed
            }
            quirecut::doc_free(&doc);
        }
    }
}

}  // namespace
