// The token walk of object text (see text_scan.hpp). One token is read at a
// time; an unsigned integer looks two tokens ahead for "G R". Nesting is
// counted so that keys and values of the outermost dictionary are told
// apart; deeper levels are only counted.
#include "product/text_scan.hpp"

#include <cstring>

#include "lex.hpp"

namespace quirecut::product {

namespace {

// The delimiter bytes end a name, number or keyword even with no white space between. White space
// is not among them, so the loops below test for both.
inline bool is_delim(uint8_t c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
           c == '/' || c == '%';
}

// uint is digits alone. A sign or a decimal point makes a number, and a run with any further byte
// is a keyword. other holds closing bytes and braces that open or end nothing here, and end means
// that no token is left.
enum class Tok : uint8_t { end, uint, number, name, string, dict_open, dict_close, array_open, array_close, keyword, other };

struct Token {
    Tok kind = Tok::end;
    int64_t start = 0;
    int64_t end = 0;
    int64_t value = -1;  // an unsigned integer's value, -1 when it does not fit 62 bits
};

// Holds no position of its own: the caller passes one in and resumes at the token's end. Reading
// ahead therefore costs nothing to undo, which the search for references relies on.
struct Lexer {
    const uint8_t *t;
    int64_t len;

    int64_t skip_space(int64_t p) const {
        while (p < len) {
            // A comment stops before its line end, and the next round takes that byte as white
            // space. Comments and blanks may thus alternate freely.
            if (is_pdf_ws(t[p])) {
                p++;
            } else if (t[p] == '%') {
                while (p < len && t[p] != '\r' && t[p] != '\n') p++;
            } else {
                break;
            }
        }
        return p;
    }

    Token next(int64_t p) const {
        Token k;
        p = skip_space(p);
        k.start = p;
        if (p >= len) {
            k.start = k.end = len;
            return k;
        }
        const uint8_t c = t[p];
        switch (c) {
            case '(': {
                // A negative result means that no end was found. The string then takes the rest of
                // the text, and the following call returns end.
                int64_t e = skip_literal_string(t, p, len);
                k.kind = Tok::string;
                k.end = e < 0 ? len : e;
                return k;
            }
            case '<':
                // Tested before the hex string, which starts with the same byte.
                if (p + 1 < len && t[p + 1] == '<') {
                    k.kind = Tok::dict_open;
                    k.end = p + 2;
                } else {
                    // The digits are not looked at: the string runs to the first >, so <48 65> is
                    // one token of seven bytes. Without a > it runs to len.
                    const void *gt = p + 1 < len ? std::memchr(t + p + 1, '>', static_cast<size_t>(len - p - 1)) : nullptr;
                    k.kind = Tok::string;
                    k.end = gt == nullptr ? len : static_cast<const uint8_t *>(gt) - t + 1;
                }
                return k;
            case '>':
                if (p + 1 < len && t[p + 1] == '>') {
                    k.kind = Tok::dict_close;
                    k.end = p + 2;
                } else {
                    k.kind = Tok::other;
                    k.end = p + 1;
                }
                return k;
            case '[': k.kind = Tok::array_open; k.end = p + 1; return k;
            case ']': k.kind = Tok::array_close; k.end = p + 1; return k;
            case '/': {
                // The span includes the solidus, and a solidus with nothing regular after it is
                // still a name, one byte long. /Type/Page gives two names, as the second solidus
                // ends the first.
                int64_t q = p + 1;
                while (q < len && !is_pdf_ws(t[q]) && !is_delim(t[q])) q++;
                k.kind = Tok::name;
                k.end = q;
                return k;
            }
            default: break;
        }
        // These must be taken here as tokens of one byte. The loop below stops at a delimiter, so
        // it would return an empty token and the walk would stay in place.
        if (is_delim(c)) {  // ) { }
            k.kind = Tok::other;
            k.end = p + 1;
            return k;
        }
        int64_t q = p;
        bool digits_only = true;
        bool numeric = true;
        uint64_t v = 0;
        while (q < len && !is_pdf_ws(t[q]) && !is_delim(t[q])) {
            const uint8_t b = t[q];
            if (is_digit(b)) {
                // The test comes before the multiplication, so v cannot wrap. Once v is UINT64_MAX
                // it fails the test for each further digit and stays there, however long the run
                // is.
                if (v <= (uint64_t{1} << 62) / 10) v = v * 10 + static_cast<uint64_t>(b - '0');
                else v = UINT64_MAX;
            } else {
                digits_only = false;
                if (b != '.' && b != '+' && b != '-') numeric = false;
            }
            q++;
        }
        k.end = q;
        if (digits_only) {
            k.kind = Tok::uint;
            // The last accepted digit can still carry v a little past the limit, so it is compared
            // again. 2^62 itself is kept, and anything above gives -1.
            k.value = v > (uint64_t{1} << 62) ? -1 : static_cast<int64_t>(v);
        } else {
            k.kind = numeric ? Tok::number : Tok::keyword;
        }
        return k;
    }

