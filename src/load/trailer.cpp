// Phase 3 of the load: the catalog's object number (/Root) and whether the
// file is encrypted (/Encrypt), taken from the cross-reference data.
//
// No cross-reference entry is read: objects are found by the object scan.
// The last "startxref" in the last 2048 bytes leads to the newest section;
// the chain of sections is walked backwards through /Prev (classic "xref"
// sections with their trailer, and cross-reference streams), then, unless
// encryption is known, every "trailer" of the file is read in file order, so
// that the last trailer naming a /Root wins. Nothing here fails the load.
//
// Relies on the search primitives of lex.hpp and on NextMatch, which keeps
// the sweep over many trailers linear in the file size.
#include <cstring>

#include "lex.hpp"
#include "limits.hpp"
#include "load/next_match.hpp"
#include "load/phases.hpp"

namespace quirecut {

namespace {

// First /Root at or after a position whose value reads as an integer of 0
// or more. The value after a /Root does not depend on where the trailer's
// region ends (the integer is read with the whole file as limit), so, like
// NextMatch, one answer serves every later question up to it.
class NextRootValue {
public:
    NextRootValue(const uint8_t *buf, int64_t len, const std::vector<int64_t> *positions)
        : buf_(buf), len_(len), names_(buf, len, NextMatch::name, "Root", positions) {}

    // Offset of that /Root (its value in *value), or -1.
    int64_t next(int64_t p, int64_t *value) {
        if (!(known_ && p >= from_ && (answer_ < 0 || p <= answer_))) {
            if (known_ && p < from_) {
                int64_t v = -1;
                int64_t hit = search(p, from_, &v);
                if (hit >= 0) {
                    answer_ = hit;
                    value_ = v;
                }
            } else {
                answer_ = search(p, INT64_MAX, &value_);
                known_ = true;
            }
            from_ = p;
        }
        *value = value_;
        return answer_;
    }

private:
    int64_t search(int64_t p, int64_t before, int64_t *value) {
        for (int64_t r = names_.next(p); r >= 0 && r < before; r = names_.next(r + 1)) {
            int64_t q = r + 5;
            int64_t v = parse_int_at(buf_, len_, &q);
            if (v >= 0) {
                *value = v;
                return r;
            }
        }
        return -1;
    }

