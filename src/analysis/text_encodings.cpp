// Simple fonts' encodings and glyph names to Unicode (see
// text_encodings.hpp). The tables give code points for the upper half of
// each encoding; the lower half is ASCII (StandardEncoding differs in two
// quotes), PDFDocEncoding comes from the text string reader.
#include "analysis/text_encodings.hpp"

#include <unordered_map>

#include "product/text_string.hpp"

namespace quirecut::analysis {

namespace {

// StandardEncoding, codes 0xA0..0xFF (0: unused).
constexpr uint16_t standard_high[96] = {
    0,      0x00A1, 0x00A2, 0x00A3, 0x2044, 0x00A5, 0x0192, 0x00A7,  // A0
    0x00A4, 0x0027, 0x201C, 0x00AB, 0x2039, 0x203A, 0xFB01, 0xFB02,  // A8
    0,      0x2013, 0x2020, 0x2021, 0x00B7, 0,      0x00B6, 0x2022,  // B0
    0x201A, 0x201E, 0x201D, 0x00BB, 0x2026, 0x2030, 0,      0x00BF,  // B8
    0,      0x0060, 0x00B4, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9,  // C0
    0x00A8, 0,      0x02DA, 0x00B8, 0,      0x02DD, 0x02DB, 0x02C7,  // C8
    0x2014, 0,      0,      0,      0,      0,      0,      0,       // D0
    0,      0,      0,      0,      0,      0,      0,      0,       // D8
    0,      0x00C6, 0,      0x00AA, 0,      0,      0,      0,       // E0
    0x0141, 0x00D8, 0x0152, 0x00BA, 0,      0,      0,      0,       // E8
    0,      0x00E6, 0,      0,      0,      0x0131, 0,      0,       // F0
    0x0142, 0x00F8, 0x0153, 0x00DF, 0,      0,      0,      0,       // F8
};

// WinAnsiEncoding (Windows code page 1252), codes 0x80..0x9F; 0xA0..0xFF
// are Latin-1 but for 0xAD, the hyphen.
constexpr uint16_t win_ansi_80[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 88
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 98
};

// MacRomanEncoding, codes 0x80..0xFF.
constexpr uint16_t mac_roman_high[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1,  // 80
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,  // 88
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,  // 90
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,  // 98
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF,  // A0
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,  // A8
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,  // B0
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x2126, 0x00E6, 0x00F8,  // B8
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,  // C0
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,  // C8
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,  // D0
    0x00FF, 0x0178, 0x2044, 0x00A4, 0x2039, 0x203A, 0xFB01, 0xFB02,  // D8
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,  // E0
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,  // E8
    0,      0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,  // F0
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,  // F8
};

// PDFDocEncoding, read once through the text string reader.
struct PdfDocTable {
    // Indexed by the code byte. Zero means the code has no character, the same mark the other
    // encoding tables use.
    uint32_t cp[256] = {};
    PdfDocTable() {
        for (int c = 0; c < 256; c++) {
            const char b = static_cast<char>(c);
            // The view has an explicit length of one, so code 0 is passed as a real byte and not
            // as a terminator. A single byte is also too short to hold a byte order mark, so the
            // reader takes it as PDFDocEncoding.
            const std::string u = product::text_string_to_utf8(std::string_view(&b, 1));
            uint32_t v = 0;
            const auto *p = reinterpret_cast<const unsigned char *>(u.data());
            // Turns the reader's UTF-8 back into a code point by its length: one byte stands for
            // itself, two or three have their marker bits masked off and the rest joined. The
            // bytes E2 80 A2 give 0x2000 + 0 + 0x22 = 0x2022. Any other length leaves v at 0.
            if (u.size() == 1) v = p[0];
            else if (u.size() == 2) v = (p[0] & 0x1Fu) << 6 | (p[1] & 0x3Fu);
            else if (u.size() == 3) v = (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
            // U+FFFD is the replacement character, so a code read as that is stored as having no
            // character.
            cp[c] = v == 0xFFFD ? 0 : v;
        }
    }
};

// Glyph names of the Adobe Glyph List that name Latin text glyphs, beyond
// the single letters (which name themselves).
struct GlyphName {
    // Points to a string literal, which lives as long as the program; name_table keeps views of it
    // without copying.
    const char *name;
    uint32_t cp;
};
// Several names may share one code point, as mu and micro do, because lookup goes only from name
// to code point. Omega and Delta give 0x2126 and 0x2206, the values mac_roman_high holds, so such
// a glyph reads the same by name or by code. Ligatures keep their single code points here.
constexpr GlyphName glyph_names[] = {
    {"space", 0x20}, {"exclam", 0x21}, {"quotedbl", 0x22}, {"numbersign", 0x23}, {"dollar", 0x24},
    {"percent", 0x25}, {"ampersand", 0x26}, {"quotesingle", 0x27}, {"parenleft", 0x28}, {"parenright", 0x29},
    {"asterisk", 0x2A}, {"plus", 0x2B}, {"comma", 0x2C}, {"hyphen", 0x2D}, {"period", 0x2E}, {"slash", 0x2F},
    {"zero", 0x30}, {"one", 0x31}, {"two", 0x32}, {"three", 0x33}, {"four", 0x34}, {"five", 0x35},
    {"six", 0x36}, {"seven", 0x37}, {"eight", 0x38}, {"nine", 0x39}, {"colon", 0x3A}, {"semicolon", 0x3B},
    {"less", 0x3C}, {"equal", 0x3D}, {"greater", 0x3E}, {"question", 0x3F}, {"at", 0x40},
    {"bracketleft", 0x5B}, {"backslash", 0x5C}, {"bracketright", 0x5D}, {"asciicircum", 0x5E},
    {"underscore", 0x5F}, {"grave", 0x60}, {"braceleft", 0x7B}, {"bar", 0x7C}, {"braceright", 0x7D},
    {"asciitilde", 0x7E}, {"quoteleft", 0x2018}, {"quoteright", 0x2019}, {"quotereversed", 0x201B},
    {"nbspace", 0xA0}, {"nonbreakingspace", 0xA0}, {"exclamdown", 0xA1}, {"cent", 0xA2}, {"sterling", 0xA3},
    {"currency", 0xA4}, {"yen", 0xA5}, {"brokenbar", 0xA6}, {"section", 0xA7}, {"dieresis", 0xA8},
    {"copyright", 0xA9}, {"ordfeminine", 0xAA}, {"guillemotleft", 0xAB}, {"guillemetleft", 0xAB},
    {"logicalnot", 0xAC}, {"sfthyphen", 0xAD}, {"softhyphen", 0xAD}, {"registered", 0xAE}, {"macron", 0xAF},
    {"degree", 0xB0}, {"plusminus", 0xB1}, {"twosuperior", 0xB2}, {"threesuperior", 0xB3}, {"acute", 0xB4},
    {"mu", 0xB5}, {"micro", 0xB5}, {"paragraph", 0xB6}, {"periodcentered", 0xB7}, {"middot", 0xB7},
    {"cedilla", 0xB8}, {"onesuperior", 0xB9}, {"ordmasculine", 0xBA}, {"guillemotright", 0xBB},
    {"guillemetright", 0xBB}, {"onequarter", 0xBC}, {"onehalf", 0xBD}, {"threequarters", 0xBE},
    {"questiondown", 0xBF}, {"multiply", 0xD7}, {"divide", 0xF7}, {"germandbls", 0xDF}, {"ydieresis", 0xFF},
    {"Euro", 0x20AC}, {"euro", 0x20AC}, {"quotesinglbase", 0x201A}, {"florin", 0x192}, {"quotedblbase", 0x201E},
    {"ellipsis", 0x2026}, {"dagger", 0x2020}, {"daggerdbl", 0x2021}, {"circumflex", 0x2C6},
    {"perthousand", 0x2030}, {"Scaron", 0x160}, {"scaron", 0x161}, {"guilsinglleft", 0x2039},
    {"guilsinglright", 0x203A}, {"OE", 0x152}, {"oe", 0x153}, {"Zcaron", 0x17D}, {"zcaron", 0x17E},
    {"quotedblleft", 0x201C}, {"quotedblright", 0x201D}, {"bullet", 0x2022}, {"endash", 0x2013},
    {"emdash", 0x2014}, {"figuredash", 0x2012}, {"tilde", 0x2DC}, {"trademark", 0x2122}, {"Ydieresis", 0x178},
    {"fraction", 0x2044}, {"dotlessi", 0x131}, {"Lslash", 0x141}, {"lslash", 0x142}, {"ogonek", 0x2DB},
    {"caron", 0x2C7}, {"hungarumlaut", 0x2DD}, {"dotaccent", 0x2D9}, {"breve", 0x2D8}, {"ring", 0x2DA},
    {"minus", 0x2212}, {"ff", 0xFB00}, {"fi", 0xFB01}, {"fl", 0xFB02}, {"ffi", 0xFB03}, {"ffl", 0xFB04},
    {"notequal", 0x2260}, {"infinity", 0x221E}, {"lessequal", 0x2264}, {"greaterequal", 0x2265},
    {"partialdiff", 0x2202}, {"summation", 0x2211}, {"product", 0x220F}, {"pi", 0x3C0}, {"integral", 0x222B},
    {"Omega", 0x2126}, {"radical", 0x221A}, {"approxequal", 0x2248}, {"Delta", 0x2206}, {"lozenge", 0x25CA},
    {"Idotaccent", 0x130}, {"Gbreve", 0x11E}, {"gbreve", 0x11F}, {"Scedilla", 0x15E}, {"scedilla", 0x15F},
    {"onedotenleader", 0x2024}, {"twodotenleader", 0x2025}, {"afii61352", 0x2116}, {"numero", 0x2116},
    {"Eth", 0xD0}, {"eth", 0xF0}, {"Thorn", 0xDE}, {"thorn", 0xFE}, {"AE", 0xC6}, {"ae", 0xE6},
    {"Oslash", 0xD8}, {"oslash", 0xF8},
};

// The accented capitals of Latin-1; each has a small letter named in
// small letters at cp + 0x20.
constexpr GlyphName latin1_capitals[] = {
    {"Agrave", 0xC0}, {"Aacute", 0xC1}, {"Acircumflex", 0xC2}, {"Atilde", 0xC3}, {"Adieresis", 0xC4},
    {"Aring", 0xC5}, {"Ccedilla", 0xC7}, {"Egrave", 0xC8}, {"Eacute", 0xC9}, {"Ecircumflex", 0xCA},
    {"Edieresis", 0xCB}, {"Igrave", 0xCC}, {"Iacute", 0xCD}, {"Icircumflex", 0xCE}, {"Idieresis", 0xCF},
    {"Ntilde", 0xD1}, {"Ograve", 0xD2}, {"Oacute", 0xD3}, {"Ocircumflex", 0xD4}, {"Otilde", 0xD5},
    {"Odieresis", 0xD6}, {"Ugrave", 0xD9}, {"Uacute", 0xDA}, {"Ucircumflex", 0xDB}, {"Udieresis", 0xDC},
    {"Yacute", 0xDD},
};

// Built on the first call and shared afterwards; initialisation of a function's static is
// thread-safe, and the table is not changed once built.
const std::unordered_map<std::string_view, uint32_t> &name_table() {
    static const std::unordered_map<std::string_view, uint32_t> table = [] {
        // The map's keys are views, so the small-letter names made below need storage that
        // outlives this lambda. A local array, or a container that moved its strings while
        // growing, would leave those keys dangling.
        static std::string small[std::size(latin1_capitals)];
        std::unordered_map<std::string_view, uint32_t> t;
        // emplace keeps the entry already present, so if a name were listed twice the earlier one
        // would win, and this list wins over the capitals below.
        for (const GlyphName &g : glyph_names) t.emplace(g.name, g.cp);
        for (size_t k = 0; k < std::size(latin1_capitals); k++) {
            const GlyphName &g = latin1_capitals[k];
            t.emplace(g.name, g.cp);
            small[k] = g.name;
            // Only the first letter changes: Eacute at 0xC9 yields eacute at 0xE9. A pair belongs
            // in latin1_capitals only if both this and the 0x20 step hold. Ydieresis (0x178) with
            // ydieresis (0xFF) breaks the step, and AE would become aE, so those are spelled out
            // in glyph_names.
            small[k][0] = static_cast<char>(small[k][0] - 'A' + 'a');
            t.emplace(small[k], g.cp + 0x20);
        }
        return t;
    }();
    return table;
}

int hex_digit(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The value of s read as hexadecimal digits (upper case, as the glyph list
// writes them; lower case accepted), or -1.
int64_t hex_value(std::string_view s) {
    // Eight digits give at most 0xFFFFFFFF, which fits in int64_t with -1 left free to mean
    // failure. An empty string fails too, instead of reading as zero.
    if (s.empty() || s.size() > 8) return -1;
    int64_t v = 0;
    for (char c : s) {
        const int d = hex_digit(c);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// Accepts Unicode scalar values except zero, which stands for no character here. The -1 from
// hex_value is refused by the same test, so callers need no separate check for bad digits.
bool scalar(int64_t v) { return v > 0 && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF); }

// One component of a glyph name (no period, no underscore).
std::u32string component_unicode(std::string_view n) {
    // Single letters are absent from the table, so they are answered before the lookup. A digit is
    // not accepted this way; its glyph name is a word such as one.
    if (n.size() == 1 && ((n[0] >= 'A' && n[0] <= 'Z') || (n[0] >= 'a' && n[0] <= 'z')))
        return std::u32string(1, static_cast<char32_t>(n[0]));
    // The table goes before the hexadecimal forms, so a listed name that begins with u, such as
    // underscore, is found as a name.
    const auto &t = name_table();
    if (auto it = t.find(n); it != t.end()) return std::u32string(1, static_cast<char32_t>(it->second));
    // Takes uni followed by one or more groups of four digits, each group being one character:
    // uni00660069 has length 11, so 8 digits, and gives the two letters fi.
    if (n.size() >= 7 && n.substr(0, 3) == "uni" && (n.size() - 3) % 4 == 0) {
        std::u32string out;
        for (size_t k = 3; k < n.size(); k += 4) {
            const int64_t v = hex_value(n.substr(k, 4));
            // One bad group discards the whole name, including characters already gathered.
            // Surrogates are refused one by one, not joined into pairs.
            if (!scalar(v)) return {};
            out.push_back(static_cast<char32_t>(v));
        }
        return out;
    }
    // The form u with four to six digits gives a single character, which may lie above 0xFFFF:
    // u1F600 gives 0x1F600. An ordinary word of that length fails on its first letter that is not
    // a hexadecimal digit and falls through to the empty result.
    if (n.size() >= 5 && n.size() <= 7 && n[0] == 'u') {
        const int64_t v = hex_value(n.substr(1));
        if (scalar(v)) return std::u32string(1, static_cast<char32_t>(v));
    }
    return {};
}

}  // namespace

// The match is exact and case-sensitive. Any other name gives none, for which encoding_unicode
// returns 0 for every code.
BaseEncoding base_encoding_named(std::string_view name) {
    if (name == "StandardEncoding") return BaseEncoding::standard;
    if (name == "WinAnsiEncoding") return BaseEncoding::win_ansi;
    if (name == "MacRomanEncoding") return BaseEncoding::mac_roman;
    if (name == "PDFDocEncoding") return BaseEncoding::pdf_doc;
    return BaseEncoding::none;
}

// Returns 0 when the code has no character. Each case either answers from its own table or breaks
// to the shared ASCII test at the end.
uint32_t encoding_unicode(BaseEncoding enc, uint8_t code) {
    switch (enc) {
        case BaseEncoding::none: return 0;
        case BaseEncoding::pdf_doc: {
            // Filled on first use, since it takes 256 calls to the text string reader. Its answers
            // are returned directly, without the ASCII test below.
            static const PdfDocTable table;
            return table.cp[code];
        }
        case BaseEncoding::standard:
            // The two quotes must be caught before the ASCII test, which would return them as
            // straight characters. The straight forms sit in standard_high at 0xA9 and 0xC1.
            if (code == 0x27) return 0x2019;
            if (code == 0x60) return 0x2018;
            // The table starts at 0xA0, so 0xAE reads index 14, the fi ligature 0xFB01. Codes 0x80
            // to 0x9F break out and end as 0.
            if (code >= 0xA0) return standard_high[code - 0xA0];
            break;
        case BaseEncoding::win_ansi:
            if (code >= 0x80 && code < 0xA0) return win_ansi_80[code - 0x80];
            // Has to come before the next test, which would return 0xAD itself, the soft hyphen.
            if (code == 0xAD) return 0x2D;
            if (code >= 0xA0) return code;
            break;
        case BaseEncoding::mac_roman:
            if (code >= 0x80) return mac_roman_high[code - 0x80];
            break;
    }
    // Printable ASCII maps to itself; control codes, 0x7F and upper codes not answered above have
    // no character.
    return code >= 0x20 && code < 0x7F ? code : 0;
}

// An empty result means the name is not understood. The name is first cut at its first period, so
// a.sc reads as a, while .notdef becomes empty and gives nothing.
std::u32string glyph_name_unicode(std::string_view name) {
    const size_t dot = name.find('.');
    if (dot != std::string_view::npos) name = name.substr(0, dot);
    if (name.empty()) return {};
    if (name.find('_') == std::string_view::npos) return component_unicode(name);
    std::u32string out;
    // Takes one component per turn, so f_f_i gives three letters. When no underscore is left, us
    // is npos, substr takes the whole remainder and the name is emptied to end the loop.
    while (!name.empty()) {
        const size_t us = name.find('_');
        const std::u32string part = component_unicode(name.substr(0, us));
        // An unknown component makes the whole name fail, so a partial reading is never returned.
        // An empty component between two underscores counts as unknown, while a trailing
        // underscore merely ends the loop.
        if (part.empty()) return {};
        out += part;
        name = us == std::string_view::npos ? std::string_view() : name.substr(us + 1);
    }
    return out;
}

void append_utf8(std::string *out, uint32_t cp) {
    // Zero is dropped silently, so a result of encoding_unicode can be appended without checking
    // it first. Surrogates and values past 0x10FFFF have no valid UTF-8 form and are kept from
    // put_utf8.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return;
    product::put_utf8(out, cp);
}

}  // namespace quirecut::analysis
