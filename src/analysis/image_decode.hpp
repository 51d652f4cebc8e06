// Image samples for page analysis: an image XObject or inline image decoded
// and reduced to 8-bit luminance, one byte a pixel (0 black, 255 white).
//
// The stream filters before the image codec are the product's
// (product/filters.hpp); the codecs are libjpeg-turbo (DCTDecode), libtiff's
// fax codec (CCITTFaxDecode, through a minimal TIFF held in memory),
// jbig2dec (JBIG2Decode with /JBIG2Globals) and OpenJPEG (JPXDecode).
// Colour spaces: DeviceGray, DeviceRGB, DeviceCMYK and their abbreviations,
// CalGray, CalRGB, Lab, ICCBased (by /N), Indexed over any of these,
// Separation and DeviceN (by tint); /Decode arrays and /ImageMask.
//
// Every decode is bounded by an ImageBudget shared by one page's images:
// samples and bytes are charged before they are allocated, so a forged size
// or a decode bomb fails as too_large instead of taking the memory.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "limits.hpp"
#include "object/value.hpp"

namespace quirecut::analysis {

struct ImageBudget {
    uint64_t pixels = analysis_max_page_pixels;
    uint64_t bytes = analysis_max_page_bytes;
    // Charges n bytes; false (and nothing charged) when they do not fit.
    bool take_bytes(uint64_t n) {
        if (n > bytes) return false;
        bytes -= n;
        return true;
    }
};

struct GrayImage {
    int64_t width = 0, height = 0;
    // width * height luminance bytes, rows top to bottom; or, when packed,
    // one bit a pixel (most significant first), rows padded to whole bytes.
    std::vector<uint8_t> pixels;
    // A one-bit image (a fax or JBIG2 scan, a stencil mask, any image of
    // one bit a sample in a gray space) stays packed, each bit value with
    // its luminance: its ink is counted a byte at a time.
    bool packed = false;
    uint8_t lum0 = 0, lum1 = 255;
    size_t stride() const { return packed ? static_cast<size_t>((width + 7) / 8) : static_cast<size_t>(width); }
};

// The luminance bytes of the w x h rectangle of an image whose top left
// pixel is (x0, y0), rows of w bytes: the image's own when that is all of
// an unpacked one, else copied (a packed one expanded) into *keep.
std::span<const uint8_t> luminance_bytes(const GrayImage &g, int64_t x0, int64_t y0, int64_t w, int64_t h,
                                         std::vector<uint8_t> *keep);

enum class ImageStatus {
    ok,
    unsupported,  // a filter, codec feature or colour space not read here
    damaged,      // the data could not be decoded
    too_large,    // past the page's budget or analysis_max_image_side
};

// What the decoder needs from the document: values behind references (a
// colour space array, an /ICCBased stream's dictionary, an /Indexed lookup
// stream) and the decoded data of a stream (lookup tables, /JBIG2Globals).
struct ImageContext {
    std::function<pdf::Value(const pdf::Value &)> deref;
    // Decoded data of the stream a reference names; false when it is no
    // stream or cannot be decoded.
    std::function<bool(const pdf::Value &, std::vector<uint8_t> *)> stream_data;
    // A colour space named in the page's resources (for inline images,
    // whose /ColorSpace may name one); null when absent.
    std::function<pdf::Value(std::string_view)> named_color_space;
    // When set, a decoder whose samples are already the image's luminance
    // (a gray JPEG without /Decode, a fax image of black on white) reports
    // as it goes the dark pixels decoded so far (luminance below
    // dark_below) out of the image's; once this returns true it stops, and
    // the rows not decoded are left white. What is decoded is never less
    // than what was reported.
    std::function<bool(uint64_t dark, uint64_t pixels)> enough;
    int dark_below = 128;
};

// Decodes the image whose dictionary is dict (an inline image's keys may be
// abbreviated) and whose stored data is data into *out. An /ImageMask's
// painted samples take fill_luminance, the others 255. *why receives a
// short reason when the status is not ok ("filter /Foo", "JPXDecode: ...").
ImageStatus decode_image(const pdf::Value &dict, std::span<const uint8_t> data, bool inline_image,
                         int fill_luminance, const ImageContext &ctx, ImageBudget *budget, GrayImage *out,
                         std::string *why);

// The luminance (0..255) of a colour given by its components in a device
// family of n components (1 gray, 3 RGB, 4 CMYK), components in 0..1.
int luminance_of(const double *c, int n);

}  // namespace quirecut::analysis