    const uint8_t *buf_;
    int64_t len_;
    NextMatch names_;
    bool known_ = false;
    int64_t from_ = 0;
    int64_t answer_ = -1;
    int64_t value_ = -1;
};

// The searches a trailer dictionary needs, shared by every trailer read in
// one load.
// With a keyword index, they answer from its lists.
struct TrailerSearch {
    TrailerSearch(const uint8_t *buf, int64_t len, const KeywordIndex *index)
        : startxref(buf, len, NextMatch::keyword, "startxref", index ? &index->startxref : nullptr),
          encrypt(buf, len, NextMatch::name, "Encrypt", index ? &index->encrypt_names : nullptr),
          root(buf, len, index ? &index->root_names : nullptr) {}
    NextMatch startxref;
    NextMatch encrypt;
    NextRootValue root;
};

// Records that the dictionary starting at `dict` names /Encrypt; the first
// one recorded (the newest section of the chain) is the one kept.
void note_encrypt(TrailerInfo *facts, int64_t dict) {
    if (!facts->encrypted) facts->encrypt_dict = dict;
    facts->encrypted = 1;
}

void read_trailer(const uint8_t *buf, int64_t len, int64_t pos, TrailerInfo *facts, TrailerSearch &search) {
    int64_t p = skip_pdf_ws(buf, pos + 7, len);
    if (p >= len) return;
    // The region read ends at the next "startxref"; the dictionary's own end
    // is never computed.
    int64_t end = search.startxref.next(p);
    if (end <= 0) end = len;
    if (end <= p) return;
    if (buf[p] != '<') return;
    // The first /Root whose value is an integer of 0 or more (a /Root 0 is
    // taken here). Whitespace skipped up to the region end, then the integer
    // read with the file as limit, is the integer read from just past the
    // name; only a /Root that fits in the region counts.
    int64_t v = -1;
    int64_t r = search.root.next(p, &v);
    if (r >= 0 && r + 5 <= end) facts->root = v;
    if (search.encrypt.next_below(p, end) >= 0) note_encrypt(facts, p);
}

// First t at or after x where "trailer" stands followed by a boundary (the
// byte before is not tested), or -1.
int64_t next_trailer_at(const uint8_t *buf, int64_t len, int64_t x) {
    for (int64_t t = x; t <= len - 7; t++) {
        const void *hit = std::memchr(buf + t, 't', static_cast<size_t>(len - 7 - t + 1));
        if (hit == nullptr) return -1;
        t = static_cast<const uint8_t *>(hit) - buf;
        if (kw_at(buf, t, len, "trailer")) return t;
    }
    return -1;
}

// Walks the cross-reference sections from the one at offset x backwards
// through /Prev, updating facts from each.
void walk_chain(const uint8_t *buf, int64_t len, int64_t x, TrailerInfo *facts, TrailerSearch &search) {
    for (int visited = 1;; visited++) {
        int64_t next_pos;  // where the /Prev value is read
        int64_t t = kw_at(buf, x, len, "xref") ? next_trailer_at(buf, len, x) : -1;
        if (t >= 0) {
            // Classic section: its trailer, then /Prev anywhere up to the
            // next "startxref".
            read_trailer(buf, len, t, facts, search);
            int64_t p = skip_pdf_ws(buf, t + 7, len);
            int64_t s = search.startxref.next(p);  // find_kw's answer
            int64_t stop = s > 0 ? s : len;
            int64_t f = find_name(buf, len, p, stop, "Prev");
            if (f < 0) return;
            next_pos = skip_pdf_ws(buf, f + 5, len);
        } else {
            // Cross-reference stream: its dictionary within a short window.
            int64_t w = x + xref_stream_window < len ? x + xref_stream_window : len;
            if (find_name(buf, len, x, w, "XRef") < 0) return;
            int64_t r = find_name(buf, len, x, w, "Root");
            if (r >= 0) {
                int64_t q = skip_pdf_ws(buf, r + 5, w);
                int64_t v = parse_int_at(buf, len, &q);
                if (v > 0) facts->root = v;  // /Root 0 is not taken here
            }
            if (find_name(buf, len, x, w, "Encrypt") >= 0) note_encrypt(facts, x);
            int64_t f = find_name(buf, len, x, w, "Prev");
            if (f < 0) return;
            next_pos = skip_pdf_ws(buf, f + 5, w);
        }
        int64_t next = parse_int_at(buf, len, &next_pos);
        if (next < 0 || next >= len) return;
        // A /Prev pointing back into the chain is ended by the section limit.
        if (visited >= max_xref_sections) return;
        x = next;
    }
}

}  // namespace

void parse_trailer_dict(const uint8_t *buf, int64_t len, int64_t pos, TrailerInfo *facts) {
    TrailerSearch search(buf, len, nullptr);
    read_trailer(buf, len, pos, facts, search);
}

void load_trailer_facts(PdfDoc *doc, bool sweep, const KeywordIndex *index) {
    const uint8_t *buf = doc->data.get();
    const int64_t len = doc->len;
    TrailerInfo facts;
    facts.root = doc->root;
    facts.encrypted = doc->encrypted;
    facts.encrypt_dict = doc->encrypt_dict;

    // The last "startxref" whose first byte lies in the last 2048 bytes.
    int64_t lowest = len > startxref_window ? len - startxref_window : 0;
    int64_t sx = -1;
    for (int64_t c = len - 9; c >= lowest; c--) {
        if (std::memcmp(buf + c, "startxref", 9) == 0) {
            sx = c;
            break;
        }
    }
    if (sx < 0) return;  // no trailer facts at all

    TrailerSearch search(buf, len, index);
    int64_t q = skip_pdf_ws(buf, sx + 9, len);
    int64_t x = parse_int_at(buf, len, &q);
    if (x >= 0 && x < len) walk_chain(buf, len, x, &facts, search);

    // The sweep: every trailer in file order, so the newest classic trailer
    // has the last word on /Root; it stops once encryption is known.
    if (sweep && facts.encrypted == 0) {
        NextMatch trailers(buf, len, NextMatch::keyword, "trailer", index ? &index->trailer : nullptr);
        for (int64_t t = trailers.next(0); t >= 0; t = trailers.next(t + 7)) {
            read_trailer(buf, len, t, &facts, search);
            if (facts.encrypted) break;
        }
    }
    doc->root = facts.root;
    doc->encrypted = facts.encrypted;
    doc->encrypt_dict = facts.encrypt_dict;
}

}  // namespace quirecut
