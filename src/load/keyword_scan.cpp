// The fused keyword walk of the load: see keyword_scan.hpp.
//
// The walk looks for five anchor bytes at once: 'j' (the end of "obj" and of
// "endobj"), 'm' (the end of "endstream"), 'l' (the fifth byte of
// "trailer"), 'x' (the sixth byte of "startxref") and '/' (the start of a
// name). Each keyword holds its anchor byte once, so each match has exactly
// one anchor. On x86-64 sixteen bytes (thirty-two where the processor has
// AVX2) are compared with all five at once, each with its neighbour (see
// walk_sse2), and the hits are taken from the bit mask; elsewhere, and for
// the bytes at the ends of a chunk, the anchor bytes are tested byte by
// byte.
#include "load/keyword_scan.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "lex.hpp"
#include "load/phases.hpp"

#if defined(__x86_64__) || defined(_M_X64)
#include <cpuid.h>
#include <immintrin.h>
#define QUIRECUT_SCAN_X86 1
#endif

namespace quirecut {

namespace {

// The keyword boundaries of find_kw: no word byte right before or right
// after the n bytes at q (the file's ends count as boundaries).
inline bool keyword_at(const uint8_t *buf, int64_t len, int64_t q, const char *kw, int64_t n) {
    if (q < 0 || q > len - n) return false;
    if (std::memcmp(buf + q, kw, static_cast<size_t>(n)) != 0) return false;
    if (q > 0 && is_word_byte(buf[q - 1])) return false;
    return q + n >= len || !is_word_byte(buf[q + n]);
}

// The name boundaries of find_name with the whole file as limit: '/' at q,
// the n letters, then the end of the file or a byte that is no word byte.
inline bool name_at(const uint8_t *buf, int64_t len, int64_t q, const char *name, int64_t n) {
    if (q > len - 1 - n) return false;
    if (std::memcmp(buf + q + 1, name, static_cast<size_t>(n)) != 0) return false;
    return q + 1 + n == len || !is_word_byte(buf[q + 1 + n]);
}

// The lists of one chunk, filled by its anchors in increasing order.
struct Collector {
    const uint8_t *buf;
    int64_t len;
    KeywordIndex *out;

    void anchor(int64_t j) {
        const uint8_t *b = buf;
        switch (b[j]) {
            case 'j':
                if (j < 2 || b[j - 1] != 'b' || b[j - 2] != 'o') return;
                // The size guess counts "obj" after white space and a digit
                // or more white space, ending at a boundary.
                if (j >= 4 && is_c_space(b[j - 3]) && (is_digit(b[j - 4]) || is_c_space(b[j - 4])) &&
                    (j + 1 == len || !is_alnum(b[j + 1])))
                    out->obj_words++;
                {
                    ScannedHeader h;
                    h.at = j - 2;
                    if (read_object_header(b, len, h.at, &h.num, &h.hdr_off, &h.gen)) out->headers.push_back(h);
                }
                if (keyword_at(b, len, j - 5, "endobj", 6)) out->endobj.push_back(j - 5);
                return;
            case 'm':
                if (keyword_at(b, len, j - 8, "endstream", 9)) out->endstream.push_back(j - 8);
                return;
            case 'l':
                if (keyword_at(b, len, j - 4, "trailer", 7)) out->trailer.push_back(j - 4);
                return;
            case 'x':
                if (keyword_at(b, len, j - 5, "startxref", 9)) out->startxref.push_back(j - 5);
                return;
            case '/':
                if (j + 1 >= len) return;
                // The names' first letters tell them apart, but for those
                // sharing one, which differ in a later letter.
                switch (b[j + 1]) {
                    case 'R':
                        if (name_at(b, len, j, "Root", 4)) out->root_names.push_back(j);
                        else if (name_at(b, len, j, "Rotate", 6)) out->rotate_names.push_back(j);
                        else if (name_at(b, len, j, "Resources", 9)) out->resources_names.push_back(j);
                        return;
                    case 'E':
                        if (name_at(b, len, j, "Encrypt", 7)) out->encrypt_names.push_back(j);
                        return;
                    case 'O':
                        if (name_at(b, len, j, "ObjStm", 6)) out->objstm_names.push_back(j);
                        return;
                    case 'C':
                        if (name_at(b, len, j, "Catalog", 7)) out->catalog_names.push_back(j);
                        else if (name_at(b, len, j, "CropBox", 7)) out->crop_names.push_back(j);
                        return;
                    case 'M':
                        if (name_at(b, len, j, "MediaBox", 8)) out->media_names.push_back(j);
                        return;
                    case 'K':
                        if (name_at(b, len, j, "Kids", 4)) out->kids_names.push_back(j);
                        return;
                    default:
                        return;
                }
            default:
                return;
        }
    }
};

// The anchor bytes, as a table: one load and one rarely taken branch per
// byte.
struct AnchorTable {
    bool is[256] = {};
    constexpr AnchorTable() {
        for (char b : {'j', 'm', 'l', 'x', '/'}) is[static_cast<uint8_t>(b)] = true;
    }
};
constexpr AnchorTable anchor_bytes;

// Anchors in buf[from..to), byte by byte.
void walk_bytes(Collector &c, int64_t from, int64_t to) {
    for (int64_t j = from; j < to; j++)
        if (anchor_bytes.is[c.buf[j]]) c.anchor(j);
}

#ifdef QUIRECUT_SCAN_X86
// The vector walks test each anchor byte together with its neighbour: 'j'
// after 'b', 'm' after 'a', 'l' after 'i', 'x' after 't', and '/' before the
// first letter of one of the names. Every match has its anchor so placed, so
// the test only drops bytes that start no match (the "Tj" of text, the
// random bytes of image data); Collector::anchor checks the rest in full.
// The neighbours are read from the buffer beyond the block, so the vector
// loop covers offsets 1 to len - 2 at most and the bytes outside go byte by
// byte.

// Anchors in buf[from..to), sixteen bytes at a time (SSE2, always present on
// x86-64).
void walk_sse2(Collector &c, int64_t from, int64_t to) {
    constexpr int64_t w = 16;
    auto eq = [](__m128i v, char b) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(b)); };
    int64_t j = from;
    if (j < 1 && j < to) {
        walk_bytes(c, j, 1);
        j = 1;
    }
    const int64_t vector_end = std::min(to, c.len - 1);  // block + 1 byte must fit
    for (; vector_end - j >= w; j += w) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c.buf + j));
        const __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c.buf + j - 1));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c.buf + j + 1));
        __m128i hit = _mm_or_si128(_mm_and_si128(eq(v, 'j'), eq(prev, 'b')), _mm_and_si128(eq(v, 'm'), eq(prev, 'a')));
        hit = _mm_or_si128(hit, _mm_or_si128(_mm_and_si128(eq(v, 'l'), eq(prev, 'i')), _mm_and_si128(eq(v, 'x'), eq(prev, 't'))));
        __m128i letter = _mm_or_si128(_mm_or_si128(eq(next, 'R'), eq(next, 'E')), _mm_or_si128(eq(next, 'O'), eq(next, 'C')));
        letter = _mm_or_si128(letter, _mm_or_si128(eq(next, 'M'), eq(next, 'K')));
        hit = _mm_or_si128(hit, _mm_and_si128(eq(v, '/'), letter));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        while (mask != 0) {
            c.anchor(j + __builtin_ctz(mask));
            mask &= mask - 1;
        }
    }
    walk_bytes(c, j, to);
}

