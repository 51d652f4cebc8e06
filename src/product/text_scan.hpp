// The product writer's token walk over one object's text: where its
// indirect references stand, and the few top-level facts the writer needs
// (the /Type name, the /Length value of a stream dictionary).
//
// The walk reads PDF tokens: white space and comments are passed over,
// literal strings (nested parentheses, backslash escapes), hex strings,
// names, numbers, keywords and the delimiters << >> [ ] { }. A reference is
// three consecutive tokens: an unsigned integer, an unsigned integer and the
// keyword R, so a digit inside a name (/F1) or a string never starts one.
// The writer copies object text with exactly these spans replaced; nothing
// else of the text is touched, never stream data.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quirecut::product {

// One reference "N G R" in an object's text: [start, end) spans the three
// tokens (and what lies between them). num is -1 when N does not fit 62
// bits (such a reference names no object of any file).
struct RefSpan {
    int64_t start = 0;
    int64_t end = 0;
    int64_t num = 0;
    bool top_length = false;  // the value of the /Length key of the outermost dictionary
    // An item of the array that is the value of the outermost dictionary's
    // /Kids, /Fields or /Annots: left out (not written as null) when its
    // object is not written, as a list of objects holds no nulls.
    bool list_item = false;
    bool top_value = false;  // the whole value of a key of the outermost dictionary
};

// What the walk found in one object's text.
struct TextFacts {
    std::vector<RefSpan> refs;  // in text order
    // The outermost dictionary (when the text starts with "<<"):
    int64_t dict_body = -1;     // position just after its "<<", or -1 when the text is no dictionary
    std::string_view type;      // its /Type name without the solidus (raw bytes), empty when none
    // Its /Length value: [length_start, length_end) spans the value's
    // tokens (-1 when there is no /Length key); length_value is the integer
    // when the value is a direct non-negative integer, else -1;
    // length_ref the object number when it is a reference, else 0.
    int64_t length_start = -1;
    int64_t length_end = -1;
    int64_t length_value = -1;
    int64_t length_ref = 0;
    // Annotation facts: the object number of a /P reference (0 when none),
    // whether /Rect and /Subtype keys are present.
    int64_t p_ref = 0;
    bool has_rect = false;
    bool has_subtype = false;
    // Stream facts: whether /Filter and /DecodeParms keys are present.
    bool has_filter = false;
    bool has_decode_parms = false;
};

// Walks text[0..len) and stores what it found in *facts (refs appended to
// facts->refs, which is cleared first). Every read is bounds-checked; text
// that does not close (a string, a dictionary) ends the walk at len.
void scan_object_text(const uint8_t *text, int64_t len, TextFacts *facts);

// The same object text with its tokens separated by a single space where
// two would otherwise run together and by nothing elsewhere; comments and
// other white space are left out. Strings are copied byte for byte. The
// result (in *out, replaced) reads as the same object.
void minify_object_text(const uint8_t *text, int64_t len, std::string *out);

}  // namespace quirecut::product
