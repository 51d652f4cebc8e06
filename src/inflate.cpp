// Deflate decoder (RFC 1951) for zlib-wrapped streams (RFC 1950) held wholly
// in memory, decoding into one caller-sized buffer.
//
// Its one decision that differs from a strict decoder: a fault inside the
// compressed data ends decoding but counts as success, with the bytes
// produced up to the fault. Only a refused header, input that runs out
// before the final block is complete, and output that does not fit fail.
//
// The outcome of every input is that of the plain reading of the format:
// bits taken one at a time, each Huffman code matched over at most 15 code
// lengths, decoding given up the moment a bit beyond the input is needed.
// For speed the decoder does not read that way, but it gets the same
// results, byte counts and bytes:
//   - Bits come from a 64-bit buffer filled eight bytes at a time. Once the
//     input is used up the buffer is topped up with zero bits that are
//     counted; a read ran out of input exactly when it used one of them,
//     which every reader tests before it acts on what it read. A reader
//     that peeks past the end therefore changes nothing.
//   - Huffman codes are matched with a lookup table indexed by the next few
//     bits; codes longer than the index, and bit patterns that match no code,
//     go through the canonical one-bit-at-a-time match. A pattern that matches
//     no code uses 15 bits, as the plain reading reads 15 bits before giving up.
//   - Back-references are copied eight bytes at a time when there is room, so
//     bytes of the destination past the produced count may be written.
// There is no window of its own: back-references copy from the destination,
// so the whole decoded stream must fit there. Nothing is allocated; the
// scratch of one call (about 8 KB) lives in its frame. A growing destination
// is enlarged by its owner at the places where a fixed one would be found
// full, before anything else happens there, so that decoding then goes on
// exactly as it would have in a larger fixed destination. The fixed Huffman
// tables are built once per process by the first fixed-code block.
//
// Relies on the C++ standard library only.
#include "inflate.hpp"

#include <bit>
#include <cstring>

