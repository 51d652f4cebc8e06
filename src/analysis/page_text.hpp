// Text extraction: the text a page shows, as UTF-8, in the order its
// content draws it (no layout analysis), for searching and for splitting a
// document at a page whose text matches a pattern.
//
// The page's content streams are walked with the product's content scanner
// (product/content_scan.hpp), following form XObjects (Do) with their own
// resources and matrices, and q/Q; then the normal appearances of its
// annotations that are not hidden, as viewers and pdftotext show them. The text-showing operators Tj, TJ, '
// and " give glyphs; each glyph's character codes become Unicode through
// its font:
// - a /ToUnicode CMap when it maps the code (analysis/to_unicode.hpp);
// - simple fonts (Type1, MMType1, TrueType, Type3): /Encoding as a name or
//   a dictionary with /BaseEncoding and /Differences (glyph names through
//   analysis/text_encodings.hpp); a font without /Encoding uses
//   StandardEncoding, unless symbolic (FontDescriptor /Flags, or Symbol and
//   ZapfDingbats), when a code is read as Latin-1 if printable;
// - Type 0 fonts: codes as the /Encoding CMap's code space divides the
//   string (Identity-H and Identity-V: two bytes), text from /ToUnicode
//   alone; a code it does not map shows nothing.
// A code that maps to nothing is left out, never replaced by a guess. The
// Latin ligatures U+FB00 to U+FB06 are written as their letters ("fi"), as
// pdftotext writes those it names by glyph, and so are U+F001 and U+F002
// (fi and fl in the Mac character set's private use).
//
// Layout from the text and graphics state (Tf, Tc, Tw, Tz, TL, Ts, Td, TD,
// T*, Tm, cm and the glyphs' widths): a new line when a string starts
// off the previous one's line by more than half the font size, a space
// when it starts further along the line than a fifth of the font size past
// where the previous one ended (or more than a font size back), and a
// space for a TJ adjustment below -200 thousandths of an em (a gap). Runs
// of spaces are one space; lines carry no trailing spaces; each line ends
// with '\n'.
//
// Bounded: the streams decoded per page (text_max_page_bytes), the text
// kept (text_max_page_text), forms nested (text_max_depth,
// text_max_visits), fonts (text_max_fonts) and CMap entries, all in
// limits.hpp.
#pragma once

#include <cstdint>
#include <string>

#include "product/product.hpp"

namespace quirecut::analysis {

struct PageText {
    std::string text;          // UTF-8, lines ended by '\n'
    bool truncated = false;    // past a budget: the rest of the page was not read
    bool unreadable = false;   // a content stream or form could not be decoded or read with certainty
};

// The text of page (1-based) of doc. False with err set for a page out of
// range or out of memory; a page that cannot be read gives what could be.
bool extract_page_text(const product::Document &doc, int32_t page, PageText *out, product::Error *err);

}  // namespace quirecut::analysis
