// Failures that come back as a status and a message, never as an abort:
// exceptions thrown inside the work a document does once (product/once.hpp)
// on the calling thread and on the writer's and the split's threads, tasks
// that throw on the loader's threads, a progress callback that throws, a
// trailer that a file read on demand cannot parse, and memory running out
// in the tool under an address-space limit. Outputs are checked with qpdf.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "oracles.hpp"
#include "pdf_builder.hpp"
#include "product/once.hpp"
#include "product/threads.hpp"
#include "quirecut_doc.h"

#if defined(__SANITIZE_ADDRESS__)
#define QC_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QC_ASAN 1
#endif
#endif

namespace fs = std::filesystem;
using quirecut::product::Once;

namespace {

// ---------------------------------------------------------------------------
// Once and run_chunks on their own

// A run that throws leaves the flag unset and the next call runs the work
// again; one that completes is the last, on every thread.
TEST(Once, ARunThatThrowsIsRunAgain) {
    Once once;
    int runs = 0;
    EXPECT_THROW(once.call("test", [&] {
        runs++;
        throw std::bad_alloc();
    }),
                 std::bad_alloc);
    EXPECT_THROW(once.call("test", [&] {
        runs++;
        throw std::runtime_error("second");
    }),
                 std::runtime_error);
    once.call("test", [&] { runs++; });
    once.call("test", [&] { runs++; });
    EXPECT_EQ(runs, 3);
}

// Eight threads call at once; the first three runs throw. Each thread
// calls until its call returns: exactly one run completes, every thrown
// exception reaches the thread whose run threw it, and nothing waits for
// ever on a run that failed.
TEST(Once, ThreadsWaitForTheRunUnderWayAndRetryAfterAFailure) {
    for (int round = 0; round < 50; round++) {
        Once once;
        std::atomic<int> runs{0}, completed{0}, caught{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; t++)
            threads.emplace_back([&] {
                while (!go.load()) std::this_thread::yield();
                for (;;) {
                    try {
                        once.call("test", [&] {
                            if (runs.fetch_add(1) < 3) throw std::bad_alloc();
                            completed++;
                        });
                        return;
                    } catch (const std::bad_alloc &) {
                        caught++;
                    }
                }
            });
        go.store(true);
        for (std::thread &t : threads) t.join();
        EXPECT_EQ(completed.load(), 1);
        EXPECT_EQ(caught.load(), 3);
        EXPECT_EQ(runs.load(), 4);
    }
}

// A thread that waits for another's run is woken when it ends, however
// close the two come: many short runs, each met by a waiting thread. A
// lost wake-up leaves a thread waiting on a flag already done: the test
// then does not end.
TEST(Once, AWaitingThreadIsAlwaysWoken) {
    constexpr int rounds = 100000;
    std::vector<Once> flags(rounds);
    std::atomic<int> ran{0};
    auto walk = [&] {
        for (Once &once : flags)
            once.call("test", [&] {
                // A run long enough for the other thread to start waiting.
                for (int spin = 0; spin < 200; spin++) ran.fetch_add(0);
                ran++;
            });
    };
    std::vector<std::thread> others;
    for (int t = 0; t < 3; t++) others.emplace_back(walk);
    walk();
    for (std::thread &t : others) t.join();
    EXPECT_EQ(ran.load(), rounds);
}

// A task that throws, on a worker or on the calling thread, ends the
// handing out of chunks and its exception is thrown on the calling thread
// once every thread has stopped.
TEST(RunChunks, ATaskThatThrowsIsThrownAgainOnTheCaller) {
    for (int32_t bad : {0, 5, 63}) {
        std::atomic<int32_t> ran{0};
        EXPECT_THROW(quirecut::product::run_chunks(4, 64,
                                                   [&](int32_t k) {
                                                       ran++;
                                                       if (k == bad) throw std::bad_alloc();
                                                   }),
                     std::bad_alloc)
            << "chunk " << bad;
        EXPECT_GE(ran.load(), 1);
    }
    EXPECT_THROW(quirecut::product::run_chunks(4, 64, [](int32_t) { throw std::runtime_error("every chunk"); }),
                 std::runtime_error);
    std::atomic<int32_t> all{0};
    quirecut::product::run_chunks(4, 64, [&](int32_t) { all++; });
    EXPECT_EQ(all.load(), 64);
}

// ---------------------------------------------------------------------------
// Each site of once-only work, through the document library

// The test hook of product/once.hpp, throwing at one site; with exhaust
// set, it first allocates until the address-space limit refuses, so that
// the exception unwinds with no memory left, as it does when a real
// allocation of that work fails.
struct Injection {
    std::atomic<const char *> site{nullptr};
    std::atomic<bool> bad_alloc{true};
    std::atomic<bool> only_other_threads{false};
    std::atomic<bool> exhaust{false};
    std::atomic<int> hits{0}, hits_elsewhere{0};
    std::thread::id test_thread;
    std::vector<std::unique_ptr<char[]>> hoard;  // capacity reserved beforehand
};
Injection g_inject;

void take_all_memory() {
    std::vector<std::unique_ptr<char[]>> &h = g_inject.hoard;
    for (size_t block : {size_t{1} << 20, size_t{64} << 10, size_t{4} << 10, size_t{64}})
        while (h.size() < h.capacity()) {
            char *p = new (std::nothrow) char[block];
            if (p == nullptr) break;
            h.emplace_back(p);
        }
}

void inject(const char *site) {
    const char *want = g_inject.site.load();
    if (want == nullptr || std::strcmp(site, want) != 0) return;
    const bool elsewhere = std::this_thread::get_id() != g_inject.test_thread;
    if (g_inject.only_other_threads.load() && !elsewhere) {
        // The test's thread holds back until another thread has failed at
        // the site (for at most a few seconds), so that one does.
        for (int k = 0; k < 5000 && g_inject.hits_elsewhere.load() == 0; k++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return;
    }
    g_inject.hits++;
    if (elsewhere) g_inject.hits_elsewhere++;
    if (g_inject.exhaust.load()) take_all_memory();
    if (g_inject.bad_alloc.load()) throw std::bad_alloc();
    throw std::runtime_error("injected");
}

// Installs the hook for the life of the object, throwing at `site`.
struct InjectAt {
    InjectAt(const char *site, bool bad_alloc, bool only_other_threads = false) {
        g_inject.site = site;
        g_inject.bad_alloc = bad_alloc;
        g_inject.only_other_threads = only_other_threads;
        g_inject.hits = 0;
        g_inject.hits_elsewhere = 0;
        g_inject.test_thread = std::this_thread::get_id();
        quirecut::product::once_test_fault.store(&inject);
    }
    ~InjectAt() {
        quirecut::product::once_test_fault.store(nullptr);
        g_inject.site = nullptr;
    }
    InjectAt(const InjectAt &) = delete;
    InjectAt &operator=(const InjectAt &) = delete;
};

// 40 pages, each with a 10 kB content stream stored without a filter (the
// writer compresses them, on threads of its own when asked), page labels
// and a link from page 1 to page 2: every site of once-only work is reached
// by one output.
std::string sites_pdf() {
    qtest::PdfBuilder b;
    const int pages = 40;
    std::string kids;
    for (int i = 0; i < pages; i++) kids += std::to_string(10 + 2 * i) + " 0 R ";
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R /PageLabels << /Nums [0 << /S /r >>] >> >>");
    b.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " /MediaBox [0 0 200 200] >>");
    b.obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.obj(4, "<< /Type /Annot /Subtype /Link /Rect [0 0 50 50] /Dest [12 0 R /Fit] >>");
    for (int i = 0; i < pages; i++) {
        std::string text = "BT /F1 6 Tf 8 TL 10 190 Td\n";
        for (int k = 0; text.size() < 10000; k++)
            text += "(Page " + std::to_string(i + 1) + ", line " + std::to_string(k) + ") Tj T*\n";
        text += "ET";
        b.obj(10 + 2 * i, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                              std::to_string(11 + 2 * i) + " 0 R" + (i == 0 ? " /Annots [4 0 R]" : "") + " >>");
        b.stream(11 + 2 * i, "", text);
    }
    b.xref_trailer("/Root 1 0 R");
    return b.str();
}

struct DocFree {
    void operator()(quirecut_doc *d) const { quirecut_doc_free(d); }
};
using DocPtr = std::unique_ptr<quirecut_doc, DocFree>;

// One way of cutting outputs from an open handle; returns the status and
// the bytes of the outputs, concatenated.
struct Operation {
    const char *name;
    bool on_demand;  // opened from the file, read on demand
    quirecut_status (*run)(quirecut_doc *doc, std::string *bytes);
};

quirecut_status extract_all(quirecut_doc *doc, int threads, std::string *bytes) {
    std::vector<int32_t> pages(40);
    for (int32_t i = 0; i < 40; i++) pages[static_cast<size_t>(i)] = i + 1;
    quirecut_write_options wo;
    quirecut_write_options_init(&wo);
    wo.threads = threads;
    quirecut_target t{};
    t.kind = QUIRECUT_TO_MEMORY;
    const quirecut_status s = quirecut_doc_extract(doc, pages.data(), pages.size(), &wo, &t);
    if (s == QUIRECUT_OK) bytes->assign(static_cast<const char *>(t.data), t.size);
    quirecut_free(t.data);
    return s;
}

quirecut_status split_on_two_threads(quirecut_doc *doc, std::string *bytes) {
    quirecut_write_options wo;
    quirecut_write_options_init(&wo);
    wo.threads = 2;
    quirecut_file_list *list = nullptr;
    const quirecut_status s = quirecut_doc_split(doc, 4, nullptr, &wo, &list);
    if (s == QUIRECUT_OK)
        for (size_t i = 0; i < list->count; i++)
            bytes->append(static_cast<const char *>(list->files[i].data), list->files[i].size);
    quirecut_file_list_free(list);
    return s;
}

const Operation kOperations[] = {
    {"extract", false, [](quirecut_doc *d, std::string *b) { return extract_all(d, 1, b); }},
    {"extract compressing on 4 threads", false, [](quirecut_doc *d, std::string *b) { return extract_all(d, 4, b); }},
    {"split on 2 threads", false, split_on_two_threads},
    {"extract read on demand", true, [](quirecut_doc *d, std::string *b) { return extract_all(d, 1, b); }},
};

const char *const kSites[] = {"document data index", "page data", "writer cache", "compressed stream"};

DocPtr open_sites(const std::string &path, bool on_demand) {
    DocPtr doc(quirecut_doc_new());
    quirecut_open_options oo;
    quirecut_open_options_init(&oo);
    oo.on_demand = on_demand ? 1 : 0;
    EXPECT_EQ(quirecut_doc_open_file(doc.get(), path.c_str(), &oo), QUIRECUT_OK) << quirecut_doc_error(doc.get());
    return doc;
}

// std::bad_alloc and another exception thrown inside the work of each site
// come back from each operation as a status with its message, on the
// thread that called; the site stays unset, so that the same handle then
// makes the output it makes without the fault, byte for byte.
TEST(OnceSites, AnExceptionInsideEachSiteIsAStatus) {
    qtest::TempDir dir;
    const std::string path = dir.file("in.pdf");
    qtest::write_file(path, sites_pdf());
    for (const Operation &op : kOperations) {
        std::string reference;
        ASSERT_EQ(op.run(open_sites(path, op.on_demand).get(), &reference), QUIRECUT_OK) << op.name;
        for (const char *site : kSites) {
            for (bool bad_alloc : {true, false}) {
                const std::string where = std::string(op.name) + ", " + site + (bad_alloc ? ", bad_alloc" : ", runtime_error");
                DocPtr doc = open_sites(path, op.on_demand);
                std::string bytes;
                {
                    InjectAt fault(site, bad_alloc);
                    const quirecut_status s = op.run(doc.get(), &bytes);
                    EXPECT_GT(g_inject.hits.load(), 0) << where << ": the site was not reached";
                    if (bad_alloc) {
                        EXPECT_EQ(s, QUIRECUT_E_NO_MEMORY) << where;
                        EXPECT_STREQ(quirecut_doc_error(doc.get()), "Out of memory") << where;
                    } else {
                        EXPECT_EQ(s, QUIRECUT_E_INTERNAL) << where;
                        EXPECT_STREQ(quirecut_doc_error(doc.get()), "Internal error") << where;
                    }
                    if (std::string(op.name) == "split on 2 threads" && std::string(site) == "writer cache") {
                        EXPECT_GT(g_inject.hits_elsewhere.load(), 0) << where << ": not on a worker thread";
                    }
                }
                bytes.clear();
                EXPECT_EQ(op.run(doc.get(), &bytes), QUIRECUT_OK) << where << ": " << quirecut_doc_error(doc.get());
                EXPECT_TRUE(bytes == reference) << where << ": another output after the failure";
            }
        }
    }
    qtest::write_file(dir.file("out.pdf"), [&] {
        std::string b;
        extract_all(open_sites(path, false).get(), 4, &b);
        return b;
    }());
    const qtest::CheckResult check = qtest::qpdf_check(dir.file("out.pdf"));
    EXPECT_TRUE(check.ok()) << check.output;
}

// Streams whose compression fails on the writer's compressing threads are
// compressed by the writer itself: the same bytes as without the fault.
TEST(OnceSites, CompressingThreadsThatFailLeaveTheStreamToTheWriter) {
    qtest::TempDir dir;
    const std::string path = dir.file("in.pdf");
    qtest::write_file(path, sites_pdf());
    std::string reference, bytes;
    ASSERT_EQ(extract_all(open_sites(path, false).get(), 1, &reference), QUIRECUT_OK);
    for (bool bad_alloc : {true, false}) {
        InjectAt fault("compressed stream", bad_alloc, true);
        bytes.clear();
        EXPECT_EQ(extract_all(open_sites(path, false).get(), 4, &bytes), QUIRECUT_OK);
        EXPECT_GT(g_inject.hits_elsewhere.load(), 0) << "no stream was compressed ahead";
        EXPECT_TRUE(bytes == reference);
    }
}

// A progress callback of a C++ caller that throws, while the split's
// workers make the next outputs: the call ends with a status, the workers
// are stopped and joined, and the list holds the files made before.
TEST(Callbacks, AProgressCallbackThatThrowsIsAStatus) {
    qtest::TempDir dir;
    const std::string path = dir.file("in.pdf");
    qtest::write_file(path, sites_pdf());
    for (bool bad_alloc : {true, false}) {
        DocPtr doc = open_sites(path, false);
        quirecut_write_options wo;
        quirecut_write_options_init(&wo);
        wo.threads = 2;
        wo.earlier_split = QUIRECUT_EARLIER_SPLIT_REPLACE;  // the second round writes over the first
        wo.progress_user = &bad_alloc;
        wo.progress = [](void *user, int64_t done, int64_t) -> int {
            if (done == 3) {
                if (*static_cast<bool *>(user)) throw std::bad_alloc();
                throw std::runtime_error("from the callback");
            }
            return 0;
        };
        quirecut_file_list *list = nullptr;
        const quirecut_status s = quirecut_doc_split(doc.get(), 1, dir.file("parts").c_str(), &wo, &list);
        EXPECT_EQ(s, bad_alloc ? QUIRECUT_E_NO_MEMORY : QUIRECUT_E_INTERNAL);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->count, 3u);
        for (size_t i = 0; i < list->count; i++) {
            const qtest::CheckResult check = qtest::qpdf_check(list->files[i].path);
            EXPECT_TRUE(check.ok()) << check.output;
        }
        quirecut_file_list_free(list);
    }
}

