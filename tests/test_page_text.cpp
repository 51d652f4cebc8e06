// Text extraction: each font kind (WinAnsi, Differences, Type 0 with
// ToUnicode, Type 3, a ToUnicode-only TrueType, files Ghostscript makes
// from PostScript Helvetica) checked word for word against pdftotext; the
// CMap reader and glyph names on their own; layout (lines, spaces, TJ
// gaps, forms, q/Q) and hostile fonts and CMaps; the C export, the tool's
// inspect --text, split --at-text with {match} names, and a generated print
// run of invoices cut by text, by lengths and by parts, judged per page by
// pdftotext and qpdf --check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
// GCC 12 with the sanitizers warns falsely (maybe-uninitialized) inside
// libstdc++'s regex automaton; the warning points into the header.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#include <string>
#include <vector>

#include "analysis/page_text.hpp"
#include "analysis/text_encodings.hpp"
#include "analysis/to_unicode.hpp"
#include "docapi/docapi.hpp"
#include "oracles.hpp"
#include "quirecut_doc.h"
#include "text_fixtures.hpp"

namespace quirecut::docapi {
// Repeated here so that the tests can call the splitter directly on made-up page texts, without
// building a PDF. The parameter types must stay the same as in the definition, or the test program
// no longer links. Both results come back through the pointers: a list of 1-based page numbers for
// each part, and beside it the matched strings of that part.
void split_text_parts(const std::vector<std::string> &texts, const std::regex &re,
                      std::vector<std::vector<int32_t>> *parts, std::vector<std::vector<std::string>> *matches);
}

namespace {

using qtest::TextLine;

// Owns one document handle for the length of a scope, so that a test that returns early from a
// failed ASSERT still frees it. The conversion operator lets a Doc be passed straight to the C
// functions. Keep it as a local object: a copy would hold the same handle and free it a second
// time.
struct Doc {
    quirecut_doc *h = quirecut_doc_new();
    ~Doc() { quirecut_doc_free(h); }
    operator quirecut_doc *() const { return h; }
};

// The text of every page of a PDF (bytes) through the C export.
std::vector<std::string> texts_of(const std::string &pdf) {
    Doc d;
    std::vector<std::string> out;
    // EXPECT is used here and below because the ASSERT macros return without a value, which does
    // not compile in a function that returns a vector.
    EXPECT_EQ(quirecut_doc_open_memory(d, pdf.data(), pdf.size(), "t.pdf", nullptr), QUIRECUT_OK)
        << quirecut_doc_error(d);
    for (int32_t p = 1; p <= quirecut_doc_page_count(d); p++) {
        // Both are set afresh for each page, so a failed call cannot pass off the text of the page
        // before as its own.
        char *t = nullptr;
        size_t len = 0;
        EXPECT_EQ(quirecut_doc_page_text(d, p, &t, &len), QUIRECUT_OK) << quirecut_doc_error(d);
        out.emplace_back(t == nullptr ? "" : std::string(t, len));
        // Equal lengths show two things at once: the text ends in a NUL, and there is no NUL
        // inside it that would cut it short for a C caller.
        EXPECT_EQ(t == nullptr ? 0 : std::strlen(t), len);
        // The text belongs to the caller and is released with the library's own function. By now
        // it has been copied into out.
        quirecut_free(t);
    }
    return out;
}

// A one-page PDF with the given content stream and resources (and extra
// objects from number 10 on).
std::string one_page(const std::string &content, const std::string &resources,
                     const std::vector<std::string> &objects = {}) {
    // Objects 1 to 4 are the catalog, the page tree, the page and its content stream. The extra
    // objects are written in the order given, so a test can refer to them by number from its
    // resources or from one another.
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources " + resources + " >>");
    b.stream(4, "", content);
    for (size_t k = 0; k < objects.size(); k++) {
        const std::string &o = objects[k];
        // The number follows from the position in the list: the first extra object is 10 0 R and
        // the third is 12 0 R. Putting a new one in the middle shifts the numbers that later
        // references use.
        const int64_t num = 10 + static_cast<int64_t>(k);
        // "stream:<dict extra>|<data>" makes a stream object.
        if (o.rfind("stream:", 0) == 0) {
            // The prefix "stream:" is seven characters long, and the first bar ends the dictionary
            // part. For "stream:/A|x|y" the bar is at 9, so the dictionary part is "/A" and the
            // data is "x|y": the data may hold bars, the dictionary part may not. The bar is
            // needed even when there is nothing before it, as in "stream:|data".
            const size_t bar = o.find('|');
            b.stream(num, o.substr(7, bar - 7), o.substr(bar + 1));
        } else {
            b.obj(num, o);
        }
    }
    // Written last, because a cross-reference table lists the byte offset of every object before
    // it.
    b.xref_trailer("/Root 1 0 R");
    return b.str();
}

const std::string kHelv = "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";

// ---- every font kind against pdftotext ---------------------------------

TEST(PageText, EachFontKindReadsAsPdftotextReadsIt) {
    QC_NEED_TOOL("pdftotext");
    // Each inner list is one page, and each entry is a font key with the line it draws. The first
    // pages try the fonts one or two at a time. The last page uses all five, so a reader that
    // keeps the encoding of the font before would be caught when the font changes.
    const std::vector<std::vector<TextLine>> pages = {
        {{"FW", "Invoice INV-001 from the WinAnsi font"}, {"FW", "Total: 12,50 (net) [ok] {x} 100%"}},
        {{"FD", "Differences map these codes, Invoice INV-002"}, {"FD", "a~b^c_d|e\\f @#$&*+=<>?/"}},
        {{"F0", "Type 0 Identity-H with ToUnicode INV-003"}, {"F0", "brackets [x] {y} ~z | w_v"}},
        {{"F3", "Type 3 glyphs named by Differences"}, {"FT", "TrueType through ToUnicode alone"}},
        {{"FW", "mixed"}, {"FD", "fonts"}, {"F0", "on"}, {"F3", "one"}, {"FT", "page"}},
    };
    qtest::TempDir dir;
    const std::string path = dir.file("fonts.pdf");
    qtest::write_file(path, qtest::text_pdf(pages));
    // Read back from the file that pdftotext opens, so both readers are given the same bytes.
    const std::vector<std::string> ours = texts_of(qtest::read_file(path));
    ASSERT_EQ(ours.size(), pages.size());
    for (size_t i = 0; i < pages.size(); i++) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        std::string want;
        for (const TextLine &l : pages[i]) want += l.text + "\n";
        // The two checks differ in kind. This one is exact and holds the line breaks and spaces to
        // the text that was drawn; the next compares words only, but with an independent reader as
        // judge.
        EXPECT_EQ(ours[i], want);
        EXPECT_EQ(qtest::words_of(ours[i]), qtest::words_of(qtest::pdftotext_page(path, static_cast<int>(i + 1))));
    }
}

