// Stream filters: the decoded data of a stream from its stored data and its
// dictionary's /Filter and /DecodeParms.
//
// Decoded here: FlateDecode (with the core's Deflate decoder, and the PNG
// and TIFF predictors), LZWDecode (with /EarlyChange and the predictors),
// ASCIIHexDecode, ASCII85Decode, RunLengthDecode, the Identity crypt filter,
// and chains of them, under the full names or the abbreviations of inline
// images (AHx, A85, LZW, Fl, RL). Image codecs (DCTDecode, JPXDecode,
// JBIG2Decode, CCITTFaxDecode) and other crypt filters are not decoded.
//
// Every filter writes into an output bounded twice: per stream by
// filter_max_stream_output and, across the calls that share it, by a
// DecodeBudget, so that a small file of highly compressible data (a "bomb")
// cannot make the library hold more than the budget allows.
//
// Relies on the object model (object/value.hpp) and the core's Deflate
// decoder (inflate.hpp).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "limits.hpp"
#include "object/value.hpp"

namespace quirecut::product {

enum class DecodeStatus {
    ok,           // decoded in full
    damaged,      // the data is faulty or truncated: the output holds what could be decoded, possibly nothing
    unsupported,  // a filter (or parameter) not decoded here, or a malformed /Filter: no output
    too_large,    // the output would exceed filter_max_stream_output or the budget: no output
};

// Bytes that decoding may still produce; shared by several calls (one page's
// content streams, say). Every byte any filter stage writes is charged.
struct DecodeBudget {
    uint64_t remaining = filter_default_budget;
};

// Follows a reference inside /Filter or /DecodeParms to its value. May be
// null: a reference there then makes the stream unsupported.
using FilterResolver = std::function<pdf::Value(const pdf::Value &)>;

// Decodes data through the filters named by dict's /Filter (a name or an
// array of names, applied in order) with the matching /DecodeParms (a
// dictionary or an array of dictionaries and nulls). With inline_image set,
// the abbreviated keys /F and /DP are read when /Filter and /DecodeParms are
// absent. Without /Filter the data is copied as it is. *out is replaced.
DecodeStatus decode_stream(const pdf::Value &dict, std::span<const uint8_t> data, std::vector<uint8_t> *out,
                           DecodeBudget *budget, const FilterResolver &resolve = nullptr,
                           bool inline_image = false);

// One filter given by name (full or abbreviated) and its parameters (a
// dictionary, or null for the defaults), output bounded by limit bytes.
// *out is replaced.
DecodeStatus decode_filter(std::string_view name, const pdf::Value &parms, std::span<const uint8_t> in,
                           uint64_t limit, std::vector<uint8_t> *out);

// The single filters, output bounded by limit bytes; *out is replaced.
//
// FlateDecode: zlib-wrapped Deflate. The stream counts as decoded in full
// only when its Adler-32 check value follows the data (within the last 16
// bytes, which allows for an end-of-line and padding after it); a data fault
// or a missing or wrong check value leaves it damaged with the bytes
// decoded. Input that ends before the final block gives damaged and no
// output, because the decoder keeps none.
DecodeStatus decode_flate(std::span<const uint8_t> in, uint64_t limit, std::vector<uint8_t> *out);
// LZWDecode: codes of 9 to 12 bits, most significant bit first, clear 256,
// end 257; early_change 1 (the default) widens the code one entry early.
// Data ending without the end code is complete; a code beyond the next table
// entry is damaged.
DecodeStatus decode_lzw(std::span<const uint8_t> in, bool early_change, uint64_t limit, std::vector<uint8_t> *out);
// ASCIIHexDecode: hex digits, white space ignored, '>' ends; an odd last
// digit is followed by 0. Another byte is damaged.
DecodeStatus decode_ascii_hex(std::span<const uint8_t> in, uint64_t limit, std::vector<uint8_t> *out);
// ASCII85Decode: groups of five '!'..'u', 'z' for four zeros, "~>" ends,
// white space ignored. A final group of one character, a group above
// 2^32 - 1 or another byte is damaged.
DecodeStatus decode_ascii85(std::span<const uint8_t> in, uint64_t limit, std::vector<uint8_t> *out);
// RunLengthDecode: length byte 0..127 copies 1..128 bytes, 129..255 repeats
// the next byte 257 - n times, 128 ends. A run cut short is damaged.
DecodeStatus decode_run_length(std::span<const uint8_t> in, uint64_t limit, std::vector<uint8_t> *out);

// Predictor parameters of /DecodeParms for FlateDecode and LZWDecode.
struct PredictorParams {
    int predictor = 1;  // 1 none, 2 TIFF, 10..15 PNG (each row carries its own PNG filter type)
    int colors = 1;
    int bits_per_component = 8;
    int columns = 1;
};

// Undoes the predictor in place over data (the output of Flate or LZW).
// Returns ok, damaged (a PNG row of an unknown filter type, or a partial
// last row, which is kept as far as it goes) or unsupported (parameters out
// of range).
DecodeStatus apply_predictor(const PredictorParams &p, std::vector<uint8_t> *data);

}  // namespace quirecut::product
