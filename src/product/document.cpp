// Opening a document for the product, and cutting outputs from it.
//
// The loader reports through the error text; each call here redirects that
// text into a buffer of its own (ErrorRedirect), so calls on different
// threads never meet, then classifies the failure into a Status with the
// errno the loader recorded.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "crypt/decryptor.hpp"
#include "error.hpp"
#include "lex.hpp"
#include "limits.hpp"
#include "load/load.hpp"
#include "object/parse.hpp"
#include "product/docdata.hpp"
#include "product/docdata_index.hpp"
#include "product/on_demand.hpp"
#include "product/output_plan.hpp"
#include "product/product.hpp"
#include "product/resources.hpp"
#include "product/threads.hpp"
#include "product/writer.hpp"
#include "product/writer_cache.hpp"
#include "write/assemble.hpp"

namespace quirecut::product {

const char *status_name(Status s) {
    switch (s) {
        case Status::ok: return "success";
        case Status::not_found: return "not found";
        case Status::permission: return "permission denied";
        case Status::is_directory: return "is a directory";
        case Status::not_pdf: return "not a PDF file";
        case Status::damaged: return "damaged beyond reading";
        case Status::password_required: return "password required";
        case Status::wrong_password: return "wrong password";
        case Status::unsupported: return "unsupported";
        case Status::bad_page: return "bad page selection";
        case Status::bad_argument: return "bad argument";
        case Status::exists: return "output exists";
        case Status::write_failed: return "write failed";
        case Status::out_of_memory: return "out of memory";
        case Status::read_failed: return "read failed";
        case Status::no_outline: return "no outline";
        case Status::cancelled: return "cancelled";
        case Status::internal: return "internal error";
    }
    return "unknown";
}

const char *status_code(Status s) {
    switch (s) {
        case Status::ok: return "ok";
        case Status::not_found: return "not_found";
        case Status::permission: return "permission";
        case Status::is_directory: return "is_directory";
        case Status::not_pdf: return "not_pdf";
        case Status::damaged: return "damaged";
        case Status::password_required: return "password_required";
        case Status::wrong_password: return "wrong_password";
        case Status::unsupported: return "unsupported";
        case Status::bad_page: return "bad_page";
        case Status::bad_argument: return "bad_argument";
        case Status::exists: return "exists";
        case Status::write_failed: return "write";
        case Status::out_of_memory: return "no_memory";
        case Status::read_failed: return "read";
        case Status::no_outline: return "no_outline";
        case Status::cancelled: return "cancelled";
        case Status::internal: return "internal";
    }
    return "internal";
}

bool Error::fail(Status s, const char *format, ...) {
    char buf[2048];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    status = s;
    message.assign(buf, n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
    return false;
}

namespace {

// The status of an errno value from opening or reading a file.
Status status_of_errno(int e) {
    switch (e) {
        case ENOENT: case ENOTDIR: return Status::not_found;
        case EACCES: case EPERM: case EROFS: return Status::permission;
        case EISDIR: return Status::is_directory;
        case ENOMEM: return Status::out_of_memory;
        default: return Status::read_failed;
    }
}

// Turns the loader's message (in text, with errno e) into *err.
// The status and message of an encrypted input that could not be opened.
void report_crypt_failure(const crypt::OpenError &e, Error *err) {
    Status s = Status::internal;
    switch (e.failure) {
        case crypt::OpenFailure::none: break;
        case crypt::OpenFailure::password_required: s = Status::password_required; break;
        case crypt::OpenFailure::wrong_password: s = Status::wrong_password; break;
        case crypt::OpenFailure::unsupported: s = Status::unsupported; break;
        case crypt::OpenFailure::damaged: s = Status::damaged; break;
    }
    err->fail(s, "%s", e.message.c_str());
}

void classify_load_failure(const char *text, int e, Error *err) {
    std::string msg = text;
    Status s = Status::damaged;
    if (std::strncmp(text, "Cannot open input file", 22) == 0 || std::strncmp(text, "Failed to read input file", 25) == 0) {
        s = status_of_errno(e);
        if (e != 0) msg += std::string(": ") + std::strerror(e);
    } else if (std::strncmp(text, "Input file", 10) == 0 && std::strstr(text, "changed while being read") != nullptr) {
        s = Status::read_failed;
    } else if (std::strncmp(text, "File too short", 14) == 0 || std::strncmp(text, "No PDF objects found", 20) == 0) {
        s = Status::not_pdf;
    } else if (std::strncmp(text, "Encrypted PDFs", 14) == 0) {
        s = Status::unsupported;
    } else if (std::strcmp(text, "Out of memory") == 0) {
        s = Status::out_of_memory;
    } else if (std::strncmp(text, "NULL", 4) == 0) {
        s = Status::bad_argument;
    }
    err->status = s;
    err->message = msg;
    err->sys_errno = e;
}

}  // namespace

Document::Document() = default;

void Document::index_pages() {
    page_of_obj_.assign(static_cast<size_t>(doc_.max_obj > 0 ? doc_.max_obj : 0) + 1, 0);
    for (int32_t i = doc_.page_count() - 1; i >= 0; i--) {
        const int64_t obj = doc_.pages[i].obj;
        if (obj > 0 && obj <= doc_.max_obj) page_of_obj_[static_cast<size_t>(obj)] = i + 1;  // first listing wins
    }
    // What the input deleted, but for the catalog and the pages the load
    // walked to (a page tree that names a deleted page is the load's to
    // judge).
    freed_.clear();
    for (int64_t num : doc_.freed)
        if (num != doc_.catalog && (num > doc_.max_obj || page_of_obj_[static_cast<size_t>(num)] == 0))
            freed_.push_back(num);
    // Asked by every output written with preserved object streams: found once.
    // The entries of pages written inline in /Kids are no object-stream
    // objects.
    used_object_streams_ = false;
    for (int32_t i = 0; i < doc_.obj_count() && !used_object_streams_; i++)
        used_object_streams_ = doc_.objs[i].in_objstm != 0 &&
                               !(doc_.first_inline_page > 0 && doc_.objs[i].num >= doc_.first_inline_page);
}
Document::~Document() = default;

namespace {

// The generation number and the start of the value of a plain object: past
// "N G obj" and the white space after it.
void read_header(const PdfDoc &doc, const ObjEntry &e, int64_t *gen, int64_t *value) {
    const uint8_t *d = doc.data.get();
    int64_t p = e.hdr_off < 0 ? 0 : e.hdr_off;
    *gen = 0;
    if (parse_int_at(d, doc.len, &p) >= 0) {
        int64_t q = p;
        int64_t g = parse_int_at(d, doc.len, &q);
        if (g >= 0 && g <= 65535) {
            *gen = g;
            p = q;
        }
    }
    p = skip_pdf_ws(d, p, doc.len);
    if (kw_at(d, p, doc.len, "obj")) p += 3;
    *value = skip_pdf_ws(d, p, doc.len);
}

// What the decryptor needs to know of a stream with this dictionary.
EncryptedStreamInfo stream_info(const pdf::Value &dict) {
    EncryptedStreamInfo info;
    const pdf::Value *type = dict.get("Type");
    info.is_xref = type != nullptr && type->is_name("XRef");
    info.is_metadata = type != nullptr && type->is_name("Metadata");
    info.is_embedded_file = type != nullptr && type->is_name("EmbeddedFile");
    // A /Crypt filter names its crypt filter in /DecodeParms /Name.
    const pdf::Value *filter = dict.get("Filter");
    const pdf::Value *parms = dict.get("DecodeParms");
    if (filter != nullptr) {
        std::vector<pdf::Value> filters = filter->is_array() ? filter->a : std::vector<pdf::Value>{*filter};
        for (size_t k = 0; k < filters.size(); k++) {
            if (!filters[k].is_name("Crypt")) continue;
            const pdf::Value *p = parms == nullptr ? nullptr
                                  : parms->is_array() ? (k < parms->a.size() ? &parms->a[k] : nullptr)
                                                      : parms;
            const pdf::Value *name = p == nullptr ? nullptr : p->get("Name");
            info.crypt_filter = name != nullptr && name->kind == pdf::Kind::name ? name->s : "Identity";
        }
    }
    return info;
}

}  // namespace

// Loads through `load` (doc_load or doc_load_bytes with the given options).
// An encrypted input is opened with the password of opts: the decryptor is
// set up once the objects are located, before object streams are expanded,
// and then hands the loader the decrypted bytes of each object stream.
template <typename Load>
std::unique_ptr<Document> Document::open_with(Load load, const char *name, const OpenOptions &opts, Error *err) {
    std::unique_ptr<Document> d(new Document());
    Document *self = d.get();
    crypt::OpenError crypt_err;
    LoadOptions lo;
    lo.allow_encrypted = true;
    // Objects are found from the cross-reference data unless the caller
    // asks for the scan; an inconsistent table falls back to it.
    lo.use_xref = !opts.force_scan;
    // The page tree is read as PDF readers read it: inline page
    // dictionaries, loops, kids that are no pages, nodes without /Type.
    lo.reader_page_tree = true;
    // Under the scan the chain is still checked, to tell whether it holds.
    lo.check_xref = opts.force_scan;
    // A file that changes while it is read fails the open: the bytes would
    // be of no one version.
    lo.refuse_changed = true;
    lo.identity = &self->identity_;
    lo.expect_identity = opts.expect_identity;
    // Objects the newest cross-reference entries free are read as absent.
    lo.record_free = true;
    // The scan's keyword walk over a large file is shared out among a few
    // threads.
    const int32_t threads = scan_threads();
    lo.scan_threads = threads;
    lo.scan_run = [threads](int32_t count, const std::function<void(int32_t)> &task) {
        run_chunks(threads, count, task);
    };
    lo.before_object_streams = [&](const PdfDoc &doc) {
        // Called a second time when a load from the cross-reference data
        // starts over with the scan: only the last verdict counts.
        crypt_err = crypt::OpenError{};
        if (!doc.encrypted) return true;
        self->decryptor_ = crypt::open_encryption(doc, opts.password, name, &self->encryption_, &crypt_err);
        if (!self->decryptor_) return false;
        lo.object_stream_data = [self](const PdfDoc &pdf, const ObjEntry &e, std::vector<uint8_t> *out) {
            int64_t gen = 0, value = 0;
            read_header(pdf, e, &gen, &value);
            const int64_t from = std::clamp<int64_t>(e.data_start, 0, pdf.len);
            const int64_t to = std::clamp<int64_t>(e.data_end, from, pdf.len);
            const int64_t dict_end = e.stream_kw_off > e.dict_off ? std::min(e.stream_kw_off, pdf.len) : pdf.len;
            pdf::Value dict;
            int64_t pos = 0;
            EncryptedStreamInfo info;
            if (e.dict_off >= 0 && e.dict_off < dict_end &&
                pdf::parse_value(pdf.data.get() + e.dict_off, dict_end - e.dict_off, &pos, &dict))
                info = stream_info(dict);
            self->decryptor_->decrypt_stream(e.num, gen, info,
                                             {pdf.data.get() + from, static_cast<size_t>(to - from)}, out);
            return true;
        };
        return true;
    };
    char text[error_capacity];
    ErrorRedirect redirect(text);
    if (load(&self->doc_, &lo) < 0) {
        if (crypt_err.failure != crypt::OpenFailure::none) report_crypt_failure(crypt_err, err);
        else classify_load_failure(text, current_error_errno(), err);
        return nullptr;
    }
    self->index_pages();
    return d;
}

std::unique_ptr<Document> Document::open_file(const char *path, const OpenOptions &opts, Error *err) {
    err->clear();
    try {
        return open_with([path](PdfDoc *doc, const LoadOptions *lo) { return doc_load(path, doc, lo); },
                         path == nullptr ? "(null)" : path, opts, err);
    } catch (const std::bad_alloc &) {
        err->fail(Status::out_of_memory, "Out of memory");
        return nullptr;
    }
}

std::unique_ptr<Document> Document::open_bytes(const uint8_t *data, size_t len, const OpenOptions &opts, Error *err,
                                               bool borrow) {
    err->clear();
    try {
        return open_with(
            [data, len, borrow](PdfDoc *doc, const LoadOptions *lo) {
                return borrow ? doc_load_borrowed(data, static_cast<int64_t>(len), "<memory>", doc, lo)
                              : doc_load_bytes(data, static_cast<int64_t>(len), "<memory>", doc, lo);
            },
            "<memory>", opts, err);
    } catch (const std::bad_alloc &) {
        err->fail(Status::out_of_memory, "Out of memory");
        return nullptr;
    }
}

bool Document::object_bytes(int64_t num, ObjectBytes *out) const {
    const int32_t pos = find_object(num);
    // A number the chain does not define may be in an object stream it
    // does not name, which only the whole file shows.
    if (pos < 0 && on_demand_pages_ && num > 0 && !freed(num)) throw NeedsWholeFile{};
    if (pos < 0) return false;
    const ObjEntry &e = doc_entry(doc_, pos);
    *out = ObjectBytes{};
    if (e.in_objstm) {
        out->in_objstm = true;
        if (e.text != nullptr && e.text_len > 0) out->value = {e.text, static_cast<size_t>(e.text_len)};
        return true;
    }
    const uint8_t *d = doc_.data.get();
    const int64_t len = doc_.len;
    auto slice = [&](int64_t from, int64_t to) -> std::span<const uint8_t> {
        from = std::clamp<int64_t>(from, 0, len);
        to = std::clamp<int64_t>(to, from, len);
        return {d + from, static_cast<size_t>(to - from)};
    };
    // A dictionary's value starts at its "<<", and the header's generation
    // was read with the entry; other values are found past "N G obj".
    int64_t value = 0;
    if (e.dict_off > e.hdr_off) {
        out->gen = e.gen;
        value = e.dict_off;
    } else {
        read_header(doc_, e, &out->gen, &value);
    }
    if (e.has_stream && e.dict_off >= 0) {
        out->is_stream = true;
        out->value = slice(e.dict_off, e.stream_kw_off);
        out->data = slice(e.data_start, e.data_end);
    } else {
        out->value = slice(value, e.endobj_off);
    }
    return true;
}

bool Document::stream_bytes(int64_t num, std::vector<uint8_t> *out) const {
    ObjectBytes b;
    if (!object_bytes(num, &b) || !b.is_stream) return false;
    if (!decryptor_) {
        out->assign(b.data.begin(), b.data.end());
        return true;
    }
    pdf::Value dict;
    int64_t pos = 0;
    EncryptedStreamInfo info;
    if (pdf::parse_value(b.value.data(), static_cast<int64_t>(b.value.size()), &pos, &dict)) info = stream_info(dict);
    decryptor_->decrypt_stream(num, b.gen, info, b.data, out);
    return true;
}

bool Document::resolve(int64_t num, pdf::Value *out) const {
    ObjectBytes b;
    if (!object_bytes(num, &b)) return false;
    pdf::Value v;
    int64_t pos = 0;
    if (!pdf::parse_value(b.value.data(), static_cast<int64_t>(b.value.size()), &pos, &v)) return false;
    // A page written inline in /Kids has the strings of the object that
    // holds it.
    int64_t key_num = num, key_gen = b.gen;
    bool stored_encrypted = !b.in_objstm;
    if (decryptor_ && doc_.first_inline_page > 0 && num >= doc_.first_inline_page &&
        static_cast<uint64_t>(num - doc_.first_inline_page) < doc_.inline_page_holders.size()) {
        key_num = doc_.inline_page_holders[static_cast<size_t>(num - doc_.first_inline_page)];
        ObjectBytes holder;
        stored_encrypted = object_bytes(key_num, &holder) && !holder.in_objstm;
        key_gen = holder.gen;
    }
    if (decryptor_ && stored_encrypted) {
        // Strings of an encrypted input are stored encrypted with the key of
        // their object, except the /Contents of a signature dictionary (one
        // with a /ByteRange), which holds the signature as written.
        struct Walk {
            const Decryptor &dec;
            int64_t num, gen;
            void operator()(pdf::Value &x) const {
                if (x.kind == pdf::Kind::string) dec.decrypt_string(num, gen, &x.s);
                for (pdf::Value &item : x.a) (*this)(item);
                const bool signature = x.is_dict() && x.get("ByteRange") != nullptr;
                for (pdf::DictEntry &entry : x.d)
                    if (!(signature && entry.key == "Contents" && entry.value.kind == pdf::Kind::string))
                        (*this)(entry.value);
            }
        };
        Walk{*decryptor_, key_num, key_gen}(v);
    }
    *out = std::move(v);
    return true;
}

pdf::Value Document::deref(const pdf::Value &v) const {
    pdf::Value cur = v;
    for (int depth = 0; depth < max_ref_chain && cur.is_ref(); depth++) {
        pdf::Value next;
        if (!resolve(cur.i, &next)) return pdf::Value{};
        cur = std::move(next);
    }
    return cur.is_ref() ? pdf::Value{} : cur;
}

int32_t Document::page_index_of(int64_t obj) const {
    const int32_t known =
        obj < 0 || static_cast<uint64_t>(obj) >= page_of_obj_.size() ? 0 : page_of_obj_[static_cast<size_t>(obj)];
    // A document holding some pages of a file read on demand finds the
    // others in the tree.
    return known > 0 || !on_demand_pages_ ? known : on_demand_pages_->locate(*this, obj);
}

const DocDataIndex &Document::docdata_index() const {
    docdata_once_.call("document data index", [this] {
        auto index = std::make_unique<DocDataIndex>();
        build_docdata_index(*this, index.get());
        docdata_ = std::move(index);
    });
    if (!docdata_) throw std::bad_alloc();
    docdata_->rethrow();
    return *docdata_;
}

const FormSharing &Document::form_sharing() const {
    // The walk keeps its own failures; a failed allocation leaves the work
    // to be done again by the next caller.
    form_sharing_once_.call("form sharing", [this] { form_sharing_ = std::make_unique<FormSharing>(*this); });
    return *form_sharing_;
}

bool Document::used_object_streams() const { return used_object_streams_; }

bool Document::write(std::span<const int32_t> pages, const WriteOptions &opts, std::vector<uint8_t> *out,
                     Error *err) const {
    return write_to(pages, opts, out, nullptr, err);
}

bool Document::write(std::span<const int32_t> pages, const WriteOptions &opts, OutputSink *sink, Error *err) const {
    return write_to(pages, opts, nullptr, sink, err);
}

bool Document::write_to(std::span<const int32_t> pages, const WriteOptions &opts, std::vector<uint8_t> *out,
                        OutputSink *sink, Error *err) const {
    err->clear();
    if (pages.empty()) return err->fail(Status::bad_page, "No pages selected");
    for (int32_t p : pages)
        if (p < 1 || p > doc_.page_count())
            return err->fail(Status::bad_page, "Page %d is out of range (document has %d pages)", p,
                             doc_.page_count());
    if (pages.size() > static_cast<size_t>(INT32_MAX)) return err->fail(Status::bad_argument, "Too many pages");
    try {
        if (!opts.full) {
            OutputPlan plan;
            plan.pages.assign(pages.begin(), pages.end());
            if (opts.document_data) plan_document_data(*this, &plan);
            return out != nullptr ? write_output(*this, plan, opts, out, err) : write_output(*this, plan, opts, sink, err);
        }
        if (on_demand_pages_) throw NeedsWholeFile{};  // that file holds every object
        // Those functions refuse a page tree that only a reading as PDF
        // readers make gets through.
        if (doc_.tree_mended)
            return err->fail(Status::unsupported,
                             "The full output of this PDF is not supported: its page tree (inline page "
                             "dictionaries, a loop, a kid that is no page, a page without /Type) is refused "
                             "by the exported functions");
        // The nine exported functions' file, byte for byte. It copies the
        // stored bytes of objects, which for an encrypted input are
        // encrypted: without /Encrypt the file would be unreadable.
        if (decryptor_)
            return err->fail(Status::unsupported,
                             "The full output of an encrypted PDF is not supported: its objects are copied as stored");
        char text[error_capacity];
        ErrorRedirect redirect(text);
        doc_measure_all(doc_);  // that writer reads the whole table
        WriteSession session(doc_);
        OutBuf buf;
        if (!session_build_pages(&session, pages.data(), static_cast<int32_t>(pages.size()), &buf)) {
            return err->fail(std::strcmp(text, "Out of memory") == 0 ? Status::out_of_memory : Status::internal,
                             "%s", text);
        }
        if (out != nullptr) {
            out->assign(buf.data.get(), buf.data.get() + buf.len);
            return true;
        }
        // That file is made whole in memory by the exported functions'
        // writer; it goes to the sink in one piece.
        sink->expect(buf.len);
        return sink->write({buf.data.get(), static_cast<size_t>(buf.len)}, {}, true, err);
    } catch (const std::bad_alloc &) {
        return err->fail(Status::out_of_memory, "Out of memory");
    }
}

const WriterCache &Document::writer_cache() const {
    writer_cache_once_.call("writer cache", [this] {
        writer_cache_ = std::make_unique<WriterCache>(*this);
    });
    return *writer_cache_;
}

const pdf::Value &Document::catalog_value() const { return writer_cache().catalog; }

}  // namespace quirecut::product
