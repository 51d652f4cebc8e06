// Builds one output file in memory and writes it.
//
// Object bodies are copied straight from the loaded file or the inflated
// object-stream text: a stream object keeps its dictionary byte for byte and
// gets a single LF after "stream"; any other object keeps its value and the
// white space before "endobj"; a chosen page's dictionary is rewritten. Every
// object is written with the generation of its header (0 for one from an
// object stream), in its header and its cross-reference entry, so that the
// references inside copied text, which keep their generations, find it; the
// new catalog and page tree node are generation 0. Offsets are the buffer length when each object's first digit is
// appended, which is the file offset since the buffer becomes the file.
#include "limits.hpp"
#include "write/assemble.hpp"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "error.hpp"
#include "lex.hpp"
#include "write/rewrite.hpp"

namespace quirecut {

namespace {

constexpr char header[] = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";  // 15 bytes
constexpr char free_entry[] = "0000000000 65535 f \n";      // 20 bytes

// Appends data[from..to) of the file, clamped to the file.
void append_file_slice(OutBuf *buf, const PdfDoc &doc, int64_t from, int64_t to) {
    if (from < 0) from = 0;
    if (to > doc.len) to = doc.len;
    if (from >= to) return;
    buf_bytes(buf, doc.data.get() + from, static_cast<uint64_t>(to - from));
}

// Where parse_int_at would leave p: past white space, a sign and the digits
// when digits follow, else p unchanged.
inline int64_t skip_int(const uint8_t *d, int64_t len, int64_t p) {
    int64_t q = skip_pdf_ws(d, p, len);
    if (q < len && (d[q] == '+' || d[q] == '-')) q++;
    if (q >= len || !is_digit(d[q])) return p;
    while (q < len && is_digit(d[q])) q++;
    return q;
}

// Start of the value of a plain object without stream: past the object
// number, the generation number (when present), the keyword obj and the
// white space around them.
int64_t value_start(const PdfDoc &doc, const ObjEntry &e) {
    const uint8_t *d = doc.data.get();
    int64_t len = doc.len;
    int64_t p = e.hdr_off < 0 ? 0 : e.hdr_off;
    if (p >= len) return len;
    p = skip_int(d, len, p);
    p = skip_pdf_ws(d, p, len);
    if (p < len && is_digit(d[p])) p = skip_int(d, len, p);
    p = skip_pdf_ws(d, p, len);
    p = len - p < 3 ? len : p + 3;  // the keyword obj
    return skip_pdf_ws(d, p, len);
}

// Writes " GGGGG n \n", the end of an in-use cross-reference entry after its
// ten offset digits, for generation gen (0 to 65535), at dst.
void put_entry_tail(uint8_t *dst, int32_t gen) {
    if (gen == 0) {
        std::memcpy(dst, " 00000 n \n", 10);
        return;
    }
    dst[0] = ' ';
    uint32_t g = static_cast<uint32_t>(gen);
    for (int k = 5; k >= 1; k--, g /= 10) dst[k] = static_cast<uint8_t>('0' + g % 10);
    std::memcpy(dst + 6, " n \n", 4);
}

// Writes entry e (number e.num, marked) at the end of buf. page is the
// chosen page's entry when e is a chosen page, else null.
void write_object(OutBuf *buf, const PdfDoc &doc, const ObjEntry &e, const PageEntry *page) {
    buf_int(buf, e.num);
    if (e.gen == 0) {
        buf_lit(buf, " 0 obj\n");
    } else {
        buf_lit(buf, " ");
        buf_int(buf, e.gen);
        buf_lit(buf, " obj\n");
    }
    if (page != nullptr) {
        append_page_object_dict(buf, doc, e, *page);
        if (!e.in_objstm && e.has_stream) {
            buf_lit(buf, "\nstream\n");
            append_file_slice(buf, doc, e.data_start, e.data_end);
            buf_lit(buf, "\nendstream");
        }
        buf_lit(buf, "\nendobj\n");
        return;
    }
    if (e.in_objstm) {
        if (e.text != nullptr && e.text_len > 0) buf_bytes(buf, e.text, static_cast<uint64_t>(e.text_len));
        buf_lit(buf, "\nendobj\n");
        return;
    }
    if (e.has_stream) {
        if (e.dict_off >= 0) append_file_slice(buf, doc, e.dict_off, e.stream_kw_off);
        buf_lit(buf, "stream\n");
        append_file_slice(buf, doc, e.data_start, e.data_end);
        buf_lit(buf, "\nendstream\nendobj\n");
        return;
    }
    append_file_slice(buf, doc, value_start(doc, e), e.endobj_off);
    buf_lit(buf, "\nendobj\n");
}

}  // namespace

void write_xref_entries(OutBuf *buf, const int64_t *offsets, int64_t slots, const int32_t *gens) {
    uint64_t count = static_cast<uint64_t>(slots - 1);
    if (count > (UINT64_MAX - 1) / 20) {
        buf->failed = true;
        return;
    }
    // Offsets up to 10 digits are written in place, 20 bytes each.
    uint8_t *dst = buf_extend(buf, count * 20);
    if (dst == nullptr) return;
    uint64_t start = buf->len - count * 20;
    for (int64_t k = 1; k < slots; k++) {
        int64_t off = offsets[k];
        if (off < 0) {
            std::memcpy(dst, free_entry, 20);
        } else if (off < 10000000000) {
            put_010(dst, static_cast<uint64_t>(off));
            put_entry_tail(dst + 10, gens != nullptr ? gens[k] : 0);
        } else {
            // An offset of more than ten digits keeps all of them, as
            // "%010ld" would; the rest of the table moves along.
            buf->len = start + static_cast<uint64_t>(k - 1) * 20;
            for (int64_t j = k; j < slots; j++) {
                if (offsets[j] < 0) {
                    buf_lit(buf, free_entry);
                } else {
                    buf_int_010(buf, offsets[j]);
                    uint8_t *tail = buf_extend(buf, 10);
                    if (tail != nullptr) put_entry_tail(tail, gens != nullptr ? gens[j] : 0);
                }
            }
            return;
        }
        dst += 20;
    }
}

namespace {

// A run of bytes of an output file.
struct OutPiece {
    const uint8_t *data;
    uint64_t len;
};

// Opens path, writes the pieces in order and closes it. Returns 1, or 0
// with "Cannot open output file '%s' for writing" or "Write error while
// saving to '%s'".
int write_pieces(const OutPiece *pieces, size_t count, const char *path) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        set_error("Cannot open output file '%s' for writing", path);
        return 0;
    }
    bool ok = true;
    iovec iov[write_max_iovecs];
    size_t next = 0;          // first piece not yet in flight
    uint64_t next_done = 0;   // bytes of pieces[next] already written
    while (ok && next < count) {
        size_t n = 0;
        for (size_t i = next; i < count && n < write_max_iovecs; i++) {
            uint64_t skip = i == next ? next_done : 0;
            if (pieces[i].len == skip) continue;
            iov[n].iov_base = const_cast<uint8_t *>(pieces[i].data + skip);
            iov[n].iov_len = static_cast<size_t>(pieces[i].len - skip);
            n++;
        }
        if (n == 0) break;
        ssize_t got = ::writev(fd, iov, static_cast<int>(n));
        if (got < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (got == 0) {
            ok = false;
            break;
        }
        // Advance past what was written, possibly ending inside a piece.
        uint64_t left = static_cast<uint64_t>(got);
        while (next < count) {
            uint64_t rest = pieces[next].len - next_done;
            if (left < rest) {
                next_done += left;
                break;
            }
            left -= rest;
            next++;
            next_done = 0;
        }
    }
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        set_error("Write error while saving to '%s'", path);
        return 0;
    }
    return 1;
}

