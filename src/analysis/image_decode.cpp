// Image decoding for page analysis: filters, codecs, colour spaces, reduced
// to luminance.
//
// Format notes:
// - The image codecs stand last in a filter chain; the filters before them
//   are decoded by the product's decode_stream, the codec here.
// - A sample of b bits maps through /Decode [Dmin Dmax] to
//   Dmin + s * (Dmax - Dmin) / (2^b - 1); the defaults are [0 1] per
//   component, [0 2^b-1] for /Indexed, and [0 1] for an /ImageMask, whose
//   0 samples are painted (with [1 0], its 1 samples).
// - CCITTFaxDecode and JBIG2Decode produce 0 for black unless /BlackIs1 is
//   true (CCITT only); both codecs here tell black runs apart from white, so
//   the sample bit follows from that.
// - DCTDecode data with an Adobe marker in CMYK is stored inverted; PDF
//   writers give such images /Decode [1 0 1 0 1 0 1 0], which the raw
//   samples returned here are then read with.
// - JPXDecode carries its own colour space and bit depth; /Decode and
//   /ColorSpace of the dictionary are ignored unless it is an /ImageMask.
#include "analysis/image_decode.hpp"

#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

// Each codec library where this build has it (WebAssembly builds have none):
// an image of a codec missing here cannot be judged, and says so.
#if __has_include(<jbig2.h>)
#include <jbig2.h>
#define QUIRECUT_HAVE_JBIG2 1
#endif
#if __has_include(<jpeglib.h>)
#include <jpeglib.h>
#define QUIRECUT_HAVE_JPEG 1
#endif
#if __has_include(<openjpeg.h>)
#include <openjpeg.h>
#define QUIRECUT_HAVE_OPENJPEG 1
#endif
#if __has_include(<tiffio.h>)
#include <tiffio.h>
#define QUIRECUT_HAVE_TIFF 1
#endif

#include "product/filters.hpp"

