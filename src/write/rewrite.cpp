// Walks a page dictionary's top-level entries and measures each value by its
// first byte: dictionaries through their matching ">>", strings and arrays
// through their balancing close, references "N G R" whole, names and other
// tokens up to the next delimiter. Inside arrays, literal strings, hex
// strings and comments are passed over so that a bracket within them does
// not end the array.
#include "write/rewrite.hpp"

#include <cstring>

#include "lex.hpp"

namespace quirecut {

namespace {

// Token stops: C-locale white space and % ( / < > [.
inline bool is_token_stop(uint8_t b) {
    return is_c_space(b) || b == '%' || b == '(' || b == '/' || b == '<' || b == '>' || b == '[';
}

// First token stop at or after p, or end.
int64_t token_end(const uint8_t *t, int64_t p, int64_t end) {
    while (p < end && !is_token_stop(t[p])) p++;
    return p;
}

// End (exclusive) of the literal string opening at p; end when it does not
// close.
int64_t literal_end(const uint8_t *t, int64_t p, int64_t end) {
    int64_t depth = 0;
    while (p < end) {
        uint8_t c = t[p];
        if (c == '\\') {
            p += 2;
            continue;
        }
        p++;
        if (c == '(') {
            depth++;
        } else if (c == ')') {
            if (--depth == 0) return p;
        }
    }
    return end;
}

// End (exclusive) of the hex string opening at p; end when no '>' follows.
int64_t hex_end(const uint8_t *t, int64_t p, int64_t end) {
    if (p + 1 >= end) return end;
    const void *gt = std::memchr(t + p + 1, '>', static_cast<size_t>(end - p - 1));
    return gt == nullptr ? end : static_cast<const uint8_t *>(gt) - t + 1;
}

// End (exclusive) of the array opening at p, counting brackets and passing
// over literal strings, hex strings and comments; end when it does not close.
int64_t array_end(const uint8_t *t, int64_t p, int64_t end) {
    int64_t depth = 0;
    while (p < end) {
        uint8_t c = t[p];
        if (c == '[') {
            depth++;
            p++;
        } else if (c == ']') {
            p++;
            if (--depth == 0) return p;
        } else if (c == '(') {
            p = literal_end(t, p, end);
        } else if (c == '<') {
            if (p + 1 < end && t[p + 1] == '<') p += 2;
            else p = hex_end(t, p, end);
        } else if (c == '%') {
            while (p < end && t[p] != '\n' && t[p] != '\r') p++;
        } else {
            p++;
        }
    }
    return end;
}

// End of a value starting with a sign or digit: through the R of an "N G R"
// reference, else up to the next token stop (a number such as 1.5 or -.5).
int64_t number_or_ref_end(const uint8_t *t, int64_t p, int64_t end) {
    // An integer: an optional sign and at least one digit (the value starts
    // with a sign or digit, so no white space comes first).
    int64_t q = p;
    if (t[q] == '+' || t[q] == '-') q++;
    const int64_t digits = q;
    while (q < end && is_digit(t[q])) q++;
    if (q > digits) {
        int64_t r = q;
        while (r < end && is_pdf_ws(t[r])) r++;
        if (r > q && r < end && is_digit(t[r])) {
            int64_t g = r;
            while (g < end && is_digit(t[g])) g++;
            while (g < end && is_pdf_ws(t[g])) g++;
            if (g < end && t[g] == 'R' && (g + 1 == end || ends_ref_token(t[g + 1]))) return g + 1;
        }
    }
    return token_end(t, p, end);
}

// End (exclusive) of the value starting at v.
int64_t value_end(const uint8_t *t, int64_t v, int64_t end) {
    uint8_t b = t[v];
    if (b == '<') {
        if (v + 1 < end && t[v + 1] == '<') {
            int64_t c = find_dict_close(t, end, v, end);
            return c < 0 ? end : c + 2;
        }
        return hex_end(t, v, end);
    }
    if (b == '(') return literal_end(t, v, end);
    if (b == '[') return array_end(t, v, end);
    if (b == '/') return token_end(t, v + 1, end);
    if (b == '+' || b == '-' || is_digit(b)) return number_or_ref_end(t, v, end);
    return token_end(t, v, end);
}

// Whether the key text[k..k_end) is exactly the name (raw bytes, same
// length).
template <size_t N>
inline bool key_is(const uint8_t *t, int64_t k, int64_t k_end, const char (&name)[N]) {
    return k_end - k == static_cast<int64_t>(N - 1) && std::memcmp(t + k, name, N - 1) == 0;
}

void append_box(OutBuf *buf, const char *key, const double box[4]) {
    buf_str(buf, key);
    for (int i = 0; i < 4; i++) {
        if (i > 0) buf_lit(buf, " ");
        buf_real(buf, box[i]);
    }
    buf_lit(buf, "] ");
}

}  // namespace

void rebuild_page_dict(OutBuf *buf, const uint8_t *text, int64_t start, int64_t end, int64_t parent,
                       const PageEntry &page) {
    buf_lit(buf, "<< ");
    int64_t p = start;
    if (end - p >= 2 && text[p] == '<' && text[p + 1] == '<') p += 2;
    bool has_media = false, has_crop = false, has_rotate = false, has_resources = false;

    while (p < end) {
        uint8_t b = text[p];
        if (b == ' ' || b <= 0x0D) {
            p++;
            continue;
        }
        if (b == '>') {
            if (p + 1 >= end || text[p + 1] == '>') break;
            p++;
            continue;
        }
        if (b != '/') {
            p++;  // bytes between entries are not written
            continue;
        }
        // The key: the solidus and everything up to the next token stop.
        int64_t key = p;
        int64_t key_end = token_end(text, p + 1, end);
        if (key_end >= end) break;
        int64_t v = key_end;
        while (v < end && is_pdf_ws(text[v])) v++;
        if (v >= end) break;
        int64_t v_end = value_end(text, v, end);

        bool drop = key_is(text, key, key_end, "/Parent");
        if (key_is(text, key, key_end, "/MediaBox")) has_media = true;
        else if (key_is(text, key, key_end, "/CropBox")) has_crop = true;
        else if (key_is(text, key, key_end, "/Rotate")) has_rotate = true;
        else if (key_is(text, key, key_end, "/Resources")) has_resources = true;
        if (!drop) {
            buf_bytes(buf, text + key, static_cast<uint64_t>(v_end - key));
            buf_lit(buf, " ");
        }
        p = v_end;
    }

    buf_lit(buf, "/Parent ");
    buf_int(buf, parent);
    buf_lit(buf, " 0 R ");
    if (!has_media && page.has_media) append_box(buf, "/MediaBox [", page.media);
    if (!has_crop && page.has_crop) append_box(buf, "/CropBox [", page.crop);
    if (!has_rotate && page.rotate != 0) {
        buf_lit(buf, "/Rotate ");
        buf_int(buf, page.rotate);
        buf_lit(buf, " ");
    }
    if (!has_resources && page.has_resources) {
        if (page.res_obj > 0) {
            buf_lit(buf, "/Resources ");
            buf_int(buf, page.res_obj);
            buf_lit(buf, " ");
            buf_int(buf, page.res_gen);
            buf_lit(buf, " R ");
        } else if (page.res_inline) {
            buf_lit(buf, "/Resources ");
            buf_bytes(buf, page.res_inline->data(), page.res_inline->size());
            buf_lit(buf, " ");
        }
    }
    buf_lit(buf, ">>");
}

void append_page_object_dict(OutBuf *buf, const PdfDoc &doc, const ObjEntry &e, const PageEntry &page) {
    const int64_t parent = doc.max_obj + 2;
    if (e.in_objstm) {
        int64_t c = e.text != nullptr ? find_dict_close(e.text, e.text_len, 0, e.text_len) : -1;
        if (c > 0) rebuild_page_dict(buf, e.text, 0, c + 2, parent, page);
        else if (e.text != nullptr && e.text_len > 0) buf_bytes(buf, e.text, static_cast<uint64_t>(e.text_len));
        return;
    }
    if (e.dict_off < 0) return;
    int64_t limit = e.stream_kw_off > 0 ? e.stream_kw_off : e.endobj_off > 0 ? e.endobj_off : doc.len;
    if (limit > doc.len) limit = doc.len;
    int64_t c = e.dict_off < doc.len ? find_dict_close(doc.data.get(), doc.len, e.dict_off, limit) : -1;
    if (c > 0) {
        rebuild_page_dict(buf, doc.data.get(), e.dict_off, c + 2, parent, page);
    } else if (e.dict_off < limit) {
        // A dictionary that does not close is copied as it stands.
        buf_bytes(buf, doc.data.get() + e.dict_off, static_cast<uint64_t>(limit - e.dict_off));
    }
}

}  // namespace quirecut
