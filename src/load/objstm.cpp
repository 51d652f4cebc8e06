// Phase 7 of the load: every object stream found by the object scan is
// expanded into a text, and each object of its header table is appended to
// the object table as an entry pointing into that text.
//
// Nothing here fails the load or writes the error text: a stream that cannot
// be expanded is passed over and its objects are simply missing. Memory
// running out is no such case: it throws std::bad_alloc. A stream
// whose dictionary names no /Filter is stored uncompressed: its data is the
// text, read in place from the file. Any other is read as zlib-wrapped
// Deflate whatever /Filter says; predictors are not applied.
//
// Each compressed stream is decoded once, into a buffer that grows as the
// output does, and the outcome is the one the capacity sequence gives (see
// expand_object_stream). Relies on the decoder's growing mode and on
// std::realloc to grow and shrink the text without holding two copies.
#include "load/objstm.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "inflate.hpp"
#include "lex.hpp"
#include "load/measure.hpp"
#include "load/next_match.hpp"
#include "load/phases.hpp"

namespace quirecut {

namespace {

// A decoder destination that doubles, from a first capacity up to a limit.
// Memory running out ends the decode like a full buffer and is noted in
// out_of_memory, for the caller to throw std::bad_alloc once the decoder
// has returned.
class GrowingText final : public InflateOutput {
public:
    explicit GrowingText(uint64_t limit) : limit_(limit) {}

    bool out_of_memory = false;

    // Allocates the first capacity (at most the limit). False when it cannot.
    bool start(uint64_t first) {
        if (first > limit_) first = limit_;
        if (first == 0 || first > SIZE_MAX) return false;
        text_.reset(static_cast<uint8_t *>(std::malloc(static_cast<size_t>(first))));
        if (!text_) throw std::bad_alloc();
        data = text_.get();
        cap = first;
        return true;
    }

    bool grow(uint64_t need, uint64_t /*kept*/) override {
        if (need > limit_ || need > SIZE_MAX) return false;
        uint64_t next = cap > limit_ / 2 ? limit_ : cap * 2;
        if (next < need) next = need;
        void *bigger = std::realloc(text_.get(), static_cast<size_t>(next));
        if (bigger == nullptr) {
            out_of_memory = true;
            return false;
        }
        (void)text_.release();  // realloc has taken the old block
        text_.reset(static_cast<uint8_t *>(bigger));
        data = text_.get();
        cap = next;
        return true;
    }

