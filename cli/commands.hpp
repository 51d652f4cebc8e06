// The quirecut command-line tool: its command table, option parsing, help
// texts and the commands count, split, extract and remove, built on the
// document library's public interface (quirecut_doc.h) alone.
//
// Exit codes: 0 success; 1 failure, with "quirecut: " and a message that
// names the file and the system's reason on standard error; 2 usage error,
// with a message and a usage line.
#pragma once

#include <ostream>

namespace quirecut::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Runs the tool; argv[0] is the program name, argv[1] the command.
int run(int argc, char **argv, std::ostream &out, std::ostream &err);

// Whether run leaves the documents it opened unfreed, for the process's end
// to give their memory back at once (freeing a large document's objects
// one by one costs as much as a small extract). Only the tool's main sets
// it; a caller that goes on after run leaves it unset.
void leave_documents_at_exit(bool leave);

}  // namespace quirecut::cli
