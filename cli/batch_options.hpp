// The command line of quirecut batch: its options as a table (name, value,
// the commands that take it, its help line), the parsing of the arguments
// after "batch" into Options, the usage and help texts, and the settings
// text the report's header records.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "batch_worker.hpp"

namespace quirecut::cli::batch {

// A parsed batch command line.
struct Options {
    Settings settings;
    std::string out_root;
    std::string report_path;
    bool resume = false;
    int jobs = 0;
    bool name_given = false;
    std::vector<std::string> inputs;
    bool help = false;
    std::string password_file;  // --password-file, read before the workers start
};

// The synopsis of the three commands, one a line.
extern const std::string_view kUsage;

// Parses the arguments after "batch" (argc of them) into *o. Options may
// come anywhere after the command; "--" ends them; --help or -h before a
// "--" sets o->help and stops. Returns "" or a usage message. Overwrites
// the value of --password in argv (see hide_argument_value).
std::string parse_options(int argc, char **argv, Options *o);

// The usage and the help text of --help, on out.
void print_help(std::ostream &out);

// The command and the options that shape the outputs, as recorded in the
// report's header (the password only as "given").
std::string settings_text(const Options &o);

}  // namespace quirecut::cli::batch
