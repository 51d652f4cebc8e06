// Multi-file operations of the document library: split every N pages, by
// outline items, by written size, and into arbitrary parts.
//
// Every operation turns into a list of parts (page lists with what their
// names need) handed to run_parts, which cuts them from the one loaded
// document. The outputs are made on a pool of threads (Document::write is
// const and thread-safe) that may run at most a window of parts ahead of
// the calling thread; into a directory, each worker also writes its output
// to a temporary file beside its final name (an output that goes into a
// FIFO or a device stays in memory for the calling thread to write in
// place). The calling thread takes the
// outputs in part order, renames each file into place (or keeps the bytes
// in memory) and calls the progress callback, so names, order, progress
// and the files left after a failure are those of a serial run (temporary
// files of parts past a failure are removed), and only a bounded number of
// outputs is ever in memory.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_set>

#include "docapi/docapi.hpp"
#include "limits.hpp"

namespace quirecut::docapi {

namespace {

char *dup_text(const std::string &s) {
    char *p = static_cast<char *>(std::malloc(s.size() + 1));
    if (p == nullptr) throw std::bad_alloc();
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// name with its ASCII letters in lower case.
std::string ascii_lower(std::string name) {
    for (char &c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name;
}

// One output made by a worker, waiting for the calling thread.
struct Slot {
    std::vector<uint8_t> bytes;  // the output, when it goes into memory
    TempFile temp;               // the file holding it, when it goes to a file of a directory
    uint64_t size = 0;
    Error err;
    bool ok = false;
    bool ready = false;
};

// A part's file written as the writer makes it, into a new temporary file
// for path (open_temp), opened when the first bytes come. The split's room
// on disk was checked for all its files before the first.
class TempSink final : public product::OutputSink {
public:
    TempSink(const std::string &path, bool replace, TempFile *temp) : path_(path), replace_(replace), temp_(temp) {}
    bool write(std::span<const uint8_t> head, std::span<const uint8_t> tail, bool, Error *err) override {
        if (!opened_ && !open_temp(path_, replace_, temp_, err)) return false;
        opened_ = true;
        if (!write_temp_bytes(temp_, path_, head, tail, err)) return false;
        size_ += head.size() + tail.size();
        return true;
    }
    uint64_t size() const { return size_; }

private:
    const std::string &path_;
    const bool replace_;
    TempFile *temp_;
    bool opened_ = false;
    uint64_t size_ = 0;
};

// The pool of workers making the outputs of parts in order of their index.
class Pool {
public:
    // dests: where each part goes, or null for outputs into memory.
    Pool(const product::Document &doc, const std::vector<Part> &parts, const product::WriteOptions &wo,
         const std::vector<OutputDest> *dests, bool replace, int threads)
        : doc_(doc), parts_(parts), wo_(wo), dests_(dests), replace_(replace), window_(static_cast<size_t>(threads) * 2), slots_(window_) {
        try {
            for (int t = 0; t < threads; t++) workers_.emplace_back([this] { work(); });
        } catch (...) {
            // Fewer threads than asked for still do the work; none means
            // the calling thread makes every output itself.
        }
    }
    ~Pool() {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
        }
        work_cv_.notify_all();
        for (std::thread &t : workers_) t.join();
        // Outputs made but never taken (the call stopped early) leave no
        // file: their slots release them.
    }
    Pool(const Pool &) = delete;
    Pool &operator=(const Pool &) = delete;

    // The output of part k, parts being taken in order 0, 1, 2, ...
    void take(size_t k, Slot *out) {
        if (workers_.empty()) {
            make(k, out);
            return;
        }
        std::unique_lock<std::mutex> lock(m_);
        Slot &s = slots_[k % window_];
        done_cv_.wait(lock, [&] { return s.ready; });
        *out = std::move(s);
        s = Slot{};
        taken_ = k + 1;
        lock.unlock();
        work_cv_.notify_all();
    }

private:
    void make(size_t k, Slot *s) const {
        try {
            if (dests_ != nullptr && !(*dests_)[k].in_place) {
                // Into its temporary file as it is made: a large part takes
                // the writer's buffer, never its size.
                TempSink sink((*dests_)[k].path, replace_, &s->temp);
                s->ok = doc_.write(parts_[k].pages, wo_, &sink, &s->err) && close_temp(&s->temp, (*dests_)[k].path, &s->err);
                if (!s->ok) s->temp.release();
                s->size = sink.size();
                return;
            }
            s->ok = doc_.write(parts_[k].pages, wo_, &s->bytes, &s->err);
            s->size = s->bytes.size();
        } catch (const std::bad_alloc &) {
            s->ok = s->err.fail(Status::out_of_memory, "Out of memory");
        } catch (...) {
            s->ok = s->err.fail(Status::internal, "Internal error");
        }
    }

    void work() {
        for (;;) {
            size_t k;
            {
                std::unique_lock<std::mutex> lock(m_);
                work_cv_.wait(lock, [&] { return stop_ || next_ >= parts_.size() || next_ < taken_ + window_; });
                if (stop_ || next_ >= parts_.size()) return;
                k = next_++;
            }
            Slot s;
            make(k, &s);
            s.ready = true;
            {
                std::lock_guard<std::mutex> lock(m_);
                slots_[k % window_] = std::move(s);
            }
            done_cv_.notify_all();
        }
    }

    const product::Document &doc_;
    const std::vector<Part> &parts_;
    const product::WriteOptions &wo_;
    const std::vector<OutputDest> *dests_;
    const bool replace_;  // outputs may replace existing files
    const size_t window_;
    std::vector<Slot> slots_;
    std::vector<std::thread> workers_;
    std::mutex m_;
    std::condition_variable work_cv_, done_cv_;
    size_t next_ = 0;   // next part a worker claims
    size_t taken_ = 0;  // parts the calling thread has taken
    bool stop_ = false;
};

int thread_count(const Options &opts, size_t parts) {
    int n = opts.threads;
    // By default two workers: single-page files are small, and more threads
    // creating files in one directory cost more in the kernel than they win
    // (2,000 one-page files: 0.24 s on one thread, 0.16 s on two, 0.21 s on
    // four, 0.50 s on fifteen, same machine).
    if (n == 0) n = static_cast<int>(std::min(2u, std::max(1u, std::thread::hardware_concurrency())));
    n = std::min(n, split_max_threads);
    if (static_cast<size_t>(n) > parts) n = static_cast<int>(parts);
    return n;
}

// Removes, after a split into dir, the files an earlier split of the same
// naming left with numbers past this one's count; never the input, under
// whichever of those names it lies in dir.
bool remove_stale(const std::string &dir, const std::string *tmpl, DefaultName dflt, const std::string &stem,
                  int64_t count, const std::vector<std::string> &written, const InputId &input, Error *err) {
    std::vector<std::string> entries, stale;
    if (!list_dir(dir.empty() ? std::string(".") : dir, &entries, err)) return false;
    if (!stale_names(tmpl, dflt, stem, count, entries, written, &stale, err)) return false;
    for (const std::string &name : stale) {
        const std::string path = join_path(dir, name);
        struct stat st;
        // Only regular files are removed, never a directory or what a link points to.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (input.known && st.st_dev == input.dev && st.st_ino == input.ino) continue;
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            int e = errno;
            err->fail(output_status(e), "Cannot remove stale output file '%s': %s", path.c_str(), std::strerror(e));
            err->sys_errno = e;
            return false;
        }
    }
    return true;
}

// Fails with exists when dir holds files this split's naming gives to
// some part (an earlier split): replacing some of them and leaving the
// others would mix two splits in one directory. A missing dir holds none.
bool refuse_earlier_split(const std::string &dir, const std::string *tmpl, DefaultName dflt, const std::string &stem,
                          int64_t count, Error *err) {
    std::vector<std::string> entries, found;
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;
    if (!list_dir(dir, &entries, err) || !earlier_split_names(tmpl, dflt, stem, count, entries, &found, err))
        return false;
    if (found.empty()) return true;
    const std::string files = found.size() == 1 ? std::string("a file") : std::to_string(found.size()) + " files";
    return err->fail(Status::exists,
                     "'%s' already holds %s named like this split's ('%s'); force the split (--force, force=True) "
                     "to replace them and remove those past the new count",
                     dir.c_str(), files.c_str(), found.front().c_str());
}

// Parts written into memory to estimate a split's size, at most.
constexpr size_t estimate_samples = 8;

// What the parts will take in their directory, about, when that may be more
// than free: a bound first, from the input's size (no output is much larger
// than the input, save for pages listed several times), which a file system
// with room passes without any work; else an estimate from outputs written
// into memory. Full outputs each carry the whole page tree and all it
// reaches, so they differ in little but their page lists: the first part
// counts once per part. Compact ones hold only what their pages use,
// compressed, which the input's size says little about: up to
// estimate_samples parts spread over the split are written, and their size
// per page stands for every page. Files at the split's own names that it
// replaces give their space back. 0 when the estimate cannot be made (the
// split then reports the failure itself).
uint64_t split_estimate(const product::Document &doc, const std::vector<Part> &parts, const Options &opts,
                        const std::vector<std::string> &paths, uint64_t free) {
    long double pages = 0;
    for (const Part &p : parts) pages += static_cast<long double>(p.pages.size());
    const long double len = static_cast<long double>(doc.pdf().len);
    const long double per_object = 64.0L * static_cast<long double>(doc.pdf().obj_count());
    // Pages listed more than once in a part are written once each time.
    const long double repeats = std::max<long double>(1, pages / std::max<int32_t>(1, doc.page_count()));
    const long double bound = static_cast<long double>(parts.size()) * (len * 1.25L + per_object + 65536) * repeats;
    if (bound <= static_cast<long double>(free)) return 0;
    product::WriteOptions wo = opts.write;
    wo.threads = 1;
    const size_t samples = opts.write.full ? 1 : std::min(parts.size(), estimate_samples);
    long double written = 0, sampled_pages = 0;
    for (size_t k = 0; k < samples; k++) {
        const Part &p = parts[k * parts.size() / samples];  // spread over the split, the first included
        std::vector<uint8_t> bytes;
        Error ignored;
        if (!doc.write(p.pages, wo, &bytes, &ignored)) return 0;
        written += static_cast<long double>(bytes.size());
        sampled_pages += static_cast<long double>(p.pages.size());
    }
    long double need = opts.write.full ? written * static_cast<long double>(parts.size())
                                       : written * pages / std::max<long double>(1, sampled_pages);
    if (opts.replace) {
        for (const std::string &path : paths) {
            struct stat st;
            if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) need -= static_cast<long double>(st.st_size);
        }
    }
    if (need <= 0) return 0;
    return need >= static_cast<long double>(UINT64_MAX) ? UINT64_MAX : static_cast<uint64_t>(need);
}

}  // namespace

