// Resource bounds on hostile inputs: very deep and very wide page trees,
// huge object counts and stream lengths, object streams that expand to the
// largest decoding capacity, looping trailer chains, and inputs that are not
// regular files.
//
// Each case is generated into a temporary file and run in a forked child, so
// that a crash, an abort or a sanitizer report shows as a failed case rather
// than ending the suite, and so that the child's peak resident memory
// (VmHWM, reset through /proc/self/clear_refs) measures only the load and the
// split. The bound asserted is a small multiple of the input size plus,
// where object streams are expanded, the expanded texts themselves: each
// stream is decoded once into a buffer that grows in place, so the peak is
// the texts the document keeps (at most 1 GiB) plus a fifth of one stream.
// No time is measured.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>

#include "inflate.hpp"
#include "pdf_builder.hpp"
#include "quirecut.h"
#include "quirecut_doc.h"

#if defined(__SANITIZE_ADDRESS__)
#define QC_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QC_ASAN 1
#endif
#endif
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define QC_UNDER_VALGRIND() RUNNING_ON_VALGRIND
#else
#define QC_UNDER_VALGRIND() 0
#endif

namespace {

constexpr int64_t MiB = int64_t{1} << 20;
constexpr int64_t kDecoderBound = static_cast<int64_t>(quirecut::inflate_max_capacity);

// What the child reports back.
struct Outcome {
    int pages = 0;            // quirecut_page_count
    int split = -1;           // quirecut_range(1, 1), -1 when not attempted
    int64_t peak_growth = 0;  // bytes of resident memory added at the peak, -1 if unknown
    char load_error[1024] = {};
    char split_error[1024] = {};
    // The product's open, run only under an address-space budget.
    int product_status = -1;  // quirecut_status; -1 when no handle could be made
    int product_pages = -1;
    char product_error[1024] = {};
};

int64_t vm_hwm_bytes() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
    return -1;
}

// Size of the address space mapped so far, or -1.
int64_t vm_size_bytes() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmSize:", 0) == 0) return std::stoll(line.substr(7)) * 1024;
    return -1;
}

// Runs page count and a split on path in a forked child: pages 1 to
// `last`, or to the page count when `last` is 0. With `as_budget` of 0 or
// more, the child may map only that many bytes beyond what it has mapped
// when it starts (RLIMIT_AS), so that allocations fail once the load or
// the split needs more, and it also opens the file through the product. Returns false (with a failure recorded) when the
// child did not end normally.
bool run_in_child(const std::string &path, const std::string &out, Outcome *result, int64_t as_budget = -1,
                  int last = 1) {
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe";
        return false;
    }
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork";
        return false;
    }
    if (pid == 0) {
        close(fds[0]);
        // A hang ends the child instead of the suite.
        alarm(900);
        Outcome o;
        {
            std::ofstream reset("/proc/self/clear_refs");
            reset << "5";
        }
        int64_t before = vm_hwm_bytes();
        if (as_budget >= 0) {
            const int64_t mapped = vm_size_bytes();
            const rlimit lim{static_cast<rlim_t>(mapped + as_budget), static_cast<rlim_t>(mapped + as_budget)};
            if (mapped < 0 || setrlimit(RLIMIT_AS, &lim) != 0) _exit(4);
        }
        o.pages = quirecut_page_count(path.c_str());
        std::snprintf(o.load_error, sizeof o.load_error, "%s", quirecut_last_error());
        if (o.pages >= 1) {
            o.split = quirecut_range(path.c_str(), 1, last > 0 ? last : o.pages, out.c_str());
            std::snprintf(o.split_error, sizeof o.split_error, "%s", quirecut_last_error());
        }
        if (as_budget >= 0) {
            if (quirecut_doc *h = quirecut_doc_new()) {
                o.product_status = quirecut_doc_open_file(h, path.c_str(), nullptr);
                o.product_pages = quirecut_doc_page_count(h);
                std::snprintf(o.product_error, sizeof o.product_error, "%s", quirecut_doc_error(h));
                quirecut_doc_free(h);
            }
        }
        int64_t after = vm_hwm_bytes();
        o.peak_growth = before >= 0 && after >= 0 ? after - before : -1;
        const char *p = reinterpret_cast<const char *>(&o);
        size_t left = sizeof o;
        while (left > 0) {
            ssize_t w = write(fds[1], p, left);
            if (w <= 0) _exit(3);
            p += w;
            left -= static_cast<size_t>(w);
        }
        _exit(0);
    }
    close(fds[1]);
    char *p = reinterpret_cast<char *>(result);
    size_t got = 0;
    while (got < sizeof *result) {
        ssize_t r = read(fds[0], p + got, sizeof *result - got);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got != sizeof *result) {
        if (WIFSIGNALED(status))
            ADD_FAILURE() << "child killed by signal " << WTERMSIG(status)
                          << (WTERMSIG(status) == SIGALRM ? " (hang)" : "");
        else
            ADD_FAILURE() << "child exit status " << WEXITSTATUS(status);
        return false;
    }
    return true;
}

