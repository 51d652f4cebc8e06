// Replays every input kept under fuzz/regressions/<target>/ through the same
// code the fuzz target runs (fuzz/harness.hpp): decoder inputs through
// inflate_decompress, lexical inputs through the primitives and their
// reference readings, documents through the exported functions, and
// product documents (with their password line) through product::Document
// and through the product writer (fuzz/harness_writer.hpp).
// Each kept input once crashed, hung, leaked, lost content or broke a check;
// in the sanitizer build this suite also proves it no longer reads or writes
// out of bounds.
//
// Every decoder and document input has a sidecar, "<input>.expect", with what
// it must give now, one fact a line ('#' starts a comment):
//   pages N               quirecut_page_count gives N
//   error MESSAGE         quirecut_page_count fails with MESSAGE (%s: the path)
//   references-resolve    in every file quirecut_all writes, each reference
//                         "N G R" names an object the file's cross-reference
//                         table lists in use with generation G
//   peak-growth-mib N     quirecut_page_count adds at most N MiB of resident
//                         memory at its peak (checked in a child process, not
//                         in instrumented builds)
//   result R / length L   the decoder returns R with L bytes
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#define QFUZZ_FAIL(what) ADD_FAILURE() << (what)
#include "../fuzz/harness.hpp"
#include "../fuzz/harness_product.hpp"
#include "../fuzz/harness_writer.hpp"
#include "pdf_builder.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define QC_REG_INSTRUMENTED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QC_REG_INSTRUMENTED 1
#endif
#endif
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define QC_REG_VALGRIND() RUNNING_ON_VALGRIND
#else
#define QC_REG_VALGRIND() 0
#endif

