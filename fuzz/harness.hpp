// The bodies of the fuzz targets, shared with the regression test that
// replays every saved finding (tests/test_regressions.cpp).
//
// Each run_* function takes one raw input exactly as libFuzzer hands it over
// and checks what the library promises for every input: no crash, no
// undefined behaviour, no leak, results inside their documented ranges and,
// where an independent answer exists (the reference readings of the lexical
// primitives, zlib for Deflate), the same answer. A broken promise is
// reported through QFUZZ_FAIL, which aborts in a fuzz target and records a
// test failure in the test suite.
//
// Relies on the library's internal headers and zlib. The byte layout of each
// target's input is described at its function.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "doc.hpp"
#include "lex.hpp"
#include "quirecut.h"
#include "ref_load.hpp"
#if __has_include("inflate.hpp")
#include "inflate.hpp"
#include "ref_inflate.hpp"
#define QFUZZ_HAVE_INFLATE 1
#endif

#ifndef QFUZZ_FAIL
#define QFUZZ_FAIL(what)                                        \
    do {                                                        \
        std::fprintf(stderr, "quirecut fuzz check: %s\n", what); \
        std::abort();                                           \
    } while (0)
#endif

#define QFUZZ_CHECK(cond)                                            \
    do {                                                             \
        if (!(cond)) QFUZZ_FAIL(#cond " (" __FILE__ ":" QFUZZ_STR(__LINE__) ")"); \
    } while (0)
#define QFUZZ_STR2(x) #x
#define QFUZZ_STR(x) QFUZZ_STR2(x)

namespace qfuzz {

// Reads parameters from the end of the input, leaving its front (normally
// PDF text from a seed) as the buffer under test.
class TailReader {
public:
    TailReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() {
        if (size_ == 0) return 0;
        return data_[--size_];
    }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++) v = (v << 8) | byte();
        return v;
    }
    size_t remaining() const { return size_; }

private:
    const uint8_t *data_;
    size_t size_;
};

// A position for a buffer of len bytes: mostly near the interesting places
// (0, the end, inside), sometimes far outside. allow_negative keeps -1 and
// INT64_MIN out for primitives whose callers never pass a negative start.
inline int64_t pick_pos(TailReader &t, int64_t len, bool allow_negative) {
    uint8_t sel = t.byte();
    switch (sel % 8) {
        case 0: return 0;
        case 1: return len;
        case 2: return len > 0 ? len - 1 : 0;
        case 3: return len + 1;
        case 4: return allow_negative ? -1 : len + 2;
        case 5: return sel >= 128 ? INT64_MAX : (allow_negative ? INT64_MIN : INT64_MAX - 1);
        default: return len > 0 ? static_cast<int64_t>(t.u32() % static_cast<uint32_t>(len + 1)) : 0;
    }
}

// A stop position: below, at or beyond len (never below -1: callers pass an
// offset or a length).
inline int64_t pick_stop(TailReader &t, int64_t len) {
    uint8_t sel = t.byte();
    switch (sel % 6) {
        case 0: return len;
        case 1: return INT64_MAX;
        case 2: return -1;
        case 3: return len + 7;
        default: return len > 0 ? static_cast<int64_t>(t.u32() % static_cast<uint32_t>(len + 1)) : 0;
    }
}

inline const char *pick_word(TailReader &t, std::string &scratch) {
    static const char *const words[] = {"obj",  "endobj", "stream", "endstream", "xref",     "trailer",
                                        "startxref", "R",  "Type",   "Page",      "Pages",    "Kids",
                                        "Length", "N",     "First",  "Root",      "Encrypt",  "Prev",
                                        "MediaBox", "CropBox", "Rotate", "Resources", "ObjStm", ""};
    uint8_t sel = t.byte();
    if (sel < 200) return words[sel % (sizeof words / sizeof words[0])];
    // A word made of tail bytes, possibly with bytes that are not word bytes.
    scratch.clear();
    size_t n = sel % 6;
    for (size_t i = 0; i < n; i++) {
        char c = static_cast<char>(t.byte());
        if (c != 0) scratch.push_back(c);
    }
    return scratch.c_str();
}

