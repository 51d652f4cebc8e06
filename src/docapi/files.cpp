// Output files of the document library: directories made with their
// parents, checks before any work (a directory in the way, the input
// itself, an existing file that may not be replaced), files written whole
// before they get their name, and writes to a caller's descriptor.
//
// A file that may not replace another is written as an unnamed file of
// the target's directory (Linux O_TMPFILE) and linked to its name through
// /proc/self/fd: one directory operation, which fails when the name is
// taken. Otherwise, and where the file system or /proc lack them, the file
// gets a temporary name (open O_EXCL) and is renamed into place: rename()
// to replace, renameat2(RENAME_NOREPLACE) or link() not to, all atomic
// within one directory.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "docapi/docapi.hpp"

namespace quirecut::docapi {

Status output_status(int e) {
    switch (e) {
        case ENOENT: case ENOTDIR: return Status::not_found;
        case EACCES: case EPERM: case EROFS: return Status::permission;
        case EISDIR: return Status::is_directory;
        case EEXIST: return Status::exists;
        case ENOMEM: return Status::out_of_memory;
        default: return Status::write_failed;
    }
}

namespace {

bool fail_errno(Error *err, int e, const char *what, const std::string &path) {
    err->fail(output_status(e), "%s '%s': %s", what, path.c_str(), std::strerror(e));
    err->sys_errno = e;
    return false;
}

bool same_file(const struct stat &st, const InputId &input) {
    return input.known && st.st_dev == input.dev && st.st_ino == input.ino;
}

// Distinguishes the temporary names of concurrent writers in one process.
std::atomic<uint64_t> temp_counter{0};

}  // namespace

std::string join_path(const std::string &dir, const std::string &name) {
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

bool make_dirs(const std::string &dir, Error *err) {
    if (dir.empty()) return true;
    // Each prefix ending before a '/' is made in turn; failures on the way
    // show in the final check.
    for (size_t i = 1; i < dir.size(); i++)
        if (dir[i] == '/' && dir[i - 1] != '/') (void)::mkdir(dir.substr(0, i).c_str(), 0777);
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return fail_errno(err, errno, "Cannot create output directory", dir);
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) return fail_errno(err, errno, "Cannot create output directory", dir);
    if (!S_ISDIR(st.st_mode)) return fail_errno(err, ENOTDIR, "Cannot create output directory", dir);
    return true;
}

bool check_output_path(const std::string &path, const InputId &input, bool replace, Error *err) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return true;  // absent (or unreachable: creating it will tell)
    if (S_ISDIR(st.st_mode)) {
        err->fail(Status::is_directory, "Cannot create output file '%s': Is a directory", path.c_str());
        err->sys_errno = EISDIR;
        return false;
    }
    if (same_file(st, input))
        return err->fail(Status::exists, "Output file '%s' is the input file; it is left untouched", path.c_str());
    if (!replace) {
        err->fail(Status::exists, "Output file '%s' exists and may not be replaced", path.c_str());
        err->sys_errno = EEXIST;
        return false;
    }
    return true;
}