// A catalog, one page tree node and one page, with a trailer naming the
// catalog; appended to hostile content so the rest of the load runs too.
std::string small_document(int64_t first_num) {
    std::string c = std::to_string(first_num), p = std::to_string(first_num + 1),
                g = std::to_string(first_num + 2);
    return c + " 0 obj\n<< /Type /Catalog /Pages " + p + " 0 R >>\nendobj\n" + p +
           " 0 obj\n<< /Type /Pages /Kids [" + g + " 0 R] /Count 1 >>\nendobj\n" + g +
           " 0 obj\n<< /Type /Page /Parent " + p + " 0 R /MediaBox [0 0 200 200] >>\nendobj\n" +
           "trailer\n<< /Root " + c + " 0 R >>\n%%EOF\n";
}

// A page tree of `levels` Pages nodes, each the only child of the one above,
// with one page at the bottom.
std::string deep_tree(int levels) {
    std::string s = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    s.reserve(static_cast<size_t>(levels) * 72);
    for (int k = 2; k < 2 + levels; k++)
        s += std::to_string(k) + " 0 obj\n<< /Type /Pages /Kids [" + std::to_string(k + 1) + " 0 R] /Count 1 >>\nendobj\n";
    s += std::to_string(2 + levels) + " 0 obj\n<< /Type /Page /Parent " + std::to_string(1 + levels) +
         " 0 R >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n";
    return s;
}

std::string tiny_objects(int count) {
    std::string s = "%PDF-1.4\n";
    s.reserve(static_cast<size_t>(count) * 24);
    for (int k = 4; k < 4 + count; k++) s += std::to_string(k) + " 0 obj null endobj\n";
    return s + small_document(1);
}

std::string wide_kids(int refs) {
    std::string s = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pages /Count " +
                    std::to_string(refs) + " /Kids [";
    s.reserve(static_cast<size_t>(refs) * 6 + 256);
    for (int i = 0; i < refs; i++) s += "3 0 R ";
    return s + "] >>\nendobj\n3 0 obj\n<< /Type /Page /Parent 2 0 R >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n";
}

// An object stream whose /N claims 2^62 objects.
std::string huge_n() {
    qtest::PdfBuilder b;
    std::string text = "4 0 5 5 null null";
    std::string z = qtest::zlib_compress(text);
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>");
    b.obj(7, "<< /Type /ObjStm /N 4611686018427387904 /First 8 /Filter /FlateDecode /Length " +
                 std::to_string(z.size()) + " >>\nstream\n" + z + "\nendstream");
    b.stream(6, "", "0 0 m 10 10 l S");
    b.xref_trailer("/Root 1 0 R");
    return b.str();
}

// A content stream whose /Length is `length`.
std::string stream_length(const std::string &length) {
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
    b.obj(4, "<< /Length " + length + " >>\nstream\n0 0 m 10 10 l S\nendstream");
    b.xref_trailer("/Root 1 0 R");
    return b.str();
}

// The keyword "obj" repeated over `bytes` bytes, then a small document.
std::string repeated_obj(int64_t bytes) {
    std::string s = "%PDF-1.4\n";
    s.reserve(static_cast<size_t>(bytes) + 512);
    while (static_cast<int64_t>(s.size()) < bytes) s += "obj ";
    return s + small_document(1);
}

