// The object parser: one recursive descent over PDF tokens.
#include "object/parse.hpp"

#include <cstring>
#include <string>
#include <unordered_set>

#include "lex.hpp"

namespace quirecut::pdf {

namespace {

// A delimiter ends the token before it without any white space, so "/A/B" reads as two names and
// "[1]" needs no blanks.
inline bool is_delim(uint8_t c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
           c == '/' || c == '%';
}

// Name, number and keyword tokens run up to the first byte for which this is false, or to the end
// of the text.
inline bool is_regular(uint8_t c) { return !is_pdf_ws(c) && !is_delim(c); }

// Returns -1 for a byte that is no hex digit, which callers use as the test as well as the value.
inline int hex_val(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Entries of a dictionary from which its keys are kept in a hash set while
// it is parsed; below, a search of the entries is quicker.
constexpr size_t indexed_dict_keys = 32;

// Holds a borrowed view of the text and no position: methods take the position by pointer and move
// it, and write *out, just on success. A caller can therefore give up on a token without restoring
// anything.
struct Parser {
    const uint8_t *t;
    int64_t len;

    // Skips white space and comments.
    int64_t skip(int64_t p) const {
        for (;;) {
            while (p < len && is_pdf_ws(t[p])) p++;
            if (p < len && t[p] == '%') {
                while (p < len && t[p] != '\r' && t[p] != '\n') p++;
                // The end of line is left in place, so the loop goes round again to pass it, and
                // with it further comments. The result can be len, which callers test before
                // reading a byte.
                continue;
            }
            return p;
        }
    }

    // An unsigned run of digits at p: its end, or -1.
    int64_t digits_end(int64_t p) const {
        int64_t q = p;
        while (q < len && is_digit(t[q])) q++;
        return q > p ? q : -1;
    }

    // Reads the n bytes at b as one integer with an optional sign. False means an empty range, a
    // lone sign, a foreign byte or a magnitude above INT64_MAX; *v is then left alone. The lowest
    // int64 value is refused too, which keeps the negation below from overflowing.
    static bool to_int(const uint8_t *b, int64_t n, int64_t *v) {
        bool neg = false;
        int64_t k = 0;
        if (k < n && (b[k] == '+' || b[k] == '-')) neg = b[k++] == '-';
        if (k >= n) return false;
        uint64_t acc = 0;
        for (; k < n; k++) {
            if (!is_digit(b[k])) return false;
            uint64_t d = static_cast<uint64_t>(b[k] - '0');
            // Tested before multiplying, so acc cannot exceed INT64_MAX. With acc =
            // 922337203685477580, the digit 7 passes because the bound equals acc, while 8 lowers
            // the bound to ...579 and is refused.
            if (acc > (static_cast<uint64_t>(INT64_MAX) - d) / 10) return false;
            acc = acc * 10 + d;
        }
        *v = neg ? -static_cast<int64_t>(acc) : static_cast<int64_t>(acc);
        return true;
    }

    // Reads an integer, a real or a whole "n G R" reference. Looking ahead for the reference here
    // lets arrays and dictionaries take one value at a time: "[1 0 R 5]" gives two items and "[1 0
    // 5]" three.
    bool number(int64_t *pos, Value *out) const {
        int64_t p = *pos, q = p;
        if (q < len && (t[q] == '+' || t[q] == '-')) q++;
        bool dot = false, digit = false;
        while (q < len && (is_digit(t[q]) || t[q] == '.')) {
            if (t[q] == '.') dot = true;
            else digit = true;
            q++;
        }
        // A sign or dot with no digit, as in "+" or "-.", is refused; "4." and ".5" pass.
        if (!digit) return false;
        if (q < len && is_regular(t[q])) return false;  // "12abc" is no number
        int64_t v = 0;
        // An integer too large for to_int falls through to the real branch, which keeps its digits
        // as text instead of failing.
        if (!dot && to_int(t + p, q - p, &v)) {
            // A reference: non-negative number, generation, R.
            if (t[p] != '+' && t[p] != '-') {
                // For "1 0 R" at offset 0: q = 1, g0 = 2, g1 = 3, r = 4, and the position ends at
                // 5. Any failed step, a generation that overflows included, falls back to the
                // integer alone, with the position at q so that the following number is read again
                // as its own value.
                const int64_t g0 = skip(q);
                const int64_t g1 = g0 > q && g0 < len ? digits_end(g0) : -1;
                if (g1 > 0 && (g1 >= len || !is_regular(t[g1]))) {
                    const int64_t r = skip(g1);
                    int64_t g = 0;
                    if (r > g1 && r < len && t[r] == 'R' && (r + 1 >= len || !is_regular(t[r + 1])) &&
                        to_int(t + g0, g1 - g0, &g)) {
                        *out = Value::ref(v, g);
                        *pos = r + 1;
                        return true;
                    }
                }
            }
            *out = Value::integer(v);
            *pos = q;
            return true;
        }
        // A real keeps its source spelling in s, so no rounding happens here. The fields are set
        // in place, hence the clearing of containers that *out may still hold.
        out->kind = Kind::real;
        out->s.assign(reinterpret_cast<const char *>(t + p), static_cast<size_t>(q - p));
        out->a.clear();
        out->d.clear();
        *pos = q;
        return true;
    }

    // Expects the slash at *pos and cannot fail: a slash with nothing regular after it gives the
    // empty name.
    bool name(int64_t *pos, Value *out) const {
        int64_t q = *pos + 1;
        std::string n;
        while (q < len && is_regular(t[q])) {
            // Both digits must lie within the text. "/A#42" gives "AB"; a '#' without two hex
            // digits after it stays in the name as an ordinary byte.
            if (t[q] == '#' && q + 2 < len && hex_val(t[q + 1]) >= 0 && hex_val(t[q + 2]) >= 0) {
                n.push_back(static_cast<char>(hex_val(t[q + 1]) * 16 + hex_val(t[q + 2])));
                q += 3;
                continue;
            }
            n.push_back(static_cast<char>(t[q]));
            q++;
        }
        *out = Value::name(n);
        *pos = q;
        return true;
    }

    // Expects the opening parenthesis at *pos. Balanced inner parentheses belong to the string, so
    // "(a(b)c)" gives "a(b)c" as level goes 1, 2, 1, 0. Escaped ones are consumed in the backslash
    // branch and do not change level.
    bool literal(int64_t *pos, Value *out) const {
        int64_t q = *pos + 1;
        int level = 1;
        std::string s;
        while (q < len) {
            uint8_t c = t[q];
            if (c == '\\') {
                if (q + 1 >= len) return false;
                uint8_t e = t[q + 1];
                q += 2;
                switch (e) {
                    case 'n': s.push_back('\n'); break;
                    case 'r': s.push_back('\r'); break;
                    case 't': s.push_back('\t'); break;
                    case 'b': s.push_back('\b'); break;
                    case 'f': s.push_back('\f'); break;
                    case '\r':
                        if (q < len && t[q] == '\n') q++;
                        break;  // line continuation
                    case '\n': break;
                    default:
                        if (e >= '0' && e <= '7') {
                            int v = e - '0';
                            // At most three octal digits in all: "\1234" is octal 123, the byte
                            // 'S', followed by the character '4'.
                            for (int k = 0; k < 2 && q < len && t[q] >= '0' && t[q] <= '7'; k++) v = v * 8 + (t[q++] - '0');
                            // Three digits can reach 511; the mask keeps the low eight bits, so
                            // "\777" gives byte 255.
                            s.push_back(static_cast<char>(v & 0xFF));
                        } else {
                            s.push_back(static_cast<char>(e));  // \( \) \\ and unknown escapes
                        }
                }
                continue;
            }
            if (c == '(') level++;
            // The outermost closing parenthesis returns before the push below, so it is left out
            // of the string, while inner ones are kept.
            if (c == ')' && --level == 0) {
                *out = Value::string(s);
                *pos = q + 1;
                return true;
            }
            if (c == '\r') {
                // An end of line inside a literal string reads as LF.
                s.push_back('\n');
                q += (q + 1 < len && t[q + 1] == '\n') ? 2 : 1;
                continue;
            }
            s.push_back(static_cast<char>(c));
            q++;
        }
        return false;
    }

    bool hexstr(int64_t *pos, Value *out) const {
        int64_t q = *pos + 1;
        std::string s;
        int hi = -1;
        while (q < len && t[q] != '>') {
            uint8_t c = t[q++];
            if (is_pdf_ws(c)) continue;
            int v = hex_val(c);
            // Comments are not recognised between hex digits, so a '%' fails here like any other
            // foreign byte.
            if (v < 0) return false;
            if (hi < 0) {
                hi = v;
            } else {
                s.push_back(static_cast<char>(hi * 16 + v));
                hi = -1;
            }
        }
        if (q >= len) return false;
        // A missing last digit counts as 0: "<414>" gives the bytes 0x41 and 0x40.
        if (hi >= 0) s.push_back(static_cast<char>(hi * 16));
        *out = Value::string(s);
        // Must follow the assignment above, which replaces the whole value.
        out->hex = true;
        *pos = q + 1;
        return true;
    }

    bool value(int64_t *pos, Value *out, int depth) const {
        // Each array or dictionary level adds one to depth, which bounds the recursion and so the
        // stack that nested input can use.
        if (depth > max_parse_depth) return false;
        int64_t p = skip(*pos);
        if (p >= len) return false;
        uint8_t c = t[p];
        // The position can be moved to the slash at once because name() cannot fail; the other
        // branches work on a copy.
        if (c == '/') return name(&(*pos = p), out);
        if (c == '(') {
            int64_t q = p;
            if (!literal(&q, out)) return false;
            *pos = q;
            return true;
        }
        if (c == '<') {
            // Tested before the hex string, which also starts with '<'.
            if (p + 1 < len && t[p + 1] == '<') {
                Value d = Value::dict();
                // The keys of a long dictionary (application data such as
                // /PieceInfo holds thousands), kept to find a repeated key
                // without a search of every entry before it.
                std::unordered_set<std::string> keys;
                int64_t q = p + 2;
                for (;;) {
                    q = skip(q);
                    if (q + 1 < len && t[q] == '>' && t[q + 1] == '>') {
                        *out = std::move(d);
                        *pos = q + 2;
                        return true;
                    }
                    if (q >= len || t[q] != '/') return false;
                    Value key;
                    name(&q, &key);
                    int64_t v0 = skip(q);
                    Value val;
                    // For "/K >>", val stays null and q stays just after the key, so the next
                    // round of the loop finds the ">>" and closes the dictionary.
                    if (v0 + 1 < len && t[v0] == '>' && t[v0 + 1] == '>') {
                        // A key with no value before the end reads as null.
                    } else if (!value(&q, &val, depth + 1)) {
                        return false;
                    }
                    // A repeated key: the first one stands.
                    if (d.d.size() < indexed_dict_keys) {
                        if (d.get(key.s) != nullptr) continue;
                    } else {
                        // The set is filled once, when the dictionary already holds 32 entries and
                        // another key arrives. From then on a single insert both tests the key and
                        // records it. The value of a repeated key has been parsed by now, so q is
                        // past it when the entry is dropped.
                        if (keys.empty())
                            for (const DictEntry &e : d.d) keys.insert(e.key);
                        if (!keys.insert(key.s).second) continue;
                    }
                    d.d.push_back(DictEntry{std::move(key.s), std::move(val)});
                }
            }
            int64_t q = p;
            if (!hexstr(&q, out)) return false;
            *pos = q;
            return true;
        }
        if (c == '[') {
            Value a = Value::array();
            int64_t q = p + 1;
            for (;;) {
                q = skip(q);
                if (q >= len) return false;
                if (t[q] == ']') {
                    *out = std::move(a);
                    *pos = q + 1;
                    return true;
                }
                Value item;
                if (!value(&q, &item, depth + 1)) return false;
                a.a.push_back(std::move(item));
            }
        }
        if (is_digit(c) || c == '+' || c == '-' || c == '.') {
            int64_t q = p;
            if (!number(&q, out)) return false;
            *pos = q;
            return true;
        }
        if (is_regular(c)) {
            int64_t q = p;
            while (q < len && is_regular(t[q])) q++;
            // The whole run must match, so "trueish" or a stray "R" fails the parse.
            std::string_view kw(reinterpret_cast<const char *>(t + p), static_cast<size_t>(q - p));
            if (kw == "true" || kw == "false") {
                *out = Value::boolean(kw == "true");
            } else if (kw == "null") {
                *out = Value{};
            } else {
                return false;
            }
            *pos = q;
            return true;
        }
        // Reached by a delimiter that cannot start a value, such as ')', ']' or '}'.
        return false;
    }
};

}  // namespace

// Reads one value and ignores what follows it. Parsing into locals leaves *pos and *out unchanged
// on failure; *pos == len passes the first check but fails in value(), as there is nothing to
// read.
bool parse_value(const uint8_t *text, int64_t len, int64_t *pos, Value *out) {
    if (text == nullptr || len < 0 || *pos < 0 || *pos > len) return false;
    Parser parser{text, len};
    int64_t p = *pos;
    Value v;
    if (!parser.value(&p, &v, 0)) return false;
    *out = std::move(v);
    *pos = p;
    return true;
}

// Accepts one value followed by nothing but white space and comments, or by "endobj" or "stream",
// so the text may run on past an object's value. On failure *out is unchanged.
bool parse_whole(const uint8_t *text, int64_t len, Value *out) {
    int64_t pos = 0;
    Value v;
    if (!parse_value(text, len, &pos, &v)) return false;
    Parser parser{text, len};
    pos = parser.skip(pos);
    if (pos < len) {
        const char *rest = reinterpret_cast<const char *>(text + pos);
        const size_t left = static_cast<size_t>(len - pos);
        if (!(left >= 6 && std::memcmp(rest, "endobj", 6) == 0) && !(left >= 6 && std::memcmp(rest, "stream", 6) == 0))
            return false;
    }
    *out = std::move(v);
    return true;
}

}  // namespace quirecut::pdf
