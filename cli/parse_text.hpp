// The texts the tool reads from its arguments by the document library's
// rules (quirecut_parse_pages, quirecut_parse_size), so that the tool,
// batch and the Python package accept the same texts with the same
// messages. Thin C++ wrappers over quirecut_doc.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quirecut_doc.h"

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

// The split modes that cut where the pages' analysis or text says
// (--at-blank, --at-barcode[=REGEX], --at-text=REGEX, with
// --keep-separators, --drop-blank and --blank-threshold) or into parts the
// user gives (--lengths N,N,..., --parts 'PAGES;PAGES;...'), as split and
// batch split read them: one reading, so that both take the same texts
// with the same messages.
struct SplitModes {
    bool at_blank = false, keep_separators = false, drop_blank = false;
    std::optional<std::string> at_barcode;  // "" for any barcode
    std::optional<std::string> at_text;
    double blank_threshold = 0.005;         // a share of the page, not a percentage
    std::vector<int32_t> lengths;           // empty: no --lengths
    std::optional<std::string> parts;       // --parts as given
    std::vector<std::string> part_texts;    // --parts cut at its semicolons, each checked for syntax

    // Whether one of the modes above is in effect (not the threshold alone).
    bool any() const {
        return at_blank || at_barcode || at_text || !lengths.empty() || parts;
    }
};

// The options SplitModes holds, in the order of the tool's help.
inline constexpr std::string_view kSplitModeOptions[] = {"--lengths",  "--parts",           "--at-blank",
                                                         "--at-barcode", "--at-text",       "--keep-separators",
                                                         "--drop-blank", "--blank-threshold"};

// Whether name is one of them.
bool is_split_mode_option(std::string_view name);

// Takes one such option with its value (nullptr when none was given: a
// flag, or --at-barcode without REGEX; the caller has checked that options
// needing a value have one). False with *why for a bad value.
bool take_split_mode_option(std::string_view name, const std::string *value, SplitModes *modes, std::string *why);

// Checks how the modes combine, with other_modes counting the options of
// the other ways of splitting given (--every, --by-outline, --max-size).
bool check_split_modes(const SplitModes &modes, int other_modes, std::string *why);

// Splits the open document by the modes (any() must hold) into dir with
// opts, as quirecut_doc_split_at or quirecut_doc_split_parts do. Parts
// given by the user are resolved first: a page selection of --parts that
// the document cannot satisfy, or --lengths that do not add up to its page
// count, fail with QUIRECUT_E_BAD_PAGE and *why set and nothing written;
// for the library's own failures *why is left empty (its message is on
// the handle).
quirecut_status split_by_modes(quirecut_doc *doc, const SplitModes &modes, const char *dir,
                               const quirecut_write_options *opts, quirecut_file_list **files, std::string *why);

// Whether a page selection names pages by analysis (blank, nonblank, in
// any letter case).
bool names_analysis(const std::string &text);

// A page selection against the open document: with the words blank and
// nonblank by the library's page analysis (at blank_threshold), else as
// parse_page_selection reads it.
bool parse_document_pages(quirecut_doc *doc, const std::string &text, double blank_threshold, int32_t count,
                          std::vector<int32_t> *pages, std::string *why);

}  // namespace quirecut::cli