    // Lengths are compared first, so memcmp stays inside the token and RG does not pass for R.
    bool is_keyword(const Token &k, const char *word) const {
        const size_t n = std::strlen(word);
        return k.kind == Tok::keyword && k.end - k.start == static_cast<int64_t>(n) &&
               std::memcmp(t + k.start, word, n) == 0;
    }
};

}  // namespace

// Copies token by token, deciding on a space only when the next token is known. << /Type /Page
// /Count 3 >> becomes <</Type/Page/Count 3>>: the one space kept stands between a name and a
// digit. The text must not lie in *out, which is cleared before reading starts.
void minify_object_text(const uint8_t *text, int64_t len, std::string *out) {
    out->clear();
    if (text == nullptr || len <= 0) return;
    out->reserve(static_cast<size_t>(len));
    const Lexer lex{text, len};
    bool glue = false;  // the last token would run into a following regular byte
    for (int64_t p = 0;;) {
        const Token k = lex.next(p);
        if (k.kind == Tok::end) break;
        const uint8_t first = text[k.start];
        if (glue && !is_delim(first)) out->push_back(' ');
        out->append(reinterpret_cast<const char *>(text + k.start), static_cast<size_t>(k.end - k.start));
        // A name always does: "/" followed by "5" would be the name /5.
        const uint8_t last = text[k.end - 1];
        glue = k.kind == Tok::name || (!is_delim(last) && !is_pdf_ws(last));
        p = k.end;
    }
}

// At depth 1 of the outermost dictionary, expect_key alternates between key and value, and
// top_value records each finished value. References are collected at every depth, also when the
// text is no dictionary. facts->type points into text, so the text must outlive its use.
void scan_object_text(const uint8_t *text, int64_t len, TextFacts *facts) {
    facts->refs.clear();
    facts->dict_body = -1;
    facts->type = {};
    facts->length_start = facts->length_end = -1;
    facts->length_value = -1;
    facts->length_ref = 0;
    facts->p_ref = 0;
    facts->has_rect = facts->has_subtype = false;
    facts->has_filter = facts->has_decode_parms = false;
    if (text == nullptr || len <= 0) return;
    const Lexer lex{text, len};

    int64_t depth = 0;          // open dictionaries and arrays
    bool top_dict = false;      // the text starts with a dictionary
    bool expect_key = true;     // at depth 1 of the top dictionary: the next token is a key
    Token key;                  // the current key at depth 1
    int64_t value_start = -1;   // start of a composite value at depth 1
    bool list_array = false;    // depth 2 is the array value of /Kids, /Fields or /Annots

    // A value of the top dictionary ended: [vs, ve) of kind kind.
    auto top_value = [&](int64_t vs, int64_t ve, Tok kind, int64_t uint_value, int64_t ref_num) {
        // Called only while a key is pending, so key holds a real position. When /Length is
        // repeated, the last one counts.
        expect_key = true;
        // The length includes the solidus, hence 5 for /Type.
        const int64_t klen = key.end - key.start;
        if (klen == 5 && std::memcmp(text + key.start, "/Type", 5) == 0 && kind == Tok::name) {
            facts->type = std::string_view(reinterpret_cast<const char *>(text + vs + 1), static_cast<size_t>(ve - vs - 1));
        } else if (klen == 7 && std::memcmp(text + key.start, "/Length", 7) == 0) {
            facts->length_start = vs;
            facts->length_end = ve;
            facts->length_value = kind == Tok::uint ? uint_value : -1;
            facts->length_ref = ref_num;
        } else if (klen == 2 && text[key.start + 1] == 'P') {
            // A direct value arrives with ref_num 0, which reads as no reference.
            facts->p_ref = ref_num;
        } else if (klen == 5 && std::memcmp(text + key.start, "/Rect", 5) == 0) {
            facts->has_rect = true;
        } else if (klen == 8 && std::memcmp(text + key.start, "/Subtype", 8) == 0) {
            facts->has_subtype = true;
        } else if (klen == 7 && std::memcmp(text + key.start, "/Filter", 7) == 0) {
            facts->has_filter = true;
        } else if (klen == 12 && std::memcmp(text + key.start, "/DecodeParms", 12) == 0) {
            facts->has_decode_parms = true;
        }
    };

    int64_t p = 0;
    bool first = true;
    while (true) {
        Token k = lex.next(p);
        if (k.kind == Tok::end) break;
        p = k.end;
        if (first) {
            first = false;
            if (k.kind == Tok::dict_open) {
                top_dict = true;
                facts->dict_body = k.end;
                depth = 1;
                expect_key = true;
                // The opening token is already counted in depth; going on to the switch would
                // count it twice.
                continue;
            }
        }
        // Taken before the switch changes depth, so a bracket that opens a value is still seen at
        // depth 1.
        const bool at_top = top_dict && depth == 1;
        switch (k.kind) {
            case Tok::dict_open:
            case Tok::array_open:
                // Where a key is due, a bracket is only counted. value_start then stays -1 and its
                // close reports no value.
                if (at_top && !expect_key) {
                    value_start = k.start;
                    const int64_t klen = key.end - key.start;
                    const char *kt = reinterpret_cast<const char *>(text + key.start);
                    const std::string_view kname(kt, static_cast<size_t>(klen));
                    list_array = k.kind == Tok::array_open &&
                                 (kname == "/Kids" || kname == "/Fields" || kname == "/Annots");
                }
                depth++;
                break;
            case Tok::dict_close:
            case Tok::array_close:
                // A close with nothing open leaves depth at 0, so later nesting is still counted
                // from there.
                if (depth > 0) depth--;
                if (top_dict && depth == 1) list_array = false;
                // depth is already lowered, so 1 here means that the bracket closed a whole value
                // of the top dictionary, and k.end is that value's end.
                if (top_dict && depth == 1 && !expect_key && value_start >= 0) {
                    top_value(value_start, k.end, Tok::other, -1, 0);
                    value_start = -1;
                } else if (top_dict && depth == 0) {
                    // The outermost dictionary closed; anything after it
                    // (junk before endobj) is still searched for references.
                    top_dict = false;
                }
                break;
            case Tok::uint: {
                // "N G R": two more tokens.
                Token g = lex.next(k.end);
                // When the three tokens do not match, only the first integer is used up. In [1 2 0
                // R] the walk passes 1 alone, then finds 2 0 R from the next token.
                if (g.kind == Tok::uint) {
                    Token r = lex.next(g.end);
                    if (lex.is_keyword(r, "R")) {
                        RefSpan ref;
                        ref.start = k.start;
                        ref.end = r.end;
                        ref.num = k.value;
                        ref.list_item = list_array && top_dict && depth == 2;
                        // The flags are set before top_value runs, because that call sets
                        // expect_key back to true.
                        ref.top_value = at_top && !expect_key;
                        if (at_top && !expect_key) {
                            const int64_t klen = key.end - key.start;
                            ref.top_length = klen == 7 && std::memcmp(text + key.start, "/Length", 7) == 0;
                            // A number that does not fit is stored as 0 in the facts, while
                            // ref.num keeps -1.
                            top_value(k.start, r.end, Tok::other, -1, k.value < 0 ? 0 : k.value);
                        }
                        facts->refs.push_back(ref);
                        // Continues after the R, so the generation and the keyword are not read
                        // again as tokens of their own.
                        p = r.end;
                        break;
                    }
                }
                if (at_top && !expect_key) top_value(k.start, k.end, Tok::uint, k.value, 0);
                break;
            }
            case Tok::name:
                // Only the position tells a key from a value: in /Subtype /Type the second name is
                // a value and starts no /Type entry.
                if (at_top && expect_key) {
                    key = k;
                    expect_key = false;
                } else if (at_top) {
                    top_value(k.start, k.end, Tok::name, -1, 0);
                }
                break;
            default:
                // Strings, signed or real numbers and words such as true or null are complete
                // values. /Length -5 sets the span but leaves length_value at -1. Where a key is
                // due such tokens are passed over, and the next name becomes the key.
                if (at_top && !expect_key) top_value(k.start, k.end, k.kind, -1, 0);
                break;
        }
    }
}

}  // namespace quirecut::product
