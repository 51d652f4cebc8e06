// A deliberately plain Deflate decoder for the tests: a literal, bit-at-a-time
// reading of the decoder's contract, used as the oracle that the fast decoder
// (src/inflate.cpp) must match on every input, valid or not: same result,
// same byte count, same bytes.
//
// It reads one bit at a time, matches each Huffman code over code lengths 1
// to 15, and gives up with -1 the moment it needs a byte beyond the input
// (through an exception, which is fine in a test). It builds the fixed
// tables on every call. Speed is no concern here.
#pragma once

#include <cstdint>
#include <vector>

namespace ref_inflate {

// Decodes a zlib-wrapped Deflate stream into a caller-supplied buffer. decompress checks the two
// header bytes and then takes one block after another from a single Reader, which carries the
// input position, the leftover bits and the output position across blocks. Compressed blocks first
// build two Huffman tables with construct, either from fixed lengths or through dynamic_tables,
// and then codes expands symbols until the block ends. Running out of input anywhere throws
// OutOfInput, which decompress turns into -1.
struct OutOfInput {};  // thrown when a read needs a byte beyond the input

// Canonical Huffman table: counts[len] is the number of codes of each length, with counts[0]
// holding the unused symbols, and symbols lists the used ones by code length, then by value.
struct Huffman {
    int16_t counts[16] = {};
    std::vector<int16_t> symbols;
};

// Initialized as an aggregate in decompress, so the field order matters there.
struct Reader {
    const uint8_t *in;
    uint64_t in_len;
    uint64_t in_pos = 0;
    uint32_t bit_buf = 0;
    int bit_cnt = 0;
    uint8_t *out;
    uint64_t out_cap;
    uint64_t out_pos = 0;

    uint32_t bits(int need) {
        while (bit_cnt < need) {
            if (in_pos == in_len) throw OutOfInput{};
            // Bytes fill the buffer from the low end, so earlier bits come out first. A byte is
            // fetched only when needed, so at most 7 bits remain after a call; a stored block
            // relies on this.
            bit_buf |= uint32_t{in[in_pos++]} << bit_cnt;
            bit_cnt += 8;
        }
        uint32_t v = bit_buf & ((1u << need) - 1);
        bit_buf >>= need;
        bit_cnt -= need;
        return v;
    }

