// The product writer (see writer.hpp): object bodies from the object set,
// then either a classic cross-reference table or object streams and a
// cross-reference stream.
#include "product/writer.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "crypt/decryptor.hpp"
#include "lex.hpp"
#include "limits.hpp"
#include "object/serialize.hpp"
#include "product/deflate.hpp"
#include "product/object_set.hpp"
#include "product/threads.hpp"
#include "product/writer_cache.hpp"

namespace quirecut::product {

namespace {

void append_int(std::string *s, int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    s->append(buf, static_cast<size_t>(r.ptr - buf));
}

// A regular byte of PDF text: neither white space nor a delimiter. Two
// tokens whose bytes meet as two regular bytes read as one token ("/Length"
// and "43" as the name /Length43), so they need white space between them.
bool is_regular(uint8_t c) {
    switch (c) {
        case '(': case ')': case '<': case '>': case '[': case ']': case '{': case '}': case '/': case '%':
            return false;
        default:
            return !is_pdf_ws(c);
    }
}

// Appends a token in place of copied text: white space before it when the
// text so far ends in a regular byte and the token starts with one. The
// caller separates it from what follows (see copy_text).
void put_token(std::string *out, std::string_view token) {
    if (!out->empty() && !token.empty() && is_regular(static_cast<uint8_t>(out->back())) &&
        is_regular(static_cast<uint8_t>(token.front())))
        out->push_back(' ');
    out->append(token);
}

// One object's body: its value (for a stream, its dictionary) and the
// stream data, either a slice of the input or data made for the output.
struct Body {
    std::string text;
    bool stream = false;
    std::span<const uint8_t> data;
    std::vector<uint8_t> owned;
};

// Thrown by a Sink whose target refused bytes; the target has set the
// writer's Error.
struct OutputFailed {};

// Output bytes in file order, with the offset of the next one: appended to
// a vector (an output made in memory), or handed to an OutputSink through a
// buffer of output_buffer_bytes, large pieces straight from where they lie.
class Sink {
public:
    // Every byte into v.
    explicit Sink(std::vector<uint8_t> &v) : buf_(v) {}
    // Through buffer (emptied first) to target, which reports into err.
    Sink(std::vector<uint8_t> &buffer, OutputSink *target, Error *err) : buf_(buffer), target_(target), err_(err) {
        buf_.clear();
        buf_.reserve(output_buffer_bytes);
    }
    // Keeps no byte, only their count: the size of a form of the output.
    struct CountOnly {};
    Sink(std::vector<uint8_t> &unused, CountOnly) : buf_(unused), count_only_(true) {}
    Sink(const Sink &) = delete;
    Sink &operator=(const Sink &) = delete;

    void bytes(const void *p, size_t n) {
        if (count_only_) {
            passed_ += n;
            return;
        }
        const auto *b = static_cast<const uint8_t *>(p);
        if (target_ != nullptr && buf_.size() + n > output_buffer_bytes) {
            if (n >= output_direct_bytes) {
                pass({b, n}, false);
                return;
            }
            pass({}, false);
        }
        buf_.insert(buf_.end(), b, b + n);
    }
    // Stream data: a large piece goes to the target as it lies, after the
    // buffer's bytes, instead of through the buffer.
    void data(std::span<const uint8_t> d) {
        if (count_only_) passed_ += d.size();
        else if (target_ != nullptr && d.size() >= output_direct_bytes) pass(d, false);
        else bytes(d.data(), d.size());
    }
    void str(std::string_view s) { bytes(s.data(), s.size()); }
    void num(int64_t x) {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, x);
        bytes(buf, static_cast<size_t>(r.ptr - buf));
    }
    int64_t size() const { return static_cast<int64_t>(passed_ + buf_.size()); }
    // Before the first byte: the output takes at least floor bytes.
    void expect(uint64_t floor) {
        if (target_ != nullptr) target_->expect(floor);
    }
    // After the last byte: what the buffer holds goes out.
    void finish() {
        if (target_ != nullptr) pass({}, true);
    }

private:
    void pass(std::span<const uint8_t> tail, bool last) {
        if (!target_->write(buf_, tail, last, err_)) throw OutputFailed{};
        passed_ += buf_.size() + tail.size();
        buf_.clear();
    }

    std::vector<uint8_t> &buf_;
    OutputSink *target_ = nullptr;
    Error *err_ = nullptr;
    bool count_only_ = false;
    uint64_t passed_ = 0;  // bytes handed to the target (or counted)
};

class Writer {
public:
    // With release_pages, each rewritten page dictionary of set is freed
    // once written (a page's application data parses to many values), for
    // an output written once.
    Writer(const Document &doc, const WriterCache &cache, const OutputPlan &plan, ObjectSet &set,
           const WriteOptions &opts, bool release_pages)
        : doc_(doc), cache_(cache), plan_(plan), set_(set), opts_(opts), release_pages_(release_pages) {
        map_ = [this](int64_t num, int64_t) { return number(num); };
    }

    // Renumbers the set's objects into a file shared with other sets
    // (write_combined): renumbered[k] is the number written for the set's
    // object k. Empty: the set's own numbers.
    void renumber(std::span<const int64_t> renumbered) { renumbered_ = renumbered; }
    // The output numbers of the file's shared references (writer.hpp,
    // AssembledData), which the set's values may hold.
    void share(std::span<const int64_t> shared) { shared_ = shared; }
    // The number written for a reference as the set holds it; 0 for null.
    int64_t number(int64_t ref) const {
        if (is_shared_ref(ref)) {
            const size_t k = shared_index(ref);
            return k < shared_.size() ? shared_[k] : 0;
        }
        const int64_t n = set_.output_number(ref);
        return renumbered_.empty() || n <= 0 ? n : renumbered_[static_cast<size_t>(n)];
    }

