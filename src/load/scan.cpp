// Phases 4 to 6 of the load: every object header in the file becomes an
// object entry; each stream gets its data extent; each entry gets the
// "endobj" that ends it.
//
// The cross-reference table is not trusted: every "obj" in the bytes,
// including those inside stream data, strings and comments, is tested as the
// end of an "N G obj" header. A stream's data ends at its declared /Length
// when "endstream" confirms it, else at the next "endstream".
//
// Relies on the search primitives of lex.hpp and on NextMatch for the
// repeated "endstream" / "endobj" searches, so the phases stay linear in the
// file size.
#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "lex.hpp"
#include "limits.hpp"
#include "load/dict_closer.hpp"
#include "load/next_match.hpp"
#include "load/stream_extent.hpp"
#include "load/phases.hpp"

namespace quirecut {

namespace {

// Reads the object number of a header whose digits are buf[first..last].
// Returns -1 when the value does not fit a signed 64-bit integer: such a
// header is no header at all, so no wrapped number can stand in for a real
// object.
int64_t header_number(const uint8_t *buf, int64_t first, int64_t last) {
    while (first < last && buf[first] == '0') first++;  // leading zeros do not count
    if (last - first + 1 > 19) return -1;
    uint64_t v = 0;
    for (int64_t k = first; k <= last; k++) v = v * 10u + static_cast<uint64_t>(buf[k] - '0');
    if (v > static_cast<uint64_t>(INT64_MAX)) return -1;
    return static_cast<int64_t>(v);
}

// Reads the generation number of a header whose digits are buf[first..last]:
// its value when that is at most max_generation, else 0 (a generation a
// cross-reference entry cannot hold; such an object is written as
// generation 0).
int32_t header_generation(const uint8_t *buf, int64_t first, int64_t last) {
    while (first < last && buf[first] == '0') first++;  // leading zeros do not count
    if (last - first + 1 > 5) return 0;
    int32_t v = 0;
    for (int64_t k = first; k <= last; k++) v = v * 10 + (buf[k] - '0');
    return v <= max_generation ? v : 0;
}

// Tests whether the "obj" at i ends an object header and, if so, returns
// the object number, the offset of its first digit and the generation.
bool read_header(const uint8_t *buf, int64_t len, int64_t i, int64_t *num, int64_t *hdr_off, int32_t *gen) {
    if (i > 0 && is_alnum(buf[i - 1])) return false;
    if (i + 3 < len && is_alnum(buf[i + 3])) return false;
    // Backwards: white space, generation digits, white space, number digits.
    int64_t p = i - 1;
    int64_t mark = p;
    while (p >= 0 && is_c_space(buf[p])) p--;
    if (p == mark) return false;
    mark = p;
    while (p >= 0 && is_digit(buf[p])) p--;
    if (p == mark) return false;
    const int64_t gen_first = p + 1, gen_last = mark;
    mark = p;
    while (p >= 0 && is_c_space(buf[p])) p--;
    if (p == mark) return false;
    mark = p;
    while (p >= 0 && is_digit(buf[p])) p--;
    if (p == mark) return false;
    if (p >= 0 && is_alnum(buf[p])) return false;
    int64_t n = header_number(buf, p + 1, mark);
    if (n < 1) return false;
    *num = n;
    *hdr_off = p + 1;
    *gen = header_generation(buf, gen_first, gen_last);
    return true;
}

// First entry of the object scan with a given number, as a linear search of
// the table in order would find it: an array by number for numbers up to
// max_indexed_object, a sorted list for larger ones. Built on first use.
class FirstByNumber {
public:
    explicit FirstByNumber(const std::vector<ObjEntry> &objs) : objs_(objs) {}

    int32_t find(int64_t num) {
        if (!built_) build();
        if (num < 0) return -1;
        if (num <= max_indexed_object) return num < dense_len_ ? dense_[static_cast<size_t>(num)] : -1;
        auto it = std::lower_bound(large_.begin(), large_.end(), std::pair<int64_t, int32_t>(num, -1));
        return it != large_.end() && it->first == num ? it->second : -1;
    }

private:
    void build() {
        built_ = true;
        int64_t top = -1;
        for (int32_t k = 0; k < static_cast<int32_t>(objs_.size()); k++) {
            int64_t n = objs_[k].num;
            if (n >= 0 && n <= max_indexed_object && n > top) top = n;
        }
        dense_len_ = top + 1;
        dense_.assign(static_cast<size_t>(dense_len_ > 0 ? dense_len_ : 1), -1);
        for (int32_t k = 0; k < static_cast<int32_t>(objs_.size()); k++) {
            int64_t n = objs_[k].num;
            if (n >= 0 && n <= max_indexed_object) {
                if (dense_[static_cast<size_t>(n)] < 0) dense_[static_cast<size_t>(n)] = k;
            } else if (n > max_indexed_object) {
                large_.emplace_back(n, k);
            }
        }
        std::sort(large_.begin(), large_.end());  // by number, then position
    }