// Size of the address space mapped so far, or -1.
int64_t vm_size_bytes() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmSize:", 0) == 0) return std::stoll(line.substr(7)) * 1024;
    return -1;
}

// What a forked child reports.
struct ChildOutcome {
    int status = -1;
    int hits = 0;
    char message[128] = {};
};

// Memory running out inside the work of each site: the exception unwinds
// with the address space full (an unwinder that still had to be loaded
// could not be), on the calling thread and on a split's worker thread, and
// the call still ends with QUIRECUT_E_NO_MEMORY and "Out of memory". Each
// case runs in a forked child under an address-space limit, so that an
// abort shows as a failed case.
TEST(OnceSites, RunningOutOfMemoryInsideEachSiteIsAStatus) {
#ifdef QC_ASAN
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit under an address-space limit";
#endif
    qtest::TempDir dir;
    const std::string path = dir.file("in.pdf");
    qtest::write_file(path, sites_pdf());
    for (const Operation &op : kOperations) {
        for (const char *site : kSites) {
            const std::string where = std::string(op.name) + ", " + site;
            int fds[2];
            ASSERT_EQ(pipe(fds), 0);
            std::fflush(nullptr);
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                close(fds[0]);
                alarm(120);
                ChildOutcome o;
                DocPtr doc = open_sites(path, op.on_demand);
                g_inject.hoard.reserve(size_t{1} << 20);
                const int64_t mapped = vm_size_bytes();
                const rlim_t cap = static_cast<rlim_t>(mapped + (int64_t{256} << 20));
                const rlimit lim{cap, cap};
                if (mapped < 0 || setrlimit(RLIMIT_AS, &lim) != 0) _exit(4);
                std::string bytes;
                {
                    InjectAt fault(site, true);
                    g_inject.exhaust = true;
                    o.status = op.run(doc.get(), &bytes);
                    o.hits = g_inject.hits.load();
                    g_inject.hoard.clear();
                }
                std::snprintf(o.message, sizeof o.message, "%s", quirecut_doc_error(doc.get()));
                if (write(fds[1], &o, sizeof o) != static_cast<ssize_t>(sizeof o)) _exit(3);
                _exit(0);
            }
            close(fds[1]);
            ChildOutcome o;
            const ssize_t got = read(fds[0], &o, sizeof o);
            close(fds[0]);
            int ws = 0;
            waitpid(pid, &ws, 0);
            if (!WIFEXITED(ws) || WEXITSTATUS(ws) != 0 || got != static_cast<ssize_t>(sizeof o)) {
                ADD_FAILURE() << where << ": the child " << (WIFSIGNALED(ws) ? "died of signal " : "exited with ")
                              << (WIFSIGNALED(ws) ? WTERMSIG(ws) : WEXITSTATUS(ws));
                continue;
            }
            EXPECT_GT(o.hits, 0) << where << ": the site was not reached";
            EXPECT_EQ(o.status, QUIRECUT_E_NO_MEMORY) << where;
            EXPECT_STREQ(o.message, "Out of memory") << where;
        }
    }
}