namespace {

namespace fs = std::filesystem;

const fs::path kRegressions = fs::path(QUIRECUT_SOURCE_DIR) / "fuzz" / "regressions";
const char *const kTargets[] = {"fuzz_lex", "fuzz_inflate", "fuzz_document", "fuzz_product", "fuzz_writer"};
const char *const kSidecar = ".expect";

bool is_sidecar(const fs::path &p) { return p.extension() == kSidecar; }

// Whether a target's inputs must each have a sidecar.
bool needs_sidecar(const std::string &target) {
    return target != "fuzz_lex" && target != "fuzz_product" && target != "fuzz_writer";
}

struct Finding {
    std::string target;
    fs::path file;
};

std::vector<Finding> findings() {
    std::vector<Finding> out;
    for (const char *t : kTargets) {
        std::error_code ec;
        fs::path dir = kRegressions / t;
        if (!fs::is_directory(dir, ec)) continue;
        for (const auto &ent : fs::directory_iterator(dir, ec))
            if (ent.is_regular_file() && !is_sidecar(ent.path())) out.push_back({t, ent.path()});
    }
    std::sort(out.begin(), out.end(), [](const Finding &a, const Finding &b) { return a.file < b.file; });
    return out;
}

std::string read_bytes(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The facts of a sidecar: key -> value (the rest of the line after the key
// and one space; empty for a key alone). Empty when there is no sidecar.
std::multimap<std::string, std::string> read_expectations(const fs::path &input) {
    std::multimap<std::string, std::string> facts;
    std::ifstream f(input.string() + kSidecar);
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        size_t sp = line.find(' ');
        facts.emplace(line.substr(0, sp), sp == std::string::npos ? "" : line.substr(sp + 1));
    }
    return facts;
}

const char *const kKeys[] = {"pages", "error", "references-resolve", "peak-growth-mib", "result", "length"};

std::string one(const std::multimap<std::string, std::string> &facts, const std::string &key) {
    auto it = facts.find(key);
    return it == facts.end() ? "" : it->second;
}

// In-use cross-reference entries of a classic table (the one startxref
// names): number -> generation.
std::map<int64_t, int> in_use_entries(const std::string &pdf) {
    std::map<int64_t, int> entries;
    size_t sx = pdf.rfind("startxref");
    if (sx == std::string::npos) return entries;
    size_t at = static_cast<size_t>(std::stoll(pdf.substr(sx + 9)));
    if (pdf.compare(at, 5, "xref\n") != 0) return entries;
    std::istringstream in(pdf.substr(at + 5));
    int64_t first = 0, count = 0;
    in >> first >> count;
    in.get();
    for (int64_t k = 0; k < count; k++) {
        std::string off, gen, kind;
        in >> off >> gen >> kind;
        if (kind == "n") entries[first + k] = std::stoi(gen);
    }
    return entries;
}

bool is_regular_pdf_char(char c) {
    return !(c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0' || c == '(' || c == ')' ||
             c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' || c == '%');
}

// Every "N G R" in pdf (outside nothing: the kept inputs hold no such text in
// strings or streams), as number and generation.
std::vector<std::pair<int64_t, int>> references(const std::string &pdf) {
    std::vector<std::pair<int64_t, int>> refs;
    for (size_t r = pdf.find('R'); r != std::string::npos; r = pdf.find('R', r + 1)) {
        if (r + 1 < pdf.size() && is_regular_pdf_char(pdf[r + 1])) continue;
        size_t p = r;
        auto back_digits = [&](size_t &q) {
            size_t end = q;
            while (q > 0 && std::isdigit(static_cast<unsigned char>(pdf[q - 1]))) q--;
            return end - q;
        };
        auto back_space = [&](size_t &q) {
            size_t end = q;
            while (q > 0 && std::isspace(static_cast<unsigned char>(pdf[q - 1]))) q--;
            return end - q;
        };
        if (back_space(p) == 0) continue;
        size_t gen_end = p;
        if (back_digits(p) == 0) continue;
        size_t gen_start = p;
        if (back_space(p) == 0) continue;
        size_t num_end = p;
        if (back_digits(p) == 0) continue;
        if (p > 0 && is_regular_pdf_char(pdf[p - 1])) continue;
        refs.emplace_back(std::stoll(pdf.substr(p, num_end - p)), std::stoi(pdf.substr(gen_start, gen_end - gen_start)));
    }
    return refs;
}

int64_t vm_hwm_bytes() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
    return -1;
}

// Peak resident growth of quirecut_page_count(path) in a forked child, -1
// when it cannot be measured.
[[maybe_unused]] int64_t page_count_peak_growth(const std::string &path) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        close(fds[0]);
        {
            std::ofstream reset("/proc/self/clear_refs");
            reset << "5";
        }
        int64_t before = vm_hwm_bytes();
        quirecut_page_count(path.c_str());
        int64_t after = vm_hwm_bytes();
        int64_t growth = before >= 0 && after >= 0 ? after - before : -1;
        ssize_t w = write(fds[1], &growth, sizeof growth);
        _exit(w == sizeof growth ? 0 : 1);
    }
    close(fds[1]);
    int64_t growth = -1;
    if (read(fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? growth : -1;
}

void check_document(const std::string &bytes, const std::multimap<std::string, std::string> &facts,
                    const std::string &dir) {
    const std::string path = dir + "/case.pdf";
    qtest::write_file(path, bytes);
    const int pages = quirecut_page_count(path.c_str());
    const std::string error = quirecut_last_error();
    if (facts.count("pages")) {
        EXPECT_EQ(pages, std::stoi(one(facts, "pages"))) << error;
    }
    if (facts.count("error")) {
        std::string want = one(facts, "error");
        size_t at = want.find("%s");
        if (at != std::string::npos) want.replace(at, 2, path);
        EXPECT_EQ(pages, -1);
        EXPECT_EQ(error, want);
    }
    if (facts.count("references-resolve")) {
        const std::string out = dir + "/pages";
        ASSERT_EQ(quirecut_all(path.c_str(), out.c_str()), 1) << quirecut_last_error();
        int files = 0;
        for (const auto &ent : fs::directory_iterator(out)) {
            const std::string pdf = read_bytes(ent.path());
            const std::map<int64_t, int> entries = in_use_entries(pdf);
            EXPECT_FALSE(entries.empty()) << ent.path();
            for (const auto &[num, gen] : references(pdf)) {
                auto it = entries.find(num);
                EXPECT_TRUE(it != entries.end() && it->second == gen)
                    << ent.path().filename() << ": reference " << num << " " << gen << " R names no object";
            }
            files++;
        }
        EXPECT_EQ(files, pages);
    }
    if (facts.count("peak-growth-mib")) {
#ifdef QC_REG_INSTRUMENTED
        std::printf("[ replay   ] memory bound not checked in an instrumented build\n");
#else
        if (!QC_REG_VALGRIND()) {
            int64_t growth = page_count_peak_growth(path);
            ASSERT_GE(growth, 0) << "peak memory could not be measured";
            EXPECT_LE(growth, std::stoll(one(facts, "peak-growth-mib")) << 20)
                << "peak growth " << (growth >> 20) << " MiB";
        }
#endif
    }
}

class Regression : public ::testing::TestWithParam<Finding> {};

TEST_P(Regression, Replays) {
    const Finding &f = GetParam();
    std::string bytes = read_bytes(f.file);
    const auto *data = reinterpret_cast<const uint8_t *>(bytes.data());
    const auto facts = read_expectations(f.file);
    if (needs_sidecar(f.target)) {
        ASSERT_FALSE(facts.empty()) << "no expectations for " << f.file;
    }
    if (f.target == "fuzz_lex") {
        qfuzz::run_lex(data, bytes.size());
    } else if (f.target == "fuzz_inflate") {
#ifdef QFUZZ_HAVE_INFLATE
        qfuzz::InflateRun r = qfuzz::run_inflate(data, bytes.size());
        if (facts.count("result")) {
            EXPECT_EQ(r.rc, std::stoi(one(facts, "result")));
        }
        if (facts.count("length")) {
            EXPECT_EQ(r.len, std::stoull(one(facts, "length")));
        }
#else
        FAIL() << "the decoder is not part of this build";
#endif
    } else if (f.target == "fuzz_product") {
        qfuzz::run_product(data, bytes.size());
    } else if (f.target == "fuzz_writer") {
        qfuzz::run_writer(data, bytes.size());
    } else {
        std::string dir = qfuzz::make_workdir();
        ASSERT_FALSE(dir.empty());
        qfuzz::run_document(data, bytes.size(), dir, true);
        check_document(bytes, facts, dir);
        qfuzz::remove_tree(dir);
    }
}

std::string finding_name(const ::testing::TestParamInfo<Finding> &info) {
    std::string name = info.param.target + "_" + info.param.file.filename().string();
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Regression, ::testing::ValuesIn(findings()), finding_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Regression);

// Every directory under fuzz/regressions belongs to a target, so that no
// kept input is silently left out of the replay; every sidecar belongs to an
// input and states only known facts.
TEST(RegressionLayout, EveryDirectoryIsATargetAndEverySidecarAnInput) {
    std::error_code ec;
    if (!fs::is_directory(kRegressions, ec)) return;
    for (const auto &ent : fs::directory_iterator(kRegressions, ec)) {
        if (!ent.is_directory()) continue;
        std::string name = ent.path().filename().string();
        EXPECT_TRUE(std::find(std::begin(kTargets), std::end(kTargets), name) != std::end(kTargets))
            << "unknown fuzz target directory " << ent.path();
        for (const auto &file : fs::directory_iterator(ent.path(), ec)) {
            if (!is_sidecar(file.path())) continue;
            fs::path input = file.path();
            input.replace_extension();
            EXPECT_TRUE(fs::is_regular_file(input, ec)) << "sidecar without input: " << file.path();
            for (const auto &[key, value] : read_expectations(input))
                EXPECT_TRUE(std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys))
                    << file.path() << ": unknown fact " << key;
        }
    }
}

// The replay has cases: the kept inputs are found and each target that
// needs expectations has some.
TEST(RegressionLayout, TheReplayHasCases) {
    int documents = 0, decoder = 0;
    for (const Finding &f : findings()) {
        documents += f.target == "fuzz_document";
        decoder += f.target == "fuzz_inflate";
    }
    EXPECT_GT(documents, 0);
    EXPECT_GT(decoder, 0);
}

}  // namespace