namespace quirecut::analysis {

int luminance_of(const double *c, int n) {
    auto clamp01 = [](double v) { return v < 0 ? 0.0 : v > 1 ? 1.0 : v; };
    double y = 1;
    if (n == 1) y = clamp01(c[0]);
    else if (n == 3) y = 0.299 * clamp01(c[0]) + 0.587 * clamp01(c[1]) + 0.114 * clamp01(c[2]);
    else if (n == 4) y = 1 - clamp01(0.299 * clamp01(c[0]) + 0.587 * clamp01(c[1]) + 0.114 * clamp01(c[2]) + clamp01(c[3]));
    return static_cast<int>(y * 255 + 0.5);
}

namespace {

// The full key wins; the abbreviation is tried only for an inline image. The pointer refers into
// d, is null when neither key is there, and its value may still be a reference, so callers pass it
// through ctx.deref.
const pdf::Value *entry(const pdf::Value &d, std::string_view abbr, std::string_view full, bool inl) {
    const pdf::Value *v = d.get(full);
    if (v == nullptr && inl) v = d.get(abbr);
    return v;
}

// How samples become luminance.
struct Space {
    // The kind picks the branch of the pixel loop in decode_image. Gray, rgb and cmyk share its
    // default branch, where luminance_of goes by the number of components.
    enum Kind { gray, rgb, cmyk, lab, tint, indexed } kind = gray;
    int comps = 1;
    // indexed: the base space's kind and components, and the table
    Kind base = gray;
    // Table bytes per index: entry i starts at i * base_comps in lookup.
    int base_comps = 1;
    int hival = 0;
    // read_space sizes this to (hival + 1) * base_comps, so an index clamped to hival needs no
    // further bounds check.
    std::vector<uint8_t> lookup;
};

Space make_space(Space::Kind k, int comps) {
    Space s;
    s.kind = k;
    s.comps = comps;
    return s;
}

// Takes the long and the abbreviated names alike, whether or not the image is inline. On false *s
// is left as it was, so read_space can go on to other readings.
bool device_space(std::string_view n, Space *s) {
    if (n == "DeviceGray" || n == "G" || n == "CalGray") *s = make_space(Space::gray, 1);
    else if (n == "DeviceRGB" || n == "RGB" || n == "CalRGB") *s = make_space(Space::rgb, 3);
    else if (n == "DeviceCMYK" || n == "CMYK") *s = make_space(Space::cmyk, 4);
    else return false;
    return true;
}

// Reads a colour space value; false with *why for one not read here.
bool read_space(const pdf::Value &v0, const ImageContext &ctx, int depth, Space *s, std::string *why) {
    // The value may be a reference, either at the top or as the base of an Indexed space, so it is
    // resolved before its kind is tested.
    pdf::Value v = ctx.deref(v0);
    if (v.kind == pdf::Kind::name) {
        if (device_space(v.s, s)) return true;
        // A resource name is looked up at depth 0 only. What it stands for is read at depth 1, so
        // a name that resolves to another name, or to itself, ends in an error and not in a loop.
        if (depth == 0 && ctx.named_color_space) {
            pdf::Value named = ctx.named_color_space(v.s);
            if (!named.is_null()) return read_space(named, ctx, depth + 1, s, why);
        }
        *why = "colour space /" + v.s;
        return false;
    }
    // The depth limit ends the recursion for an Indexed space whose base leads back to itself: the
    // base is read in full before its kind is judged.
    if (!v.is_array() || v.a.empty() || v.a[0].kind != pdf::Kind::name || depth > 4) {
        *why = "malformed colour space";
        return false;
    }
    const std::string &fam = v.a[0].s;
    // An array of one name, such as [/DeviceRGB], means the same as the bare name.
    if (v.a.size() == 1 && device_space(fam, s)) return true;
    // The calibrated spaces are read as their device counterparts; the white point and gamma in
    // the array play no part in the luminance.
    if (fam == "CalGray" || fam == "CalRGB") return device_space(fam, s);
    if (fam == "Lab") {
        *s = make_space(Space::lab, 3);
        return true;
    }
    // The profile itself is not read: /N alone picks gray, rgb or cmyk, which is near enough for
    // luminance. A missing or non-integer /N counts as 0 and is refused.
    if (fam == "ICCBased" && v.a.size() >= 2) {
        const pdf::Value stream = ctx.deref(v.a[1]);
        const pdf::Value *n = stream.get("N");
        const int64_t comps = n != nullptr && n->kind == pdf::Kind::integer ? n->i : 0;
        if (comps == 1) *s = make_space(Space::gray, 1);
        else if (comps == 3) *s = make_space(Space::rgb, 3);
        else if (comps == 4) *s = make_space(Space::cmyk, 4);
        else {
            *why = "ICCBased colour space without /N 1, 3 or 4";
            return false;
        }
        return true;
    }
    // The alternate space and the tint transform are not evaluated. decode_image takes tints as
    // amounts of ink, so the number of colorants is all that is needed here.
    if ((fam == "Separation" || fam == "DeviceN") && v.a.size() >= 2) {
        const pdf::Value names = ctx.deref(v.a[1]);
        *s = make_space(Space::tint, fam == "Separation" ? 1 : static_cast<int>(names.a.size()));
        // The upper limit matches the 32 entries of dmin, dmax and comp in decode_image. An empty
        // or malformed name list gives 0 and is refused too.
        if (s->comps < 1 || s->comps > 32) {
            *why = "DeviceN colour space with no or too many colorants";
            return false;
        }
        return true;
    }
    if ((fam == "Indexed" || fam == "I") && v.a.size() >= 4) {
        Space base;
        if (!read_space(v.a[1], ctx, depth + 1, &base, why)) return false;
        // Table bytes are later divided by 255 and given to luminance_of as base components, which
        // holds for gray, rgb and cmyk. The other kinds need a conversion of their own.
        if (base.kind == Space::indexed || base.kind == Space::tint || base.kind == Space::lab) {
            *why = "Indexed colour space over this base";
            return false;
        }
        const pdf::Value hi = ctx.deref(v.a[2]);
        // With hival at most 255, an index fits the 8 bits of a sample and the table stays at 1024
        // bytes or fewer.
        if (hi.kind != pdf::Kind::integer || hi.i < 0 || hi.i > 255) {
            *why = "Indexed colour space with a bad /hival";
            return false;
        }
        s->kind = Space::indexed;
        s->comps = 1;
        s->base = base.kind;
        s->base_comps = base.comps;
        s->hival = static_cast<int>(hi.i);
        const pdf::Value look = ctx.deref(v.a[3]);
        // The table comes as a string or as a stream. The stream call gets the unresolved value,
        // v.a[3], not the resolved look.
        if (look.kind == pdf::Kind::string) s->lookup.assign(look.s.begin(), look.s.end());
        else if (!ctx.stream_data(v.a[3], &s->lookup)) {
            *why = "Indexed colour space whose lookup table cannot be read";
            return false;
        }
        // A short table is filled up with zeros and a long one is cut. With hival 3 over an rgb
        // base it becomes 4 * 3 = 12 bytes, whatever the file supplied.
        s->lookup.resize(static_cast<size_t>(s->hival + 1) * static_cast<size_t>(base.comps), 0);
        return true;
    }
    *why = "colour space /" + fam;
    return false;
}

// ---- codecs: each returns samples of `comps` components at 8 bits, or
// 1-bit rows (bpc 1) for the fax and JBIG2 codecs ----------------------------

struct Samples {
    // These are the sizes the samples really have. JPEG, JBIG2 and JPX take them from the coded
    // data, so they may differ from /Width and /Height, and decode_image goes on with these.
    int64_t width = 0, height = 0;
    // The codecs deliver 8 or 1 bits; samples without a codec keep the depth of the dictionary, up
    // to 16.
    int comps = 1, bpc = 8;
    std::vector<uint8_t> data;  // rows padded to whole bytes
    bool luminance = false;     // already luminance (a colour JPEG read as its Y channel)
};

// The sides are bounded before they are multiplied, and the pixels are taken only once the bytes
// were granted, so a refused image uses up no pixels. The charge is a byte per component even for
// 1-bit rows: 1000 x 500 in three components takes 500000 pixels and 1500000 bytes.
bool charge(ImageBudget *b, int64_t w, int64_t h, int comps) {
    if (w <= 0 || h <= 0 || w > analysis_max_image_side || h > analysis_max_image_side) return false;
    const uint64_t px = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    if (px > b->pixels) return false;
    const uint64_t bytes = px * static_cast<uint64_t>(comps < 1 ? 1 : comps);
    if (!b->take_bytes(bytes)) return false;
    b->pixels -= px;
    return true;
}

#ifdef QUIRECUT_HAVE_JPEG
// libjpeg's error exit: back to the decoding call, which owns every
// allocation made (the decompressor is destroyed there).
struct JpegError {
    // This must stay the first member: libjpeg hands back a pointer to it, which jpeg_fail casts
    // to the whole JpegError to reach jump.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};
// libjpeg requires that error_exit does not return. The jump lands in the setjmp of decode_dct,
// whose frame is still live because libjpeg is called from there alone.
[[noreturn]] void jpeg_fail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError *>(info->err)->jump, 1); }
// Both message hooks are replaced, so warnings about odd data neither print nor stop the decoding.
void jpeg_silent(j_common_ptr, int) {}
void jpeg_silent_out(j_common_ptr) {}

ImageStatus decode_dct(std::span<const uint8_t> in, int want_comps, bool may_take_y, ImageBudget *budget,
                       Samples *out, std::string *why, const ImageContext *stop) {
    // cinfo and jerr live in this frame, outside the jump, so the failure branch can still destroy
    // the decompressor. The order below matters: error hooks, setjmp, create, header, budget, and
    // only then the start that allocates the working buffers.
    jpeg_decompress_struct cinfo;
    JpegError jerr;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&jerr.mgr);
    jerr.mgr.error_exit = jpeg_fail;
    jerr.mgr.emit_message = jpeg_silent;
    jerr.mgr.output_message = jpeg_silent_out;
    // Set before setjmp and read after a longjmp: volatile.
    volatile int stage = 0;  // 1: created, 2: started
    ImageStatus status = ImageStatus::damaged;
    // The first pass returns 0 and goes on. A later libjpeg error arrives here again with 1, and
    // stage tells how much there is to undo; before stage 1 there is no decompressor to destroy.
    if (setjmp(jerr.jump) != 0) {
        if (stage >= 1) jpeg_destroy_decompress(&cinfo);
        // Rows read before the fault are kept, as a reader shows them.
        if (stage >= 2 && !out->data.empty()) return ImageStatus::ok;
        *why = "DCTDecode: damaged JPEG data";
        return ImageStatus::damaged;
    }
    jpeg_create_decompress(&cinfo);
    stage = 1;
    jpeg_mem_src(&cinfo, in.data(), static_cast<unsigned long>(in.size()));
    jpeg_read_header(&cinfo, TRUE);
    // The component count of the JPEG decides the output, not that of the PDF colour space. For
    // three components in YCbCr, asking for grayscale yields the Y channel as it is, which saves
    // the conversion to RGB and two thirds of the output.
    const int jc = cinfo.num_components;
    if (jc == 1) cinfo.out_color_space = JCS_GRAYSCALE;
    else if (jc == 3 && may_take_y && cinfo.jpeg_color_space == JCS_YCbCr) cinfo.out_color_space = JCS_GRAYSCALE;
    else if (jc == 3) cinfo.out_color_space = JCS_RGB;
    else if (jc == 4) cinfo.out_color_space = JCS_CMYK;
    else {
        jpeg_destroy_decompress(&cinfo);
        *why = "DCTDecode: JPEG of " + std::to_string(jc) + " components";
        return ImageStatus::unsupported;
    }
    // Components per pixel as they come out: a colour JPEG read as its Y channel has 1 here though
    // jc is 3.
    const int oc = cinfo.out_color_space == JCS_GRAYSCALE ? 1 : jc;
    // The size is known from the header alone, so an image past the budget is refused before
    // memory for its rows is allocated.
    if (!charge(budget, cinfo.image_width, cinfo.image_height, oc)) {
        jpeg_destroy_decompress(&cinfo);
        *why = "DCTDecode: image past the decode budget";
        return ImageStatus::too_large;
    }
    out->width = cinfo.image_width;
    out->height = cinfo.image_height;
    out->comps = oc;
    out->bpc = 8;
    // Set for a colour JPEG read as Y, not for a true gray one: decode_image skips /Decode when
    // this is set, while a gray JPEG still goes through it.
    out->luminance = oc == 1 && jc == 3;
    (void)want_comps;
    jpeg_start_decompress(&cinfo);
    // From here on an error keeps the rows already read, and the failure branch returns ok if data
    // was allocated.
    stage = 2;
    const size_t row = static_cast<size_t>(out->width) * static_cast<size_t>(oc);
    // Rows that are never reached, through damage or an early stop, keep the value 255.
    out->data.resize(row * static_cast<size_t>(out->height), 255);
    // One component out: the samples are the luminance, and an early stop
    // counts their dark ones every band of rows.
    const bool counted = stop != nullptr && oc == 1;
    // The pixels of the whole image, not of the rows read so far, so enough judges the dark count
    // against the final area.
    const uint64_t pixels = static_cast<uint64_t>(out->width) * static_cast<uint64_t>(out->height);
    uint64_t dark = 0;
    bool stopped = false;
    while (cinfo.output_scanline < cinfo.output_height && !stopped) {
        // output_scanline is the index of the next row, so it addresses the row about to be
        // filled; libjpeg advances it during the call.
        JSAMPROW r = out->data.data() + row * cinfo.output_scanline;
        if (jpeg_read_scanlines(&cinfo, &r, 1) != 1) break;
        if (counted) {
            for (size_t x = 0; x < row; x++) dark += r[x] < stop->dark_below;
            // output_scanline already counts the row just read. Asking once per band keeps the
            // callback out of the row loop's cost.
            stopped = cinfo.output_scanline % analysis_stop_check_rows == 0 && stop->enough(dark, pixels);
        }
    }
    // Destroyed without jpeg_finish_decompress, which raises an error while rows are still unread.
    if (stopped) {
        jpeg_destroy_decompress(&cinfo);
        return ImageStatus::ok;
    }
    // An error raised while finishing also goes to the setjmp branch, which keeps the decoded rows
    // and returns ok.
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    status = ImageStatus::ok;
    return status;
}