    // Whether output object k (1-based) is written as a stream.
    bool is_stream(int64_t k) const {
        const OutputObject &o = set_.objects[static_cast<size_t>(k - 1)];
        if (o.kind != OutputObject::Kind::input) return false;
        const CachedObject *c = cached(o.src);
        return c != nullptr && c->is_stream;
    }

    // Fills *b with the body of output object k.
    void body(int64_t k, Body *b) {
        b->text.clear();
        b->stream = false;
        b->data = {};
        b->owned.clear();
        const OutputObject &o = set_.objects[static_cast<size_t>(k - 1)];
        switch (o.kind) {
            case OutputObject::Kind::catalog: serialize(set_.catalog, &b->text); break;
            case OutputObject::Kind::page_tree: page_tree(&b->text); break;
            case OutputObject::Kind::page: {
                if (!set_.page_texts.empty()) {
                    PageText &page = set_.page_texts[static_cast<size_t>(o.src)];
                    write_page_text(page, map_, &b->text);
                    if (release_pages_) page = PageText{};
                    break;
                }
                pdf::Value &page = set_.pages[static_cast<size_t>(o.src)];
                serialize(page, &b->text);
                if (release_pages_) page = pdf::Value{};
                break;
            }
            case OutputObject::Kind::synthetic: serialize(plan_.synthetic[static_cast<size_t>(o.src)], &b->text); break;
            case OutputObject::Kind::info: serialize(plan_.info, &b->text); break;
            case OutputObject::Kind::input: input_object(o.src, b); break;
        }
        if (b->text.empty()) b->text = "null";
    }

private:
    const Document &doc_;
    const WriterCache &cache_;
    const OutputPlan &plan_;
    ObjectSet &set_;
    const WriteOptions &opts_;
    const bool release_pages_;
    pdf::RefMap map_;
    std::span<const int64_t> renumbered_;
    std::span<const int64_t> shared_;

    const CachedObject *cached(int64_t num, int32_t *pos_out = nullptr) const {
        const int32_t pos = doc_.find_object(num);
        if (pos_out != nullptr) *pos_out = pos;
        if (pos < 0) return nullptr;
        const CachedObject &c = cache_.object(static_cast<size_t>(pos));
        return c.valid ? &c : nullptr;
    }

    void serialize(const pdf::Value &v, std::string *out) const { pdf::serialize(v, out, map_); }

    void page_tree(std::string *out) const {
        out->append("<</Type/Pages/Kids[");
        const size_t n = set_.page_texts.empty() ? set_.pages.size() : set_.page_texts.size();
        for (size_t i = 0; i < n; i++) {
            if (i > 0) out->push_back(' ');
            append_int(out, static_cast<int64_t>(i) + 3);
            out->append(" 0 R");
        }
        out->append("]/Count ");
        append_int(out, static_cast<int64_t>(n));
        out->append(">>");
    }

    // A reference as written: "N 0 R", or null when its object is not in
    // the output.
    void append_ref(std::string *out, int64_t num) const {
        const int64_t n = num > 0 ? number(num) : 0;
        if (n <= 0) {
            put_token(out, "null");
            return;
        }
        std::string ref;
        append_int(&ref, n);
        ref.append(" 0 R");
        put_token(out, ref);
    }

    // The object's text with its references rewritten. For a stream,
    // new_length >= 0 is put in place of its /Length value (or added when
    // there is none), and add_filter adds /Filter /FlateDecode.
    //
    // A value put in place of another need not start or end like it: the
    // integer written for "/Length()" or "/Length/L" starts with a digit
    // where a delimiter stood, and would join the key. So each token put
    // in gets white space before it where the text ends in a regular byte,
    // and after it where the text resumes with one.
    void copy_text(const uint8_t *t, const CachedObject &c, int64_t new_length, bool add_filter,
                   std::string *out) const {
        out->reserve(c.text.size() + 32);
        const bool edit_length = new_length >= 0;
        int64_t pos = 0;
        bool put = false;  // a token was put in last: the copied text may need white space first
        auto copy_to = [&](int64_t to) {
            if (to > pos) {
                if (put && !out->empty() && is_regular(static_cast<uint8_t>(out->back())) && is_regular(t[pos]))
                    out->push_back(' ');
                out->append(reinterpret_cast<const char *>(t + pos), static_cast<size_t>(to - pos));
                put = false;
            }
            pos = std::max(pos, to);
        };
        if (add_filter && c.dict_body >= 0) {
            copy_to(c.dict_body);
            put_token(out, "/Filter/FlateDecode");
            put = true;
        }
        bool length_done = !edit_length;
        auto put_length = [&] {
            std::string value;
            append_int(&value, new_length);
            if (c.length_start >= 0) {
                copy_to(c.length_start);
                put_token(out, value);
                put = true;
                pos = c.length_end;
            } else if (c.dict_body >= 0) {
                copy_to(c.dict_body);
                put_token(out, "/Length " + value);
                put = true;
            }
            length_done = true;
        };
        if (!length_done && c.length_start < 0) put_length();
        for (const RefSpan &r : c.refs) {
            if (!length_done && c.length_start <= r.start) put_length();
            if (edit_length && r.top_length) continue;  // the length span replaced it
            if (r.start < pos) continue;
            copy_to(r.start);
            if (r.list_item && (r.num <= 0 || set_.output_number(r.num) <= 0)) {
                pos = r.end;  // left out of the list
                continue;
            }
            append_ref(out, r.num);
            put = true;
            pos = r.end;
        }
        if (!length_done) put_length();
        copy_to(static_cast<int64_t>(c.text.size()));
    }

