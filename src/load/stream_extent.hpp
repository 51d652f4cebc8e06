// The measures of one object after its dictionary: whether a stream follows
// it, where the stream data lies and the "endobj" that ends it. Used by the scan's phases 5 and 6 for
// every entry, and by a table from the cross-reference data for an entry
// when it is first used, so that both read the same rules.
//
// Relies on the search primitives of lex.hpp and on NextMatch for the
// forward searches, which the callers share between entries.
#pragma once

#include <cstdint>
#include <cstring>

#include "doc.hpp"
#include "lex.hpp"
#include "load/next_match.hpp"

namespace quirecut {

// The length a stream's /Length entry declares, or -1 when there is none
// that can be used: a direct integer of 0 or more, or a reference to an
// object whose first definition in the file is a plain integer ("n G obj
// L"). target(n) gives the entry of that first definition, or null.
template <typename Target>
int64_t declared_length(const uint8_t *data, int64_t len, const ObjEntry &e, Target &&target) {
    const int64_t stop = e.stream_kw_off;
    int64_t h = find_name(data, len, e.dict_off, stop, "Length");
    while (h >= 0) {
        int64_t p = skip_pdf_ws(data, h + 7, stop);
        if (p >= stop) return -1;  // no later /Length is tried
        int64_t q = p;
        const int64_t n = (is_digit(data[p]) || data[p] == '-') ? parse_int_at(data, len, &q) : -1;
        if (n < 0) {
            h = find_name(data, len, h + 1, stop, "Length");
            continue;
        }
        // "n G R" is a reference; anything else leaves n as the length.
        q = skip_pdf_ws(data, q, stop);
        if (q >= stop || !is_digit(data[q])) return n;
        parse_int_at(data, len, &q);
        q = skip_pdf_ws(data, q, stop);
        const bool is_ref = q < stop && data[q] == 'R' && (q + 1 == stop || !is_alnum(data[q + 1]));
        if (!is_ref) return n;
        if (n == 0) return -1;
        const ObjEntry *t = target(n);
        if (t == nullptr || t->in_objstm || t->dict_off >= 0) return -1;
        int64_t r = t->hdr_off;
        parse_int_at(data, len, &r);
        r = skip_pdf_ws(data, r, len);
        if (r < len && is_digit(data[r])) {
            parse_int_at(data, len, &r);
            r = skip_pdf_ws(data, r, len);
        }
        r += 3;  // the keyword "obj", not compared
        const int64_t v = parse_int_at(data, len, &r);
        return v < 0 ? -1 : v;
    }
    return -1;
}

// Records whether "stream" follows the dictionary of e, which closes with
// the ">>" at close (-1 or 0: it does not close).
inline void note_stream_keyword(const uint8_t *data, int64_t len, ObjEntry *e, int64_t close) {
    if (close <= 0) return;
    const int64_t s = skip_pdf_ws(data, close + 2, len);
    if (kw_at(data, s, len, "stream")) {
        e->has_stream = 1;
        e->stream_kw_off = s;
    }
}

// Sets e->data_start and e->data_end of a stream entry. The data starts
// after "stream" and its end of line (CR LF, CR or LF; any other byte, a
// space included, already belongs to the data) and ends at the declared
// length when "endstream" follows it after HT, LF, CR or SP, else at the
// next "endstream" (or the end of the file). Returns true in that case: the
// declared length was missing or wrong and the stream's end was searched for.
inline bool measure_stream_data(const uint8_t *data, int64_t len, ObjEntry *e, int64_t declared,
                                NextMatch &endstream) {
    const int64_t s = e->stream_kw_off + 6;
    e->data_start = s;
    if (s < len && data[s] == '\r') e->data_start = (s + 1 < len && data[s + 1] == '\n') ? s + 2 : s + 1;
    else if (s < len && data[s] == '\n') e->data_start = s + 1;
    if (declared >= 0 && declared <= len - e->data_start) {
        const int64_t end = e->data_start + declared;
        int64_t q = end;
        while (q < len && (data[q] == '\t' || data[q] == '\n' || data[q] == '\r' || data[q] == ' ')) q++;
        if (q + 9 <= len && std::memcmp(data + q, "endstream", 9) == 0) {
            e->data_end = end;
            return false;
        }
    }
    const int64_t f = endstream.next(e->data_start);
    e->data_end = f >= 0 ? f : len;
    return true;
}

// Sets e->endobj_off: the first "endobj" after the stream data, the
// dictionary or the header, or the end of the file.
inline void measure_object_end(int64_t len, ObjEntry *e, NextMatch &endobj) {
    const int64_t start = e->has_stream ? e->data_end : (e->dict_off >= 0 ? e->dict_off : e->hdr_off);
    const int64_t f = endobj.next(start);
    e->endobj_off = f >= 0 ? f : len;
}

}  // namespace quirecut