quirecut_status run_parts(quirecut_doc *h, std::vector<Part> parts, DefaultName dflt, const char *out_dir,
                          const Options &given, quirecut_file_list **written) {
    if (written != nullptr) *written = nullptr;
    Options opts = given;  // earlier_split may turn on replacing and stale cleaning
    // The list is handed out even after a failure, with the parts written
    // before it.
    quirecut_file_list *list = static_cast<quirecut_file_list *>(std::calloc(1, sizeof(quirecut_file_list)));
    if (list == nullptr) throw std::bad_alloc();
    struct ListOwner {
        quirecut_file_list *list;
        quirecut_file_list **out;
        ~ListOwner() {
            if (out != nullptr)
                *out = list;
            else
                quirecut_file_list_free(list);
        }
    } owner{list, written};
    if (!parts.empty()) {
        list->files = static_cast<quirecut_file *>(std::calloc(parts.size(), sizeof(quirecut_file)));
        if (list->files == nullptr) throw std::bad_alloc();
    }

    Error err;
    std::vector<PartInfo> infos;
    infos.reserve(parts.size());
    for (const Part &p : parts) infos.push_back(p.info);
    std::vector<std::string> names;
    const std::string *tmpl = opts.has_template ? &opts.name_template : nullptr;
    if (!make_names(tmpl, dflt, h->stem, infos, &names, &err)) return fail(h, err);
    if (out_dir != nullptr && opts.clean_stale &&
        !stale_template_ok(tmpl, dflt, static_cast<int64_t>(parts.size()), &err))
        return fail(h, err);

    const InputId input{h->has_id, h->dev, h->ino};
    const bool to_disk = out_dir != nullptr;
    if (to_disk && out_dir[0] == '\0') return fail(h, Status::bad_argument, "Empty output directory (use \".\" for the current one)");
    const std::string dir = to_disk ? out_dir : "";
    if (to_disk && opts.earlier_split == QUIRECUT_EARLIER_SPLIT_REFUSE &&
        !refuse_earlier_split(dir, tmpl, dflt, h->stem, static_cast<int64_t>(parts.size()), &err))
        return fail(h, err);
    if (to_disk && opts.earlier_split == QUIRECUT_EARLIER_SPLIT_REPLACE) {
        bool numbered = false;
        if (!has_part_number(tmpl, dflt, static_cast<int64_t>(parts.size()), &err, &numbered)) return fail(h, err);
        opts.replace = true;
        opts.clean_stale = numbered;
    }
    std::vector<std::string> paths;
    std::vector<OutputDest> dests;
    if (to_disk) {
        paths.reserve(names.size());
        for (const std::string &n : names) paths.push_back(join_path(dir, n));
        // A split the file system cannot hold writes nothing, not even
        // its directory.
        uint64_t free = 0;
        if (!parts.empty() && free_space(dir, &free) &&
            !check_free_space(dir, split_estimate(*h->doc, parts, opts, paths, free), "the split", &err))
            return fail(h, err);
        if (!make_dirs(dir, &err)) return fail(h, err);
        // Every output is checked before the first is written: a file in
        // the way that may not be replaced, or the input itself. The
        // directory is read once: a name it does not hold is a new regular
        // file and needs no call of its own (the link or rename that places
        // it still fails on a name taken meanwhile); a name it holds, or
        // one differing only in ASCII case (a file system that folds case),
        // is checked on its own. Names reaching into a subdirectory are too.
        std::vector<std::string> entries;
        Error ignored;
        const bool listed = list_dir(dir, &entries, &ignored);
        std::unordered_set<std::string> present;
        present.reserve(entries.size());
        for (std::string &e : entries) present.insert(ascii_lower(std::move(e)));
        dests.resize(names.size());
        for (size_t k = 0; k < names.size(); k++) {
            const std::string &n = names[k];
            if (listed && n.find('/') == std::string::npos && n != "." && n != ".." &&
                !present.contains(ascii_lower(n))) {
                dests[k].path = paths[k];
                dests[k].in_place = false;
                continue;
            }
            if (!prepare_output(paths[k], input, opts.replace, &dests[k], &err)) return fail(h, err);
        }
    }

    const int64_t total = static_cast<int64_t>(parts.size());
    {
        const int threads = thread_count(opts, parts.size());
        Pool pool(*h->doc, parts, opts.write, to_disk ? &dests : nullptr, opts.replace, threads > 1 ? threads : 0);
        for (size_t k = 0; k < parts.size(); k++) {
            Slot s;
            pool.take(k, &s);
            if (!s.ok) return fail(h, s.err);
            quirecut_file &f = list->files[k];
            f.first = parts[k].pages.front();
            f.last = parts[k].pages.back();
            f.pages = static_cast<int32_t>(parts[k].pages.size());
            f.size = s.size;
            if (to_disk) {
                // place_temp consumes the new file, placed or not.
                if (dests[k].in_place ? !write_in_place(dests[k].path, s.bytes, input, &err)
                                      : !place_temp(std::move(s.temp), dests[k].path, opts.replace, input, &err))
                    return fail(h, err);
                f.path = dup_text(paths[k]);
            } else {
                f.data = std::malloc(s.bytes.empty() ? 1 : s.bytes.size());
                if (f.data == nullptr) throw std::bad_alloc();
                if (!s.bytes.empty()) std::memcpy(f.data, s.bytes.data(), s.bytes.size());
            }
            f.name = dup_text(names[k]);
            if (parts[k].titled) f.title = dup_text(parts[k].info.title);
            list->count = k + 1;
            if (opts.progress != nullptr && opts.progress(opts.progress_user, static_cast<int64_t>(k) + 1, total) != 0)
                return fail(h, Status::cancelled, "Cancelled by the progress callback after %zu of %zu files", k + 1,
                            parts.size());
        }
    }
    if (to_disk && opts.clean_stale && !remove_stale(dir, tmpl, dflt, h->stem, total, names, input, &err))
        return fail(h, err);
    return QUIRECUT_OK;
}

}  // namespace quirecut::docapi