// zlib data of `total` spaces, compressed in pieces so the plain text is
// never held in memory.
std::string compressed_spaces(int64_t total, const std::string &prefix) {
    z_stream zs{};
    if (deflateInit(&zs, 9) != Z_OK) return {};
    std::string out;
    std::string chunk(1 << 20, ' ');
    char buf[1 << 16];
    auto pump = [&](const std::string &in, int flush) {
        zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
        zs.avail_in = static_cast<uInt>(in.size());
        do {
            zs.next_out = reinterpret_cast<Bytef *>(buf);
            zs.avail_out = sizeof buf;
            deflate(&zs, flush);
            out.append(buf, sizeof buf - zs.avail_out);
        } while (zs.avail_out == 0);
    };
    pump(prefix, Z_NO_FLUSH);
    int64_t left = total - static_cast<int64_t>(prefix.size());
    while (left > 0) {
        std::string piece = left >= static_cast<int64_t>(chunk.size()) ? chunk : std::string(static_cast<size_t>(left), ' ');
        left -= static_cast<int64_t>(piece.size());
        pump(piece, left > 0 ? Z_NO_FLUSH : Z_FINISH);
    }
    deflateEnd(&zs);
    return out;
}

// `streams` object streams that each expand to `expanded` bytes: one
// object ("null", numbered 4, 5, ...) followed by spaces. The page does not
// reach them, so the split stays small. With `truncated` each stream loses
// its last kilobyte, so that no capacity ever decodes it: every attempt is
// made, up to the largest.
std::string big_object_streams(int streams, int64_t expanded, bool truncated) {
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R >>");
    std::string z = compressed_spaces(expanded, "4 0 null");
    if (truncated) z.resize(z.size() - 1024);
    for (int i = 0; i < streams; i++) {
        // The same data serves every stream; only the container differs.
        b.obj(100 + i, "<< /Type /ObjStm /N 1 /First 4 /Filter /FlateDecode /Length " + std::to_string(z.size()) +
                           " >>\nstream\n" + z + "\nendstream");
    }
    b.xref_trailer("/Root 1 0 R");
    return b.str();
}

// 64 classic sections; the oldest one's /Prev points back at the newest.
std::string looping_trailers() {
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R >>");
    // The newest section will start at a known offset: reserve the /Prev of
    // the first section as a fixed-width number and patch it afterwards.
    int64_t prev = b.xref_trailer("/Root 1 0 R /Prev 0000000000");
    int64_t first = prev;
    int64_t last = prev;
    for (int i = 1; i < 64; i++) {
        b.obj(3, "<< /Type /Page /Parent 2 0 R /Rotate " + std::to_string(90 * (i % 4)) + " >>");
        last = b.xref_trailer("/Root 1 0 R", prev);
        prev = last;
    }
    std::string s = b.str();
    size_t at = s.find("/Prev 0000000000", static_cast<size_t>(first));
    char num[11];
    std::snprintf(num, sizeof num, "%010lld", static_cast<long long>(last));
    s.replace(at + 6, 10, num);
    return s;
}

struct Case {
    const char *name;
    std::function<std::string()> make;  // file content; empty for special files
    int want_pages;                     // page count of a document that loads
    const char *may_refuse;             // if set, a refusal with this message prefix passes too
    int64_t bytes_factor;               // memory bound: factor * input size ...
    int64_t extra;                      // ... + extra bytes ...
    int64_t streams = 0;                // ... + for this many object streams ...
    int64_t expanded = 0;               // ... of this many expanded bytes each: the texts
                                        // a document may keep, plus a fifth of one stream
};

// The expanded text a document of `streams` object streams of `expanded`
// bytes holds at its peak: the streams that fit the document's bound, and
// the one under way, at most 20% above its size while its buffer grows.
int64_t expansion_bound(int64_t streams, int64_t expanded) {
    int64_t kept = std::min(streams * expanded, kDecoderBound);
    return kept + (streams > 0 ? expanded / 5 : 0);
}

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

