// Single outputs of the document library: the listed pages (extract) or
// every page but the listed ones (remove), written by the product to a
// path or a descriptor as they are made (TargetSink), or into memory and
// then to a buffer of the caller's (or, cut from a file read on demand,
// to a descriptor, a FIFO or a device).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "docapi/docapi.hpp"
#include "limits.hpp"
#include "product/threads.hpp"

using namespace quirecut::docapi;

namespace {

// The common checks of extract and remove.
quirecut_status check_call(quirecut_doc *h, const int32_t *pages, size_t count, const quirecut_target *target) {
    if (!h->doc && !h->on_demand_file) return fail(h, Status::bad_argument, "No document is open");
    if (pages == nullptr && count > 0) return fail(h, Status::bad_argument, "NULL page list");
    if (count > static_cast<size_t>(INT32_MAX)) return fail(h, Status::bad_argument, "Too many pages listed");
    if (target == nullptr) return fail(h, Status::bad_argument, "NULL output target");
    // A C caller may store any int in the enum; it is read as an int, since
    // C++ gives an enum object holding another value no defined meaning.
    static_assert(sizeof(quirecut_target_kind) == sizeof(int));
    int kind;
    std::memcpy(&kind, &target->kind, sizeof kind);
    switch (kind) {
        case QUIRECUT_TO_PATH:
            if (target->path == nullptr) return fail(h, Status::bad_argument, "NULL output path");
            break;
        case QUIRECUT_TO_FD:
            if (target->fd < 0) return fail(h, Status::bad_argument, "Invalid file descriptor %d", target->fd);
            break;
        case QUIRECUT_TO_MEMORY: break;
        default: return fail(h, Status::bad_argument, "Unknown output target kind %d", kind);
    }
    return QUIRECUT_OK;
}

quirecut_status write_target(quirecut_doc *h, const std::vector<int32_t> &pages, const Options &opts,
                             quirecut_target *target) {
    const InputId input{h->has_id, h->dev, h->ino};
    Error err;
    target->size = 0;
    if (target->kind == QUIRECUT_TO_MEMORY) target->data = nullptr;
    // A path that cannot be written, or a descriptor that is the input, is
    // refused before the work.
    OutputDest dest;
    if (target->kind == QUIRECUT_TO_PATH && !prepare_output(target->path, input, opts.replace, &dest, &err))
        return fail(h, err);
    if (target->kind == QUIRECUT_TO_FD && !check_output_fd(target->fd, input, h->name, &err)) return fail(h, err);
    std::vector<uint8_t> bytes;
    quirecut::product::WriteOptions wo = opts.write;
    wo.threads = output_threads(opts);
    // A file read on demand may send the output back to the whole file
    // midway, or turn out to have changed once the output is made: only a
    // new file not yet placed takes its bytes as they are made (dropped
    // unplaced, it goes); a descriptor, a FIFO, a device and memory get
    // them once the output is made.
    bool whole = !h->on_demand_file;
    if (h->on_demand_file && target->kind == QUIRECUT_TO_PATH && !dest.in_place) {
        {
            TargetSink sink(*target, dest, opts.replace, input);
            if (h->on_demand_file->write(pages, wo, &sink, &err, &whole)) {
                if (!sink.finish(&err)) return fail(h, err);
                target->size = sink.size();
                return QUIRECUT_OK;
            }
        }
        if (!whole) return fail(h, err);
    } else if (h->on_demand_file && !h->on_demand_file->write(pages, wo, &bytes, &err, &whole) && !whole) {
        return fail(h, err);
    }
    if (whole) {
        if (!load_whole(h, &err)) return fail(h, err);
        // A file or a descriptor takes the bytes as they are made.
        if (target->kind != QUIRECUT_TO_MEMORY) {
            TargetSink sink(*target, dest, opts.replace, input);
            if (!h->doc->write(pages, wo, &sink, &err) || !sink.finish(&err)) return fail(h, err);
            target->size = sink.size();
            return QUIRECUT_OK;
        }
        if (!h->doc->write(pages, wo, &bytes, &err)) return fail(h, err);
    }
    if (!deliver_output(target, dest, bytes, opts.replace, input, &err)) return fail(h, err);
    return QUIRECUT_OK;
}

}  // namespace

namespace quirecut::docapi {

int output_threads(const Options &opts) {
    const int n = opts.threads > 0 ? opts.threads : quirecut::product::scan_threads();
    return std::min(n, quirecut::split_max_threads);
}

namespace {

// Before a new or regular file at path gets `size` bytes: its file
// system must have room for them (the file is written whole under another
// name before it replaces one). A FIFO, a device or any other file is
// written in place and not asked.
bool check_target_space(const std::string &path, uint64_t size, Error *err) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return !S_ISREG(st.st_mode) || check_free_space(path, size, "the output", err);
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return check_free_space(dir, size, "the output", err);
}

}  // namespace

