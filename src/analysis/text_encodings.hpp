// Character encodings of simple fonts, for text extraction: the four
// named encodings a font's /Encoding may give (StandardEncoding,
// WinAnsiEncoding, MacRomanEncoding, PDFDocEncoding) as code -> Unicode
// tables, and glyph names (the names of an /Encoding's /Differences) to
// Unicode.
//
// Format notes:
// - A glyph name maps through the Adobe Glyph List; this table holds the
//   names of the Latin text glyphs (every glyph of the four encodings, the
//   ligatures ff, fi, fl, ffi, ffl, quotes, dashes, bullet, Euro, minus).
//   "uniXXXX" (one or more groups of four hexadecimal digits) and
//   "uXXXX" to "uXXXXXX" name code points directly; a suffix after a
//   period ("a.sc", "one.oldstyle") is dropped first, and "f_i" style
//   ligature names map component by component.
// - A name that none of these covers maps to nothing: text extraction
//   leaves such a glyph out rather than guess.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quirecut::analysis {

enum class BaseEncoding : uint8_t { none, standard, win_ansi, mac_roman, pdf_doc };

// The encoding a name (/Encoding /WinAnsiEncoding) denotes; none for any
// other name.
BaseEncoding base_encoding_named(std::string_view name);

// The code point of code in enc, or 0 where the encoding leaves the code
// unused (and for BaseEncoding::none).
uint32_t encoding_unicode(BaseEncoding enc, uint8_t code);

// The text a glyph name stands for (UTF-32, usually one code point), or
// empty when the name is not known.
std::u32string glyph_name_unicode(std::string_view name);

// Appends code point cp to out as UTF-8; surrogates, 0 and values past
// U+10FFFF are left out.
void append_utf8(std::string *out, uint32_t cp);

}  // namespace quirecut::analysis