// Lexical primitives over an exactly sized heap copy of the input's front,
// so that AddressSanitizer sees any read past len. Each library answer is
// compared with the reference reading; searches with a stop below len are
// also rerun with the bytes from the limit on changed, which must not change
// the answer.
inline void run_lex(const uint8_t *data, size_t size) {
    // Up to 40 parameter bytes come from the tail; the rest is the buffer.
    size_t param_bytes = size < 40 ? size / 2 : 40;
    TailReader params(data + size - param_bytes, param_bytes);
    const int64_t len = static_cast<int64_t>(size - param_bytes);
    std::unique_ptr<uint8_t[]> heap(new uint8_t[static_cast<size_t>(len)]);
    if (len > 0) std::memcpy(heap.get(), data, static_cast<size_t>(len));
    const uint8_t *buf = heap.get();
    std::string scratch;

    {
        int64_t pos = pick_pos(params, len, true);
        const char *kw = pick_word(params, scratch);
        QFUZZ_CHECK(quirecut::kw_at(buf, pos, len, kw) == ref_load::kw_at(buf, pos, len, kw));
    }
    {
        int64_t start = pick_pos(params, len, true);
        const char *kw = pick_word(params, scratch);
        int64_t got = quirecut::find_kw(buf, len, start, kw);
        QFUZZ_CHECK(got == ref_load::find_kw(buf, len, start, kw));
    }
    // Searches with two limits: the answer may not depend on bytes at or
    // beyond min(len, stop).
    auto changed_tail = [&](int64_t stop, uint8_t fill) {
        std::unique_ptr<uint8_t[]> copy(new uint8_t[static_cast<size_t>(len)]);
        if (len > 0) std::memcpy(copy.get(), buf, static_cast<size_t>(len));
        for (int64_t i = stop < 0 ? 0 : stop; i < len; i++) copy[static_cast<size_t>(i)] = fill;
        return copy;
    };
    {
        int64_t start = pick_pos(params, len, false);
        int64_t stop = pick_stop(params, len);
        const char *name = pick_word(params, scratch);
        int64_t got = quirecut::find_name(buf, len, start, stop, name);
        QFUZZ_CHECK(got == ref_load::find_name(buf, len, start, stop, name));
        QFUZZ_CHECK(got == -1 || (got >= start && got < len && got < stop));
        if (stop < len) {
            auto copy = changed_tail(stop, '_');
            QFUZZ_CHECK(quirecut::find_name(copy.get(), len, start, stop, name) == got);
        }
    }
    {
        int64_t start = pick_pos(params, len, false);
        int64_t stop = pick_stop(params, len);
        int64_t got = quirecut::find_dict_close(buf, len, start, stop);
        QFUZZ_CHECK(got == ref_load::find_dict_close(buf, len, start, stop));
        QFUZZ_CHECK(got == -1 || (got >= start && got + 1 < len && got + 1 < stop));
        if (stop < len) {
            auto copy = changed_tail(stop, '>');
            QFUZZ_CHECK(quirecut::find_dict_close(copy.get(), len, start, stop) == got);
        }
    }
    {
        int64_t start = pick_pos(params, len, false);
        int64_t pos = start, ref_pos = start;
        int64_t got = quirecut::parse_int_at(buf, len, &pos);
        QFUZZ_CHECK(got == ref_load::parse_int_at(buf, len, &ref_pos));
        QFUZZ_CHECK(pos == ref_pos);
        QFUZZ_CHECK(pos == start || (pos > start && pos <= len));
    }
    {
        int64_t start = pick_pos(params, len, false);
        int64_t stop = pick_stop(params, len);
        int64_t got = quirecut::find_name_top(buf, len, start, stop);
        QFUZZ_CHECK(got == ref_load::find_name_top(buf, len, start, stop));
        if (stop < len) {
            auto copy = changed_tail(stop, '/');
            QFUZZ_CHECK(quirecut::find_name_top(copy.get(), len, start, stop) == got);
        }
    }
    {
        // An object entry over the buffer: either an object-stream entry
        // whose text is the whole buffer, or a file entry with offsets as
        // the object scan produces them (dict_off before stream_kw_off,
        // every offset within the file).
        quirecut::ObjEntry e;
        uint8_t kind = params.byte();
        if (kind & 1) {
            e.in_objstm = 1;
            e.text = buf;
            e.text_len = len;
        } else {
            uint32_t span = static_cast<uint32_t>(len + 1);
            e.dict_off = (kind & 2) ? -1 : static_cast<int64_t>(params.u32() % span);
            e.endobj_off = (kind & 4) ? len : static_cast<int64_t>(params.u32() % span);
            if (e.dict_off >= 0 && (kind & 8)) {
                e.has_stream = 1;
                uint32_t room = span - static_cast<uint32_t>(e.dict_off);
                e.stream_kw_off = e.dict_off + static_cast<int64_t>(params.u32() % room);
            } else {
                e.stream_kw_off = -1;
            }
        }
        ref_load::Entry re;
        re.dict_off = e.dict_off;
        re.stream_kw_off = e.stream_kw_off;
        re.endobj_off = e.endobj_off;
        re.has_stream = e.has_stream;
        re.in_objstm = e.in_objstm;
        re.text = e.text;
        re.text_len = e.text_len;
        int got = static_cast<int>(quirecut::obj_type(buf, len, e));
        QFUZZ_CHECK(got == ref_load::obj_type(buf, len, re));
        quirecut::SearchRange r = quirecut::entry_range(buf, len, e);
        ref_load::Range rr = ref_load::range_of(buf, len, re);
        QFUZZ_CHECK(r.buf == rr.buf && r.start == rr.start && r.end == rr.end);
    }
    {
        int64_t start = pick_pos(params, len, false);
        const char *name = (params.byte() & 1) ? "MediaBox" : "CropBox";
        double box[4] = {0, 0, 0, 0}, ref_box[4] = {0, 0, 0, 0};
        int got = quirecut::parse_box(buf, len, start, name, box);
        QFUZZ_CHECK(got == ref_load::parse_box(buf, len, start, name, ref_box));
        if (got == 1) QFUZZ_CHECK(std::memcmp(box, ref_box, sizeof box) == 0);
    }
}

