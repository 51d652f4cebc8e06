// The texts the tool reads from its arguments by the document library's
// rules (quirecut_parse_pages, quirecut_parse_size), so that the tool,
// batch and the Python package accept the same texts with the same
// messages. Thin C++ wrappers over quirecut_doc.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quirecut::cli {

// Resolves `text` against a document of page_count pages into *pages, page
// numbers in selection order with repeats kept. On failure returns false,
// leaves *pages empty and sets *error to the library's message (no program
// name prefix).
bool parse_page_selection(std::string_view text, int32_t page_count, std::vector<int32_t> *pages,
                          std::string *error);

// Checks the syntax of `text` alone, before a document is open.
bool check_page_selection_syntax(std::string_view text, std::string *error);

// Reads a size ("10M", "1.5GB", "500000"); on failure sets *error.
bool parse_size(std::string_view text, uint64_t *bytes, std::string *error);

}  // namespace quirecut::cli
