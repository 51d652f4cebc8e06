// Reading ToUnicode and encoding CMaps (see to_unicode.hpp). A CMap is
// PostScript text: the reader takes it token by token (hex strings, names,
// numbers and keywords, arrays of hex strings) and acts on the few
// keywords that carry mappings.
#include "analysis/to_unicode.hpp"

#include <algorithm>
#include <string_view>

#include "limits.hpp"

namespace quirecut::analysis {

namespace {

// Turns CMap text into lookup tables and cuts strings into the codes those tables are asked about.
// ToUnicodeMap::parse pulls tokens from a Lexer and files single codes in chars_, ranges in
// ranges_ and code lengths in spaces; its closing sort is what lets lookup search ranges_ by
// bisection. next_code needs only the code space ranges, and the code and length it yields are the
// pair lookup takes. Length is part of a code's identity throughout, so <41> and <0041> are
// different codes.
enum class Tok : uint8_t { end, hex, open, close, name, word };

struct Token {
    Tok kind = Tok::end;
    std::string bytes;  // hex: the decoded bytes; name and word: the text
};

bool white(uint8_t c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == 0; }
bool delim(uint8_t c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
           c == '/' || c == '%';
}
int hex_digit(uint8_t c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

class Lexer {
public:
    explicit Lexer(std::span<const uint8_t> d) : d_(d) {}

    // At the end of the data this returns Tok::end on every further call, which is what ends both
    // the inner loops and the outer loop of parse on a truncated CMap.
    Token next() {
        Token t;
        for (;;) {
            while (p_ < d_.size() && white(d_[p_])) p_++;
            if (p_ < d_.size() && d_[p_] == '%') {
                while (p_ < d_.size() && d_[p_] != '\n' && d_[p_] != '\r') p_++;
                continue;
            }
            break;
        }
        if (p_ >= d_.size()) return t;
        const uint8_t c = d_[p_];
        // Tested before the hex string: otherwise a dictionary's opening would be read as hex
        // digits up to the next '>'.
        if (c == '<' && p_ + 1 < d_.size() && d_[p_ + 1] == '<') {
            p_ += 2;
            t.kind = Tok::word;
            t.bytes = "<<";
            return t;
        }
        if (c == '<') {
            p_++;
            int high = -1;
            while (p_ < d_.size() && d_[p_] != '>') {
                const int v = hex_digit(d_[p_++]);
                // Anything that is not a hex digit is skipped, so white space may split a pair of
                // digits.
                if (v < 0) continue;
                if (high < 0) {
                    high = v;
                } else {
                    t.bytes.push_back(static_cast<char>(high * 16 + v));
                    high = -1;
                }
            }
            // An odd last digit counts as the high half of a byte: <414> gives 0x41 0x40.
            if (high >= 0) t.bytes.push_back(static_cast<char>(high * 16));
            if (p_ < d_.size()) p_++;
            t.kind = Tok::hex;
            return t;
        }
        if (c == '(') {
            // A literal string (a CMap's name, a registry): stepped over.
            int depth = 0;
            while (p_ < d_.size()) {
                const uint8_t ch = d_[p_++];
                // The escaped byte is skipped so that "\)" does not close the string. After a
                // final backslash p_ stands one past the size, which the bounds tests still take
                // as the end.
                if (ch == '\\') {
                    p_++;
                } else if (ch == '(') {
                    depth++;
                } else if (ch == ')' && --depth == 0) {
                    break;
                }
            }
            // The token carries no bytes, so it equals no keyword.
            t.kind = Tok::word;
            return t;
        }
        if (c == '[' || c == ']') {
            p_++;
            t.kind = c == '[' ? Tok::open : Tok::close;
            return t;
        }
        if (c == '/') {
            p_++;
            t.kind = Tok::name;
        } else if (delim(c)) {
            p_++;
            t.kind = Tok::word;
            t.bytes.push_back(static_cast<char>(c));
            return t;
        } else {
            t.kind = Tok::word;
        }
        while (p_ < d_.size() && !white(d_[p_]) && !delim(d_[p_])) t.bytes.push_back(static_cast<char>(d_[p_++]));
        return t;
    }

private:
    std::span<const uint8_t> d_;
    size_t p_ = 0;
};

// Bytes (1 to 4) as a big-endian code.
bool code_of(const std::string &b, uint32_t *code) {
    // Four bytes fill the 32-bit value exactly; a longer code would lose its leading bytes.
    if (b.empty() || b.size() > 4) return false;
    uint32_t v = 0;
    for (char ch : b) v = v << 8 | static_cast<uint8_t>(ch);
    *code = v;
    return true;
}

// UTF-16BE to code points; lone surrogates are left out.
std::u32string utf16(const std::string &b) {
    std::u32string out;
    for (size_t k = 0; k + 1 < b.size(); k += 2) {
        uint32_t u = static_cast<uint32_t>(static_cast<uint8_t>(b[k]) << 8 | static_cast<uint8_t>(b[k + 1]));
        if (u >= 0xD800 && u < 0xDC00 && k + 3 < b.size()) {
            const uint32_t lo = static_cast<uint32_t>(static_cast<uint8_t>(b[k + 2]) << 8 | static_cast<uint8_t>(b[k + 3]));
            if (lo >= 0xDC00 && lo < 0xE000) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                out.push_back(static_cast<char32_t>(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00)));
                k += 2;
                continue;
            }
        }
        // Only the lone surrogate's two bytes are dropped; the unit after it is read on its own.
        if (u >= 0xD800 && u < 0xE000) continue;
        out.push_back(static_cast<char32_t>(u));
    }
    // A destination of one byte (some writers give <20> for a space).
    if (b.size() == 1) out.push_back(static_cast<char32_t>(static_cast<uint8_t>(b[0])));
    return out;
}

// The length sits above the 32 code bits: one byte 0x41 gives 0x100000041, two bytes 0x0041 give
// 0x200000041.
uint64_t key(uint32_t code, int len) { return static_cast<uint64_t>(len) << 32 | code; }

}  // namespace

