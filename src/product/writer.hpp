// The product writer: one output plan becomes one PDF file, in memory or
// handed to an OutputSink as it is made (the same bytes).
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
#include <span>
#include <vector>

#include "product/output_plan.hpp"
#include "product/product.hpp"

namespace quirecut::product {

// Objects per object stream.
inline constexpr size_t objects_per_object_stream = 100;

// Where an output's bytes go while they are made, for a file or a
// descriptor: the writer hands them on in file order through a buffer of
// output_buffer_bytes, and passes large stream data on as a second piece
// straight from where it lies (the input's bytes, a compressed form), so
// that an output takes that buffer and its objects' working values, never
// its whole size. The bytes are those written into memory.
class OutputSink {
public:
    virtual ~OutputSink() = default;
    // Called once, before the first write: the output takes at least
    // floor bytes (the stream data it copies as it stands), for a check of
    // free space before anything is written.
    virtual void expect(uint64_t floor) { (void)floor; }
    // Writes head and then tail (either may be empty), all of it, in order;
    // `last`: nothing follows. The spans are valid only during the call.
    // False with err set when it cannot: the output then fails with that
    // error and no further write is made.
    virtual bool write(std::span<const uint8_t> head, std::span<const uint8_t> tail, bool last, Error *err) = 0;
};

// Writes the plan's output into *out (replacing its content). The plan's
// pages must be valid 1-based page numbers of doc, at least one. Returns
// false with err set (out_of_memory) on failure. Thread-safe: doc is only
// read.
bool write_output(const Document &doc, const OutputPlan &plan, const WriteOptions &opts, std::vector<uint8_t> *out,
                  Error *err);
// The same bytes handed to *sink as they are made; false with err set by
// the writer (out_of_memory) or by the sink. Bytes already handed on stay
// with the sink, whose owner discards them.
bool write_output(const Document &doc, const OutputPlan &plan, const WriteOptions &opts, OutputSink *sink,
                  Error *err);

// One input's share of a file assembled from several inputs: its pages
// (plan.pages, each input once however often it is listed, so that what
// its pages share is written once) and where each stands in the output.
struct OutputPart {
    const Document *doc = nullptr;
    OutputPlan plan;
    std::vector<int64_t> position;  // per plan.pages: its 0-based place among the output's pages
    std::vector<int32_t> rotate;    // per plan.pages: the /Rotate written (1..359; 0: none), or -1: the page's own
};

// What a file assembled from several documents holds of document data
// besides its parts' own objects (docdata_merge.hpp). References in the
// parts' plans and in top may be shared_ref(k): entry k of shared, which
// names an object of a part (a reference as that part's plan holds it),
// one of top.synthetic, or an output number outright (a page of the file).
// In top's values, synthetic_ref(k) is top.synthetic[k].
struct SharedTarget {
    static constexpr int32_t top = -1;     // ref: a synthetic reference of the file's top plan
    static constexpr int32_t number = -2;  // ref: the output number itself
    int32_t part = top;                    // else the index of the part
    int64_t ref = 0;
};

struct AssembledData {
    OutputPlan top;  // catalog_extra: the catalog's entries; synthetic: the file's own objects; info: /Info
    std::vector<SharedTarget> shared;
};

// Writes the parts' pages as one file into *out: catalog 1, page tree 2,
// the pages 3 .. n + 2 in output order, then each part's objects as its own
// object set numbers them (write_output's rules), part after part, so that
// each part costs what a single output of its pages would. The positions of
// all parts together must be 0 .. n - 1, each once. Object streams are
// written, under preserve, when any input used them; the version is the
// highest of the inputs'. The parts' catalog entries and /Info are not
// written (they only name what each part must hold); the file's document
// data is data's (null: a bare catalog, no /Info), its objects written
// after all parts' own. Returns false with err set (out_of_memory) on
// failure. Thread-safe: the documents are only read.
bool write_combined(std::span<const OutputPart> parts, const WriteOptions &opts, std::vector<uint8_t> *out,
                    Error *err, const AssembledData *data = nullptr);
// The same bytes handed to *sink as they are made (see write_output).
bool write_combined(std::span<const OutputPart> parts, const WriteOptions &opts, OutputSink *sink, Error *err,
                    const AssembledData *data = nullptr);

}  // namespace quirecut::product
