// Cutting pages from a file read on demand (on_demand.hpp).
#include "product/on_demand.hpp"

#include <algorithm>

#include "lex.hpp"
#include "limits.hpp"
#include "load/chain.hpp"
#include "load/measure.hpp"
#include "load/objstm.hpp"
#include "product/deflate.hpp"

namespace quirecut::product {

namespace {

// The direct positive integer value of key in dict, or -1.
int64_t direct_count(const pdf::Value &dict) {
    const pdf::Value *c = dict.get("Count");
    return c != nullptr && c->kind == pdf::Kind::integer && c->i >= 1 ? c->i : -1;
}

}  // namespace

int64_t OnDemandPages::pages_below(const Document &doc, int64_t node, bool *is_page) const {
    pdf::Value v;
    if (!doc.resolve(node, &v) || !v.is_dict()) throw NeedsWholeFile{};
    const pdf::Value *type = v.get("Type");
    *is_page = type != nullptr && type->is_name("Page");
    if (*is_page) return 1;
    if (type == nullptr || !type->is_name("Pages")) throw NeedsWholeFile{};
    const int64_t c = direct_count(v);
    if (c < 0) throw NeedsWholeFile{};
    return c;
}

int64_t OnDemandPages::first_of(const Document &doc, int64_t node, int depth) const {
    if (node == root_) return 0;
    if (auto it = first_.find(node); it != first_.end()) return it->second;
    if (depth > on_demand_max_climb) throw NeedsWholeFile{};
    pdf::Value v;
    if (!doc.resolve(node, &v) || !v.is_dict()) return -1;
    const pdf::Value *parent = v.get("Parent");
    if (parent == nullptr || !parent->is_ref() || parent->i == node) return -1;
    const int64_t base = first_of(doc, parent->i, depth + 1);
    if (base < 0) return -1;
    pdf::Value p;
    if (!doc.resolve(parent->i, &p) || !p.is_dict()) return -1;
    const pdf::Value *kids = p.get("Kids");
    if (kids == nullptr || !kids->is_array()) return -1;
    // Every kid before the node is counted; each gets its first page
    // noted on the way (the first listing of a kid wins, as in the walk).
    int64_t at = base;
    for (const pdf::Value &kid : kids->a) {
        if (kid.is_dict()) throw NeedsWholeFile{};  // the whole walk refuses an inline kid
        if (!kid.is_ref() || kid.i <= 0) continue;
        first_.emplace(kid.i, at);
        if (kid.i == node) return first_.at(node);
        bool page = false;
        at += pages_below(doc, kid.i, &page);
    }
    return -1;
}

int32_t OnDemandPages::locate(const Document &doc, int64_t obj) const {
    // A page is what the whole walk takes for one: an object whose bytes
    // name /Type /Page. One that does not then read as a dictionary cannot
    // be placed here.
    const int32_t k = obj > 0 ? doc_find_obj(doc.pdf(), obj) : -1;
    if (k < 0) return 0;
    // A node the descent entered was read as a /Pages node, which is no page.
    if (std::find(nodes_.begin(), nodes_.end(), obj) != nodes_.end()) return 0;
    const PdfDoc &pdf = doc.pdf();
    if (obj_type(pdf.data.get(), pdf.len, doc_entry(pdf, k)) != ObjKind::page) return 0;
    pdf::Value v;
    if (!doc.resolve(obj, &v) || !v.is_dict()) throw NeedsWholeFile{};
    std::lock_guard<std::mutex> hold(lock_);
    const int64_t at = first_of(doc, obj, 0);
    if (at < 0) return 0;
    if (at >= doc.page_count()) throw NeedsWholeFile{};  // counts that do not add up
    return static_cast<int32_t>(at + 1);
}

OnDemandFile::~OnDemandFile() = default;

bool OnDemandObjects::open(FileWindow *window) {
    window_ = window;
    const uint8_t *b = window->data();
    const int64_t len = window->size();
    XrefTable table;
    ChainFacts facts;
    if (!read_xref_chain(b, len, window, &table, &facts) || facts.encrypted) return false;
    const int64_t root = facts.root();
    if (root <= 0) return false;
    chain_entries_ = table.entries.size();

    PdfDoc &d = doc_;
    d.data = FileBytes(const_cast<uint8_t *>(b), FileBytesFree{0, true});
    d.len = len;
    d.root = root;
    d.catalog = root;
    d.from_xref = 1;
    // The entries in use, by number. Object streams the chain names are
    // entries too, for their bytes, but are not found by number: the
    // whole-file load drops them from its table.
    // Numbers are at most max_indexed_object; entries come by number.
    const int64_t last = table.entries.empty() ? 0 : std::min(table.entries.back().num, max_indexed_object);
    std::vector<uint8_t> container(static_cast<size_t>(last) + 1, 0);
    bool packed = false;
    for (const XrefEntry &e : table.entries)
        if (e.type == 2 && e.field2 >= 0 && e.field2 <= last) {
            container[static_cast<size_t>(e.field2)] = 1;
            packed = true;
        }
    d.objs.reserve(table.entries.size());
    gen_.reserve(table.entries.size());
    offsets_.reserve(table.entries.size() + table.stream_sections.size() + 1);
    for (const XrefEntry &e : table.entries) {
        if ((e.type != 1 && e.type != 2) || e.num < 0 || e.num > max_indexed_object) continue;
        ObjEntry o;
        o.num = e.num;
        if (e.type == 1) {
            o.hdr_off = e.field2;
            o.dict_off = -2;  // not read yet
            offsets_.push_back(e.field2);
        } else {
            o.in_objstm = 1;
            o.hdr_off = e.field2;  // for now: the number of its object stream
        }
        d.objs.push_back(o);
        gen_.push_back(e.type == 1 ? e.field3 : 0);
    }
    if (d.objs.empty() || d.objs.size() > static_cast<size_t>(INT32_MAX)) return false;
    for (int64_t s : table.stream_sections) offsets_.push_back(s);
    offsets_.push_back(len);
    if (!std::is_sorted(offsets_.begin(), offsets_.end())) std::sort(offsets_.begin(), offsets_.end());
    offsets_.erase(std::unique(offsets_.begin(), offsets_.end()), offsets_.end());
    int64_t top = 0, all = 0;
    for (const ObjEntry &o : d.objs) {
        all = std::max(all, o.num);
        if (container[static_cast<size_t>(o.num)] == 0) top = std::max(top, o.num);
    }
    d.max_obj = all;
    doc_build_index(&d);
    // The objects the newest entries free, as the whole-file load records
    // them.
    for (const XrefEntry &x : table.freed)
        if (doc_find_obj(d, x.num) >= 0) d.freed.push_back(x.num);
    // Each packed entry's container, by position.
    const size_t n = d.objs.size();
    container_.assign(n, -1);
    for (size_t k = 0; packed && k < n; k++) {
        ObjEntry &o = d.objs[k];
        if (!o.in_objstm) continue;
        // The object stream must be a file entry of the chain.
        const int32_t c = doc_find_obj(d, o.hdr_off);
        if (c >= 0 && !d.objs[static_cast<size_t>(c)].in_objstm) container_[k] = c;
        o.hdr_off = 0;  // an object-stream entry's offsets are all 0
    }
    for (size_t c = 0; packed && c < container.size(); c++)
        if (container[c] != 0 && c < d.first_by_num.size()) d.first_by_num[c] = -1;
    d.max_obj = top;
    made_.assign(n, 0);
    expanded_.assign(n, 0);
    named_container_.assign(n, 0);
    for (size_t k = 0; packed && k < n; k++) {
        const ObjEntry &o = d.objs[k];
        if (!o.in_objstm && o.num >= 0 && o.num <= last && container[static_cast<size_t>(o.num)] != 0)
            named_container_[k] = 1;
    }
    d.lazy.reset(new LazyEntries(b, len));
    d.lazy->measured.reset(new std::atomic<uint8_t>[n]);
    for (size_t k = 0; k < n; k++) d.lazy->measured[k].store(0, std::memory_order_relaxed);
    d.lazy->count = static_cast<int32_t>(n);
    d.lazy->prepare = [this](PdfDoc *doc, int32_t k) { prepare(doc, k); };
    d.lazy->inflater = zlib_inflate_whole;
    return true;
}

std::unique_ptr<OnDemandFile> OnDemandFile::open(const char *path, bool guard) {
    std::unique_ptr<OnDemandFile> f(new OnDemandFile());
    if (path == nullptr || !f->window_.open(path, guard)) return nullptr;
    return read_start(std::move(f));
}

std::unique_ptr<OnDemandFile> OnDemandFile::open_memory(const uint8_t *data, int64_t size) {
    std::unique_ptr<OnDemandFile> f(new OnDemandFile());
    if (!f->window_.open_memory(data, size)) return nullptr;
    return read_start(std::move(f));
}

std::unique_ptr<OnDemandFile> OnDemandFile::open_reader(FileWindow::ReadFn read, void *ctx, int64_t size,
                                                       const char *name) {
    std::unique_ptr<OnDemandFile> f(new OnDemandFile());
    if (!f->window_.open_reader(read, ctx, size, name)) return nullptr;
    return read_start(std::move(f));
}

std::unique_ptr<OnDemandFile> OnDemandFile::read_start(std::unique_ptr<OnDemandFile> f) {
    FileWindow &w = f->window_;
    if (!f->objects_.open(&w)) return nullptr;
    // The chain was read from the file's end, which is present now.
    if (!has_eof_marker(w.data(), w.size())) f->repairs_ |= repair_truncated;
    // The header, for the version an output states.
    if (!w.need(0, 1024)) return nullptr;

    try {
        // The count is the root's /Count once the way down to the first
        // page reads.
        std::vector<std::pair<int64_t, PageEntry>> found;
        std::vector<int64_t> nodes;
        const int32_t first[] = {1};
        const int64_t total = load_chosen_pages(f->objects_.doc(), first, &found, &nodes, true, &f->root_kids_);
        if (total < 1 || total > INT32_MAX || nodes.empty()) return nullptr;
        f->count_ = static_cast<int32_t>(total);
        f->root_ = nodes.front();
    } catch (const NeedsWholeFile &) {
        return nullptr;
    }
    return f;
}

int64_t OnDemandObjects::bound_of(int64_t off) const {
    auto it = std::upper_bound(offsets_.begin(), offsets_.end(), off);
    return it == offsets_.end() ? window_->size() : *it;
}

void OnDemandObjects::make(PdfDoc *doc, int32_t k) {
    if (made_[static_cast<size_t>(k)]) return;
    ObjEntry &e = doc->objs[static_cast<size_t>(k)];
    const int64_t off = e.hdr_off;
    const int64_t bound = bound_of(off);
    if (off < 0 || off >= bound || !window_->need(off - 1, bound - off + 1)) throw NeedsWholeFile{};
    const uint8_t *b = doc->data.get();
    int64_t num = 0;
    int32_t gen = 0;
    const int64_t obj = header_obj_at(b, bound, off, &num, &gen);
    if (obj < 0 || num != e.num || gen != gen_[static_cast<size_t>(k)]) throw NeedsWholeFile{};
    e = header_entry(b, bound, obj, num, off, gen);
    made_[static_cast<size_t>(k)] = 1;
}

void OnDemandObjects::prepare(PdfDoc *doc, int32_t k) {
    const uint8_t *b = doc->data.get();
    const int64_t len = doc->len;
    if (doc->objs[static_cast<size_t>(k)].in_objstm) {
        if (doc->objs[static_cast<size_t>(k)].text != nullptr) return;
        const int64_t c = container_[static_cast<size_t>(k)];
        if (c < 0) throw NeedsWholeFile{};
        if (!expanded_[static_cast<size_t>(c)]) {
            expanded_[static_cast<size_t>(c)] = 1;
            prepare(doc, static_cast<int32_t>(c));
            const ObjEntry ce = doc->objs[static_cast<size_t>(c)];
            const int64_t stop = ce.stream_kw_off > 0 ? ce.stream_kw_off : len;
            if (!ce.has_stream || ce.dict_off < 0 || find_name(b, len, ce.dict_off, stop, "ObjStm") < 0)
                throw NeedsWholeFile{};
            std::vector<ObjEntry> got;
            expand_container(doc, ce, nullptr, &total_expanded_, &got);
            // The last definition of a number in the stream wins, as in
            // the whole-file load.
            for (const ObjEntry &o : got) {
                const int32_t at = doc_find_obj(*doc, o.num);
                if (at < 0 || container_[static_cast<size_t>(at)] != c) continue;
                ObjEntry &t = doc->objs[static_cast<size_t>(at)];
                t.text = o.text;
                t.text_len = o.text_len;
            }
        }
        if (doc->objs[static_cast<size_t>(k)].text == nullptr) throw NeedsWholeFile{};
        return;
    }
    make(doc, k);
    const ObjEntry &e = doc->objs[static_cast<size_t>(k)];
    const int64_t bound = bound_of(e.hdr_off);
    // Every search of the measure then ends inside the object's bytes.
    if (find_bytes(b, bound, e.hdr_off, "endobj", 6) < 0) throw NeedsWholeFile{};
    if (e.dict_off >= 0) {
        // A /Length by reference is read from that object's header.
        for (int64_t h = find_name(b, bound, e.dict_off, bound, "Length"); h >= 0;
             h = find_name(b, bound, h + 1, bound, "Length")) {
            int64_t q = skip_pdf_ws(b, h + 7, bound);
            const int64_t before = q;
            const int64_t n = parse_int_at(b, bound, &q);
            q = skip_pdf_ws(b, q, bound);
            if (q == before || n <= 0 || q >= bound || !is_digit(b[q])) continue;
            parse_int_at(b, bound, &q);
            q = skip_pdf_ws(b, q, bound);
            if (q >= bound || b[q] != 'R') continue;
            const int32_t t = doc_find_obj(*doc, n);
            if (t >= 0 && !doc->objs[static_cast<size_t>(t)].in_objstm) make(doc, t);
        }
    }
    measure_entry(doc, doc->lazy.get(), k);
    const ObjEntry &m = doc->objs[static_cast<size_t>(k)];
    if (m.endobj_off < 0 || m.endobj_off + 6 > bound || (m.has_stream && m.data_end > bound)) throw NeedsWholeFile{};
    // A stream whose dictionary names /ObjStm is an object stream to the
    // whole-file load, named by the chain or not: that load expands it,
    // takes the objects it holds and no longer finds it by number. One the
    // chain does not name may redefine numbers anywhere, so only the whole
    // file answers.
    if (!named_container_[static_cast<size_t>(k)] && m.has_stream == 1 && m.dict_off >= 0 &&
        find_name(b, bound, m.dict_off, m.stream_kw_off > 0 ? m.stream_kw_off : bound, "ObjStm") >= 0)
        throw NeedsWholeFile{};
}

bool OnDemandFile::write(std::span<const int32_t> pages, const WriteOptions &opts, std::vector<uint8_t> *out,
                         Error *err, bool *whole) {
    return write_to(pages, opts, out, nullptr, err, whole);
}

bool OnDemandFile::write(std::span<const int32_t> pages, const WriteOptions &opts, OutputSink *sink, Error *err,
                         bool *whole) {
    return write_to(pages, opts, nullptr, sink, err, whole);
}

bool OnDemandFile::write_to(std::span<const int32_t> pages, const WriteOptions &opts, std::vector<uint8_t> *out,
                            OutputSink *sink, Error *err, bool *whole) {
    std::lock_guard<std::mutex> hold(lock_);
    *whole = false;
    err->clear();
    last_pages_.clear();
    // Blocks read now and blocks read for earlier outputs are of one
    // version of the file only while it stays as it was opened: checked
    // before the output and again after it, so that an output cut while
    // the file was rewritten is never handed out.
    auto changed = [&] {
        if (out != nullptr) out->clear();
        *whole = false;
        return err->fail(Status::read_failed, "Input file '%s' changed while being read", window_.path().c_str());
    };
    if (!window_.unchanged()) return changed();
    const bool written = write_unchanged(pages, opts, out, sink, err, whole);
    if (!window_.unchanged()) return changed();
    return written;
}

bool OnDemandFile::write_unchanged(std::span<const int32_t> pages, const WriteOptions &opts,
                                   std::vector<uint8_t> *out, OutputSink *sink, Error *err, bool *whole) {
    if (opts.full) {
        *whole = true;
        return false;
    }
    std::unique_ptr<Document> d(new Document());
    // The table goes back here whatever happens: the objects measured so
    // far serve the next output.
    struct Restore {
        OnDemandFile *f;
        Document *d;
        ~Restore() {
            f->objects_.doc() = std::move(d->doc_);
            f->objects_.doc().pages.clear();
        }
    };
    d->doc_ = std::move(objects_.doc());
    Restore restore{this, d.get()};
    try {
        PdfDoc &pd = d->doc_;
        pd.pages.assign(static_cast<size_t>(count_), PageEntry{});
        std::vector<int32_t> wanted(pages.begin(), pages.end());
        std::sort(wanted.begin(), wanted.end());
        wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
        std::vector<int64_t> nodes;
        // Pages out of range are left to the write, which names them.
        if (!wanted.empty() && wanted.front() >= 1 && wanted.back() <= count_) {
            std::vector<std::pair<int64_t, PageEntry>> found;
            if (load_chosen_pages(pd, wanted, &found, &nodes, false, &root_kids_) != count_) throw NeedsWholeFile{};
            for (auto &[at, page] : found) pd.pages[static_cast<size_t>(at)] = std::move(page);
        }
        d->on_demand_pages_ = std::make_unique<OnDemandPages>(root_, std::move(nodes));
        // A structure tree ties every page to the others.
        pdf::Value catalog;
        if (!d->resolve(pd.catalog, &catalog) || !catalog.is_dict() || catalog.get("StructTreeRoot") != nullptr)
            throw NeedsWholeFile{};
        d->index_pages();
        // The file is read on this thread only; the write's other threads
        // (streams compressed ahead, object streams compressed) deflate
        // bytes of objects already read, which stay where they are in the
        // window, so they run as for a whole file.
        const bool written = out != nullptr ? d->write(pages, opts, out, err) : d->write(pages, opts, sink, err);
        if (written)
            for (int32_t p : pages) last_pages_.push_back(pd.pages[static_cast<size_t>(p - 1)].obj);
        return written;
    } catch (const NeedsWholeFile &) {
        if (out != nullptr) out->clear();
        err->clear();
        *whole = true;
        return false;
    }
}

}  // namespace quirecut::product