// Real producers: Ghostscript's pdfwrite from PostScript text in
// Helvetica and Times (embedded subsets with their own encodings and
// ToUnicode), as given and rewritten by qpdf with object streams.
TEST(PageText, GhostscriptFilesMatchPdftotext) {
    QC_NEED_TOOL("gs");
    QC_NEED_TOOL("pdftotext");
    QC_NEED_TOOL("qpdf");
    qtest::TempDir dir;
    // The doubled backslashes leave octal escapes for PostScript to read. These fonts keep their
    // built-in StandardEncoding, where \261 is an en dash, \320 an em dash and \267 a bullet. In
    // the same encoding \351 is an O with a stroke and not an accented e. That does no harm,
    // because the expected words come from pdftotext and not from this string.
    const std::string ps =
        "%!PS\n"
        "/Helvetica findfont 14 scalefont setfont\n"
        "72 720 moveto (Invoice INV-0042 dated 2026-12-31) show\n"
        "72 700 moveto (Customer: Ann\\351e M\\374ller, caf\\351 \\(Z\\374rich\\)) show\n"
        "/Times-Roman findfont 11 scalefont setfont\n"
        "72 680 moveto (Words spaced by moves:) show 250 680 moveto (far) show 290 680 moveto (apart) show\n"
        "72 660 moveto (ligatures: office flow, dashes \\261 and \\320, bullet \\267) show\n"
        "showpage\n"
        "/Helvetica-Bold findfont 20 scalefont setfont\n"
        "100 500 moveto (Second page) show\n"
        "gsave 300 300 translate 90 rotate 0 0 moveto (turned text) show grestore\n"
        "showpage\n";
    // ISO Latin-1 bytes in the PostScript need the font re-encoded.
    const std::string latin =
        "%!PS\n/Helvetica findfont dup length dict begin {1 index /FID ne {def} {pop pop} ifelse} forall\n"
        "/Encoding ISOLatin1Encoding def currentdict end /HelvLatin exch definefont pop\n"
        "/HelvLatin findfont 12 scalefont setfont\n"
        "72 720 moveto (Gr\\374\\337e aus K\\366ln: \\340 la fa\\347on) show showpage\n";
    qtest::write_file(dir.file("a.ps"), ps);
    qtest::write_file(dir.file("b.ps"), latin);
    for (const char *name : {"a", "b"}) {
        const std::string in = dir.file(std::string(name) + ".ps"), out = dir.file(std::string(name) + ".pdf");
        ASSERT_EQ(qtest::run_command("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile=" +
                                     qtest::shell_quote(out) + " " + qtest::shell_quote(in) + " >/dev/null 2>&1"),
                  0);
        // The second file holds the same pages, but most of its objects are packed into compressed
        // object streams. Fonts and CMaps then have to be found there too, and the text must not
        // change.
        const std::string os = dir.file(std::string(name) + "-os.pdf");
        ASSERT_EQ(qtest::run_command("qpdf --object-streams=generate " + qtest::shell_quote(out) + " " +
                                     qtest::shell_quote(os)),
                  0);
        for (const std::string &pdf : {out, os}) {
            const std::vector<std::string> ours = texts_of(qtest::read_file(pdf));
            for (size_t i = 0; i < ours.size(); i++) {
                SCOPED_TRACE(pdf + " page " + std::to_string(i + 1));
                // pdftotext orders words by their place on the page (the
                // rotated line first, a word drawn left of others at the
                // end of a block); here they come as drawn: the same words.
                std::vector<std::string> want = qtest::words_of(qtest::pdftotext_page(pdf, static_cast<int>(i + 1)));
                std::vector<std::string> got = qtest::words_of(ours[i]);
                // Without this, two readers that both found nothing would agree and the test would
                // pass.
                EXPECT_FALSE(want.empty());
                // Sorting both lists drops the order but keeps repeats, so a word that is lost,
                // doubled or split in two still shows as a difference.
                std::sort(want.begin(), want.end());
                std::sort(got.begin(), got.end());
                EXPECT_EQ(got, want) << ours[i];
            }
        }
    }
}

// Chromium's print to PDF: Type 0 Identity-H TrueType subsets with ToUnicode
// CMaps (a private-use fi among them), text set glyph by glyph in TJ.
TEST(PageText, ChromiumFilesMatchPdftotext) {
    QC_NEED_TOOL("chromium");
    QC_NEED_TOOL("pdftotext");
    qtest::TempDir dir;
    // The sample puts both sides of the spacing rule on one page. Table cells stand apart and must
    // read as separate words, while the kerned pairs in AVAWAY are shifted inside a word and must
    // not gain a space. The words office, file and flow may be drawn with ligature glyphs.
    qtest::write_file(dir.file("in.html"),
                      "<html><body style=\"font-family: sans-serif\"><h1>Invoice INV-0815</h1>"
                      "<p>Customer: Zo\u00EB \u00C5ngstr\u00F6m, Stra\u00DFe 12, \u201Cquoted\u201D \u2014 office file "
                      "flow</p><table><tr><td>Item</td><td>Amount</td></tr><tr><td>Widgets</td><td>12,50 "
                      "\u20AC</td></tr></table><p style=\"font-family: serif\">Serif text with kerning: AVAWAY Ta "
                      "To</p><p style=\"font-family: monospace\">mono spaced 0123</p></body></html>");
    const std::string pdf = dir.file("out.pdf");
    // HOME and the profile directory both point into the temporary directory, so the browser
    // neither reads nor changes the settings of the user who runs the tests. The timeout ends a
    // browser that hangs after two minutes. It then exits with a status other than zero, which
    // fails this assertion.
    ASSERT_EQ(qtest::run_command("HOME=" + qtest::shell_quote(dir.path().string()) +
                                 " timeout 120 chromium --headless --no-sandbox --disable-gpu --no-pdf-header-footer "
                                 "--user-data-dir=" + qtest::shell_quote(dir.file("profile")) +
                                 " --print-to-pdf=" + qtest::shell_quote(pdf) + " " +
                                 qtest::shell_quote(dir.file("in.html")) + " >/dev/null 2>&1"),
              0);
    const std::vector<std::string> ours = texts_of(qtest::read_file(pdf));
    ASSERT_EQ(ours.size(), 1u);
    // The words are not sorted here, unlike in the Ghostscript test, so their order on the page
    // counts as well.
    EXPECT_EQ(qtest::words_of(ours[0]), qtest::words_of(qtest::pdftotext_page(pdf, 1))) << ours[0];
    // The line break in the searched text shows that the heading ends its own line and does not
    // run on into the paragraph.
    EXPECT_NE(ours[0].find("Invoice INV-0815\n"), std::string::npos) << ours[0];
    EXPECT_NE(ours[0].find("office file flow"), std::string::npos) << ours[0];
}

// ---- fonts and encodings on their own -----------------------------------

