// Reading the chain of cross-reference sections (chain.hpp).
//
// A section is read over a span of the file: the whole file when it is in
// memory, else a span that the window made present, starting at the
// section, four times wider at each new try. Reading proceeds forward and
// ends at the trailer's ">>" or at "endstream"; a try counts when it ended
// well inside its span and no decision on the way looked past the span
// (a /Length reaching beyond it), so that it reads what the whole file
// gives. Entries a failed try recorded are recorded again, with the same
// values, by the next one.
#include "load/chain.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "lex.hpp"
#include "limits.hpp"
#include "load/objstm.hpp"

namespace quirecut {

namespace {

// The first span a section is read over (a try must leave read_span_slack
// to its end).
constexpr int64_t first_span = int64_t{1} << 20;

// A definition while the chain is read: type 0 until an in-use entry
// decides the number. Apart from it, what the newest entry of the number
// says: the newest section that lists a number decides whether it is in
// use, but a free entry decides no definition (see read_xref_chain).
struct Slot {
    int64_t field2 = 0;
    int32_t field3 = 0;  // a generation, or an index below 2^31
    int16_t type = 0;
    uint8_t newest = 0;  // newest_* below
};
constexpr uint8_t newest_unseen = 0, newest_in_use = 1, newest_free = 2;

// The entry types of a cross-reference stream row (a classic entry is 0 or
// 1); any other type names the null object and decides nothing.
constexpr int32_t entry_free = 0, entry_unknown = 3;

// The reader of one chain: the newest in-use definition per number.
class ChainReader {
public:
    ChainReader(const uint8_t *buf, int64_t len, ByteWindow *window, ChainFacts *facts)
        : buf_(buf), len_(len), lim_(len), window_(window), facts_(facts) {}

    // Reads the whole chain from the section at x (only that section when
    // follow_prev is false). False at the first section that cannot be
    // read or that is visited twice.
    bool read(int64_t x, XrefTable *table, bool follow_prev = true);

private:
    bool record(int64_t num, int32_t type, int64_t f2, int64_t f3);
    // Room for the numbers below n that a section defines, made at once.
    void make_slots(int64_t n) {
        if (n > static_cast<int64_t>(slots_.size()) && n <= len_ && n <= max_indexed_object + 1)
            slots_.resize(static_cast<size_t>(n));
    }
    // Reads one section at x with read(), over growing spans (see above).
    template <class Read>
    bool spanned(int64_t x, Read read);
    // A classic section at x; *prev the /Prev of its trailer or -1.
    bool classic(int64_t x, int64_t *prev, XrefTable *table);
    // A cross-reference stream whose header is at x; *prev as above.
    bool stream(int64_t x, int64_t *prev, XrefTable *table);
    // What a section's dictionary says besides its entries.
    void note_facts(int64_t open, int64_t close);