void check_case(const Case &c, const std::string &path, int64_t input_size, const std::string &out) {
    Outcome o;
    if (!run_in_child(path, out, &o)) return;
    if (c.may_refuse != nullptr && o.pages == -1) {
        EXPECT_EQ(std::string(o.load_error).rfind(c.may_refuse, 0), 0u) << o.load_error;
    } else {
        EXPECT_EQ(o.pages, c.want_pages) << o.load_error;
        EXPECT_STREQ(o.load_error, "");
        EXPECT_EQ(o.split, 1) << o.split_error;
    }
    if (o.peak_growth < 0 || QC_UNDER_VALGRIND()) return;
    int64_t per_input = c.bytes_factor * input_size;
    int64_t expansion = expansion_bound(c.streams, c.expanded);
#ifdef QC_ASAN
    // Redzones and shadow memory of many small blocks, and the quarantine
    // of freed blocks; the sanitizer's realloc moves every block it grows.
    per_input = 2 * per_input + 320 * MiB;
    expansion = 2 * expansion + 2 * c.expanded;
#endif
    int64_t bound = per_input + c.extra + expansion;
    EXPECT_LE(o.peak_growth, bound) << "peak resident growth " << o.peak_growth / MiB << " MiB for a "
                                    << input_size / 1024 << " KiB input";
    std::printf("[ limits   ] %-22s input %8lld KiB  peak growth %6lld MiB  (bound %lld MiB)\n", c.name,
                static_cast<long long>(input_size / 1024), static_cast<long long>(o.peak_growth / MiB),
                static_cast<long long>(bound / MiB));
}

class Limits : public ::testing::TestWithParam<Case> {};

TEST_P(Limits, FinishesWithBoundedMemory) {
    const Case &c = GetParam();
    qtest::TempDir dir;
    std::string path = dir.file("in.pdf");
    {
        std::string bytes = c.make();
        qtest::write_file(path, bytes);
    }
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    check_case(c, path, st.st_size, dir.file("out.pdf"));
}

const Case kCases[] = {
    // A tree this deep may be walked or refused, but only with the page
    // tree message, and never by exhausting the stack.
    {"deep_tree_100000", [] { return deep_tree(100000); }, 1, "Could not resolve page tree", 32, 64 * MiB},
    {"tiny_objects_1000000", [] { return tiny_objects(1000000); }, 1, nullptr, 32, 64 * MiB},
    {"kids_1000000", [] { return wide_kids(1000000); }, 1000000, nullptr, 64, 64 * MiB},
    {"objstm_n_2p62", huge_n, 1, nullptr, 16, 64 * MiB},
    {"length_2p62", [] { return stream_length("4611686018427387904"); }, 1, nullptr, 16, 64 * MiB},
    {"length_minus_1", [] { return stream_length("-1"); }, 1, nullptr, 16, 64 * MiB},
    {"obj_repeated_50mb", [] { return repeated_obj(50 * MiB); }, 1, nullptr, 4, 64 * MiB},
    // Accepted at the last capacity of the sequence (272 MB; the four below
    // it are too small), but decoded once, growing to its real size.
    {"objstm_100mb", [] { return big_object_streams(1, 100 * MiB, false); }, 1, nullptr, 16, 16 * MiB, 1,
     100 * MiB},
    // Accepted at the capacity of 786 MB, decoded into 300 MB.
    {"objstm_300mb", [] { return big_object_streams(1, 300 * MiB, false); }, 1, nullptr, 16, 16 * MiB, 1,
     300 * MiB},
    // Never decodes (it runs out of input): the buffer grows only as far as
    // the output goes before that.
    {"objstm_300mb_truncated", [] { return big_object_streams(1, 300 * MiB, true); }, 1, nullptr, 16, 16 * MiB,
     1, 300 * MiB},
    // Twelve streams of 100 MB and eight of 200 MB: the expanded texts a
    // document keeps are bounded (ten and five of them fit), plus the stream
    // under way.
    {"objstm_12x100mb", [] { return big_object_streams(12, 100 * MiB, false); }, 1, nullptr, 16, 16 * MiB, 12,
     100 * MiB},
    {"objstm_8x200mb", [] { return big_object_streams(8, 200 * MiB, false); }, 1, nullptr, 16, 16 * MiB, 8,
     200 * MiB},
    {"trailer_loop_64", looping_trailers, 1, nullptr, 16, 64 * MiB},
};

INSTANTIATE_TEST_SUITE_P(Hostile, Limits, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &p) { return std::string(p.param.name); });

// A catalog in the file, and the page tree inside an object stream that
// expands to `expanded` bytes (the objects, then spaces).
std::string tree_in_object_stream(int64_t expanded) {
    const std::string objects = "<< /Type /Pages /Kids [3 0 R] /Count 1 >> << /Type /Page /Parent 2 0 R >>";
    const std::string header = "2 0 3 42 ";
    std::string z = compressed_spaces(expanded, header + objects);
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(4, "<< /Type /ObjStm /N 2 /First " + std::to_string(header.size()) + " /Filter /FlateDecode /Length " +
                 std::to_string(z.size()) + " >>\nstream\n" + z + "\nendstream");
    b.xref_trailer("/Root 1 0 R");
    return b.str();
}