namespace quirecut {
namespace {

// Format maxima (RFC 1951).
constexpr int max_bits = 15;           // longest Huffman code
constexpr int max_lit_codes = 286;     // literal/length codes a dynamic block may declare
constexpr int max_dist_codes = 30;     // distance codes a dynamic block may declare
constexpr int fixed_lit_codes = 288;   // literal/length codes of the fixed code (286, 287 unused)
constexpr int fixed_dist_codes = 30;   // distance codes of the fixed code (30, 31 unassigned)
constexpr int code_length_codes = 19;  // symbols of the code-length code
constexpr int end_of_block = 256;      // the literal/length symbol that ends a block
constexpr int first_length = 257;      // the first length symbol
constexpr uint32_t max_match = 258;    // longest back-reference

// Lookup table sizes: the number of input bits that index each table.
// Longer codes take the canonical bit-at-a-time path.
constexpr unsigned lit_lookup_bits = 10;
constexpr unsigned dist_lookup_bits = 9;
constexpr unsigned clen_lookup_bits = 7;  // code-length codes are at most 7 bits
static_assert(dist_lookup_bits <= lit_lookup_bits && clen_lookup_bits <= lit_lookup_bits);

// Bit buffer and copy sizes. With eight input bytes left a refill is one
// word load; any refill leaves at least 56 bits, more than the 48 that one
// length/distance pair can use (15 + 5 + 15 + 13), so one refill serves a
// whole symbol. Eight-byte copies need room for the longest copy plus the
// overshoot of its last step.
constexpr uint64_t word_bytes = 8;
constexpr unsigned refill_min_bits = 56;
constexpr uint64_t fast_out_room = max_match + word_bytes;

// Results of the routines below. Zero: go on. Positive: the decode fails
// (-1 from inflate_decompress). Negative: a data fault, which ends decoding
// with success and the bytes produced so far.
constexpr int res_ok = 0;
constexpr int res_output_full = 1;    // the output would exceed dst_cap
constexpr int res_input_short = 2;    // a read needed a bit beyond the input
constexpr int res_bad_symbol = -10;   // no code matches, or literal/length symbol 286 or 287
constexpr int res_bad_distance = -11; // a distance reaching back before the output's start
constexpr int res_bad_block = -12;    // block type 3, or a stored LEN whose NLEN does not match
constexpr int res_bad_tables = -13;   // faulty code tables of a dynamic block

// Base lengths and extra bits of length symbols 257 to 285 (RFC 1951 3.2.5).
constexpr int16_t lens[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                              31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr int16_t lext[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Base distances and extra bits of distance symbols 0 to 29.
constexpr int16_t dists[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                               33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                               1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr int16_t dext[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                              6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block stores the lengths of the code-length code.
constexpr int16_t order[code_length_codes] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                               11, 4,  12, 3, 13, 2, 14, 1, 15};

// A lookup entry says what a code decodes to, packed in 32 bits:
//   bits 0..3    length of the code in bits; 0 in a lookup table means that
//                the code is longer than the table's index or that no code
//                matches, and the canonical match must go on from there
//   bits 4..7    number of extra bits that follow the code
//   bits 8..9    kind: one of the kind_ values below
//   bits 16..31  value: the literal byte (or code-length symbol), or the
//                base length or base distance; in an entry of length 0, the
//                index bits read as a code (first bit most significant)
using Entry = uint32_t;
constexpr unsigned kind_literal = 0;  // a literal byte, or a symbol of the code-length code
constexpr unsigned kind_base = 1;     // a length or distance: value + extra bits
constexpr unsigned kind_end = 2;      // end of block
constexpr unsigned kind_invalid = 3;  // symbol 286 or 287, or no code matches

constexpr Entry make_entry(unsigned len, unsigned extra, unsigned kind, unsigned value) {
    return len | extra << 4 | kind << 8 | value << 16;
}
constexpr unsigned entry_len(Entry e) { return e & 0xF; }
constexpr unsigned entry_extra(Entry e) { return (e >> 4) & 0xF; }
constexpr unsigned entry_kind(Entry e) { return (e >> 8) & 0x3; }
constexpr unsigned entry_value(Entry e) { return e >> 16; }

// The alphabet a table decodes, which says how a symbol becomes an entry.
enum class Alphabet { code_lengths, lit_len, distance };

// A canonical Huffman decoding table: views onto arrays owned elsewhere.
struct HuffTable {
    int16_t *counts;      // counts[len]: symbols whose code is len bits (1..15); counts[0]: symbols without a code
    int16_t *symbols;     // symbols in canonical order: by code length, then by symbol value
    Entry *lookup;        // 1 << lookup_bits entries, indexed by the next lookup_bits input bits
    unsigned lookup_bits; // index width of `lookup`
    Alphabet alphabet;    // what the symbols are
    int long_first;       // first canonical code of length lookup_bits + 1
    int long_index;       // index in `symbols` of the first symbol of that length
};

// The state of one call.
struct InflateState {
    uint8_t *out;      // destination buffer
    uint64_t out_cap;  // its capacity in bytes
    uint64_t out_pos;  // bytes written so far

    const uint8_t *in; // the first byte of the Deflate data (after the two header bytes)
    uint64_t in_len;   // number of Deflate data bytes
    uint64_t in_pos;   // bytes moved into bit_buf so far

    uint64_t bit_buf;  // input bits not yet used, the next bit in the least significant
                       // place; bits at bit_cnt and above are 0 or copies of the bytes
                       // from in_pos on, in the places those bytes will take
    unsigned bit_cnt;  // number of bits in bit_buf (below 64)
    unsigned pad_cnt;  // zero bits put into bit_buf past the end of the input; they sit
                       // above every real bit, so bit_cnt < pad_cnt means one was used

    InflateOutput *growth;  // owner of a growing destination, or null for a fixed one
};

// A destination after growing: its bytes and capacity, or null when it
// could not grow.
struct Room {
    uint8_t *out;
    uint64_t cap;
};

// Asks the owner of a growing destination (`growth`, null for a fixed one)
// for room for n more bytes at out_pos. Returns a null room for a fixed
// destination, beyond the decoder's largest capacity, or when the owner
// refuses; the caller then fails with res_output_full, just as a fixed
// destination of the current capacity would. Takes and returns values only,
// so that the decoding loops keep their state in registers.
[[gnu::noinline, gnu::cold]] Room grow_output(InflateOutput *growth, uint64_t out_pos, uint64_t n) {
    if (growth == nullptr) return {nullptr, 0};
    const uint64_t need = out_pos + n;  // out_pos and n are both far below 2^63
    if (need > inflate_max_capacity) return {nullptr, 0};
    if (!growth->grow(need, out_pos)) return {nullptr, 0};
    if (growth->cap < need || growth->data == nullptr) return {nullptr, 0};
    return {growth->data, growth->cap};
}

// Makes room for n more bytes at s.out_pos; false when there is none.
inline bool make_room(InflateState &s, uint64_t n) {
    const Room r = grow_output(s.growth, s.out_pos, n);
    if (r.out == nullptr) return false;
    s.out = r.out;
    s.out_cap = r.cap;
    return true;
}

// Returns whether a read has used a bit beyond the input. Once true it stays
// true: padding is added to bit_cnt and pad_cnt alike, and using bits only
// lowers bit_cnt.
inline bool ran_out(const InflateState &s) { return s.bit_cnt < s.pad_cnt; }

inline uint64_t load_le64(const uint8_t *p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
}

// Tops bit_buf up to at least refill_min_bits bits. With eight input bytes
// left this is one load, whose bytes past those taken land where they will
// be taken next time; near the end the bytes are taken one at a time, then
// zero bits are counted in pad_cnt.
inline void refill(InflateState &s) {
    if (s.in_len - s.in_pos >= word_bytes) {
        s.bit_buf |= load_le64(s.in + s.in_pos) << s.bit_cnt;
        s.in_pos += (63 - s.bit_cnt) >> 3;
        s.bit_cnt |= refill_min_bits;
        return;
    }
    while (s.bit_cnt < refill_min_bits) {
        if (s.in_pos < s.in_len)
            s.bit_buf |= uint64_t{s.in[s.in_pos++]} << s.bit_cnt;
        else
            s.pad_cnt += 8;
        s.bit_cnt += 8;
    }
}

// Returns the next `need` bits (0 to 13), the first bit read in the least
// significant place, and removes them. The buffer must hold `need` bits.
inline uint32_t take_bits(InflateState &s, unsigned need) {
    uint32_t v = static_cast<uint32_t>(s.bit_buf & ((uint64_t{1} << need) - 1));
    s.bit_buf >>= need;
    s.bit_cnt -= need;
    return v;
}

// Returns the next `need` bits (0 to 13), reading input as needed. Past the
// end of the input the bits are zeros and ran_out() becomes true.
uint32_t bits(InflateState &s, unsigned need) {
    if (s.bit_cnt < need) refill(s);
    return take_bits(s, need);
}

// Returns the entry of a symbol of the given alphabet whose code is len bits.
Entry symbol_entry(Alphabet alphabet, int symbol, unsigned len) {
    if (alphabet == Alphabet::code_lengths) return make_entry(len, 0, kind_literal, unsigned(symbol));
    if (alphabet == Alphabet::distance) {
        if (symbol >= fixed_dist_codes) return make_entry(len, 0, kind_invalid, 0);
        return make_entry(len, unsigned(dext[symbol]), kind_base, unsigned(dists[symbol]));
    }
    if (symbol < end_of_block) return make_entry(len, 0, kind_literal, unsigned(symbol));
    if (symbol == end_of_block) return make_entry(len, 0, kind_end, 0);
    int i = symbol - first_length;
    if (i >= max_lit_codes - first_length) return make_entry(len, 0, kind_invalid, 0);
    return make_entry(len, unsigned(lext[i]), kind_base, unsigned(lens[i]));
}

// Returns the entry of the code at the front of `buf` by canonical decoding,
// one bit at a time over code lengths lookup_bits + 1 to 15, given `prefix`,
// the first lookup_bits bits read as a code, which matched no shorter code.
// The codes of one length are consecutive numbers, starting at `first`, and
// map to consecutive entries of `symbols`, starting at `index`.
//
// Format notes: Huffman codes are stored most significant bit first, so each
// new bit becomes the low bit of `code`. When no code of up to 15 bits
// matches (an incomplete code, or unassigned fixed distance codes 30 and 31),
// the entry is invalid with length 15: the bits a bit-by-bit reader consumes
// before it gives up.
Entry slow_decode(const HuffTable &h, unsigned prefix, uint64_t buf) {
    int code = static_cast<int>(prefix) << 1, first = h.long_first, index = h.long_index;
    for (int len = static_cast<int>(h.lookup_bits) + 1; len <= max_bits; ++len) {
        code |= static_cast<int>((buf >> (len - 1)) & 1);
        int count = h.counts[len];
        if (code - first < count) return symbol_entry(h.alphabet, h.symbols[index + code - first], unsigned(len));
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return make_entry(max_bits, 0, kind_invalid, 0);
}

// Returns the entry of the next code and removes the code's bits. The buffer
// must hold max_bits bits (real or padding); the caller tests ran_out().
inline Entry decode(InflateState &s, const HuffTable &h) {
    Entry e = h.lookup[s.bit_buf & ((uint64_t{1} << h.lookup_bits) - 1)];
    if (entry_len(e) == 0) e = slow_decode(h, entry_value(e), s.bit_buf);
    unsigned n = entry_len(e);
    s.bit_buf >>= n;
    s.bit_cnt -= n;
    return e;
}

// Fills h.counts and h.symbols from the code lengths of n symbols (0..15,
// 0 meaning no code). Returns 0 for a complete code and also when no symbol
// has a code, a negative value for an over-subscribed set of lengths, and a
// positive value (the number of 15-bit codes left over) for an incomplete
// code. The symbols are filled in the last two cases; the caller decides.
int construct(HuffTable &h, const int16_t *lengths, int n) {
    for (int len = 0; len <= max_bits; ++len) h.counts[len] = 0;
    for (int symbol = 0; symbol < n; ++symbol) h.counts[lengths[symbol]]++;
    if (h.counts[0] == n) return 0;

    // Each length doubles the codes available; the codes used are taken away.
    int left = 1;
    for (int len = 1; len <= max_bits; ++len) {
        left <<= 1;
        left -= h.counts[len];
        if (left < 0) return left;
    }

    int16_t offs[max_bits + 1];
    offs[1] = 0;
    for (int len = 1; len < max_bits; ++len) offs[len + 1] = static_cast<int16_t>(offs[len] + h.counts[len]);
    for (int symbol = 0; symbol < n; ++symbol)
        if (lengths[symbol] != 0) h.symbols[offs[lengths[symbol]]++] = static_cast<int16_t>(symbol);
    return left;
}

// Bit reversal of every number of lit_lookup_bits bits, the widest index.
struct ReversedIndices {
    uint16_t of[1u << lit_lookup_bits];
    constexpr ReversedIndices() : of{} {
        for (uint32_t i = 0; i < (1u << lit_lookup_bits); ++i) {
            uint32_t rev = 0;
            for (unsigned b = 0; b < lit_lookup_bits; ++b) rev |= ((i >> b) & 1) << (lit_lookup_bits - 1 - b);
            of[i] = static_cast<uint16_t>(rev);
        }
    }
};
constexpr ReversedIndices reversed_indices;

// Returns `code`'s low `len` bits (len up to lit_lookup_bits) in reverse order.
inline uint32_t reverse_bits(uint32_t code, unsigned len) {
    return uint32_t{reversed_indices.of[code]} >> (lit_lookup_bits - len);
}

// Fills h.lookup, h.long_first and h.long_index from h.counts and
// h.symbols, which must not be over-subscribed. Every index whose low bits
// hold a code of at most lookup_bits bits gets that code's entry; the others
// get an entry of length 0 holding the index read as a code, from which
// slow_decode goes on.
//
// Format notes: canonical codes of one length are consecutive numbers, and
// the first code of a length is the code after the last one of the previous
// length, shifted left once. Codes are sent most significant bit first,
// while the table is indexed by bits in the order they arrive, so each code
// is bit-reversed to find its entries.
void build_lookup(HuffTable &h) {
    const uint32_t size = uint32_t{1} << h.lookup_bits;
    for (uint32_t i = 0; i < size; ++i) h.lookup[i] = make_entry(0, 0, 0, reverse_bits(i, h.lookup_bits));
    uint32_t code = 0;
    int index = 0;
    for (unsigned len = 1; len <= h.lookup_bits; ++len) {
        for (int k = 0; k < h.counts[len]; ++k, ++code) {
            Entry e = symbol_entry(h.alphabet, h.symbols[index++], len);
            for (uint32_t i = reverse_bits(code, len); i < size; i += uint32_t{1} << len) h.lookup[i] = e;
        }
        code <<= 1;
    }
    h.long_first = static_cast<int>(code);
    h.long_index = index;
}

// The fixed Huffman codes, built once per process by the first fixed-code
// block. The guarded initialisation of a function-local static makes two
// threads that reach their first fixed block together safe: one builds, the
// other waits; afterwards the tables are only read.
struct FixedCodes {
    int16_t lencnt[max_bits + 1];
    int16_t lensym[fixed_lit_codes];
    Entry lenlook[1u << lit_lookup_bits];
    int16_t distcnt[max_bits + 1];
    int16_t distsym[fixed_dist_codes];
    Entry distlook[1u << dist_lookup_bits];
    HuffTable lencode;
    HuffTable distcode;

    // Format notes: literal/length symbols 0..143 have 8-bit codes, 144..255
    // 9-bit, 256..279 7-bit and 280..287 8-bit; symbols 286 and 287 have codes
    // but are invalid. The 30 distance symbols have 5-bit codes; the codes
    // for 30 and 31 are left unassigned, so the code is incomplete.
    FixedCodes()
        : lencode{lencnt, lensym, lenlook, lit_lookup_bits, Alphabet::lit_len, 0, 0},
          distcode{distcnt, distsym, distlook, dist_lookup_bits, Alphabet::distance, 0, 0} {
        int16_t lengths[fixed_lit_codes];
        int symbol = 0;
        for (; symbol < 144; ++symbol) lengths[symbol] = 8;
        for (; symbol < 256; ++symbol) lengths[symbol] = 9;
        for (; symbol < 280; ++symbol) lengths[symbol] = 7;
        for (; symbol < fixed_lit_codes; ++symbol) lengths[symbol] = 8;
        construct(lencode, lengths, fixed_lit_codes);
        build_lookup(lencode);
        for (symbol = 0; symbol < fixed_dist_codes; ++symbol) lengths[symbol] = 5;
        construct(distcode, lengths, fixed_dist_codes);
        build_lookup(distcode);
    }
    FixedCodes(const FixedCodes &) = delete;
    FixedCodes &operator=(const FixedCodes &) = delete;
};

const FixedCodes &fixed_codes() {
    static const FixedCodes tables;
    return tables;
}

// Decodes the symbols of one Huffman-coded block into the output. Returns
// res_ok at the end-of-block symbol, res_output_full, res_input_short,
// res_bad_symbol or res_bad_distance.
//
// Format notes: a length symbol is followed by its extra bits, then a
// distance code and its extra bits. The distance is tested against the
// output so far before the length is tested against the room left. The copy
// source may overlap the bytes being written, which repeats the last
// `distance` bytes.
int codes(InflateState &state, const HuffTable &lencode, const HuffTable &distcode) {
    // The loop works on a copy of the state: stores into the output may
    // alias anything, which would keep every field of `state` in memory.
    InflateState s = state;
    auto run = [&]() -> int {
        for (;;) {
            // One refill serves a whole literal or length/distance pair.
            const bool roomy = s.out_cap - s.out_pos >= fast_out_room;
            refill(s);
            const Entry e = decode(s, lencode);
            if (ran_out(s)) return res_input_short;
            const unsigned kind = entry_kind(e);
            if (kind == kind_literal) {
                if (s.out_pos == s.out_cap && !make_room(s, 1)) return res_output_full;
                s.out[s.out_pos++] = static_cast<uint8_t>(entry_value(e));
                continue;
            }
            if (kind == kind_end) return res_ok;
            if (kind == kind_invalid) return res_bad_symbol;

            const uint32_t length = entry_value(e) + take_bits(s, entry_extra(e));
            const Entry d = decode(s, distcode);
            if (ran_out(s)) return res_input_short;
            if (entry_kind(d) == kind_invalid) return res_bad_symbol;
            const uint32_t distance = entry_value(d) + take_bits(s, entry_extra(d));
            if (ran_out(s)) return res_input_short;
            if (distance > s.out_pos) return res_bad_distance;
            if (s.out_cap - s.out_pos < length && !make_room(s, length)) return res_output_full;

            uint8_t *to = s.out + s.out_pos;
            const uint8_t *from = to - distance;
            s.out_pos += length;
            if (roomy && distance >= word_bytes) {
                // Each eight-byte step reads only bytes already written, since
                // the source lies at least eight bytes behind.
                uint8_t *end = to + length;
                do {
                    std::memcpy(to, from, word_bytes);
                    to += word_bytes;
                    from += word_bytes;
                } while (to < end);
            } else if (distance == 1) {
                std::memset(to, *from, length);
            } else {
                for (uint32_t i = 0; i < length; ++i) to[i] = from[i];
            }
        }
    };
    const int res = run();
    state = s;
    return res;
}

// Copies one stored block. Returns res_ok, res_output_full, res_input_short
// or res_bad_block.
//
// Format notes: the block starts at the next byte boundary: the rest of the
// current byte is dropped. LEN and NLEN are two little-endian bytes each;
// NLEN must be the ones' complement of LEN.
int stored(InflateState &s) {
    // Drop the rest of the current byte and give back the whole bytes still
    // in the buffer (padding sits above them and is dropped too). The block
    // header was read without running out, so bit_cnt >= pad_cnt.
    const unsigned whole_bits = (s.bit_cnt & ~7u) - s.pad_cnt;
    s.in_pos -= whole_bits / 8;
    s.bit_buf = 0;
    s.bit_cnt = 0;
    s.pad_cnt = 0;

    if (s.in_len - s.in_pos < 4) return res_input_short;
    const uint8_t *p = s.in + s.in_pos;
    if (p[2] != static_cast<uint8_t>(~p[0]) || p[3] != static_cast<uint8_t>(~p[1])) return res_bad_block;
    const uint64_t len = p[0] | uint64_t{p[1]} << 8;
    s.in_pos += 4;
    if (s.in_len - s.in_pos < len) return res_input_short;
    if (s.out_cap - s.out_pos < len && !make_room(s, len)) return res_output_full;
    if (len != 0) std::memcpy(s.out + s.out_pos, s.in + s.in_pos, len);
    s.in_pos += len;
    s.out_pos += len;
    return res_ok;
}

// Reads the code tables of a dynamic block into lencode and distcode.
// Returns res_ok, res_input_short or res_bad_tables.
//
// Format notes: HLIT, HDIST and HCLEN are all read before any is tested.
// The code-length code must be complete (19 zeros pass here and fail at the
// first decode). Symbol 16 repeats the previous length 3..6 times, 17 writes
// 3..10 zeros and 18 writes 11..138 zeros; repeats may run from the
// literal/length lengths into the distance lengths, never past their end.
// A 16 with no previous length is a fault before its two extra bits are read.
// The end-of-block symbol must have a code. A literal/length or distance
// code may be incomplete only when it is a single code of one bit.
int dynamic(InflateState &s, HuffTable &lencode, HuffTable &distcode) {
    const uint32_t nlen = bits(s, 5) + 257;
    const uint32_t ndist = bits(s, 5) + 1;
    const uint32_t ncode = bits(s, 4) + 4;
    if (ran_out(s)) return res_input_short;
    if (nlen > max_lit_codes || ndist > max_dist_codes) return res_bad_tables;

    int16_t lengths[max_lit_codes + max_dist_codes];
    uint32_t index = 0;
    for (; index < ncode; ++index) lengths[order[index]] = static_cast<int16_t>(bits(s, 3));
    for (; index < code_length_codes; ++index) lengths[order[index]] = 0;
    if (ran_out(s)) return res_input_short;

    int16_t clen_counts[max_bits + 1];
    int16_t clen_symbols[code_length_codes];
    Entry clen_lookup[1u << clen_lookup_bits];
    HuffTable clencode{clen_counts, clen_symbols, clen_lookup, clen_lookup_bits, Alphabet::code_lengths, 0, 0};
    if (construct(clencode, lengths, code_length_codes) != 0) return res_bad_tables;
    build_lookup(clencode);

    const uint32_t total = nlen + ndist;
    index = 0;
    while (index < total) {
        refill(s);
        const Entry e = decode(s, clencode);
        if (ran_out(s)) return res_input_short;
        if (entry_kind(e) == kind_invalid) return res_bad_tables;
        const int16_t symbol = static_cast<int16_t>(entry_value(e));
        if (symbol < 16) {
            lengths[index++] = symbol;
            continue;
        }
        int16_t len = 0;
        uint32_t repeat;
        if (symbol == 16) {
            if (index == 0) return res_bad_tables;
            len = lengths[index - 1];
            repeat = 3 + bits(s, 2);
        } else if (symbol == 17) {
            repeat = 3 + bits(s, 3);
        } else {
            repeat = 11 + bits(s, 7);
        }
        if (ran_out(s)) return res_input_short;
        if (index + repeat > total) return res_bad_tables;
        while (repeat-- > 0) lengths[index++] = len;
    }

    if (lengths[end_of_block] == 0) return res_bad_tables;
    int err = construct(lencode, lengths, int(nlen));
    if (err < 0 || (err > 0 && int(nlen) != lencode.counts[0] + lencode.counts[1])) return res_bad_tables;
    err = construct(distcode, lengths + nlen, int(ndist));
    if (err < 0 || (err > 0 && int(ndist) != distcode.counts[0] + distcode.counts[1])) return res_bad_tables;
    build_lookup(lencode);
    build_lookup(distcode);
    return res_ok;
}

}  // namespace

namespace {

// Both entry points: decodes into dst (dst_cap bytes), growing it through
// `growth` when that is not null.
int decompress(const uint8_t *src, uint64_t src_len, uint8_t *dst, uint64_t dst_cap, InflateOutput *growth,
               uint64_t *out_len) {
    *out_len = 0;

    // The zlib header: compression method 8 in the low nibble of the first
    // byte, no preset dictionary (bit 5 of the second byte). The window size,
    // the level bits and the header check value are not tested.
    if (src_len < 2 || dst_cap > inflate_max_capacity) return -1;
    if ((src[0] & 0x0F) != 8 || (src[1] & 0x20) != 0) return -1;

    InflateState s{};
    s.out = dst;
    s.out_cap = dst_cap;
    s.in = src + 2;
    s.in_len = src_len - 2;
    s.growth = growth;

    // Tables of the current dynamic block.
    int16_t lencnt[max_bits + 1], lensym[max_lit_codes];
    int16_t distcnt[max_bits + 1], distsym[max_dist_codes];
    Entry lenlook[1u << lit_lookup_bits], distlook[1u << dist_lookup_bits];
    HuffTable lencode{lencnt, lensym, lenlook, lit_lookup_bits, Alphabet::lit_len, 0, 0};
    HuffTable distcode{distcnt, distsym, distlook, dist_lookup_bits, Alphabet::distance, 0, 0};

    // Each block starts with the final-block flag (1 bit) and its type (2 bits).
    // What follows the final block, normally the Adler-32 value, is never read.
    uint32_t last;
    do {
        last = bits(s, 1);
        const uint32_t type = bits(s, 2);
        if (ran_out(s)) return -1;
        int res;
        if (type == 0) {
            res = stored(s);
        } else if (type == 1) {
            const FixedCodes &fixed = fixed_codes();
            res = codes(s, fixed.lencode, fixed.distcode);
        } else if (type == 2) {
            res = dynamic(s, lencode, distcode);
            if (res == res_ok) res = codes(s, lencode, distcode);
        } else {
            res = res_bad_block;
        }
        if (res < 0) break;       // data fault: success with the bytes so far
        if (res > 0) return -1;   // input ran out or output does not fit
    } while (!last);

    *out_len = s.out_pos;
    return 0;
}

}  // namespace

int inflate_decompress(const uint8_t *src, uint64_t src_len, uint8_t *dst, uint64_t dst_cap,
                       uint64_t *out_len) {
    return decompress(src, src_len, dst, dst_cap, nullptr, out_len);
}

int inflate_decompress_growing(const uint8_t *src, uint64_t src_len, InflateOutput *out, uint64_t *out_len) {
    return decompress(src, src_len, out->data, out->cap, out, out_len);
}

}  // namespace quirecut
