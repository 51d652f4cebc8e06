// Test fixtures for text extraction: PDFs whose pages show lines of text in
// fonts of every kind the extractor reads, each font's strings encoded so
// that only reading the font right gives the text back.
//
// Fonts, by resource name (all in the page tree root's resources):
//   /FW  Type1 Helvetica, /Encoding /WinAnsiEncoding: the bytes are the text
//   /FD  Type1 Times-Roman, an /Encoding dictionary whose /Differences give
//        the codes 0x80 + (c - 0x20) the glyph names of the ASCII characters
//        c: the bytes alone read as nothing sensible
//   /F0  Type 0, Identity-H, a /ToUnicode CMap: the two-byte code 0x0100 + c
//        (one bfrange for most characters, an array bfrange for the rest)
//   /F3  Type3 with /Differences naming each ASCII code's glyph
//   /FT  TrueType with a /ToUnicode CMap alone: byte c + 1 shows c
// text_operand(font, text) gives the string operand that shows ASCII text
// in that font.
#pragma once

#include <string>
#include <vector>

#include "oracles.hpp"
#include "pdf_builder.hpp"

namespace qtest {

// The Adobe glyph names of the printable ASCII characters 0x20..0x7E.
inline const std::vector<std::string> &ascii_glyph_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n = {"space", "exclam", "quotedbl", "numbersign", "dollar", "percent", "ampersand",
                                      "quotesingle", "parenleft", "parenright", "asterisk", "plus", "comma", "hyphen",
                                      "period", "slash", "zero", "one", "two", "three", "four", "five", "six",
                                      "seven", "eight", "nine", "colon", "semicolon", "less", "equal", "greater",
                                      "question", "at"};
        for (char c = 'A'; c <= 'Z'; c++) n.push_back(std::string(1, c));
        for (const char *s : {"bracketleft", "backslash", "bracketright", "asciicircum", "underscore", "grave"})
            n.push_back(s);
        for (char c = 'a'; c <= 'z'; c++) n.push_back(std::string(1, c));
        for (const char *s : {"braceleft", "bar", "braceright", "asciitilde"}) n.push_back(s);
        return n;
    }();
    return names;
}

inline std::string hex4(unsigned v) {
    static const char *digits = "0123456789ABCDEF";
    std::string s(4, '0');
    for (int k = 3; k >= 0; k--, v >>= 4) s[static_cast<size_t>(k)] = digits[v & 15];
    return s;
}

// A ToUnicode CMap: codespace <lo> <hi>, then the given bfchar and
// bfrange lines (each "<src> <dst>" or "<lo> <hi> <dst>" / "[...]").
inline std::string to_unicode_cmap(const std::string &lo, const std::string &hi, const std::vector<std::string> &chars,
                                   const std::vector<std::string> &ranges) {
    std::string s =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n" + lo + " " + hi + "\nendcodespacerange\n";
    if (!chars.empty()) {
        s += std::to_string(chars.size()) + " beginbfchar\n";
        for (const std::string &c : chars) s += c + "\n";
        s += "endbfchar\n";
    }
    if (!ranges.empty()) {
        s += std::to_string(ranges.size()) + " beginbfrange\n";
        for (const std::string &r : ranges) s += r + "\n";
        s += "endbfrange\n";
    }
    s += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return s;
}

// The string operand showing ASCII text in font (FW, FD, F0, F3, FT).
inline std::string text_operand(const std::string &font, const std::string &text) {
    std::string hex = "<";
    for (unsigned char c : text) {
        if (font == "FD") hex += hex4(0x80u + c - 0x20u).substr(2);
        else if (font == "F0") hex += hex4(0x100u + c);
        else if (font == "FT") hex += hex4(c + 1u).substr(2);
        else hex += hex4(c).substr(2);
    }
    return hex + ">";
}

struct TextLine {
    std::string font;  // FW, FD, F0, F3, FT
    std::string text;  // ASCII
};

