// Reference recognition and the breadth-first closure walk.
//
// A reference is an integer N, at least one byte of PDF whitespace, an
// integer G (any generation), at least one byte of PDF whitespace and an R
// that ends its token. Literal strings (with nesting and backslash escapes),
// hex strings and comments are passed over, so references quoted in them are
// not followed. Nothing else about the object is parsed; whether a reference
// is the value of /Parent is read off the bytes in front of it.
#include "write/closure.hpp"

#include <cstring>
#include <new>

#include "lex.hpp"

namespace quirecut {

namespace {

// Reads the digits at p (a digit is there) as a wrapping 64-bit value and
// returns the position after them.
inline int64_t read_digits(const uint8_t *t, int64_t len, int64_t p, int64_t *value) {
    uint64_t v = 0;
    while (p < len && is_digit(t[p])) {
        v = v * 10u + static_cast<uint64_t>(t[p] - '0');
        p++;
    }
    *value = static_cast<int64_t>(v);
    return p;
}

// The bytes the scan acts on: % ( < and the digits. Every other byte is
// passed over.
struct ScanClasses {
    bool special[256] = {};
    constexpr ScanClasses() {
        special[static_cast<unsigned char>('%')] = true;
        special[static_cast<unsigned char>('(')] = true;
        special[static_cast<unsigned char>('<')] = true;
        for (int c = '0'; c <= '9'; c++) special[c] = true;
    }
};
constexpr ScanClasses scan_classes;

// Calls sink(N, p) for every reference with 0 < N <= max_obj in t[0..len),
// in text order; p is the position of N's first digit.
template <typename Sink>
void for_each_ref(const uint8_t *t, int64_t len, int64_t max_obj, Sink &&sink) {
    int64_t p = 0;
    while (p < len) {
        while (p < len && !scan_classes.special[t[p]]) p++;
        if (p >= len) return;
        uint8_t b = t[p];
        if (b == '%') {
            // A comment runs to the next end-of-line byte, which is then an
            // ordinary byte.
            int64_t q = p + 1;
            while (q < len && t[q] != '\n' && t[q] != '\r') q++;
            if (q >= len) return;
            p = q;
        } else if (b == '(') {
            int64_t q = p + 1;
            if (q >= len) return;
            int64_t depth = 1;
            while (true) {
                if (q >= len) return;
                uint8_t c = t[q];
                if (c == '\\') {
                    if (q + 1 >= len) return;
                    q += 2;
                    continue;
                }
                q++;
                if (c == '(') {
                    depth++;
                } else if (c == ')') {
                    if (--depth == 0) break;
                }
            }
            p = q;
        } else if (b == '<') {
            if (p + 1 >= len) return;
            if (t[p + 1] == '<') {
                p += 2;
            } else {
                const void *gt = std::memchr(t + p + 1, '>', static_cast<size_t>(len - p - 1));
                if (gt == nullptr) return;
                p = static_cast<const uint8_t *>(gt) - t + 1;
            }
        } else if (is_digit(b)) {
            int64_t num;
            int64_t q = read_digits(t, len, p, &num);
            if (q >= len) return;
            // At least one whitespace byte, then the generation's digits.
            int64_t r = q;
            while (r < len && is_pdf_ws(t[r])) r++;
            bool ok = r > q && r < len && is_digit(t[r]);
            if (ok) {
                int64_t gen;
                int64_t g_end = read_digits(t, len, r, &gen);
                ok = g_end < len;
                if (ok) {
                    r = g_end;
                    while (r < len && is_pdf_ws(t[r])) r++;
                    ok = r > g_end && r < len && t[r] == 'R' && (r + 1 == len || ends_ref_token(t[r + 1]));
                }
            }
            if (ok) {
                if (num > 0 && num <= max_obj) sink(num, p);
                p = r + 1;
            } else {
                // The generation of a failed candidate may start the next.
                p = q;
            }
        } else {
            p++;
        }
    }
}

// Clamps [from, to) to [0, len) of the file; empty when nothing is left.
inline ScanRegion file_slice(const PdfDoc &doc, int64_t from, int64_t to) {
    if (from < 0) from = 0;
    if (to > doc.len) to = doc.len;
    if (from >= to || !doc.data) return {nullptr, 0};
    return {doc.data.get() + from, to - from};
}

// The stored references of the table entry at pos, found on first use.
struct RefSpan {
    const uint32_t *refs;
    int64_t count;
};
RefSpan cached_refs(const PdfDoc &doc, RefCache *cache, int32_t pos) {
    size_t slot = static_cast<size_t>(pos);
    if (cache->first[slot] < 0) {
        int64_t start = static_cast<int64_t>(cache->refs.size());
        ScanRegion region = obj_scan_region(doc, doc.objs[pos]);
        if (region.len > 0)
            for_each_ref(region.text, region.len, doc.max_obj,
                         [&](int64_t num, int64_t) { cache->refs.push_back(static_cast<uint32_t>(num)); });
        cache->first[slot] = start;
        cache->count[slot] = static_cast<int64_t>(cache->refs.size()) - start;
    }
    return {cache->refs.data() + cache->first[slot], cache->count[slot]};
}

}  // namespace

ScanRegion obj_scan_region(const PdfDoc &doc, const ObjEntry &e) {
    if (e.in_objstm) {
        if (e.text == nullptr || e.text_len <= 0) return {nullptr, 0};
        return {e.text, e.text_len};
    }
    if (e.has_stream) {
        // The stream dictionary and the bytes up to the keyword, never the data.
        if (e.dict_off < 0 || e.stream_kw_off <= e.dict_off) return {nullptr, 0};
        return file_slice(doc, e.dict_off, e.stream_kw_off);
    }
    int64_t from = e.dict_off >= 0 ? e.dict_off : e.hdr_off;
    int64_t to = e.endobj_off > 0 ? e.endobj_off : doc.len;
    return file_slice(doc, from, to);
}

void scan_refs(const uint8_t *text, int64_t len, int64_t max_obj, uint8_t *marks, int64_t *queue,
               int64_t *queue_len) {
    if (text == nullptr || len <= 0) return;
    for_each_ref(text, len, max_obj, [&](int64_t num, int64_t) {
        if (marks[num] == 0) {
            marks[num] = 1;
            queue[(*queue_len)++] = num;
        }
    });
}

bool refcache_init(RefCache *cache, const PdfDoc &doc) {
    *cache = RefCache{};
    if (doc.max_obj < 0 || doc.max_obj > static_cast<int64_t>(ref_num_mask)) return false;
    size_t n = doc.obj_count() > 0 ? static_cast<size_t>(doc.obj_count()) : 0;
    cache->first.assign(n, -1);
    cache->count.assign(n, 0);
    cache->ready = true;
    return true;
}

void collect_closure(const PdfDoc &doc, const int32_t *list, int32_t n, uint8_t *marks, int64_t *queue,
                     RefCache *cache) {
    const int64_t max_obj = doc.max_obj;
    int64_t queue_len = 0;
    auto mark = [&](int64_t num) {
        if (num > 0 && num <= max_obj && marks[num] == 0) {
            marks[num] = 1;
            queue[queue_len++] = num;
        }
    };

    // Seeds: each chosen page, the resources object it inherits by
    // reference, and whatever its inline resources text references. The
    // inline text is usually reached again through /Parent; a page without
    // /Parent would otherwise lose the fonts and images it names.
    for (int32_t i = 0; i < n; i++) {
        const PageEntry &page = doc.pages[list[i] - 1];
        mark(page.obj);
        if (page.has_resources && page.res_obj > 0) mark(page.res_obj);
        if (page.res_inline) {
            const std::string &res = *page.res_inline;
            scan_refs(reinterpret_cast<const uint8_t *>(res.data()), static_cast<int64_t>(res.size()), max_obj,
                      marks, queue, &queue_len);
        }
    }

    const bool cached = cache != nullptr && cache->ready;
    for (int64_t head = 0; head < queue_len; head++) {
        int32_t pos = doc_find_obj(doc, queue[head]);
        if (pos < 0) continue;  // a missing object: marked, never written
        if (!cached) {
            ScanRegion region = obj_scan_region(doc, doc.objs[pos]);
            scan_refs(region.text, region.len, max_obj, marks, queue, &queue_len);
            continue;
        }
        RefSpan span = cached_refs(doc, cache, pos);
        for (int64_t k = 0; k < span.count; k++) mark(span.refs[k]);
    }
}

}  // namespace quirecut