// ---------------------------------------------------------------------------
// The tool

struct ToolRun {
    int status = -1;  // exit status; -1 when the tool died of a signal
    std::string out, err;
};

// Runs the tool in a subshell that runs `prefix` first (such as a ulimit).
ToolRun run_tool(const std::vector<std::string> &args, const std::string &prefix = "") {
    qtest::TempDir io;
    std::string cmd = "(" + prefix + qtest::shell_quote(QUIRECUT_TOOL);
    for (const std::string &a : args) cmd += " " + qtest::shell_quote(a);
    cmd += " </dev/null >" + qtest::shell_quote(io.file("out")) + " 2>" + qtest::shell_quote(io.file("err")) + ")";
    ToolRun r;
    r.status = qtest::run_command(cmd);
    // A shell reports a command killed by signal N as 128 + N.
    if (r.status > 128) r.status = -1;
    r.out = qtest::read_file(io.file("out"));
    r.err = qtest::read_file(io.file("err"));
    return r;
}

int qpdf_pages(const std::string &pdf) {
    std::string n;
    if (qtest::run_command("qpdf --show-npages " + qtest::shell_quote(pdf), &n) != 0) return -1;
    return std::atoi(n.c_str());
}

// A valid two-page document whose trailer dictionary holds `trailer`
// (the /Root entry and damage around it); about 400 bytes.
std::string damaged_trailer_pdf(const std::string &trailer) {
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 200] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R >>");
    b.obj(4, "<< /Type /Page /Parent 2 0 R /Rotate 90 >>");
    b.xref_trailer(trailer);
    return b.str();
}