// A PDF whose page i shows pages[i], one line of text under the other
// (12 points, 20 points apart from y = 720).
inline std::string text_pdf(const std::vector<std::vector<TextLine>> &pages) {
    PdfBuilder b;
    const int n = static_cast<int>(pages.size());
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < n; i++) kids += std::to_string(100 + 2 * i) + " 0 R ";
    b.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) +
                 " /MediaBox [0 0 612 792] /Resources << /Font << /FW 3 0 R /FD 4 0 R /F0 5 0 R /F3 8 0 R /FT 11 0 R"
                 " >> >> >>");
    b.obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    std::string diff = "[128";
    for (const std::string &g : ascii_glyph_names()) diff += " /" + g;
    diff += "]";
    b.obj(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding << /Type /Encoding /BaseEncoding "
             "/WinAnsiEncoding /Differences " + diff + " >> >>");
    // Type 0: codes 0x0120..0x015A by one range, 0x015B..0x017E by an array.
    std::string array = "[";
    for (unsigned c = 0x5B; c <= 0x7E; c++) array.append("<").append(hex4(c)).append(">");
    array += "]";
    b.obj(5, "<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSans /Encoding /Identity-H /DescendantFonts [6 0 R] "
             "/ToUnicode 7 0 R >>");
    b.obj(6, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSans /CIDSystemInfo << /Registry (Adobe) "
             "/Ordering (Identity) /Supplement 0 >> /DW 600 /CIDToGIDMap /Identity /FontDescriptor 12 0 R >>");
    b.stream(7, "", to_unicode_cmap("<0000>", "<FFFF>", {}, {"<0120> <015A> <0020>", "<015B> <017E> " + array}));
    // Type 3: every glyph draws nothing, named through /Differences.
    std::string procs = "<<";
    for (const std::string &g : ascii_glyph_names()) procs += " /" + g + " 9 0 R";
    procs += " >>";
    std::string widths = "[";
    for (int c = 0x20; c <= 0x7E; c++) widths += " 600";
    widths += "]";
    b.obj(8, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 600 700] /FontMatrix [0.001 0 0 0.001 0 0] "
             "/CharProcs 10 0 R /Encoding << /Type /Encoding /Differences [32" +
                 diff.substr(4) + " >> /FirstChar 32 /LastChar 126 /Widths " + widths + " /Resources << >> >>");
    b.stream(9, "", "600 0 0 0 600 700 d1");
    b.obj(10, procs);
    b.obj(11, "<< /Type /Font /Subtype /TrueType /BaseFont /Arial /FirstChar 33 /LastChar 127 /ToUnicode 13 0 R "
              "/FontDescriptor 12 0 R >>");
    b.obj(12, "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 4 /FontBBox [0 -200 1000 900] /ItalicAngle 0 "
              "/Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 >>");
    b.stream(13, "", to_unicode_cmap("<00>", "<FF>", {}, {"<21> <7F> <0020>"}));
    for (int i = 0; i < n; i++) {
        std::string content = "BT\n";
        double y = 720;
        for (const TextLine &l : pages[static_cast<size_t>(i)]) {
            content += "/" + l.font + " 12 Tf 1 0 0 1 72 " + std::to_string(static_cast<int>(y)) + " Tm " +
                       text_operand(l.font, l.text) + " Tj\n";
            y -= 20;
        }
        content += "ET\n";
        b.obj(100 + 2 * i, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(101 + 2 * i) + " 0 R >>");
        b.stream(101 + 2 * i, "", content);
    }
    b.xref_trailer("/Root 1 0 R");
    return b.str();
}

// The words of a text (split at white space), for comparing texts whose
// spacing may differ; the ligatures fi and fl (U+FB01, U+FB02, which
// pdftotext keeps where a ToUnicode CMap gives them) read as their letters.
inline std::vector<std::string> words_of(std::string text) {
    for (const auto &[lig, letters] : {std::pair<std::string, std::string>{"\xEF\xAC\x81", "fi"}, {"\xEF\xAC\x82", "fl"}})
        for (size_t at = text.find(lig); at != std::string::npos; at = text.find(lig, at))
            text.replace(at, lig.size(), letters);
    std::vector<std::string> w;
    std::string cur;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f') {
            if (!cur.empty()) w.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) w.push_back(cur);
    return w;
}

// pdftotext's text of one page (without -layout), or of all with page 0.
inline std::string pdftotext_page(const std::string &pdf, int page) {
    std::string out;
    const std::string range = page > 0 ? " -f " + std::to_string(page) + " -l " + std::to_string(page) : "";
    run_command("pdftotext -q" + range + " " + shell_quote(pdf) + " -", &out);
    return out;
}

}  // namespace qtest
