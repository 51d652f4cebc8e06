// CMaps for text extraction: a font's /ToUnicode CMap (character codes to
// Unicode text) and the code space ranges of a Type 0 font's /Encoding
// CMap (how its strings divide into codes).
//
// Format notes:
// - "N begincodespacerange <lo> <hi> ... endcodespacerange": a code is 1
//   to 4 bytes; a string's next code is the shortest byte sequence that
//   lies, byte by byte, within some range of that length.
// - "N beginbfchar <code> <dst> ... endbfchar": dst is UTF-16BE (surrogate
//   pairs for code points past U+FFFF), possibly several characters (a
//   ligature read as "ffi").
// - "N beginbfrange <lo> <hi> <dst> ... endbfrange": code lo + k maps to
//   dst with its last character increased by k; or
//   "<lo> <hi> [<dst0> <dst1> ...]": code lo + k maps to the k-th string.
// - "/WMode 1 def" marks a vertical CMap.
// Ranges are kept as ranges (a hostile "<00000000> <FFFFFFFF>" costs one
// entry); at most text_max_cmap_entries entries are read, of them at most
// text_max_code_spaces code space ranges (each code of a string is tried
// against every range); everything else
// in the CMap (usecmap, cidrange, the PostScript around it) is passed over.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace quirecut::analysis {

struct CodeSpaceRange {
    uint8_t len = 1;          // bytes, 1..4
    uint8_t lo[4] = {}, hi[4] = {};
};

class ToUnicodeMap {
public:
    // Reads a decoded CMap stream; what cannot be read is left out.
    void parse(std::span<const uint8_t> data);

    // The text of a code of len bytes (value code, big-endian); false when
    // the CMap does not map it.
    bool lookup(uint32_t code, int len, std::u32string *out) const;

    bool empty() const { return chars_.empty() && ranges_.empty(); }

    std::vector<CodeSpaceRange> spaces;  // in the order given
    bool vertical = false;               // /WMode 1

private:
    struct Range {
        uint32_t lo = 0, hi = 0;
        uint8_t len = 1;
        std::u32string base;               // lo's text, when the range has one destination string
        std::vector<std::u32string> list;  // else one text per code from lo
    };
    std::unordered_map<uint64_t, std::u32string> chars_;  // key: len << 32 | code
    std::vector<Range> ranges_;                           // sorted by (len, lo) after parse
};

// The code of the next len bytes of s at pos that a code space range
// matches, trying lengths 1 to 4 in turn: *len receives the code's length
// and the result its value. Without a match, the shortest range length is
// consumed (at least 1, never past the end) and false is returned.
bool next_code(std::span<const CodeSpaceRange> spaces, std::span<const uint8_t> s, size_t pos, uint32_t *code,
               int *len);

}  // namespace quirecut::analysis