    // Next symbol, or -10 when no code of up to 15 bits matches.
    int decode(const Huffman &h) {
        int code = 0, first = 0, index = 0;
        for (int len = 1; len <= 15; ++len) {
            // Huffman codes arrive highest bit first, so each new bit goes in at the bottom.
            code |= static_cast<int>(bits(1));
            int count = h.counts[len];
            // first is the lowest code of this length and index the position of its symbol. With
            // the fixed table, bits 00110000 give code 24 at length 7, not below the count of 24;
            // at length 8 both code and first are 48, so symbols[24], literal 0, is returned.
            if (code - first < count) return h.symbols[static_cast<size_t>(index + code - first)];
            index += count;
            first += count;
            first <<= 1;
            code <<= 1;
        }
        return -10;
    }
};

// 0 complete (or no codes), <0 over-subscribed, >0 incomplete.
inline int construct(Huffman &h, const int16_t *lengths, int n) {
    for (auto &c : h.counts) c = 0;
    for (int i = 0; i < n; ++i) h.counts[lengths[i]]++;
    // symbols is left as it was, which is harmless because with all counts zero decode never
    // indexes it.
    if (h.counts[0] == n) return 0;
    int left = 1;
    for (int len = 1; len <= 15; ++len) {
        // left is the number of unassigned codes at this length. Two codes of length 1 bring it to
        // 0; a third would make it -1.
        left = 2 * left - h.counts[len];
        if (left < 0) return left;
    }
    int offs[16];
    // offs[len] is where the symbols of that length start. Filling in rising symbol order gives
    // the canonical order decode expects.
    offs[1] = 0;
    for (int len = 1; len < 15; ++len) offs[len + 1] = offs[len] + h.counts[len];
    h.symbols.assign(static_cast<size_t>(n), 0);
    for (int i = 0; i < n; ++i)
        if (lengths[i] != 0) h.symbols[static_cast<size_t>(offs[lengths[i]]++)] = static_cast<int16_t>(i);
    return left;
}

// 0 end of block, 1 output full, -10 bad symbol, -11 distance too far.
inline int codes(Reader &r, const Huffman &lencode, const Huffman &distcode) {
    static const int lens[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const int lext[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static const int dists[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                  33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                  1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    static const int dext[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    for (;;) {
        int symbol = r.decode(lencode);
        if (symbol < 0) return symbol;
        if (symbol < 256) {
            if (r.out_pos == r.out_cap) return 1;
            r.out[r.out_pos++] = static_cast<uint8_t>(symbol);
        } else if (symbol == 256) {
            return 0;
        } else {
            symbol -= 257;
            if (symbol >= 29) return -10;
            // Symbol 265 becomes index 8: base 11 plus one extra bit, so length 11 or 12.
            uint64_t length = static_cast<uint64_t>(lens[symbol]) + r.bits(lext[symbol]);
            int dsym = r.decode(distcode);
            if (dsym < 0) return dsym;
            uint64_t dist = static_cast<uint64_t>(dists[dsym]) + r.bits(dext[dsym]);
            if (dist > r.out_pos) return -11;
            // A match that does not fit is refused whole, before any of its bytes are written.
            if (r.out_pos + length > r.out_cap) return 1;
            for (uint64_t i = 0; i < length; ++i) {
                // Must go byte by byte, since the source may overlap the output: distance 1 with
                // length 5 repeats the last byte five times.
                r.out[r.out_pos] = r.out[r.out_pos - dist];
                ++r.out_pos;
            }
        }
    }
}

// 0 tables read, -1 data fault.
inline int dynamic_tables(Reader &r, Huffman &lencode, Huffman &distcode) {
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    int nlen = static_cast<int>(r.bits(5)) + 257;
    int ndist = static_cast<int>(r.bits(5)) + 1;
    int ncode = static_cast<int>(r.bits(4)) + 4;
    if (nlen > 286 || ndist > 30) return -1;
    int16_t lengths[316] = {};
    for (int i = 0; i < 19; ++i) lengths[order[i]] = 0;
    // Lengths come in the sequence given by order; those not sent stay 0.
    for (int i = 0; i < ncode; ++i) lengths[order[i]] = static_cast<int16_t>(r.bits(3));
    // lencode serves temporarily as the code-length table and is rebuilt below once all lengths
    // are read.
    if (construct(lencode, lengths, 19) != 0) return -1;
    int index = 0;
    while (index < nlen + ndist) {
        int symbol = r.decode(lencode);
        if (symbol < 0) return -1;
        if (symbol < 16) {
            lengths[index++] = static_cast<int16_t>(symbol);
            continue;
        }
        int16_t len = 0;
        int repeat;
        if (symbol == 16) {
            if (index == 0) return -1;
            len = lengths[index - 1];
            repeat = 3 + static_cast<int>(r.bits(2));
        } else if (symbol == 17) {
            repeat = 3 + static_cast<int>(r.bits(3));
        } else {
            repeat = 11 + static_cast<int>(r.bits(7));
        }
        // Literal and distance lengths form one sequence, so a repeat may cross from one to the
        // other but not pass the end.
        if (index + repeat > nlen + ndist) return -1;
        while (repeat-- > 0) lengths[index++] = len;
    }
    // Without a code for symbol 256 the block could never end.
    if (lengths[256] == 0) return -1;
    int err = construct(lencode, lengths, nlen);
    // An incomplete code is accepted only if no code is longer than one bit, as when a single
    // symbol is used.
    if (err < 0 || (err > 0 && nlen != lencode.counts[0] + lencode.counts[1])) return -1;
    err = construct(distcode, lengths + nlen, ndist);
    if (err < 0 || (err > 0 && ndist != distcode.counts[0] + distcode.counts[1])) return -1;
    return 0;
}

// Same contract as quirecut::inflate_decompress.
inline int decompress(const uint8_t *src, uint64_t src_len, uint8_t *dst, uint64_t dst_cap, uint64_t *out_len) {
    *out_len = 0;
    if (src_len < 2 || dst_cap > 0x40000000) return -1;
    if ((src[0] & 0x0F) != 8 || (src[1] & 0x20) != 0) return -1;
    Reader r{src + 2, src_len - 2, 0, 0, 0, dst, dst_cap, 0};
    try {
        int last;
        do {
            last = static_cast<int>(r.bits(1));
            int type = static_cast<int>(r.bits(2));
            int res;
            if (type == 0) {
                // Stored data starts on a byte boundary; the dropped bits are only the rest of the
                // current byte.
                r.bit_buf = 0;
                r.bit_cnt = 0;
                if (r.in_len - r.in_pos < 4) return -1;
                const uint8_t *p = r.in + r.in_pos;
                if (p[2] != (~p[0] & 0xFF) || p[3] != (~p[1] & 0xFF)) {
                    res = -1;
                } else {
                    uint64_t len = p[0] | (uint64_t{p[1]} << 8);
                    r.in_pos += 4;
                    if (r.in_len - r.in_pos < len) return -1;
                    if (r.out_pos + len > r.out_cap) return -1;
                    for (uint64_t i = 0; i < len; ++i) r.out[r.out_pos++] = r.in[r.in_pos++];
                    res = 0;
                }
            } else if (type == 1) {
                Huffman lencode, distcode;
                int16_t lengths[288];
                for (int i = 0; i < 144; ++i) lengths[i] = 8;
                for (int i = 144; i < 256; ++i) lengths[i] = 9;
                for (int i = 256; i < 280; ++i) lengths[i] = 7;
                for (int i = 280; i < 288; ++i) lengths[i] = 8;
                construct(lencode, lengths, 288);
                for (int i = 0; i < 30; ++i) lengths[i] = 5;
                // Only 30 of the 32 five-bit codes are assigned, so this table is incomplete and
                // the result is not checked; the other two make decode return -10.
                construct(distcode, lengths, 30);
                res = codes(r, lencode, distcode);
            } else if (type == 2) {
                Huffman lencode, distcode;
                res = dynamic_tables(r, lencode, distcode);
                if (res == 0) res = codes(r, lencode, distcode);
            } else {
                res = -1;
            }
            // A data fault ends decoding but keeps the bytes written so far and returns 0, whereas
            // full output or exhausted input returns -1 with *out_len still 0.
            if (res < 0) break;
            if (res > 0) return -1;
        } while (!last);
    } catch (const OutOfInput &) {
        return -1;
    }
    *out_len = r.out_pos;
    return 0;
}

}  // namespace ref_inflate