    // Compresses the data of a stream written from a parsed dictionary when
    // it has no filter and is not XMP metadata; sets /Filter.
    void maybe_compress(pdf::Value *dict, Body *b) const {
        if (!opts_.compress_streams || dict->get("Filter") != nullptr || dict->get("DecodeParms") != nullptr) return;
        const pdf::Value *type = dict->get("Type");
        if ((type != nullptr && type->is_name("Metadata")) || b->data.size() < 64) return;
        std::vector<uint8_t> z;
        zlib_deflate(b->data.data(), b->data.size(), &z);
        if (z.size() >= b->data.size()) return;
        b->owned = std::move(z);
        b->data = b->owned;
        dict->set("Filter", pdf::Value::name("FlateDecode"));
    }

    void input_object(int64_t num, Body *b) {
        int32_t pos = -1;
        const CachedObject *c = cached(num, &pos);
        ObjectBytes bytes;
        const bool have = c != nullptr && doc_.object_bytes(num, &bytes);
        const bool stream = have && c->is_stream;
        const pdf::Value *replaced = set_.replacement(plan_, num);
        const bool parsed = replaced != nullptr || doc_.decryptor() != nullptr;
        if (!parsed) {
            if (!have) return;
            const uint8_t *text = reinterpret_cast<const uint8_t *>(c->text.data());
            if (!stream) {
                copy_text(text, *c, -1, false, &b->text);
                return;
            }
            b->stream = true;
            b->data = bytes.data.first(static_cast<size_t>(std::min<int64_t>(c->data_len, static_cast<int64_t>(bytes.data.size()))));
            int64_t new_length = c->length_ok ? -1 : static_cast<int64_t>(b->data.size());
            bool add_filter = false;
            if (opts_.compress_streams && c->compressible && c->dict_body >= 0) {
                const CompressedData &z = cache_.compressed(static_cast<size_t>(pos), b->data);
                if (z.smaller) {
                    b->data = z.data;
                    new_length = static_cast<int64_t>(z.data.size());
                    add_filter = true;
                }
            }
            copy_text(text, *c, new_length, add_filter, &b->text);
            return;
        }
        pdf::Value v;
        if (replaced != nullptr) v = *replaced;
        else if (!doc_.resolve(num, &v)) v = pdf::Value{};
        if (stream && v.is_dict()) {
            b->stream = true;
            if (doc_.decryptor() != nullptr) {
                doc_.stream_bytes(num, &b->owned);
                b->data = b->owned;
                crypt::drop_crypt_filters(&v);  // the data is written decrypted
            } else {
                b->data = bytes.data.first(static_cast<size_t>(std::min<int64_t>(c->data_len, static_cast<int64_t>(bytes.data.size()))));
            }
            maybe_compress(&v, b);
            v.set("Length", pdf::Value::integer(static_cast<int64_t>(b->data.size())));
        }
        serialize(v, &b->text);
    }
};

// The header's version: the input's "%PDF-x.y" when it has one, else 1.4;
// at least 1.5 when object streams are written.
std::string pdf_version(const PdfDoc &pdf, bool object_streams) {
    std::string v = "1.4";
    const int64_t scan = std::min<int64_t>(pdf.len, 1024);
    const uint8_t *d = pdf.data.get();
    for (int64_t p = 0; d != nullptr && p + 8 <= scan; p++) {
        if (std::memcmp(d + p, "%PDF-", 5) == 0) {
            const uint8_t a = d[p + 5], dot = d[p + 6], b = d[p + 7];
            if (a >= '1' && a <= '2' && dot == '.' && b >= '0' && b <= '9') v = {char(a), '.', char(b)};
            break;
        }
    }
    if (object_streams && v < "1.5") v = "1.5";
    return v;
}

void write_header(Sink &out, const std::string &version) {
    out.str("%PDF-");
    out.str(version);
    out.str("\n%\xBF\xF7\xA2\xFE\n");
}

void write_object(Sink &out, int64_t k, const Body &b) {
    out.num(k);
    out.str(" 0 obj\n");
    out.str(b.text);
    if (b.stream) {
        out.str("\nstream\n");
        out.data(b.data);
        out.str("\nendstream");
    }
    out.str("\nendobj\n");
}

template <typename W>
void write_classic(W &w, const ObjectSet &set, const std::string &version, Sink &out) {
    const int64_t n = static_cast<int64_t>(set.objects.size());
    write_header(out, version);
    std::vector<int64_t> offsets(static_cast<size_t>(n) + 1, 0);
    Body b;
    for (int64_t k = 1; k <= n; k++) {
        w.body(k, &b);
        offsets[static_cast<size_t>(k)] = out.size();
        write_object(out, k, b);
    }
    const int64_t xref = out.size();
    out.str("xref\n0 ");
    out.num(n + 1);
    out.str("\n0000000000 65535 f \n");
    for (int64_t k = 1; k <= n; k++) {
        char entry[48];
        int64_t off = offsets[static_cast<size_t>(k)];
        char digits[24];
        auto r = std::to_chars(digits, digits + sizeof digits, off);
        const size_t len = static_cast<size_t>(r.ptr - digits);
        size_t pad = len < 10 ? 10 - len : 0;
        std::memset(entry, '0', pad);
        std::memcpy(entry + pad, digits, len);
        std::memcpy(entry + pad + len, " 00000 n \n", 10);
        out.bytes(entry, pad + len + 10);
    }
    out.str("trailer\n<</Size ");
    out.num(n + 1);
    out.str("/Root 1 0 R");
    if (set.info > 0) {
        out.str("/Info ");
        out.num(set.info);
        out.str(" 0 R");
    }
    out.str(">>\nstartxref\n");
    out.num(xref);
    out.str("\n%%EOF\n");
}

// Object stream text from which an output's object streams are compressed
// on several threads; below, starting them costs more than it saves.
constexpr size_t parallel_pack_bytes = size_t{1} << 20;

// Bytes needed for v (at least 1).
int byte_width(uint64_t v) {
    int w = 1;
    while (w < 8 && (v >> (8 * w)) != 0) w++;
    return w;
}

// One cross-reference stream row: type, field 2, field 3.
struct XrefRow {
    uint8_t type = 0;
    uint64_t f2 = 0;
    uint64_t f3 = 0;
};

// One object stream of the output: its number, its objects' count and the
// plain text (offset table, then the objects' texts), then its data.
struct Container {
    int64_t num = 0;
    int64_t count = 0;
    int64_t first = 0;  // /First: the offset table's length
    std::string plain;
    std::vector<uint8_t> compressed;
    bool done = false;  // compressed holds the data (plain is freed)
};

// Compresses an object stream's text, each on its own (a level by its
// size), so that the bytes do not depend on who compresses it or when.
void compress_container(Container *c) {
    if (c->done) return;  // compressed by an earlier form of the same output
    const int level = c->plain.size() >= large_text_bytes ? deflate_level_large : deflate_level;
    zlib_deflate(reinterpret_cast<const uint8_t *>(c->plain.data()), c->plain.size(), &c->compressed, level);
    std::string().swap(c->plain);
    c->done = true;
}

// Compresses an output's object streams as each is filled, so that only
// their compressed data waits for the end of the file (they follow the
// stream objects): on the writer's thread, or, once the text filled reaches
// parallel_pack_bytes, on threads - 1 threads of its own while the writer
// goes on. A container a thread could not compress (out of memory) is left
// to the writer's thread, which compresses it in finish() or reports the
// failure. The threads are joined when this is destroyed.
class PackCompressor {
public:
    PackCompressor(std::vector<Container> &packs, int32_t threads) : packs_(packs), threads_(threads) {}
    // An output that failed midway leaves the containers not yet taken.
    ~PackCompressor() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            ready_ = next_;
        }
        stop();
    }
    PackCompressor(const PackCompressor &) = delete;
    PackCompressor &operator=(const PackCompressor &) = delete;

    // Container k (all before it handed in already) is filled.
    void filled(size_t k) {
        plain_bytes_ += packs_[k].plain.size();
        if (workers_.empty() && threads_ > 1 && plain_bytes_ >= parallel_pack_bytes) start();
        if (workers_.empty()) {
            compress_container(&packs_[k]);
            next_ = k + 1;
            ready_ = k + 1;
            return;
        }
        {
            std::lock_guard<std::mutex> hold(lock_);
            ready_ = k + 1;
        }
        wake_.notify_one();
    }

    // Every container is compressed once this returns.
    void finish() {
        // This thread takes its share of those not yet taken.
        for (;;) {
            size_t k;
            {
                std::lock_guard<std::mutex> hold(lock_);
                if (next_ >= ready_) break;
                k = next_++;
            }
            compress_container(&packs_[k]);
        }
        stop();
        for (Container &c : packs_)
            if (!c.done) compress_container(&c);
    }

