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

// One --rotate=[+|-]ANGLE[:PAGES], as qpdf reads it: ANGLE is 0, 90, 180 or
// 270; with + or - the pages turn clockwise (anticlockwise) by it from the
// /Rotate they have, without a sign their /Rotate is set to it. PAGES is
// page text over the OUTPUT's pages (after the page lists and any
// collating), every page when left out or empty. `rotation` holds it as
// quirecut_doc.h's rotations do (a turn, or QUIRECUT_ROTATE_TO(d)).
struct RotateOption {
    std::string text;   // as given, for messages
    int32_t rotation = 0;
    std::string pages;  // empty: every page
};

// Reads the value of --rotate (the text after '='), checking PAGES' syntax;
// on failure sets *error to a message naming the option.
bool parse_rotate_option(std::string_view text, RotateOption *option, std::string *error);

// Applies the options in order to *rotations, one rotation per output page
// (in quirecut_doc.h's terms, as the page lists' rotation words gave them):
// an absolute ANGLE replaces a page's rotation, a relative one is added to
// it (mod 360, so the sum stays a valid rotation). A page that PAGES lists
// twice is turned twice, as qpdf does. Fails with *error set for a page past
// the output's last.
bool apply_rotate_options(const std::vector<RotateOption> &options, std::vector<int32_t> *rotations,
                          std::string *error);

}  // namespace quirecut::cli