#else
ImageStatus decode_dct(std::span<const uint8_t>, int, bool, ImageBudget *, Samples *, std::string *why, const ImageContext *) {
    *why = "DCTDecode: this build has no JPEG decoder";
    return ImageStatus::unsupported;
}
#endif

// ---- CCITT through libtiff --------------------------------------------------

#ifdef QUIRECUT_HAVE_TIFF
// The 1 bits of each byte.
constexpr auto kBitsSet = [] {
    // Built at compile time: entry 0x05 holds 2 and entry 0xFF holds 8. It lets decode_ccitt count
    // black pixels a byte at a time.
    std::array<uint8_t, 256> t{};
    for (int b = 0; b < 256; b++)
        for (int k = 0; k < 8; k++) t[static_cast<size_t>(b)] = static_cast<uint8_t>(t[static_cast<size_t>(b)] + ((b >> k) & 1));
    return t;
}();

// A TIFF file held in memory, passed to libtiff as its client handle. The callbacks below read
// bytes and move pos, so it must outlive the TIFF opened on it.
struct MemTiff {
    std::vector<uint8_t> bytes;
    uint64_t pos = 0;
};
tmsize_t mt_read(thandle_t h, void *buf, tmsize_t n) {
    MemTiff *m = static_cast<MemTiff *>(h);
    // A position at or past the end reads nothing. mt_seek sets no upper limit, so this test is
    // what keeps the subtraction below from wrapping.
    if (n < 0 || m->pos >= m->bytes.size()) return 0;
    const uint64_t k = std::min<uint64_t>(static_cast<uint64_t>(n), m->bytes.size() - m->pos);
    std::memcpy(buf, m->bytes.data() + m->pos, k);
    m->pos += k;
    return static_cast<tmsize_t>(k);
}
tmsize_t mt_write(thandle_t, void *, tmsize_t) { return 0; }
toff_t mt_seek(thandle_t h, toff_t off, int whence) {
    MemTiff *m = static_cast<MemTiff *>(h);
    // The offset is unsigned. A negative one arrives wrapped around, and the unsigned addition
    // brings it back, so seeking backwards from the current position works.
    uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->bytes.size();
    m->pos = base + off;
    return m->pos;
}
int mt_close(thandle_t) { return 0; }
toff_t mt_size(thandle_t h) { return static_cast<MemTiff *>(h)->bytes.size(); }
// Returning 0 declines to map the file, so libtiff gets its data through mt_read.
int mt_map(thandle_t, void **, toff_t *) { return 0; }
void mt_unmap(thandle_t, void *, toff_t) {}
// The 1 tells libtiff that the message is dealt with, so its global handler prints nothing.
int tiff_silent(TIFF *, void *, const char *, const char *, va_list) { return 1; }

// Low byte first, as the "II" byte order of the header promises: 42 is written as 2A 00.
void put16(std::vector<uint8_t> *b, uint16_t v) {
    b->push_back(static_cast<uint8_t>(v));
    b->push_back(static_cast<uint8_t>(v >> 8));
}
// Low half first: 1728 is written as C0 06 00 00.
void put32(std::vector<uint8_t> *b, uint32_t v) {
    put16(b, static_cast<uint16_t>(v));
    put16(b, static_cast<uint16_t>(v >> 16));
}