private:
    void start() {
        try {
            for (int32_t t = 1; t < threads_; t++) workers_.emplace_back([this] { work(); });
        } catch (...) {
            // No thread (or no memory for one): those started and the
            // writer's thread share the containers.
        }
    }

    void work() {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            wake_.wait(hold, [this] { return stopping_ || next_ < ready_; });
            if (next_ >= ready_) return;  // stopping, nothing left
            const size_t k = next_++;
            hold.unlock();
            // Nothing may leave a thread's function: a container that
            // fails here is left to the writer's thread.
            try {
                compress_container(&packs_[k]);
            } catch (...) {
            }
            hold.lock();
        }
    }

    void stop() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread &t : workers_) t.join();
        workers_.clear();
    }

    std::vector<Container> &packs_;
    const int32_t threads_;
    size_t plain_bytes_ = 0;  // text handed in so far
    std::mutex lock_;
    std::condition_variable wake_;
    size_t ready_ = 0;  // containers filled
    size_t next_ = 0;   // the next filled container not yet taken
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// The compressed parts of an output's packed form, kept from measuring it
// so that writing it does not compress them again: each object stream's
// text and data, and the cross-reference stream's rows (filtered) and data.
// A part is taken only when the text it was made from is the same, so the
// bytes are those of compressing again.
struct PackMemo {
    std::vector<std::string> plain;
    std::vector<std::vector<uint8_t>> compressed;
    std::vector<uint8_t> xref_rows;
    std::vector<uint8_t> xref_compressed;
    bool filled = false;  // a form was measured into it
};

