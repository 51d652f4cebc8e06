// The serializer: Values back to PDF text.
#include "object/serialize.hpp"

#include <charconv>
#include <cstdio>

namespace quirecut::pdf {

namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

inline bool name_byte_plain(uint8_t c) {
    if (c < 0x21 || c > 0x7E) return false;
    switch (c) {
        case '(': case ')': case '<': case '>': case '[': case ']': case '{': case '}': case '/': case '%':
        // The number sign starts an escape itself, so a name holding it has to be escaped too: A#B
        // goes out as A#23B, otherwise a reader would take the bytes after the sign as hex digits.
        case '#':
            return false;
        default:
            return true;
    }
}

// The digits printf's "%lld" gives, without its format parsing (the
// serializer writes every number and reference through here).
void append_int(std::string *out, int64_t v) {
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so to_chars always has
    // room and its error code needs no test.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out->append(buf, static_cast<size_t>(r.ptr - buf));
}

// Whether the bytes are better written as a hex string: more than a quarter
// of them would need an octal escape.
bool mostly_binary(std::string_view b) {
    size_t odd = 0;
    for (unsigned char c : b)
        if ((c < 0x20 && c != '\n' && c != '\r' && c != '\t') || c >= 0x7F) odd++;
    // Integer form of odd / size > 1/4, strict and without a division: 1 of 4 gives 4 > 4 and
    // stays literal, 2 of 7 gives 8 > 7 and becomes hex. An empty string gives 0 > 0 and is
    // written as "()".
    return odd * 4 > b.size();
}

// A separator is needed between two tokens unless the next begins with a
// delimiter.
inline bool starts_with_delim(const Value &v) {
    switch (v.kind) {
        case Kind::name: case Kind::string: case Kind::array: case Kind::dict:
            return true;
        default:
            return false;
    }
}

// Walks the tree depth first and only appends, so text already in out is kept. map and marks are
// handed down unchanged to every nested value.
void write(const Value &v, std::string *out, const RefMap &map, std::vector<RefPlace> *marks = nullptr) {
    switch (v.kind) {
        case Kind::null: out->append("null"); break;
        case Kind::boolean: out->append(v.b ? "true" : "false"); break;
        case Kind::integer: append_int(out, v.i); break;
        case Kind::real: out->append(v.s.empty() ? "0" : v.s); break;
        case Kind::name:
            out->push_back('/');
            append_name(out, v.s);
            break;
        case Kind::string: append_string(out, v.s, v.hex); break;
        case Kind::ref:
            // marks is tested before map, so a marking run never calls the map. Offsets count from
            // the start of *out, not of this value: "12 0 R" appended at offset 5 is recorded as 5
            // to 11.
            if (marks != nullptr) {
                RefPlace at;
                at.start = out->size();
                at.num = v.i;
                at.gen = v.gen;
                append_int(out, v.i);
                out->push_back(' ');
                append_int(out, v.gen);
                out->append(" R");
                at.end = out->size();
                marks->push_back(at);
            } else if (!map) {
                append_int(out, v.i);
                out->push_back(' ');
                append_int(out, v.gen);
                out->append(" R");
            } else if (int64_t n = map(v.i, v.gen); n > 0) {
                // A mapped reference always gets generation 0, whatever it had: "7 2 R" mapped to
                // 3 becomes "3 0 R".
                append_int(out, n);
                out->append(" 0 R");
            } else {
                // Writing null instead of dropping the reference keeps the positions of array
                // items and leaves no dictionary key without a value.
                out->append("null");
            }
            break;
        case Kind::array:
            out->push_back('[');
            for (size_t k = 0; k < v.a.size(); k++) {
                // Without the space, the items 1 and 2 would run together as [12]. The opening
                // bracket already separates the first item.
                if (k > 0 && !starts_with_delim(v.a[k])) out->push_back(' ');
                write(v.a[k], out, map, marks);
            }
            out->push_back(']');
            break;
        case Kind::dict:
            out->append("<<");
            for (const DictEntry &e : v.d) {
                out->push_back('/');
                append_name(out, e.key);
                if (!starts_with_delim(e.value)) out->push_back(' ');
                write(e.value, out, map, marks);
            }
            out->append(">>");
            break;
    }
}

}  // namespace

void append_name(std::string *out, std::string_view name) {
    for (unsigned char c : name) {
        if (name_byte_plain(c)) {
            out->push_back(static_cast<char>(c));
        } else {
            out->push_back('#');
            // The loop variable is unsigned so that the shift gives 0..15 for bytes from 0x80 up
            // too: 0xE9 becomes #E9.
            out->push_back(hex_digits[c >> 4]);
            out->push_back(hex_digits[c & 15]);
        }
    }
}

void append_string(std::string *out, std::string_view bytes, bool prefer_hex) {
    if (prefer_hex || mostly_binary(bytes)) {
        out->push_back('<');
        for (unsigned char c : bytes) {
            out->push_back(hex_digits[c >> 4]);
            out->push_back(hex_digits[c & 15]);
        }
        out->push_back('>');
        return;
    }
    out->push_back('(');
    for (unsigned char c : bytes) {
        switch (c) {
            // Parentheses are escaped whether or not they balance, so the string needs no look
            // ahead for pairs.
            case '(': out->append("\\("); break;
            case ')': out->append("\\)"); break;
            case '\\': out->append("\\\\"); break;
            // A bare carriage return inside a literal string is read back as a line feed, so it
            // must be escaped to survive.
            case '\r': out->append("\\r"); break;
            case '\n': out->append("\\n"); break;
            default:
                if (c < 0x20 || c >= 0x7F) {
                    // Holds the backslash, three digits and the terminator, which is not appended.
                    // The digits are always three, so that a digit that follows is not drawn into
                    // the escape: byte 1 before the character 2 gives \0012.
                    char buf[5];
                    std::snprintf(buf, sizeof buf, "\\%03o", c);
                    out->append(buf, 4);
                } else {
                    out->push_back(static_cast<char>(c));
                }
        }
    }
    out->push_back(')');
}

void serialize(const Value &v, std::string *out, const RefMap &map) { write(v, out, map); }

void serialize_marking_refs(const Value &v, std::string *out, std::vector<RefPlace> *refs) {
    // New places are added after those already in *refs, which is not emptied first.
    write(v, out, nullptr, refs);
}

}  // namespace quirecut::pdf