#ifdef QFUZZ_HAVE_INFLATE
// A growing destination for the decoder's growing mode: starts at `first`
// bytes and grows to exactly what is asked, or doubles, never beyond `limit`;
// each block is exactly sized, so that a write past the capacity is seen.
class FuzzGrowth final : public quirecut::InflateOutput {
public:
    FuzzGrowth(uint64_t first, uint64_t limit, bool doubling) : limit_(limit), doubling_(doubling) {
        block_.reset(new uint8_t[static_cast<size_t>(first)]);
        data = block_.get();
        cap = first;
    }
    bool grow(uint64_t need, uint64_t kept) override {
        QFUZZ_CHECK(need > cap && kept <= cap);
        if (need > limit_) return false;
        uint64_t next = doubling_ ? std::max(need, std::min(limit_, cap * 2 + 1)) : need;
        std::unique_ptr<uint8_t[]> bigger(new uint8_t[static_cast<size_t>(next)]);
        if (kept > 0) std::memcpy(bigger.get(), block_.get(), static_cast<size_t>(kept));
        block_ = std::move(bigger);
        data = block_.get();
        cap = next;
        return true;
    }

private:
    std::unique_ptr<uint8_t[]> block_;
    uint64_t limit_;
    bool doubling_;
};

// What run_inflate's decoder call returned.
struct InflateRun {
    int rc = -1;
    uint64_t len = 0;
};