// Appends the catalog, the page tree node, the start of the
// cross-reference table (through the entry of object 0); returns the
// offset of "xref".
int64_t append_catalog_tree_xref_start(WriteSession *s, const int32_t *list, int32_t n, OutBuf *buf) {
    const PdfDoc &doc = s->doc;
    int64_t *offsets = s->offsets.get();
    const int64_t catalog = doc.max_obj + 1, tree = doc.max_obj + 2;
    offsets[catalog] = static_cast<int64_t>(buf->len);
    buf_int(buf, catalog);
    buf_lit(buf, " 0 obj\n<< /Type /Catalog /Pages ");
    buf_int(buf, tree);
    buf_lit(buf, " 0 R >>\nendobj\n");

    offsets[tree] = static_cast<int64_t>(buf->len);
    buf_int(buf, tree);
    buf_lit(buf, " 0 obj\n<< /Type /Pages /Count ");
    buf_int(buf, n);
    buf_lit(buf, " /Kids [");
    // Each page under the generation it was written with.
    for (int32_t i = 0; i < n; i++) {
        if (i > 0) buf_lit(buf, " ");
        const int64_t obj = doc.pages[list[i] - 1].obj;
        buf_int(buf, obj);
        if (s->gens && obj >= 1 && obj <= doc.max_obj && offsets[obj] >= 0 && s->gens[obj] != 0) {
            buf_lit(buf, " ");
            buf_int(buf, s->gens[obj]);
            buf_lit(buf, " R");
        } else {
            buf_lit(buf, " 0 R");
        }
    }
    buf_lit(buf, "] >>\nendobj\n");

    const int64_t xref = static_cast<int64_t>(buf->len);
    buf_lit(buf, "xref\n0 ");
    buf_int(buf, s->slots);
    buf_lit(buf, "\n");
    buf_lit(buf, free_entry);
    return xref;
}

