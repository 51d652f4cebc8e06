// After the object scan of a damaged file: whether it is encrypted, when the
// trailer facts of phase 3 cannot say.
//
// Phase 3 takes /Encrypt from the sections the last "startxref" leads to
// and, when that keyword is found, from every "trailer" of the file. A file
// whose tail is cut (no "startxref" left) or whose "startxref" points nowhere
// while its only trailers are cross-reference streams shows no /Encrypt
// there, yet its strings and streams are encrypted: loaded as plain, it
// would give pages of cipher bytes. So when the newest section cannot be
// read, and phase 3 found no /Encrypt, the scanned objects are asked:
// 1. every "trailer" dictionary and every scanned cross-reference stream
//    (/Type /XRef) whose /Encrypt names an encryption dictionary: a direct
//    dictionary, or a scanned object, with a /Filter name (its security
//    handler) and /V or /R;
// 2. failing that, when no trailer dictionary of the file is whole and no
//    cross-reference stream is left (the tail that held them is gone), an
//    object that is a standard security handler dictionary: /Filter
//    /Standard with /V, /R, /P, /O and /U.
// Either sets encrypted and points encrypt_dict at the dictionary that names
// /Encrypt (a trailer's "<<", a cross-reference stream's header) or, for
// the second, at the header of the security handler dictionary itself. A
// file whose newest section reads, or whose whole trailers name no
// encryption, keeps what phase 3 found: an unencrypted file never changes
// here, whatever names its objects hold.
//
// Relies on the scanned table of phases 4 to 6 (entries in header order,
// dictionaries measured) and on the dictionary readers of chain.hpp.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "lex.hpp"
#include "limits.hpp"
#include "load/chain.hpp"
#include "load/next_match.hpp"
#include "load/phases.hpp"