TEST(PageText, GlyphNames) {
    // After "uni" come groups of four hex digits, so uni00410042 is two characters and uni004 is
    // none. A surrogate (D800) or a value above 10FFFF gives nothing. A suffix from the dot on is
    // dropped, and an underscore joins parts: f_f_i is three letters. One unknown part empties the
    // whole name, so a_g99 is not read as "a". The name fi gives the single ligature character
    // here; page text shows it as two letters.
    const struct {
        const char *name;
        std::u32string want;
    } cases[] = {
        {"A", U"A"},           {"z", U"z"},          {"space", U" "},      {"eacute", U"\u00E9"},
        {"Eacute", U"\u00C9"}, {"germandbls", U"\u00DF"}, {"Euro", U"\u20AC"}, {"fi", U"\uFB01"},
        {"ffl", U"\uFB04"},    {"quotedblleft", U"\u201C"}, {"endash", U"\u2013"}, {"bullet", U"\u2022"},
        {"uni0041", U"A"},     {"uni00410042", U"AB"}, {"uni20ac", U"\u20AC"}, {"u1F600", U"\U0001F600"},
        {"u00E9", U"\u00E9"},  {"a.sc", U"a"},        {"f_f_i", U"ffi"},    {"one.oldstyle", U"1"},
        {"uniD800", U""},      {"u110000", U""},      {"uni004", U""},      {"g123", U""},
        {"", U""},             {".notdef", U""},      {"cid42", U""},       {"a_g99", U""},
    };
    for (const auto &c : cases) EXPECT_EQ(quirecut::analysis::glyph_name_unicode(c.name), c.want) << c.name;
}

TEST(PageText, NamedEncodings) {
    using quirecut::analysis::BaseEncoding;
    using quirecut::analysis::encoding_unicode;
    // A result of 0 means that the encoding has no character at that code. Several codes appear
    // under more than one encoding, because those are the ones that are easily mixed up: 0x27 is a
    // straight apostrophe in WinAnsi but a right quote in StandardEncoding, and 0xE9 is an
    // accented e in WinAnsi but an O with a stroke in StandardEncoding.
    const struct {
        BaseEncoding enc;
        uint8_t code;
        uint32_t want;
    } cases[] = {
        {BaseEncoding::win_ansi, 0x80, 0x20AC}, {BaseEncoding::win_ansi, 0x93, 0x201C}, {BaseEncoding::win_ansi, 0xE9, 0xE9},
        {BaseEncoding::win_ansi, 0x27, 0x27},   {BaseEncoding::win_ansi, 0x81, 0},      {BaseEncoding::win_ansi, 0x07, 0},
        {BaseEncoding::standard, 0x27, 0x2019}, {BaseEncoding::standard, 0x60, 0x2018}, {BaseEncoding::standard, 0xAE, 0xFB01},
        {BaseEncoding::standard, 0xD0, 0x2014}, {BaseEncoding::standard, 0xE9, 0xD8},   {BaseEncoding::standard, 0xA0, 0},
        {BaseEncoding::mac_roman, 0x8E, 0xE9},  {BaseEncoding::mac_roman, 0xD2, 0x201C}, {BaseEncoding::mac_roman, 0xA5, 0x2022},
        {BaseEncoding::pdf_doc, 0x80, 0x2022},  {BaseEncoding::pdf_doc, 0xA0, 0x20AC},  {BaseEncoding::pdf_doc, 0xE9, 0xE9},
        {BaseEncoding::pdf_doc, 0x18, 0x02D8},  {BaseEncoding::none, 0x41, 0},
    };
    // The code is turned into an int for the message, since a stream prints a uint8_t as a raw
    // character.
    for (const auto &c : cases)
        EXPECT_EQ(encoding_unicode(c.enc, c.code), c.want) << static_cast<int>(c.enc) << " " << int{c.code};
}

TEST(PageText, ToUnicodeCMaps) {
    using quirecut::analysis::ToUnicodeMap;
    // The arguments are the low and high ends of the code space, then the bfchar lines, then the
    // bfrange lines. D83DDE00 is a UTF-16 surrogate pair for one character, U+1F600, while D800
    // alone is half a pair and cannot be a character.
    const std::string text = qtest::to_unicode_cmap(
        "<0000>", "<FFFF>",
        {"<0003> <0020>", "<0010> <D83DDE00>", "<0011> <00660066006C>", "<0012> <D800>", "<0013> /notdef"},
        {"<0020> <0029> <0041>", "<0030> <0032> [<0061> <D83DDE01> <00630064>]", "<0040> <0030> <0041>",
         "<0000FFFF> <00010000> <0041>", "<00FFFFFF> <FFFFFFFF> <0041>"});
    ToUnicodeMap m;
    m.parse(std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(text.data()), text.size()));
    // The code space declares two-byte codes only, yet the four-byte ranges of the same CMap can
    // be looked up below. The declared spaces decide how a string is cut into codes; they do not
    // filter the mappings.
    ASSERT_EQ(m.spaces.size(), 1u);
    EXPECT_EQ(m.spaces[0].len, 2);
    // The found flag and the text are separate answers: 0x12 and 0x13 have an entry, but it yields
    // no text. In the range 20 to 29 that starts at U+0041, code 0x29 is nine steps on, which is
    // U+004A, "J". The length is part of the key, so 0x20 as a one-byte code is not found. In the
    // last row 0x01000000 is one step past 0x00FFFFFF and gives "B".
    const struct {
        uint32_t code;
        int len;
        bool found;
        std::u32string want;
    } cases[] = {
        {0x03, 2, true, U" "},          {0x10, 2, true, U"\U0001F600"}, {0x11, 2, true, U"ffl"},
        {0x12, 2, true, U""},           {0x13, 2, true, U""},           {0x20, 2, true, U"A"},
        {0x29, 2, true, U"J"},          {0x2A, 2, false, U""},          {0x30, 2, true, U"a"},
        {0x31, 2, true, U"\U0001F601"}, {0x32, 2, true, U"cd"},         {0x40, 2, false, U""},  // lo > hi: refused
        {0x20, 1, false, U""},          {0x01000000, 4, true, U"B"},
    };
    for (const auto &c : cases) {
        std::u32string got;
        EXPECT_EQ(m.lookup(c.code, c.len, &got), c.found) << std::hex << c.code;
        // The text is compared only for codes that were found; for the others the false result is
        // the whole answer.
        if (c.found) {
            EXPECT_EQ(got, c.want) << std::hex << c.code;
        }
    }
}

