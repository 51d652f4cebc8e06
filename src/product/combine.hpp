// Outputs assembled from the pages of several documents: each document's
// pages with what they use, renumbered into one file (write_combined), and
// a rotation per page written as the page's /Rotate.
//
// A rotation is one int32: a multiple of 90 in -270 .. 270 turns the page
// clockwise by that much from its effective /Rotate (0: unchanged), and
// rotate_absolute + 0, 90, 180 or 270 sets it to that value. These are the
// values of quirecut_doc.h's QUIRECUT_ROTATE_* and what the page text's
// suffixes give (page_text.hpp).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "product/product.hpp"
#include "product/writer.hpp"

namespace quirecut::product {

inline constexpr int32_t rotate_absolute = 0x10000;

// Whether r is a rotation as above.
bool valid_rotation(int32_t r);

// The /Rotate a page whose effective /Rotate is page_rotate (0..359) gets
// with rotation r (valid), 0..359.
int32_t rotated(int32_t page_rotate, int32_t r);

// One listing of pages of one document.
struct AssembleInput {
    const Document *doc = nullptr;
    std::span<const int32_t> pages;     // 1-based, in output order, repeats allowed
    std::span<const int32_t> rotations; // per page, or empty: every page turned by rotation
    int32_t rotation = 0;
    std::string_view name;              // the document's file name (UTF-8), empty when none: a title for its outline item
};

// How the document data of an assembled file is put together
// (docdata_merge.hpp).
struct AssembleOptions {
    bool flat_outline = false;  // the inputs' outline items at the top level, no item per input
    int32_t info_from = 1;      // 1-based input whose /Info and /Metadata the file takes
};

// Writes the inputs' pages, input after input, as one file into *out. A
// document listed more than once (the same Document) is one part of the
// file: the objects its pages share are written once. With
// opts.document_data, each document's data for its pages is planned as a
// single output of them would carry it and put together as
// docdata_merge.hpp tells (aopts); without, the pages are written bare.
// Returns false with err set: bad_page (no pages at all, a page out of
// range, naming the input's place in the list), bad_argument (an invalid
// rotation, a missing document, info_from naming no input), out_of_memory.
bool write_assembled(std::span<const AssembleInput> inputs, const WriteOptions &opts, std::vector<uint8_t> *out,
                     Error *err, const AssembleOptions &aopts = {});
// The same bytes handed to *sink as they are made (see OutputSink).
bool write_assembled(std::span<const AssembleInput> inputs, const WriteOptions &opts, OutputSink *sink, Error *err,
                     const AssembleOptions &aopts = {});

}  // namespace quirecut::product
