// Replays every input kept under fuzz/regressions/<target>/ through the same
// code the fuzz target runs (fuzz/harness.hpp): decoder inputs through
// inflate_decompress, lexical inputs through the primitives and their
// reference readings, documents through the exported functions and (for
// fuzz_product, fuzz/product_harness.hpp) through the product writer. Each kept
// input once crashed, hung, leaked or broke a check; in the sanitizer build
// this suite also proves it no longer reads or writes out of bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#define QFUZZ_FAIL(what) ADD_FAILURE() << (what)
#include "../fuzz/harness.hpp"
#include "../fuzz/product_harness.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kRegressions = fs::path(QUIRECUT_SOURCE_DIR) / "fuzz" / "regressions";
const char *const kTargets[] = {"fuzz_lex", "fuzz_inflate", "fuzz_document", "fuzz_product"};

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
            if (ent.is_regular_file()) out.push_back({t, ent.path()});
    }
    std::sort(out.begin(), out.end(), [](const Finding &a, const Finding &b) { return a.file < b.file; });
    return out;
}

std::string read_bytes(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

class Regression : public ::testing::TestWithParam<Finding> {};

TEST_P(Regression, Replays) {
    const Finding &f = GetParam();
    std::string bytes = read_bytes(f.file);
    const auto *data = reinterpret_cast<const uint8_t *>(bytes.data());
    if (f.target == "fuzz_lex") {
        qfuzz::run_lex(data, bytes.size());
    } else if (f.target == "fuzz_inflate") {
#ifdef QFUZZ_HAVE_INFLATE
        qfuzz::run_inflate(data, bytes.size());
#else
        FAIL() << "the decoder is not part of this build";
#endif
    } else if (f.target == "fuzz_product") {
        qfuzz::run_product(data, bytes.size());
    } else {
        std::string dir = qfuzz::make_workdir();
        ASSERT_FALSE(dir.empty());
        qfuzz::run_document(data, bytes.size(), dir, true);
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
// kept input is silently left out of the replay.
TEST(RegressionLayout, EveryDirectoryIsATarget) {
    std::error_code ec;
    if (!fs::is_directory(kRegressions, ec)) return;
    for (const auto &ent : fs::directory_iterator(kRegressions, ec)) {
        if (!ent.is_directory()) continue;
        std::string name = ent.path().filename().string();
        EXPECT_TRUE(std::find(std::begin(kTargets), std::end(kTargets), name) != std::end(kTargets))
            << "unknown fuzz target directory " << ent.path();
    }
}

}  // namespace
