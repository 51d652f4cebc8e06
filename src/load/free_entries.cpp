// The free entries of the cross-reference sections a scanned load finds
// (LoadOptions::record_free): which objects an incremental update deleted,
// for a table the scan built because the cross-reference chain did not
// hold or was not asked for.
//
// The chain is not followed: the sections are found where the bytes hold
// them. A classic section is the "xref" keyword that starts the table
// before each "trailer"; a cross-reference stream is each scanned stream
// object whose dictionary names /XRef. Each is read as the chain reader
// reads one section (read_xref_section), a hybrid classic section together
// with the stream its /XRefStm names; one that does not read is passed
// over. An incremental update appends its section after the sections it
// updates, so for each number the last section in the file that lists it
// says whether it is in use.
//
// A number whose deciding entry is free counts as freed only when the entry
// is one a deletion writes, and every definition the scan found is older
// than that section. Deleting an object marks its entry free with the
// generation a reuse of the number takes, one above the object's own; a
// free entry of the object's own generation is a table that misstates an
// object in use, which a load that does not trust the table passes over.
// The definitions, then:
//  - definitions in the file: the last one lies before the section (a
//    definition after it belongs to an update whose section is lost, and
//    stands);
//  - definitions only in object streams: the section is a cross-reference
//    stream after every object stream of the file (a classic table lists
//    the objects of object streams as free in a hybrid file, for readers
//    that know no object streams).
// A section that lists a number in use at the header of another object is
// misnumbered (a subsection that starts one number off, as some writers
// make them), and is passed over.
//
// Relies on the chain reader's section reader (chain.hpp) and the search
// primitives of lex.hpp.
#include <algorithm>
#include <cstring>
#include <vector>

#include "lex.hpp"
#include "limits.hpp"
#include "load/chain.hpp"
#include "load/phases.hpp"

