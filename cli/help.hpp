// The quirecut tool's command and option tables and its help texts, in the
// user's terms: what each command writes, not how. Relies only on the
// standard library.
#pragma once

#include <ostream>
#include <string_view>

#ifndef QUIRECUT_TOOL_VERSION
#define QUIRECUT_TOOL_VERSION "unknown"
#endif

namespace quirecut::cli {

// Commands as bits, for the commands an option belongs to.
inline constexpr unsigned kCount = 1, kSplit = 2, kExtract = 4, kRemove = 8, kInspect = 16, kCollate = 32,
                          kWriting = kSplit | kExtract | kRemove | kCollate, kAll = kCount | kWriting | kInspect;

struct Command {
    std::string_view name;
    unsigned bit;             // 0 for help and for commands with an entry of their own
    unsigned positional_count;
    std::string_view synopsis;  // after "quirecut NAME"
    std::string_view summary;   // one line for the command list
    std::string_view description;
    // A command implemented in a file of its own takes the arguments from
    // its name on (argv[0] is the command name) and does its own help.
    int (*external)(int argc, char **argv) = nullptr;
};

struct Option {
    std::string_view long_name;  // "--every"
    char short_name;             // 0 when none
    enum Value { none, required, optional } value;
    std::string_view value_name;  // "N", for help and messages
    unsigned commands;
    std::string_view help;
};

const Command *find_command(std::string_view name);
// By long name ("--every") or short form ("-q"): the entry for `command`
// (a bit) when there is one, else any entry of that name, else nullptr.
const Option *find_option(std::string_view name, unsigned command);

void print_main_help(std::ostream &out);
void print_command_help(const Command &c, std::ostream &out);

extern const std::string_view kPageSyntaxHelp;

}  // namespace quirecut::cli