    const uint8_t *buf_;
    int64_t len_;   // the file's length: offsets and counts are checked against it
    int64_t lim_;   // the end of the span read
    int64_t reach_ = 0;     // the furthest byte the current try read
    bool short_ = false;    // the current try needed bytes past its span
    int64_t wanted_ = 0;    // with short_: the end of the bytes it needs, when known
    ByteWindow *window_;
    ChainFacts *facts_;
    std::vector<Slot> slots_;
    // The free entries of the section being read, applied once the whole
    // section is: in a hybrid file the cross-reference stream that /XRefStm
    // names completes the classic table, whose entries for the objects in
    // object streams are free (readers that know no object streams skip
    // them), so an in-use entry of either part stands over a free one.
    std::vector<std::pair<int64_t, int64_t>> section_free_;  // number, generation
    std::vector<XrefEntry> freed_;  // the numbers a section's free entry decided, in the order decided
};

// Delimiters of PDF names and other tokens.
bool is_delimiter(uint8_t b) {
    return b == '(' || b == ')' || b == '<' || b == '>' || b == '[' || b == ']' || b == '{' || b == '}' ||
           b == '/' || b == '%';
}

}  // namespace

// The integers of a direct array at v into *out (at most max_items).
bool int_array(const uint8_t *b, int64_t len, int64_t v, int64_t close, size_t max_items, std::vector<int64_t> *out) {
    if (v < 0 || v >= close || b[v] != '[') return false;
    int64_t p = v + 1;
    for (;;) {
        p = skip_pdf_ws(b, p, close);
        if (p >= close) return false;
        if (b[p] == ']') return true;
        if (!is_digit(b[p]) || out->size() >= max_items) return false;
        out->push_back(parse_int_at(b, len, &p));
    }
}

// Reverses the PNG predictors on rows of `columns` bytes each preceded by
// a filter-type byte (one byte per pixel); false on an unknown type.
bool undo_png(const std::vector<uint8_t> &in, int64_t columns, std::vector<uint8_t> *out) {
    const size_t row = static_cast<size_t>(columns) + 1;
    const size_t rows = in.size() / row;
    out->assign(rows * static_cast<size_t>(columns), 0);
    for (size_t r = 0; r < rows; r++) {
        const uint8_t *src = in.data() + r * row;
        uint8_t *dst = out->data() + r * static_cast<size_t>(columns);
        const uint8_t *up = r > 0 ? dst - columns : nullptr;
        // The rows writers make (PNG Up, or None): one pass each.
        if (src[0] == 2 && up != nullptr) {
            for (int64_t k = 0; k < columns; k++) dst[k] = static_cast<uint8_t>(src[1 + k] + up[k]);
            continue;
        }
        if (src[0] == 0 || src[0] == 2) {
            std::memcpy(dst, src + 1, static_cast<size_t>(columns));
            continue;
        }
        for (int64_t k = 0; k < columns; k++) {
            const int a = k > 0 ? dst[k - 1] : 0;
            const int u = up != nullptr ? up[k] : 0;
            const int c = (up != nullptr && k > 0) ? up[k - 1] : 0;
            int pred;
            switch (src[0]) {
                case 0: pred = 0; break;
                case 1: pred = a; break;
                case 2: pred = u; break;
                case 3: pred = (a + u) / 2; break;
                case 4: {
                    const int p = a + u - c;
                    const int pa = std::abs(p - a), pb = std::abs(p - u), pc = std::abs(p - c);
                    pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? u : c);
                    break;
                }
                default: return false;
            }
            dst[k] = static_cast<uint8_t>(src[1 + k] + pred);
        }
    }
    return true;
}

namespace {

// The value of the eight ASCII digits at p, or -1 when a byte is not a
// digit: the digits' values minus '0' taken as one little-endian word,
// checked and combined in pairs, fours and eights by multiplies.
int64_t eight_digits(const uint8_t *p) {
    if constexpr (std::endian::native == std::endian::little) {
        uint64_t v = 0;
        std::memcpy(&v, p, 8);
        v -= 0x3030303030303030u;
        // A byte below '0' borrows into the next or sets its top bit; one
        // above '9' carries into the top bit once 0x46 is added.
        if (((v + 0x4646464646464646u) | v) & 0x8080808080808080u) return -1;
        v = (v * 10u) + (v >> 8);
        v = (((v & 0x000000FF000000FFu) * (100u + (1000000ull << 32))) +
             (((v >> 16) & 0x000000FF000000FFu) * (1u + (10000ull << 32)))) >>
            32;
        return static_cast<int64_t>(v);
    } else {
        int64_t v = 0;
        for (int k = 0; k < 8; k++) {
            if (!is_digit(p[k])) return -1;
            v = v * 10 + (p[k] - '0');
        }
        return v;
    }
}

// The value of the n (at most 8) ASCII digits at p, or -1.
int64_t few_digits(const uint8_t *p, int n) {
    int64_t v = 0;
    for (int k = 0; k < n; k++) {
        if (!is_digit(p[k])) return -1;
        v = v * 10 + (p[k] - '0');
    }
    return v;
}

// The bytes dict_value acts on: strings, comments, the bounds of
// dictionaries and arrays, names.
struct DictActors {
    bool at[256] = {};
    constexpr DictActors() {
        for (const char c : {'(', '%', '<', '>', '[', ']', '/'}) at[static_cast<uint8_t>(c)] = true;
    }
};
constexpr DictActors dict_actors;

inline bool acts_in_dict(uint8_t b) { return dict_actors.at[b]; }

}  // namespace

