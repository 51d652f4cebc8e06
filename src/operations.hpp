// The split operations behind the exported functions: argument checks and
// messages, output names and directories, the stop at the first file that
// fails. Each function empties the error text first, sets it on failure and
// never throws.
#pragma once

#include <cstdint>

#include "write/assemble.hpp"

namespace quirecut {

// One file per page in out_dir (quirecut_all). 1 or 0.
int split_all(const char *input, const char *out_dir) noexcept;

// Pages first..last into output (quirecut_range). 1 or 0.
int split_range(const char *input, int first, int last, const char *output) noexcept;

// The listed pages, in list order, into output (quirecut_pages). 1 or 0.
int split_pages(const char *input, const int *pages, int count, const char *output) noexcept;

// Files of n pages each in out_dir (quirecut_every_n). 1 or 0.
int split_every_n(const char *input, int n, const char *out_dir) noexcept;

// Every page except the listed ones into output (quirecut_remove). 1 or 0.
int split_remove(const char *input, const int *pages, int count, const char *output) noexcept;

}  // namespace quirecut
