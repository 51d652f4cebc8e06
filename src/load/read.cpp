// Phase 2 of the load: the whole input file is read into memory with one
// allocation.
//
// The file is read, not mapped: a mapping of a file that another process
// truncates kills the reader with SIGBUS at its next access, and a library
// cannot guard against that without a signal handler of its own. A large
// file is read into an anonymous mapping that asks for transparent huge
// pages (one 2 MiB page where the system allows it, instead of 512 of
// 4 KiB, each zeroed, charged and later unmapped on its own) and is
// populated in one call (MADV_POPULATE_WRITE) instead of one fault per page
// as the copy first touches them; on a kernel without either advice the
// read faults the pages in. When the caller lends threads (the document
// library does, the nine exported functions do not), a file of 16 MiB and
// more is read in pieces on them instead, each thread faulting in its own
// small pages (asking for huge pages there measured slower).
//
// The file is opened without blocking so that a FIFO without a writer cannot
// hang the caller; its length is taken by seeking to the end, as for any
// stream, so a FIFO, a socket or a terminal reports -1 and /dev/zero 0, both
// refused as too short.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "error.hpp"
#include "load/phases.hpp"

namespace quirecut {

namespace {

// Closes the descriptor when the read phase is left on any path.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads exactly n bytes; false on any error or early end of file.
bool read_all(int fd, uint8_t *dst, int64_t n) {
    int64_t done = 0;
    while (done < n) {
        int64_t chunk = n - done;
        if (chunk > (int64_t{1} << 30)) chunk = int64_t{1} << 30;
        ssize_t got = ::read(fd, dst + done, static_cast<size_t>(chunk));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += got;
    }
    return true;
}

// Files from this size up are read into a populated anonymous mapping;
// below it the heap serves as well.
constexpr int64_t mapped_read_min = int64_t{4} << 20;
// Files from this size up are read in pieces of parallel_read_piece bytes
// on the threads a caller lends (LoadOptions::scan_run): each thread then
// takes the page faults of its own pieces.
constexpr int64_t parallel_read_min = int64_t{16} << 20;
constexpr int64_t parallel_read_piece = int64_t{8} << 20;

// A buffer of n bytes for the file's bytes, or null; populated when it is
// mapped and `populate` is set.
FileBytes file_buffer(int64_t n, bool populate = true) {
    if (n >= mapped_read_min) {
        void *p = ::mmap(nullptr, static_cast<size_t>(n), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) {
            if (populate) {
                ::madvise(p, static_cast<size_t>(n), MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE  // Linux 5.14; not in WebAssembly's libc
                ::madvise(p, static_cast<size_t>(n), MADV_POPULATE_WRITE);
#endif
            }
            return FileBytes(static_cast<uint8_t *>(p), FileBytesFree{static_cast<size_t>(n)});
        }
    }
    return FileBytes(new uint8_t[static_cast<size_t>(n)]);  // throws std::bad_alloc ("Out of memory")
}

// Reads the n bytes of the file into dst in pieces on the threads opts
// lends; false when any piece fails (errno set) or the file ends early
// (errno 0).
bool read_in_pieces(int fd, uint8_t *dst, int64_t n, const LoadOptions &opts) {
    const int32_t pieces = static_cast<int32_t>((n + parallel_read_piece - 1) / parallel_read_piece);
    std::atomic<int> failed{0};
    load_run_pieces(&opts, pieces, [&](int32_t k) {
        int64_t at = static_cast<int64_t>(k) * parallel_read_piece;
        const int64_t end = at + parallel_read_piece < n ? at + parallel_read_piece : n;
        while (at < end && failed.load(std::memory_order_relaxed) == 0) {
            const ssize_t got = ::pread(fd, dst + at, static_cast<size_t>(end - at), at);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                failed.store(got == 0 ? -1 : errno, std::memory_order_relaxed);  // -1: the file ended early
                return;
            }
            at += got;
        }
    });
    if (failed.load() != 0) errno = failed.load() == -1 ? 0 : failed.load();
    return failed.load() == 0;
}

}  // namespace

bool file_identity(int fd, FileIdentity *id) {
    *id = FileIdentity{};
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    id->known = true;
    id->dev = static_cast<uint64_t>(st.st_dev);
    id->ino = static_cast<uint64_t>(st.st_ino);
    id->size = static_cast<int64_t>(st.st_size);
    id->mtime_sec = static_cast<int64_t>(st.st_mtim.tv_sec);
    id->mtime_nsec = static_cast<int64_t>(st.st_mtim.tv_nsec);
    id->ctime_sec = static_cast<int64_t>(st.st_ctim.tv_sec);
    id->ctime_nsec = static_cast<int64_t>(st.st_ctim.tv_nsec);
    return true;
}

bool same_file_state(const FileIdentity &a, const FileIdentity &b) {
    return a.known && b.known && a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime_sec == b.mtime_sec &&
           a.mtime_nsec == b.mtime_nsec && a.ctime_sec == b.ctime_sec && a.ctime_nsec == b.ctime_nsec;
}

bool path_unchanged(const char *path, const FileIdentity &id) {
    FdCloser now{::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    FileIdentity there;
    return now.fd >= 0 && file_identity(now.fd, &there) && same_file_state(there, id);
}

void FileBytesFree::operator()(uint8_t *p) const noexcept {
    if (borrowed) return;
    if (mapped > 0) ::munmap(p, mapped);
    else delete[] p;
}

int load_read_file(const char *path, PdfDoc *doc, const LoadOptions *opts) {
    if (path == nullptr) {
        set_error("NULL input path");
        return -1;
    }
    FdCloser file{::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) {
        set_error_errno(errno, "Cannot open input file '%s'", path);
        return -1;
    }
    struct stat st;
    bool is_dir = ::fstat(file.fd, &st) == 0 && S_ISDIR(st.st_mode);
    const bool watch = opts != nullptr && opts->refuse_changed;
    FileIdentity before;
    if (watch || (opts != nullptr && opts->identity != nullptr)) file_identity(file.fd, &before);
    if (opts != nullptr && opts->identity != nullptr) *opts->identity = before;
    auto changed = [&] {
        doc->data = FileBytes();
        set_error("Input file '%s' changed while being read", path);
        return -1;
    };
    // A file read on demand before must be the one found now, unchanged.
    if (watch && opts->expect_identity != nullptr && opts->expect_identity->known &&
        !same_file_state(before, *opts->expect_identity))
        return changed();
    int64_t len = ::lseek(file.fd, 0, SEEK_END);
    ::lseek(file.fd, 0, SEEK_SET);
    if (len < 10) {
        set_error("File too short to be a valid PDF: '%s'", path);
        return -1;
    }
    // A directory reports a size but has no bytes to read. Memory for the
    // bytes running out throws std::bad_alloc ("Out of memory").
    const bool pieces = opts != nullptr && opts->scan_run && opts->scan_threads > 1 && len >= parallel_read_min;
    if (!is_dir && static_cast<uint64_t>(len) <= SIZE_MAX) doc->data = file_buffer(len, !pieces);
    errno = 0;
    if (!doc->data || !(pieces ? read_in_pieces(file.fd, doc->data.get(), len, *opts)
                               : read_all(file.fd, doc->data.get(), len))) {
        // A read that ends before the length the file had: it shrank.
        if (watch && doc->data && errno == 0) return changed();
        const int err = is_dir ? EISDIR : errno;
        doc->data = FileBytes();
        set_error_errno(err, "Failed to read input file '%s'", path);
        return -1;
    }
    doc->len = len;
    if (watch) {
        // The bytes are one version of the file only if nothing about it
        // moved meanwhile: its size and times on the descriptor read, and
        // the file its name leads to.
        FileIdentity after;
        if (!file_identity(file.fd, &after) || !same_file_state(before, after) || after.size != len ||
            !path_unchanged(path, before))
            return changed();
    }
    return 0;
}

}  // namespace quirecut
