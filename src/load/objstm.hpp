// Expansion of compressed object streams (phase 7 of the load), exposed for
// tests: the capacity sequence and the per-document bound on expanded bytes.
#pragma once

#include <cstdint>
#include <memory>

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

struct ObjstmExpansion {
    std::unique_ptr<uint8_t[]> text;  // exactly len bytes (at least one allocated)
    uint64_t len = 0;
    int attempts = 0;  // decoder calls made
    bool ok = false;
};

// Inflates one object stream's data, trying the capacity sequence; `budget`
// is what is left of objstm_max_total_expanded. On success the text is
// trimmed to its real size.
ObjstmExpansion expand_object_stream(const uint8_t *src, uint64_t src_len, uint64_t budget);

}  // namespace quirecut