void append_trailer(WriteSession *s, int64_t xref, OutBuf *buf) {
    buf_lit(buf, "trailer\n<< /Size ");
    buf_int(buf, s->slots);
    buf_lit(buf, " /Root ");
    buf_int(buf, s->doc.max_obj + 1);
    buf_lit(buf, " 0 R >>\nstartxref\n");
    buf_int(buf, xref);
    buf_lit(buf, "\n%%EOF\n");
}

}  // namespace

std::vector<OutputEntry> select_entries(WriteSession *s, const int32_t *list, int32_t n) {
    const PdfDoc &doc = s->doc;
    std::memset(s->marks.get(), 0, static_cast<size_t>(s->slots));
    if (!s->refs_tried) {
        s->refs_tried = true;
        refcache_init(&s->refs, doc);
    }
    collect_closure(doc, list, n, s->marks.get(), s->queue.get(), s->refs.ready ? &s->refs : nullptr);

    // Which list position a chosen page's rewrite takes its entry from: the
    // first listing of the page.
    int32_t *page_slot = s->page_slot.get();
    for (int32_t i = n - 1; i >= 0; i--) {
        const int64_t obj = doc.pages[list[i] - 1].obj;
        if (obj >= 1 && obj <= doc.max_obj) page_slot[obj] = i + 1;
    }
    std::vector<OutputEntry> entries;
    const uint8_t *marks = s->marks.get();
    for (int32_t i = 0; i < doc.obj_count(); i++) {
        const ObjEntry &e = doc.objs[i];
        if (e.num < 1 || e.num > doc.max_obj || marks[e.num] == 0) continue;
        entries.push_back({i, page_slot[e.num]});
    }
    for (int32_t i = 0; i < n; i++) {
        const int64_t obj = doc.pages[list[i] - 1].obj;
        if (obj >= 1 && obj <= doc.max_obj) page_slot[obj] = 0;
    }
    return entries;
}

void assemble_output(WriteSession *s, const std::vector<OutputEntry> &entries, const int32_t *list, int32_t n,
                     OutBuf *buf) {
    const PdfDoc &doc = s->doc;
    int64_t *offsets = s->offsets.get();
    for (int64_t k = 0; k < s->slots; k++) offsets[k] = -1;
    buf_bytes(buf, header, sizeof header - 1);
    for (const OutputEntry &entry : entries) {
        const ObjEntry &e = doc.objs[entry.pos];
        const PageEntry *page = entry.page > 0 ? &doc.pages[list[entry.page - 1] - 1] : nullptr;
        offsets[e.num] = static_cast<int64_t>(buf->len);
        if (s->gens) s->gens[e.num] = e.gen;
        write_object(buf, doc, e, page);
    }
    const int64_t xref = append_catalog_tree_xref_start(s, list, n, buf);
    write_xref_entries(buf, offsets, s->slots, s->gens.get());
    append_trailer(s, xref, buf);
}

