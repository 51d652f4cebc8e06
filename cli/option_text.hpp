// What the option tables of the tool's commands (help.cpp) and of batch
// (batch_options.cpp) share: the splitting of "--name=value" and the
// layout of an option's help lines. Relies only on the standard library.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

#include "help.hpp"

namespace quirecut::cli {

// Splits "--name=value" at its first '=' into *name and *value. False,
// with both untouched, for any other argument.
bool split_inline_value(const std::string &arg, std::string *name, std::string *value);

// The left side of an option's help line: "  -j, --jobs N",
// "  --by-outline[=LEVEL]"; join goes between the option and the name of a
// required value (" ", or "=" for "--object-streams=MODE").
std::string option_synopsis(const Option &o, std::string_view join);

// Prints left, padded to column (or followed by wide_gap when it reaches
// the column), then help; each line of help after a '\n' starts in the
// column too.
void print_option_help(std::string left, std::string_view help, std::size_t column, std::string_view wide_gap,
                       std::ostream &out);

}  // namespace quirecut::cli