// The Deflate decoder alone. The first bytes choose the capacity of the
// destination, the rest is the zlib stream:
//   byte 0, high two bits 0: capacity = byte 1 (0 to 255, tiny buffers)
//                          1: capacity = bytes 1-2, little-endian (to 64 KiB)
//                          2: capacity = 1 MiB
//                          3: capacity above the decoder's 1 GiB limit, with
//                             a buffer of 0 bytes (must be refused unread)
// The destination is exactly capacity bytes on the heap. The answer must be
// the one of the plain bit-at-a-time reference decoder (tests/ref_inflate.hpp):
// same result, same length, same bytes. It is also compared with zlib's raw
// inflate of the same Deflate data: a stream zlib completes within the
// capacity must decode to the same bytes; one that produces more than the
// capacity must fail. The destination is also grown from a small first
// block up to the capacity (the decoder's growing mode), which must give the
// same answer. Returns the decoder's result and length.
inline InflateRun run_inflate(const uint8_t *data, size_t size) {
    if (size < 1) return {};
    uint8_t mode = data[0] >> 6;
    size_t head = 1;
    uint64_t cap = 0;
    bool over_limit = false;
    if (mode == 0) {
        cap = size > 1 ? data[1] : 0;
        head = 2;
    } else if (mode == 1) {
        cap = (size > 1 ? data[1] : 0) | (size > 2 ? static_cast<uint64_t>(data[2]) << 8 : 0);
        head = 3;
    } else if (mode == 2) {
        cap = uint64_t{1} << 20;
    } else {
        cap = 0x40000001u;
        over_limit = true;
    }
    if (head > size) head = size;
    const uint8_t *src = data + head;
    const uint64_t src_len = size - head;
    // Exactly sized copies: reads past src_len or writes past cap are seen.
    std::unique_ptr<uint8_t[]> in(new uint8_t[src_len]);
    if (src_len > 0) std::memcpy(in.get(), src, src_len);
    size_t dst_size = over_limit ? 0 : static_cast<size_t>(cap);
    std::unique_ptr<uint8_t[]> dst(new uint8_t[dst_size]);

    uint64_t out_len = 12345;
    int rc = quirecut::inflate_decompress(in.get(), src_len, dst.get(), cap, &out_len);
    QFUZZ_CHECK(rc == 0 || rc == -1);
    if (rc == -1) QFUZZ_CHECK(out_len == 0);
    if (rc == 0) QFUZZ_CHECK(out_len <= cap);
    if (over_limit) {
        QFUZZ_CHECK(rc == -1);
        return {rc, out_len};
    }
    {
        std::unique_ptr<uint8_t[]> ref_dst(new uint8_t[dst_size]);
        uint64_t ref_len = 777;
        int ref_rc = ref_inflate::decompress(in.get(), src_len, ref_dst.get(), cap, &ref_len);
        QFUZZ_CHECK(rc == ref_rc);
        QFUZZ_CHECK(out_len == ref_len);
        if (rc == 0 && ref_rc == 0 && out_len == ref_len && out_len > 0)
            QFUZZ_CHECK(std::memcmp(dst.get(), ref_dst.get(), out_len) == 0);
    }
    {
        // The growing mode, from a small first block up to the capacity, must
        // give the fixed destination's answer: same result, length, bytes.
        const uint64_t first = src_len > 0 ? in[src_len - 1] % (cap + 1) : 0;
        // Byte-by-byte growth only for small capacities, to stay fast.
        FuzzGrowth growth(first, cap, (src_len & 1) != 0 || cap > 4096);
        uint64_t grown_len = 999;
        int grown_rc = quirecut::inflate_decompress_growing(in.get(), src_len, &growth, &grown_len);
        QFUZZ_CHECK(grown_rc == rc);
        QFUZZ_CHECK(grown_len == out_len);
        QFUZZ_CHECK(growth.cap <= cap);
        if (rc == 0 && grown_rc == 0 && grown_len == out_len && out_len > 0)
            QFUZZ_CHECK(std::memcmp(growth.data, dst.get(), out_len) == 0);
    }
    bool header_ok = src_len >= 2 && (in[0] & 0x0F) == 8 && (in[1] & 0x20) == 0;
    if (!header_ok) {
        QFUZZ_CHECK(rc == -1);
        return {rc, out_len};
    }

    // zlib over the raw Deflate data, with one byte more room than the
    // capacity so that "does not fit" shows.
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK) return {rc, out_len};
    std::unique_ptr<uint8_t[]> zout(new uint8_t[dst_size + 1]);
    zs.next_in = in.get() + 2;
    zs.avail_in = static_cast<uInt>(src_len - 2);
    zs.next_out = zout.get();
    zs.avail_out = static_cast<uInt>(dst_size + 1);
    int zrc = inflate(&zs, Z_FINISH);
    uint64_t ztotal = zs.total_out;
    inflateEnd(&zs);
    if (ztotal > cap) {
        QFUZZ_CHECK(rc == -1);
    } else if (zrc == Z_STREAM_END) {
        QFUZZ_CHECK(rc == 0);
        QFUZZ_CHECK(out_len == ztotal);
        QFUZZ_CHECK(ztotal == 0 || std::memcmp(dst.get(), zout.get(), ztotal) == 0);
    } else if (zrc == Z_DATA_ERROR) {
        // Both stop at the same faulty symbol. The decoder may instead run
        // out of input while reading an invalid code bit by bit.
        if (rc == 0) {
            QFUZZ_CHECK(out_len == ztotal);
            QFUZZ_CHECK(ztotal == 0 || std::memcmp(dst.get(), zout.get(), ztotal) == 0);
        }
    } else {
        // zlib consumed everything and wants more input. The decoder fails
        // too, unless it has already met a fault zlib has not reached: a
        // code with no symbols is refused at its first use after 15 bits,
        // while zlib reads such a code one bit per symbol.
        if (rc == 0) {
            QFUZZ_CHECK(out_len <= ztotal);
            QFUZZ_CHECK(out_len == 0 || std::memcmp(dst.get(), zout.get(), out_len) == 0);
        }
    }
    return {rc, out_len};
}
#endif