TEST(PageText, CodeSpacesOfOneToFourBytes) {
    using quirecut::analysis::CodeSpaceRange;
    // Shift-JIS-like: one byte 00-80, two bytes 81-9F 40-FC; and a four-byte
    // range 8E A1 A1 A1 - 8E FE FE FE (never reached: 8E is two-byte first).
    const std::string text = "3 begincodespacerange <00> <80> <8140> <9FFC> <D0A1A1A1> <D0FEFEFE> endcodespacerange";
    quirecut::analysis::ToUnicodeMap m;
    m.parse(std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(text.data()), text.size()));
    ASSERT_EQ(m.spaces.size(), 3u);
    // Traced by the ranges: 41 is a one-byte code, 82 A0 a two-byte code and D0 A1 B2 C3 a
    // four-byte code, with the first byte as the highest. F0 begins no range. The final D0 could
    // begin a four-byte code, but only two bytes are left, so it is taken alone, and so is the A1
    // after it.
    const uint8_t s[] = {0x41, 0x82, 0xA0, 0xD0, 0xA1, 0xB2, 0xC3, 0xF0, 0xD0, 0xA1};
    std::vector<std::pair<uint32_t, int>> got;
    std::vector<bool> in;
    // The step is the length that next_code reports, so it must be at least 1 even for a byte that
    // fits no range. A length of 0 would keep this loop at the same place for ever.
    for (size_t pos = 0; pos < sizeof s;) {
        uint32_t code = 0;
        int len = 0;
        in.push_back(quirecut::analysis::next_code(m.spaces, s, pos, &code, &len));
        got.emplace_back(code, len);
        pos += static_cast<size_t>(len);
    }
    const std::vector<std::pair<uint32_t, int>> want = {{0x41, 1},       {0x82A0, 2}, {0xD0A1B2C3, 4},
                                                        {0xF0, 1},       {0xD0, 1},   {0xA1, 1}};
    EXPECT_EQ(got, want);
    // The extra parentheses keep the commas of the list from being read by the preprocessor as
    // further macro arguments.
    EXPECT_EQ(in, (std::vector<bool>{true, true, true, false, false, false}));
}

// Simple fonts without a ToUnicode CMap: the symbolic Latin-1 rule, an
// unknown Differences name, StandardEncoding for a font without
// /Encoding, MacRoman; Type 0 glyphs without ToUnicode show nothing.
TEST(PageText, FontsWithoutUnicodeInformation) {
    // In the row of unknown glyph names the codes from 65 on are g17, B, uniZZZZ and C, so (ABCD)
    // shows "BC". A name that cannot be read hides the code; it does not fall back to the base
    // encoding, which would have given an "A". Where nothing can be shown the page text is empty,
    // without even a line break.
    const struct {
        const char *what, *font, *show, *want;
    } cases[] = {
        {"symbolic TrueType: printable bytes as Latin-1",
         "<< /Type /Font /Subtype /TrueType /BaseFont /Wingdings /FontDescriptor << /Flags 4 >> >>",
         "<41 07 42 E9 9F 7F 43>", "AB\u00E9C\n"},
        {"Symbol without /Encoding is symbolic", "<< /Type /Font /Subtype /Type1 /BaseFont /Symbol >>", "(abc)",
         "abc\n"},
        {"no /Encoding: StandardEncoding", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
         "(it\\047s \\256ne \\320)", "it\u2019s fine \u2014\n"},
        {"MacRomanEncoding", "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /MacRomanEncoding >>",
         "(caf\\216 \\322q\\323)", "caf\u00E9 \u201Cq\u201D\n"},
        {"unknown glyph names show nothing",
         "<< /Type /Font /Subtype /Type1 /BaseFont /X /Encoding << /Differences [65 /g17 /B /uniZZZZ /C] >> >>",
         "(ABCD)", "BC\n"},
        {"Type 0 without ToUnicode shows nothing",
         "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [<< /Subtype "
         "/CIDFontType2 /DW 500 >>] >>",
         "<00410042>", ""},
        {"Type 3 without /Encoding shows nothing",
         "<< /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << >> >>", "(AB)", ""},
        {"ligature glyphs read as their letters, as pdftotext reads them",
         "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding << /Differences [1 /fi /ffl /Euro] >> >>",
         "(\\001x \\002y \\003)", "fix ffly \u20AC\n"},
        {"Differences over StandardEncoding, a ligature name",
         "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding << /Differences [1 /f_i /uni00660066] >> >>",
         "(\\001x \\002y \\047)", "fix ffy \u2019\n"},
    };
    for (const auto &c : cases) {
        // The show string brings its own delimiters, so a row can give its codes in parentheses or
        // as hex in angle brackets.
        const std::string pdf =
            one_page(std::string("BT /F 12 Tf 72 700 Td ") + c.show + " Tj ET", std::string("<< /Font << /F ") + c.font + " >> >>");
        const std::vector<std::string> t = texts_of(pdf);
        ASSERT_EQ(t.size(), 1u);
        EXPECT_EQ(t[0], c.want) << c.what;
    }
}

// ---- layout ------------------------------------------------------------------

TEST(PageText, LinesSpacesAndKerning) {
    // TJ numbers are thousandths of the font size and are subtracted from the position. At size
    // 10, -150 opens a gap of 1.5 units, which stays inside the word, and -250 opens 2.5 units,
    // which becomes a space. The positive 80 pulls the next letters closer. A gap of 10 units from
    // -1000 is still one space. The row with two Tm operators shows that lines come in the order
    // drawn and not from the top of the page down.
    const struct {
        const char *what, *content, *want;
    } cases[] = {
        {"Td to a new line", "BT /F1 12 Tf 72 700 Td (one) Tj 0 -14 Td (two) Tj ET", "one\ntwo\n"},
        {"T* and TL, ' and \"", "BT /F1 12 Tf 14 TL 72 700 Td (a) Tj T* (b) Tj (c) ' 1 2 (d) \" ET", "a\nb\nc\nd\n"},
        {"a gap on the line is a space", "BT /F1 10 Tf 72 700 Td (left) Tj 100 0 Td (right) Tj ET", "left right\n"},
        {"text that goes on where it ended: no space",
         "BT /F1 10 Tf 72 700 Td (Invo) Tj (ice) Tj ET", "Invoice\n"},
        {"TJ: a kerning below -200 is a space, others are not",
         "BT /F1 10 Tf 72 700 Td [(W) 80 (ord) -150 (s) -250 (apart) -1000 (far)] TJ ET", "Words apart far\n"},
        {"a small rise stays on the line",
         "BT /F1 10 Tf 72 700 Td (x) Tj 2 Ts (2) Tj 0 Ts ( y) Tj ET", "x2 y\n"},
        {"Tm moves anywhere: new lines by y",
         "BT /F1 12 Tf 1 0 0 1 300 500 Tm (B) Tj 1 0 0 1 72 700 Tm (A) Tj ET", "B\nA\n"},
        {"cm scales the gap test with the text",
         "q 2 0 0 2 0 0 cm BT /F1 6 Tf 36 350 Td (big) Tj 0 -7 Td (small) Tj ET Q", "big\nsmall\n"},
        {"q/Q keep the font",
         "BT /F1 12 Tf 72 700 Td q /F2 12 Tf Q (kept) Tj ET", "kept\n"},
        {"runs of spaces are one, no trailing spaces",
         "BT /F1 12 Tf 72 700 Td (a    b   ) Tj 0 -20 Td (  c) Tj ET", "a b\nc\n"},
        {"Tc and Tw widen the line without breaking it",
         "BT /F1 10 Tf 3 Tw 1 Tc 72 700 Td (wide words) Tj 0 -20 Td (next) Tj ET", "wide words\nnext\n"},
        {"vertical text in a rotated matrix stays one line",
         "BT /F1 12 Tf 0 1 -1 0 300 300 Tm (up) Tj (wards) Tj ET", "upwards\n"},
        {"no font selected shows nothing", "BT 72 700 Td (lost) Tj ET", ""},
        {"an unknown font shows nothing", "BT /F9 12 Tf 72 700 Td (lost) Tj ET", ""},
        {"huge numbers do not break the walk",
         "BT /F1 99999999999999999999 Tf 99999999999999999999 0 0 -99999999999999999999 1e9 -1e9 Tm 9999999999999999 "
         "Tz -99999999999999999999.5 Tc 0.000000000000000000001 Ts (ok) Tj [(ok) -99999999999999999999 (ok)] TJ ET",
         "okok ok\n"},  // the huge negative Tc draws the second string back over the first
    };
    // All rows share these two fonts. /F9 is left out on purpose, for the row that selects a font
    // the page does not have.
    const std::string res =
        "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> /F2 << /Type /Font /Subtype /Type1 "
        "/BaseFont /Symbol >> >> >>";
    for (const auto &c : cases) {
        const std::vector<std::string> t = texts_of(one_page(c.content, res));
        ASSERT_EQ(t.size(), 1u);
        EXPECT_EQ(t[0], c.want) << c.what;
    }
}

