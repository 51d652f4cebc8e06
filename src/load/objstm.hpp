// Expansion of object streams (phase 7 of the load), exposed for tests: the
// capacity sequence, its single-decode expansion and the per-document bound
// on expanded bytes (their constants are in limits.hpp).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "doc.hpp"
#include "limits.hpp"

namespace quirecut {

// The capacities of the sequence for one stream, in the order they count:
// the capacity sequence above, each clamped to what the document may still
// hold (`budget`), ending after the first clamped one; empty when the first
// capacity is beyond the decoder's limit or nothing may be held.
struct ObjstmCapacities {
    uint64_t tried[8] = {};  // at most six: 256 KiB times 4^0 to 4^5
    int count = 0;
};
ObjstmCapacities objstm_capacity_sequence(uint64_t src_len, uint64_t budget);

struct ObjstmExpansion {
    TextBuf text;  // exactly len bytes (at least one allocated)
    uint64_t len = 0;
    // Position in the capacity sequence of the outcome: the number of
    // capacities up to and including the first one that holds the text, or
    // all of them when none does.
    int attempts = 0;
    bool ok = false;
};

// Expands one object stream's zlib data; `budget` is what is left of
// objstm_max_total_expanded. The text accepted is the one the first capacity
// of the sequence that decodes the stream (in full, or up to a data fault)
// yields; there is none when no capacity does. The stream is decoded once,
// into a buffer that doubles as the output grows, never beyond the last
// capacity of the sequence, and is then shrunk in place to the text.
// With whole set, that inflater is tried first, at the last capacity of
// the sequence: a text it decodes whole is the one the sequence accepts.
ObjstmExpansion expand_object_stream(const uint8_t *src, uint64_t src_len, uint64_t budget,
                                     WholeInflater whole = nullptr);

// Expands the object stream of the measured file entry e (a stream whose
// dictionary names /ObjStm) as the load's object-stream phase does, and
// appends an entry for each object of its header table to *out; the text
// is kept in doc->obj_bufs, and *total_expanded (what the document holds
// so far) grows by its size. False when the stream is passed over.
bool expand_container(PdfDoc *doc, const ObjEntry &e, const LoadOptions *opts, uint64_t *total_expanded,
                      std::vector<ObjEntry> *out);

}  // namespace quirecut