// Only adds to what the map holds, so a second call extends the first. The counts before the
// "begin" keywords are ignored: a section runs until a token of an unexpected kind, normally its
// "end" keyword.
void ToUnicodeMap::parse(std::span<const uint8_t> data) {
    Lexer lx(data);
    size_t entries = 0;
    // One budget for all three sections. When it is spent, entries are still read token by token
    // but no longer stored.
    auto room = [&] { return entries < text_max_cmap_entries; };
    for (Token t = lx.next(); t.kind != Tok::end; t = lx.next()) {
        if (t.kind == Tok::name && t.bytes == "WMode") {
            const Token v = lx.next();
            if (v.kind == Tok::word && v.bytes == "1") vertical = true;
            continue;
        }
        if (t.kind != Tok::word) continue;
        if (t.bytes == "begincodespacerange") {
            for (;;) {
                Token lo = lx.next();
                if (lo.kind != Tok::hex) break;
                Token hi = lx.next();
                if (hi.kind != Tok::hex) break;
                // A pair that is refused has already been consumed whole, so the next pass starts
                // at the next pair.
                if (lo.bytes.size() != hi.bytes.size() || lo.bytes.empty() || lo.bytes.size() > 4 || !room() ||
                    spaces.size() >= text_max_code_spaces)
                    continue;
                CodeSpaceRange r;
                r.len = static_cast<uint8_t>(lo.bytes.size());
                for (size_t k = 0; k < 4; k++) {
                    r.lo[k] = k < r.len ? static_cast<uint8_t>(lo.bytes[k]) : 0;
                    r.hi[k] = k < r.len ? static_cast<uint8_t>(hi.bytes[k]) : 0;
                }
                spaces.push_back(r);
                entries++;
            }
        } else if (t.bytes == "beginbfchar") {
            for (;;) {
                Token src = lx.next();
                if (src.kind != Tok::hex) break;
                Token dst = lx.next();
                if (dst.kind != Tok::hex && dst.kind != Tok::name) break;
                uint32_t code = 0;
                if (!code_of(src.bytes, &code) || !room()) continue;
                std::u32string text;
                // A destination given as a name leaves text empty; the code is still stored, and
                // lookup then reports it as mapped to an empty text.
                if (dst.kind == Tok::hex) text = utf16(dst.bytes);
                // Assignment, so the later of two entries for the same code replaces the earlier.
                chars_[key(code, static_cast<int>(src.bytes.size()))] = std::move(text);
                entries++;
            }
        } else if (t.bytes == "beginbfrange") {
            for (;;) {
                Token lo = lx.next();
                if (lo.kind != Tok::hex) break;
                Token hi = lx.next();
                if (hi.kind != Tok::hex) break;
                Token dst = lx.next();
                Range r;
                bool ok = code_of(lo.bytes, &r.lo) && code_of(hi.bytes, &r.hi) && lo.bytes.size() == hi.bytes.size() &&
                          r.lo <= r.hi;
                r.len = static_cast<uint8_t>(lo.bytes.size());
                if (dst.kind == Tok::hex) {
                    r.base = utf16(dst.bytes);
                    ok = ok && !r.base.empty();
                } else if (dst.kind == Tok::open) {
                    // The array is read to its closing bracket even when the range is already
                    // refused, to keep the tokens in step.
                    for (Token e = lx.next(); e.kind == Tok::hex; e = lx.next()) {
                        // Texts beyond the range's codes are dropped: <05> <07> followed by five
                        // strings keeps three.
                        if (r.list.size() <= static_cast<size_t>(r.hi - r.lo) && entries + r.list.size() < text_max_cmap_entries)
                            r.list.push_back(utf16(e.bytes));
                    }
                    ok = ok && !r.list.empty();
                } else {
                    break;
                }
                if (!ok || !room()) continue;
                // Each text of a list counts against the budget as well as the range itself.
                entries += 1 + r.list.size();
                ranges_.push_back(std::move(r));
            }
        }
    }
    // Later entries of the same code win, as a CMap's reader takes them;
    // a stable sort keeps that order among equal starts.
    std::stable_sort(ranges_.begin(), ranges_.end(),
                     [](const Range &a, const Range &b) { return a.len != b.len ? a.len < b.len : a.lo < b.lo; });
}

