// The quirecut command-line tool: argument handling and the four commands.
//
// split, extract and remove write compact files by default: the product
// writer's renumbered files, with the same checks, messages and names as
// the exports. With --full they call the exported
// operations, so the files are exactly the library's. Exit codes: 0 success, 1 the library
// failed ("quirecut: " and its error text on the error stream), 2 usage
// error (a message and a short usage line).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace quirecut::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Runs the tool with the given arguments (argv[0] is not among them).
int run(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);

// The names quirecut_all (chunk == 0) or quirecut_every_n (chunk >= 1)
// gives its files for a document of page_count pages written into dir.
std::vector<std::string> split_output_names(const std::string &dir, int32_t page_count, int32_t chunk);

}  // namespace quirecut::cli