// Memory running out at any point of a load or a split ends in "Out of
// memory" and no output (for the product: QUIRECUT_E_NO_MEMORY), never in
// another message, a different page count or a crash: the address space of a child is capped at budgets from none
// to plenty, so that allocations fail at every stage in turn (the file's
// bytes, the object table, an object stream's text, the index, the page
// table, the writer's arrays and output).
TEST(LimitsMemory, RunningOutEndsInOutOfMemory) {
#ifdef QC_ASAN
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit under an address-space limit";
#endif
    if (QC_UNDER_VALGRIND()) GTEST_SKIP() << "valgrind keeps its own address-space accounting";
    struct Input {
        const char *name;
        std::string bytes;
        int pages;
    } inputs[] = {
        {"page tree in a 48 MiB object stream", tree_in_object_stream(48 * MiB), 1},
        {"20000 pages", qtest::simple_pdf(20000), 20000},
    };
    qtest::TempDir dir;
    const std::string path = dir.file("in.pdf"), out = dir.file("out.pdf");
    for (const Input &in : inputs) {
        qtest::write_file(path, in.bytes);
        int ran_out = 0, succeeded = 0, product_ran_out = 0, product_opened = 0;
        for (int64_t budget : {int64_t{0}, 1 * MiB, 2 * MiB, 4 * MiB, 8 * MiB, 16 * MiB, 24 * MiB, 32 * MiB,
                               48 * MiB, 64 * MiB, 96 * MiB, 256 * MiB}) {
            std::remove(out.c_str());
            Outcome o;
            if (!run_in_child(path, out, &o, budget, 0)) continue;
            const std::string where = std::string(in.name) + ", budget " + std::to_string(budget / MiB) + " MiB";
            const bool loaded = o.pages == in.pages && o.load_error[0] == '\0';
            if (loaded && o.split == 1) {
                EXPECT_STREQ(o.split_error, "") << where;
                succeeded++;
            } else if (loaded) {
                ran_out++;
                EXPECT_EQ(o.split, 0) << where;
                EXPECT_STREQ(o.split_error, "Out of memory") << where;
                EXPECT_FALSE(std::ifstream(out).good()) << where << ": a failed split leaves no file";
            } else {
                ran_out++;
                EXPECT_EQ(o.pages, -1) << where;
                EXPECT_STREQ(o.load_error, "Out of memory") << where;
            }
            if (o.product_status == QUIRECUT_OK) {
                EXPECT_EQ(o.product_pages, in.pages) << where;
                product_opened++;
            } else if (o.product_status != -1) {
                product_ran_out++;
                EXPECT_EQ(o.product_status, QUIRECUT_E_NO_MEMORY) << where;
                EXPECT_STREQ(o.product_error, "Out of memory") << where;
            }
        }
        // Both outcomes occur, so the budgets do reach into the load.
        EXPECT_GT(ran_out, 0) << in.name;
        EXPECT_GT(succeeded, 0) << in.name;
        EXPECT_GT(product_ran_out, 0) << in.name;
        EXPECT_GT(product_opened, 0) << in.name;
    }
}

// Inputs that are not regular files are refused without blocking.
TEST(LimitsSpecialFiles, DirectoryFifoAndDevZero) {
    qtest::TempDir dir;
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Special {
        std::string path;
        std::string message;
    } specials[] = {
        {dir.path().string(), "Failed to read input file '" + dir.path().string() + "'"},
        {fifo, "File too short to be a valid PDF: '" + fifo + "'"},
        {"/dev/zero", "File too short to be a valid PDF: '/dev/zero'"},
    };
    for (const auto &s : specials) {
        Outcome o;
        if (!run_in_child(s.path, dir.file("out.pdf"), &o)) continue;
        EXPECT_EQ(o.pages, -1) << s.path;
        EXPECT_EQ(std::string(o.load_error), s.message);
        EXPECT_EQ(o.split, -1);
        if (o.peak_growth >= 0 && !QC_UNDER_VALGRIND()) {
            EXPECT_LE(o.peak_growth, 64 * MiB) << s.path;
        }
    }
}

}  // namespace
