// libFuzzer target: text extraction of hostile fonts, CMaps and content,
// through the document library's export quirecut_doc_page_text, and the
// CMap reader and glyph names on their own.
//
// The input is split at the first two bytes 0xFF 0xFE into a font part and
// a content stream (without them, all of it is the content). The font
// part's first byte picks the font that the content's /F names:
//   0  Type 0, Identity-H, the rest of the font part as its ToUnicode CMap
//   1  Type 0, the rest as its /Encoding CMap and its ToUnicode CMap
//   2  Type1 with the rest as an /Encoding dictionary's /Differences array
//   3  TrueType, symbolic, with the rest as its ToUnicode CMap
//   4  Type3 with the rest as its /Differences array and a FontMatrix
//   5  Type 0 with the rest as its descendant's /W array
// bit 3: the content is drawn through a form XObject that draws itself too;
// bit 4: the page has an annotation whose appearance is that form, with a
// /Rect and /Matrix of extreme numbers.
// Checks: every call returns; the text is valid UTF-8 without controls but
// '\n', within the page's text budget; a well-formed file opens.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "analysis/text_encodings.hpp"
#include "analysis/to_unicode.hpp"
#include "limits.hpp"
#include "pdf_builder.hpp"
#include "quirecut_doc.h"

namespace {

#define QFUZZ_TEXT_CHECK(cond)     \
    do {                           \
        if (!(cond)) std::abort(); \
    } while (0)

// Whether s is valid UTF-8 holding no control character but '\n'.
bool clean_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if ((c < 0x20 && c != '\n') || c == 0x7F) return false;
            i++;
            continue;
        }
        size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        if (len == 0 || c > 0xF4 || i + len > s.size()) return false;
        uint32_t cp = c & (0xFF >> (len + 1));
        for (size_t k = 1; k < len; k++) {
            const unsigned char b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = cp << 6 | (b & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000) ||
            (cp >= 0x80 && cp <= 0x9F))
            return false;
        i += len;
    }
    return true;
}

std::string pdf_of(unsigned pick, std::string_view font, std::string_view content) {
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>");
    const bool form = (pick & 8) != 0;
    const std::string annots = (pick & 16) != 0 ? " /Annots [9 0 R 9 0 R]" : "";
    b.obj(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F 5 0 R >> /XObject << /X 8 0 R "
             ">> >>" + annots + " >>");
    b.obj(9, "<< /Type /Annot /Subtype /Widget /Rect [0 99999999999 -5 1000] /AS /On /AP << /N << /On 8 0 R >> >> >>");
    b.stream(4, "", form ? std::string("BT /F 10 Tf 72 700 Td (a) Tj ET /X Do") : std::string(content));
    const std::string f(font);
    switch (pick & 7) {
        case 0:
            b.obj(5, "<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /ToUnicode 6 0 R /DescendantFonts [7 0 R] >>");
            break;
        case 1:
            b.obj(5, "<< /Type /Font /Subtype /Type0 /Encoding 6 0 R /ToUnicode 6 0 R /DescendantFonts [7 0 R] >>");
            break;
        case 2: b.obj(5, "<< /Type /Font /Subtype /Type1 /Encoding << /Differences " + f + " >> >>"); break;
        case 3:
            b.obj(5, "<< /Type /Font /Subtype /TrueType /ToUnicode 6 0 R /FontDescriptor << /Flags 4 >> >>");
            break;
        case 4:
            b.obj(5, "<< /Type /Font /Subtype /Type3 /FontMatrix [0.01 0 0 -0.01 0 0] /CharProcs << >> /FirstChar 0 "
                     "/Widths [1 2 3] /Encoding << /Differences " + f + " >> >>");
            break;
        default:
            b.obj(5, "<< /Type /Font /Subtype /Type0 /Encoding /Identity-V /DescendantFonts [<< /W " + f + " /DW 7 >>] >>");
            break;
    }
    b.stream(6, "", font);
    b.obj(7, "<< /Type /Font /Subtype /CIDFontType2 /DW 600 /W [1 [250 500] 10 20 300] >>");
    b.stream(8, "/Type /XObject /Subtype /Form /BBox [0 0 0 792] /Matrix [0 1 -1 0 300 -99999999999.5]",
             std::string(content) + "\n/X Do");
    b.xref_trailer("/Root 1 0 R");
    return b.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view in(reinterpret_cast<const char *>(data), size);
    const size_t cut = in.find("\xFF\xFE");
    std::string_view font = cut == std::string_view::npos ? std::string_view() : in.substr(0, cut);
    const std::string_view content = cut == std::string_view::npos ? in : in.substr(cut + 2);
    unsigned pick = 0;
    if (!font.empty()) {
        pick = static_cast<unsigned char>(font[0]);
        font.remove_prefix(1);
    }

    // The CMap reader and glyph names alone.
    quirecut::analysis::ToUnicodeMap m;
    m.parse(std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(font.data()), font.size()));
    std::u32string out;
    for (uint32_t code : {0u, 0x20u, 0x41u, 0xFFFFu, 0xFFFFFFFFu})
        for (int len = 1; len <= 4; len++) (void)m.lookup(code, len, &out);
    for (size_t k = 0; k < content.size(); k++) {
        uint32_t code = 0;
        int len = 0;
        const std::span<const uint8_t> s(reinterpret_cast<const uint8_t *>(content.data()), content.size());
        (void)quirecut::analysis::next_code(m.spaces, s, k, &code, &len);
        QFUZZ_TEXT_CHECK(len >= 1 && len <= 4 && k + static_cast<size_t>(len) <= content.size());
        if (k > 64) break;
    }
    (void)quirecut::analysis::glyph_name_unicode(font.substr(0, 64));

    const std::string pdf = pdf_of(pick, font, content);
    quirecut_doc *doc = quirecut_doc_new();
    QFUZZ_TEXT_CHECK(doc != nullptr);
    QFUZZ_TEXT_CHECK(quirecut_doc_open_memory(doc, pdf.data(), pdf.size(), "t.pdf", nullptr) == QUIRECUT_OK);
    char *text = nullptr;
    size_t len = 0;
    const quirecut_status st = quirecut_doc_page_text(doc, 1, &text, &len);
    QFUZZ_TEXT_CHECK(st == QUIRECUT_OK || st == QUIRECUT_E_NO_MEMORY);
    if (st == QUIRECUT_OK) {
        QFUZZ_TEXT_CHECK(text != nullptr && std::strlen(text) == len);
        // The budget may be passed by the last character and its line end.
        QFUZZ_TEXT_CHECK(len <= quirecut::text_max_page_text + 8);
        QFUZZ_TEXT_CHECK(clean_utf8(std::string_view(text, len)));
    }
    quirecut_free(text);
    quirecut_doc_free(doc);
    return 0;
}