    // Hands out the text, shrunk in place to len bytes (at least one). A
    // shrink that fails leaves the larger block, which holds the same text.
    TextBuf finish(uint64_t len) {
        uint64_t keep = len == 0 ? 1 : len;
        if (keep < cap) {
            void *smaller = std::realloc(text_.get(), static_cast<size_t>(keep));
            if (smaller != nullptr) {
                (void)text_.release();
                text_.reset(static_cast<uint8_t *>(smaller));
            }
        }
        data = nullptr;
        cap = 0;
        return std::move(text_);
    }

private:
    TextBuf text_;
    uint64_t limit_;
};

// Reads the integer after the name at `name_off` (name length n), skipping
// PDF whitespace before `end`. -1 when there is none.
int64_t int_after_name(const uint8_t *data, int64_t len, int64_t name_off, int64_t n, int64_t end) {
    int64_t pos = skip_pdf_ws(data, name_off + 1 + n, end);
    return parse_int_at(data, len, &pos);
}

}  // namespace

ObjstmCapacities objstm_capacity_sequence(uint64_t src_len, uint64_t budget) {
    ObjstmCapacities seq;
    // Ten times the compressed length plus 64 KiB, at least 256 KiB; the
    // multiplication cannot overflow for any length that fits in memory, but
    // is saturated all the same.
    uint64_t cap = src_len > (UINT64_MAX - objstm_capacity_slack) / 10 ? UINT64_MAX
                                                                       : src_len * 10 + objstm_capacity_slack;
    if (cap < objstm_min_capacity) cap = objstm_min_capacity;
    while (seq.count < 8) {
        // The decoder refuses capacities above its limit outright.
        if (cap > objstm_decoder_limit) break;
        // Capacities beyond what the document may still hold are clamped:
        // a text that does not fit the clamped capacity would exceed the
        // bound anyway, so the outcome is the same as decoding it in full.
        bool clamped = cap >= budget;
        uint64_t tried = clamped ? budget : cap;
        if (tried == 0) break;
        seq.tried[seq.count++] = tried;
        if (clamped || cap > objstm_last_retry_below) break;
        cap *= 4;
    }
    return seq;
}

// Format notes: the decoder's outcome at a capacity C follows from one
// decode with room enough. Decoding does not depend on the capacity until
// the output would pass it, and a data fault, running out of input and the
// end of the final block are all met before the output that follows them is
// placed. So if the unbounded decode ends in a fault or completes after
// producing F bytes, every capacity of at least F yields exactly those F
// bytes and every smaller one fails for lack of room; if it runs out of
// input, every capacity fails. The capacities of the sequence only grow, so
// decoding once with its last capacity as the bound tells whether any
// capacity succeeds, and the first one of at least F is where the sequence
// would have stopped.
ObjstmExpansion expand_object_stream(const uint8_t *src, uint64_t src_len, uint64_t budget, WholeInflater whole) {
    ObjstmExpansion r;
    const ObjstmCapacities seq = objstm_capacity_sequence(src_len, budget);
    if (seq.count == 0) return r;
    r.attempts = seq.count;  // unless a capacity holds the text
    // A stream decoded whole within the last capacity: every capacity of
    // at least its length yields it (see the format notes above).
    if (whole != nullptr) {
        TextBuf text;
        uint64_t len = 0;
        if (whole(src, src_len, seq.tried[seq.count - 1], &text, &len) && len <= seq.tried[seq.count - 1]) {
            int step = 0;
            while (seq.tried[step] < len) step++;
            r.attempts = step + 1;
            r.text = std::move(text);
            r.len = len;
            r.ok = true;
            return r;
        }
    }
    GrowingText out(seq.tried[seq.count - 1]);
    if (!out.start(seq.tried[0])) return r;
    uint64_t out_len = 0;
    const int rc = inflate_decompress_growing(src, src_len, &out, &out_len);
    if (out.out_of_memory) throw std::bad_alloc();
    if (rc != 0) return r;
    int step = 0;
    while (seq.tried[step] < out_len) step++;  // the last capacity is at least out_len
    r.attempts = step + 1;
    r.text = out.finish(out_len);
    r.len = out_len;
    r.ok = true;
    return r;
}

namespace {

// Records on the document that an object stream, or an object its header
// table lists, could not be read. A table measured when used (a file read
// on demand, whose objects are expanded during outputs) keeps it with its
// other findings.
bool passed_over(PdfDoc *doc) {
    if (doc->lazy) doc->lazy->repairs.fetch_or(repair_object_streams, std::memory_order_relaxed);
    else doc->repairs |= repair_object_streams;
    return false;
}

}  // namespace

bool expand_container(PdfDoc *doc, const ObjEntry &e, const LoadOptions *opts, uint64_t *total_expanded,
                      std::vector<ObjEntry> *out) {
    const uint8_t *data = doc->data.get();
    const int64_t len = doc->len;
    const int64_t end = e.stream_kw_off > 0 ? e.stream_kw_off : len;
    int64_t n_objs = -1;
    int64_t at = find_name(data, len, e.dict_off, end, "N");
    if (at >= 0) n_objs = int_after_name(data, len, at, 1, end);
    at = find_name(data, len, e.dict_off, end, "First");
    if (at < 0) return passed_over(doc);
    const int64_t first = int_after_name(data, len, at, 5, end);
    if (n_objs <= 0 || first <= 0) return passed_over(doc);
    const int64_t comp_len = e.data_end - e.data_start;
    if (comp_len <= 0) return passed_over(doc);

    // The stored bytes, or those the caller hands back (decrypted).
    const uint8_t *src = data + e.data_start;
    uint64_t src_len = static_cast<uint64_t>(comp_len);
    std::vector<uint8_t> given;
    if (opts != nullptr && opts->object_stream_data) {
        if (!opts->object_stream_data(*doc, e, &given) || given.empty()) return passed_over(doc);
        src = given.data();
        src_len = given.size();
    }
    const uint8_t *text;
    int64_t text_len;
    if (find_name(data, len, e.dict_off, end, "Filter") < 0) {
        // Stored uncompressed: the text is the stream data itself, read
        // in place from the file so it adds nothing to the expanded total;
        // bytes handed back by the caller are kept by the document.
        if (src == data + e.data_start) {
            text = src;
            text_len = comp_len;
        } else {
            TextBuf copy(static_cast<uint8_t *>(std::malloc(static_cast<size_t>(src_len))));
            if (!copy) throw std::bad_alloc();
            std::memcpy(copy.get(), src, static_cast<size_t>(src_len));
            text = copy.get();
            text_len = static_cast<int64_t>(src_len);
            doc->obj_bufs.push_back(std::move(copy));
        }
    } else {
        ObjstmExpansion x = expand_object_stream(src, src_len, objstm_max_total_expanded - *total_expanded,
                                                 doc->lazy ? doc->lazy->inflater : nullptr);
        if (!x.ok) return passed_over(doc);
        text = x.text.get();
        text_len = static_cast<int64_t>(x.len);
        // The document owns the text from here on.
        doc->obj_bufs.push_back(std::move(x.text));
        *total_expanded += x.len;
    }

    // Header table: pairs of object number and offset read with one
    // position. /N is only trusted as far as the text can hold pairs
    // (each integer needs a digit and a separator), and the table ends
    // at the first pair that cannot be read, so a short table does not
    // cut the last object it does hold.
    int64_t max_pairs = text_len / 2 + 1;
    int64_t want = n_objs < max_pairs ? n_objs : max_pairs;
    std::vector<int64_t> nums, offs;  // grown as pairs are read, not from /N
    int64_t pairs = 0;
    int64_t pos = 0;
    while (pairs < want) {
        int64_t before = pos;
        int64_t num = parse_int_at(text, text_len, &pos);
        if (pos == before) break;
        before = pos;
        int64_t off = parse_int_at(text, text_len, &pos);
        if (pos == before) break;
        nums.push_back(num);
        offs.push_back(off);
        pairs++;
    }
    if (pairs < n_objs) passed_over(doc);  // the table lists fewer objects than /N

    // Each object's text runs from its offset to the next pair's offset,
    // or to the end of the text for the last pair.
    for (int64_t k = 0; k < pairs; k++) {
        int64_t start;
        if (__builtin_add_overflow(first, offs[k], &start) || start < 0 || start >= text_len) {
            passed_over(doc);
            continue;
        }
        int64_t stop = text_len;
        int64_t next;
        if (k + 1 < pairs && !__builtin_add_overflow(first, offs[k + 1], &next) && next < stop) stop = next;
        if (start >= stop) {
            passed_over(doc);
            continue;
        }
        ObjEntry o;  // every offset 0, as for any object-stream entry
        o.num = nums[k];
        o.in_objstm = 1;
        o.text = text + start;
        o.text_len = stop - start;
        out->push_back(o);
    }
    return true;
}

void load_object_streams(PdfDoc *doc, const LoadOptions *opts, const KeywordIndex *index,
                         const std::vector<int64_t> *named) {
    const uint8_t *data = doc->data.get();
    const int64_t len = doc->len;
    const int32_t scanned = doc->obj_count();
    // /ObjStm from the keyword walk's list when there is one.
    NextMatch objstm_name(data, len, NextMatch::name, "ObjStm", index ? &index->objstm_names : nullptr);
    uint64_t total_expanded = 0;

    for (int32_t i = 0; i < scanned; i++) {
        // Copied by value: appends below may move the table.
        const ObjEntry e = doc->objs[i];
        if (e.has_stream != 1 || e.dict_off < 0) continue;
        const int64_t end = e.stream_kw_off > 0 ? e.stream_kw_off : len;
        // A stream the cross-reference data names as an object stream is
        // one whatever its /Type says (qpdf reads such a stream too).
        if ((index ? objstm_name.next_below(e.dict_off, end) : find_name(data, len, e.dict_off, end, "ObjStm")) < 0 &&
            !(named != nullptr && std::binary_search(named->begin(), named->end(), e.num)))
            continue;
        expand_container(doc, e, opts, &total_expanded, &doc->objs);
    }
}

}  // namespace quirecut