// libtiff reads fax data only inside a TIFF, so the coded bytes are wrapped in a minimal one in
// memory and decoded as a single strip. With stop given, rows are tried one by one first so that
// decoding can end early.
ImageStatus decode_ccitt(std::span<const uint8_t> in, const pdf::Value &parms, int64_t width, int64_t height,
                         ImageBudget *budget, Samples *out, std::string *why, const ImageContext *stop) {
    // An entry that is missing or not an integer takes the default.
    auto iparm = [&](std::string_view k, int64_t dflt) {
        const pdf::Value *v = parms.get(k);
        return v != nullptr && v->kind == pdf::Kind::integer ? v->i : dflt;
    };
    auto bparm = [&](std::string_view k) {
        const pdf::Value *v = parms.get(k);
        return v != nullptr && v->kind == pdf::Kind::boolean && v->b;
    };
    const int64_t k = iparm("K", 0);
    const int64_t cols = iparm("Columns", 1728);
    int64_t rows = iparm("Rows", 0);
    // Without a usable /Rows the height of the image stands in, since the TIFF needs a row count
    // up front.
    if (rows <= 0) rows = height;
    // The row length is part of how fax data is decoded, and rows of another length would not line
    // up with the image, so a mismatch is refused.
    if (cols != width && width > 0) {
        *why = "CCITTFaxDecode: /Columns differs from /Width";
        return ImageStatus::unsupported;
    }
    // This also refuses zero or negative sizes, and it bounds both before they are cast to 32 bits
    // for the tags.
    if (!charge(budget, cols, rows, 1)) {
        *why = "CCITTFaxDecode: image past the decode budget";
        return ImageStatus::too_large;
    }
    const bool black1 = bparm("BlackIs1");
    // A little-endian TIFF: header, one IFD of 10 entries, then the data.
    MemTiff m;
    // An alias: what is appended to b is what the callbacks read through m.
    std::vector<uint8_t> &b = m.bytes;
    b.reserve(in.size() + 160);
    b.push_back('I');
    b.push_back('I');
    put16(&b, 42);
    // The directory follows the 8-byte header directly.
    put32(&b, 8);
    // One 12-byte directory entry once written: tag, type, a count of 1 and the value. The table
    // lists them in ascending tag order, as TIFF asks. A negative K selects Group 4; otherwise it
    // is Group 3, with the two-dimensional bit of the options set when K is above 0. The rows per
    // strip equal all rows, so there is exactly one strip.
    struct Tag {
        uint16_t tag, type;
        uint32_t value;
    };
    // Header, entry count, ten entries and the link to the next directory: 8 + 2 + 120 + 4 = 134.
    // Adding or removing a tag changes this sum, the array size and the count written below.
    const uint32_t data_at = 8 + 2 + 10 * 12 + 4;
    // Photometric 0 (WhiteIsZero): the codec's black runs are 1 bits.
    const Tag tags[10] = {{256, 4, static_cast<uint32_t>(cols)},
                          {257, 4, static_cast<uint32_t>(rows)},
                          {258, 3, 1},
                          {259, 3, static_cast<uint32_t>(k < 0 ? 4 : 3)},
                          {262, 3, 0},
                          {273, 4, data_at},
                          {277, 3, 1},
                          {278, 4, static_cast<uint32_t>(rows)},
                          {279, 4, static_cast<uint32_t>(in.size())},
                          {static_cast<uint16_t>(k < 0 ? 293 : 292), 4, static_cast<uint32_t>(k > 0 ? 1 : 0)}};
    put16(&b, 10);
    for (const Tag &t : tags) {
        put16(&b, t.tag);
        put16(&b, t.type);
        put32(&b, 1);
        // A 16-bit value fills the first half of the 4-byte field and is padded with zeros; a
        // 32-bit one takes all of it.
        if (t.type == 3) {
            put16(&b, static_cast<uint16_t>(t.value));
            put16(&b, 0);
        } else {
            put32(&b, t.value);
        }
    }
    // A zero link says that no further directory follows. The coded data then starts exactly at
    // data_at.
    put32(&b, 0);
    b.insert(b.end(), in.begin(), in.end());

    TIFFOpenOptions *oo = TIFFOpenOptionsAlloc();
    if (oo == nullptr) throw std::bad_alloc();
    // Handlers are set per open file and not globally, so other users of libtiff in the process
    // keep theirs. The options may be freed right after opening.
    TIFFOpenOptionsSetErrorHandlerExtR(oo, tiff_silent, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(oo, tiff_silent, nullptr);
    // Mode "r" reads and "m" turns off memory mapping, in line with mt_map.
    TIFF *tif = TIFFClientOpenExt("ccitt", "rm", &m, mt_read, mt_write, mt_seek, mt_close, mt_size, mt_map, mt_unmap, oo);
    TIFFOpenOptionsFree(oo);
    if (tif == nullptr) {
        *why = "CCITTFaxDecode: parameters not read";
        return ImageStatus::damaged;
    }
    // Byte alignment is not a tag stored in the file but a setting of the codec, so it has to be
    // set on the open handle before the first row is read.
    if (bparm("EncodedByteAlign")) TIFFSetField(tif, TIFFTAG_FAXMODE, FAXMODE_BYTEALIGN);
    // Bytes per row rounded up: 1728 columns take 216, and 1729 take 217.
    const size_t row = static_cast<size_t>((cols + 7) / 8);
    out->width = cols;
    out->height = rows;
    out->comps = 1;
    out->bpc = 1;
    // White (0 bits from the codec) until decoded.
    out->data.assign(row * static_cast<size_t>(rows), 0);
    // Whether the strip still has to be decoded in one go: yes without an early stop, and again
    // after a row has failed.
    bool whole = true;
    if (stop != nullptr) {
        // Row by row, the black (1) bits counted, until enough. A row that
        // fails to decode sends it back to the strip's decoding below,
        // which keeps the rows it can.
        // The codec's 1 bits are its black runs, dark where they stay
        // black: without /BlackIs1, which leaves the 0 bits black instead.
        const uint64_t pixels = static_cast<uint64_t>(cols) * static_cast<uint64_t>(rows);
        // Keeps the bits of the last byte that belong to the row. For 10 columns, 0xFF00 >> 2 is
        // 0x3FC0, whose low byte C0 keeps the top two bits; for 8 columns the result is FF.
        const uint8_t last = static_cast<uint8_t>(0xFF00u >> (((cols - 1) & 7) + 1));
        uint64_t dark = 0;
        bool failed = false, stopped = false;
        for (int64_t y = 0; y < rows && !failed && !stopped; y++) {
            uint8_t *r = out->data.data() + static_cast<size_t>(y) * row;
            // Rows are read strictly in order, as fax coding builds on the data before.
            failed = TIFFReadScanline(tif, r, static_cast<uint32_t>(y), 0) < 0;
            // The last byte is counted on its own through the mask, so padding bits never count as
            // pixels; the loop then covers the full bytes before it.
            uint64_t ones = kBitsSet[r[row - 1] & last];
            for (size_t i = 0; i + 1 < row; i++) ones += kBitsSet[r[i]];
            // For a row of 1728 with 100 ones this adds 100, or 1628 under /BlackIs1.
            dark += black1 ? static_cast<uint64_t>(cols) - ones : ones;
            stopped = !failed && (y + 1) % analysis_stop_check_rows == 0 && stop->enough(dark, pixels);
        }
        // After a clean pass or an early stop the rows are already in place, and the strip call is
        // skipped.
        whole = failed;
        if (failed) {
            // A failed row leaves the codec's state in the middle of the strip, so the file is
            // closed and opened anew with the position back at 0.
            TIFFClose(tif);
            m.pos = 0;
            oo = TIFFOpenOptionsAlloc();
            if (oo == nullptr) throw std::bad_alloc();
            TIFFOpenOptionsSetErrorHandlerExtR(oo, tiff_silent, nullptr);
            TIFFOpenOptionsSetWarningHandlerExtR(oo, tiff_silent, nullptr);
            tif = TIFFClientOpenExt("ccitt", "rm", &m, mt_read, mt_write, mt_seek, mt_close, mt_size, mt_map, mt_unmap, oo);
            TIFFOpenOptionsFree(oo);
            if (tif == nullptr) {
                *why = "CCITTFaxDecode: parameters not read";
                return ImageStatus::damaged;
            }
            // The setting belonged to the closed handle and must be repeated on the new one.
            if (bparm("EncodedByteAlign")) TIFFSetField(tif, TIFFTAG_FAXMODE, FAXMODE_BYTEALIGN);
            // Clears what the row pass wrote, so rows the strip decoding does not reach are white
            // again.
            std::fill(out->data.begin(), out->data.end(), uint8_t{0});
        }
    }
    if (whole) {
        // A short or damaged strip keeps the rows decoded, and the rest
        // stays white; one whose first row cannot be decoded fails.
        const tmsize_t got = TIFFReadEncodedStrip(tif, 0, out->data.data(), static_cast<tmsize_t>(out->data.size()));
        if (got < 0) {
            TIFFClose(tif);
            *why = "CCITTFaxDecode: damaged data";
            return ImageStatus::damaged;
        }
    }
    TIFFClose(tif);
    // To the filter's output: black is 0 unless /BlackIs1.
    if (!black1)
        for (uint8_t &v : out->data) v = static_cast<uint8_t>(~v);
    return ImageStatus::ok;
}

#else
ImageStatus decode_ccitt(std::span<const uint8_t>, const pdf::Value &, int64_t, int64_t, ImageBudget *, Samples *,
                         std::string *why, const ImageContext *) {
    *why = "CCITTFaxDecode: this build has no CCITT decoder";
    return ImageStatus::unsupported;
}
#endif

// ---- JBIG2 through jbig2dec, its allocations charged to the budget ---------

#ifdef QUIRECUT_HAVE_JBIG2
struct JbigAlloc {
    // This must stay the first member: jbig2dec passes a pointer to it, which the callbacks cast
    // back to JbigAlloc.
    Jbig2Allocator base;
    ImageBudget *budget;
    // jbig2dec reports a refused allocation like any other failure, or just yields no page. This
    // flag lets decode_jbig2 tell an exhausted budget from damaged data.
    bool over = false;
};
// Each block carries its size ahead of it, so that free and realloc can
// give the charge back.
void *jb_alloc(Jbig2Allocator *a, size_t n) {
    JbigAlloc *j = reinterpret_cast<JbigAlloc *>(a);
    // The cap on n comes first, so n + 16 cannot wrap around. The 16 extra bytes are charged as
    // well.
    if (n > (uint64_t{1} << 40) || !j->budget->take_bytes(n + 16)) {
        j->over = true;
        return nullptr;
    }
    uint8_t *p = static_cast<uint8_t *>(std::malloc(n + 16));
    if (p == nullptr) {
        // The charge was taken but no memory came of it, so it is returned. over stays unset, as
        // the budget was not the cause.
        j->budget->bytes += n + 16;
        return nullptr;
    }
    // The size takes the first bytes of the header. A header of 16 bytes, more than the size
    // needs, keeps the returned pointer as aligned as malloc's own.
    std::memcpy(p, &n, sizeof n);
    return p + 16;
}
void jb_free(Jbig2Allocator *a, void *q) {
    if (q == nullptr) return;
    JbigAlloc *j = reinterpret_cast<JbigAlloc *>(a);
    // q must come from jb_alloc: the header is expected right ahead of it.
    uint8_t *p = static_cast<uint8_t *>(q) - 16;
    size_t n = 0;
    std::memcpy(&n, p, sizeof n);
    // Gives back exactly what jb_alloc took, header included.
    j->budget->bytes += n + 16;
    std::free(p);
}
void *jb_realloc(Jbig2Allocator *a, void *q, size_t n) {
    if (q == nullptr) return jb_alloc(a, n);
    uint8_t *p = static_cast<uint8_t *>(q) - 16;
    size_t old = 0;
    std::memcpy(&old, p, sizeof old);
    // Both blocks exist and are charged until the copy is done, so growing from 100 to 200 bytes
    // needs 216 more in the budget for a moment. On failure the old block stays valid, as with
    // realloc.
    void *fresh = jb_alloc(a, n);
    if (fresh == nullptr) return nullptr;
    // The smaller size bounds the copy, so shrinking writes no further than the new block.
    std::memcpy(fresh, q, std::min(old, n));
    jb_free(a, q);
    return fresh;
}
void jb_silent(void *, const char *, Jbig2Severity, uint32_t) {}

ImageStatus decode_jbig2(std::span<const uint8_t> in, std::span<const uint8_t> globals, ImageBudget *budget,
                         Samples *out, std::string *why) {
    // Every context below allocates through this object, so it must outlive them; it also counts
    // the codec's memory against the same budget as the output.
    JbigAlloc alloc{{jb_alloc, jb_free, jb_realloc}, budget};
    Jbig2GlobalCtx *gctx = nullptr;
    if (!globals.empty()) {
        // The embedded option is for streams inside PDF, which lack the JBIG2 file header. The
        // shared segments are parsed in a context of their own first.
        Jbig2Ctx *g = jbig2_ctx_new(&alloc.base, JBIG2_OPTIONS_EMBEDDED, nullptr, jb_silent, nullptr);
        if (g == nullptr) {
            *why = "JBIG2Decode: out of the decode budget";
            return ImageStatus::too_large;
        }
        jbig2_data_in(g, globals.data(), globals.size());
        // The context g turns into the global one and is freed through gctx, not on its own.
        gctx = jbig2_make_global_ctx(g);
    }
    Jbig2Ctx *ctx = jbig2_ctx_new(&alloc.base, JBIG2_OPTIONS_EMBEDDED, gctx, jb_silent, nullptr);
    if (ctx == nullptr) {
        if (gctx != nullptr) jbig2_global_ctx_free(gctx);
        *why = "JBIG2Decode: out of the decode budget";
        return ImageStatus::too_large;
    }
    // The results of the data calls are not checked: whether a page comes out below decides
    // between success and failure.
    jbig2_data_in(ctx, in.data(), in.size());
    // Finishes the page even if the data holds no end-of-page segment; without this a cut-off
    // stream would yield no page.
    jbig2_complete_page(ctx);
    Jbig2Image *page = jbig2_page_out(ctx);
    ImageStatus st = ImageStatus::damaged;
    if (page != nullptr && page->width > 0 && page->height > 0) {
        // The page held by the codec is already charged through jb_alloc; this charge is for the
        // copy made from it.
        if (!charge(budget, page->width, page->height, 1)) {
            st = ImageStatus::too_large;
        } else {
            out->width = page->width;
            out->height = page->height;
            out->comps = 1;
            out->bpc = 1;
            // The codec's rows may be wider than this, so the source is stepped by stride and the
            // copy by row.
            const size_t row = (page->width + 7) / 8;
            out->data.resize(row * page->height);
            // The codec's 1 is black; the filter's output has 0 for black.
            for (uint32_t y = 0; y < page->height; y++)
                for (size_t x = 0; x < row; x++)
                    out->data[y * row + x] = static_cast<uint8_t>(~page->data[y * static_cast<size_t>(page->stride) + x]);
            st = ImageStatus::ok;
        }
        // The page goes back to the context before the context is freed, and the globals go last
        // because the context refers to them.
        jbig2_release_page(ctx, page);
    }
    jbig2_ctx_free(ctx);
    if (gctx != nullptr) jbig2_global_ctx_free(gctx);
    if (st != ImageStatus::ok)
        *why = alloc.over || st == ImageStatus::too_large ? "JBIG2Decode: image past the decode budget"
                                                          : "JBIG2Decode: no page decoded";
    // A missing page after a refused allocation is a matter of the budget, so it is reported as
    // too_large and not as damage.
    if (alloc.over && st == ImageStatus::damaged) st = ImageStatus::too_large;
    return st;
}

#else
ImageStatus decode_jbig2(std::span<const uint8_t>, std::span<const uint8_t>, ImageBudget *, Samples *,
                         std::string *why) {
    *why = "JBIG2Decode: this build has no JBIG2 decoder";
    return ImageStatus::unsupported;
}
#endif

// ---- JPX through OpenJPEG ---------------------------------------------------

#ifdef QUIRECUT_HAVE_OPENJPEG
struct OpjMem {
    std::span<const uint8_t> d;
    // Stays at or below d.size(): each callback clips or refuses before moving it, and opj_skp
    // relies on that when it subtracts.
    size_t pos = 0;
};
OPJ_SIZE_T opj_rd(void *buf, OPJ_SIZE_T n, void *u) {
    OpjMem *m = static_cast<OpjMem *>(u);
    // OpenJPEG takes -1 as the end of the stream; a return of 0 would not say so.
    if (m->pos >= m->d.size()) return static_cast<OPJ_SIZE_T>(-1);
    const size_t k = std::min(n, m->d.size() - m->pos);
    std::memcpy(buf, m->d.data() + m->pos, k);
    m->pos += k;
    return k;
}
OPJ_OFF_T opj_skp(OPJ_OFF_T n, void *u) {
    OpjMem *m = static_cast<OpjMem *>(u);
    if (n < 0) return -1;
    // A skip past the end stops at the end and returns the distance really moved.
    const size_t k = std::min<size_t>(static_cast<size_t>(n), m->d.size() - m->pos);
    m->pos += k;
    return static_cast<OPJ_OFF_T>(k);
}
OPJ_BOOL opj_sk(OPJ_OFF_T n, void *u) {
    OpjMem *m = static_cast<OpjMem *>(u);
    // Seeking to exactly the end is allowed, and the next read then reports the end.
    if (n < 0 || static_cast<uint64_t>(n) > m->d.size()) return OPJ_FALSE;
    m->pos = static_cast<size_t>(n);
    return OPJ_TRUE;
}
void opj_silent(const char *, void *) {}

// The size, components and colour come from the data alone. Once the codec exists, failures set st
// and fall through to the shared cleanup at the end, without returning early.
ImageStatus decode_jpx(std::span<const uint8_t> in, ImageBudget *budget, Samples *out, std::string *why) {
    // Twelve bytes are the length of the JP2 signature box, and the test below needs the first
    // four of them.
    if (in.size() < 12) {
        *why = "JPXDecode: truncated data";
        return ImageStatus::damaged;
    }
    // A JP2 file starts with its signature box; otherwise a raw codestream.
    const bool jp2 = in[0] == 0 && in[1] == 0 && in[2] == 0 && in[3] == 12;
    opj_codec_t *codec = opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    if (codec == nullptr) throw std::bad_alloc();
    opj_set_info_handler(codec, opj_silent, nullptr);
    opj_set_warning_handler(codec, opj_silent, nullptr);
    opj_set_error_handler(codec, opj_silent, nullptr);
    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    opj_setup_decoder(codec, &params);
    OpjMem mem{in, 0};
    opj_stream_t *stream = opj_stream_create(1 << 16, OPJ_TRUE);
    // The null release function leaves mem to this frame; OpenJPEG does not free it.
    opj_stream_set_user_data(stream, &mem, nullptr);
    // OpenJPEG cannot learn the length from the callbacks and uses it to tell how much data is
    // left.
    opj_stream_set_user_data_length(stream, in.size());
    opj_stream_set_read_function(stream, opj_rd);
    opj_stream_set_skip_function(stream, opj_skp);
    opj_stream_set_seek_function(stream, opj_sk);
    opj_image_t *img = nullptr;
    // Damage is assumed from the start, with its message, so a failing header or decode call needs
    // no branch of its own.
    ImageStatus st = ImageStatus::damaged;
    *why = "JPXDecode: damaged data";
    if (opj_read_header(stream, codec, &img) && img != nullptr) {
        // The image covers an area of the reference grid that need not start at 0, so its size is
        // the difference of the corners, taken in 64 bits.
        const int64_t w = static_cast<int64_t>(img->x1) - img->x0, h = static_cast<int64_t>(img->y1) - img->y0;
        // The charge per component is those 4 bytes plus 1 for the output built here: 1000 x 1000
        // in three components takes 15000000 bytes. It is made after the header and before
        // decoding.
        const int nc = static_cast<int>(img->numcomps);
        // OpenJPEG holds 4 bytes a sample per component while decoding.
        if (nc < 1 || nc > 4 || w <= 0 || h <= 0 || !charge(budget, w, h, nc * 5)) {
            st = nc < 1 || nc > 4 ? ImageStatus::unsupported : ImageStatus::too_large;
            *why = st == ImageStatus::unsupported ? "JPXDecode: image of " + std::to_string(nc) + " components"
                                                  : "JPXDecode: image past the decode budget";
        } else if (opj_decode(codec, stream, img) && opj_end_decompress(codec, stream)) {
            out->width = w;
            out->height = h;
            // With two components the second is dropped and the first is read as gray.
            out->comps = nc == 2 ? 1 : nc;
            out->bpc = 8;
            // Pixels that a component does not cover keep 255.
            out->data.assign(static_cast<size_t>(w * h * out->comps), 255);
            st = ImageStatus::ok;
            for (int c = 0; c < out->comps && st == ImageStatus::ok; c++) {
                const opj_image_comp_t &cp = img->comps[c];
                // The subsampling steps are divisors and the precision sets the shifts below, so
                // zeros and precisions above 31 are refused first.
                if (cp.data == nullptr || cp.dx == 0 || cp.dy == 0 || cp.prec == 0 || cp.prec > 31) {
                    st = ImageStatus::damaged;
                    break;
                }
                // Brings samples to 8 bits: at 12 bits the shift is 4, so 4095 becomes 255. A
                // negative shift moves samples of lower precision up.
                const int shift = static_cast<int>(cp.prec) - 8;
                for (int64_t y = 0; y < h; y++)
                    for (int64_t x = 0; x < w; x++) {
                        // Components may be subsampled. With a step of 2, pixels 4 and 5 both read
                        // sample 2, so the nearest stored sample is repeated.
                        const int64_t cx = x / cp.dx, cy = y / cp.dy;
                        if (cx >= cp.w || cy >= cp.h) continue;
                        int64_t v = cp.data[cy * cp.w + cx];
                        // Signed samples are centred on 0; half the range moves them to start at
                        // 0, so at 8 bits -128 becomes 0.
                        if (cp.sgnd) v += int64_t{1} << (cp.prec - 1);
                        v = shift > 0 ? v >> shift : v << -shift;
                        out->data[static_cast<size_t>((y * w + x) * out->comps + c)] =
                            static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
                    }
            }
            // An sYCC image: its first component is the luminance.
            if (st == ImageStatus::ok && out->comps == 3 && img->color_space == OPJ_CLRSPC_SYCC) {
                // Keeps every third byte. With comps at 1, decode_image then picks a gray space
                // for it.
                std::vector<uint8_t> y(static_cast<size_t>(w * h));
                for (size_t i = 0; i < y.size(); i++) y[i] = out->data[i * 3];
                out->data = std::move(y);
                out->comps = 1;
            }
        }
    }
    // Reached by success and failure alike. The image may be set even when reading the header
    // failed, hence the test for null.
    if (img != nullptr) opj_image_destroy(img);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    return st;
}

#else
ImageStatus decode_jpx(std::span<const uint8_t>, ImageBudget *, Samples *, std::string *why) {
    *why = "JPXDecode: this build has no JPEG 2000 decoder";
    return ImageStatus::unsupported;
}
#endif

// ---- samples to luminance ---------------------------------------------------

uint32_t sample_at(const uint8_t *row, int64_t i, int bpc) {
    // i counts samples, not pixels, from the start of the row, and the leftmost sample sits in the
    // high bits. At 2 bits, sample 5 is in byte 1 with a shift of 4. The result is the raw value,
    // before /Decode.
    switch (bpc) {
        case 8: return row[i];
        // Dropping the low byte keeps values within 0 to 255, so the 256-entry tables serve this
        // depth too.
        case 16: return row[2 * i];  // the high byte
        case 1: return (row[i >> 3] >> (7 - (i & 7))) & 1u;
        case 2: return (row[i >> 2] >> (6 - 2 * (i & 3))) & 3u;
        case 4: return (row[i >> 1] >> (4 - 4 * (i & 1))) & 15u;
    }
    return 0;
}

}  // namespace

