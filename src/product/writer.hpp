// The product writer: one output plan becomes one PDF file in memory.
//
// The objects are those of the plan's object set (object_set.hpp), numbered
// densely from 1. Input objects are copied as text with only their
// references rewritten (token spans found once per document, see
// writer_cache.hpp); the objects the writer must change (the pages, the
// plan's replaced and synthetic objects, the catalog) are written from
// parsed values. A stream's /Length is always that of the data written.
// An encrypted input's objects are all parsed and written from their
// decrypted values and data; the output is never encrypted.
//
// The file is PDF 1.x (the input's version, at least 1.5 with object
// streams) with either
//   - a classic cross-reference table, or
//   - object streams of up to 100 objects each (every object that is not a
//     stream), written after the stream objects, and a cross-reference
//     stream,
// chosen by WriteOptions::object_streams (preserve: object streams when the
// input used them, except for a one-page output that is smaller with a
// classic table). The trailer holds /Size, /Root and /Info from the plan;
// no /ID and no /Encrypt. The same input, plan and options give the same
// bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "product/output_plan.hpp"
#include "product/product.hpp"

namespace quirecut::product {

// Objects per object stream.
inline constexpr size_t objects_per_object_stream = 100;

// Writes the plan's output into *out (replacing its content). The plan's
// pages must be valid 1-based page numbers of doc, at least one. Returns
// false with err set (out_of_memory) on failure. Thread-safe: doc is only
// read.
bool write_output(const Document &doc, const OutputPlan &plan, const WriteOptions &opts, std::vector<uint8_t> *out,
                  Error *err);

}  // namespace quirecut::product
