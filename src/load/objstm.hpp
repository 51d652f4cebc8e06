// Expansion of object streams (phase 7 of the load), exposed for tests: the
// capacity sequence, its single-decode expansion and the per-document bound
// on expanded bytes.
#pragma once

#include <cstdint>
#include <memory>

#include "doc.hpp"

namespace quirecut {

// The first capacity tried is ten times the compressed length plus 64 KiB,
// and at least 256 KiB; each failed attempt quadruples it while the capacity
// just tried is at most objstm_last_retry_below.
inline constexpr uint64_t objstm_min_capacity = 262144;
inline constexpr uint64_t objstm_capacity_slack = 65536;
inline constexpr uint64_t objstm_last_retry_below = 0xfffffff;
// The largest capacity the Deflate decoder accepts.
inline constexpr uint64_t objstm_decoder_limit = 0x40000000;

// Total expanded object-stream text one document may hold. A stream whose
// text would take the total beyond it is passed over like one that cannot be
// decoded, so a small file of highly compressible streams cannot make the
// library hold tens of GiB.
inline constexpr uint64_t objstm_max_total_expanded = uint64_t{1} << 30;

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
ObjstmExpansion expand_object_stream(const uint8_t *src, uint64_t src_len, uint64_t budget);

}  // namespace quirecut