TargetSink::TargetSink(const quirecut_target &target, const OutputDest &dest, bool replace, const InputId &input)
    : kind_(target.kind),
      target_fd_(target.fd),
      target_path_(target.kind == QUIRECUT_TO_PATH && target.path != nullptr ? target.path : ""),
      dest_(dest),
      replace_(replace),
      input_(input) {}

TargetSink::~TargetSink() {
    if (in_place_fd_ >= 0) (void)::close(in_place_fd_);
}

bool TargetSink::write(std::span<const uint8_t> head, std::span<const uint8_t> tail, bool last, Error *err) {
    const uint64_t n = head.size() + tail.size();
    if (!opened_ && kind_ == QUIRECUT_TO_PATH) {
        if (!check_target_space(target_path_, last ? n : std::max<uint64_t>(floor_, n), err)) return false;
        if (dest_.in_place ? !open_in_place(dest_.path, input_, &in_place_fd_, err)
                           : !open_temp(dest_.path, replace_, &temp_, err))
            return false;
    }
    opened_ = true;
    bool ok;
    if (kind_ == QUIRECUT_TO_FD) ok = write_fd_pair(target_fd_, head, tail, err);
    else if (dest_.in_place) ok = write_in_place_bytes(in_place_fd_, dest_.path, head, tail, err);
    else ok = write_temp_bytes(&temp_, dest_.path, head, tail, err);
    if (ok) size_ += n;
    return ok;
}

bool TargetSink::finish(Error *err) {
    if (kind_ != QUIRECUT_TO_PATH) return true;
    if (dest_.in_place) {
        const int fd = in_place_fd_;
        in_place_fd_ = -1;
        return close_in_place(fd, dest_.path, err);
    }
    return close_temp(&temp_, dest_.path, err) && place_temp(std::move(temp_), dest_.path, replace_, input_, err);
}

bool deliver_output(quirecut_target *target, const OutputDest &dest, const std::vector<uint8_t> &bytes, bool replace,
                    const InputId &input, Error *err) {
    switch (target->kind) {
        case QUIRECUT_TO_PATH:
            if (!check_target_space(target->path, bytes.size(), err)) return false;
            if (!write_output(dest, bytes, replace, input, err)) return false;
            break;
        case QUIRECUT_TO_FD:
            if (!write_fd(target->fd, bytes, err)) return false;
            break;
        case QUIRECUT_TO_MEMORY: {
            void *p = std::malloc(bytes.empty() ? 1 : bytes.size());
            if (p == nullptr) return err->fail(Status::out_of_memory, "Out of memory");
            if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
            target->data = p;
            break;
        }
    }
    target->size = bytes.size();
    return true;
}

}  // namespace quirecut::docapi

extern "C" {

quirecut_status quirecut_doc_extract(quirecut_doc *doc, const int32_t *pages, size_t count,
                                     const quirecut_write_options *opts, quirecut_target *target) {
    return guarded(doc, [&]() -> quirecut_status {
        if (quirecut_status s = check_call(doc, pages, count, target); s != QUIRECUT_OK) return s;
        Options o;
        Error err;
        if (!read_options(opts, &o, &err)) return fail(doc, err);
        if (count == 0) return fail(doc, Status::bad_page, "No pages selected");
        const std::vector<int32_t> list(pages, pages + count);
        return write_target(doc, list, o, target);
    });
}

quirecut_status quirecut_doc_remove(quirecut_doc *doc, const int32_t *pages, size_t count,
                                    const quirecut_write_options *opts, quirecut_target *target) {
    return guarded(doc, [&]() -> quirecut_status {
        if (quirecut_status s = check_call(doc, pages, count, target); s != QUIRECUT_OK) return s;
        Options o;
        Error err;
        if (!read_options(opts, &o, &err)) return fail(doc, err);
        if (!load_whole(doc, &err)) return fail(doc, err);
        const int32_t n = doc->doc->page_count();
        std::vector<bool> removed(static_cast<size_t>(n) + 1, false);
        for (size_t i = 0; i < count; i++) {
            if (pages[i] < 1 || pages[i] > n)
                return fail(doc, Status::bad_page, "Page %d is out of range (document has %d pages)", pages[i], n);
            removed[static_cast<size_t>(pages[i])] = true;
        }
        std::vector<int32_t> keep;
        keep.reserve(static_cast<size_t>(n));
        for (int32_t p = 1; p <= n; p++)
            if (!removed[static_cast<size_t>(p)]) keep.push_back(p);
        if (keep.empty()) return fail(doc, Status::bad_page, "All %d pages would be removed", n);
        return write_target(doc, keep, o, target);
    });
}

}  // extern "C"
