// Measuring one object of a table built from the cross-reference data: the
// same rules as the scan's phases 4 to 6, applied to a single entry.
#include "load/measure.hpp"

#include <cstring>

#include "lex.hpp"

namespace quirecut {

void LazyEntriesFree::operator()(LazyEntries *p) const noexcept { delete p; }

namespace {

// The length a stream's /Length declares, or -1 when none can be used: a
// direct integer of 0 or more, or a reference to an object whose definition
// in the file is a plain integer ("n G obj L").
int64_t declared_length(const PdfDoc &doc, const ObjEntry &e) {
    const uint8_t *data = doc.data.get();
    const int64_t len = doc.len;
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
        const int32_t k = doc_find_obj(doc, n);
        if (k < 0) return -1;
        const ObjEntry &target = doc.objs[k];
        if (target.in_objstm || target.dict_off >= 0) return -1;
        int64_t r = target.hdr_off;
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

}  // namespace

void measure_entry(PdfDoc *doc, LazyEntries *lazy, int32_t k) {
    const uint8_t *data = doc->data.get();
    const int64_t len = doc->len;
    ObjEntry &e = doc->objs[k];
    if (e.in_objstm) return;
    e.has_stream = 0;
    e.stream_kw_off = -1;
    e.data_start = 0;
    e.data_end = 0;
    // Where the dictionary closes and whether "stream" follows it.
    if (e.dict_off >= 0) {
        const int64_t c = find_dict_close(data, len, e.dict_off, len);
        if (c > 0) {
            const int64_t s = skip_pdf_ws(data, c + 2, len);
            if (kw_at(data, s, len, "stream")) {
                e.has_stream = 1;
                e.stream_kw_off = s;
            }
        }
    }
    // The data starts after "stream" and its end of line (CR LF, CR or LF)
    // and ends at the declared length when "endstream" follows it after
    // HT, LF, CR or SP, else at the next "endstream".
    if (e.has_stream) {
        const int64_t s = e.stream_kw_off + 6;
        e.data_start = s;
        if (s < len && data[s] == '\r') e.data_start = (s + 1 < len && data[s + 1] == '\n') ? s + 2 : s + 1;
        else if (s < len && data[s] == '\n') e.data_start = s + 1;
        const int64_t declared = declared_length(*doc, e);
        bool confirmed = false;
        if (declared >= 0 && declared <= len - e.data_start) {
            const int64_t end = e.data_start + declared;
            int64_t q = end;
            while (q < len && (data[q] == '\t' || data[q] == '\n' || data[q] == '\r' || data[q] == ' ')) q++;
            if (q + 9 <= len && std::memcmp(data + q, "endstream", 9) == 0) {
                e.data_end = end;
                confirmed = true;
            }
        }
        if (!confirmed) {
            const int64_t f = lazy->endstream.next(e.data_start);
            e.data_end = f >= 0 ? f : len;
        }
    }
    const int64_t start = e.has_stream ? e.data_end : (e.dict_off >= 0 ? e.dict_off : e.hdr_off);
    const int64_t f = lazy->endobj.next(start);
    e.endobj_off = f >= 0 ? f : len;
}

void lazy_entries_ready(PdfDoc *doc) {
    LazyEntries *lazy = doc->lazy.get();
    const int32_t n = doc->obj_count();
    lazy->measured.reset(new std::atomic<uint8_t>[static_cast<size_t>(n > 0 ? n : 1)]);
    lazy->count = n;
    for (int32_t k = 0; k < n; k++)
        lazy->measured[k].store(doc->objs[k].in_objstm ? 1 : 0, std::memory_order_relaxed);
}

const ObjEntry &doc_entry_measured(const PdfDoc &doc, int32_t k) {
    LazyEntries *lazy = doc.lazy.get();
    if (k >= 0 && k < lazy->count && lazy->measured[k].load(std::memory_order_acquire) == 0) {
        std::lock_guard<std::mutex> hold(lazy->lock);
        if (lazy->measured[k].load(std::memory_order_relaxed) == 0) {
            // The document is read-only to its users; its entries are
            // completed here, once each, under the lock.
            measure_entry(const_cast<PdfDoc *>(&doc), lazy, k);
            lazy->measured[k].store(1, std::memory_order_release);
        }
    }
    return doc.objs[k];
}

void doc_measure_all(const PdfDoc &doc) {
    if (!doc.lazy) return;
    for (int32_t k = 0; k < doc.obj_count(); k++) doc_entry(doc, k);
}

}  // namespace quirecut
