// Independent PDF tools as test oracles: qpdf --check, qpdf --show-npages,
// pdftoppm renderings, Ghostscript rewrites, and the check that output files
// pass qpdf and render like the input pages they came from.
//
// A test that needs a tool calls QC_NEED_TOOL("qpdf"). When the tool is
// missing the test is skipped with a visible message, unless the environment
// sets QUIRECUT_REQUIRE_TOOLS=1, which turns the skip into a failure.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace qtest {

// Runs a shell command; returns its exit status and appends its combined
// output to *output when given.
inline int run_command(const std::string &cmd, std::string *output = nullptr) {
    std::string full = cmd + " 2>&1";
    FILE *p = popen(full.c_str(), "r");
    if (p == nullptr) return -1;
    std::array<char, 4096> chunk;
    size_t got;
    while ((got = fread(chunk.data(), 1, chunk.size(), p)) > 0)
        if (output) output->append(chunk.data(), got);
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool have_tool(const std::string &name) {
    return run_command("command -v " + name + " >/dev/null") == 0;
}

inline bool tools_required() {
    const char *v = std::getenv("QUIRECUT_REQUIRE_TOOLS");
    return v != nullptr && std::string(v) == "1";
}

// Whether the oracle tool is installed, for a check that is passed over
// without it (inside a loop, or one check among others): a missing tool
// fails the test under QUIRECUT_REQUIRE_TOOLS=1.
inline bool have_tool_or_fail(const std::string &name) {
    if (have_tool(name)) return true;
    if (tools_required()) ADD_FAILURE() << "required tool missing: " << name;
    return false;
}

// Single-quotes a path for the shell.
inline std::string shell_quote(const std::string &s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// A producer's command line from a template naming its input IN and its
// output OUT: each placeholder of the template replaced by the quoted path,
// once (a path holding "IN" or "OUT" is not replaced again).
inline std::string fill_command(const std::string &tmpl, const std::string &in, const std::string &out) {
    std::string cmd;
    for (size_t i = 0; i < tmpl.size();) {
        if (tmpl.compare(i, 3, "OUT") == 0) {
            cmd += shell_quote(out);
            i += 3;
        } else if (tmpl.compare(i, 2, "IN") == 0) {
            cmd += shell_quote(in);
            i += 2;
        } else {
            cmd += tmpl[i++];
        }
    }
    return cmd;
}

// Result of qpdf --check on one file: exit status 0 means no errors and no
// warnings.
struct CheckResult {
    int status = -1;
    std::string output;
    bool ok() const { return status == 0; }
};

inline CheckResult qpdf_check(const std::string &path) {
    CheckResult r;
    r.status = run_command("qpdf --check " + shell_quote(path), &r.output);
    return r;
}

// Paths of the files among `paths` that fail qpdf --check, each followed by
// qpdf's output; empty when all pass. A file passes when qpdf exits with 0
// (no errors, no warnings), or also with 3 (warnings only) when
// allow_warnings is set. Runs up to 8 checks at a time.
inline std::string qpdf_check_files(const std::vector<std::string> &paths, bool allow_warnings = false) {
    if (paths.empty()) return "";
    std::string list;
    for (const auto &p : paths) list += shell_quote(p) + " ";
    const std::string pass = allow_warnings ? "[ $s -eq 0 ] || [ $s -eq 3 ]" : "[ $s -eq 0 ]";
    std::string out;
    run_command("printf '%s\\0' " + list + "| xargs -0 -P 8 -I{} sh -c 'qpdf --check \"$1\" >/dev/null 2>&1; s=$?; " +
                    pass + " || { echo \"FAILED: $1\"; qpdf --check \"$1\"; }' sh {}",
                &out);
    return out;
}

namespace detail {

// A private directory for renderings, removed at scope end.
class RenderDir {
public:
    RenderDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "quirecut-render-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path_ = tmpl;
    }
    ~RenderDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    RenderDir(const RenderDir &) = delete;
    RenderDir &operator=(const RenderDir &) = delete;
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The files "<prefix>-<page>.ppm" that pdftoppm wrote into dir, in page
// order, read whole (PPM header and pixels).
inline std::vector<std::string> read_pages(const std::filesystem::path &dir, const std::string &prefix) {
    std::vector<std::pair<long, std::string>> found;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        if (name.rfind(prefix + "-", 0) != 0 || name.size() < prefix.size() + 6) continue;
        long page = std::strtol(name.c_str() + prefix.size() + 1, nullptr, 10);
        std::ifstream f(entry.path(), std::ios::binary);
        std::ostringstream s;
        s << f.rdbuf();
        found.emplace_back(page, s.str());
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> pages;
    for (auto &p : found) pages.push_back(std::move(p.second));
    return pages;
}

// The rendering prefix of file i ("f<i>"), built in steps: GCC 12 warns
// falsely (-Wrestrict) on "literal" + std::string when inlined.
inline std::string file_prefix(size_t i) {
    std::string p = "f";
    p += std::to_string(i);
    return p;
}

}  // namespace detail

// Every page of a PDF rendered by pdftoppm at `dpi` as PPM bytes, in page
// order; empty when the file cannot be rendered. Equal strings mean equal
// images.
inline std::vector<std::string> render_pages(const std::string &path, int dpi = 20) {
    detail::RenderDir dir;
    run_command("pdftoppm -r " + std::to_string(dpi) + " " + shell_quote(path) + " " +
                shell_quote((dir.path() / "p").string()));
    return detail::read_pages(dir.path(), "p");
}

// render_pages for many files, up to 8 at a time; result i belongs to
// paths[i].
inline std::vector<std::vector<std::string>> render_files(const std::vector<std::string> &paths, int dpi = 20) {
    detail::RenderDir dir;
    std::string args;
    for (size_t i = 0; i < paths.size(); i++)
        args += shell_quote(paths[i]) + " " + shell_quote((dir.path() / detail::file_prefix(i)).string()) + " ";
    if (!paths.empty())
        run_command("printf '%s\\0' " + args + "| xargs -0 -n 2 -P 8 sh -c 'pdftoppm -r " + std::to_string(dpi) +
                    " \"$0\" \"$1\"'");
    std::vector<std::vector<std::string>> out;
    for (size_t i = 0; i < paths.size(); i++) out.push_back(detail::read_pages(dir.path(), detail::file_prefix(i)));
    return out;
}

// Page lists, one per output file: lists[i][j] is the input page that page
// j + 1 of output i shows.
using Lists = std::vector<std::vector<int>>;

// Each output passes qpdf --check, and page j of output i renders exactly
// like page lists[i][j] of the input. qpdf warns about a page that the page
// tree lists twice, which is what a list with a repeated page asks for; such
// outputs may pass with warnings, all others must pass without.
inline void expect_outputs_match(const std::string &input, const std::vector<std::string> &outputs, const Lists &lists) {
    ASSERT_EQ(outputs.size(), lists.size());
    std::vector<std::string> unique, repeated;
    for (size_t i = 0; i < outputs.size(); i++) {
        std::set<int> seen(lists[i].begin(), lists[i].end());
        (seen.size() == lists[i].size() ? unique : repeated).push_back(outputs[i]);
    }
    EXPECT_EQ(qpdf_check_files(unique), "");
    EXPECT_EQ(qpdf_check_files(repeated, true), "");
    const std::vector<std::string> in = render_pages(input);
    ASSERT_FALSE(in.empty()) << "input does not render: " << input;
    const auto outs = render_files(outputs);
    for (size_t i = 0; i < outputs.size(); i++) {
        ASSERT_EQ(outs[i].size(), lists[i].size()) << outputs[i];
        for (size_t j = 0; j < lists[i].size(); j++) {
            ASSERT_GE(lists[i][j], 1);
            ASSERT_LE(static_cast<size_t>(lists[i][j]), in.size());
            EXPECT_TRUE(outs[i][j] == in[static_cast<size_t>(lists[i][j] - 1)])
                << outputs[i] << " page " << j + 1 << " differs from input page " << lists[i][j];
        }
    }
}

}  // namespace qtest

#define QC_NEED_TOOL(name)                                                          \
    do {                                                                            \
        if (!::qtest::have_tool(name)) {                                            \
            if (::qtest::tools_required()) FAIL() << "required tool missing: " << name; \
            GTEST_SKIP() << "tool not installed, check skipped: " << name;          \
        }                                                                           \
    } while (0)