// Files in a directory (not . and ..), -1 when it cannot be read.
inline int count_files(const std::string &dir) {
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return -1;
    int n = 0;
    while (dirent *ent = readdir(d))
        if (std::strcmp(ent->d_name, ".") != 0 && std::strcmp(ent->d_name, "..") != 0) n++;
    closedir(d);
    return n;
}

inline void remove_tree(const std::string &path) {
    DIR *d = opendir(path.c_str());
    if (d != nullptr) {
        while (dirent *ent = readdir(d)) {
            if (std::strcmp(ent->d_name, ".") == 0 || std::strcmp(ent->d_name, "..") == 0) continue;
            remove_tree(path + "/" + ent->d_name);
        }
        closedir(d);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// A private scratch directory, on tmpfs when the machine has one.
inline std::string make_workdir() {
    const char *bases[] = {"/dev/shm", std::getenv("TMPDIR"), "/tmp"};
    for (const char *base : bases) {
        if (base == nullptr || *base == 0) continue;
        std::string tmpl = std::string(base) + "/quirecut-fuzz-XXXXXX";
        if (mkdtemp(tmpl.data()) != nullptr) return tmpl;
    }
    return {};
}

inline bool file_nonempty(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// Small deterministic generator for page arguments, seeded by the input.
struct Mix {
    uint64_t s;
    uint32_t next() {
        s += 0x9E3779B97F4A7C15ull;
        uint64_t z = s;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<uint32_t>(z ^ (z >> 31));
    }
};

inline bool error_is_empty() { return quirecut_last_error()[0] == '\0'; }

// One split result: 1 with an empty error text or 0 with a message.
inline void check_result(int rc) {
    QFUZZ_CHECK(rc == 0 || rc == 1);
    QFUZZ_CHECK(std::strlen(quirecut_last_error()) < 1024);
    QFUZZ_CHECK((rc == 1) == error_is_empty());
}

// A page number for a document of n pages: mostly valid, sometimes just
// outside or far outside.
inline int pick_page(Mix &m, int n) {
    uint32_t r = m.next();
    switch (r % 16) {
        case 0: return 0;
        case 1: return n + 1;
        case 2: return -1;
        case 3: return (r & 0x100) ? INT_MAX : INT_MIN;
        default: return 1 + static_cast<int>((r >> 8) % static_cast<uint32_t>(n));
    }
}

// The split operations, numbered for run_document.
enum DocOp { op_all, op_range, op_pages, op_remove, op_every_n, op_count };

// Runs one split operation on a document of n pages (n >= 1) with
// arguments drawn from m, and checks its result and the files it wrote.
inline void run_split(DocOp op, const std::string &in, const std::string &out, const std::string &out_file,
                      int n, Mix &m) {
    switch (op) {
        case op_all: {
            // One file per page: only for short documents, to stay fast.
            if (n > 16) return;
            int rc = quirecut_all(in.c_str(), out.c_str());
            check_result(rc);
            if (rc == 1) QFUZZ_CHECK(count_files(out) == n);
            remove_tree(out);
            return;
        }
        case op_range: {
            int first = 1 + static_cast<int>(m.next() % static_cast<uint32_t>(n));
            int last = first + static_cast<int>(m.next() % static_cast<uint32_t>(n - first + 1));
            if (m.next() % 8 == 0) first = pick_page(m, n);
            int rc = quirecut_range(in.c_str(), first, last, out_file.c_str());
            check_result(rc);
            if (rc == 1) QFUZZ_CHECK(file_nonempty(out_file));
            unlink(out_file.c_str());
            return;
        }
        case op_pages:
        case op_remove: {
            int list[8];
            int count = 1 + static_cast<int>(m.next() % 8);
            for (int i = 0; i < count; i++) list[i] = pick_page(m, n);
            int rc = op == op_pages ? quirecut_pages(in.c_str(), list, count, out_file.c_str())
                                    : quirecut_remove(in.c_str(), list, count, out_file.c_str());
            check_result(rc);
            if (rc == 1) QFUZZ_CHECK(file_nonempty(out_file));
            unlink(out_file.c_str());
            return;
        }
        case op_every_n: {
            // At most 8 files, sometimes an invalid or a huge chunk size.
            int files = 1 + static_cast<int>(m.next() % 8);
            int chunk = (n + files - 1) / files;
            if (m.next() % 16 == 0) chunk = (m.next() & 1) ? INT_MAX : 0;
            int rc = quirecut_every_n(in.c_str(), chunk, out.c_str());
            check_result(rc);
            if (rc == 1) {
                QFUZZ_CHECK(chunk >= 1);
                if (chunk >= 1) QFUZZ_CHECK(count_files(out) == (int64_t{n} + chunk - 1) / chunk);
            }
            remove_tree(out);
            return;
        }
        case op_count:
            return;
    }
}

// Whole documents through the exported interface. The input is written to
// workdir/in.pdf and quirecut_page_count runs on it; then split operations
// with page arguments derived from the input write below workdir, and
// everything is removed afterwards. Each operation loads the document
// again, so the fuzz target runs two operations per input, chosen by the
// input's hash (all five are reached across a corpus); every_operation runs
// all five, as the regression replay does. Page lists are kept short and the
// one-file-per-page operation runs only on documents of up to 16 pages.
inline void run_document(const uint8_t *data, size_t size, const std::string &workdir,
                         bool every_operation = false) {
    const std::string in = workdir + "/in.pdf";
    const std::string out = workdir + "/out";
    const std::string out_file = workdir + "/out.pdf";
    {
        int fd = open(in.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) return;
        size_t done = 0;
        while (done < size) {
            ssize_t w = write(fd, data + done, size - done);
            if (w <= 0) break;
            done += static_cast<size_t>(w);
        }
        close(fd);
        if (done != size) return;
    }
    uint64_t seed = 1469598103934665603ull;
    for (size_t i = 0; i < size; i++) seed = (seed ^ data[i]) * 1099511628211ull;
    Mix m{seed};
    const int first_op = static_cast<int>(seed % op_count);
    const int second_op = (first_op + 1 + static_cast<int>((seed / op_count) % (op_count - 1))) % op_count;

    int n = quirecut_page_count(in.c_str());
    QFUZZ_CHECK(n == -1 || n >= 1);
    QFUZZ_CHECK((n == -1) == !error_is_empty());
    if (n >= 1) {
        for (int op = 0; op < op_count; op++)
            if (every_operation || op == first_op || op == second_op)
                run_split(static_cast<DocOp>(op), in, out, out_file, n, m);
    } else {
        // A document that does not load fails every operation, with a
        // message, and creates nothing.
        int one = 1;
        if (every_operation || first_op % 2 == 0) check_result(quirecut_range(in.c_str(), 1, 1, out_file.c_str()));
        if (every_operation || first_op % 2 == 1) check_result(quirecut_every_n(in.c_str(), 1, out.c_str()));
        if (every_operation) check_result(quirecut_remove(in.c_str(), &one, 1, out_file.c_str()));
        QFUZZ_CHECK(count_files(out) == -1);
        QFUZZ_CHECK(access(out_file.c_str(), F_OK) != 0);
    }
    unlink(in.c_str());
}

}  // namespace qfuzz
