// One batch input in a child process (see batch_worker.hpp). Relies only on
// the document library's public header, POSIX and Linux's
// PR_SET_PDEATHSIG.
#include "batch_worker.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "posix_io.hpp"
#include "quirecut_doc.h"

#if defined(__SANITIZE_ADDRESS__)
#define QUIRECUT_BATCH_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define QUIRECUT_BATCH_SANITIZED 1
#endif
#endif

namespace quirecut::cli::batch {

bool memory_limit_supported() {
#ifdef QUIRECUT_BATCH_SANITIZED
    return false;
#else
    return true;
#endif
}

namespace {

// Test hooks, named in QUIRECUT_BATCH_TEST_HOOK as comma-separated
// ACTION:FILENAME items: the child handling an input of that file name
// hangs ("hang"), crashes ("crash") or allocates memory without end
// ("alloc") before it opens the input. They stand in for inputs that make a
// library call loop, fault or grow without bound, which the library is
// built never to do, so that the parent's handling of such children can be
// tested.
std::string test_hook_for(const std::string &path) {
    const char *hooks = std::getenv("QUIRECUT_BATCH_TEST_HOOK");
    if (hooks == nullptr) return {};
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string_view all(hooks);
    while (!all.empty()) {
        size_t comma = all.find(',');
        std::string_view item = all.substr(0, comma);
        all = comma == std::string_view::npos ? std::string_view() : all.substr(comma + 1);
        size_t colon = item.find(':');
        if (colon != std::string_view::npos && item.substr(colon + 1) == name) return std::string(item.substr(0, colon));
    }
    return {};
}

// The "alloc" hook: touches 16 MiB blocks until allocation fails or the
// total passes twice the limit in force (256 MiB without one, so that a
// build without a working limit does not take the machine's memory). True
// when the limit stopped it.
bool allocate_until_refused(uint64_t limit) {
    const uint64_t cap = limit > 0 && memory_limit_supported() ? limit * 2 : uint64_t{256} << 20;
    constexpr size_t kBlock = size_t{16} << 20;
    std::vector<std::unique_ptr<char[]>> blocks;
    for (uint64_t total = 0; total < cap; total += kBlock) {
        char *p = new (std::nothrow) char[kBlock];
        if (p == nullptr) return true;
        std::memset(p, 0x5A, kBlock);
        blocks.emplace_back(p);
    }
    return false;
}

void put_u32(std::string *out, uint32_t v) {
    for (int k = 0; k < 4; k++) *out += static_cast<char>((v >> (8 * k)) & 0xFF);
}
void put_u64(std::string *out, uint64_t v) {
    for (int k = 0; k < 8; k++) *out += static_cast<char>((v >> (8 * k)) & 0xFF);
}
void put_text(std::string *out, std::string_view s) {
    put_u32(out, static_cast<uint32_t>(s.size()));
    out->append(s);
}

class Cursor {
public:
    explicit Cursor(std::string_view s) : s_(s) {}
    bool u32(uint32_t *v) {
        if (s_.size() - pos_ < 4) return false;
        *v = 0;
        for (int k = 0; k < 4; k++) *v |= uint32_t{static_cast<unsigned char>(s_[pos_ + k])} << (8 * k);
        pos_ += 4;
        return true;
    }
    bool u64(uint64_t *v) {
        if (s_.size() - pos_ < 8) return false;
        *v = 0;
        for (int k = 0; k < 8; k++) *v |= uint64_t{static_cast<unsigned char>(s_[pos_ + k])} << (8 * k);
        pos_ += 8;
        return true;
    }
    bool text(std::string *t) {
        uint32_t n;
        if (!u32(&n) || s_.size() - pos_ < n) return false;
        t->assign(s_.substr(pos_, n));
        pos_ += n;
        return true;
    }
    bool done() const { return pos_ == s_.size(); }

private:
    std::string_view s_;
    size_t pos_ = 0;
};

constexpr uint32_t kMagic = 0x31424351;     // "QCB1"
constexpr uint32_t kJobMagic = 0x314A4351;  // "QCJ1"

void apply_limits(const Settings &s) {
    if (s.memory_limit > 0 && memory_limit_supported()) {
        struct rlimit rl;
        rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(s.memory_limit);
        setrlimit(RLIMIT_AS, &rl);
    }
}

// A library failure on the handle as a result.
void set_failure(quirecut_doc *doc, quirecut_status st, WorkResult *r) {
    r->status = st;
    r->code = status_code(st);
    const char *msg = doc != nullptr ? quirecut_doc_error(doc) : nullptr;
    r->message = msg != nullptr && *msg != '\0' ? msg : quirecut_status_name(st);
}

// The words of what reading the input mended, once the work is done (a
// stream's /Length is checked when an output reads it).
void note_repairs(const quirecut_doc *doc, WorkResult *r) {
    const uint32_t bits = quirecut_doc_repairs(doc);
    for (uint32_t bit = 1; bit != 0; bit <<= 1)
        if (const char *name = (bits & bit) != 0 ? quirecut_repair_name(bit) : nullptr) r->repaired.push_back(name);
}

void do_work(const Settings &s, const Input &in, const Placement &place, const std::string &staging,
             WorkResult *r) {
    std::unique_ptr<quirecut_doc, decltype(&quirecut_doc_free)> doc(quirecut_doc_new(), quirecut_doc_free);
    if (!doc) {
        r->status = QUIRECUT_E_NO_MEMORY;
        r->code = status_code(r->status);
        r->message = "Out of memory";
        return;
    }
    quirecut_open_options oo;
    quirecut_open_options_init(&oo);
    if (s.have_password) oo.password = s.password.c_str();
    oo.strict = s.strict ? 1 : 0;
    // An extract reads only the parts of the file its pages need.
    oo.on_demand = s.op == Op::extract ? 1 : 0;
    quirecut_status st = quirecut_doc_open_file(doc.get(), in.path.c_str(), &oo);
    // Also after a failure: a strict open names the repairs it refused.
    struct Noted {
        quirecut_doc *doc;
        WorkResult *r;
        ~Noted() { note_repairs(doc, r); }
    } noted{doc.get(), r};
    if (st != QUIRECUT_OK) return set_failure(doc.get(), st, r);
    const int32_t page_count = quirecut_doc_page_count(doc.get());
    r->pages = page_count;

    quirecut_write_options wo;
    quirecut_write_options_init(&wo);
    wo.full = s.full ? 1 : 0;
    wo.object_streams = s.object_streams;
    wo.document_data = s.document_data ? 1 : 0;
    // The staging directory is private and empty: nothing to refuse there.
    wo.overwrite = QUIRECUT_OVERWRITE_REPLACE;
    // The batch runs its inputs in parallel; each one uses one thread.
    wo.threads = 1;

    if (s.op == Op::split) {
        wo.name_template = place.name.empty() ? nullptr : place.name.c_str();
        quirecut_file_list *list = nullptr;
        std::string why;
        if (s.modes.any())
            st = split_by_modes(doc.get(), s.modes, staging.c_str(), &wo, &list, &why);
        else if (s.outline_level > 0)
            st = quirecut_doc_split_outline(doc.get(), s.outline_level, staging.c_str(), &wo, &list);
        else if (s.max_size > 0)
            st = quirecut_doc_split_size(doc.get(), s.max_size, staging.c_str(), &wo, &list);
        else
            st = quirecut_doc_split(doc.get(), s.every, staging.c_str(), &wo, &list);
        std::unique_ptr<quirecut_file_list, decltype(&quirecut_file_list_free)> owned(list, quirecut_file_list_free);
        if (st != QUIRECUT_OK && !why.empty()) {
            // Parts the document cannot give: the tool's message.
            r->status = st;
            r->code = status_code(st);
            r->message = why;
            return;
        }
        if (st != QUIRECUT_OK) return set_failure(doc.get(), st, r);
        if (list != nullptr)
            for (size_t i = 0; i < list->count; i++)
                r->files.push_back({list->files[i].name != nullptr ? list->files[i].name : "", list->files[i].size});
        return;
    }

    std::vector<int32_t> list, rotations;
    std::string bad_pages;
    // The pages of the selection and, with --rotate, their rotations.
    auto select = [&](int32_t count) {
        if (!parse_page_selection(s.pages_text, count, &list, &bad_pages)) return false;
        rotations.assign(list.size(), 0);
        return s.rotates.empty() || apply_rotate_options(s.rotates, &rotations, &bad_pages);
    };
    if (!select(page_count)) {
        r->status = QUIRECUT_E_BAD_PAGE;
        r->code = status_code(r->status);
        r->message = bad_pages;
        return;
    }
    if (::mkdir(staging.c_str(), 0777) != 0 && errno != EEXIST) {
        r->status = QUIRECUT_E_WRITE;
        r->code = status_code(r->status);
        r->message = "cannot create " + staging + ": " + std::strerror(errno);
        return;
    }
    const std::string target_path = staging + "/" + place.file;
    quirecut_target target{};
    target.kind = QUIRECUT_TO_PATH;
    target.path = target_path.c_str();
    auto cut = [&] {
        if (s.op == Op::extract && !s.rotates.empty()) {
            // Rotated pages are written by the assembling call, as the
            // tool's extract --rotate writes them.
            quirecut_assemble_item item{};
            item.doc = doc.get();
            item.pages = list.data();
            item.count = list.size();
            item.rotations = rotations.data();
            return quirecut_doc_assemble(doc.get(), &item, 1, &wo, &target);
        }
        return s.op == Op::extract ? quirecut_doc_extract(doc.get(), list.data(), list.size(), &wo, &target)
                                   : quirecut_doc_remove(doc.get(), list.data(), list.size(), &wo, &target);
    };
    st = cut();
    // Read on demand, the file was counted by its page tree root's /Count;
    // read whole, it may number its pages otherwise (a wrong /Count): the
    // selection is then read again with the pages found.
    if (st == QUIRECUT_E_BAD_PAGE && quirecut_doc_page_count(doc.get()) != page_count) {
        r->pages = quirecut_doc_page_count(doc.get());
        if (!select(static_cast<int32_t>(r->pages))) {
            r->status = QUIRECUT_E_BAD_PAGE;
            r->code = status_code(r->status);
            r->message = bad_pages;
            return;
        }
        st = cut();
    }
    if (st != QUIRECUT_OK) return set_failure(doc.get(), st, r);
    r->files.push_back({place.file, target.size});
}

}  // namespace

std::string status_code(int status) {
    quirecut_status st;
    static_assert(sizeof st == sizeof status);
    std::memcpy(&st, &status, sizeof st);
    return quirecut_status_code(st);
}

std::string encode_result(const WorkResult &r) {
    std::string out;
    put_u32(&out, kMagic);
    put_u32(&out, static_cast<uint32_t>(r.status));
    put_text(&out, r.code);
    put_text(&out, r.message);
    put_u64(&out, static_cast<uint64_t>(r.pages));
    put_u32(&out, static_cast<uint32_t>(r.files.size()));
    for (const OutputFile &f : r.files) {
        put_text(&out, f.name);
        put_u64(&out, f.bytes);
    }
    put_u32(&out, static_cast<uint32_t>(r.repaired.size()));
    for (const std::string &word : r.repaired) put_text(&out, word);
    return out;
}

bool decode_result(std::string_view bytes, WorkResult *r) {
    Cursor c(bytes);
    uint32_t magic, status, count;
    uint64_t pages;
    WorkResult out;
    if (!c.u32(&magic) || magic != kMagic || !c.u32(&status) || !c.text(&out.code) || !c.text(&out.message) ||
        !c.u64(&pages) || !c.u32(&count))
        return false;
    out.status = static_cast<int>(status);
    out.pages = static_cast<int64_t>(pages);
    for (uint32_t i = 0; i < count; i++) {
        OutputFile f;
        if (!c.text(&f.name) || !c.u64(&f.bytes)) return false;
        out.files.push_back(std::move(f));
    }
    if (!c.u32(&count)) return false;
    for (uint32_t i = 0; i < count; i++) {
        std::string word;
        if (!c.text(&word)) return false;
        out.repaired.push_back(std::move(word));
    }
    if (!c.done()) return false;
    *r = std::move(out);
    return true;
}

std::string encode_job(const Job &j) {
    std::string out;
    put_u32(&out, kJobMagic);
    put_text(&out, j.input);
    put_text(&out, j.place.dir);
    put_text(&out, j.place.name);
    put_text(&out, j.place.file);
    put_text(&out, j.staging);
    return out;
}

bool decode_job(std::string_view bytes, Job *j) {
    Cursor c(bytes);
    uint32_t magic;
    Job out;
    if (!c.u32(&magic) || magic != kJobMagic || !c.text(&out.input) || !c.text(&out.place.dir) ||
        !c.text(&out.place.name) || !c.text(&out.place.file) || !c.text(&out.staging) || !c.done())
        return false;
    *j = std::move(out);
    return true;
}

std::string frame(std::string_view payload) {
    std::string out;
    put_u32(&out, static_cast<uint32_t>(payload.size()));
    out.append(payload);
    return out;
}

bool take_frame(std::string *buffer, std::string *payload) {
    Cursor c(*buffer);
    uint32_t n;
    if (!c.u32(&n) || buffer->size() - 4 < n) return false;
    payload->assign(*buffer, 4, n);
    buffer->erase(0, size_t{4} + n);
    return true;
}

namespace {

// Reads exactly n bytes; false at the end of the pipe or on an error.
bool read_exact(int fd, char *out, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t got = read_some(fd, out + done, n - done);
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// The CPU time limit of the next job: the time used so far plus the
// wall-clock limit, so that each job, not the worker's life, is limited.
void limit_cpu_for_job(const Settings &s) {
    if (s.timeout <= 0) return;
    struct rusage ru;
    struct rlimit rl;
    if (getrusage(RUSAGE_SELF, &ru) != 0 || getrlimit(RLIMIT_CPU, &rl) != 0) return;
    const rlim_t used = static_cast<rlim_t>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + 1;
    rl.rlim_cur = used + static_cast<rlim_t>(s.timeout) + 5;
    if (rl.rlim_max != RLIM_INFINITY && rl.rlim_cur > rl.rlim_max) rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_CPU, &rl);
}

WorkResult run_job(const Settings &settings, const Job &job) {
    WorkResult r;
    Input input;
    input.path = job.input;
    const std::string hook = test_hook_for(input.path);
    if (hook == "hang") {
        for (;;) pause();
    } else if (hook == "crash") {
        raise(SIGSEGV);
    } else if (hook == "alloc" && allocate_until_refused(settings.memory_limit)) {
        r.status = QUIRECUT_E_NO_MEMORY;
        r.code = status_code(r.status);
        r.message = "the memory limit stopped " + input.path;
        return r;
    }
    try {
        do_work(settings, input, job.place, job.staging, &r);
    } catch (const std::bad_alloc &) {
        r = WorkResult{};
        r.status = QUIRECUT_E_NO_MEMORY;
        r.code = status_code(r.status);
        r.message = "Out of memory";
    }
    return r;
}

}  // namespace

bool earlier_split(const Settings &s, const Placement &place, const std::string &input, const std::string &final_dir,
                   size_t files, int mode, std::string *code, std::string *message) {
    // The library's default names, as templates.
    const char *naming = !place.name.empty()    ? place.name.c_str()
                         : s.outline_level > 0  ? "{index}-{title}.pdf"
                         : s.every == 1 && s.max_size == 0 && !s.modes.any() ? "page_%03d.pdf"
                                                           : "split_%03d.pdf";
    char *text = nullptr;
    const quirecut_status st = quirecut_split_directory(final_dir.c_str(), naming, input.c_str(),
                                                        static_cast<int64_t>(files), mode, &text);
    if (st == QUIRECUT_OK) return true;
    *code = status_code(st);
    *message = text != nullptr ? text : quirecut_status_name(st);
    quirecut_free(text);
    return false;
}

void run_worker(const Settings &settings, int job_fd, int result_fd) {
    // Die with the parent: a worker left behind by a killed batch must not
    // go on writing into the staging area of the next run.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    apply_limits(settings);
    for (;;) {
        char head[4];
        if (!read_exact(job_fd, head, 4)) _exit(0);  // no more work
        uint32_t n = 0;
        for (int k = 0; k < 4; k++) n |= uint32_t{static_cast<unsigned char>(head[k])} << (8 * k);
        if (n > (uint32_t{1} << 24)) _exit(5);
        std::string payload(n, '\0');
        Job job;
        if (!read_exact(job_fd, payload.data(), n) || !decode_job(payload, &job)) _exit(5);
        limit_cpu_for_job(settings);
        std::string bytes;
        try {
            bytes = frame(encode_result(run_job(settings, job)));
        } catch (...) {
            _exit(3);
        }
        if (!write_all(result_fd, bytes)) _exit(4);
    }
}

}  // namespace quirecut::cli::batch
