// Byte-level search primitives over PDF text, and object classification.
//
// Nothing here tokenises: every reader of PDF text (trailers, object scan,
// object streams, page tree, closure, rewrite) searches a byte buffer with
// these functions. They allocate nothing, never write the error text and read
// only bytes below the limits they are given. Upper limits are exclusive;
// "not found" is -1.
#pragma once

#include <cstdint>

namespace quirecut {

struct ObjEntry;

// PDF whitespace: NUL, HT, LF, FF, CR, SP (VT is not one of them).
inline bool is_pdf_ws(uint8_t b) {
    return b == 0x00 || b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20;
}

// C-locale white space: HT, LF, VT, FF, CR, SP (NUL is not one of them).
inline bool is_c_space(uint8_t b) { return b == 0x20 || (b >= 0x09 && b <= 0x0D); }

inline bool is_digit(uint8_t b) { return b >= '0' && b <= '9'; }

// Bytes that may follow the R of a reference "N G R" for the exports'
// writer (the closure's reference scan and the page dictionary rewrite
// alike): C-locale white space and the delimiters % ( / < > [ ].
inline bool ends_ref_token(uint8_t b) {
    return is_c_space(b) || b == '%' || b == '(' || b == '/' || b == '<' || b == '>' || b == '[' || b == ']';
}

inline bool is_alnum(uint8_t b) {
    return is_digit(b) || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

// Word bytes: ASCII letters and digits, '-', '.', '_'. A keyword or name
// match must not be followed by one (and, for find_kw, not preceded by one).
inline bool is_word_byte(uint8_t b) { return is_alnum(b) || b == '-' || b == '.' || b == '_'; }

// Advances pos past PDF whitespace, stopping at limit.
inline int64_t skip_pdf_ws(const uint8_t *buf, int64_t pos, int64_t limit) {
    while (pos < limit && is_pdf_ws(buf[pos])) pos++;
    return pos;
}

// The literal string whose '(' is at p: returns the position after its
// balancing ')' (nested parentheses counted, a backslash making the next byte
// ordinary), or -1 when it does not close below limit.
inline int64_t skip_literal_string(const uint8_t *buf, int64_t p, int64_t limit) {
    int64_t level = 1;
    int64_t q = p + 1;
    while (level > 0) {
        if (q >= limit) return -1;
        uint8_t c = buf[q];
        if (c == '\\') {
            if (q + 1 >= limit) return -1;
            q += 2;
            continue;
        }
        if (c == '(') level++;
        else if (c == ')') level--;
        q++;
    }
    return q;
}

// The comment whose '%' is at p: returns the position after the CR or LF that
// ends it, or -1 when none comes before limit.
inline int64_t skip_comment(const uint8_t *buf, int64_t p, int64_t limit) {
    int64_t q = p + 1;
    while (q < limit && buf[q] != '\r' && buf[q] != '\n') q++;
    return q >= limit ? -1 : q + 1;
}

// 1 when kw stands at pos and ends at a boundary (end of buffer or a byte
// that is not a word byte); 0 otherwise, and for a negative pos.
int kw_at(const uint8_t *buf, int64_t pos, int64_t len, const char *kw);

// First occurrence of kw at or after start with a boundary on both sides
// (the byte before may lie before start; offset 0 needs none), or -1.
int64_t find_kw(const uint8_t *buf, int64_t len, int64_t start, const char *kw);

// Offset of the solidus of the first "/name" at or after start that ends
// below min(len, stop) at a boundary, or -1. Matches raw bytes anywhere.
int64_t find_name(const uint8_t *buf, int64_t len, int64_t start, int64_t stop, const char *name);

// Offset of the first '>' of the ">>" closing the dictionary opened at or
// after start, passing over nested dictionaries, strings, hex strings and
// comments; -1 when it does not close below min(len, stop).
int64_t find_dict_close(const uint8_t *buf, int64_t len, int64_t start, int64_t stop);

// Reads a signed decimal integer at *pos after PDF whitespace. On success
// advances *pos past the digits and returns the value (wrapping silently in
// 64 bits); on failure returns -1 and leaves *pos unchanged.
int64_t parse_int_at(const uint8_t *buf, int64_t len, int64_t *pos);

// Offset of the first occurrence of the n bytes of needle (n >= 2) at or
// after start in buf[0..len), whatever surrounds it, or -1: memmem's
// answer, found by testing the needle's first two bytes 16 at a time,
// which passes over random (image) bytes far faster than memmem.
int64_t find_bytes(const uint8_t *buf, int64_t len, int64_t start, const char *needle, int64_t n);

// Offset of the solidus of the first /Type key at dictionary depth 0 or 1
// counted from start, passing over strings, hex strings and comments; or -1.
int64_t find_name_top(const uint8_t *buf, int64_t len, int64_t start, int64_t stop);
// The same for the key /key (find_name_top is find_key_top with "Type").
int64_t find_key_top(const uint8_t *buf, int64_t len, int64_t start, int64_t stop, const char *key);

// What an object is to the page tree: a leaf page (/Type /Page), a tree
// node (/Type /Pages, or a dictionary with /Kids and no usable /Type), or
// anything else.
enum class ObjKind : int { other = 0, page = 1, pages = 2 };

// Classifies an object table entry of the file data[0..len): a file object
// by its dictionary, an object from an object stream by its own text.
ObjKind obj_type(const uint8_t *data, int64_t len, const ObjEntry &entry);
// The same reading of the bytes buf[start..end) (a dictionary's, as
// obj_type searches them).
ObjKind range_type(const uint8_t *buf, int64_t start, int64_t end);
// Whether a top-level /Type key of buf[start..end), read as range_type
// reads them, has the name `name` as its value.
bool type_names(const uint8_t *buf, int64_t start, int64_t end, const char *name);

// Reads the direct array of four numbers after the first "/name" into box.
// Returns 1 when four numbers were read, else 0.
int parse_box(const uint8_t *buf, int64_t len, int64_t start, const char *name, double box[4]);

// The search range of an object entry: the bytes its dictionary occupies
// (never stream data). For a plain entry without a dictionary, start is
// dict_off (-1); callers that search such entries use 0.
struct SearchRange {
    const uint8_t *buf;
    int64_t start;
    int64_t end;
};
SearchRange entry_range(const uint8_t *data, int64_t len, const ObjEntry &entry);

}  // namespace quirecut