bool classic_row_at(const uint8_t *b, int64_t len, int64_t p, int64_t *off, int64_t *gen) {
    if (p < 0 || len - p < 18 || b[p + 10] != ' ' || b[p + 16] != ' ' || (b[p + 17] != 'n' && b[p + 17] != 'f'))
        return false;
    const int64_t high = few_digits(b + p, 2), low = eight_digits(b + p + 2), g = few_digits(b + p + 11, 5);
    if (high < 0 || low < 0 || g < 0) return false;
    *off = high * 100000000 + low;
    *gen = g;
    return true;
}

// The start of the value of the key /key among the entries of the
// dictionary whose "<<" is at open and whose ">>" is at close (nested
// dictionaries, arrays, strings and comments passed over), or -1.
int64_t dict_value(const uint8_t *b, int64_t open, int64_t close, const char *key) {
    const int64_t klen = static_cast<int64_t>(std::strlen(key));
    int64_t depth = 0;
    for (int64_t p = open + 2; p < close;) {
        const uint8_t c = b[p];
        if (c == '(') {
            p = skip_literal_string(b, p, close);
            if (p < 0) return -1;
        } else if (c == '%') {
            p = skip_comment(b, p, close);
            if (p < 0) return -1;
        } else if (c == '<') {
            if (p + 1 < close && b[p + 1] == '<') {
                depth++;
                p += 2;
            } else {
                while (p < close && b[p] != '>') p++;
                p++;
            }
        } else if (c == '>') {
            if (p + 1 < close && b[p + 1] == '>') depth--;
            p += 2;
        } else if (c == '[') {
            depth++;
            p++;
        } else if (c == ']') {
            depth--;
            p++;
        } else if (c == '/') {
            int64_t e = p + 1;
            while (e < close && !is_pdf_ws(b[e]) && !is_delimiter(b[e])) e++;
            if (depth == 0 && e - p - 1 == klen && std::memcmp(b + p + 1, key, static_cast<size_t>(klen)) == 0)
                return skip_pdf_ws(b, e, close);
            p = e;
        } else {
            // Bytes that open or close nothing are passed over in a run.
            p++;
            while (p < close && !acts_in_dict(b[p])) p++;
        }
    }
    return -1;
}

// A direct integer value at v (not followed by "G R"), or -1.
int64_t direct_int(const uint8_t *b, int64_t len, int64_t v, int64_t close) {
    if (v < 0 || v >= close || !is_digit(b[v])) return -1;
    int64_t q = v;
    int64_t n = parse_int_at(b, len, &q);
    int64_t r = skip_pdf_ws(b, q, close);
    if (r < close && is_digit(b[r])) {
        parse_int_at(b, len, &r);
        r = skip_pdf_ws(b, r, close);
        if (r < close && b[r] == 'R') return -1;  // a reference
    }
    return n;
}

// Whether the name /name stands at v, ending at a boundary.
bool name_at(const uint8_t *b, int64_t v, int64_t close, const char *name) {
    const int64_t n = static_cast<int64_t>(std::strlen(name));
    if (v < 0 || v + 1 + n > close || b[v] != '/' || std::memcmp(b + v + 1, name, static_cast<size_t>(n)) != 0)
        return false;
    return v + 1 + n == close || is_pdf_ws(b[v + 1 + n]) || is_delimiter(b[v + 1 + n]);
}

// The "obj" of the header "num gen obj" whose first digit is at x, checked
// with the scan's header reader; -1 when there is none there.
int64_t header_obj_at(const uint8_t *b, int64_t len, int64_t x, int64_t *num, int32_t *gen) {
    if (x < 0 || x >= len || !is_digit(b[x])) return -1;
    int64_t p = x;
    if (parse_int_at(b, len, &p) < 0) return -1;
    int64_t q = p;
    if (parse_int_at(b, len, &q) < 0 || q == p) return -1;
    q = skip_pdf_ws(b, q, len);
    if (q + 3 > len || std::memcmp(b + q, "obj", 3) != 0) return -1;
    int64_t hdr = -1;
    if (!read_object_header(b, len, q, num, &hdr, gen) || hdr != x) return -1;
    return q;
}

int flate_filter(const uint8_t *b, int64_t open, int64_t close) {
    int64_t fv = dict_value(b, open, close, "Filter");
    if (fv >= 0 && b[fv] == '[') fv = skip_pdf_ws(b, fv + 1, close);
    if (fv < 0) return 0;
    return name_at(b, fv, close, "FlateDecode") ? 1 : -1;
}