// Form XObjects are followed with their own resources and matrices, nested
// and in order; a form drawing itself stops at the depth limit.
TEST(PageText, FormsAreFollowed) {
    // The page names only /X1 and /Loop. The nested form /X2 is known to X1 alone, so it can be
    // found only through the resources of the form that draws it.
    const std::string res = "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> "
                            "/XObject << /X1 10 0 R /Loop 12 0 R >> >>";
    // These become objects 10, 11 and 12. X1 maps codes 1 to 6 to i, n, F, o, r and m, so its
    // string reads "inForm" and the 04 05 06 of X2 reads "orm". X2 can use /G only because it
    // takes over the resources of X1. Loop has no resources either, so it finds /F1 and its own
    // name in those of the page.
    const std::vector<std::string> objects = {
        // X1: its own font resource (a Differences font) and a nested form.
        "stream:/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Matrix [1 0 0 1 0 -100] /Resources << /Font << "
        "/G << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [1 /i /n /F /o /r /m] >> >> "
        ">> /XObject << /X2 11 0 R >> >>|BT /G 12 Tf 72 700 Td <010203040506> Tj ET /X2 Do",
        // X2: no resources of its own: those of X1.
        "stream:/Type /XObject /Subtype /Form /BBox [0 0 612 792]|BT /G 12 Tf 72 500 Td <040506> Tj ET",
        "stream:/Type /XObject /Subtype /Form /BBox [0 0 612 792]|BT /F1 12 Tf 72 300 Td (loop) Tj ET /Loop Do",
    };
    const std::vector<std::string> t =
        texts_of(one_page("BT /F1 12 Tf 72 750 Td (page) Tj ET /X1 Do BT /F1 12 Tf 72 100 Td (end) Tj ET", res, objects));
    ASSERT_EQ(t.size(), 1u);
    // The order shows that a form is read at the point where Do draws it: X1 comes between "page"
    // and "end", and X2 after the text of X1 that precedes its own Do.
    EXPECT_EQ(t[0], "page\ninForm\norm\nend\n");
    const std::vector<std::string> loop = texts_of(one_page("/Loop Do", res, objects));
    ASSERT_EQ(loop.size(), 1u);
    // The form is followed as deep as the limit allows, then given up.
    std::string want;
    // Each level adds the word once before it goes one deeper, so the count must equal the limit.
    // A different count means that the limit is tested one level too early or too late.
    for (int k = 0; k < quirecut::text_max_depth; k++) want += "loop ";
    want.back() = '\n';
    // Every level draws at the same spot, so what separates the words says little here; the
    // comparison leaves it out.
    EXPECT_EQ(qtest::words_of(loop[0]), qtest::words_of(want));
}

// Annotations' normal appearances show their text after the page's, as
// pdftotext and viewers show them; hidden ones and those without an
// appearance show nothing; a state dictionary gives the /AS appearance.
TEST(PageText, AnnotationAppearances) {
    QC_NEED_TOOL("pdftotext");
    const std::string font = "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";
    const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 200 20] /Resources " + font;
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>");
    // The annotations are listed in the order 10, 12, 14, 16, 5, and those that show text must
    // appear in that order after the page's own content.
    b.obj(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources " + font +
                 " /Annots [10 0 R 12 0 R 14 0 R 16 0 R 5 0 R] >>");
    b.stream(4, "", "BT /F1 12 Tf 72 700 Td (Page body) Tj ET");
    // The words in /Contents are a note and not drawn text. Without an /AP entry there is nothing
    // to show.
    b.obj(5, "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Contents (no appearance) >>");
    b.obj(10, "<< /Type /Annot /Subtype /FreeText /Rect [72 500 272 520] /AP << /N 11 0 R >> >>");
    b.stream(11, form, "BT /F1 12 Tf 2 5 Td (Free text INV-9) Tj ET");
    // Flag value 2 is the Hidden bit, so its appearance stream must not be read although it is
    // complete.
    b.obj(12, "<< /Type /Annot /Subtype /Widget /Rect [72 400 272 420] /F 2 /AP << /N 13 0 R >> >>");
    b.stream(13, form, "BT /F1 12 Tf 2 5 Td (Hidden) Tj ET");
    // Here /N is a dictionary of states and /AS picks one. If the wrong state were taken, the word
    // "Hidden" would turn up in the text.
    b.obj(14, "<< /Type /Annot /Subtype /Widget /Rect [72 300 272 320] /AS /On /AP << /N << /On 15 0 R /Off 13 0 R >> >> >>");
    // The matrix doubles the form and moves it to the left. Viewers fit the transformed box into
    // the annotation's rectangle, so the word still lands inside it, at its normal size.
    b.stream(15, form + " /Matrix [2 0 0 2 -50 0]", "BT /F1 12 Tf 2 5 Td (Checked) Tj ET");
    // Flag value 32 is NoView, which keeps an annotation off the screen. It shares its appearance
    // with the first annotation, so if the flag were ignored "Free text INV-9" would come out
    // twice.
    b.obj(16, "<< /Type /Annot /Subtype /Stamp /Rect [300 300 400 320] /F 32 /AP << /N 11 0 R >> >>");
    b.xref_trailer("/Root 1 0 R");
    qtest::TempDir dir;
    const std::string path = dir.file("annots.pdf");
    qtest::write_file(path, b.str());
    const std::vector<std::string> t = texts_of(b.str());
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0], "Page body\nFree text INV-9\nChecked\n");
    EXPECT_EQ(qtest::words_of(t[0]), qtest::words_of(qtest::pdftotext_page(path, 1)));
}

