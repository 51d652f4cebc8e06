// Page analysis on scanned-like pages made at test time (Ghostscript,
// libtiff's tiff2pdf, qrencode, zint) and vector pages: blank judgement,
// ink, barcodes, the hard cases where no marked page may be called blank,
// and splits of a generated batch at blank and QR separator sheets, judged
// with qpdf --check and pdftotext.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <openjpeg.h>
#include <tiffio.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "oracles.hpp"
#include "pdf_builder.hpp"
#include "quirecut_doc.h"
#include "scan_fixtures.hpp"

namespace {

using qtest::run_command;
using qtest::shell_quote;
using qtest::Raster;
using qtest::blank_raster;
using qtest::draw_qr;
using qtest::letter_raster;

std::string make_dir() {
    char tmpl[] = "/tmp/quirecut-analysis-XXXXXX";
    const char *d = mkdtemp(tmpl);
    return d == nullptr ? std::string() : std::string(d);
}

void write_file(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Renders PostScript to a one-bit G4 scan (tiff2pdf) or an 8-bit gray LZW scan.
bool scan(const std::string &dir, const std::string &ps, const std::string &pdf, bool g4, int dpi = 150) {
    write_file(dir + "/in.ps", "%!PS\n" + ps);
    const std::string dev = g4 ? "tiffg4" : "tiffgray";
    std::string cmd = "cd " + shell_quote(dir) + " && gs -q -dNOPAUSE -dBATCH -dNOSAFER -sDEVICE=" + dev + " -r" +
                      std::to_string(dpi) + " -sOutputFile=s.tif in.ps";
    cmd += g4 ? " && tiff2pdf -o " + shell_quote(pdf) + " s.tif" : " && tiffcp -c lzw s.tif l.tif && tiff2pdf -o " + shell_quote(pdf) + " l.tif";
    return run_command(cmd + " >/dev/null 2>&1") == 0;
}

struct Info {
    bool ok = false, blank = false;
    double ink = 0;
    int unjudged = 0;
    std::vector<std::string> codes;
    std::vector<std::string> notes;  // the reasons images were not judged
};

Info page_info(const std::string &pdf, int page) {
    Info r;
    quirecut_doc *doc = quirecut_doc_new();
    if (quirecut_doc_open_file(doc, pdf.c_str(), nullptr) == QUIRECUT_OK) {
        quirecut_page_info info{};
        info.struct_size = sizeof info;
        if (quirecut_doc_page_info(doc, page, nullptr, &info) == QUIRECUT_OK) {
            r.ok = true;
            r.blank = info.blank != 0;
            r.ink = info.ink_ratio;
            r.unjudged = info.images_unjudged;
            for (size_t k = 0; k < info.barcode_count; k++) r.codes.push_back(info.barcodes[k].text);
            for (size_t k = 0; k < info.note_count; k++) r.notes.push_back(info.notes[k]);
            quirecut_page_info_free(&info);
        }
    }
    quirecut_doc_free(doc);
    return r;
}

// ---- scans made in memory: gray rasters coded as JPEG (libjpeg), CCITT
// G4 (libtiff) or JPEG 2000 (OpenJPEG), placed on pages by PdfBuilder ----

std::string encode_jpeg(const Raster &r, int quality = 85) {
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    unsigned char *buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = static_cast<JDIMENSION>(r.w);
    c.image_height = static_cast<JDIMENSION>(r.h);
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<uint8_t *>(r.px.data()) + static_cast<size_t>(c.next_scanline) * static_cast<size_t>(r.w);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    std::string out(reinterpret_cast<const char *>(buf), size);
    std::free(buf);
    jpeg_destroy_compress(&c);
    return out;
}

// The raster thresholded at 128 and coded as one G4 strip (through a TIFF
// file at tmp, min-is-white: the codec's black runs are the dark pixels).
std::string encode_g4(const Raster &r, const std::string &tmp) {
    TIFF *t = TIFFOpen(tmp.c_str(), "w");
    if (t == nullptr) return {};
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(r.w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(r.h));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(r.h));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    std::vector<uint8_t> row(static_cast<size_t>((r.w + 7) / 8));
    for (int y = 0; y < r.h; y++) {
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < r.w; x++)
            if (r.px[static_cast<size_t>(y * r.w + x)] < 128) row[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
        TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0);
    }
    TIFFClose(t);
    t = TIFFOpen(tmp.c_str(), "r");
    if (t == nullptr) return {};
    uint64_t *counts = nullptr;
    TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts);
    std::string out(counts == nullptr ? 0 : static_cast<size_t>(counts[0]), '\0');
    if (!out.empty()) TIFFReadRawStrip(t, 0, out.data(), static_cast<tmsize_t>(out.size()));
    TIFFClose(t);
    return out;
}

// An image XObject's dictionary entries and data for a raster coded as
// JPEG (jpeg) or G4.
struct Coded {
    std::string dict, data;
};
Coded code_raster(const Raster &r, bool jpeg, const std::string &tmp) {
    const std::string size = "/Width " + std::to_string(r.w) + " /Height " + std::to_string(r.h);
    if (jpeg) return {"/Type /XObject /Subtype /Image " + size + " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode", encode_jpeg(r)};
    return {"/Type /XObject /Subtype /Image " + size + " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode "
            "/DecodeParms << /K -1 /Columns " + std::to_string(r.w) + " /Rows " + std::to_string(r.h) + " >>",
            encode_g4(r, tmp)};
}

// A document of A4 pages, each drawing its image over the whole page and,
// when given, a line of invisible text (rendering mode 3, as a scan's
// recognised text lies under its image) that pdftotext reads back.
struct ScanPage {
    Coded image;
    std::string text;
    std::string placement = "595 0 0 842 0 0";
};
// `streams` are more stream objects (number, data) for the images to
// refer to, numbered past the pages' objects.
std::string scan_document(const std::vector<ScanPage> &pages,
                          const std::vector<std::pair<int64_t, std::string>> &streams = {}) {
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (size_t i = 0; i < pages.size(); i++) kids += std::to_string(4 + 3 * i) + " 0 R ";
    b.obj(2, "<< /Type /Pages /Count " + std::to_string(pages.size()) + " /Kids [" + kids + "] >>");
    b.obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (size_t i = 0; i < pages.size(); i++) {
        const int64_t page = static_cast<int64_t>(4 + 3 * i);
        b.obj(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /Im0 " +
                        std::to_string(page + 2) + " 0 R >> /Font << /F1 3 0 R >> >> /Contents " + std::to_string(page + 1) +
                        " 0 R >>");
        std::string content = "q " + pages[i].placement + " cm /Im0 Do Q";
        if (!pages[i].text.empty()) content += " BT 3 Tr /F1 12 Tf 40 800 Td (" + pages[i].text + ") Tj ET";
        b.stream(page + 1, "", content);
        b.stream(page + 2, pages[i].image.dict, pages[i].image.data);
    }
    for (const auto &[num, data] : streams) b.stream(num, "", data);
    b.xref_trailer("/Root 1 0 R");
    return b.str();
}

