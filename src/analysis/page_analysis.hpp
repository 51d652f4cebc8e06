// Page analysis: whether a page is blank, how much ink its images put on
// it, and the barcodes they carry. No rendering: the page's content is
// walked with the product's content scanner and its images are decoded
// (analysis/image_decode.hpp).
//
// A page is blank when nothing on it marks the page, or when its only marks
// are images whose dark pixels cover less than a threshold of the page.
// Marks: text shown in a visible rendering mode (not Tr 3, invisible, nor
// Tr 7, clipping only); a shading (sh, or a shading pattern); a stroke or a
// fill in a colour that is not white; an image. Form XObjects, tiling
// patterns and annotations' normal appearance streams are followed. What
// cannot be judged (an image of an unsupported filter, content that cannot
// be read) marks the page: nothing is called blank that might not be.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "product/product.hpp"

namespace quirecut::analysis {

struct AnalysisOptions {
    // Ink coverage (0..1 of the page area) below which a page whose only
    // marks are images is blank.
    double ink_threshold = 0.005;
    // A pixel is dark (ink) when its luminance is below this (0..255).
    int dark_below = 128;
    bool barcodes = false;  // read barcodes from the page's images (zbar)
    // False when only the judgement is wanted: an image's decoding may then
    // stop once the page's ink is past the threshold (the page is not
    // blank), and ink_ratio is at least that, not the whole image's ink.
    bool exact_ink = true;
};

struct Barcode {
    std::string type;  // "QR-Code", "CODE-128", "CODE-39", "EAN-13", "I2/5", ...
    std::string text;  // the data as the symbol carries it
};

struct PageAnalysis {
    bool blank = false;
    double ink_ratio = 0;       // dark image pixels placed on the page, as a share of its area
    int32_t images_judged = 0;
    int32_t images_unjudged = 0;
    bool text_shown = false;
    bool vector_marks = false;  // painting in a non-white colour, or a shading
    bool content_unreadable = false;
    // An image holds ink dense in one place (a stroke of writing, a small
    // signature), not only the scattered specks of a blank sheet's scan:
    // the page is marked whatever its total ink.
    bool ink_cluster = false;
    std::vector<std::string> unjudged;  // one reason per image not judged, or content not read
    std::vector<Barcode> barcodes;
};

// The resources of a page entry: its resolved dictionary, or the inline
// text parsed, or null.
pdf::Value page_resources(const product::Document &doc, const PageEntry &e);

// Analyses page (1-based) of doc. False with err set for a page out of
// range or out of memory; an unreadable page is analysed as marked.
bool analyse_page(const product::Document &doc, int32_t page, const AnalysisOptions &opts, PageAnalysis *out,
                  product::Error *err);

}  // namespace quirecut::analysis