int write_buffer_to_file(const OutBuf &buf, const char *path) {
    const OutPiece whole = {buf.data.get(), buf.len};
    return write_pieces(&whole, 1, path);
}

namespace {

// Allocates the session's working arrays for its document on first use.
// False when the document is too large to hold them; throws std::bad_alloc
// (the session left as it was) when memory runs out.
bool prepare_session(WriteSession *s) {
    const int64_t max_obj = s->doc.max_obj;
    if (max_obj < 0 || max_obj > INT64_MAX / 16 - 3) return false;
    int64_t slots = max_obj + 3;
    if (s->slots == slots && s->marks) return true;
    size_t n = static_cast<size_t>(slots);
    std::unique_ptr<uint8_t[]> marks(new uint8_t[n]);
    std::unique_ptr<int64_t[]> queue(new int64_t[n]);
    std::unique_ptr<int64_t[]> offsets(new int64_t[n]);
    std::unique_ptr<int32_t[]> page_slot(new int32_t[n]());
    std::unique_ptr<int32_t[]> gens(s->doc.has_generations ? new int32_t[n]() : nullptr);
    s->marks = std::move(marks);
    s->queue = std::move(queue);
    s->offsets = std::move(offsets);
    s->page_slot = std::move(page_slot);
    s->gens = std::move(gens);
    s->slots = slots;
    return true;
}

// The checks shared by writing a file and building one in memory: the list,
// the session's arrays, the page numbers. Returns 1, or 0 with the error
// text set.
int check_pages(WriteSession *session, const int32_t *list, int32_t n) {
    if (n <= 0 || list == nullptr) {
        set_error("Page count must be > 0");
        return 0;
    }
    if (!prepare_session(session)) {
        set_error("Out of memory");
        return 0;
    }
    const int32_t pages = session->doc.page_count();
    for (int32_t i = 0; i < n; i++) {
        if (list[i] < 1 || list[i] > pages) {
            set_error("Page index %d out of range (1..%d)", list[i], pages);
            return 0;
        }
    }
    return 1;
}

}  // namespace

int session_extract_pages(WriteSession *session, const int32_t *list, int32_t n, const char *path) {
    try {
        if (path == nullptr || path[0] == '\0') {
            set_error("NULL or empty output path");
            return 0;
        }
        if (!check_pages(session, list, n)) return 0;
        const std::vector<OutputEntry> entries = select_entries(session, list, n);
        // The buffer is reused: its block stays allocated from file to file.
        // A failed buffer, or one whose block is beyond the allowed size,
        // starts afresh.
        OutBuf &buf = session->out;
        if (buf.failed || buf.cap > session->out_max_cap) buf = OutBuf{};
        buf.len = 0;
        buf.max_cap = session->out_max_cap;
        assemble_output(session, entries, list, n, &buf);
        if (buf.failed) {
            // Some bytes were lost: the file is not written at all.
            set_error("Out of memory");
            return 0;
        }
        return write_buffer_to_file(buf, path);
    } catch (const std::bad_alloc &) {
        set_error("Out of memory");
        return 0;
    }
}

int session_build_pages(WriteSession *session, const int32_t *list, int32_t n, OutBuf *buf) {
    try {
        if (!check_pages(session, list, n)) return 0;
        const std::vector<OutputEntry> entries = select_entries(session, list, n);
        buf->len = 0;
        assemble_output(session, entries, list, n, buf);
        if (buf->failed) {
            set_error("Out of memory");
            return 0;
        }
        return 1;
    } catch (const std::bad_alloc &) {
        set_error("Out of memory");
        return 0;
    }
}

int doc_extract_pages(const PdfDoc *doc, const int32_t *list, int32_t n, const char *path) {
    try {
        WriteSession session(*doc);
        return session_extract_pages(&session, list, n, path);
    } catch (const std::bad_alloc &) {
        set_error("Out of memory");
        return 0;
    }
}

}  // namespace quirecut