// With memo, a form measured before fills it (memo->filled false) or one
// written now takes from it.
template <typename W>
void write_with_object_streams(W &w, const ObjectSet &set, const std::string &version, int32_t threads,
                               Sink &out, PackMemo *memo = nullptr) {
    const int64_t n = static_cast<int64_t>(set.objects.size());
    int64_t packed = 0;
    for (int64_t k = 1; k <= n; k++)
        if (!w.is_stream(k)) packed++;
    const int64_t per = static_cast<int64_t>(objects_per_object_stream);
    const int64_t containers = (packed + per - 1) / per;
    const int64_t xref_num = n + containers + 1;
    std::vector<XrefRow> rows(static_cast<size_t>(xref_num) + 1);

    // The stream objects are written as they come; the other objects are
    // packed into object streams, compressed as each is filled and written
    // after the stream objects.
    write_header(out, version);
    Body b;
    std::vector<Container> packs(static_cast<size_t>(containers));
    PackCompressor compressor(packs, threads);
    std::string table, texts;  // the current object stream: its offset table and object texts
    int64_t in_container = 0, container = 0;
    auto flush = [&] {
        if (in_container == 0) return;
        Container &c = packs[static_cast<size_t>(container)];
        c.num = n + 1 + container;
        c.count = in_container;
        c.first = static_cast<int64_t>(table.size());
        c.plain.reserve(table.size() + texts.size());
        c.plain = table;
        c.plain += texts;
        if (memo != nullptr) {
            const size_t i = static_cast<size_t>(container);
            if (!memo->filled) {
                memo->plain.push_back(c.plain);
            } else if (i < memo->plain.size() && memo->plain[i] == c.plain) {
                c.compressed = std::move(memo->compressed[i]);
                std::string().swap(c.plain);
                c.done = true;
            }
        }
        table.clear();
        texts.clear();
        in_container = 0;
        compressor.filled(static_cast<size_t>(container));
        container++;
    };
    for (int64_t k = 1; k <= n; k++) {
        w.body(k, &b);
        if (b.stream) {
            rows[static_cast<size_t>(k)] = {1, static_cast<uint64_t>(out.size()), 0};
            write_object(out, k, b);
            continue;
        }
        rows[static_cast<size_t>(k)] = {2, static_cast<uint64_t>(n + 1 + container), static_cast<uint64_t>(in_container)};
        append_int(&table, k);
        table.push_back(' ');
        append_int(&table, static_cast<int64_t>(texts.size()));
        table.push_back(' ');
        texts += b.text;
        texts.push_back('\n');
        if (++in_container == per) flush();
    }
    flush();
    std::string().swap(table);
    std::string().swap(texts);
    std::string().swap(b.text);
    std::vector<uint8_t>().swap(b.owned);
    compressor.finish();
    if (memo != nullptr && !memo->filled)
        for (const Container &c : packs) memo->compressed.push_back(c.compressed);
    for (Container &c : packs) {
        rows[static_cast<size_t>(c.num)] = {1, static_cast<uint64_t>(out.size()), 0};
        out.num(c.num);
        out.str(" 0 obj\n<</Type/ObjStm/N ");
        out.num(c.count);
        out.str("/First ");
        out.num(c.first);
        out.str("/Filter/FlateDecode/Length ");
        out.num(static_cast<int64_t>(c.compressed.size()));
        out.str(">>\nstream\n");
        out.data(c.compressed);
        out.str("\nendstream\nendobj\n");
        std::vector<uint8_t>().swap(c.compressed);
    }
    std::vector<uint8_t> compressed;

    // The cross-reference stream. Field widths are the fewest bytes that
    // hold the values (object 0's generation, 65535 in a classic table, is
    // written as the largest field 3 value). A long table is written with
    // the Up predictor (PNG filter 2 on every row), which turns the slowly
    // growing offsets into runs of small differences; a short one is
    // smaller without the predictor's parameters.
    const int64_t xref_off = out.size();
    rows[static_cast<size_t>(xref_num)] = {1, static_cast<uint64_t>(xref_off), 0};
    uint64_t max2 = 0, max3 = 0;
    for (size_t i = 1; i < rows.size(); i++) {
        max2 = std::max(max2, rows[i].f2);
        max3 = std::max(max3, rows[i].f3);
    }
    const int w2 = byte_width(max2), w3 = byte_width(max3);
    rows[0].f3 = w3 >= 2 ? 65535 : 255;
    const size_t columns = static_cast<size_t>(1 + w2 + w3);
    const bool predictor = rows.size() > 50;
    std::vector<uint8_t> raw(rows.size() * columns), filtered;
    for (size_t i = 0; i < rows.size(); i++) {
        uint8_t *row = raw.data() + i * columns;
        row[0] = rows[i].type;
        for (int j = 0; j < w2; j++) row[1 + j] = static_cast<uint8_t>(rows[i].f2 >> (8 * (w2 - 1 - j)));
        for (int j = 0; j < w3; j++) row[1 + w2 + j] = static_cast<uint8_t>(rows[i].f3 >> (8 * (w3 - 1 - j)));
    }
    if (predictor) {
        filtered.reserve(rows.size() * (columns + 1));
        for (size_t i = 0; i < rows.size(); i++) {
            filtered.push_back(2);
            for (size_t j = 0; j < columns; j++) {
                const uint8_t up = i > 0 ? raw[(i - 1) * columns + j] : 0;
                filtered.push_back(static_cast<uint8_t>(raw[i * columns + j] - up));
            }
        }
    } else {
        filtered = std::move(raw);
    }
    if (memo != nullptr && memo->filled && memo->xref_rows == filtered) {
        compressed = std::move(memo->xref_compressed);
    } else {
        zlib_deflate(filtered.data(), filtered.size(), &compressed);
        if (memo != nullptr && !memo->filled) {
            memo->xref_rows = filtered;
            memo->xref_compressed = compressed;
        }
    }
    if (memo != nullptr) memo->filled = true;
    out.num(xref_num);
    out.str(" 0 obj\n<</Type/XRef/Size ");
    out.num(xref_num + 1);
    out.str("/W[1 ");
    out.num(w2);
    out.str(" ");
    out.num(w3);
    out.str("]/Root 1 0 R");
    if (set.info > 0) {
        out.str("/Info ");
        out.num(set.info);
        out.str(" 0 R");
    }
    out.str("/Filter/FlateDecode");
    if (predictor) {
        out.str("/DecodeParms<</Columns ");
        out.num(static_cast<int64_t>(columns));
        out.str("/Predictor 12>>");
    }
    out.str("/Length ");
    out.num(static_cast<int64_t>(compressed.size()));
    out.str(">>\nstream\n");
    out.bytes(compressed.data(), compressed.size());
    out.str("\nendstream\nendobj\nstartxref\n");
    out.num(xref_off);
    out.str("\n%%EOF\n");
}

}  // namespace