using namespace quirecut::docapi;
namespace product = quirecut::product;

namespace {

// Runs a multi-file export's body; nothing escapes. *written is a list
// after every call on a handle (empty when the call failed before its
// first part), unless memory ran out for the list itself.
quirecut_status guarded(quirecut_doc *h, quirecut_file_list **written, auto body) {
    if (written != nullptr) *written = nullptr;
    const quirecut_status s = quirecut::docapi::guarded(h, body);
    if (h != nullptr && written != nullptr && *written == nullptr)
        *written = static_cast<quirecut_file_list *>(std::calloc(1, sizeof(quirecut_file_list)));
    return s;
}

// The checks every multi-file operation starts with.
bool start(quirecut_doc *h, const quirecut_write_options *opts, Options *o) {
    Error err;
    if (!h->doc && !h->on_demand_file) {
        fail(h, Status::bad_argument, "No document is open");
        return false;
    }
    if (!load_whole(h, &err)) {
        fail(h, err);
        return false;
    }
    if (!read_options(opts, o, &err)) {
        fail(h, err);
        return false;
    }
    return true;
}

Part range_part(int32_t first, int32_t last, int64_t number) {
    Part p;
    p.pages.reserve(static_cast<size_t>(last - first + 1));
    for (int32_t q = first; q <= last; q++) p.pages.push_back(q);
    p.info.number = number;
    p.info.first = first;
    p.info.last = last;
    return p;
}

// The written size of pages first..last, or false with err.
bool measure(const product::Document &doc, int32_t first, int32_t last, const product::WriteOptions &wo,
             uint64_t *size, Error *err) {
    std::vector<int32_t> pages;
    for (int32_t q = first; q <= last; q++) pages.push_back(q);
    std::vector<uint8_t> bytes;
    if (!doc.write(pages, wo, &bytes, err)) return false;
    *size = bytes.size();
    return true;
}

}  // namespace

