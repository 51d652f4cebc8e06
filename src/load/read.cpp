// Phase 2 of the load: the whole input file is read into memory with one
// allocation.
//
// The file is read, not mapped: a mapping of a file that another process
// truncates kills the reader with SIGBUS at its next access, and a library
// cannot guard against that without a signal handler of its own. A large
// file is read into an anonymous mapping made with MAP_POPULATE, whose
// pages the kernel provides in one call instead of one fault per page as
// the copy first touches them.
//
// The file is opened without blocking so that a FIFO without a writer cannot
// hang the caller; its length is taken by seeking to the end, as for any
// stream, so a FIFO, a socket or a terminal reports -1 and /dev/zero 0, both
// refused as too short.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A buffer of n bytes for the file's bytes, or null.
FileBytes file_buffer(int64_t n) {
    if (n >= mapped_read_min) {
        void *p = ::mmap(nullptr, static_cast<size_t>(n), PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (p != MAP_FAILED) return FileBytes(static_cast<uint8_t *>(p), FileBytesFree{static_cast<size_t>(n)});
    }
    return FileBytes(new uint8_t[static_cast<size_t>(n)]);  // throws std::bad_alloc ("Out of memory")
}

}  // namespace

void FileBytesFree::operator()(uint8_t *p) const noexcept {
    if (mapped > 0) ::munmap(p, mapped);
    else delete[] p;
}

int load_read_file(const char *path, PdfDoc *doc) {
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
    int64_t len = ::lseek(file.fd, 0, SEEK_END);
    ::lseek(file.fd, 0, SEEK_SET);
    if (len < 10) {
        set_error("File too short to be a valid PDF: '%s'", path);
        return -1;
    }
    // A directory reports a size but has no bytes to read. Memory for the
    // bytes running out throws std::bad_alloc ("Out of memory").
    if (!is_dir && static_cast<uint64_t>(len) <= SIZE_MAX) doc->data = file_buffer(len);
    if (!doc->data || !read_all(file.fd, doc->data.get(), len)) {
        const int err = is_dir ? EISDIR : errno;
        doc->data = FileBytes();
        set_error_errno(err, "Failed to read input file '%s'", path);
        return -1;
    }
    doc->len = len;
    return 0;
}

}  // namespace quirecut