std::span<const uint8_t> luminance_bytes(const GrayImage &g, int64_t x0, int64_t y0, int64_t w, int64_t h,
                                         std::vector<uint8_t> *keep) {
    // The whole of an unpacked image is returned without a copy. The span then refers to g and
    // otherwise to keep, so the caller must hold on to both while using it. The rectangle has to
    // lie inside the image, as it is not checked here.
    if (!g.packed && x0 == 0 && y0 == 0 && w == g.width && h == g.height) return g.pixels;
    keep->assign(static_cast<size_t>(w * h), 0);
    const size_t stride = g.stride();
    if (!g.packed) {
        for (int64_t y = 0; y < h; y++)
            std::memcpy(keep->data() + static_cast<size_t>(y * w), g.pixels.data() + static_cast<size_t>(y0 + y) * stride + static_cast<size_t>(x0),
                        static_cast<size_t>(w));
        return *keep;
    }
    // Eight pixels a packed byte, through a table of the 256 bytes; the
    // partial bytes at either end a pixel at a time.
    uint8_t table[256][8];
    // Bit 7 is the leftmost pixel, so table[0x80] is lum1 followed by seven times lum0.
    for (int b = 0; b < 256; b++)
        for (int k = 0; k < 8; k++) table[b][k] = (b >> (7 - k)) & 1 ? g.lum1 : g.lum0;
    for (int64_t y = 0; y < h; y++) {
        const uint8_t *row = g.pixels.data() + static_cast<size_t>(y0 + y) * stride;
        uint8_t *o = keep->data() + static_cast<size_t>(y * w);
        int64_t x = x0;
        // For x0 = 5 and w = 20, this loop takes pixels 5 to 7, the next copies 8 to 23 as two
        // whole bytes, and the last takes pixel 24. The middle loop relies on x being a multiple
        // of 8.
        for (; x < x0 + w && (x & 7) != 0; x++) *o++ = table[row[x >> 3]][x & 7];
        for (; x + 8 <= x0 + w; x += 8, o += 8) std::memcpy(o, table[row[x >> 3]], 8);
        for (; x < x0 + w; x++) *o++ = table[row[x >> 3]][x & 7];
    }
    return *keep;
}