namespace {

// An output with at least this many streams to compress, holding at least
// this many bytes, has them compressed on other threads while it is
// written; below, starting threads costs more than it saves.
constexpr size_t ahead_min_streams = 16;
constexpr size_t ahead_min_bytes = size_t{256} << 10;

// Compresses, on opts.threads - 1 threads of its own, the streams of set
// that the writer will compress (copied streams stored without a filter),
// in the order the writer reaches them, while the writer goes on. Each is
// made once per document (WriterCache::compressed): the writer takes the
// ones done, waits for one a thread is making, and makes itself one no
// thread has reached, so the bytes are those of a serial write. Running
// out of memory in a thread leaves the stream to the writer. The threads
// stop taking streams and are joined when this is destroyed.
class CompressAhead {
public:
    CompressAhead(const Document &doc, const WriterCache &cache, const OutputPlan &plan, const ObjectSet &set,
                  const WriteOptions &opts)
        : cache_(cache) {
        if (opts.threads <= 1 || !opts.compress_streams || doc.decryptor() != nullptr) return;
        size_t bytes = 0;
        for (const OutputObject &o : set.objects) {
            if (o.kind != OutputObject::Kind::input || set.replacement(plan, o.src) != nullptr) continue;
            const int32_t pos = doc.find_object(o.src);
            if (pos < 0) continue;
            const CachedObject &c = cache.object(static_cast<size_t>(pos));
            if (!c.valid || !c.is_stream || !c.compressible || c.dict_body < 0) continue;
            ObjectBytes b;
            if (!doc.object_bytes(o.src, &b)) continue;
            const auto data =
                b.data.first(static_cast<size_t>(std::min<int64_t>(c.data_len, static_cast<int64_t>(b.data.size()))));
            streams_.emplace_back(static_cast<size_t>(pos), data);
            bytes += data.size();
        }
        if (streams_.size() < ahead_min_streams || bytes < ahead_min_bytes) return;
        try {
            for (int t = 1; t < opts.threads; t++) threads_.emplace_back([this] { work(); });
        } catch (...) {
            // No thread (or no memory for one): those started and the
            // writer share the streams.
        }
    }
    ~CompressAhead() {
        stop_.store(true, std::memory_order_relaxed);
        for (std::thread &t : threads_) t.join();
    }
    CompressAhead(const CompressAhead &) = delete;
    CompressAhead &operator=(const CompressAhead &) = delete;

private:
    void work() {
        for (size_t k = next_.fetch_add(1); k < streams_.size() && !stop_.load(std::memory_order_relaxed);
             k = next_.fetch_add(1)) {
            // Nothing may leave a thread's function: a stream that fails
            // here (out of memory) is left to the writer, which makes it on
            // its own thread or reports the failure.
            try {
                cache_.compressed(streams_[k].first, streams_[k].second);
            } catch (...) {
            }
        }
    }

