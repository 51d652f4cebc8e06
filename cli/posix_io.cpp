// Whole reads and writes, and the owning descriptor (see posix_io.hpp).
#include "posix_io.hpp"

#include <unistd.h>

#include <cerrno>

namespace quirecut::cli {

bool write_all(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // errno means something only after a negative result, so n is tested first.
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as failure, as trying again could loop without end.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

ssize_t read_some(int fd, void *buf, std::size_t n) {
    ssize_t got;
    while ((got = ::read(fd, buf, n)) < 0 && errno == EINTR) {
    }
    return got;
}

bool read_all(int fd, std::string *data) {
    char chunk[65536];
    for (;;) {
        const ssize_t got = read_some(fd, chunk, sizeof chunk);
        if (got < 0) return false;
        if (got == 0) return true;
        data->append(chunk, static_cast<size_t>(got));
    }
}

void Fd::reset(int fd) {
    // Resetting to the descriptor already held must not close it, or fd_ would keep a closed
    // number.
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

}  // namespace quirecut::cli
