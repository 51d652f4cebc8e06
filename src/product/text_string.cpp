// PDF text strings to and from UTF-8.
#include "product/text_string.hpp"

#include <cstdint>

namespace quirecut::product {

namespace {

// PDFDocEncoding 0x80..0xA0 (0 where undefined).
constexpr uint16_t pdfdoc_high[33] = {
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A, 0x2212,
    0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141,
    0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0,      0x20AC,
};
// Indexed by byte - 0x18. Unlike the high table it has no 0 entry, so a lookup here needs no
// fallback.
constexpr uint16_t pdfdoc_low[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};

}  // namespace

// The leading bytes alone pick the decoder: a byte order mark is dropped from the result, and
// without one each byte is mapped by itself. Empty input matches neither mark and gives an empty
// string.
std::string text_string_to_utf8(std::string_view b) {
    std::string out;
    if (b.size() >= 2 && static_cast<uint8_t>(b[0]) == 0xFE && static_cast<uint8_t>(b[1]) == 0xFF) {
        // Starts after the mark and takes two bytes a step; an odd byte at the end is ignored.
        for (size_t k = 2; k + 1 < b.size(); k += 2) {
            uint32_t u = (static_cast<uint8_t>(b[k]) << 8) | static_cast<uint8_t>(b[k + 1]);
            if (u >= 0xD800 && u < 0xDC00 && k + 3 < b.size()) {
                uint32_t lo = (static_cast<uint8_t>(b[k + 2]) << 8) | static_cast<uint8_t>(b[k + 3]);
                if (lo >= 0xDC00 && lo < 0xE000) {
                    // Each half of the pair carries 10 bits: D83D DE00 gives 0x10000 + (0x3D <<
                    // 10) + 0x200 = U+1F600.
                    put_utf8(&out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                    // Skips the low half; the loop's own step skips the high one.
                    k += 2;
                    continue;
                }
            }
            // A surrogate without its partner becomes U+FFFD. Only this unit is used up, so the
            // one after it is still decoded by itself.
            if (u >= 0xD800 && u < 0xE000) u = 0xFFFD;
            put_utf8(&out, u);
        }
        return out;
    }
    if (b.size() >= 3 && static_cast<uint8_t>(b[0]) == 0xEF && static_cast<uint8_t>(b[1]) == 0xBB &&
        static_cast<uint8_t>(b[2]) == 0xBF)
        return std::string(b.substr(3));
    for (unsigned char c : b) {
        uint32_t cp = c;
        // 0 marks an undefined code: 0x9F reads entry 31, which is 0, and becomes U+FFFD.
        if (c >= 0x80 && c <= 0xA0) cp = pdfdoc_high[c - 0x80] ? pdfdoc_high[c - 0x80] : 0xFFFD;
        else if (c >= 0x18 && c <= 0x1F) cp = pdfdoc_low[c - 0x18];
        put_utf8(&out, cp);
    }
    return out;
}

std::string utf8_to_text_string(std::string_view s) {
    bool ascii = true;
    for (unsigned char c : s)
        if (c >= 0x80) ascii = false;
    if (ascii) return std::string(s);
    std::string out("\xFE\xFF", 2);
    auto put16 = [&](uint32_t u) {
        out.push_back(static_cast<char>(u >> 8));
        out.push_back(static_cast<char>(u & 0xFF));
    };
    for (size_t k = 0; k < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[k]);
        // These defaults stand when no branch below matches, as for a stray continuation byte or a
        // sequence cut off by the end of the input. One byte is then consumed, so the loop moves
        // on: a final E2 82 gives U+FFFD twice.
        uint32_t cp = 0xFFFD;
        size_t n = 1;
        if (c < 0x80) cp = c;
        else if ((c >> 5) == 6 && k + 1 < s.size()) cp = ((c & 0x1F) << 6) | (s[k + 1] & 0x3F), n = 2;
        else if ((c >> 4) == 14 && k + 2 < s.size()) cp = ((c & 0x0F) << 12) | ((s[k + 1] & 0x3F) << 6) | (s[k + 2] & 0x3F), n = 3;
        else if ((c >> 3) == 30 && k + 3 < s.size())
            cp = ((c & 0x07) << 18) | ((s[k + 1] & 0x3F) << 12) | ((s[k + 2] & 0x3F) << 6) | (s[k + 3] & 0x3F), n = 4;
        k += n;
        if (cp >= 0x10000) {
            // Splits what exceeds 0x10000 into two 10-bit halves: U+1F600 leaves 0xF600, written
            // as D83D DE00.
            cp -= 0x10000;
            put16(0xD800 + (cp >> 10));
            put16(0xDC00 + (cp & 0x3FF));
        } else {
            put16(cp);
        }
    }
    return out;
}

void put_utf8(std::string *out, uint32_t cp) {
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // Three bytes carry 4 + 6 + 6 bits: U+20AC becomes E2 82 AC.
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace quirecut::product