namespace quirecut {

namespace {

// The bytes of the dictionary of a scanned entry: its "<<" and the first '>'
// of its ">>", or false when it has none that closes before its stream or
// its end.
bool entry_dict(const PdfDoc &doc, const ObjEntry &e, int64_t *open, int64_t *close) {
    const uint8_t *b = doc.data.get();
    if (e.in_objstm || e.dict_off < 0 || e.dict_off + 1 >= doc.len || b[e.dict_off] != '<' || b[e.dict_off + 1] != '<')
        return false;
    const int64_t c = find_dict_close(b, doc.len, e.dict_off, entry_range(b, doc.len, e).end);
    if (c < 0) return false;
    *open = e.dict_off;
    *close = c;
    return true;
}

// Position of the scanned entry whose header is the last at or before pos,
// or -1.
int32_t entry_before(const PdfDoc &doc, int64_t pos) {
    auto it = std::upper_bound(doc.objs.begin(), doc.objs.end(), pos,
                               [](int64_t p, const ObjEntry &e) { return p < e.hdr_off; });
    return it == doc.objs.begin() ? -1 : static_cast<int32_t>(it - doc.objs.begin() - 1);
}

// Whether the dictionary open..close is a cross-reference stream's.
bool is_xref_dict(const uint8_t *b, int64_t open, int64_t close) {
    return name_at(b, dict_value(b, open, close, "Type"), close, "XRef");
}

// Whether the dictionary open..close reads as an encryption dictionary: a
// /Filter name for its security handler, and /V or /R.
bool is_encrypt_dict(const uint8_t *b, int64_t len, int64_t open, int64_t close) {
    const int64_t f = dict_value(b, open, close, "Filter");
    if (f < 0 || b[f] != '/') return false;
    return direct_int(b, len, dict_value(b, open, close, "V"), close) >= 0 ||
           direct_int(b, len, dict_value(b, open, close, "R"), close) >= 0;
}

// Whether the value at v (below close) is a string.
bool string_at(const uint8_t *b, int64_t v, int64_t close) {
    return v >= 0 && v < close && (b[v] == '(' || (b[v] == '<' && (v + 1 >= close || b[v + 1] != '<')));
}

// Whether the dictionary open..close is the standard security handler's:
// /Filter /Standard, /V, /R and /P integers, /O and /U strings.
bool is_standard_dict(const uint8_t *b, int64_t len, int64_t open, int64_t close) {
    if (!name_at(b, dict_value(b, open, close, "Filter"), close, "Standard")) return false;
    for (const char *key : {"V", "R"})
        if (direct_int(b, len, dict_value(b, open, close, key), close) < 0) return false;
    const int64_t p = dict_value(b, open, close, "P");
    if (p < 0 || p >= close || !(is_digit(b[p]) || b[p] == '-' || b[p] == '+')) return false;
    return string_at(b, dict_value(b, open, close, "O"), close) && string_at(b, dict_value(b, open, close, "U"), close);
}

// The region of the "trailer" whose keyword is at t: from its "<<" to the
// end of its ">>" when it closes (*whole set), else to the next "startxref"
// or the end of the file. False when no "<" follows the keyword.
bool trailer_region(const uint8_t *b, int64_t len, int64_t t, NextMatch &startxref, int64_t *open, int64_t *end,
                    bool *whole) {
    const int64_t p = skip_pdf_ws(b, t + 7, len);
    if (p >= len || b[p] != '<') return false;
    int64_t stop = startxref.next(p);
    if (stop <= p) stop = len;
    const int64_t c = find_dict_close(b, len, p, stop);
    *open = p;
    *whole = c >= 0;
    *end = c >= 0 ? c + 2 : stop;
    return true;
}

// Whether the newest section, the one the last "startxref" of the tail
// window names, reads: a classic "xref" table whose trailer dictionary is
// whole, or the header of a scanned cross-reference stream.
bool newest_section_reads(const PdfDoc &doc, NextMatch &startxref) {
    const uint8_t *b = doc.data.get();
    const int64_t len = doc.len;
    const int64_t lowest = len > startxref_window ? len - startxref_window : 0;
    int64_t sx = -1;
    for (int64_t c = len - 9; c >= lowest; c--) {
        if (std::memcmp(b + c, "startxref", 9) == 0) {
            sx = c;
            break;
        }
    }
    if (sx < 0) return false;
    int64_t q = skip_pdf_ws(b, sx + 9, len);
    const int64_t x = parse_int_at(b, len, &q);
    if (x < 0 || x >= len) return false;
    if (kw_at(b, x, len, "xref")) {
        const int64_t t = find_kw(b, len, x, "trailer");
        int64_t open = 0, end = 0;
        bool whole = false;
        return t >= 0 && trailer_region(b, len, t, startxref, &open, &end, &whole) && whole;
    }
    const int32_t k = entry_before(doc, x);
    int64_t open = 0, close = 0;
    return k >= 0 && doc.objs[static_cast<size_t>(k)].hdr_off == x &&
           entry_dict(doc, doc.objs[static_cast<size_t>(k)], &open, &close) && is_xref_dict(b, open, close);
}

// One /Encrypt of a trailer-like dictionary: where that dictionary starts
// (as encrypt_dict records it) and the object its value refers to (-1 for
// a direct dictionary, which is checked where it stands).
struct EncryptKey {
    int64_t dict = -1;
    int64_t num = -1;
};

}  // namespace

void load_encryption_evidence(PdfDoc *doc, const KeywordIndex *index) {
    if (doc->encrypted) return;
    const uint8_t *b = doc->data.get();
    const int64_t len = doc->len;
    NextMatch startxref(b, len, NextMatch::keyword, "startxref", index ? &index->startxref : nullptr);
    if (len < 9 || newest_section_reads(*doc, startxref)) return;

    // The "trailer" dictionaries, in file order.
    struct Trailer {
        int64_t open, end;
        bool whole;
    };
    std::vector<Trailer> trailers;
    NextMatch trailer_kw(b, len, NextMatch::keyword, "trailer", index ? &index->trailer : nullptr);
    for (int64_t t = trailer_kw.next(0); t >= 0; t = trailer_kw.next(t + 7)) {
        Trailer tr{};
        if (trailer_region(b, len, t, startxref, &tr.open, &tr.end, &tr.whole)) trailers.push_back(tr);
    }

    // 1. Every /Encrypt inside a trailer or a scanned cross-reference
    // stream's dictionary, with the encryption dictionary it names.
    std::vector<EncryptKey> keys;
    NextMatch encrypt(b, len, NextMatch::name, "Encrypt", index ? &index->encrypt_names : nullptr);
    for (int64_t e = encrypt.next(0); e >= 0; e = encrypt.next(e + 1)) {
        EncryptKey key;
        int64_t close = -1;  // the bound of the value
        auto in_trailer = std::upper_bound(trailers.begin(), trailers.end(), e,
                                           [](int64_t p, const Trailer &t) { return p < t.open; });
        if (in_trailer != trailers.begin() && e < std::prev(in_trailer)->end) {
            key.dict = std::prev(in_trailer)->open;
            close = std::prev(in_trailer)->end;
        } else if (const int32_t k = entry_before(*doc, e); k >= 0) {
            const ObjEntry &x = doc->objs[static_cast<size_t>(k)];
            int64_t open = 0, c = 0;
            if (entry_dict(*doc, x, &open, &c) && e > open && e < c && is_xref_dict(b, open, c)) {
                key.dict = x.hdr_off;
                close = c;
            }
        }
        if (key.dict < 0) continue;
        const int64_t v = skip_pdf_ws(b, e + 8, close);
        if (v + 1 < close && b[v] == '<' && b[v + 1] == '<') {
            const int64_t c = find_dict_close(b, len, v, close);
            if (c < 0 || !is_encrypt_dict(b, len, v, c)) continue;
        } else {
            key.num = ref_value(b, v, close);
            if (key.num < 0) continue;
        }
        keys.push_back(key);
    }
    // The numbers named, checked in one pass over the table: an entry of
    // that number whose dictionary reads as an encryption dictionary.
    std::vector<int64_t> named;
    for (const EncryptKey &k : keys)
        if (k.num >= 0) named.push_back(k.num);
    std::sort(named.begin(), named.end());
    named.erase(std::unique(named.begin(), named.end()), named.end());
    std::vector<char> usable(named.size(), 0);
    for (const ObjEntry &x : doc->objs) {
        auto it = std::lower_bound(named.begin(), named.end(), x.num);
        if (it == named.end() || *it != x.num || usable[static_cast<size_t>(it - named.begin())]) continue;
        int64_t open = 0, close = 0;
        if (entry_dict(*doc, x, &open, &close) && is_encrypt_dict(b, len, open, close))
            usable[static_cast<size_t>(it - named.begin())] = 1;
    }
    // The last one in the file is the newest section's.
    for (auto k = keys.rbegin(); k != keys.rend(); ++k) {
        if (k->num >= 0) {
            auto it = std::lower_bound(named.begin(), named.end(), k->num);
            if (!usable[static_cast<size_t>(it - named.begin())]) continue;
        }
        doc->encrypted = 1;
        doc->encrypt_dict = k->dict;
        return;
    }

    // 2. No trailer left whole and no cross-reference stream: the standard
    // security handler dictionary itself, the last one in the file.
    for (const Trailer &t : trailers)
        if (t.whole) return;
    int64_t found = -1;
    NextMatch xref_names(b, len, NextMatch::name, "XRef");
    NextMatch standard(b, len, NextMatch::name, "Standard");
    for (int64_t s = standard.next(0); s >= 0; s = standard.next(s + 1)) {
        const int32_t k = entry_before(*doc, s);
        if (k < 0) continue;
        const ObjEntry &x = doc->objs[static_cast<size_t>(k)];
        int64_t open = 0, close = 0;
        if (entry_dict(*doc, x, &open, &close) && s > open && s < close && is_standard_dict(b, len, open, close))
            found = x.hdr_off;
    }
    if (found < 0) return;
    for (int64_t s = xref_names.next(0); s >= 0; s = xref_names.next(s + 1)) {
        const int32_t k = entry_before(*doc, s);
        int64_t open = 0, close = 0;
        if (k >= 0 && entry_dict(*doc, doc->objs[static_cast<size_t>(k)], &open, &close) && s > open && s < close &&
            is_xref_dict(b, open, close))
            return;
    }
    doc->encrypted = 1;
    doc->encrypt_dict = found;
}

}  // namespace quirecut