// Undoes the plain filters, runs the codec if there is one, then turns samples into luminance
// through /Decode and the colour space. The codec replaces the dictionary's size, and for JPX the
// colour space too, so everything after it works from s. On failure *why holds the reason.
ImageStatus decode_image(const pdf::Value &dict, std::span<const uint8_t> data, bool inl, int fill_luminance,
                         const ImageContext &ctx, ImageBudget *budget, GrayImage *out, std::string *why) {
    // An integer entry with references resolved; a missing or differently typed one takes the
    // default.
    auto ival = [&](std::string_view abbr, std::string_view full, int64_t dflt) {
        const pdf::Value *v = entry(dict, abbr, full, inl);
        if (v == nullptr) return dflt;
        const pdf::Value r = ctx.deref(*v);
        return r.kind == pdf::Kind::integer ? r.i : dflt;
    };
    const int64_t width = ival("W", "Width", 0), height = ival("H", "Height", 0);
    const pdf::Value *mask_v = entry(dict, "IM", "ImageMask", inl);
    const bool is_mask = mask_v != nullptr && ctx.deref(*mask_v).kind == pdf::Kind::boolean && ctx.deref(*mask_v).b;
    if (width <= 0 || height <= 0) {
        *why = "image without a positive /Width and /Height";
        return ImageStatus::damaged;
    }
    // Judges the size the dictionary states, before data is touched. A codec's own size is checked
    // again by charge.
    if (width > analysis_max_image_side || height > analysis_max_image_side) {
        *why = "image of " + std::to_string(width) + " x " + std::to_string(height) + " samples, past the decode budget";
        return ImageStatus::too_large;
    }

    // The filter chain: the codec, when there is one, stands last.
    const pdf::Value *fv = entry(dict, "F", "Filter", inl);
    // /Filter may be a single name and /DecodeParms a single dictionary. Both become arrays of
    // one, so the code below handles one form.
    pdf::Value filters = fv == nullptr ? pdf::Value::array() : ctx.deref(*fv);
    if (filters.kind == pdf::Kind::name) {
        pdf::Value a = pdf::Value::array();
        a.a.push_back(filters);
        filters = std::move(a);
    }
    const pdf::Value *pv = entry(dict, "DP", "DecodeParms", inl);
    pdf::Value parms = pv == nullptr ? pdf::Value::array() : ctx.deref(*pv);
    if (parms.is_dict()) {
        pdf::Value a = pdf::Value::array();
        a.a.push_back(parms);
        parms = std::move(a);
    }
    if (!filters.is_array()) {
        *why = "malformed /Filter";
        return ImageStatus::unsupported;
    }
    std::string codec;
    pdf::Value codec_parms = pdf::Value::dict();
    if (!filters.a.empty()) {
        const pdf::Value last = ctx.deref(filters.a.back());
        if (last.kind == pdf::Kind::name &&
            (last.s == "DCTDecode" || last.s == "DCT" || last.s == "CCITTFaxDecode" || last.s == "CCF" ||
             last.s == "JBIG2Decode" || last.s == "JPXDecode")) {
            // One spelling per codec from here on, so later comparisons use the full names.
            codec = last.s == "DCT" ? "DCTDecode" : last.s == "CCF" ? "CCITTFaxDecode" : last.s;
            // Parameters belong to filters by position. With equal lengths the last entry is the
            // codec's, and popping it keeps the rest lined up with the remaining filters;
            // otherwise the codec runs with an empty dictionary.
            if (parms.is_array() && parms.a.size() == filters.a.size()) {
                const pdf::Value p = ctx.deref(parms.a.back());
                if (p.is_dict()) codec_parms = p;
                parms.a.pop_back();
            }
            filters.a.pop_back();
        }
    }
    // The last codec has been taken off, so one found here would have to feed its samples into
    // another filter, which is not read.
    for (const pdf::Value &f : filters.a) {
        const pdf::Value n = ctx.deref(f);
        if (n.kind == pdf::Kind::name &&
            (n.s == "DCTDecode" || n.s == "CCITTFaxDecode" || n.s == "JBIG2Decode" || n.s == "JPXDecode" ||
             n.s == "DCT" || n.s == "CCF")) {
            *why = "image codec /" + n.s + " before another filter";
            return ImageStatus::unsupported;
        }
    }
    // The filters before the codec, by the product's decoder.
    std::vector<uint8_t> stage;
    std::span<const uint8_t> coded = data;
    if (!filters.a.empty()) {
        pdf::Value fd = pdf::Value::dict();
        fd.set("Filter", filters);
        if (!parms.a.empty()) fd.set("DecodeParms", parms);
        product::DecodeBudget db;
        // The product's decoder works on its own budget, filled from this one, and what is left is
        // written back afterwards so that later stages see the bytes spent.
        db.remaining = budget->bytes;
        const product::DecodeStatus ds = product::decode_stream(fd, data, &stage, &db, ctx.deref, false);
        if (ds == product::DecodeStatus::unsupported) {
            const pdf::Value n = ctx.deref(filters.a.front());
            *why = "filter /" + (n.kind == pdf::Kind::name ? n.s : std::string("?")) + " not read";
            return ImageStatus::unsupported;
        }
        if (ds == product::DecodeStatus::too_large) {
            *why = "image data past the decode budget";
            return ImageStatus::too_large;
        }
        budget->bytes = db.remaining;
        coded = stage;
    }

    // The colour space and depth the samples are read with.
    Space space;
    int bpc = 8;
    bool jpx = codec == "JPXDecode";
    if (is_mask) {
        // A mask has one bit per sample by definition, whatever the dictionary says.
        bpc = 1;
    } else if (!jpx) {
        const pdf::Value *cs = entry(dict, "CS", "ColorSpace", inl);
        if (cs == nullptr) {
            *why = "image without /ColorSpace";
            return ImageStatus::unsupported;
        }
        if (!read_space(*cs, ctx, 0, &space, why)) return ImageStatus::unsupported;
        bpc = static_cast<int>(ival("BPC", "BitsPerComponent", 8));
        // The fax and JBIG2 codecs deliver one bit per sample, so a differing /BitsPerComponent is
        // overruled.
        if (codec == "CCITTFaxDecode" || codec == "JBIG2Decode") bpc = 1;
    }
    Samples s;
    ImageStatus st = ImageStatus::ok;
    const pdf::Value *decode_v = entry(dict, "D", "Decode", inl);
    const pdf::Value decode = decode_v == nullptr ? pdf::Value::array() : ctx.deref(*decode_v);
    // An early stop, where the codec's samples are the luminance: gray
    // without /Decode (a colour JPEG read as its Y channel too), no mask.
    const bool plain = !is_mask && decode.a.empty() && ctx.enough &&
                       (space.kind == Space::gray || (codec == "DCTDecode" && space.kind == Space::rgb));
    if (codec == "DCTDecode") {
        // /Decode speaks of R, G and B, which the Y channel no longer holds, so Y is taken only
        // when there is none.
        const bool take_y = space.kind == Space::rgb && decode.a.empty();
        st = decode_dct(coded, space.comps, take_y, budget, &s, why, plain ? &ctx : nullptr);
    } else if (codec == "CCITTFaxDecode") {
        st = decode_ccitt(coded, codec_parms, width, height, budget, &s, why, plain ? &ctx : nullptr);
    } else if (codec == "JBIG2Decode") {
        std::vector<uint8_t> globals;
        const pdf::Value *g = codec_parms.get("JBIG2Globals");
        // The globals hold segments the page refers to, so an image that names them is not decoded
        // without them.
        if (g != nullptr && !ctx.stream_data(*g, &globals)) {
            *why = "JBIG2Decode: /JBIG2Globals cannot be read";
            return ImageStatus::damaged;
        }
        st = decode_jbig2(coded, globals, budget, &s, why);
    } else if (codec == "JPXDecode") {
        st = decode_jpx(coded, budget, &s, why);
        if (st == ImageStatus::ok) {
            // The components that came out define the space; for a mask it is set to gray whatever
            // their number.
            space = s.comps == 1 ? make_space(Space::gray, 1) : s.comps == 3 ? make_space(Space::rgb, 3) : make_space(Space::cmyk, 4);
            if (is_mask) space = make_space(Space::gray, 1);
        }
    } else {
        if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16) {
            *why = "image of " + std::to_string(bpc) + " bits per component";
            return ImageStatus::unsupported;
        }
        if (!charge(budget, width, height, 1)) {
            *why = "image past the decode budget";
            return ImageStatus::too_large;
        }
        // Without a codec the dictionary is the sole source for size and depth, and the filtered
        // bytes are the samples.
        s.width = width;
        s.height = height;
        s.comps = is_mask ? 1 : space.comps;
        s.bpc = bpc;
        s.data.assign(coded.begin(), coded.end());
    }
    if (st != ImageStatus::ok) return st;
    if (s.width <= 0 || s.height <= 0) {
        *why = "image decoded to no samples";
        return ImageStatus::damaged;
    }
    if (s.bpc == 8 && jpx && is_mask) s.comps = 1;
    const int comps = s.luminance ? 1 : s.comps;
    // Rows are padded to whole bytes: 10 pixels of three 1-bit components are 30 bits and take 4
    // bytes.
    const uint64_t row_bytes = (static_cast<uint64_t>(s.width) * static_cast<uint64_t>(comps) * static_cast<uint64_t>(s.bpc) + 7) / 8;
    // Data that ends early is read as white from there, as readers
    // leave the rest of such an image unpainted.
    const uint64_t need = row_bytes * static_cast<uint64_t>(s.height);
    if (s.data.size() < need) s.data.resize(need, is_mask ? 0xFF : 0x00);
    const bool short_data = coded.size() < need && codec.empty();

    // /Decode: per component [Dmin Dmax]; defaults as in the notes.
    const int ncomp = s.luminance ? 1 : (is_mask ? 1 : s.comps);
    // The highest sample value: 1, 3, 15 or 255. Samples of 16 bits count as 8 because sample_at
    // returns their high byte.
    const double maxv = static_cast<double>((uint32_t{1} << (s.bpc == 16 ? 8 : s.bpc)) - 1);
    double dmin[32], dmax[32];
    // Bounded by the array size here; a larger count is refused just after the loop.
    for (int c = 0; c < ncomp && c < 32; c++) {
        dmin[c] = 0;
        // For an Indexed space the default range maps each sample to itself, so that it stays an
        // index.
        dmax[c] = space.kind == Space::indexed && !is_mask ? maxv : 1;
        // A pair is used only if the array is long enough to hold it; components beyond a short
        // array keep their defaults.
        if (!jpx && !s.luminance && decode.is_array() && decode.a.size() >= static_cast<size_t>(2 * (c + 1))) {
            dmin[c] = ctx.deref(decode.a[static_cast<size_t>(2 * c)]).number();
            dmax[c] = ctx.deref(decode.a[static_cast<size_t>(2 * c + 1)]).number();
        }
    }
    if (ncomp > 32) {
        *why = "image of too many components";
        return ImageStatus::unsupported;
    }
    // A table per component: sample value -> component value in 0..1.
    std::vector<double> table(static_cast<size_t>(ncomp) * 256);
    for (int c = 0; c < ncomp; c++)
        for (int v = 0; v <= static_cast<int>(maxv); v++)
            table[static_cast<size_t>(c * 256 + v)] = dmin[c] + v * (dmax[c] - dmin[c]) / maxv;

    out->width = s.width;
    out->height = s.height;
    // Luminance per 8-bit value, for the common one-component cases.
    uint8_t lum8[256];
    const bool one_table = ncomp == 1 && space.kind != Space::indexed;
    if (one_table) {
        // At lower depths, entries above maxv repeat the last valid one, so all 256 are defined.
        for (int v = 0; v < 256; v++) {
            double t = table[static_cast<size_t>(std::min(v, static_cast<int>(maxv)))];
            // A painted sample takes the luminance of the fill colour and an unpainted one shows
            // white. A tint is an amount of ink, so it is turned around: full tint gives 0.
            if (is_mask) lum8[v] = static_cast<uint8_t>(t < 0.5 ? fill_luminance : 255);
            else if (space.kind == Space::tint) lum8[v] = static_cast<uint8_t>(luminance_of(&(t = 1 - t), 1));
            else lum8[v] = static_cast<uint8_t>(luminance_of(&t, 1));
        }
    }
    // One bit a sample: the rows stay packed, each bit value with its
    // luminance. Eight bits of one component: mapped in place (not at all
    // when the table is the identity, as for DeviceGray).
    if (one_table && s.bpc == 1) {
        // Drops bytes beyond the last row, so pixels has exactly the size that its rows account
        // for.
        s.data.resize(static_cast<size_t>(need));
        out->pixels = std::move(s.data);
        out->packed = true;
        // With a mask and black fill, lum0 is 0 and lum1 is 255; /Decode [1 0] swaps them without
        // touching the rows.
        out->lum0 = lum8[0];
        out->lum1 = lum8[1];
        return ImageStatus::ok;
    }
    if (one_table && s.bpc == 8 && row_bytes == static_cast<uint64_t>(s.width)) {
        s.data.resize(static_cast<size_t>(need));
        bool identity = true;
        // An identity table lets the buffer be moved over unchanged, which spares a pass over
        // every pixel.
        for (int v = 0; v < 256; v++) identity = identity && lum8[v] == v;
        if (!identity)
            for (uint8_t &v : s.data) v = lum8[v];
        out->pixels = std::move(s.data);
        return ImageStatus::ok;
    }
    // The general path, for several components, Indexed spaces and depths of 2, 4 or 16 bits: one
    // byte of luminance per pixel.
    out->pixels.assign(static_cast<size_t>(s.width * s.height), 255);
    double comp[32];
    for (int64_t y = 0; y < s.height; y++) {
        const uint8_t *row = s.data.data() + static_cast<size_t>(y) * row_bytes;
        uint8_t *o = out->pixels.data() + static_cast<size_t>(y * s.width);
        if (one_table && s.bpc == 8) {
            for (int64_t x = 0; x < s.width; x++) o[x] = lum8[row[x]];
            continue;
        }
        for (int64_t x = 0; x < s.width; x++) {
            if (one_table) {
                o[x] = lum8[sample_at(row, x, s.bpc)];
                continue;
            }
            // Components are interleaved, so pixel x starts at sample x * ncomp, and each
            // component goes through its own block of the table.
            for (int c = 0; c < ncomp; c++)
                comp[c] = table[static_cast<size_t>(c * 256) + sample_at(row, x * ncomp + c, s.bpc)];
            switch (space.kind) {
                case Space::indexed: {
                    // Rounded because /Decode may give fractions, then clamped into the table:
                    // with hival 3, a sample of 7 reads entry 3.
                    int idx = static_cast<int>(comp[0] + 0.5);
                    idx = idx < 0 ? 0 : idx > space.hival ? space.hival : idx;
                    double bc[4];
                    // Base components are bytes from 0 to 255, scaled to the 0 to 1 that
                    // luminance_of expects.
                    for (int c = 0; c < space.base_comps && c < 4; c++)
                        bc[c] = space.lookup[static_cast<size_t>(idx * space.base_comps + c)] / 255.0;
                    o[x] = static_cast<uint8_t>(luminance_of(bc, space.base_comps));
                    break;
                }
                case Space::lab: {
                    // Lightness alone counts; a and b are left out. With an explicit range of 0 to
                    // 100 it is scaled down, so 50 becomes 0.5 and gives 128; under the default
                    // range it is 0 to 1 already.
                    const double l = comp[0] / (dmax[0] > 1 ? 100.0 : 1.0);
                    o[x] = static_cast<uint8_t>(luminance_of(&l, 1));
                    break;
                }
                case Space::tint: {
                    double t = 0;
                    // The inks are added up and capped at full cover: tints of 0.3 and 0.5 leave
                    // 0.2, which gives 51.
                    for (int c = 0; c < ncomp; c++) t += comp[c];
                    t = 1 - std::min(1.0, t);
                    o[x] = static_cast<uint8_t>(luminance_of(&t, 1));
                    break;
                }
                // Goes by the number of components decoded, so a JPEG whose count differs from the
                // colour space is judged by what it really holds.
                default: o[x] = static_cast<uint8_t>(luminance_of(comp, ncomp)); break;
            }
        }
    }
    (void)short_data;
    return ImageStatus::ok;
}

}  // namespace quirecut::analysis