namespace {

// While alive, SIGPIPE is blocked on this thread, so that writing to a pipe
// whose reader has gone fails with EPIPE instead of ending the process; a
// SIGPIPE raised meanwhile is taken back unless one was pending before.
class NoSigpipe {
public:
    NoSigpipe() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        was_pending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        blocked_ = pthread_sigmask(SIG_BLOCK, &pipe_, &old_) == 0;
    }
    ~NoSigpipe() {
        if (!blocked_) return;
        if (broke && !was_pending_) {
            const struct timespec zero = {0, 0};
            while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    NoSigpipe(const NoSigpipe &) = delete;
    NoSigpipe &operator=(const NoSigpipe &) = delete;
    bool broke = false;  // a write failed with EPIPE

private:
    sigset_t pipe_, old_;
    bool was_pending_ = false;
    bool blocked_ = false;
};

}  // namespace

namespace {

// Writes all of data to fd, retrying after signals and short writes.
bool write_all(int fd, std::span<const uint8_t> data, bool *broke, Error *err) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            if (e == EPIPE) *broke = true;
            err->fail(e == EBADF ? Status::bad_argument : Status::write_failed, "Write error on file descriptor %d: %s", fd,
                      std::strerror(e));
            err->sys_errno = e;
            return false;
        }
        if (n == 0) {
            err->fail(Status::write_failed, "Write error on file descriptor %d: nothing written", fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool write_fd(int fd, std::span<const uint8_t> data, Error *err) {
    NoSigpipe guard;
    return write_all(fd, data, &guard.broke, err);
}

TempFile &TempFile::operator=(TempFile &&o) noexcept {
    if (this != &o) {
        release();
        fd = o.fd;
        name = std::move(o.name);
        o.fd = -1;
        o.name.clear();
    }
    return *this;
}

void TempFile::release() {
    if (fd >= 0) (void)::close(fd);
    if (!name.empty()) (void)::unlink(name.c_str());
    fd = -1;
    name.clear();
}

namespace {

// Whether open files can be linked to a name through /proc/self/fd; asked
// once per process.
bool can_link_unnamed() {
    static const bool yes = ::access("/proc/self/fd", X_OK) == 0;
    return yes;
}

// A new unnamed file in dir (empty: the current directory), or -1 when the
// file system or the kernel has none (errno says why).
int open_unnamed(const std::string &dir) {
    if (!can_link_unnamed()) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return ::open(dir.empty() ? "." : dir.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
}

}  // namespace

bool write_temp(const std::string &path, std::span<const uint8_t> data, bool replace, TempFile *temp, Error *err) {
    temp->release();
    size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // Only a file that may not replace another is placed by a link.
    int fd = replace ? -1 : open_unnamed(dir);
    const bool unnamed = fd >= 0;
    std::string name;
    for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
        name = dir + "." + base + "." + std::to_string(::getpid()) + "." +
               std::to_string(temp_counter.fetch_add(1, std::memory_order_relaxed)) + ".tmp";
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return fail_errno(err, errno, "Cannot create output file", path);
    // A regular file of our own raises no SIGPIPE: no signal mask to set.
    Error werr;
    bool broke = false;
    bool ok = write_all(fd, data, &broke, &werr);
    int e = ok ? 0 : werr.sys_errno;
    if (unnamed) {
        // Kept open until it is linked; a failed unnamed file vanishes
        // when it is closed.
        if (!ok) {
            (void)::close(fd);
            return fail_errno(err, e != 0 ? e : EIO, "Write error while saving to", path);
        }
        temp->fd = fd;
        return true;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (!ok) {
        (void)::unlink(name.c_str());
        return fail_errno(err, e != 0 ? e : EIO, "Write error while saving to", path);
    }
    temp->name = std::move(name);
    return true;
}

bool place_temp(TempFile temp, const std::string &path, bool replace, const InputId &input, Error *err) {
    // The checks made before the work are repeated at the last moment: the
    // input may have been linked to path meanwhile, or a directory made.
    if (!check_output_path(path, input, replace, err)) return false;
    if (temp.fd >= 0) {
        const std::string link = "/proc/self/fd/" + std::to_string(temp.fd);
        if (::linkat(AT_FDCWD, link.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            const int le = errno;
            if (le == EEXIST) {
                err->fail(Status::exists, "Output file '%s' exists and may not be replaced", path.c_str());
                err->sys_errno = EEXIST;
                return false;
            }
            return fail_errno(err, le, "Cannot create output file", path);
        }
        // A write the file system defers may still fail at the close: the
        // file then goes again.
        const int fd = temp.fd;
        temp.fd = -1;
        if (::close(fd) != 0) {
            const int ce = errno;
            (void)::unlink(path.c_str());
            return fail_errno(err, ce, "Write error while saving to", path);
        }
        return true;
    }
    const std::string name = std::move(temp.name);
    temp.name.clear();
    if (replace) {
        if (::rename(name.c_str(), path.c_str()) != 0) {
            int re = errno;
            (void)::unlink(name.c_str());
            return fail_errno(err, re, "Cannot create output file", path);
        }
        return true;
    }
    const std::string &temp_name = name;
    // RENAME_NOREPLACE places the file in one step and fails with EEXIST
    // when path appeared meanwhile; where the file system lacks it, link()
    // does the same in two.
#ifdef RENAME_NOREPLACE  // Linux's renameat2; WebAssembly's libc has link() alone
    if (::renameat2(AT_FDCWD, temp_name.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) {
        (void)::unlink(temp_name.c_str());
        err->fail(Status::exists, "Output file '%s' exists and may not be replaced", path.c_str());
        err->sys_errno = EEXIST;
        return false;
    }
#endif
    if (::link(temp_name.c_str(), path.c_str()) != 0) {
        int le = errno;
        (void)::unlink(temp_name.c_str());
        if (le == EEXIST) {
            err->fail(Status::exists, "Output file '%s' exists and may not be replaced", path.c_str());
            err->sys_errno = EEXIST;
            return false;
        }
        return fail_errno(err, le, "Cannot create output file", path);
    }
    (void)::unlink(temp_name.c_str());
    return true;
}

bool write_file_atomic(const std::string &path, std::span<const uint8_t> data, bool replace, const InputId &input,
                       Error *err) {
    if (!check_output_path(path, input, replace, err)) return false;
    TempFile temp;
    if (!write_temp(path, data, replace, &temp, err)) return false;
    return place_temp(std::move(temp), path, replace, input, err);
}

bool list_dir(const std::string &dir, std::vector<std::string> *names, Error *err) {
    DIR *d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return fail_errno(err, errno, "Cannot read output directory", dir);
    while (struct dirent *ent = ::readdir(d)) {
        std::string n = ent->d_name;
        if (n != "." && n != "..") names->push_back(std::move(n));
    }
    ::closedir(d);
    return true;
}

}  // namespace quirecut::docapi