// The share of dark pixels (luminance below 128) of a PPM (P6) render.
double ppm_dark_share(const std::string &ppm) {
    int w = 0, h = 0, maxv = 0, used = 0;
    if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &w, &h, &maxv, &used) != 3 || w <= 0 || h <= 0) return -1;
    const size_t start = static_cast<size_t>(used) + 1;
    if (ppm.size() < start + static_cast<size_t>(w * h * 3)) return -1;
    size_t dark = 0;
    for (size_t i = 0; i < static_cast<size_t>(w * h); i++) {
        const auto *p = reinterpret_cast<const uint8_t *>(ppm.data() + start + 3 * i);
        dark += 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2] < 128;
    }
    return static_cast<double>(dark) / (static_cast<double>(w) * h);
}

// ---- a JBIG2 writer for the fixtures: the MQ arithmetic coder, integer
// and symbol ID coding, a symbol dictionary (for /JBIG2Globals) and an
// immediate text region placing its symbols on a page ----

class MqEncoder {
public:
    // Codes bit d in context cx.
    void encode(uint8_t *cx, int d) {
        int i = *cx & 0x7F, mps = *cx >> 7;
        const uint32_t qe = kQe[i].qe;
        a_ -= qe;
        if (d == mps) {
            if ((a_ & 0x8000) == 0) {
                if (a_ < qe) a_ = qe;
                else c_ += qe;
                i = kQe[i].nmps;
                renorm();
            } else {
                c_ += qe;
            }
        } else {
            if (a_ < qe) c_ += qe;
            else a_ = qe;
            if (kQe[i].sw) mps = 1 - mps;
            i = kQe[i].nlps;
            renorm();
        }
        *cx = static_cast<uint8_t>(i | (mps << 7));
    }
    // The coded bytes, flushed and ended with the marker 0xFF 0xAC.
    std::string finish() {
        const uint32_t temp = c_ + a_;
        c_ |= 0xFFFF;
        if (c_ >= temp) c_ -= 0x8000;
        c_ <<= ct_;
        byte_out();
        c_ <<= ct_;
        byte_out();
        std::string out(out_.begin() + 1, out_.end());  // without the byte before the start
        if (out.empty() || static_cast<uint8_t>(out.back()) != 0xFF) out.push_back('\xFF');
        out.push_back('\xAC');
        return out;
    }

private:
    struct Q {
        uint16_t qe;
        uint8_t nmps, nlps, sw;
    };
    static constexpr Q kQe[47] = {
        {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},  {0x0521, 5, 29, 0},
        {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},  {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0},
        {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0}, {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1},
        {0x5401, 16, 14, 0}, {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
        {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0}, {0x1C01, 25, 22, 0},
        {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0}, {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0},
        {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0}, {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0},
        {0x02A1, 36, 33, 0}, {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
        {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0}, {0x0005, 45, 42, 0},
        {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0}};
    void renorm() {
        do {
            a_ <<= 1;
            c_ <<= 1;
            if (--ct_ == 0) byte_out();
        } while ((a_ & 0x8000) == 0);
    }
    void byte_out() {
        uint8_t &b = out_.back();
        if (b == 0xFF) {
            out_.push_back(static_cast<uint8_t>(c_ >> 20));
            c_ &= 0xFFFFF;
            ct_ = 7;
        } else if (c_ < 0x8000000) {
            out_.push_back(static_cast<uint8_t>(c_ >> 19));
            c_ &= 0x7FFFF;
            ct_ = 8;
        } else {
            b++;
            if (b == 0xFF) {
                c_ &= 0x7FFFFFF;
                out_.push_back(static_cast<uint8_t>(c_ >> 20));
                c_ &= 0xFFFFF;
                ct_ = 7;
            } else {
                out_.push_back(static_cast<uint8_t>(c_ >> 19));
                c_ &= 0x7FFFF;
                ct_ = 8;
            }
        }
    }
    uint32_t a_ = 0x8000, c_ = 0;
    int ct_ = 12;
    std::vector<uint8_t> out_{0};  // the byte before the start, dropped
};

// An integer coder's 512 contexts (IADH, IADW, IAEX, IADT, IAFS, IADS).
struct IntContexts {
    uint8_t cx[512] = {};
};
// Codes v (or, with oob, the out-of-band value).
void encode_int(MqEncoder *mq, IntContexts *ic, int64_t v, bool oob = false) {
    int prev = 1;
    auto bit = [&](int b) {
        mq->encode(&ic->cx[prev], b);
        prev = prev & 0x100 ? (((prev << 1) | b) & 0x1FF) | 0x100 : (prev << 1) | b;
    };
    const int64_t a = v < 0 ? -v : v;
    bit(oob || v < 0);
    struct Range {
        int64_t below;
        int prefix_len, prefix, bits;
        int64_t offset;
    } ranges[] = {{4, 1, 0, 2, 0}, {20, 2, 2, 4, 4}, {84, 3, 6, 6, 20}, {340, 4, 14, 8, 84}, {4436, 5, 30, 12, 340}, {INT64_MAX, 5, 31, 32, 4436}};
    const Range &r = *std::find_if(std::begin(ranges), std::end(ranges), [&](const Range &x) { return oob ? true : a < x.below; });
    for (int k = r.prefix_len - 1; k >= 0; k--) bit((r.prefix >> k) & 1);
    for (int k = r.bits - 1; k >= 0; k--) bit(static_cast<int>(((oob ? 0 : a - r.offset) >> k) & 1));
}

// A bitmap of 0 (white) and 1 (black) pixels.
struct Bitmap {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    int at(int x, int y) const { return x < 0 || y < 0 || x >= w || y >= h ? 0 : px[static_cast<size_t>(y * w + x)]; }
};

// Generic region coding, template 0, the adaptive pixels at their nominal
// places (3,-1), (-3,-1), (2,-2), (-2,-2), contexts shared across calls.
void encode_generic(MqEncoder *mq, std::vector<uint8_t> *gb, const Bitmap &b) {
    for (int y = 0; y < b.h; y++)
        for (int x = 0; x < b.w; x++) {
            const int cx = b.at(x - 1, y) | b.at(x - 2, y) << 1 | b.at(x - 3, y) << 2 | b.at(x - 4, y) << 3 |
                           b.at(x + 3, y - 1) << 4 | b.at(x + 2, y - 1) << 5 | b.at(x + 1, y - 1) << 6 |
                           b.at(x, y - 1) << 7 | b.at(x - 1, y - 1) << 8 | b.at(x - 2, y - 1) << 9 |
                           b.at(x - 3, y - 1) << 10 | b.at(x + 2, y - 2) << 11 | b.at(x + 1, y - 2) << 12 |
                           b.at(x, y - 2) << 13 | b.at(x - 1, y - 2) << 14 | b.at(x - 2, y - 2) << 15;
            mq->encode(&(*gb)[static_cast<size_t>(cx)], b.at(x, y));
        }
}

std::string be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
// A segment: header (number, type, the segments it refers to, page) and data.
std::string segment(uint32_t number, int type, const std::vector<uint8_t> &refers, int page, const std::string &data) {
    std::string s = be32(number);
    s.push_back(static_cast<char>(type));
    s.push_back(static_cast<char>(refers.size() << 5));
    for (uint8_t r : refers) s.push_back(static_cast<char>(r));
    s.push_back(static_cast<char>(page));
    return s + be32(static_cast<uint32_t>(data.size())) + data;
}

// A symbol dictionary (segment 0, no page) exporting the symbols, all of
// one height class per distinct height, in the order given (which must
// have nondecreasing heights).
std::string symbol_dictionary(const std::vector<Bitmap> &symbols) {
    MqEncoder mq;
    IntContexts dh, dw, ex;
    std::vector<uint8_t> gb(65536);
    int height = 0;
    for (size_t i = 0; i < symbols.size();) {
        encode_int(&mq, &dh, symbols[i].h - height);
        height = symbols[i].h;
        int width = 0;
        for (; i < symbols.size() && symbols[i].h == height; i++) {
            encode_int(&mq, &dw, symbols[i].w - width);
            width = symbols[i].w;
            encode_generic(&mq, &gb, symbols[i]);
        }
        encode_int(&mq, &dw, 0, true);
    }
    encode_int(&mq, &ex, 0);  // none of the (no) input symbols, then all new ones exported
    encode_int(&mq, &ex, static_cast<int64_t>(symbols.size()));
    std::string data = {0, 0};  // arithmetic, template 0
    for (int v : {3, -1, -3, -1, 2, -2, -2, -2}) data.push_back(static_cast<char>(v));
    data += be32(static_cast<uint32_t>(symbols.size())) + be32(static_cast<uint32_t>(symbols.size()));
    return segment(0, 0, {}, 0, data + mq.finish());
}

// A page's segments: its information and an immediate text region
// placing symbols (index, top-left x, y; one strip per distinct y, in
// increasing x within it) from the dictionary of segment 0.
struct Placed {
    int id, x, y;
};
std::string text_page(int w, int h, const std::vector<Bitmap> &symbols, std::vector<Placed> placed) {
    std::string info = be32(static_cast<uint32_t>(w)) + be32(static_cast<uint32_t>(h)) + be32(0) + be32(0);
    info += std::string(1, '\0') + std::string(2, '\0');
    std::sort(placed.begin(), placed.end(), [](const Placed &a, const Placed &b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    MqEncoder mq;
    IntContexts dt, fs, ds;
    int len = 0;
    while ((size_t{1} << len) < symbols.size()) len++;
    std::vector<uint8_t> iaid(size_t{2} << len);
    encode_int(&mq, &dt, 0);  // STRIPT 0
    int64_t stript = 0, firsts = 0;
    for (size_t i = 0; i < placed.size();) {
        encode_int(&mq, &dt, placed[i].y - stript);
        stript = placed[i].y;
        int64_t curs = 0;
        for (bool first = true; i < placed.size() && placed[i].y == stript; i++, first = false) {
            if (first) {
                encode_int(&mq, &fs, placed[i].x - firsts);
                firsts = placed[i].x;
            } else {
                encode_int(&mq, &ds, placed[i].x - curs);
            }
            int prev = 1;
            for (int k = len - 1; k >= 0; k--) {
                const int b = (placed[i].id >> k) & 1;
                mq.encode(&iaid[static_cast<size_t>(prev)], b);
                prev = (prev << 1) | b;
            }
            curs = placed[i].x + symbols[static_cast<size_t>(placed[i].id)].w - 1;
        }
        encode_int(&mq, &ds, 0, true);  // the strip ends
    }
    std::string region = be32(static_cast<uint32_t>(w)) + be32(static_cast<uint32_t>(h)) + be32(0) + be32(0) + std::string(1, '\0');
    region.push_back(0);
    region.push_back(0x10);  // REFCORNER top left; arithmetic, one strip, OR
    region += be32(static_cast<uint32_t>(placed.size()));
    return segment(1, 48, {}, 1, info) + segment(2, 6, {0}, 1, region + mq.finish());
}

// Every page's blank judgement, in page order; empty when the file cannot
// be opened or a page cannot be analysed.
std::vector<bool> blank_flags(const std::string &pdf) {
    std::vector<bool> r;
    quirecut_doc *doc = quirecut_doc_new();
    if (quirecut_doc_open_file(doc, pdf.c_str(), nullptr) == QUIRECUT_OK) {
        quirecut_analysis_options ao;
        quirecut_analysis_options_init(&ao);
        ao.barcodes = 0;
        for (int32_t p = 1; p <= quirecut_doc_page_count(doc); p++) {
            quirecut_page_info info{};
            info.struct_size = sizeof info;
            if (quirecut_doc_page_info(doc, p, &ao, &info) != QUIRECUT_OK) {
                r.clear();
                break;
            }
            r.push_back(info.blank != 0);
            quirecut_page_info_free(&info);
        }
    }
    quirecut_doc_free(doc);
    return r;
}

#define NEED_SCAN_TOOLS()        \
    QC_NEED_TOOL("gs");          \
    QC_NEED_TOOL("tiff2pdf");    \
    QC_NEED_TOOL("qrencode");    \
    QC_NEED_TOOL("zint");        \
    QC_NEED_TOOL("qpdf");        \
    QC_NEED_TOOL("pdftotext")

const char *kText =
    "/Helvetica findfont 20 scalefont setfont 0 1 15 { /i exch def 72 720 i 28 mul sub moveto "
    "(Dear customer, this letter has a few lines of text) show } for showpage\n";

// Pages that must not be judged blank, and pages that must.
TEST(PageAnalysis, HardCases) {
    NEED_SCAN_TOOLS();
    const std::string dir = make_dir();
    ASSERT_FALSE(dir.empty());
    struct Case {
        const char *name;
        std::string ps;
        bool g4;
        bool blank;
    } cases[] = {
        {"letter scan G4", kText, true, false},
        {"letter scan gray", kText, false, false},
        {"empty scan", "showpage\n", true, true},
        // Speckles and a light edge: a blank sheet as a scanner sees it.
        {"noisy blank with a faint edge",
         "0.85 setgray 4 setlinewidth 2 0 moveto 2 792 lineto stroke 0 setgray "
         "0 1 30 { /i exch def i 19 mul 37 add i 23 mul 50 add 0.7 0.7 rectfill } for showpage\n",
         false, true},
        // A small signature alone on the page: 60 x 20 points of strokes.
        {"small signature",
         "3 setlinewidth 400 100 moveto 0 1 12 { /i exch def 400 i 8 mul add 100 i 2 mod 30 mul add lineto } for stroke showpage\n",
         false, false},
        // A faint pencil scan: grey writing just dark enough to count.
        {"faint pencil",
         "0.45 setgray /Helvetica findfont 20 scalefont setfont 0 1 15 { /i exch def 72 720 i 28 mul sub moveto "
         "(pencil notes written lightly across the whole page) show } for showpage\n",
         false, false},
        // White text on a dark block.
        {"white text on a dark image",
         "0.1 setgray 72 500 400 200 rectfill 1 setgray /Helvetica findfont 30 scalefont setfont 100 600 moveto "
         "(WHITE ON DARK) show showpage\n",
         false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pdf = dir + "/case.pdf";
        ASSERT_TRUE(scan(dir, c.ps, pdf, c.g4));
        const Info i = page_info(pdf, 1);
        ASSERT_TRUE(i.ok);
        EXPECT_EQ(i.blank, c.blank) << "ink " << i.ink;
    }
    // An image of a made-up filter cannot be judged: the page is not blank.
    {
        const std::string pdf = dir + "/odd.pdf";
        std::string img = "<< /Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray "
                          "/BitsPerComponent 8 /Filter /MadeUpDecode /Length 4 >>\nstream\nabcd\nendstream";
        std::string content = "q 612 0 0 792 0 0 cm /Im0 Do Q";
        std::vector<std::string> objs = {
            "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im0 5 0 R >> >> "
            "/Contents 4 0 R >>",
            "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream", img};
        std::string out = "%PDF-1.4\n";
        std::vector<size_t> offs;
        for (size_t k = 0; k < objs.size(); k++) {
            offs.push_back(out.size());
            out += std::to_string(k + 1) + " 0 obj\n" + objs[k] + "\nendobj\n";
        }
        const size_t x = out.size();
        out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
        for (size_t o : offs) {
            char b[32];
            std::snprintf(b, sizeof b, "%010zu 00000 n \n", o);
            out += b;
        }
        out += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
               std::to_string(x) + "\n%%EOF\n";
        write_file(pdf, out);
        const Info i = page_info(pdf, 1);
        ASSERT_TRUE(i.ok);
        EXPECT_FALSE(i.blank);
        EXPECT_EQ(i.unjudged, 1);
        ASSERT_EQ(i.notes.size(), 1u);
        EXPECT_NE(i.notes[0].find("/MadeUpDecode"), std::string::npos) << i.notes[0];
    }
    run_command("rm -rf " + shell_quote(dir));
}

// One page drawing one image (dictionary entries and data) with a
// placement, after `before` in its content; `before` alone when the image
// dictionary is empty.
std::string one_image_page(const std::string &dict, const std::string &data, const std::string &placement,
                           const std::string &before = "") {
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /Im0 5 0 R >> "
             "/Font << /F1 6 0 R >> >> /Contents 4 0 R >>");
    b.stream(4, "", before + (dict.empty() ? "" : " q " + placement + " cm /Im0 Do Q"));
    b.stream(5, dict.empty() ? "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8" : dict,
             dict.empty() ? std::string("\xff") : data);
    b.obj(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.xref_trailer("/Root 1 0 R");
    return b.str();
}

// The raster's pixels as bytes (8 bits) or packed rows of one bit, a bit
// set where `set` holds.
std::string samples8(const Raster &r, const std::function<uint8_t(uint8_t)> &map) {
    std::string out;
    for (uint8_t v : r.px) out.push_back(static_cast<char>(map(v)));
    return out;
}
std::string samples1(const Raster &r, const std::function<bool(uint8_t)> &set) {
    std::string out;
    for (int y = 0; y < r.h; y++) {
        uint8_t acc = 0;
        for (int x = 0; x < r.w; x++) {
            if (set(r.px[static_cast<size_t>(y * r.w + x)])) acc |= static_cast<uint8_t>(0x80 >> (x % 8));
            if (x % 8 == 7 || x + 1 == r.w) {
                out.push_back(static_cast<char>(acc));
                acc = 0;
            }
        }
    }
    return out;
}

// Pages made here whose marks are only images read through /Decode, a
// stencil mask, an indexed palette, or faint ink near the threshold; each
// with its counterpart that pdftoppm shows empty (or, for the threshold,
// just under it). pdftoppm's render must agree that the page shows marks.
TEST(PageAnalysis, ImagesReadAsTheyPaint) {
    QC_NEED_TOOL("pdftoppm");
    const std::string dir = make_dir();
    ASSERT_FALSE(dir.empty());
    const int W = 200, H = 283;
    const std::string full = "595 0 0 842 0 0";
    // Writing: lines of dark strokes; and nothing.
    const Raster writing = letter_raster(W, H, 6, 5, 255);
    const Raster empty(W, H, 255);
    // Faint pencil dots spread evenly, no cell dense: 1 in 167 pixels dark
    // (0.60 %, just over the threshold of 0.5 %) and 1 in 250 (0.40 %).
    auto dots = [&](int every) {
        Raster r(W, H, 250);
        for (int i = 0; i < W * H; i += every) r.px[static_cast<size_t>(i)] = 110;
        return r;
    };
    const Raster over = dots(167), under = dots(250);
    // A signature alone: a small image of strokes placed 90 x 30 points.
    Raster sig(120, 40, 255);
    for (int x = 4; x < 116; x++) sig.rect(x, 20 + static_cast<int>(12 * std::sin(x / 6.0)), 2, 3, 10);
    const std::string size = "/Width " + std::to_string(W) + " /Height " + std::to_string(H);
    auto gray8 = [](uint8_t v) { return v; };
    struct Case {
        const char *name;
        std::string dict, data, placement, before;
        bool blank;
        double ink;  // the ink expected, when it is a threshold case (else -1)
    } cases[] = {
        {"signature image alone", "/Type /XObject /Subtype /Image /Width 120 /Height 40 /ColorSpace /DeviceGray /BitsPerComponent 8",
         samples8(sig, gray8), "90 0 0 30 400 100", "", false, -1},
        {"faint pencil over the threshold", "/Type /XObject /Subtype /Image " + size + " /ColorSpace /DeviceGray /BitsPerComponent 8",
         samples8(over, gray8), full, "", false, over.dark_share()},
        {"faint pencil under the threshold", "/Type /XObject /Subtype /Image " + size + " /ColorSpace /DeviceGray /BitsPerComponent 8",
         samples8(under, gray8), full, "", true, under.dark_share()},
        {"vector text only", "", "", full, "BT /F1 12 Tf 72 700 Td (Only text here) Tj ET", false, -1},
        {"Decode [1 0]: 1 bits are black", "/Type /XObject /Subtype /Image " + size + " /ColorSpace /DeviceGray /BitsPerComponent 1 /Decode [1 0]",
         samples1(writing, [](uint8_t v) { return v < 128; }), full, "", false, -1},
        {"Decode [1 0]: all 0 bits, white", "/Type /XObject /Subtype /Image " + size + " /ColorSpace /DeviceGray /BitsPerComponent 1 /Decode [1 0]",
         samples1(empty, [](uint8_t v) { return v < 128; }), full, "", true, -1},
        {"stencil mask painted black", "/Type /XObject /Subtype /Image " + size + " /ImageMask true",
         samples1(writing, [](uint8_t v) { return v >= 128; }), full, "0 g", false, -1},
        {"stencil mask painting nothing", "/Type /XObject /Subtype /Image " + size + " /ImageMask true",
         samples1(empty, [](uint8_t v) { return v >= 128; }), full, "0 g", true, -1},
        {"stencil mask painted white", "/Type /XObject /Subtype /Image " + size + " /ImageMask true",
         samples1(writing, [](uint8_t v) { return v >= 128; }), full, "1 g", true, -1},
        {"indexed: index 1 black", "/Type /XObject /Subtype /Image " + size +
                                       " /ColorSpace [/Indexed /DeviceRGB 1 <FFFFFF000000>] /BitsPerComponent 8",
         samples8(writing, [](uint8_t v) { return static_cast<uint8_t>(v < 128); }), full, "", false, -1},
        {"indexed: all index 0, white", "/Type /XObject /Subtype /Image " + size +
                                            " /ColorSpace [/Indexed /DeviceRGB 1 <FFFFFF000000>] /BitsPerComponent 8",
         samples8(empty, [](uint8_t) { return uint8_t{0}; }), full, "", true, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pdf = dir + "/case.pdf";
        write_file(pdf, one_image_page(c.dict, c.data, c.placement, c.before));
        const Info i = page_info(pdf, 1);
        ASSERT_TRUE(i.ok);
        EXPECT_EQ(i.blank, c.blank) << "ink " << i.ink;
        EXPECT_EQ(i.unjudged, 0);
        if (c.ink >= 0) {
            EXPECT_NEAR(i.ink, c.ink, 1e-9);
        }
        const std::vector<std::string> render = qtest::render_pages(pdf, 72);
        ASSERT_EQ(render.size(), 1u);
        const double shown = ppm_dark_share(render[0]);
        EXPECT_EQ(shown > 0, !c.blank || c.ink >= 0) << "pdftoppm's dark share " << shown;
    }
    // A text rendering mode past any int: readers differ (poppler paints
    // mode 8 and not -1, MuPDF neither), so the text counts as shown and
    // the page is kept.
    for (const char *mode : {"99999999999999999999999", "-99999999999999999999999", "8"}) {
        SCOPED_TRACE(mode);
        const std::string pdf = dir + "/mode.pdf";
        write_file(pdf, one_image_page("", "", full, std::string("BT ") + mode + " Tr /F1 12 Tf 72 700 Td (Text) Tj ET"));
        const Info i = page_info(pdf, 1);
        ASSERT_TRUE(i.ok);
        EXPECT_FALSE(i.blank);
    }
    run_command("rm -rf " + shell_quote(dir));
}

// The raster as a JPEG 2000 file (JP2, one gray component, lossless).
struct OpjOut {
    std::string bytes;
    size_t pos = 0;
};
OPJ_SIZE_T opj_out_write(void *buf, OPJ_SIZE_T n, void *u) {
    OpjOut *o = static_cast<OpjOut *>(u);
    if (o->bytes.size() < o->pos + n) o->bytes.resize(o->pos + n);
    std::memcpy(o->bytes.data() + o->pos, buf, n);
    o->pos += n;
    return n;
}
OPJ_OFF_T opj_out_skip(OPJ_OFF_T n, void *u) {
    OpjOut *o = static_cast<OpjOut *>(u);
    o->pos += static_cast<size_t>(n);
    if (o->bytes.size() < o->pos) o->bytes.resize(o->pos);
    return n;
}
OPJ_BOOL opj_out_seek(OPJ_OFF_T n, void *u) {
    static_cast<OpjOut *>(u)->pos = static_cast<size_t>(n);
    return OPJ_TRUE;
}
std::string encode_jp2(const Raster &r) {
    opj_cparameters_t p;
    opj_set_default_encoder_parameters(&p);
    p.tcp_numlayers = 1;
    p.cp_disto_alloc = 1;
    p.tcp_rates[0] = 0;
    opj_image_cmptparm_t cp{};
    cp.dx = cp.dy = 1;
    cp.w = static_cast<OPJ_UINT32>(r.w);
    cp.h = static_cast<OPJ_UINT32>(r.h);
    cp.prec = 8;
    opj_image_t *img = opj_image_create(1, &cp, OPJ_CLRSPC_GRAY);
    img->x1 = cp.w;
    img->y1 = cp.h;
    for (size_t i = 0; i < r.px.size(); i++) img->comps[0].data[i] = r.px[i];
    opj_codec_t *codec = opj_create_compress(OPJ_CODEC_JP2);
    OpjOut out;
    opj_stream_t *s = opj_stream_create(1 << 16, OPJ_FALSE);
    opj_stream_set_user_data(s, &out, nullptr);
    opj_stream_set_write_function(s, opj_out_write);
    opj_stream_set_skip_function(s, opj_out_skip);
    opj_stream_set_seek_function(s, opj_out_seek);
    const bool ok = opj_setup_encoder(codec, &p, img) && opj_start_compress(codec, img, s) && opj_encode(codec, s) &&
                    opj_end_compress(codec, s);
    opj_stream_destroy(s);
    opj_destroy_codec(codec);
    opj_image_destroy(img);
    return ok ? out.bytes : std::string();
}

// JBIG2 (symbols in /JBIG2Globals, placed by each page's text region) and
// JPEG 2000 scans, a page of writing and a blank sheet of specks each:
// judged as pdftoppm's render shows them.
TEST(PageAnalysis, Jbig2AndJpxScans) {
    QC_NEED_TOOL("pdftoppm");
    const std::string dir = make_dir();
    ASSERT_FALSE(dir.empty());
    // Symbols: a speck, an 'H' and an 'O', by nondecreasing height.
    std::vector<Bitmap> symbols(3);
    symbols[0] = {2, 2, std::vector<uint8_t>(4, 1)};
    symbols[1] = {8, 12, std::vector<uint8_t>(96, 0)};
    symbols[2] = {10, 12, std::vector<uint8_t>(120, 0)};
    for (int y = 0; y < 12; y++)
        for (int x = 0; x < 10; x++) {
            if (x < 8 && (x < 2 || x >= 6 || y == 5 || y == 6)) symbols[1].px[static_cast<size_t>(y * 8 + x)] = 1;
            if (x < 2 || x >= 8 || y < 2 || y >= 10) symbols[2].px[static_cast<size_t>(y * 10 + x)] = 1;
        }
    const int W = 600, H = 848;
    std::vector<Placed> writing, specks;
    for (int line = 0; line < 20; line++)
        for (int k = 0; k < 40; k++) writing.push_back({1 + (line + k) % 2, 40 + 13 * k, 40 + 20 * line});
    for (int k = 0; k < 10; k++) specks.push_back({0, 37 + 53 * k, 61 + 71 * k});
    const std::string globals = symbol_dictionary(symbols);

    const Raster letter = letter_raster(W, H, 30, 9, 255), sheet = blank_raster(W, H, 4, true);
    const std::string jbig2 = "/Type /XObject /Subtype /Image /Width 600 /Height 848 /ColorSpace /DeviceGray "
                              "/BitsPerComponent 1 /Filter /JBIG2Decode /DecodeParms << /JBIG2Globals 20 0 R >>";
    const std::string jpx = "/Type /XObject /Subtype /Image /Width 600 /Height 848 /Filter /JPXDecode";
    const std::vector<ScanPage> pages = {{{jbig2, text_page(W, H, symbols, writing)}, ""},
                                         {{jbig2, text_page(W, H, symbols, specks)}, ""},
                                         {{jpx, encode_jp2(letter)}, ""},
                                         {{jpx, encode_jp2(sheet)}, ""}};
    write_file(dir + "/scans.pdf", scan_document(pages, {{20, globals}}));
    EXPECT_EQ(qtest::qpdf_check(dir + "/scans.pdf").status, 0);
    const std::vector<std::string> render = qtest::render_pages(dir + "/scans.pdf", 72);
    ASSERT_EQ(render.size(), 4u);
    const bool blank[] = {false, true, false, true};
    for (int p = 0; p < 4; p++) {
        SCOPED_TRACE("page " + std::to_string(p + 1));
        const Info i = page_info(dir + "/scans.pdf", p + 1);
        ASSERT_TRUE(i.ok);
        EXPECT_EQ(i.unjudged, 0) << (i.notes.empty() ? "" : i.notes[0]);
        EXPECT_EQ(i.blank, blank[p]) << "ink " << i.ink;
        const double shown = ppm_dark_share(render[static_cast<size_t>(p)]);
        EXPECT_EQ(shown < 0.005, blank[p]) << "pdftoppm's dark share " << shown;
        EXPECT_NEAR(i.ink, shown, 0.003);
    }
    run_command("rm -rf " + shell_quote(dir));
}

// A page selection of blank pages wants only the judgement, so decoding
// stops once a page's ink is past the threshold; it must agree with the
// whole analysis page by page: ink at the top of a JPEG or G4 scan, G4
// streams cut short or damaged from the start (read again whole where a
// row fails), /BlackIs1 with and without /Decode [1 0], and blank sheets.
TEST(PageAnalysis, JudgementAloneAgreesWithTheWholeAnalysis) {
    const std::string dir = make_dir();
    ASSERT_FALSE(dir.empty());
    const std::string tmp = dir + "/scan.tif";
    const int W = 400, H = 566;
    const Raster letter = letter_raster(W, H, 25, 3, 240), sheet = blank_raster(W, H, 8, false);
    // Cut after its first lines, cut after a few white rows, and damaged
    // from the start (bytes of no code).
    Coded cut = code_raster(letter, false, tmp), cut_short = cut, damaged = cut;
    cut.data.resize(cut.data.size() / 10);
    cut_short.data.resize(4);
    for (size_t k = 0; k < damaged.data.size(); k++) damaged.data[k] = static_cast<char>(k * 37 % 251);
    // G4 with /BlackIs1: the coded black runs become 1 samples.
    auto black1 = [&](const Raster &r, const char *decode) {
        Coded c = code_raster(r, false, tmp);
        c.dict.replace(c.dict.find("/K -1"), 5, "/K -1 /BlackIs1 true");
        c.dict += decode;
        return c;
    };
    const std::vector<ScanPage> pages = {
        {code_raster(letter, true, tmp), ""},            {code_raster(letter, false, tmp), ""},
        {cut, ""},                                        {cut_short, ""},
        {damaged, ""},
        {code_raster(sheet, false, tmp), ""},
        {code_raster(blank_raster(W, H, 9, true), true, tmp), ""},
        {black1(sheet, " /Decode [1 0]"), ""},            {black1(sheet, ""), ""},
        {black1(letter, " /Decode [1 0]"), ""},
    };
    const std::vector<bool> want = {false, false, false, true, false, true, true, true, false, false};
    write_file(dir + "/pages.pdf", scan_document(pages));
    EXPECT_EQ(blank_flags(dir + "/pages.pdf"), want);
    // The damaged scan is not judged (no row of it decodes), and says so.
    const Info damaged_info = page_info(dir + "/pages.pdf", 5);
    EXPECT_EQ(damaged_info.unjudged, 1);
    EXPECT_EQ(damaged_info.notes, std::vector<std::string>{"CCITTFaxDecode: damaged data"});
    quirecut_doc *doc = quirecut_doc_new();
    ASSERT_EQ(quirecut_doc_open_file(doc, (dir + "/pages.pdf").c_str(), nullptr), QUIRECUT_OK);
    int32_t *list = nullptr;
    size_t count = 0;
    char *message = nullptr;
    ASSERT_EQ(quirecut_doc_parse_pages(doc, "blank", nullptr, &list, &count, &message), QUIRECUT_OK);
    std::vector<bool> selected(pages.size(), false);
    for (size_t k = 0; k < count; k++) selected[static_cast<size_t>(list[k] - 1)] = true;
    EXPECT_EQ(selected, want);
    quirecut_free(list);
    quirecut_doc_free(doc);
    run_command("rm -rf " + shell_quote(dir));
}

TEST(PageAnalysis, ReadsQrAndCode128) {
    NEED_SCAN_TOOLS();
    const std::string dir = make_dir();
    ASSERT_EQ(run_command("cd " + shell_quote(dir) + " && qrencode -t EPS -o qr.eps 'INV-1234' && "
                          "zint -b 20 --filetype=eps -d 'INV-0042' -o c.eps >/dev/null 2>&1"),
              0);
    ASSERT_TRUE(scan(dir, "gsave 200 400 translate 3 3 scale (qr.eps) run grestore\n", dir + "/qr.pdf", false));
    ASSERT_TRUE(scan(dir, "gsave 150 400 translate 2 2 scale (c.eps) run grestore\n", dir + "/c.pdf", true, 200));
    const Info q = page_info(dir + "/qr.pdf", 1), c = page_info(dir + "/c.pdf", 1);
    EXPECT_EQ(q.codes, std::vector<std::string>{"INV-1234"});
    EXPECT_EQ(c.codes, std::vector<std::string>{"INV-0042"});
    run_command("rm -rf " + shell_quote(dir));
}

// Every symbology read, at the resolutions scans come in, small and large,
// upright and turned a quarter, beside lines of text (as on a letter or a
// separator sheet with a caption): each page must give exactly its code.
// Gray scans at 150 and 200 dpi, bitonal G4 at 300 dpi. The module of
// "small" is 2 points (about 4 pixels at 150 dpi), of "large" 3 points.
TEST(PageAnalysis, ReadsEverySymbologyAtEveryResolution) {
    NEED_SCAN_TOOLS();
    const std::string dir = make_dir();
    const std::string q = shell_quote(dir);
    struct Symbology {
        const char *file, *make, *read;
        double unit;  // points a module in the made EPS
    };
    const Symbology kinds[] = {
        {"qr.eps", "qrencode -t EPS -o qr.eps 'SEP-0042'", "SEP-0042", 3},
        {"c128.eps", "zint -b 20 --filetype=eps -d 'INV-0042' -o c128.eps", "INV-0042", 2},
        {"c39.eps", "zint -b 8 --filetype=eps -d 'ABC-123' -o c39.eps", "ABC-123", 2},
        {"ean.eps", "zint -b 13 --filetype=eps -d '400638133393' -o ean.eps", "4006381333931", 2},
        {"i25.eps", "zint -b 3 --filetype=eps -d '12345678' -o i25.eps", "12345678", 2},
    };
    for (const Symbology &k : kinds) ASSERT_EQ(run_command("cd " + q + " && " + k.make + " >/dev/null 2>&1"), 0) << k.make;
    const std::string text =
        "/Helvetica findfont 11 scalefont setfont 0 1 11 { /i exch def 60 780 i 14 mul sub moveto "
        "(Dear customer, we write about your account and the items below.) show } for\n";
    int cases = 0;
    for (const Symbology &k : kinds)
        for (const int dpi : {150, 200, 300})
            for (const double module : {2.0, 3.0})
                for (const bool turned : {false, true}) {
                    const std::string what = std::string(k.read) + " at " + std::to_string(dpi) + " dpi, module " +
                                             std::to_string(module) + (turned ? " pt, turned" : " pt");
                    SCOPED_TRACE(what);
                    const double s = module / k.unit;
                    char place[160];
                    std::snprintf(place, sizeof place, "gsave 120 %s translate %s %.3f %.3f scale (%s) run grestore\n",
                                  turned ? "560" : "300", turned ? "-90 rotate" : "", s, s, k.file);
                    const std::string pdf = dir + "/case" + std::to_string(cases++) + ".pdf";
                    ASSERT_TRUE(scan(dir, text + place + "showpage\n", pdf, dpi == 300, dpi));
                    const Info r = page_info(pdf, 1);
                    ASSERT_TRUE(r.ok);
                    EXPECT_EQ(r.codes, std::vector<std::string>{k.read});
                }
    run_command("rm -rf " + q);
}

// A batch of 8 letters (3 or 4 vector text pages each) with scanned
// separator sheets: blank sheets, or QR sheets carrying the letter's number.
TEST(PageAnalysis, SplitsBatchAtBlankAndQrSheets) {
    NEED_SCAN_TOOLS();
    const std::string dir = make_dir();
    const std::string q = shell_quote(dir);
    const int docs = 8;
    std::string ps = "%!PS\n/Helvetica findfont 24 scalefont setfont\n";
    for (int d = 1; d <= docs; d++)
        for (int p = 1; p <= 3 + d % 2; p++)
            ps += "72 700 moveto (LETTER " + std::to_string(d) + " PAGE " + std::to_string(p) + ") show showpage\n";
    write_file(dir + "/text.ps", ps);
    ASSERT_EQ(run_command("cd " + q + " && gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile=text.pdf text.ps"), 0);
    ASSERT_TRUE(scan(dir, "0.85 setgray 2 0 moveto 2 792 lineto stroke showpage\n", dir + "/blank.pdf", false));
    std::string blank_pages, qr_pages;
    int at = 1;
    for (int d = 1; d <= docs; d++) {
        const int n = 3 + d % 2;
        const std::string range = std::to_string(at) + "-" + std::to_string(at + n - 1);
        const std::string code = "INV-" + std::to_string(1000 + d);
        ASSERT_EQ(run_command("cd " + q + " && qrencode -t EPS -o qr.eps " + code), 0);
        ASSERT_TRUE(scan(dir, "gsave 200 400 translate 3 3 scale (qr.eps) run grestore\n",
                         dir + "/qr" + std::to_string(d) + ".pdf", true));
        blank_pages += " text.pdf " + range + " blank.pdf 1";
        qr_pages += " qr" + std::to_string(d) + ".pdf 1 text.pdf " + range;
        at += n;
    }
    ASSERT_EQ(run_command("cd " + q + " && qpdf --empty --pages" + blank_pages + " -- byblank.pdf && qpdf --empty --pages" +
                          qr_pages + " -- byqr.pdf"),
              0);
    const std::string tool = std::string(QUIRECUT_TOOL);
    for (const bool qr : {false, true}) {
        SCOPED_TRACE(qr ? "QR sheets" : "blank sheets");
        const std::string out = dir + (qr ? "/outqr" : "/outblank");
        const std::string cmd = tool + " split " + shell_quote(dir + (qr ? "/byqr.pdf" : "/byblank.pdf")) + " " +
                                shell_quote(out) + (qr ? " --at-barcode='INV-\\d+' --name '{barcode}.pdf'" : " --at-blank");
        std::string printed;
        ASSERT_EQ(run_command(cmd, &printed), 0) << printed;
        for (int d = 1; d <= docs; d++) {
            const std::string file = out + "/" + (qr ? "INV-" + std::to_string(1000 + d) + ".pdf" : [&] {
                char b[32];
                std::snprintf(b, sizeof b, "split_%03d.pdf", d);
                return std::string(b);
            }());
            EXPECT_EQ(qtest::qpdf_check(file).status, 0) << file;
            std::string text;
            ASSERT_EQ(run_command("pdftotext " + shell_quote(file) + " -", &text), 0) << file;
            std::string want;
            for (int p = 1; p <= 3 + d % 2; p++) want += "LETTER " + std::to_string(d) + " PAGE " + std::to_string(p) + "\n\n\f";
            EXPECT_EQ(text, want) << file;
        }
        std::string listing;
        run_command("ls " + shell_quote(out) + " | wc -l", &listing);
        EXPECT_EQ(std::atoi(listing.c_str()), docs);
    }
    // The blank sheets as a page selection.
    std::string printed;
    ASSERT_EQ(run_command(tool + " remove " + shell_quote(dir + "/byblank.pdf") + " blank " + shell_quote(dir + "/kept.pdf"), &printed), 0) << printed;
    std::string pages;
    run_command("pdfinfo " + shell_quote(dir + "/kept.pdf") + " | grep Pages", &pages);
    EXPECT_NE(pages.find(std::to_string(at - 1)), std::string::npos) << pages;
    run_command("rm -rf " + shell_quote(dir));
}

// A scanned batch of 40 documents of 1 to 6 pages (small A4 scans, gray
// JPEG on even documents, G4 on odd ones), each page carrying its name as
// invisible text: (a) documents parted by noisy blank sheets, (b) the same
// documents each behind a QR sheet "DOC-nnnn" with its blank back, scanned
// duplex so that some pages have blank backs too, 300 pages in all. Each
// split must give exactly the 40 documents with their pages, and the blank
// pages as a selection exactly the backs.
TEST(PageAnalysis, SplitsA300PageScannedBatch) {
    QC_NEED_TOOL("qrencode");
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("pdftotext");
    const std::string dir = make_dir();
    ASSERT_FALSE(dir.empty());
    const std::string tmp = dir + "/scan.tif";
    const int W = 400, H = 566, docs = 40, total = 300;
    std::vector<int> lengths;
    int content = 0;
    for (int d = 0; d < docs; d++) {
        lengths.push_back(1 + (d * 5 + d / 3) % 6);
        content += lengths.back();
    }
    const int backs = total - content - 2 * docs;  // blank backs of content pages
    ASSERT_GT(backs, 0);
    auto name = [](int d, int p) { return "doc " + std::to_string(d + 1) + " page " + std::to_string(p + 1); };
    auto page_text = [](const std::string &text) { return text.empty() ? std::string("\f") : text + "\n\n\f"; };
    std::vector<ScanPage> by_blank, by_qr;
    std::vector<std::string> want_docs, want_docs_backs;  // pdftotext of each document
    std::vector<bool> qr_blank;  // the truth for batch (b)
    std::string want_kept;
    int k = 0;
    for (int d = 0; d < docs; d++) {
        const bool jpeg = d % 2 == 0;
        char code[16];
        std::snprintf(code, sizeof code, "DOC-%04d", d + 1);
        Raster qr(W, H, jpeg ? 240 : 255);
        ASSERT_TRUE(draw_qr(&qr, code, 140, 180, 4));
        by_qr.push_back({code_raster(qr, jpeg, tmp), ""});
        by_qr.push_back({code_raster(blank_raster(W, H, 1000 + static_cast<uint32_t>(d), jpeg), jpeg, tmp), ""});
        qr_blank.insert(qr_blank.end(), {false, true});
        want_docs.emplace_back();
        want_docs_backs.push_back(page_text(""));  // the QR sheet's back: not a separator
        for (int p = 0; p < lengths[static_cast<size_t>(d)]; p++, k++) {
            const Raster r = letter_raster(W, H, 3 + (d * 7 + p * 3) % 18, static_cast<uint32_t>(d * 10 + p), jpeg ? 240 : 255);
            const ScanPage page{code_raster(r, jpeg, tmp), name(d, p)};
            by_blank.push_back(page);
            by_qr.push_back(page);
            qr_blank.push_back(false);
            want_docs.back() += page_text(page.text);
            want_docs_backs.back() += page_text(page.text);
            // Backs spread evenly over the content pages.
            if ((k + 1) * backs / content != k * backs / content) {
                by_qr.push_back({code_raster(blank_raster(W, H, 2000 + static_cast<uint32_t>(k), jpeg), jpeg, tmp), ""});
                qr_blank.push_back(true);
                want_docs_backs.back() += page_text("");
            }
        }
        want_kept += page_text("") + want_docs.back();  // the QR sheet stays
        if (d + 1 < docs)
            by_blank.push_back({code_raster(blank_raster(W, H, 3000 + static_cast<uint32_t>(d), !jpeg), !jpeg, tmp), ""});
    }
    ASSERT_EQ(static_cast<int>(by_qr.size()), total);
    write_file(dir + "/byblank.pdf", scan_document(by_blank));
    write_file(dir + "/byqr.pdf", scan_document(by_qr));
    // The judgement page by page first, for a message naming the page.
    const std::vector<bool> judged = blank_flags(dir + "/byqr.pdf");
    ASSERT_EQ(judged.size(), qr_blank.size());
    for (size_t i = 0; i < judged.size(); i++) EXPECT_EQ(judged[i], qr_blank[i]) << "page " << i + 1;

    const std::string tool = std::string(QUIRECUT_TOOL);
    struct Run {
        const char *what;
        std::string args;
        const std::vector<std::string> *want;
        bool named;
    } runs[] = {
        {"at blank sheets", "byblank.pdf outblank --at-blank", &want_docs, false},
        {"at QR sheets", "byqr.pdf outqr --at-barcode='DOC-\\d+' --name '{barcode}.pdf'", &want_docs_backs, true},
        {"at QR sheets, blank backs dropped", "byqr.pdf outdrop --at-barcode='DOC-\\d+' --drop-blank --name '{barcode}.pdf'",
         &want_docs, true},
    };
    for (const Run &r : runs) {
        SCOPED_TRACE(r.what);
        std::string printed;
        ASSERT_EQ(run_command("cd " + shell_quote(dir) + " && " + tool + " split " + r.args, &printed), 0) << printed;
        const std::string out = dir + "/" + r.args.substr(r.args.find(' ') + 1, r.args.find(" --") - r.args.find(' ') - 1);
        std::vector<std::string> files;
        for (int d = 0; d < docs; d++) {
            char file[32];
            std::snprintf(file, sizeof file, r.named ? "DOC-%04d.pdf" : "split_%03d.pdf", d + 1);
            files.push_back(out + "/" + file);
            std::string text;
            ASSERT_EQ(run_command("pdftotext " + shell_quote(files.back()) + " -", &text), 0) << files.back();
            EXPECT_EQ(text, (*r.want)[static_cast<size_t>(d)]) << files.back();
        }
        EXPECT_EQ(qtest::qpdf_check_files(files), "");
        std::string listing;
        run_command("ls " + shell_quote(out) + " | wc -l", &listing);
        EXPECT_EQ(std::atoi(listing.c_str()), docs);
    }
    // The blank pages as a selection: exactly the backs (of the QR sheets
    // and of the content pages) go; the QR sheets, not blank, stay.
    std::string printed, text;
    ASSERT_EQ(run_command(tool + " remove " + shell_quote(dir + "/byqr.pdf") + " blank " + shell_quote(dir + "/kept.pdf"), &printed), 0)
        << printed;
    EXPECT_EQ(qtest::qpdf_check(dir + "/kept.pdf").status, 0);
    ASSERT_EQ(run_command("pdftotext " + shell_quote(dir + "/kept.pdf") + " -", &text), 0);
    EXPECT_EQ(text, want_kept);
    run_command("rm -rf " + shell_quote(dir));
}

TEST(PageAnalysis, BlankItemNeedsADocument) {
    char *message = nullptr;
    int32_t *pages = nullptr;
    size_t count = 0;
    EXPECT_EQ(quirecut_parse_pages("blank", -1, nullptr, nullptr, &message), QUIRECUT_OK);
    EXPECT_EQ(quirecut_parse_pages("1,blank", 4, &pages, &count, &message), QUIRECUT_E_BAD_PAGE);
    ASSERT_NE(message, nullptr);
    EXPECT_NE(std::string(message).find("needs the document"), std::string::npos) << message;
    quirecut_free(message);
}

}  // namespace