// A trailer that a file read on demand cannot parse sends extract to the
// whole file, from inside the work that finds the document's /Info; the
// tool linked with a static libgcc died there of SIGABRT without a word.
// Every command now writes files that qpdf accepts without a warning
// (qpdf itself reads these trailers with warnings).
TEST(ToolNoAbort, TrailersWithStrayDelimiters) {
    const struct {
        const char *name;
        const char *trailer;
    } cases[] = {
        {"brace", "/Root 1 0 R {"},
        {"brace-first", "{ /Root 1 0 R"},
        {"closing-brace", "/Root 1 0 R }"},
        {"parenthesis", "/Root 1 0 R )"},
        {"open-bracket", "/Root 1 0 R ["},
        {"brace-after-info", "/Root 1 0 R /Info 9 0 R {"},
    };
    qtest::TempDir dir;
    fs::create_directories(dir.file("in"));
    for (const auto &c : cases) {
        const std::string in = dir.file("in/" + std::string(c.name) + ".pdf");
        qtest::write_file(in, damaged_trailer_pdf(c.trailer));
        const struct {
            std::vector<std::string> args;
            std::vector<std::string> outputs;  // with their page counts below
            std::vector<int> pages;
        } runs[] = {
            {{"extract", in, "1", dir.file("one.pdf")}, {dir.file("one.pdf")}, {1}},
            {{"extract", in, "2,1", dir.file("both.pdf")}, {dir.file("both.pdf")}, {2}},
            {{"remove", in, "1", dir.file("rest.pdf")}, {dir.file("rest.pdf")}, {1}},
            {{"split", in, dir.file("split"), "--force"},
             {dir.file("split/page_001.pdf"), dir.file("split/page_002.pdf")},
             {1, 1}},
            {{"count", in}, {}, {}},
        };
        for (const auto &r : runs) {
            for (const std::string &o : r.outputs) fs::remove(o);
            const std::string where = std::string(c.name) + ": " + r.args[0];
            const ToolRun t = run_tool(r.args);
            ASSERT_EQ(t.status, 0) << where << ": " << t.err;
            for (size_t k = 0; k < r.outputs.size(); k++) {
                const qtest::CheckResult check = qtest::qpdf_check(r.outputs[k]);
                EXPECT_TRUE(check.ok()) << where << ": " << check.output;
                EXPECT_EQ(qpdf_pages(r.outputs[k]), r.pages[k]) << where;
            }
            if (r.args[0] == "count") {
                EXPECT_EQ(t.out, "2\n") << where;
            }
        }
    }
    // The same inputs through batch's workers.
    const ToolRun b = run_tool({"batch", "extract", "1", "--out", dir.file("batch"), "--report", dir.file("report.jsonl"),
                                dir.file("in")});
    EXPECT_EQ(b.status, 0) << b.err;
    const std::string report = qtest::read_file(dir.file("report.jsonl"));
    size_t ok = 0;
    for (size_t at = report.find("\"status\":\"ok\""); at != std::string::npos; at = report.find("\"status\":\"ok\"", at + 1))
        ok++;
    EXPECT_EQ(ok, std::size(cases)) << report;
    for (const auto &c : cases) {
        const std::string out = dir.file("batch/" + std::string(c.name) + ".pdf");
        const qtest::CheckResult check = qtest::qpdf_check(out);
        EXPECT_TRUE(check.ok()) << c.name << ": " << check.output;
        EXPECT_EQ(qpdf_pages(out), 1) << c.name;
    }
}