// The bytes of v equal to b, as a mask.
__attribute__((target("avx2"))) inline __m256i eq(__m256i v, char b) {
    return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(b));
}

// The same with thirty-two bytes at a time, for processors with AVX2.
__attribute__((target("avx2"))) void walk_avx2(Collector &c, int64_t from, int64_t to) {
    constexpr int64_t w = 32;
    int64_t j = from;
    if (j < 1 && j < to) {
        walk_bytes(c, j, 1);
        j = 1;
    }
    const int64_t vector_end = std::min(to, c.len - 1);
    for (; vector_end - j >= w; j += w) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(c.buf + j));
        const __m256i prev = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(c.buf + j - 1));
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(c.buf + j + 1));
        __m256i hit = _mm256_or_si256(_mm256_and_si256(eq(v, 'j'), eq(prev, 'b')),
                                      _mm256_and_si256(eq(v, 'm'), eq(prev, 'a')));
        hit = _mm256_or_si256(hit, _mm256_or_si256(_mm256_and_si256(eq(v, 'l'), eq(prev, 'i')),
                                                   _mm256_and_si256(eq(v, 'x'), eq(prev, 't'))));
        __m256i letter =
            _mm256_or_si256(_mm256_or_si256(eq(next, 'R'), eq(next, 'E')), _mm256_or_si256(eq(next, 'O'), eq(next, 'C')));
        letter = _mm256_or_si256(letter, _mm256_or_si256(eq(next, 'M'), eq(next, 'K')));
        hit = _mm256_or_si256(hit, _mm256_and_si256(eq(v, '/'), letter));
        unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(hit));
        while (mask != 0) {
            c.anchor(j + __builtin_ctz(mask));
            mask &= mask - 1;
        }
    }
    walk_bytes(c, j, to);
}

// AVX2 in the processor (CPUID leaf 7) and its 256-bit state enabled by
// the system (OSXSAVE, and XCR0's SSE and AVX bits). Asked on first use
// with three CPUID queries: __builtin_cpu_supports would link libgcc's
// processor probe, which runs dozens of them when every process starts,
// each a trap under a hypervisor.
bool probe_avx2() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid_max(0, nullptr) < 7 || !__get_cpuid(1, &a, &b, &c, &d)) return false;
    if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return false;
    unsigned lo = 0, hi = 0;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    if ((lo & 6) != 6) return false;
    __cpuid_count(7, 0, a, b, c, d);
    return (b & bit_AVX2) != 0;
}