    const std::vector<ObjEntry> &objs_;
    bool built_ = false;
    std::vector<int32_t> dense_;
    int64_t dense_len_ = 0;
    std::vector<std::pair<int64_t, int32_t>> large_;
};

}  // namespace

namespace {

// Calls f(i, num, hdr_off, gen) for every object header, "obj" at i, in file
// order. Candidates are found by their 'j', the rarest of the three letters
// in PDF text; memchr runs at memory speed between them.
template <typename F>
void for_each_header(const uint8_t *data, int64_t len, F &&f) {
    for (int64_t j = 2; j < len; j++) {
        const void *hit = std::memchr(data + j, 'j', static_cast<size_t>(len - j));
        if (hit == nullptr) break;
        j = static_cast<const uint8_t *>(hit) - data;
        if (data[j - 1] != 'b' || data[j - 2] != 'o') continue;
        int64_t num, hdr_off;
        int32_t gen;
        if (read_header(data, len, j - 2, &num, &hdr_off, &gen)) f(j - 2, num, hdr_off, gen);
    }
}

}  // namespace

void load_scan_objects(PdfDoc *doc, const KeywordIndex *index) {
    const uint8_t *data = doc->data.get();
    const int64_t len = doc->len;

    // A large table is allocated once, at the size of a guess, so that it
    // is not copied and mapped afresh at every doubling; small tables grow
    // cheaply in reused heap memory. The guess counts the words "obj" that
    // end at a boundary after white space and a digit or more white space,
    // as headers do. A table left much smaller than the guess gives the
    // rest back at the end; one larger grows as usual.
    constexpr int64_t presize_min = 8192;  // entries below which the table just grows
    if (doc->objs.capacity() == 0 && len / 16 > presize_min) {
        int64_t guess = index != nullptr ? index->obj_words : 0;
        for (int64_t j = 4; index == nullptr && j < len; j++) {
            const void *hit = std::memchr(data + j, 'j', static_cast<size_t>(len - j));
            if (hit == nullptr) break;
            j = static_cast<const uint8_t *>(hit) - data;
            if (data[j - 1] == 'b' && data[j - 2] == 'o' && is_c_space(data[j - 3]) &&
                (is_digit(data[j - 4]) || is_c_space(data[j - 4])) && (j + 1 == len || !is_alnum(data[j + 1])))
                guess++;
        }
        // A guess above one header per 16 bytes is not trusted: such a file
        // is mostly "obj" words, and its table grows as it is found.
        if (guess > presize_min && guess <= len / 16 && guess <= (INT32_MAX / 2) + 1)
            doc->objs.reserve(static_cast<size_t>(guess));
    }
    // Headers first, with the "<<" that follows them ...
    auto add = [&](int64_t i, int64_t num, int64_t hdr_off, int32_t gen) {
        doc->objs.push_back(header_entry(data, len, i, num, hdr_off, gen));
    };
    if (index != nullptr) {
        for (const ScannedHeader &h : index->headers) add(h.at, h.num, h.hdr_off, h.gen);
    } else {
        for_each_header(data, len, add);
    }
    if (doc->objs.size() < doc->objs.capacity() / 2) doc->objs.shrink_to_fit();
    // ... then where each dictionary closes and whether "stream" follows.
    load_measure_dicts(doc);
}

ObjEntry header_entry(const uint8_t *data, int64_t len, int64_t i, int64_t num, int64_t hdr_off, int32_t gen) {
    ObjEntry e;
    e.num = num;
    e.hdr_off = hdr_off;
    e.gen = static_cast<uint16_t>(gen);  // at most max_generation
    e.dict_off = -1;
    e.stream_kw_off = -1;
    int64_t d = skip_pdf_ws(data, i + 3, len);
    if (d + 1 < len && data[d] == '<' && data[d + 1] == '<') e.dict_off = d;
    return e;
}

bool read_object_header(const uint8_t *buf, int64_t len, int64_t i, int64_t *num, int64_t *hdr_off, int32_t *gen) {
    return read_header(buf, len, i, num, hdr_off, gen);
}

void load_measure_dicts(PdfDoc *doc) {
    const uint8_t *data = doc->data.get();
    const int64_t len = doc->len;
    // The dictionaries are measured together, so that scans running over
    // the same bytes share their work; the offsets increase with the
    // entries.
    std::vector<int64_t> starts;
    for (int32_t k = 0; k < doc->obj_count(); k++)
        if (doc->objs[k].dict_off >= 0) starts.push_back(doc->objs[k].dict_off);
    DictCloser closer(data, len, starts);
    size_t q = 0;
    for (int32_t k = 0; k < doc->obj_count(); k++) {
        ObjEntry &e = doc->objs[k];
        if (e.dict_off < 0) continue;
        const int64_t c = q < starts.size() && starts[q] == e.dict_off ? closer.close(q++)
                                                                       : find_dict_close(data, len, e.dict_off, len);
        note_stream_keyword(data, len, &e, c);
    }
}

void load_stream_extents(PdfDoc *doc, const KeywordIndex *index, std::vector<int64_t> *recovered) {
    const uint8_t *data = doc->data.get();
    const int64_t len = doc->len;
    FirstByNumber first(doc->objs);
    auto target = [&](int64_t n) -> const ObjEntry * {
        const int32_t k = first.find(n);
        return k < 0 ? nullptr : &doc->objs[static_cast<size_t>(k)];
    };
    NextMatch endstream(data, len, NextMatch::keyword, "endstream", index ? &index->endstream : nullptr);
    for (ObjEntry &e : doc->objs)
        if (e.has_stream && measure_stream_data(data, len, &e, declared_length(data, len, e, target), endstream) &&
            recovered != nullptr)
            recovered->push_back(e.hdr_off);
}

void load_object_ends(PdfDoc *doc, const KeywordIndex *index) {
    const uint8_t *data = doc->data.get();
    const int64_t len = doc->len;
    NextMatch endobj(data, len, NextMatch::keyword, "endobj", index ? &index->endobj : nullptr);
    for (ObjEntry &e : doc->objs) measure_object_end(len, &e, endobj);
}

}  // namespace quirecut
