// Output files of the document library: directories made with their
// parents, checks before any work (a directory in the way, the input
// itself, an existing file that may not be replaced), files written whole
// before they get their name, and writes to a caller's descriptor.
//
// An output path is followed as the kernel follows it. A symbolic link
// (a chain of them) leads to the name the file gets: the link stays and its
// target, existing or not, is written as any file is. A FIFO, a device
// (character or block), another file that is not a regular file, and a
// link of /proc such as /dev/stdout's are opened and written in order, in
// place, as the shell's redirection writes them: renaming a file over them
// would destroy the node and leave its reader (a FIFO's) waiting. A file
// that replaces a regular one takes over its mode, and its owner and group
// where the caller may give them.
//
// A file that may not replace another is written as an unnamed file of
// the target's directory (Linux O_TMPFILE) and linked to its name (linkat
// on the descriptor, or through /proc/self/fd): one directory operation,
// which fails when the name is taken. Otherwise, and where the file system or /proc lack them, the file
// gets a temporary name (open O_EXCL) and is renamed into place: rename()
// to replace, renameat2(RENAME_NOREPLACE) or link() not to, all atomic
// within one directory.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#if __has_include(<linux/magic.h>)  // Linux: links of /proc are told by their file system
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "docapi/docapi.hpp"
#include "limits.hpp"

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
    if (::stat(path.c_str(), &st) != 0) {
        // Absent (or unreachable: creating it will tell). A name that is
        // taken by a link to nothing is not free for a file that may not
        // replace another.
        if (!replace && ::lstat(path.c_str(), &st) == 0) {
            err->fail(Status::exists, "Output file '%s' exists and may not be replaced", path.c_str());
            err->sys_errno = EEXIST;
            return false;
        }
        return true;
    }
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

// The target of the symbolic link at link, resolved against the link's
// own directory when it is relative, in *next. False with errno set when
// it cannot be read.
bool link_target(const std::string &link, std::string *next) {
    std::string buf(PATH_MAX, '\0');
    const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) return false;
    if (static_cast<size_t>(n) >= buf.size()) {
        errno = ENAMETOOLONG;
        return false;
    }
    if (n == 0) {
        errno = ENOENT;
        return false;
    }
    buf.resize(static_cast<size_t>(n));
    if (buf[0] == '/') {
        *next = std::move(buf);
        return true;
    }
    const size_t slash = link.find_last_of('/');
    *next = (slash == std::string::npos ? std::string() : link.substr(0, slash + 1)) + buf;
    return true;
}