bool have_avx2() {
    static const bool yes = probe_avx2();
    return yes;
}
#endif

void walk(Collector &c, int64_t from, int64_t to, ScanWidth width) {
#ifdef QUIRECUT_SCAN_X86
    if (width == ScanWidth::widest && have_avx2()) walk_avx2(c, from, to);
    else if (width != ScanWidth::bytes) walk_sse2(c, from, to);
    else walk_bytes(c, from, to);
#else
    (void)width;
    walk_bytes(c, from, to);
#endif
}

// Every position list of an index.
constexpr std::vector<int64_t> KeywordIndex::*position_lists[] = {
    &KeywordIndex::endobj,        &KeywordIndex::endstream,     &KeywordIndex::trailer,
    &KeywordIndex::startxref,     &KeywordIndex::root_names,    &KeywordIndex::encrypt_names,
    &KeywordIndex::objstm_names,  &KeywordIndex::catalog_names, &KeywordIndex::media_names,
    &KeywordIndex::crop_names,    &KeywordIndex::rotate_names,  &KeywordIndex::resources_names,
    &KeywordIndex::kids_names};

template <typename T>
void append(std::vector<T> &to, const std::vector<T> &from) {
    to.insert(to.end(), from.begin(), from.end());
}

// A thread's share of the walk is at least this many bytes: below it,
// starting the thread costs more than the walk it takes over.
constexpr int64_t parallel_chunk_min = int64_t{2} << 20;
// Chunks per thread, so that a thread left with sparse bytes takes more.
constexpr int64_t chunks_per_thread = 4;

}  // namespace

bool load_keyword_index(const PdfDoc &doc, const LoadOptions *opts, KeywordIndex *index) {
    int64_t chunk = 0;  // one walk
    ChunkRunner run;
    if (opts != nullptr) {
        run = opts->scan_run;
        if (opts->scan_chunk > 0) {
            chunk = opts->scan_chunk;
        } else if (opts->scan_threads > 1 && run && doc.len >= 2 * parallel_chunk_min) {
            const int64_t parts = static_cast<int64_t>(opts->scan_threads) * chunks_per_thread;
            chunk = std::max(parallel_chunk_min, (doc.len + parts - 1) / parts);
        }
    }
    return scan_keywords(doc.data.get(), doc.len, chunk, run, index);
}

bool scan_keywords(const uint8_t *buf, int64_t len, int64_t chunk_bytes, const ChunkRunner &run,
                   KeywordIndex *index, ScanWidth width) {
    *index = KeywordIndex{};
    if (buf == nullptr || len <= 0) return true;
    try {
        if (chunk_bytes <= 0 || chunk_bytes >= len) {
            Collector c{buf, len, index};
            walk(c, 0, len, width);
            return true;
        }
        const int64_t count64 = (len + chunk_bytes - 1) / chunk_bytes;
        if (count64 > INT32_MAX) return false;
        const int32_t count = static_cast<int32_t>(count64);
        std::vector<KeywordIndex> parts(static_cast<size_t>(count));
        std::vector<char> failed(static_cast<size_t>(count), 0);
        auto task = [&](int32_t k) {
            // Nothing may leave a task that runs on another thread.
            try {
                Collector c{buf, len, &parts[static_cast<size_t>(k)]};
                const int64_t from = static_cast<int64_t>(k) * chunk_bytes;
                walk(c, from, std::min(len, from + chunk_bytes), width);
            } catch (...) {
                failed[static_cast<size_t>(k)] = 1;
            }
        };
        if (run) run(count, task);
        else
            for (int32_t k = 0; k < count; k++) task(k);
        if (std::find(failed.begin(), failed.end(), 1) != failed.end()) {
            *index = KeywordIndex{};
            return false;
        }
        // The chunks in file order: each list stays increasing.
        auto total = [&](auto member) {
            size_t n = 0;
            for (const KeywordIndex &p : parts) n += (p.*member).size();
            return n;
        };
        index->headers.reserve(total(&KeywordIndex::headers));
        for (auto member : position_lists) (index->*member).reserve(total(member));
        for (KeywordIndex &p : parts) {
            append(index->headers, p.headers);
            index->obj_words += p.obj_words;
            for (auto member : position_lists) append(index->*member, p.*member);
            p = KeywordIndex{};  // released as soon as it is copied
        }
        return true;
    } catch (const std::bad_alloc &) {
        *index = KeywordIndex{};
        return false;
    }
}

int64_t next_position(const std::vector<int64_t> &list, int64_t p) {
    if (p < 0) return -1;
    auto it = std::lower_bound(list.begin(), list.end(), p);
    return it == list.end() ? -1 : *it;
}

}  // namespace quirecut
