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
// A cross-reference stream's dictionary is read, as in phase 3, within
// xref_stream_window bytes of its header; an encryption dictionary only when
// it closes within encrypt_dict_window bytes. With the closes of all
// dictionaries found at once by the scan's shared-work closer, the step
// stays linear in the file size on crafted input.
//
// Relies on the scanned table of phases 4 to 6 (entries in header order)
// and on the dictionary readers of chain.hpp.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "lex.hpp"
#include "limits.hpp"
#include "load/chain.hpp"
#include "load/dict_closer.hpp"
#include "load/next_match.hpp"
#include "load/phases.hpp"

namespace quirecut {

namespace {

// Position of the scanned entry whose header is the last at or before pos,
// or -1.
int32_t entry_before(const PdfDoc &doc, int64_t pos) {
    auto it = std::upper_bound(doc.objs.begin(), doc.objs.end(), pos,
                               [](int64_t p, const ObjEntry &e) { return p < e.hdr_off; });
    return it == doc.objs.begin() ? -1 : static_cast<int32_t>(it - doc.objs.begin() - 1);
}

// Whether a scanned entry's dictionary starts with "<<" at its dict_off.
bool has_dict(const PdfDoc &doc, const ObjEntry &e) {
    const uint8_t *b = doc.data.get();
    return !e.in_objstm && e.dict_off >= 0 && e.dict_off + 1 < doc.len && b[e.dict_off] == '<' &&
           b[e.dict_off + 1] == '<';
}

// Whether the dictionary bytes open..end hold /Type /XRef.
bool is_xref_dict(const uint8_t *b, int64_t open, int64_t end) {
    return name_at(b, dict_value(b, open, end, "Type"), end, "XRef");
}

// The part of a scanned entry's dictionary that phase 3 reads for a
// cross-reference stream: from its "<<" to xref_stream_window bytes past
// its header (or the end of the file). False when the entry has no
// dictionary or it is not /Type /XRef.
bool xref_region(const PdfDoc &doc, const ObjEntry &e, int64_t *open, int64_t *end) {
    if (!has_dict(doc, e)) return false;
    *open = e.dict_off;
    *end = std::min(doc.len, e.hdr_off + xref_stream_window);
    return *open < *end && is_xref_dict(doc.data.get(), *open, *end);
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

// The dictionaries of scanned entries that may be encryption dictionaries:
// those that close before the entry's stream or end, within
// encrypt_dict_window bytes. The closes of all entries are found together
// on first use (asked one by one, dictionaries that never close would each
// read the rest of the file).
class EncryptCandidates {
public:
    explicit EncryptCandidates(const PdfDoc &doc) : doc_(doc) {}

    // The "<<" and the first '>' of the ">>" of entry k, when it is such a
    // dictionary.
    bool dict(int32_t k, int64_t *open, int64_t *close) {
        const ObjEntry &e = doc_.objs[static_cast<size_t>(k)];
        if (!has_dict(doc_, e)) return false;
        if (closes_.empty()) {
            std::vector<int64_t> starts;
            for (const ObjEntry &x : doc_.objs)
                if (x.dict_off >= 0) starts.push_back(x.dict_off);
            DictCloser closer(doc_.data.get(), doc_.len, starts);
            closes_.assign(doc_.objs.size(), -1);
            size_t q = 0;
            for (size_t i = 0; i < doc_.objs.size(); i++)
                if (doc_.objs[i].dict_off >= 0) closes_[i] = closer.close(q++);
        }
        const int64_t c = closes_[static_cast<size_t>(k)];
        // The ">>" lies before the entry's "stream" or "endobj" keyword.
        if (c < 0 || c + 1 >= entry_range(doc_.data.get(), doc_.len, e).end || c - e.dict_off > encrypt_dict_window)
            return false;
        *open = e.dict_off;
        *close = c;
        return true;
    }

private:
    const PdfDoc &doc_;
    std::vector<int64_t> closes_;
};

// For positions asked in increasing order: the entry whose dictionary region
// (as region(entry, &open, &end) gives it) holds the position. The region
// of the last entry asked is kept, so many names in one dictionary read it
// once.
template <typename Region>
class RegionAt {
public:
    RegionAt(const PdfDoc &doc, Region region) : doc_(doc), region_(region) {}

    // The entry's position, with its region in *open and *end, or -1.
    int32_t find(int64_t pos, int64_t *open, int64_t *end) {
        const int32_t k = entry_before(doc_, pos);
        if (k < 0) return -1;
        if (k != k_) {
            k_ = k;
            ok_ = region_(k, &open_, &end_);
        }
        if (!ok_ || pos <= open_ || pos >= end_) return -1;
        *open = open_;
        *end = end_;
        return k;
    }

private:
    const PdfDoc &doc_;
    Region region_;
    int32_t k_ = -1;
    bool ok_ = false;
    int64_t open_ = 0, end_ = 0;
};

// The region of the "trailer" whose keyword is at t: from its "<<" to the
// end of its ">>" when it closes (*whole set), else to the next "startxref"
// or "trailer" (next_trailer, -1 for none), or the end of the file; so the
// regions of the trailers of a file never overlap. False when no "<"
// follows the keyword.
bool trailer_region(const uint8_t *b, int64_t len, int64_t t, int64_t next_trailer, NextMatch &startxref,
                    int64_t *open, int64_t *end, bool *whole) {
    const int64_t p = skip_pdf_ws(b, t + 7, len);
    if (p >= len || b[p] != '<') return false;
    int64_t stop = startxref.next(p);
    if (stop <= p) stop = len;
    if (next_trailer > p && next_trailer < stop) stop = next_trailer;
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
        return t >= 0 && trailer_region(b, len, t, find_kw(b, len, t + 7, "trailer"), startxref, &open, &end, &whole) &&
               whole;
    }
    const int32_t k = entry_before(doc, x);
    int64_t open = 0, end = 0;
    return k >= 0 && doc.objs[static_cast<size_t>(k)].hdr_off == x &&
           xref_region(doc, doc.objs[static_cast<size_t>(k)], &open, &end);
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
    for (int64_t t = trailer_kw.next(0), next = -1; t >= 0; t = next) {
        next = trailer_kw.next(t + 7);
        Trailer tr{};
        if (trailer_region(b, len, t, next, startxref, &tr.open, &tr.end, &tr.whole)) trailers.push_back(tr);
    }
    auto xref_of = [doc](int32_t k, int64_t *open, int64_t *end) {
        return xref_region(*doc, doc->objs[static_cast<size_t>(k)], open, end);
    };
    EncryptCandidates candidates(*doc);

    // 1. Every /Encrypt inside a trailer or a scanned cross-reference
    // stream's dictionary, with the encryption dictionary it names.
    std::vector<EncryptKey> keys;
    RegionAt xref_dicts(*doc, xref_of);
    NextMatch encrypt(b, len, NextMatch::name, "Encrypt", index ? &index->encrypt_names : nullptr);
    for (int64_t e = encrypt.next(0); e >= 0; e = encrypt.next(e + 1)) {
        EncryptKey key;
        int64_t open = 0, end = -1;  // end bounds the value
        auto in_trailer = std::upper_bound(trailers.begin(), trailers.end(), e,
                                           [](int64_t p, const Trailer &t) { return p < t.open; });
        if (in_trailer != trailers.begin() && e < std::prev(in_trailer)->end) {
            key.dict = std::prev(in_trailer)->open;
            end = std::prev(in_trailer)->end;
        } else if (const int32_t k = xref_dicts.find(e, &open, &end); k >= 0) {
            key.dict = doc->objs[static_cast<size_t>(k)].hdr_off;
        }
        if (key.dict < 0) continue;
        const int64_t v = skip_pdf_ws(b, e + 8, end);
        if (v + 1 < end && b[v] == '<' && b[v + 1] == '<') {
            const int64_t c = find_dict_close(b, len, v, std::min(end, v + encrypt_dict_window));
            if (c < 0 || !is_encrypt_dict(b, len, v, c)) continue;
        } else {
            key.num = ref_value(b, v, end);
            if (key.num < 0) continue;
        }
        keys.push_back(key);
    }
    // The numbers named, checked in one pass over the table from its end:
    // the last definition of that number with a dictionary (the one the
    // decryption reads) must read as an encryption dictionary.
    std::vector<int64_t> named;
    for (const EncryptKey &k : keys)
        if (k.num >= 0) named.push_back(k.num);
    std::sort(named.begin(), named.end());
    named.erase(std::unique(named.begin(), named.end()), named.end());
    std::vector<char> usable(named.size(), 0), decided(named.size(), 0);
    for (int32_t k = doc->obj_count() - 1; k >= 0 && !named.empty(); k--) {
        const int64_t num = doc->objs[static_cast<size_t>(k)].num;
        auto it = std::lower_bound(named.begin(), named.end(), num);
        const size_t at = static_cast<size_t>(it - named.begin());
        if (it == named.end() || *it != num || decided[at]) continue;
        int64_t open = 0, close = 0;
        if (!candidates.dict(k, &open, &close)) continue;
        decided[at] = 1;
        usable[at] = is_encrypt_dict(b, len, open, close) ? 1 : 0;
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
    auto standard_of = [&](int32_t k, int64_t *open, int64_t *close) {
        return candidates.dict(k, open, close) && is_standard_dict(b, len, *open, *close);
    };
    RegionAt standard_dicts(*doc, standard_of);
    NextMatch standard(b, len, NextMatch::name, "Standard");
    for (int64_t s = standard.next(0); s >= 0; s = standard.next(s + 1)) {
        int64_t open = 0, close = 0;
        if (const int32_t k = standard_dicts.find(s, &open, &close); k >= 0)
            found = doc->objs[static_cast<size_t>(k)].hdr_off;
    }
    if (found < 0) return;
    RegionAt xref_streams(*doc, xref_of);
    NextMatch xref_names(b, len, NextMatch::name, "XRef");
    for (int64_t s = xref_names.next(0); s >= 0; s = xref_names.next(s + 1)) {
        int64_t open = 0, end = 0;
        if (xref_streams.find(s, &open, &end) >= 0) return;
    }
    doc->encrypted = 1;
    doc->encrypt_dict = found;
}

}  // namespace quirecut
