// The split operations behind the exported functions, with the closure mode
// as a parameter.
//
// The exports call these with ClosureMode::follow_all; the command-line tool
// also calls them with ClosureMode::compact. Apart from which objects each
// output carries, both modes behave alike: the same argument checks and
// messages in the same order, the same output names and directories, the
// same stop at the first file that fails. Each function empties the error
// text first, sets it on failure and never throws.
#pragma once

#include <cstdint>

#include "write/assemble.hpp"

namespace quirecut {

// One file per page in out_dir (quirecut_all). 1 or 0. When page_count is
// given, it receives the document's page count once the input has loaded.
int split_all(const char *input, const char *out_dir, ClosureMode mode, int32_t *page_count = nullptr) noexcept;

// Pages first..last into output (quirecut_range). 1 or 0.
int split_range(const char *input, int first, int last, const char *output, ClosureMode mode) noexcept;

// The listed pages, in list order, into output (quirecut_pages). 1 or 0.
int split_pages(const char *input, const int *pages, int count, const char *output, ClosureMode mode) noexcept;

// Files of n pages each in out_dir (quirecut_every_n). 1 or 0. page_count
// as for split_all.
int split_every_n(const char *input, int n, const char *out_dir, ClosureMode mode,
                  int32_t *page_count = nullptr) noexcept;

// Every page except the listed ones into output (quirecut_remove). 1 or 0.
int split_remove(const char *input, const int *pages, int count, const char *output, ClosureMode mode) noexcept;

}  // namespace quirecut