namespace quirecut {

namespace {

// The last "xref" keyword (no word byte before or after it) starting in
// [lo, hi - 4], or -1. The table before a "trailer" is short next to what
// lies between two trailers, and is searched from its end.
int64_t last_xref_keyword(const uint8_t *b, int64_t len, int64_t lo, int64_t hi) {
    for (int64_t p = hi - 4; p >= lo; p--) {
        if (b[p] != 'x' || std::memcmp(b + p, "xref", 4) != 0) continue;
        if (p > 0 && is_word_byte(b[p - 1])) continue;
        if (p + 4 < len && is_word_byte(b[p + 4])) continue;
        return p;
    }
    return -1;
}

// A scanned file entry whose dictionary names /ObjStm (an object stream,
// which consolidation drops) or /XRef.
bool dict_names(const uint8_t *b, int64_t len, const ObjEntry &e, const char *name) {
    if (e.in_objstm || !e.has_stream || e.dict_off < 0) return false;
    const int64_t stop = e.stream_kw_off > 0 ? e.stream_kw_off : len;
    return find_name(b, len, e.dict_off, stop, name) >= 0;
}

// Whether a section's in-use entries stand where their own numbers' headers
// are, or at no header at all.
bool numbered_right(const uint8_t *b, int64_t len, const XrefTable &t) {
    for (const XrefEntry &e : t.entries) {
        if (e.type != 1) continue;
        int64_t num = 0;
        int32_t gen = 0;
        if (header_obj_at(b, len, e.field2, &num, &gen) >= 0 && num != e.num) return false;
    }
    return true;
}

}  // namespace

void load_free_entries(PdfDoc *doc, const KeywordIndex *index) {
    doc->freed.clear();
    const uint8_t *b = doc->data.get();
    const int64_t len = doc->len;
    if (b == nullptr || len <= 0) return;

    // Where sections start: the tables before the trailers, the streams.
    std::vector<std::pair<int64_t, bool>> starts;
    std::vector<int64_t> trailers;
    if (index != nullptr) {
        trailers = index->trailer;
    } else {
        for (int64_t t = find_kw(b, len, 0, "trailer"); t >= 0; t = find_kw(b, len, t + 7, "trailer"))
            trailers.push_back(t);
    }
    int64_t lo = 0;
    for (int64_t t : trailers) {
        const int64_t x = last_xref_keyword(b, len, lo, t);
        if (x >= 0) starts.emplace_back(x, false);
        lo = t + 7;
    }
    for (const ObjEntry &e : doc->objs)
        if (dict_names(b, len, e, "XRef")) starts.emplace_back(e.hdr_off, true);
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end(),
                             [](const auto &l, const auto &r) { return l.first == r.first; }),
                 starts.end());
    if (starts.empty()) return;

    // The newest sections, read newest first, one at a time: the first to
    // list a number decides it. The chain reader takes only numbers below
    // the file's length, which bounds the arrays by number.
    std::vector<uint8_t> decided;
    std::vector<int32_t> freed_by;  // per number: the section (index into starts) that freed it, or -1
    std::vector<int64_t> free_gen;  // per number: the generation of that free entry
    int tried = 0;
    bool any = false;
    for (size_t k = starts.size(); k-- > 0 && tried < max_scanned_xref_sections; tried++) {
        XrefTable t;
        if (!read_xref_section(b, len, starts[k].first, &t) || !numbered_right(b, len, t)) continue;
        int64_t top = t.entries.empty() ? 0 : t.entries.back().num;
        if (!t.freed.empty()) top = std::max(top, t.freed.back().num);
        if (static_cast<size_t>(top) >= decided.size()) {
            decided.resize(static_cast<size_t>(top) + 1, 0);
            freed_by.resize(static_cast<size_t>(top) + 1, -1);
            free_gen.resize(static_cast<size_t>(top) + 1, 0);
        }
        // A number the section lists both ways (in two subsections) is in
        // use: the chain reader listed it among the entries only.
        for (const XrefEntry &e : t.entries) decided[static_cast<size_t>(e.num)] = 1;
        for (const XrefEntry &f : t.freed) {
            const size_t n = static_cast<size_t>(f.num);
            if (decided[n] != 0) continue;
            decided[n] = 1;
            freed_by[n] = static_cast<int32_t>(k);
            free_gen[n] = f.field3;
            any = true;
        }
    }
    if (!any) return;

    // The definitions of the numbers freed: the last one in the file (and
    // its generation), and whether one came from an object stream (whose
    // objects have generation 0).
    const size_t count = freed_by.size();
    std::vector<int64_t> last_plain(count, -1), plain_gen(count, 0);
    std::vector<uint8_t> packed(count, 0);
    bool need_containers = false;
    for (const ObjEntry &e : doc->objs) {
        if (e.num <= 0 || static_cast<uint64_t>(e.num) >= count || freed_by[static_cast<size_t>(e.num)] < 0) continue;
        const size_t n = static_cast<size_t>(e.num);
        if (e.in_objstm) {
            packed[n] = 1;
            need_containers = true;
        } else if (!dict_names(b, len, e, "ObjStm") && e.hdr_off > last_plain[n]) {
            last_plain[n] = e.hdr_off;
            plain_gen[n] = e.gen;
        }
    }
    int64_t last_container = -1;
    if (need_containers)
        for (const ObjEntry &e : doc->objs)
            if (dict_names(b, len, e, "ObjStm")) last_container = std::max(last_container, e.hdr_off);
    for (size_t n = 1; n < count; n++) {
        if (freed_by[n] < 0) continue;
        const auto &[at, stream] = starts[static_cast<size_t>(freed_by[n])];
        const bool freed = last_plain[n] >= 0 ? last_plain[n] < at && free_gen[n] > plain_gen[n]
                                              : packed[n] != 0 && stream && last_container < at && free_gen[n] > 0;
        if (freed) doc->freed.push_back(static_cast<int64_t>(n));
    }
}

}  // namespace quirecut
