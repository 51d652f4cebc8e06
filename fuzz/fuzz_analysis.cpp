// libFuzzer target: page analysis of hostile images, through the document
// library's exports (quirecut_doc_open_memory, quirecut_doc_page_info,
// quirecut_doc_parse_pages with "blank").
//
// Each input becomes a one-page PDF whose page draws one image; the first
// twelve bytes choose the image dictionary, the rest is the image's data:
//   0  filter: none, FlateDecode (the data deflated here), FlateDecode on
//      the data as given, DCTDecode, CCITTFaxDecode, JBIG2Decode,
//      JPXDecode, [/FlateDecode /DCTDecode]; bit 3 with FlateDecode: the
//      data is a Deflate bomb (8 MiB of zeros) instead
//   1  colour space (device families, Indexed, ICCBased, Separation,
//      DeviceN, Lab, CalRGB, an image mask, none, a name that is absent)
//   2  /BitsPerComponent, including 0, 3 and 32
//   3-4, 5-6  /Width and /Height (big-endian); bits 4-7 of byte 7 swap in
//      0, negative, 65537, 2^31-1 or 10^12
//   7  bits 0-2: /Decode array (none, inverted, too long, too short, huge,
//      wide)
//   8  filter parameters: CCITT /K, /BlackIs1, /EncodedByteAlign, /Columns
//      not the width, /Rows left out; JBIG2 with /JBIG2Globals
//   9  bits 0-4: Form XObjects nested around the image (up to 31, past the
//      analysis' depth limit); bit 6: an inline image in the innermost
//      content; bit 7: the innermost form draws itself as well
//   10 bit 0: read barcodes; bit 1: judge through "blank" page selections;
//      bit 2: the image drawn 300 times
//   11 where the JBIG2 data splits into globals and page data
// Checks: every call returns, the open and the analysis succeed on a
// well-formed file, the record's fields stay in their ranges, a page with
// an image that was not judged is never blank, a "blank" selection (which
// stops decoding early) agrees with the page's whole analysis; time and memory are bounded
// by the decode budget, which libFuzzer's -timeout and -rss_limit_mb
// (fuzz/ci.sh) enforce.
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "pdf_builder.hpp"
#include "quirecut_doc.h"