    const WriterCache &cache_;
    std::vector<std::pair<size_t, std::span<const uint8_t>>> streams_;
    std::atomic<size_t> next_{0};
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

}  // namespace

namespace {

// What an output certainly takes, for the free-space check of a target
// before its first byte: the stream data it copies as it stands (neither
// compressed by the writer nor decrypted) and, in a file without object
// streams (classic), the text of its pages and copied objects less their
// references (each written as at least "null", or left out of a list) and
// stream lengths.
uint64_t size_floor(const Document &doc, const WriterCache &cache, const OutputPlan &plan, const ObjectSet &set,
                    const WriteOptions &opts, bool classic) {
    uint64_t floor = 0;
    if (classic)
        for (const PageText &t : set.page_texts) {
            uint64_t text = t.text.size();
            for (const pdf::RefPlace &r : t.refs) text -= r.end - r.start - 4;  // "null" at least
            floor += text;
        }
    if (doc.decryptor() != nullptr) return floor;
    for (const OutputObject &o : set.objects) {
        if (o.kind != OutputObject::Kind::input || set.replacement(plan, o.src) != nullptr) continue;
        const int32_t pos = doc.find_object(o.src);
        if (pos < 0) continue;
        const CachedObject &c = cache.object(static_cast<size_t>(pos));
        if (!c.valid) continue;
        if (classic) {
            int64_t text = static_cast<int64_t>(c.text.size());
            for (const RefSpan &r : c.refs) text -= r.end - r.start;
            if (c.length_start >= 0) text -= c.length_end - c.length_start;
            floor += static_cast<uint64_t>(std::max<int64_t>(text, 0));
        }
        if (!c.is_stream || (opts.compress_streams && c.compressible)) continue;
        ObjectBytes b;
        if (doc.object_bytes(o.src, &b))
            floor += static_cast<uint64_t>(std::min<int64_t>(c.data_len, static_cast<int64_t>(b.data.size())));
    }
    return floor;
}

// write_output into memory (memory set) or to a target.
bool write_plan(const Document &doc, const OutputPlan &plan, const WriteOptions &opts, std::vector<uint8_t> *memory,
                OutputSink *target, Error *err) {
    try {
        const WriterCache &cache = doc.writer_cache();
        ObjectSet set;
        build_object_set(doc, cache, plan, &set, true);
        const bool object_streams = opts.object_streams == ObjectStreams::generate ||
                                    (opts.object_streams == ObjectStreams::preserve && doc.used_object_streams());
        const CompressAhead ahead(doc, cache, plan, set, opts);
        // One page with preserved object streams is measured in both forms
        // first (the smaller is written): its dictionary stays until the end.
        const bool twice = object_streams && plan.pages.size() == 1 && opts.object_streams == ObjectStreams::preserve;
        Writer w(doc, cache, plan, set, opts, !twice);
        const std::string classic_version = pdf_version(doc.pdf(), false);
        const std::string packed_version = pdf_version(doc.pdf(), true);
        // A page on its own, when object streams are kept as the input had
        // them: its few objects often take fewer bytes with a classic
        // cross-reference table (20 bytes an object) than in an object
        // stream and a cross-reference stream, whose dictionaries cost more
        // than compression saves. Both forms are counted, without keeping
        // their bytes, and the smaller one is written (the packed one when
        // they tie). The packed form's compressed parts are kept from
        // counting it, for writing it.
        bool packed = object_streams;
        PackMemo memo;
        if (twice) {
            std::vector<uint8_t> unused;
            Sink a(unused, Sink::CountOnly{});
            write_with_object_streams(w, set, packed_version, opts.threads, a, &memo);
            Sink c(unused, Sink::CountOnly{});
            write_classic(w, set, classic_version, c);
            packed = !(c.size() < a.size());
        }
        std::vector<uint8_t> buffer;
        if (memory != nullptr) {
            memory->clear();
            // An output of most of the document is about as large as the
            // input's share of its pages: room for that is taken at once,
            // so that the bytes are not copied each time the buffer doubles
            // (the old and the new buffer both resident). Room not written
            // is never touched and takes no memory. A smaller output gets
            // room for its share up to 1 MB, and 4 KB more, so that a page
            // of a split is not grown through a dozen reallocations and
            // copies.
            const int32_t doc_pages = doc.page_count();
            if (doc_pages > 0) {
                const long double share = static_cast<long double>(plan.pages.size()) / doc_pages;
                const size_t room = static_cast<size_t>(static_cast<long double>(doc.pdf().len) * share * 1.05L);
                if (plan.pages.size() * 2 > static_cast<size_t>(doc_pages)) memory->reserve(room + (size_t{64} << 10));
                else memory->reserve(std::min(room, size_t{1} << 20) + (size_t{4} << 10));
            }
        }
        Sink sink = memory != nullptr ? Sink(*memory) : Sink(buffer, target, err);
        if (target != nullptr) sink.expect(size_floor(doc, cache, plan, set, opts, !packed));
        if (packed) write_with_object_streams(w, set, packed_version, opts.threads, sink, twice ? &memo : nullptr);
        else write_classic(w, set, classic_version, sink);
        sink.finish();
        return true;
    } catch (const std::bad_alloc &) {
        if (memory != nullptr) memory->clear();
        return err->fail(Status::out_of_memory, "Out of memory");
    } catch (const OutputFailed &) {
        return false;
    }
}

}  // namespace

bool write_output(const Document &doc, const OutputPlan &plan, const WriteOptions &opts, std::vector<uint8_t> *out,
                  Error *err) {
    return write_plan(doc, plan, opts, out, nullptr, err);
}

bool write_output(const Document &doc, const OutputPlan &plan, const WriteOptions &opts, OutputSink *sink,
                  Error *err) {
    return write_plan(doc, plan, opts, nullptr, sink, err);
}

namespace {

// The writer of a file assembled from several object sets (write_combined):
// objects 1 and 2, the catalog and the one page tree node, are its own; every
// other number belongs to one part, whose writer writes it under the
// numbers of the whole file.
class PartsWriter {
public:
    // top_first: the number of the first of data's objects (after every
    // part's); map: how data's values name objects.
    PartsWriter(std::vector<std::unique_ptr<Writer>> &parts, std::vector<std::pair<size_t, int64_t>> &where,
                size_t pages, const AssembledData *data, int64_t top_first, const pdf::RefMap &map)
        : parts_(parts), where_(where), pages_(pages), data_(data), top_first_(top_first), map_(map) {}

    bool is_stream(int64_t k) const {
        if (k <= 2 || k >= top_first_) return false;
        const auto &[part, local] = where_[static_cast<size_t>(k - 1)];
        return parts_[part]->is_stream(local);
    }