// Hostile fonts and CMaps: references that loop, ranges that span the whole
// code space, widths of every kind, a CMap of garbage; the text that can
// be known comes out and nothing crashes.
TEST(PageText, HostileFontsAndCMaps) {
    // The first range covers every two-byte code, counting up from U+0041, so 0xFF gives 0x41 +
    // 0xFF = 0x140. The second runs backwards and maps nothing. The third and the bfchar entry
    // overlap the first and win for their codes. The last section promises 99 entries and ends in
    // unbalanced brackets; what was read before it must still hold.
    std::string cmap = "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
                       "3 beginbfrange <0000> <FFFF> <0041> <FFFF> <0000> <0042> <0041> <0042> [<0061>]\nendbfrange\n"
                       "1 beginbfchar <0043> <00630063> endbfchar 99 beginbfchar <12> ( <0044> ] [ endbfchar";
    const std::string res = "<< /Font << /F 10 0 R /L 12 0 R >> >>";
    // These are objects 10, 11 and 12. The /W array of the first mixes a string, a range that runs
    // from 5 down to 4, a name, a number too large for an integer and negative codes among valid
    // widths. None of this may stop the text, since widths only affect where spaces and lines
    // fall.
    const std::vector<std::string> objects = {
        "<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /ToUnicode 11 0 R /DescendantFonts [<< /W [0 [500 "
        "(x) 600] 5 4 300 10 20 /x 99999999999999999999 -5 -1 7] >>] >>",
        "stream:|" + cmap,
        // A font whose /ToUnicode and /Encoding refer back to it.
        "<< /Type /Font /Subtype /Type1 /ToUnicode 12 0 R /Encoding 12 0 R /Widths 12 0 R /FirstChar -5 >>",
    };
    const std::vector<std::string> t =
        texts_of(one_page("BT /F 12 Tf 72 700 Td <0000000100410042004300FF> Tj /L 12 Tf (AB) Tj ET", res, objects));
    ASSERT_EQ(t.size(), 1u);
    // Codes 0 and 1 by the whole-space range, 0x41 by the array, 0x42 past
    // the array's end (nothing), 0x43 by bfchar, 0xFF by the range again;
    // the second font's CMap and encoding are not streams: StandardEncoding.
    EXPECT_EQ(t[0], "ABacc\u0140AB\n");
}

// ---- the C export -------------------------------------------------------------

TEST(PageText, ExportErrors) {
    const std::string pdf = qtest::simple_pdf(2);
    Doc d;
    // Both start with values that no failed call should leave behind, so the checks below prove
    // that the outputs are cleared. The pointer is never followed.
    char *t = reinterpret_cast<char *>(1);
    size_t len = 7;
    // The handle is valid, but no document has been opened in it yet.
    EXPECT_EQ(quirecut_doc_page_text(d, 1, &t, &len), QUIRECUT_E_BAD_ARGUMENT);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(quirecut_doc_page_text(nullptr, 1, &t, &len), QUIRECUT_E_BAD_ARGUMENT);
    ASSERT_EQ(quirecut_doc_open_memory(d, pdf.data(), pdf.size(), "x.pdf", nullptr), QUIRECUT_OK);
    // The text pointer is required, while the length is optional: further down the same call
    // succeeds with a null length.
    EXPECT_EQ(quirecut_doc_page_text(d, 1, nullptr, &len), QUIRECUT_E_BAD_ARGUMENT);
    // Pages count from 1, so in a document of two pages both 0 and 3 are just outside. The largest
    // value comes last, because the message checked after the loop is the one of the last call.
    for (int32_t p : {0, 3, -1, INT32_MAX}) {
        EXPECT_EQ(quirecut_doc_page_text(d, p, &t, &len), QUIRECUT_E_BAD_PAGE) << p;
        EXPECT_EQ(t, nullptr);
    }
    EXPECT_STREQ(quirecut_doc_error(d), "Page 2147483647 is out of range (document has 2 pages)");
    ASSERT_EQ(quirecut_doc_page_text(d, 2, &t, nullptr), QUIRECUT_OK);
    EXPECT_STREQ(t, "Page 2\n");
    quirecut_free(t);
}

// ---- split at a text ------------------------------------------------------------

TEST(PageText, SplitTextParts) {
    // In the first row page 1 has no match and stands alone with an empty match list. Page 2
    // matches and starts a part, page 3 has no match and joins it, and page 4 starts the next.
    // Each match list holds the whole match first and then the groups, so "INV-7" is followed by
    // "7". A group that took no part stays in its place as an empty string, so the later groups
    // keep their numbers.
    const struct {
        const char *what, *pattern;
        std::vector<std::string> texts;
        std::vector<std::vector<int32_t>> parts;
        std::vector<std::vector<std::string>> matches;
    } cases[] = {
        {"pages before the first match form a part", "INV-(\\d+)",
         {"cover\n", "Invoice INV-7\n", "more\n", "INV-8 here\n"},
         {{1}, {2, 3}, {4}},
         {{}, {"INV-7", "7"}, {"INV-8", "8"}}},
        {"a match on the first page", "^Invoice", {"Invoice 1\n", "x\n", "Invoice 2\n"}, {{1, 2}, {3}},
         {{"Invoice"}, {"Invoice"}}},
        {"^ and $ hold at each line", "^(total)$", {"a total\ntotal\n", "total x\n"}, {{1, 2}},
         {{"total", "total"}}},
        {"no match: one part", "zzz", {"a\n", "b\n"}, {{1, 2}}, {{}}},
        {"an optional group that took no part", "A(x)?B", {"AB\n", "AxB\n"}, {{1}, {2}}, {{"AB", ""}, {"AxB", "x"}}},
        {"an empty page", "x", {"", "x\n"}, {{1}, {2}}, {{}, {"x"}}},
        {"a line longer than the limit is matched in pieces", "needle",
         {std::string(quirecut::text_max_match_line * 3, 'a') + "needle\n"}, {{1}}, {{"needle"}}},
    };
    for (const auto &c : cases) {
        std::vector<std::vector<int32_t>> parts;
        std::vector<std::vector<std::string>> matches;
        // The result vectors are new for each row, so no part of an earlier row can be left in
        // them.
        quirecut::docapi::split_text_parts(c.texts, std::regex(c.pattern, std::regex::ECMAScript), &parts, &matches);
        EXPECT_EQ(parts, c.parts) << c.what;
        EXPECT_EQ(matches, c.matches) << c.what;
    }
}