namespace {

#define QFUZZ_ANALYSIS_CHECK(cond) \
    do {                            \
        if (!(cond)) std::abort();  \
    } while (0)

// 8 MiB of zeros, deflated once.
const std::string &deflate_bomb() {
    static const std::string bomb = qtest::zlib_compress(std::string(8u << 20, '\0'), 9);
    return bomb;
}

std::string dimension(unsigned value, unsigned pick) {
    switch (pick & 3) {
        case 0: return std::to_string(value);
        case 1: return value & 1 ? "65537" : "2147483647";
        case 2: return value & 1 ? "1000000000000" : std::to_string(value % 2048 + 1);
        default: return value & 1 ? "0" : "-5";
    }
}

std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string o = "<";
    for (unsigned char c : bytes) {
        o += digits[c >> 4];
        o += digits[c & 15];
    }
    return o + ">";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *in, size_t size) {
    if (size < 12) return 0;
    const uint8_t *h = in;
    std::string data(reinterpret_cast<const char *>(in + 12), size - 12);

    // Objects: 1 catalog, 2 pages, 3 page, 4 content, 5 image, 6 ICC
    // profile, 7 JBIG2 globals, 8 Indexed lookup, 10.. the forms.
    std::string dict = "/Type /XObject /Subtype /Image";
    const unsigned filter = h[0] & 7;
    static const char *filters[] = {"",
                                    "/Filter /FlateDecode",
                                    "/Filter /FlateDecode",
                                    "/Filter /DCTDecode",
                                    "/Filter /CCITTFaxDecode",
                                    "/Filter /JBIG2Decode",
                                    "/Filter /JPXDecode",
                                    "/Filter [/FlateDecode /DCTDecode]"};
    dict += " ";
    dict += filters[filter];
    if ((filter == 1 || filter == 2) && (h[0] & 8))
        data = deflate_bomb();
    else if (filter == 1 || filter == 7)
        data = qtest::zlib_compress(data);

    const unsigned cs = h[1] % 12;
    std::string lookup;
    switch (cs) {
        case 0: dict += " /ColorSpace /DeviceGray"; break;
        case 1: dict += " /ColorSpace /DeviceRGB"; break;
        case 2: dict += " /ColorSpace /DeviceCMYK"; break;
        case 3: {
            // A lookup shorter or longer than hival asks for, by h[1]'s top bits.
            const int hival = h[1] >> 4 << 4 | 15;
            lookup.assign(static_cast<size_t>((hival + 1) * 3 - (h[1] & 0x40 ? 7 : 0)), '\x80');
            dict += " /ColorSpace [/Indexed /DeviceRGB " + std::to_string(h[1] & 0x80 ? 300 : hival) + " " +
                    (h[1] & 0x20 ? "8 0 R" : hex(lookup)) + "]";
            break;
        }
        case 4: dict += " /ColorSpace [/ICCBased 6 0 R]"; break;
        case 5: dict += " /ColorSpace [/Separation /Spot /DeviceCMYK 9 0 R]"; break;
        case 6: dict += " /ColorSpace [/DeviceN [/C /M /Y /K /Spot] /DeviceCMYK 9 0 R]"; break;
        case 7: dict += " /ColorSpace [/Lab << /WhitePoint [0.95 1 1.09] /Range [-100 100 -100 100] >>]"; break;
        case 8: dict += " /ColorSpace [/CalRGB << /WhitePoint [0.95 1 1.09] >>]"; break;
        case 9: dict += h[1] & 0x10 ? " /ImageMask true" : " /ImageMask true /ColorSpace /DeviceRGB"; break;
        case 10: break;
        default: dict += " /ColorSpace /Absent"; break;
    }
    static const int bpcs[] = {1, 2, 4, 8, 16, 0, 3, 32};
    dict += " /BitsPerComponent " + std::to_string(bpcs[h[2] & 7]);
    const unsigned w = unsigned{h[3]} << 8 | h[4], ht = unsigned{h[5]} << 8 | h[6];
    dict += " /Width " + dimension(w, h[7] >> 4) + " /Height " + dimension(ht, h[7] >> 6);
    static const char *decodes[] = {"", " /Decode [1 0]", " /Decode [0 1 0 1 0 1 0 1 0 1 0 1]", " /Decode [0]",
                                    " /Decode [1e300 -1e300 0 1 0 1 0 1]", " /Decode [0 255 0 255 0 255 0 255]",
                                    " /Decode [/Foo (x)]", " /Decode 7"};
    dict += decodes[h[7] & 7];
    if (filter == 4) {
        static const char *ks[] = {"-1", "0", "1", "-7"};
        dict += " /DecodeParms << /K ";
        dict += ks[h[8] & 3];
        if (h[8] & 4) dict += " /BlackIs1 true";
        if (h[8] & 8) dict += " /EncodedByteAlign true";
        dict += " /Columns " + (h[8] & 16 ? std::to_string(w * 2 + 1) : dimension(w, h[7] >> 4));
        if (!(h[8] & 32)) dict += " /Rows " + dimension(ht, h[7] >> 6);
        dict += " >>";
    }
    std::string globals;
    if (filter == 5 && (h[8] & 1)) {
        const size_t cut = data.size() * h[11] / 255;
        globals = data.substr(0, cut);
        data.erase(0, cut);
        dict += " /DecodeParms << /JBIG2Globals 7 0 R >>";
    }

    // The content that draws the image: the XObject, or an inline image.
    const int depth = h[9] & 31;
    const bool inline_image = (h[9] & 64) != 0, self_draw = (h[9] & 128) != 0;
    const int draws = h[10] & 4 ? 300 : 1;
    std::string draw;
    for (int i = 0; i < draws; i++) draw += "q 400 0 0 500 100 100 cm /Im Do Q\n";
    if (inline_image) {
        // Inline images take abbreviations and a direct colour space only.
        std::string idict = "/W " + dimension(w, h[7] >> 4) + " /H " + dimension(ht, h[7] >> 6) + " /BPC " +
                            std::to_string(bpcs[h[2] & 7]) + (cs == 1 ? " /CS /RGB" : cs == 9 ? " /IM true" : " /CS /G");
        if (filter == 1 || filter == 2) idict += " /F /Fl";
        if (filter == 3) idict += " /F /DCT";
        if (filter == 4) idict += " /F /CCF /DP << /K -1 /Columns " + dimension(w, h[7] >> 4) + " >>";
        draw = "q 400 0 0 500 100 100 cm BI " + idict + " ID " + data + " EI Q\n";
    }
    if (self_draw && depth > 0) draw += "/Self Do\n";

    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    const std::string first_form = depth > 0 ? "/Fm 10 0 R" : "/Im 5 0 R";
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /XObject << " +
                 first_form + " >> >> >>");
    b.stream(4, "", depth > 0 ? "q /Fm Do Q" : draw);
    b.stream(5, dict, data);
    b.stream(6, "/N " + std::to_string(h[1] >> 4 & 7), "");
    b.stream(7, "", globals);
    b.stream(8, "", lookup);
    b.obj(9, "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0 0 1] /N 1 >>");
    for (int k = 0; k < depth; k++) {
        const int num = 10 + k;
        const bool innermost = k == depth - 1;
        std::string res = innermost ? "<< /XObject << /Im 5 0 R /Self " + std::to_string(num) + " 0 R >> >>"
                                    : "<< /XObject << /Fm " + std::to_string(num + 1) + " 0 R >> >>";
        b.stream(num, "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources " + res,
                 innermost ? draw : "q /Fm Do Q");
    }
    b.xref_trailer("/Root 1 0 R");
    const std::string pdf = b.str();

    quirecut_doc *doc = quirecut_doc_new();
    if (doc == nullptr) return 0;
    QFUZZ_ANALYSIS_CHECK(quirecut_doc_open_memory(doc, pdf.data(), pdf.size(), "fuzz.pdf", nullptr) == QUIRECUT_OK);
    quirecut_analysis_options ao;
    quirecut_analysis_options_init(&ao);
    ao.barcodes = h[10] & 1;
    if (h[10] & 2) {
        // "blank" and "nonblank" select complementary pages.
        int32_t *pages = nullptr;
        size_t n_blank = 0, n_marked = 0;
        char *message = nullptr;
        const quirecut_status sb = quirecut_doc_parse_pages(doc, "blank", &ao, &pages, &n_blank, &message);
        quirecut_free(pages);
        quirecut_free(message);
        pages = nullptr;
        message = nullptr;
        const quirecut_status sn = quirecut_doc_parse_pages(doc, "nonblank", &ao, &pages, &n_marked, &message);
        quirecut_free(pages);
        quirecut_free(message);
        // A selection of no pages is refused, so exactly one succeeds.
        QFUZZ_ANALYSIS_CHECK((sb == QUIRECUT_OK) != (sn == QUIRECUT_OK));
        QFUZZ_ANALYSIS_CHECK((sb == QUIRECUT_OK ? n_blank : n_marked) == 1);
        // The selection judges alone, its decoders stopping early; the
        // page's whole analysis must come to the same judgement.
        quirecut_page_info info;
        std::memset(&info, 0, sizeof info);
        info.struct_size = sizeof info;
        ao.barcodes = 0;
        QFUZZ_ANALYSIS_CHECK(quirecut_doc_page_info(doc, 1, &ao, &info) == QUIRECUT_OK);
        QFUZZ_ANALYSIS_CHECK((info.blank != 0) == (sb == QUIRECUT_OK));
        quirecut_page_info_free(&info);
    } else {
        quirecut_page_info info;
        std::memset(&info, 0, sizeof info);
        info.struct_size = sizeof info;
        QFUZZ_ANALYSIS_CHECK(quirecut_doc_page_info(doc, 1, &ao, &info) == QUIRECUT_OK);
        QFUZZ_ANALYSIS_CHECK(std::isfinite(info.ink_ratio) && info.ink_ratio >= 0 && info.ink_ratio <= 1);
        QFUZZ_ANALYSIS_CHECK(info.images_judged >= 0 && info.images_unjudged >= 0);
        if (info.images_unjudged > 0) QFUZZ_ANALYSIS_CHECK(!info.blank && info.note_count > 0);
        QFUZZ_ANALYSIS_CHECK(info.barcode_count <= 64 && (info.barcode_count == 0 || ao.barcodes));
        for (size_t k = 0; k < info.barcode_count; k++)
            QFUZZ_ANALYSIS_CHECK(info.barcodes[k].type != nullptr && info.barcodes[k].text != nullptr &&
                                 std::strlen(info.barcodes[k].text) <= 4096);
        for (size_t k = 0; k < info.note_count; k++) QFUZZ_ANALYSIS_CHECK(info.notes[k] != nullptr);
        quirecut_page_info_free(&info);
    }
    quirecut_doc_free(doc);
    return 0;
}