int64_t stream_data_at(const uint8_t *b, int64_t close, int64_t lim) {
    int64_t s = skip_pdf_ws(b, close + 2, lim);
    if (!kw_at(b, s, lim, "stream")) return -1;
    s += 6;
    if (s < lim && b[s] == '\r') s++;
    if (s < lim && b[s] == '\n') s++;
    return s;
}

int64_t ref_value(const uint8_t *b, int64_t v, int64_t close) {
    if (v < 0 || v >= close || !is_digit(b[v])) return -1;
    int64_t q = v;
    const int64_t n = parse_int_at(b, close, &q);
    q = skip_pdf_ws(b, q, close);
    if (q >= close || !is_digit(b[q])) return -1;
    parse_int_at(b, close, &q);
    q = skip_pdf_ws(b, q, close);
    return q < close && b[q] == 'R' ? n : -1;
}

namespace {

bool ChainReader::record(int64_t num, int32_t type, int64_t f2, int64_t f3) {
    if (num < 0 || num > max_indexed_object) return false;
    if (num == 0) return true;
    if (type == entry_free) {
        // Decides no definition; noted when the section ends.
        if (num < len_) section_free_.emplace_back(num, f3);
        return true;
    }
    if (type != 1 && type != 2) return true;  // unknown types decide nothing
    if (f3 < 0 || f3 > INT32_MAX) return false;
    const size_t n = static_cast<size_t>(num);
    if (n >= slots_.size()) {
        // Numbers are bounded by the file size (load_checks refuses any
        // higher), so the slots stay proportional to the input.
        if (num >= len_) return false;
        slots_.resize(std::max(n + 1, std::min(slots_.size() * 2, static_cast<size_t>(len_))));
    }
    Slot &s = slots_[n];
    if (s.newest == newest_unseen) s.newest = newest_in_use;
    if (s.type != 0) return true;  // a newer section decided it
    s.type = static_cast<int16_t>(type);
    s.field2 = f2;
    s.field3 = static_cast<int32_t>(f3);
    return true;
}

template <class Read>
bool ChainReader::spanned(int64_t x, Read read) {
    if (window_ == nullptr) return read();
    const int64_t saved_lim = lim_, saved_reach = reach_, saved_wanted = wanted_;
    const bool saved_short = short_;
    bool ok = false;
    for (int64_t span = first_span;; span = std::max(span * 4, wanted_ - x)) {
        const int64_t from = x > read_span_slack ? x - read_span_slack : 0;
        lim_ = span >= len_ - x ? len_ : x + span;
        if (!window_->need(from, lim_ - from)) {
            ok = false;
            break;
        }
        reach_ = x;
        short_ = false;
        wanted_ = 0;
        ok = read();
        if (lim_ == len_ || (ok && !short_ && reach_ + read_span_slack <= lim_)) break;
    }
    lim_ = saved_lim;
    wanted_ = saved_wanted;
    reach_ = std::max(saved_reach, reach_);
    short_ = saved_short;
    return ok;
}

void ChainReader::note_facts(int64_t open, int64_t close) {
    if (facts_ == nullptr) return;
    const int64_t r = ref_value(buf_, dict_value(buf_, open, close, "Root"), close);
    facts_->roots.push_back(r > 0 ? r : 0);
    if (dict_value(buf_, open, close, "Encrypt") >= 0) facts_->encrypted = true;
}

bool ChainReader::classic(int64_t x, int64_t *prev, XrefTable *table) {
    const uint8_t *b = buf_;
    const int64_t lim = lim_;
    int64_t p = x + 4;
    for (;;) {
        p = skip_pdf_ws(b, p, lim);
        if (p >= lim) return false;
        if (kw_at(b, p, lim, "trailer")) break;
        if (!is_digit(b[p])) return false;
        const int64_t start = parse_int_at(b, lim, &p);
        p = skip_pdf_ws(b, p, lim);
        if (p >= lim || !is_digit(b[p])) return false;
        const int64_t count = parse_int_at(b, lim, &p);
        // Each entry takes at least 18 bytes ("oooooooooo ggggg n").
        if (start < 0 || count < 0 || count > (len_ - p) / 18 || start > max_indexed_object) return false;
        if (lim < len_ && count > (lim - p) / 20) {
            // Past the span, at the usual 20 bytes an entry.
            short_ = true;
            wanted_ = p + count * 20 + first_span;
            return false;
        }
        make_slots(start + count);
        for (int64_t k = 0; k < count; k++) {
            p = skip_pdf_ws(b, p, lim);
            int64_t off = 0, gen = 0;
            if (!classic_row_at(b, lim, p, &off, &gen)) {
                // A row not in the fixed layout, read token by token.
                if (p >= lim || !is_digit(b[p])) return false;
                off = parse_int_at(b, lim, &p);
                p = skip_pdf_ws(b, p, lim);
                if (p >= lim || !is_digit(b[p])) return false;
                gen = parse_int_at(b, lim, &p);
                p = skip_pdf_ws(b, p, lim);
                if (p >= lim || (b[p] != 'n' && b[p] != 'f')) return false;
            } else {
                p += 17;
            }
            const bool in_use = b[p] == 'n';
            p++;
            if (p < lim && is_word_byte(b[p])) return false;
            if (in_use && (off <= 0 || off >= len_ || gen < 0 || gen > max_generation)) return false;
            if (!record(start + k, in_use ? 1 : entry_free, off, gen)) return false;
        }
    }
    const int64_t d = skip_pdf_ws(b, p + 7, lim);
    if (d + 1 >= lim || b[d] != '<' || b[d + 1] != '<') return false;
    const int64_t close = find_dict_close(b, lim, d, lim);
    if (close < 0) return false;
    reach_ = std::max(reach_, close + 2);
    note_facts(d, close);
    // A hybrid file's cross-reference stream completes this section.
    const int64_t hv = dict_value(b, d, close, "XRefStm");
    if (hv >= 0) {
        const int64_t h = direct_int(b, lim, hv, close);
        int64_t ignored = -1;
        if (h <= 0 || h >= len_) return false;
        if (!spanned(h, [&] { return stream(h, &ignored, table); })) return false;
    }
    const int64_t pv = dict_value(b, d, close, "Prev");
    *prev = -1;
    if (pv >= 0 && (*prev = direct_int(b, lim, pv, close)) < 0) return false;
    return true;
}

bool ChainReader::stream(int64_t x, int64_t *prev, XrefTable *table) {
    const uint8_t *b = buf_;
    const int64_t lim = lim_;
    int64_t num = 0;
    int32_t gen = 0;
    const int64_t obj = header_obj_at(b, lim, x, &num, &gen);
    if (obj < 0) return false;
    const int64_t d = skip_pdf_ws(b, obj + 3, lim);
    if (d + 1 >= lim || b[d] != '<' || b[d + 1] != '<') return false;
    const int64_t close = find_dict_close(b, lim, d, lim);
    if (close < 0) return false;
    if (!name_at(b, dict_value(b, d, close, "Type"), close, "XRef")) return false;
    const int64_t size = direct_int(b, lim, dict_value(b, d, close, "Size"), close);
    if (size < 0 || size > max_indexed_object + 1) return false;
    std::vector<int64_t> w, index;
    if (!int_array(b, lim, dict_value(b, d, close, "W"), close, 3, &w) || w.size() != 3) return false;
    for (int64_t f : w)
        if (f < 0 || f > xref_max_field_width) return false;
    const int64_t width = w[0] + w[1] + w[2];
    if (width == 0) return false;
    const int64_t iv = dict_value(b, d, close, "Index");
    if (iv >= 0) {
        if (!int_array(b, lim, iv, close, 2 * xref_max_index_pairs, &index) || index.size() % 2 != 0) return false;
    } else {
        index = {0, size};
    }
    int64_t rows = 0;
    for (size_t k = 0; k < index.size(); k += 2) {
        if (index[k] < 0 || index[k + 1] < 0 || index[k] > max_indexed_object ||
            index[k + 1] > max_indexed_object + 1)
            return false;
        rows += index[k + 1];
    }
    for (size_t k = 0; k < index.size(); k += 2) make_slots(index[k] + index[k + 1]);
    // Filter: none or FlateDecode.
    const int filter = flate_filter(b, d, close);
    if (filter < 0) return false;
    const bool flate = filter == 1;
    int64_t predictor = 1, columns = 1;
    int64_t pv = dict_value(b, d, close, "DecodeParms");
    if (pv >= 0 && b[pv] == '[') pv = skip_pdf_ws(b, pv + 1, close);
    if (pv >= 0 && pv + 1 < close && b[pv] == '<' && b[pv + 1] == '<') {
        const int64_t pclose = find_dict_close(b, lim, pv, close);
        if (pclose < 0) return false;
        const int64_t v = dict_value(b, pv, pclose, "Predictor");
        if (v >= 0 && (predictor = direct_int(b, lim, v, pclose)) < 0) return false;
        const int64_t c = dict_value(b, pv, pclose, "Columns");
        if (c >= 0 && (columns = direct_int(b, lim, c, pclose)) < 0) return false;
        const int64_t colors = dict_value(b, pv, pclose, "Colors");
        if (colors >= 0 && direct_int(b, lim, colors, pclose) != 1) return false;
        const int64_t bpc = dict_value(b, pv, pclose, "BitsPerComponent");
        if (bpc >= 0 && direct_int(b, lim, bpc, pclose) != 8) return false;
    } else if (pv >= 0 && !kw_at(b, pv, close, "null")) {
        return false;
    }
    if (predictor != 1 && (predictor < 10 || predictor > 15)) return false;
    if (columns < 1 || columns > xref_max_predictor_columns) return false;
    // The stream data: after "stream" and its end of line, to its direct
    // /Length when "endstream" confirms it, else to the next "endstream".
    const int64_t s = stream_data_at(b, close, lim);
    if (s < 0) return false;
    int64_t end = -1;
    const int64_t declared = direct_int(b, lim, dict_value(b, d, close, "Length"), close);
    if (declared >= 0 && declared <= len_ - s) {
        if (lim < len_ && s + declared + read_span_slack > lim) {
            short_ = true;  // the confirming "endstream" lies past the span
            wanted_ = s + declared + first_span;
            return false;
        }
        int64_t q = s + declared;
        while (q < lim && is_pdf_ws(b[q])) q++;
        if (kw_at(b, q, lim, "endstream")) end = s + declared;
    }
    if (end < 0) end = find_kw(b, lim, s, "endstream");
    if (end < 0) return false;
    reach_ = std::max(reach_, end + 9);
    // Decoded: one row per entry, plus the predictor's type byte per row.
    const int64_t row = predictor >= 10 ? columns + 1 : width;
    if (predictor >= 10 && columns != width) return false;
    if (rows > (len_ + 1) * 64 / width) return false;  // far more entries than any file of this size holds
    std::vector<uint8_t> raw;
    if (flate) {
        const uint64_t want = static_cast<uint64_t>(rows) * static_cast<uint64_t>(row) + 4096;
        ObjstmExpansion xp = expand_object_stream(b + s, static_cast<uint64_t>(end - s), want,
                                                  window_ != nullptr ? window_->inflater() : nullptr);
        if (!xp.ok) return false;
        raw.assign(xp.text.get(), xp.text.get() + xp.len);
    } else {
        raw.assign(b + s, b + end);
    }
    std::vector<uint8_t> rows_data;
    if (predictor >= 10) {
        if (!undo_png(raw, columns, &rows_data)) return false;
    } else {
        rows_data = std::move(raw);
    }
    if (static_cast<int64_t>(rows_data.size() / static_cast<size_t>(width)) < rows) return false;
    auto field = [&](const uint8_t *p, int64_t n, int64_t fallback) {
        if (n == 0) return fallback;
        uint64_t v = 0;
        for (int64_t k = 0; k < n; k++) v = (v << 8) | p[k];
        return v > static_cast<uint64_t>(INT64_MAX) ? int64_t{-1} : static_cast<int64_t>(v);
    };
    const uint8_t *r = rows_data.data();
    for (size_t k = 0; k < index.size(); k += 2) {
        for (int64_t i = 0; i < index[k + 1]; i++, r += width) {
            const int64_t type = field(r, w[0], 1);
            const int64_t f2 = field(r + w[0], w[1], 0);
            const int64_t f3 = field(r + w[0] + w[1], w[2], 0);
            if (type == 1 && (f2 <= 0 || f2 >= len_ || f3 < 0 || f3 > max_generation)) return false;
            if (type == 2 && (f2 <= 0 || f2 > max_indexed_object)) return false;
            const int32_t kind = type == 0 || type == 1 || type == 2 ? static_cast<int32_t>(type) : entry_unknown;
            if (!record(index[k] + i, kind, f2, f3)) return false;
        }
    }
    const int64_t pr = dict_value(b, d, close, "Prev");
    *prev = -1;
    if (pr >= 0 && (*prev = direct_int(b, lim, pr, close)) < 0) return false;
    note_facts(d, close);
    if (std::find(table->stream_sections.begin(), table->stream_sections.end(), x) == table->stream_sections.end())
        table->stream_sections.push_back(x);
    return true;
}

bool ChainReader::read(int64_t x, XrefTable *table, bool follow_prev) {
    std::unordered_set<int64_t> visited;
    while (x >= 0) {
        if (x >= len_ || !visited.insert(x).second) return false;  // out of the file, or a loop
        int64_t prev = -1;
        const size_t noted = facts_ != nullptr ? facts_->roots.size() : 0;
        const bool ok = spanned(x, [&] {
            if (facts_ != nullptr) facts_->roots.resize(noted);  // each try notes the section's facts afresh
            section_free_.clear();
            return kw_at(buf_, x, lim_, "xref") ? classic(x, &prev, table) : stream(x, &prev, table);
        });
        if (!ok) return false;
        // The section's free entries, for the numbers no newer section and
        // no in-use entry of its own lists.
        for (const auto &[num, gen] : section_free_) {
            const size_t n = static_cast<size_t>(num);
            if (n >= slots_.size())
                slots_.resize(std::max(n + 1, std::min(slots_.size() * 2, static_cast<size_t>(len_))));
            if (slots_[n].newest != newest_unseen) continue;
            slots_[n].newest = newest_free;
            XrefEntry f;
            f.num = num;
            f.field3 = gen;
            freed_.push_back(f);
        }
        section_free_.clear();
        x = follow_prev ? prev : -1;
    }
    std::sort(freed_.begin(), freed_.end(), [](const XrefEntry &l, const XrefEntry &r) { return l.num < r.num; });
    table->freed = std::move(freed_);
    size_t used = 0;
    for (const Slot &s : slots_) used += s.type != 0 ? 1 : 0;
    table->entries.reserve(used);
    for (size_t n = 0; n < slots_.size(); n++) {
        const Slot &s = slots_[n];
        if (s.type == 0) continue;
        XrefEntry e;
        e.num = static_cast<int64_t>(n);
        e.type = s.type;
        e.field2 = s.field2;
        e.field3 = s.field3;
        table->entries.push_back(e);
    }
    return true;
}

}  // namespace