    void body(int64_t k, Body *b) {
        if (k > 2 && k < top_first_) {
            const auto &[part, local] = where_[static_cast<size_t>(k - 1)];
            parts_[part]->body(local, b);
            return;
        }
        b->stream = false;
        b->data = {};
        b->owned.clear();
        b->text.clear();
        if (k >= top_first_) {
            pdf::serialize(data_->top.synthetic[static_cast<size_t>(k - top_first_)], &b->text, map_);
            if (b->text.empty()) b->text = "null";
            return;
        }
        if (k == 1) {
            if (data_ == nullptr || data_->top.catalog_extra.d.empty()) {
                b->text = "<</Type/Catalog/Pages 2 0 R>>";
                return;
            }
            pdf::Value catalog = pdf::Value::dict();
            catalog.set("Type", pdf::Value::name("Catalog"));
            catalog.set("Pages", pdf::Value::ref(page_tree_ref));
            for (const pdf::DictEntry &e : data_->top.catalog_extra.d) catalog.set(e.key, e.value);
            pdf::serialize(catalog, &b->text, map_);
            return;
        }
        b->text.append("<</Type/Pages/Kids[");
        for (size_t i = 0; i < pages_; i++) {
            if (i > 0) b->text.push_back(' ');
            append_int(&b->text, static_cast<int64_t>(i) + 3);
            b->text.append(" 0 R");
        }
        b->text.append("]/Count ");
        append_int(&b->text, static_cast<int64_t>(pages_));
        b->text.append(">>");
    }

private:
    std::vector<std::unique_ptr<Writer>> &parts_;
    std::vector<std::pair<size_t, int64_t>> &where_;  // per output number - 1: (part, the part's own number)
    size_t pages_;
    const AssembledData *data_;
    int64_t top_first_;
    const pdf::RefMap &map_;
};

}  // namespace

namespace {

// write_combined into memory (memory set) or to a target.
bool write_parts(std::span<const OutputPart> parts, const WriteOptions &opts, std::vector<uint8_t> *memory,
                 OutputSink *target, Error *err, const AssembledData *data) {
    try {
        size_t pages = 0;
        for (const OutputPart &p : parts) pages += p.plan.pages.size();
        // Numbering: 1 the catalog, 2 the page tree, 3 .. pages + 2 the pages
        // in output order, then each part's other objects in its own order,
        // part after part.
        std::vector<ObjectSet> sets(parts.size());
        std::vector<std::vector<int64_t>> renumbered(parts.size());
        std::vector<std::pair<size_t, int64_t>> where(pages + 2);
        int64_t next = static_cast<int64_t>(pages) + 3;
        bool any_object_streams = false;
        for (size_t p = 0; p < parts.size(); p++) {
            const OutputPart &part = parts[p];
            ObjectSet &set = sets[p];
            build_object_set(*part.doc, part.doc->writer_cache(), part.plan, &set);
            const size_t n = part.plan.pages.size();
            for (size_t i = 0; i < n && i < part.rotate.size(); i++) {
                if (part.rotate[i] < 0) continue;
                if (part.rotate[i] == 0) set.pages[i].erase("Rotate");
                else set.pages[i].set("Rotate", pdf::Value::integer(part.rotate[i]));
            }
            std::vector<int64_t> &r = renumbered[p];
            r.assign(set.objects.size() + 1, 0);
            r[1] = 1;
            r[2] = 2;
            for (size_t i = 0; i < n; i++) {
                const size_t at = static_cast<size_t>(part.position[i]);
                r[i + 3] = static_cast<int64_t>(at) + 3;
                where[at + 2] = {p, static_cast<int64_t>(i) + 3};
            }
            for (size_t k = n + 3; k <= set.objects.size(); k++) {
                r[k] = next++;
                where.emplace_back(p, static_cast<int64_t>(k));
            }
            any_object_streams = any_object_streams || part.doc->used_object_streams();
        }
        const bool object_streams = opts.object_streams == ObjectStreams::generate ||
                                    (opts.object_streams == ObjectStreams::preserve && any_object_streams);
        // The file's own objects come last; then every shared reference
        // has its number.
        const int64_t top_first = next;
        if (data != nullptr) next += static_cast<int64_t>(data->top.synthetic.size());
        std::vector<int64_t> shared;
        if (data != nullptr) {
            shared.reserve(data->shared.size());
            for (const SharedTarget &t : data->shared) {
                int64_t n = 0;
                if (t.part == SharedTarget::number) {
                    n = t.ref;
                } else if (t.part == SharedTarget::top) {
                    const size_t k = synthetic_index(t.ref);
                    n = is_synthetic_ref(t.ref) && k < data->top.synthetic.size() ? top_first + static_cast<int64_t>(k) : 0;
                } else if (t.part >= 0 && static_cast<size_t>(t.part) < parts.size()) {
                    const int64_t local = sets[static_cast<size_t>(t.part)].output_number(t.ref);
                    n = local > 0 ? renumbered[static_cast<size_t>(t.part)][static_cast<size_t>(local)] : 0;
                }
                shared.push_back(n);
            }
        }
        const pdf::RefMap top_map = [&](int64_t num, int64_t) -> int64_t {
            if (num == page_tree_ref) return 2;
            if (is_shared_ref(num)) return shared_index(num) < shared.size() ? shared[shared_index(num)] : 0;
            if (data != nullptr && is_synthetic_ref(num) && synthetic_index(num) < data->top.synthetic.size())
                return top_first + static_cast<int64_t>(synthetic_index(num));
            return 0;
        };
        std::string version = "1.0";
        std::vector<std::unique_ptr<CompressAhead>> ahead;
        std::vector<std::unique_ptr<Writer>> writers;
        for (size_t p = 0; p < parts.size(); p++) {
            const Document &doc = *parts[p].doc;
            version = std::max(version, pdf_version(doc.pdf(), object_streams));
            ahead.push_back(std::make_unique<CompressAhead>(doc, doc.writer_cache(), parts[p].plan, sets[p], opts));
            writers.push_back(std::make_unique<Writer>(doc, doc.writer_cache(), parts[p].plan, sets[p], opts, false));
            writers.back()->renumber(renumbered[p]);
            writers.back()->share(shared);
        }
        // What the file writers read of a set: its count of objects and its
        // /Info.
        ObjectSet shape;
        shape.objects.resize(static_cast<size_t>(next - 1));
        if (data != nullptr && data->top.info.is_ref()) shape.info = top_map(data->top.info.i, 0);
        PartsWriter w(writers, where, pages, data, top_first, top_map);
        std::vector<uint8_t> buffer;
        if (memory != nullptr) memory->clear();
        Sink sink = memory != nullptr ? Sink(*memory) : Sink(buffer, target, err);
        if (target != nullptr) {
            uint64_t floor = 0;
            for (size_t p = 0; p < parts.size(); p++)
                floor += size_floor(*parts[p].doc, parts[p].doc->writer_cache(), parts[p].plan, sets[p], opts,
                                    !object_streams);
            sink.expect(floor);
        }
        if (object_streams) write_with_object_streams(w, shape, version, opts.threads, sink);
        else write_classic(w, shape, version, sink);
        sink.finish();
        return true;
    } catch (const std::bad_alloc &) {
        if (memory != nullptr) memory->clear();
        return err->fail(Status::out_of_memory, "Out of memory");
    } catch (const OutputFailed &) {
        return false;
    }
}

}  // namespace

bool write_combined(std::span<const OutputPart> parts, const WriteOptions &opts, std::vector<uint8_t> *out,
                    Error *err, const AssembledData *data) {
    return write_parts(parts, opts, out, nullptr, err, data);
}

bool write_combined(std::span<const OutputPart> parts, const WriteOptions &opts, OutputSink *sink, Error *err,
                    const AssembledData *data) {
    return write_parts(parts, opts, nullptr, sink, err, data);
}

}  // namespace quirecut::product