// Whether the link at path lies in /proc: /proc/self/fd/1 (where
// /dev/stdout leads), /proc/PID/fd/N. Such a link is the kernel's handle on
// an open file, reached only by opening the link: its text names no file
// to replace ("pipe:[123]", a removed file's old name).
bool in_procfs(const std::string &link) {
#ifdef PROC_SUPER_MAGIC
    const size_t slash = link.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : link.substr(0, slash);
    struct statfs fs;
    return ::statfs(dir.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
#else
    (void)link;  // no /proc (WebAssembly)
    return false;
#endif
}

// The end of the chain of symbolic links that starts at path: the first
// name on it that is not a link (an existing file, or the missing name a
// dangling link points at), in *end; *proc is set instead when the chain
// reaches a link of /proc. At most output_max_symlinks links are followed,
// as the kernel does, so a loop ends with ELOOP.
bool follow_links(const std::string &path, std::string *end, bool *proc, Error *err) {
    std::string cur = path;
    *proc = false;
    for (int hops = 0;; hops++) {
        struct stat st;
        if (::lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        if (hops == output_max_symlinks) return fail_errno(err, ELOOP, "Cannot create output file", path);
        if (in_procfs(cur)) {
            *proc = true;
            return true;
        }
        std::string next;
        if (!link_target(cur, &next)) return fail_errno(err, errno, "Cannot create output file", path);
        cur = std::move(next);
    }
    *end = std::move(cur);
    return true;
}

}  // namespace

bool prepare_output(const std::string &path, const InputId &input, bool replace, OutputDest *dest, Error *err) {
    dest->in_place = false;
    dest->path = path;
    // A name that holds nothing, not even a link, is a new regular file:
    // one call tells (a split's many new files ask nothing more). Creating
    // it later decides any race, by an exclusive link or a rename.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return true;
    if (!check_output_path(path, input, replace, err)) return false;
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        dest->in_place = true;  // a FIFO, a device, a socket: written through
        return true;
    }
    bool proc = false;
    if (!follow_links(path, &dest->path, &proc, err)) return false;
    // A link of /proc (/dev/stdout, /proc/self/fd/N) is written through,
    // in place, as the shell and qpdf write it: the file is the open one
    // the link stands for (a redirection's), which other writes of the
    // same redirection go on using. A chain that ends elsewhere than at
    // the file the kernel reaches (changed meanwhile) is written so too.
    struct stat end;
    if (proc ||
        (exists && (::lstat(dest->path.c_str(), &end) != 0 || end.st_dev != st.st_dev || end.st_ino != st.st_ino))) {
        dest->in_place = true;
        dest->path = path;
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

// Writes all of head and then all of tail to fd in one writev(2) where it
// can, retrying after signals and short writes; the messages of write_all.
bool write_pair(int fd, std::span<const uint8_t> head, std::span<const uint8_t> tail, bool *broke, Error *err) {
    while (!head.empty() && !tail.empty()) {
        struct iovec iov[2] = {{const_cast<uint8_t *>(head.data()), head.size()},
                               {const_cast<uint8_t *>(tail.data()), tail.size()}};
        const ssize_t n = ::writev(fd, iov, 2);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return write_all(fd, head, broke, err);  // write_all tells why
        const size_t done = static_cast<size_t>(n);
        if (done >= head.size()) {
            tail = tail.subspan(done - head.size());
            head = {};
        } else {
            head = head.subspan(done);
        }
    }
    return write_all(fd, head, broke, err) && write_all(fd, tail, broke, err);
}

}  // namespace

bool write_fd(int fd, std::span<const uint8_t> data, Error *err) {
    NoSigpipe guard;
    return write_all(fd, data, &guard.broke, err);
}

bool write_fd_pair(int fd, std::span<const uint8_t> head, std::span<const uint8_t> tail, Error *err) {
    NoSigpipe guard;
    return write_pair(fd, head, tail, &guard.broke, err);
}

TempFile &TempFile::operator=(TempFile &&o) noexcept {
    if (this != &o) {
        release();
        fd = o.fd;
        name = std::move(o.name);
        keep = o.keep;
        uid = o.uid;
        gid = o.gid;
        mode = o.mode;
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

// Gives the unnamed file open at fd the name path: linkat with
// AT_EMPTY_PATH on the descriptor itself where the kernel allows it (the
// superuser; any caller on recent kernels, for a file it opened), one
// lookup fewer than through /proc/self/fd, which serves where it is
// refused (ENOENT or EPERM; asked again no more in this process). False
// with errno set.
bool link_unnamed(int fd, const std::string &path) {
#ifdef AT_EMPTY_PATH
    static std::atomic<bool> empty_path_refused{false};
    if (!empty_path_refused.load(std::memory_order_relaxed)) {
        if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return true;
        if (errno != ENOENT && errno != EPERM) return false;
        empty_path_refused.store(true, std::memory_order_relaxed);
    }
#endif
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, link.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

bool open_temp(const std::string &path, bool replace, TempFile *temp, Error *err) {
    temp->release();
    size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // Only a file that may not replace another is placed by a link.
    int fd = replace ? -1 : open_unnamed(dir);
    const bool unnamed = fd >= 0;
    // A regular file being replaced hands on its mode, owner and group; its
    // successor is private to its owner until it has them.
    struct stat old;
    temp->keep = replace && ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    if (temp->keep) {
        temp->uid = old.st_uid;
        temp->gid = old.st_gid;
        temp->mode = old.st_mode;
    }
    std::string name;
    for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
        name = dir + "." + base + "." + std::to_string(::getpid()) + "." +
               std::to_string(temp_counter.fetch_add(1, std::memory_order_relaxed)) + ".tmp";
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, temp->keep ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return fail_errno(err, errno, "Cannot create output file", path);
    temp->fd = fd;
    if (!unnamed) temp->name = std::move(name);
    return true;
}

bool write_temp_bytes(TempFile *temp, const std::string &path, std::span<const uint8_t> head,
                      std::span<const uint8_t> tail, Error *err) {
    // A regular file of our own raises no SIGPIPE: no signal mask to set.
    Error werr;
    bool broke = false;
    if (write_pair(temp->fd, head, tail, &broke, &werr)) return true;
    // An unnamed file vanishes when it is closed, a named one is removed.
    temp->release();
    const int e = werr.sys_errno;
    return fail_errno(err, e != 0 ? e : EIO, "Write error while saving to", path);
}

bool close_temp(TempFile *temp, const std::string &path, Error *err) {
    if (temp->keep) {
        // The owner first: a change of owner clears the set-user-ID and
        // set-group-ID bits that the mode then sets. The superuser may give
        // any owner, the owner a group of its own; where that is not
        // permitted (EPERM) the file stays the writer's.
        if (::geteuid() == 0 || ::geteuid() == temp->uid) (void)::fchown(temp->fd, temp->uid, temp->gid);
        (void)::fchmod(temp->fd, temp->mode & 07777);
    }
    // An unnamed file is kept open until it is linked.
    if (temp->name.empty()) return true;
    const int fd = temp->fd;
    temp->fd = -1;
    if (::close(fd) != 0) {
        const int e = errno;
        temp->release();
        return fail_errno(err, e != 0 ? e : EIO, "Write error while saving to", path);
    }
    return true;
}

bool write_temp(const std::string &path, std::span<const uint8_t> data, bool replace, TempFile *temp, Error *err) {
    return open_temp(path, replace, temp, err) && write_temp_bytes(temp, path, data, {}, err) &&
           close_temp(temp, path, err);
}

bool place_temp(TempFile temp, const std::string &path, bool replace, const InputId &input, Error *err) {
    // The checks made before the work are repeated at the last moment
    // where a rename could replace what came meanwhile (the input linked to
    // path, a directory made). An unnamed file is linked to its name, which
    // fails with EEXIST on anything there: that needs no check.
    if (temp.fd < 0 && !check_output_path(path, input, replace, err)) return false;
    if (temp.fd >= 0) {
        if (!link_unnamed(temp.fd, path)) {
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

bool open_in_place(const std::string &path, const InputId &input, int *out_fd, Error *err) {
    *out_fd = -1;
    // Blocks, as the shell does, until a FIFO has a reader.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fail_errno(err, errno, "Cannot create output file", path);
    struct FdCloser {
        int fd;
        ~FdCloser() {
            if (fd >= 0) (void)::close(fd);
        }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0) return fail_errno(err, errno, "Cannot create output file", path);
    // What was opened is checked again: the name may lead elsewhere now.
    if (same_file(st, input))
        return err->fail(Status::exists, "Output file '%s' is the input file; it is left untouched", path.c_str());
    if (::isatty(fd) == 1)
        return err->fail(Status::write_failed, "Output file '%s' is a terminal; PDF bytes are not written to a terminal",
                         path.c_str());
    // A regular file reached through a link of /proc is written from its
    // start, as a redirection truncates it.
    if (S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) return fail_errno(err, errno, "Write error while saving to", path);
    closer.fd = -1;
    *out_fd = fd;
    return true;
}

bool write_in_place_bytes(int fd, const std::string &path, std::span<const uint8_t> head,
                          std::span<const uint8_t> tail, Error *err) {
    NoSigpipe guard;
    Error werr;
    if (write_pair(fd, head, tail, &guard.broke, &werr)) return true;
    const int e = werr.sys_errno;
    return fail_errno(err, e != 0 ? e : EIO, "Write error while saving to", path);
}

bool close_in_place(int fd, const std::string &path, Error *err) {
    if (::close(fd) != 0) return fail_errno(err, errno, "Write error while saving to", path);
    return true;
}

bool write_in_place(const std::string &path, std::span<const uint8_t> data, const InputId &input, Error *err) {
    int fd = -1;
    if (!open_in_place(path, input, &fd, err)) return false;
    if (!write_in_place_bytes(fd, path, data, {}, err)) {
        (void)::close(fd);
        return false;
    }
    return close_in_place(fd, path, err);
}

bool write_output(const OutputDest &dest, std::span<const uint8_t> data, bool replace, const InputId &input,
                  Error *err) {
    if (dest.in_place) return write_in_place(dest.path, data, input, err);
    TempFile temp;
    if (!write_temp(dest.path, data, replace, &temp, err)) return false;
    return place_temp(std::move(temp), dest.path, replace, input, err);
}

bool write_file_atomic(const std::string &path, std::span<const uint8_t> data, bool replace, const InputId &input,
                       Error *err) {
    OutputDest dest;
    if (!prepare_output(path, input, replace, &dest, err)) return false;
    return write_output(dest, data, replace, input, err);
}

bool check_output_fd(int fd, const InputId &input, const std::string &input_name, Error *err) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        err->fail(e == EBADF ? Status::bad_argument : Status::write_failed, "Write error on file descriptor %d: %s", fd,
                  std::strerror(e));
        err->sys_errno = e;
        return false;
    }
    if (same_file(st, input))
        return err->fail(Status::exists, "Output file descriptor %d is the input file '%s'; it is left untouched", fd,
                         input_name.c_str());
    return true;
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