// The tool's commands on a 20,000-page document with the address space
// capped at budgets from the tool's own start-up size to plenty: each run
// either succeeds or exits with status 1 and "quirecut: out of memory"
// (never a signal, never another message), a failed extract leaves no
// file, and both outcomes occur for each command.
TEST(ToolNoAbort, OutOfMemoryIsAMessage) {
#ifdef QC_ASAN
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit under an address-space limit";
#endif
    auto limit = [](int64_t kib) { return "ulimit -v " + std::to_string(kib) + ";"; };
    // The smallest limit in KiB under which the tool starts at all.
    int64_t base = 0;
    for (int64_t kib = 2048; kib <= 256 * 1024 && base == 0; kib += 512)
        if (run_tool({"--version"}, limit(kib)).status == 0) base = kib;
    ASSERT_GT(base, 0) << "the tool does not start under 256 MiB";

    qtest::TempDir dir;
    const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf"), parts = dir.file("parts");
    qtest::write_file(in, qtest::simple_pdf(20000));
    const std::vector<std::vector<std::string>> commands = {
        {"count", in},
        {"extract", in, "1-z", out},
        {"split", in, parts, "--every", "1000", "--force"},
    };
    for (const std::vector<std::string> &cmd : commands) {
        int ran_out = 0, succeeded = 0;
        for (int64_t mib : {0, 1, 2, 4, 8, 16, 32, 64, 256, 1024}) {
            fs::remove(out);
            const std::string where = cmd[0] + " with " + std::to_string(mib) + " MiB beyond the start";
            const ToolRun t = run_tool(cmd, limit(base + mib * 1024));
            if (t.status == 0) {
                succeeded++;
                if (cmd[0] == "count") {
                    EXPECT_EQ(t.out, "20000\n") << where;
                } else if (cmd[0] == "extract") {
                    EXPECT_EQ(qpdf_pages(out), 20000) << where;
                }
                continue;
            }
            ran_out++;
            EXPECT_EQ(t.status, 1) << where << (t.status == -1 ? ": killed by a signal" : "") << ": " << t.err;
            EXPECT_EQ(t.err, "quirecut: out of memory\n") << where;
            if (cmd[0] == "extract") {
                EXPECT_FALSE(fs::exists(out)) << where << ": a failed extract left its file";
            }
        }
        EXPECT_GT(ran_out, 0) << cmd[0] << ": the budgets never reach into the work";
        EXPECT_GT(succeeded, 0) << cmd[0] << ": no budget is enough";
    }
    const qtest::CheckResult check = qtest::qpdf_check(parts + "/split_001.pdf");
    EXPECT_TRUE(check.ok()) << check.output;
}

}  // namespace
