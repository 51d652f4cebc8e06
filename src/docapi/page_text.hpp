// The page selection syntax shared by every front end (the tool's PAGES,
// batch, the Python package), exported as quirecut_parse_pages. Relies only
// on the standard library and limits.hpp.
//
// A selection is a comma-separated list of items, taken in order; spaces and
// tabs around items, around "-" and around ":" are ignored.
//   N        page N (pages are numbered from 1)
//   z, last  the last page (also "end")
//   rN       the Nth page from the end: r1 is the last page
//   A-B      pages A to B, counting down when A > B; A and B are any of the
//            above, e.g. 3-z, z-1, r3-r1
//   A-       page A to the last page
//   -B       page 1 to page B
//   odd      the odd-numbered pages; even: the even-numbered pages
//   A-B:odd  the odd-numbered pages of a range, in its order (also :even,
//            and after a single page or A- / -B)
//   xITEM    exclusion: removes the pages of ITEM from everything selected
//            by the items before it; a list that starts with an exclusion
//            starts from every page ("x1" is every page but the first)
//   blank    the blank pages, as the page analysis judges them; nonblank:
//            the others (both in page order; xblank excludes them). Only a
//            caller with a document can resolve these.
// A rotation word may end any item but an exclusion, where the caller
// asks for rotations: north, east, south, west set the pages' /Rotate to 0,
// 90, 180, 270; right, down, left turn them by 90, 180, -90 ("1-5east",
// "zsouth", "oddleft"). Elsewhere such an item is refused.
// odd and even refer to page numbers, as in pdftk ("2-9:even" is 2, 4, 6,
// 8); qpdf's ":even" counts positions within the range instead, which gives
// the same pages whenever the range starts at an odd page, as 1-z does.
// Repeats are kept: "1,1" selects page 1 twice.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quirecut::docapi {

// Resolves `text` against a document of page_count pages (page_count >= 0)
// into *pages, page numbers in selection order with repeats kept. On failure
// returns false, leaves *pages empty and sets *error to the message for the
// user, which quotes the item as typed and, for a page that does not exist,
// the page count, e.g. "page 9 in '9-' is past the last page (4)". The
// message carries no program name prefix.
//
// blank_pages, when given, is asked (once, and only when an item is blank or
// nonblank) for one flag per page, index 0 for page 1: nonzero when blank.
// It returns false with *error set when the analysis fails. Without it such
// an item is an error that says a document is needed.
using BlankPages = std::function<bool(std::vector<char> *blank, std::string *error)>;
//
// rotations, when given, receives one rotation per page of *pages (0 for
// none, rotation_absolute + d for north .. west, else the degrees to turn
// by), and items may carry rotation words; without it they are refused.
inline constexpr int32_t rotation_absolute = 0x10000;  // QUIRECUT_ROTATE_ABSOLUTE
bool parse_page_selection(std::string_view text, int32_t page_count, std::vector<int32_t> *pages,
                          std::string *error, const BlankPages &blank_pages = nullptr,
                          std::vector<int32_t> *rotations = nullptr);

// Checks the syntax of `text` alone, without a document: true when every
// item is well formed. Lets a command reject a malformed selection as a
// usage error before it opens its input; *error as above.
bool check_page_selection_syntax(std::string_view text, std::string *error, bool allow_rotation = false);

}  // namespace quirecut::docapi
