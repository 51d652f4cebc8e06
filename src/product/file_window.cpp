/*
 * Serves a file, a caller's buffer or a caller's read function as one contiguous byte range filled
 * in on demand. One of the three open calls sets base_, size_ and one flag per block. After that,
 * need() loads the missing blocks of a range and must succeed before those bytes are read through
 * data(). The destructor releases whatever the chosen open call acquired, including the descriptor
 * left by an open() that failed partway.
 */
#include "product/file_window.hpp"

#include "product/deflate.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace quirecut::product {

FileWindow::~FileWindow() {
    // A set reader_ marks base_ as heap memory, which must go to free and not munmap; borrowed
    // bytes match neither branch and stay with the caller.
    if (base_ != nullptr && reader_ != nullptr) std::free(base_);
    else if (base_ != nullptr && !borrowed_) ::munmap(base_, static_cast<size_t>(size_));
    if (fd_ >= 0) ::close(fd_);
}

bool FileWindow::open(const char *path, bool guard) {
    // Without blocking, so that a FIFO without a writer cannot hang the caller.
    fd_ = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return false;
    struct stat st;
    if (::fstat(fd_, &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    if (st.st_size <= 0) {
        errno = EINVAL;
        return false;
    }
    size_ = st.st_size;
    guard_ = guard;
    path_ = path;
    file_identity(fd_, &identity_);
    void *p = ::mmap(nullptr, static_cast<size_t>(size_), guard ? PROT_NONE : PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return false;
    base_ = static_cast<uint8_t *>(p);
    // Rounded up so that a partial last block has its own flag: 65537 bytes give two blocks.
    present_.assign(static_cast<size_t>((size_ + block - 1) / block), 0);
    return true;
}

bool FileWindow::open_memory(const uint8_t *data, int64_t size) {
    if (data == nullptr || size <= 0) {
        errno = EINVAL;
        return false;
    }
    // Never written: with every block present, need() reads nothing.
    base_ = const_cast<uint8_t *>(data);
    size_ = size;
    borrowed_ = true;
    path_ = "<memory>";
    present_.assign(static_cast<size_t>((size_ + block - 1) / block), 1);
    return true;
}

bool FileWindow::open_reader(ReadFn read, void *ctx, int64_t size, const char *name) {
    if (read == nullptr || size <= 0 || static_cast<uint64_t>(size) > SIZE_MAX) {
        errno = EINVAL;
        return false;
    }
    void *p = std::malloc(static_cast<size_t>(size));
    if (p == nullptr) {
        errno = ENOMEM;
        return false;
    }
    base_ = static_cast<uint8_t *>(p);
    size_ = size;
    // guard_ stays false on this path, so need() never calls mprotect on heap memory.
    reader_ = read;
    reader_ctx_ = ctx;
    path_ = name != nullptr ? name : "<memory>";
    present_.assign(static_cast<size_t>((size_ + block - 1) / block), 0);
    return true;
}

bool FileWindow::unchanged() const {
    if (borrowed_) return true;
    if (reader_ != nullptr) return reader_(reader_ctx_, size_, nullptr, 0) == 0;
    FileIdentity now;
    return fd_ >= 0 && file_identity(fd_, &now) && same_file_state(now, identity_) &&
           path_unchanged(path_.c_str(), identity_);
}

WholeInflater FileWindow::inflater() const { return zlib_inflate_whole; }

bool FileWindow::need(int64_t off, int64_t n) {
    if (base_ == nullptr) return false;
    // The part before offset 0 is cut off: off -10 with n 30 becomes off 0 with n 20.
    if (off < 0) {
        n += off;
        off = 0;
    }
    // An empty range or one past the end succeeds without reading, so true does not mean that n
    // bytes exist; callers still compare with size().
    if (n <= 0 || off >= size_) return true;
    // Compared by subtraction because off + n could overflow for a huge n.
    const int64_t end = n > size_ - off ? size_ : off + n;
    int64_t b = off / block;
    // end is exclusive, hence the minus one: a range ending at 65536 needs block 0 only.
    const int64_t last = (end - 1) / block;
    while (b <= last) {
        if (present_[static_cast<size_t>(b)] != 0) {
            b++;
            continue;
        }
        // A run of blocks not yet read, read in one call.
        int64_t e = b;
        while (e + 1 <= last && present_[static_cast<size_t>(e + 1)] == 0) e++;
        const int64_t from = b * block;
        const int64_t to = (e + 1) * block < size_ ? (e + 1) * block : size_;
        if (guard_ && ::mprotect(base_ + from, static_cast<size_t>(to - from), PROT_READ | PROT_WRITE) != 0)
            return false;
        for (int64_t at = from; reader_ != nullptr && at < to;) {
            const int64_t got = reader_(reader_ctx_, at, base_ + at, static_cast<size_t>(to - at));
            // A count above the request would carry at past the run, so it fails like an error.
            if (got <= 0 || got > to - at) {
                errno = EIO;  // a failed read, or the input shrank since it was opened
                return false;
            }
            at += got;
        }
        for (int64_t at = from; reader_ == nullptr && at < to;) {
            const ssize_t got = ::pread(fd_, base_ + at, static_cast<size_t>(to - at), at);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                if (got == 0) errno = EIO;  // the file shrank since it was opened
                return false;
            }
            at += got;
        }
        read_ += to - from;
        // Flags are set only once the whole run has arrived, so after a failure a later call reads
        // the run again from its start.
        for (int64_t k = b; k <= e; k++) present_[static_cast<size_t>(k)] = 1;
        b = e + 1;
    }
    return true;
}

}  // namespace quirecut::product