// Single codes are tried first, so they win over a range that covers the same code, whatever their
// order in the CMap.
bool ToUnicodeMap::lookup(uint32_t code, int len, std::u32string *out) const {
    if (auto it = chars_.find(key(code, len)); it != chars_.end()) {
        *out = it->second;
        return true;
    }
    // The last range starting at or below code; a few before it are tried
    // too, for ranges that overlap.
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), std::pair<int, uint32_t>(len, code),
                               [](const std::pair<int, uint32_t> &v, const Range &r) {
                                   // Must order by length and then start, as the sort in parse
                                   // does. With starts 0x20 and 0x40 of length 1, code 0x45 lands
                                   // just past 0x40, and the first step back reaches that range.
                                   return v.first != r.len ? v.first < r.len : v.second < r.lo;
                               });
    for (int tries = 0; tries < 8 && it != ranges_.begin(); tries++) {
        --it;
        // Ranges are grouped by length, so no earlier one can match either.
        if (it->len != len) break;
        if (code < it->lo || code > it->hi) continue;
        const uint32_t k = code - it->lo;
        if (!it->list.empty()) {
            // A list shorter than its range leaves the remaining codes unmapped; the search ends
            // here without trying earlier ranges.
            if (k >= it->list.size()) return false;
            *out = it->list[k];
            return true;
        }
        *out = it->base;
        // parse stores no range without a list whose base is empty, so back() is valid. With lo
        // 0x20 and base "A", code 0x23 gives k = 3 and "D"; in a longer base only the last
        // character moves.
        out->back() = static_cast<char32_t>(static_cast<uint32_t>(out->back()) + k);
        return true;
    }
    return false;
}

bool next_code(std::span<const CodeSpaceRange> spaces, std::span<const uint8_t> s, size_t pos, uint32_t *code,
               int *len) {
    // pos must not exceed s.size(), or this wraps around. At pos == s.size() the call gives length
    // 0, code 0 and false.
    const size_t left = s.size() - pos;
    int shortest = spaces.empty() ? 1 : 4;
    for (int n = 1; n <= 4 && static_cast<size_t>(n) <= left; n++) {
        for (const CodeSpaceRange &r : spaces) {
            if (r.len != n) continue;
            shortest = std::min<int>(shortest, n);
            bool in = true;
            // Each byte is held to its own bounds, not the value as a whole: <8140> to <9FFC>
            // refuses 82 30, though 0x8230 lies between the two numbers.
            for (int k = 0; k < n && in; k++) in = s[pos + static_cast<size_t>(k)] >= r.lo[k] && s[pos + static_cast<size_t>(k)] <= r.hi[k];
            if (!in) continue;
            uint32_t v = 0;
            for (int k = 0; k < n; k++) v = v << 8 | s[pos + static_cast<size_t>(k)];
            *code = v;
            *len = n;
            return true;
        }
    }
    // The fallback is cut to the bytes left: with two-byte ranges only, a single last byte 0xFF
    // gives length 1 and code 0xFF.
    for (const CodeSpaceRange &r : spaces) shortest = std::min<int>(shortest, r.len);
    *len = static_cast<int>(std::min<size_t>(static_cast<size_t>(std::max(shortest, 1)), left));
    uint32_t v = 0;
    for (int k = 0; k < *len; k++) v = v << 8 | s[pos + static_cast<size_t>(k)];
    *code = v;
    return false;
}

}  // namespace quirecut::analysis
