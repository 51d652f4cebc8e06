// Phase 7 of the load: every object stream found by the object scan is
// inflated into a text that the document keeps, and each object of its header
// table is appended to the object table as an entry pointing into that text.
//
// Nothing here fails the load or writes the error text: a stream that cannot
// be expanded is passed over and its objects are simply missing. The data is
// read as zlib-wrapped Deflate whatever /Filter says; predictors are not
// applied.
#include "load/objstm.hpp"

#include <cstring>
#include <new>
#include <vector>

#include "inflate.hpp"
#include "lex.hpp"
#include "load/phases.hpp"

namespace quirecut {

namespace {

std::unique_ptr<uint8_t[]> try_alloc(uint64_t n) {
    if (n > SIZE_MAX) return nullptr;
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[static_cast<size_t>(n)]);
}

// Reads the integer after the name at `name_off` (name length n), skipping
// PDF whitespace before `end`. -1 when there is none.
int64_t int_after_name(const uint8_t *data, int64_t len, int64_t name_off, int64_t n, int64_t end) {
    int64_t pos = skip_pdf_ws(data, name_off + 1 + n, end);
    return parse_int_at(data, len, &pos);
}

}  // namespace

ObjstmExpansion expand_object_stream(const uint8_t *src, uint64_t src_len, uint64_t budget) {
    ObjstmExpansion r;
    // Ten times the compressed length plus 64 KiB, at least 256 KiB; the
    // multiplication cannot overflow for any length that fits in memory, but
    // is saturated all the same.
    uint64_t cap = src_len > (UINT64_MAX - objstm_capacity_slack) / 10 ? UINT64_MAX
                                                                       : src_len * 10 + objstm_capacity_slack;
    if (cap < objstm_min_capacity) cap = objstm_min_capacity;
    while (true) {
        // The decoder refuses capacities above its limit outright.
        if (cap > objstm_decoder_limit) return r;
        // Capacities beyond what the document may still hold are clamped:
        // a text that does not fit the clamped capacity would exceed the
        // bound anyway, so the outcome is the same as decoding it in full.
        bool clamped = cap >= budget;
        uint64_t tried = clamped ? budget : cap;
        if (tried == 0) return r;
        std::unique_ptr<uint8_t[]> buf = try_alloc(tried);
        if (!buf) return r;
        uint64_t out_len = 0;
        r.attempts++;
        if (inflate_decompress(src, src_len, buf.get(), tried, &out_len) == 0) {
            // Keep the text at its real size, not the capacity tried.
            uint64_t keep = out_len == 0 ? 1 : out_len;
            if (keep == tried) {
                r.text = std::move(buf);
            } else {
                r.text = try_alloc(keep);
                if (!r.text) return r;
                std::memcpy(r.text.get(), buf.get(), static_cast<size_t>(out_len));
            }
            r.len = out_len;
            r.ok = true;
            return r;
        }
        if (clamped || cap > objstm_last_retry_below) return r;
        cap *= 4;
    }
}

void load_object_streams(PdfDoc *doc, const LoadOptions *opts) {
    const uint8_t *data = doc->data.get();
    const int64_t len = doc->len;
    const int32_t scanned = doc->objs.count;
    uint64_t total_expanded = 0;

    for (int32_t i = 0; i < scanned; i++) {
        // Copied by value: appends below may move the table.
        const ObjEntry e = doc->objs.items[i];
        if (e.has_stream != 1 || e.dict_off < 0) continue;
        const int64_t end = e.stream_kw_off > 0 ? e.stream_kw_off : len;
        if (find_name(data, len, e.dict_off, end, "ObjStm") < 0) continue;

        int64_t n_objs = -1;
        int64_t at = find_name(data, len, e.dict_off, end, "N");
        if (at >= 0) n_objs = int_after_name(data, len, at, 1, end);
        at = find_name(data, len, e.dict_off, end, "First");
        if (at < 0) continue;
        const int64_t first = int_after_name(data, len, at, 5, end);
        if (n_objs <= 0 || first <= 0) continue;
        const int64_t comp_len = e.data_end - e.data_start;
        if (comp_len <= 0) continue;

        // The stored bytes, or those the caller hands back (decrypted).
        const uint8_t *src = data + e.data_start;
        uint64_t src_len = static_cast<uint64_t>(comp_len);
        std::vector<uint8_t> given;
        if (opts != nullptr && opts->object_stream_data) {
            if (!opts->object_stream_data(*doc, e, &given) || given.empty()) continue;
            src = given.data();
            src_len = given.size();
        }
        ObjstmExpansion x = expand_object_stream(src, src_len, objstm_max_total_expanded - total_expanded);
        if (!x.ok) continue;
        const uint8_t *text = x.text.get();
        const int64_t text_len = static_cast<int64_t>(x.len);
        // The document owns the text from here on. If the list cannot grow,
        // the text is released with x and the stream is passed over.
        if (!textlist_push(&doc->obj_bufs, x.text)) continue;
        total_expanded += x.len;

        // Header table: pairs of object number and offset read with one
        // position. /N is only trusted as far as the text can hold pairs
        // (each integer needs a digit and a separator), and the table ends
        // at the first pair that cannot be read, so a short table does not
        // cut the last object it does hold.
        int64_t max_pairs = text_len / 2 + 1;
        int64_t want = n_objs < max_pairs ? n_objs : max_pairs;
        std::unique_ptr<int64_t[]> nums(new (std::nothrow) int64_t[static_cast<size_t>(want)]);
        std::unique_ptr<int64_t[]> offs(new (std::nothrow) int64_t[static_cast<size_t>(want)]);
        if (!nums || !offs) continue;
        int64_t pairs = 0;
        int64_t pos = 0;
        while (pairs < want) {
            int64_t before = pos;
            int64_t num = parse_int_at(text, text_len, &pos);
            if (pos == before) break;
            before = pos;
            int64_t off = parse_int_at(text, text_len, &pos);
            if (pos == before) break;
            nums[pairs] = num;
            offs[pairs] = off;
            pairs++;
        }

        // Each object's text runs from its offset to the next pair's offset,
        // or to the end of the text for the last pair.
        for (int64_t k = 0; k < pairs; k++) {
            int64_t start;
            if (__builtin_add_overflow(first, offs[k], &start)) continue;
            if (start < 0 || start >= text_len) continue;
            int64_t stop = text_len;
            int64_t next;
            if (k + 1 < pairs && !__builtin_add_overflow(first, offs[k + 1], &next) && next < stop) stop = next;
            if (start >= stop) continue;
            ObjEntry o;  // every offset 0, as for any object-stream entry
            o.num = nums[k];
            o.in_objstm = 1;
            o.text = text + start;
            o.text_len = stop - start;
            objvec_push(&doc->objs, &o);
        }
    }
}

}  // namespace quirecut