extern "C" {

quirecut_status quirecut_doc_split(quirecut_doc *doc, int32_t every, const char *out_dir,
                                   const quirecut_write_options *opts, quirecut_file_list **written) {
    return guarded(doc, written, [&]() -> quirecut_status {
        Options o;
        if (!start(doc, opts, &o)) return static_cast<quirecut_status>(doc->error.status);
        if (every < 1) return fail(doc, Status::bad_argument, "Pages per file must be at least 1, not %d", every);
        const int32_t n = doc->doc->page_count();
        std::vector<Part> parts;
        int64_t k = 1;
        for (int32_t first = 1; first <= n; k++) {
            const int32_t last = n - first < every ? n : first + every - 1;
            parts.push_back(range_part(first, last, k));
            if (last == n) break;
            first = last + 1;
        }
        return run_parts(doc, std::move(parts), every == 1 ? DefaultName::pages : DefaultName::chunks, out_dir, o,
                         written);
    });
}

quirecut_status quirecut_doc_split_outline(quirecut_doc *doc, int level, const char *out_dir,
                                           const quirecut_write_options *opts, quirecut_file_list **written) {
    return guarded(doc, written, [&]() -> quirecut_status {
        Options o;
        if (!start(doc, opts, &o)) return static_cast<quirecut_status>(doc->error.status);
        if (level < 1) return fail(doc, Status::bad_argument, "Outline level must be at least 1, not %d", level);
        const int32_t n = doc->doc->page_count();
        // Each item of the level or above starts a part at its page; an
        // item on a page at or before the current part's start (several
        // items on one page, or one pointing back) adds no part.
        struct Start {
            int32_t page;
            std::string title;
        };
        std::vector<Start> starts;
        bool any = false;
        for (const product::OutlineEntry &e : doc->doc->outline()) {
            if (e.level > level || e.page < 1 || e.page > n) continue;
            any = true;
            if (!starts.empty() && e.page <= starts.back().page) continue;
            starts.push_back(Start{e.page, e.title});
        }
        if (!any)
            return fail(doc, Status::no_outline, "'%s' has no outline items at level %d or above that show a page",
                        doc->name.c_str(), level);
        std::vector<Part> parts;
        int64_t k = 1;
        if (starts.front().page > 1) {
            parts.push_back(range_part(1, starts.front().page - 1, k++));
        }
        for (size_t i = 0; i < starts.size(); i++, k++) {
            const int32_t last = i + 1 < starts.size() ? starts[i + 1].page - 1 : n;
            Part p = range_part(starts[i].page, last, k);
            p.info.title = starts[i].title;
            p.titled = true;
            parts.push_back(std::move(p));
        }
        return run_parts(doc, std::move(parts), DefaultName::outline, out_dir, o, written);
    });
}

quirecut_status quirecut_doc_split_size(quirecut_doc *doc, uint64_t max_bytes, const char *out_dir,
                                        const quirecut_write_options *opts, quirecut_file_list **written) {
    return guarded(doc, written, [&]() -> quirecut_status {
        Options o;
        if (!start(doc, opts, &o)) return static_cast<quirecut_status>(doc->error.status);
        if (max_bytes == 0) return fail(doc, Status::bad_argument, "The size limit must be at least 1 byte");
        const product::Document &d = *doc->doc;
        const int32_t n = d.page_count();
        Error err;
        std::vector<Part> parts;
        int64_t k = 1;
        // Greedy packing: each part takes the most consecutive pages whose
        // output fits. A written size grows with the pages it holds, so the
        // longest fitting run is found by doubling the run, then halving
        // the gap between the longest run that fits and the shortest that
        // does not; a single page over the limit is a part of its own.
        for (int32_t first = 1; first <= n; k++) {
            int32_t fit = first;  // the longest run known to fit ends here (or the page alone)
            uint64_t size = 0;
            if (!measure(d, first, first, o.write, &size, &err)) return fail(doc, err);
            if (size <= max_bytes) {
                int32_t over = -1;  // a run known not to fit ends here
                for (int64_t step = 1; fit < n;) {
                    const int32_t probe = static_cast<int32_t>(std::min<int64_t>(n, int64_t{fit} + step));
                    if (!measure(d, first, probe, o.write, &size, &err)) return fail(doc, err);
                    if (size > max_bytes) {
                        over = probe;
                        break;
                    }
                    fit = probe;
                    step *= 2;
                }
                while (over > fit + 1) {
                    const int32_t mid = fit + (over - fit) / 2;
                    if (!measure(d, first, mid, o.write, &size, &err)) return fail(doc, err);
                    (size > max_bytes ? over : fit) = mid;
                }
            }
            parts.push_back(range_part(first, fit, k));
            first = fit + 1;
        }
        return run_parts(doc, std::move(parts), DefaultName::chunks, out_dir, o, written);
    });
}

quirecut_status quirecut_doc_split_parts(quirecut_doc *doc, const quirecut_part *parts, size_t count,
                                         const char *out_dir, const quirecut_write_options *opts,
                                         quirecut_file_list **written) {
    return guarded(doc, written, [&]() -> quirecut_status {
        Options o;
        if (!start(doc, opts, &o)) return static_cast<quirecut_status>(doc->error.status);
        if (parts == nullptr && count > 0) return fail(doc, Status::bad_argument, "NULL part list");
        if (count == 0) return fail(doc, Status::bad_page, "No parts given");
        const int32_t n = doc->doc->page_count();
        std::vector<Part> list;
        list.reserve(count);
        // Every page of every part is checked before the first is written.
        for (size_t i = 0; i < count; i++) {
            const quirecut_part &q = parts[i];
            if (q.count == 0) return fail(doc, Status::bad_page, "Part %zu has no pages", i + 1);
            if (q.pages == nullptr) return fail(doc, Status::bad_argument, "Part %zu has a NULL page list", i + 1);
            if (q.count > static_cast<size_t>(INT32_MAX))
                return fail(doc, Status::bad_argument, "Part %zu lists too many pages", i + 1);
            Part p;
            p.pages.assign(q.pages, q.pages + q.count);
            for (int32_t pg : p.pages)
                if (pg < 1 || pg > n)
                    return fail(doc, Status::bad_page, "Page %d of part %zu is out of range (document has %d pages)", pg,
                                i + 1, n);
            p.info.number = static_cast<int64_t>(i) + 1;
            p.info.first = p.pages.front();
            p.info.last = p.pages.back();
            if (q.title != nullptr) {
                p.info.title = q.title;
                p.titled = true;
            }
            list.push_back(std::move(p));
        }
        return run_parts(doc, std::move(list), DefaultName::chunks, out_dir, o, written);
    });
}

quirecut_status quirecut_split_directory(const char *dir, const char *name_template, const char *input_path,
                                         int64_t count, int earlier_split, char **message) {
    if (message != nullptr) *message = nullptr;
    try {
        Error err;
        auto failed = [&]() {
            if (message != nullptr) *message = dup_text(err.message);
            return static_cast<quirecut_status>(err.status);
        };
        if (dir == nullptr || *dir == '\0' || name_template == nullptr || *name_template == '\0' || count < 0) {
            err.fail(Status::bad_argument, "NULL or empty directory or name template, or a negative count");
            return failed();
        }
        const std::string d = dir, tmpl = name_template;
        const std::string stem = input_path != nullptr ? input_stem(input_path) : "document";
        if (earlier_split == QUIRECUT_EARLIER_SPLIT_REFUSE) {
            if (!refuse_earlier_split(d, &tmpl, DefaultName::chunks, stem, count, &err)) return failed();
        } else if (earlier_split == QUIRECUT_EARLIER_SPLIT_REPLACE) {
            bool numbered = false;
            if (!has_part_number(&tmpl, DefaultName::chunks, count, &err, &numbered)) return failed();
            InputId input;
            struct stat st;
            if (input_path != nullptr && ::stat(input_path, &st) == 0) input = InputId{true, st.st_dev, st.st_ino};
            if (numbered && !remove_stale(d, &tmpl, DefaultName::chunks, stem, count, {}, input, &err)) return failed();
        } else if (earlier_split != QUIRECUT_EARLIER_SPLIT_IGNORE) {
            err.fail(Status::bad_argument, "Unknown earlier_split value %d", earlier_split);
            return failed();
        }
        return QUIRECUT_OK;
    } catch (const std::bad_alloc &) {
        return QUIRECUT_E_NO_MEMORY;
    } catch (...) {
        return QUIRECUT_E_INTERNAL;
    }
}

}  // extern "C"

namespace quirecut::docapi {

quirecut_status split_own_parts(quirecut_doc *h, std::vector<Part> parts, const char *out_dir,
                                const quirecut_write_options *opts, quirecut_file_list **written) {
    return ::guarded(h, written, [&]() -> quirecut_status {
        Options o;
        if (!::start(h, opts, &o)) return static_cast<quirecut_status>(h->error.status);
        if (parts.empty()) return fail(h, Status::bad_page, "No parts given");
        return run_parts(h, std::move(parts), DefaultName::chunks, out_dir, o, written);
    });
}

}  // namespace quirecut::docapi
