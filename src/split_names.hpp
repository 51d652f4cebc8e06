// Output directories and output file names of the multi-file operations.
//
// Both the solidus and the backslash separate directories in the caller's
// directory string. The directories are created from a copy in which every
// separator after the first character reads '/', and the output names are
// formed from that same copy, so the files land in the directories just
// made. Texts are never cut, whatever their length.
#pragma once

#include <cstdint>
#include <string>

namespace quirecut {

// The caller's directory string with one trailing '/' or '\\' removed and
// every '\\' after the first character written as '/'.
std::string output_dir_text(const char *dir);

// Creates the directory named by text (as made by output_dir_text) and each
// of its missing parents with mode 0755. Results are ignored: a directory
// that is missing in the end shows when the output file cannot be opened.
void make_dir_recursive(const std::string &text);

// dir_text + "/" + stem + k with at least `digits` digits + ".pdf", the form
// of "%s/page_%03d.pdf".
std::string output_file_name(const std::string &dir_text, const char *stem, int digits, int64_t k);

}  // namespace quirecut
