// Independent PDF tools as test oracles: qpdf --check, qpdf --show-npages,
// pdftoppm renderings, Ghostscript rewrites.
//
// A test that needs a tool calls QC_NEED_TOOL("qpdf"). When the tool is
// missing the test is skipped with a visible message, unless the environment
// sets QUIRECUT_REQUIRE_TOOLS=1, which turns the skip into a failure.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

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

// Single-quotes a path for the shell.
inline std::string shell_quote(const std::string &s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

}  // namespace qtest

#define QC_NEED_TOOL(name)                                                          \
    do {                                                                            \
        if (!::qtest::have_tool(name)) {                                            \
            if (::qtest::tools_required()) FAIL() << "required tool missing: " << name; \
            GTEST_SKIP() << "tool not installed, check skipped: " << name;          \
        }                                                                           \
    } while (0)
