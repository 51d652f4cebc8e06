// Reading and writing file descriptors whole, and owning one, for the
// tool's commands and for batch. Relies only on POSIX.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace quirecut::cli {

// Writes all of bytes to fd, writing again after a short write and after
// EINTR. False when a write fails (errno tells why) or writes nothing.
// Calls only write(2), so a signal handler may use it.
bool write_all(int fd, std::string_view bytes);

// One read(2) of at most n bytes into buf, again after EINTR: the bytes
// read, 0 at the end of the file, -1 with errno set on an error (EAGAIN
// for an empty non-blocking pipe).
ssize_t read_some(int fd, void *buf, std::size_t n);

// Appends everything from fd up to its end to *data. False with errno set
// when a read fails; what was read so far stays in *data.
bool read_all(int fd, std::string *data);

// Owns a file descriptor: closes it when destroyed or reset, unless it was
// released. Moves, never copies.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd &&other) noexcept : fd_(other.release()) {}
    Fd &operator=(Fd &&other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the descriptor held (if any) and holds fd instead. The
    // result of close(2) is not looked at: on Linux the descriptor is
    // gone whatever it says.
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

}  // namespace quirecut::cli