bool read_xref_chain(const uint8_t *buf, int64_t len, ByteWindow *window, XrefTable *table, ChainFacts *facts) {
    const int64_t lowest = len > startxref_window ? len - startxref_window : 0;
    if (window != nullptr && !window->need(lowest, len - lowest)) return false;
    int64_t sx = -1;
    for (int64_t c = len - 9; c >= lowest; c--) {
        if (std::memcmp(buf + c, "startxref", 9) == 0) {
            sx = c;
            break;
        }
    }
    if (sx < 0) return false;
    int64_t q = skip_pdf_ws(buf, sx + 9, len);
    if (q >= len || !is_digit(buf[q])) return false;
    const int64_t x = parse_int_at(buf, len, &q);
    ChainReader reader(buf, len, window, facts);
    return reader.read(x, table);
}

bool has_eof_marker(const uint8_t *buf, int64_t len) {
    const int64_t lowest = len > startxref_window ? len - startxref_window : 0;
    return buf != nullptr && find_bytes(buf, len, lowest, "%%EOF", 5) >= 0;
}

bool read_xref_section(const uint8_t *buf, int64_t len, int64_t x, XrefTable *table) {
    if (x < 0 || x >= len) return false;
    ChainReader reader(buf, len, nullptr, nullptr);
    return reader.read(x, table, false);
}

const XrefEntry *find_xref_entry(const XrefTable &table, int64_t num) {
    auto it = std::lower_bound(table.entries.begin(), table.entries.end(), num,
                               [](const XrefEntry &e, int64_t n) { return e.num < n; });
    return it != table.entries.end() && it->num == num ? &*it : nullptr;
}

}  // namespace quirecut