TEST(PageText, MatchNames) {
    using quirecut::docapi::PartInfo;
    // The fields are the part number, the first and last page, the title, and the match with its
    // groups. The three parts stand for a part without a match, one with an empty second group,
    // and one whose texts hold slashes, leading dots and a character that reverses the reading
    // direction.
    const std::vector<PartInfo> parts = {{1, 1, 1, "1", {}},
                                         {2, 2, 4, "INV-7", {"INV-7", "7", ""}},
                                         {3, 5, 5, "../x", {"../x/\u202E", "a/b"}}};
    // A missing or empty match falls back to the part number: {match2} is empty for part 2 and
    // absent for part 3, which gives 2 and 3. {match0} and {match100} are not placeholders and
    // stay as written, while {match9} is one. Slashes turn into underscores, and the leading dots
    // and the direction mark vanish. The dots go even when other text stands before the value, as
    // after {match0}.
    const struct {
        const char *tmpl;
        std::vector<std::string> want;
    } cases[] = {
        {"{match}.pdf", {"1.pdf", "INV-7.pdf", "_x_.pdf"}},
        {"n{match1}-{match2}.pdf", {"n1-1.pdf", "n7-2.pdf", "na_b-3.pdf"}},
        {"{match0}{match}.pdf", {"{match0}1.pdf", "{match0}INV-7.pdf", "{match0}_x_.pdf"}},
        {"{match100}{match9}.pdf", {"{match100}1.pdf", "{match100}2.pdf", "{match100}3.pdf"}},
        {"{title}.pdf", {"1.pdf", "INV-7.pdf", "_x.pdf"}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> names;
        quirecut::product::Error err;
        const std::string tmpl = c.tmpl;
        ASSERT_TRUE(quirecut::docapi::make_names(&tmpl, quirecut::docapi::DefaultName::chunks, "s", parts, &names, &err))
            << err.message;
        EXPECT_EQ(names, c.want) << c.tmpl;
    }
}

// ---- the tool: inspect --text, split --at-text, a print run -------------------

struct ToolRun {
    // Starts as a value that does not look like success, in case no status is stored.
    int status = -1;
    std::string out;  // standard output and error together
};

// Runs the built tool through the shell. The arguments are passed on as they are, so callers quote
// their own paths and patterns. Because errors are merged into the output, a test that compares
// all of it also proves that nothing was written to standard error.
ToolRun tool(const std::string &args) {
    ToolRun r;
    r.status = qtest::run_command(qtest::shell_quote(QUIRECUT_TOOL) + " " + args + " 2>&1", &r.out);
    return r;
}

// The files of a directory, sorted by name.
std::vector<std::string> files_in(const std::string &dir) {
    // Directory iteration has no fixed order, hence the sort. It throws if the directory does not
    // exist, so a caller that is not sure asks for that first.
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A print run of 30 pages holding 12 invoices of 1 to 5 pages. The first
// page of invoice k says "Invoice INV-00k" in one of three fonts (WinAnsi
// Helvetica, a Differences font, a Type 0 font with ToUnicode), its other
// pages carry other text in the other fonts.
struct PrintRun {
    std::vector<std::vector<TextLine>> pages;
    // The tests below rely on these exact values: their sum is 30, and the tenth invoice covers
    // pages 24 to 26. The member is initialised before the constructor body runs, which reads it
    // to build the pages.
    std::vector<int> lengths = {1, 2, 3, 4, 2, 3, 1, 5, 2, 3, 2, 2};
    PrintRun() {
        // The three fonts take turns by k % 3. Invoice 1 has its number in FW and the lines of its
        // further sheets in FD and F0; invoice 2 begins with FD. A pattern that finds every
        // invoice has therefore been matched through all three encodings.
        const char *fonts[] = {"FW", "FD", "F0"};
        for (size_t k = 0; k < lengths.size(); k++) {
            char number[32];
            std::snprintf(number, sizeof number, "INV-%03zu", k + 1);
            pages.push_back({{fonts[k % 3], std::string("Invoice ") + number},
                             {"FT", "Customer " + std::to_string(100 + k) + " of the print run"},
                             {"F3", "Amount due: " + std::to_string(17 * (k + 1)) + ".00"}});
            // Starts at 2 because the first sheet is already in, so an invoice of one page adds
            // nothing here. These lines must never hold "INV" or "Invoice" with a capital: the
            // patterns of the tests are case-sensitive, and such a line would start a new part in
            // the middle of an invoice.
            for (int p = 2; p <= lengths[k]; p++)
                pages.push_back({{fonts[(k + 1) % 3], "Item list, sheet " + std::to_string(p) + " of invoice"},
                                 {fonts[(k + 2) % 3], "Number " + std::to_string(k + 1) + " continued"}});
        }
    }
    // The words page (1-based) of the run shows.
    std::vector<std::string> words(int page) const {
        std::string t;
        for (const TextLine &l : pages[static_cast<size_t>(page - 1)]) t += l.text + "\n";
        return qtest::words_of(t);
    }
};

// Each file of `files` in dir passes qpdf --check and shows, page by page
// as pdftotext reads them, the print run's pages `want[i]`.
void expect_files(const PrintRun &run, const std::string &dir, const std::vector<std::string> &files,
                  const std::vector<std::vector<int>> &want) {
    // The lists run in parallel: want[i] holds the pages of files[i], and files must be sorted to
    // equal the directory listing. This assertion stops the function before any index is used, but
    // it does not stop the test that called it.
    ASSERT_EQ(files_in(dir), files);
    std::vector<std::string> paths;
    for (const std::string &f : files) paths.push_back(dir + "/" + f);
    EXPECT_EQ(qtest::qpdf_check_files(paths), "");
    for (size_t i = 0; i < files.size(); i++) {
        std::string n;
        // The number of pages is compared separately because the loop below looks only at the
        // pages that are wanted and would not notice an extra one at the end.
        qtest::run_command("qpdf --show-npages " + qtest::shell_quote(paths[i]), &n);
        EXPECT_EQ(n, std::to_string(want[i].size()) + "\n") << files[i];
        for (size_t j = 0; j < want[i].size(); j++)
            EXPECT_EQ(qtest::words_of(qtest::pdftotext_page(paths[i], static_cast<int>(j + 1))), run.words(want[i][j]))
                << files[i] << " page " << j + 1;
    }
}

TEST(PageText, PrintRunSplitsAtEachInvoice) {
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("pdftotext");
    const PrintRun run;
    ASSERT_EQ(run.pages.size(), 30u);
    qtest::TempDir dir;
    const std::string in = dir.file("run.pdf");
    qtest::write_file(in, qtest::text_pdf(run.pages));
    const std::string q = qtest::shell_quote(in);

    // The text the tool prints is pdftotext's, page by page.
    const ToolRun text = tool("inspect " + q + " --text");
    ASSERT_EQ(text.status, 0) << text.out;
    // Each page's text is followed by a form feed, the last page included, so there are as many of
    // them as pages.
    EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\f'), 30);
    // Page 0 asks the helper for the whole document, to set against the tool's output for all
    // pages.
    EXPECT_EQ(qtest::words_of(text.out), qtest::words_of(qtest::pdftotext_page(in, 0)));
    const ToolRun json = tool("inspect " + q + " --text --json");
    ASSERT_EQ(json.status, 0) << json.out;
    EXPECT_NE(json.out.find("{\"page\": 30, \"page_text\": \"Item list, sheet 2 of invoice\\u000aNumber 12 continued\\u000a\"}]}\n"),
              std::string::npos)
        << json.out;

    // At each invoice: twelve files named by the match.
    std::vector<std::string> names;
    std::vector<std::vector<int>> want;
    // Runs on over all invoices, so that each list takes up where the last one ended: the first is
    // {1}, the second {2, 3}, the third {4, 5, 6}.
    int page = 1;
    for (size_t k = 0; k < run.lengths.size(); k++) {
        char name[48];
        std::snprintf(name, sizeof name, "INV-%03zu.pdf", k + 1);
        names.push_back(name);
        want.emplace_back();
        for (int p = 0; p < run.lengths[k]; p++) want.back().push_back(page++);
    }
    std::vector<std::string> sorted = names;
    // The numbers are padded with zeros, so sorting by name keeps the order of the invoices and
    // want still lines up with the files.
    std::sort(sorted.begin(), sorted.end());
    const std::string at = dir.file("at");
    const ToolRun split = tool("split " + q + " " + qtest::shell_quote(at) + " --at-text 'INV-[0-9]+' --name '{match}.pdf'");
    ASSERT_EQ(split.status, 0) << split.out;
    expect_files(run, at, sorted, want);
    // Its standard output lists the files in order.
    std::string listed;
    // Built from the names in page order, each with its directory in front, as the tool prints
    // them.
    for (const std::string &n : names) listed += at + "/" + n + "\n";
    EXPECT_EQ(split.out, listed);

    // A group: the number without its zeros.
    const std::string grp = dir.file("group");
    // The 0* takes the leading zeros, so the group starts at the first other digit: INV-001 gives
    // 1, and INV-010 gives 10 with its last zero kept.
    ASSERT_EQ(tool("split " + q + " " + qtest::shell_quote(grp) + " --at-text 'INV-0*([0-9]+)' --name 'inv{match1}.pdf'").status, 0);
    std::vector<std::string> group_names;
    for (size_t k = 1; k <= 12; k++) group_names.push_back("inv" + std::to_string(k) + ".pdf");
    // Without padding the order changes, since inv10 sorts before inv2. Only the names are
    // compared here, so no page list has to follow.
    std::sort(group_names.begin(), group_names.end());
    EXPECT_EQ(files_in(grp), group_names);

    // By lengths and by parts: exactly those pieces.
    const std::string len = dir.file("len");
    ASSERT_EQ(tool("split " + q + " " + qtest::shell_quote(len) + " --lengths 4,16,10").status, 0);
    std::vector<std::vector<int>> pieces(3);
    // The lengths add up to 30 and give pages 1 to 4, 5 to 20 and 21 to 30. The cuts fall without
    // regard to where invoices begin; page 5, for one, is in the middle of invoice 3.
    for (int p = 1; p <= 30; p++) pieces[p <= 4 ? 0 : p <= 20 ? 1 : 2].push_back(p);
    expect_files(run, len, {"split_001.pdf", "split_002.pdf", "split_003.pdf"}, pieces);
    const std::string parts = dir.file("parts");
    // Semicolons separate the files and z stands for the last page. Pages that no part names, such
    // as 3 and 4, go into no file, and the files are still numbered without gaps.
    ASSERT_EQ(tool("split " + q + " " + qtest::shell_quote(parts) + " --parts '1-2;5-7;z'").status, 0);
    expect_files(run, parts, {"split_001.pdf", "split_002.pdf", "split_003.pdf"}, {{1, 2}, {5, 6, 7}, {30}});
}

TEST(PageText, SplitAtTextEdges) {
    const PrintRun run;
    qtest::TempDir dir;
    const std::string in = dir.file("run.pdf");
    qtest::write_file(in, qtest::text_pdf(run.pages));
    const std::string q = qtest::shell_quote(in), out = qtest::shell_quote(dir.file("o"));
    // All rows must be refused with status 2 and a message that holds the given piece of text. In
    // the last row the pattern matches the bare word on every invoice, so {match} yields the same
    // name again for the second part.
    const struct {
        const char *what, *args;
        int status;
        const char *message;
    } cases[] = {
        {"a bad pattern", "--at-text 'INV-('", 2, "Bad text pattern 'INV-('"},
        {"with another way to split", "--at-text x --every 2", 2, "choose one of"},
        {"with --keep-separators", "--at-text x --keep-separators", 2, "--keep-separators and --drop-blank go with"},
        {"two parts given one name", "--at-text 'Invoice' --name '{match}.pdf'", 2, "gives the name 'Invoice.pdf' to two files"},
    };
    for (const auto &c : cases) {
        const ToolRun r = tool("split " + q + " " + out + " " + c.args);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.what << ": " << r.out;
        // A missing directory is as good as an empty one. The rows share one output directory, and
        // the next split lists it exactly, so a refused run must not leave a file in it.
        EXPECT_FALSE(std::filesystem::exists(dir.file("o")) && !files_in(dir.file("o")).empty()) << c.what;
    }
    // Pages before the first match form the first file, named by its
    // number; a pattern that matches nowhere gives one file of every page.
    const ToolRun late = tool("split " + q + " " + out + " --at-text 'INV-01[0-9]' --name '{match}-{first}-{last}.pdf'");
    ASSERT_EQ(late.status, 0) << late.out;
    EXPECT_EQ(files_in(dir.file("o")),
              (std::vector<std::string>{"1-1-23.pdf", "INV-010-24-26.pdf", "INV-011-27-28.pdf", "INV-012-29-30.pdf"}));
    const ToolRun none = tool("split " + q + " " + qtest::shell_quote(dir.file("n")) + " --at-text nowhere");
    ASSERT_EQ(none.status, 0) << none.out;
    EXPECT_EQ(files_in(dir.file("n")), std::vector<std::string>{"split_001.pdf"});

    // Through the C options: at_text with at_blank is refused; a record
    // of the old size (without at_text) still splits at blanks only.
    Doc d;
    ASSERT_EQ(quirecut_doc_open_file(d, in.c_str(), nullptr), QUIRECUT_OK);
    quirecut_split_at_options at;
    quirecut_split_at_options_init(&at);
    EXPECT_EQ(at.at_text, nullptr);
    at.at_text = "INV";
    at.at_blank = 1;
    quirecut_file_list *list = nullptr;
    EXPECT_EQ(quirecut_doc_split_at(d, &at, nullptr, nullptr, &list), QUIRECUT_E_BAD_ARGUMENT);
    EXPECT_NE(std::string(quirecut_doc_error(d)).find("goes alone"), std::string::npos) << quirecut_doc_error(d);
    quirecut_file_list_free(list);
    at.at_blank = 0;
    // The size now ends just before at_text, as in a record from a caller that does not know the
    // field. The pattern is still set in memory, but the call must not look past the stated size,
    // and with at_blank off nothing is left to split at.
    at.struct_size = offsetof(quirecut_split_at_options, at_text);
    EXPECT_EQ(quirecut_doc_split_at(d, &at, nullptr, nullptr, &list), QUIRECUT_E_BAD_ARGUMENT);
    EXPECT_NE(std::string(quirecut_doc_error(d)).find("Nothing to split at"), std::string::npos);
    quirecut_file_list_free(list);
    // With the full size restored the same pattern counts again. It matches on page 1, so no part
    // comes before the first invoice and the twelve invoices give twelve files.
    at.struct_size = sizeof at;
    ASSERT_EQ(quirecut_doc_split_at(d, &at, nullptr, nullptr, &list), QUIRECUT_OK) << quirecut_doc_error(d);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count, 12u);
    // The title is the matched text itself, "INV", and not the whole number or line it stands in.
    EXPECT_STREQ(list->files[3].title, "INV");
    quirecut_file_list_free(list);
}

}  // namespace
