// The bounded reading of --password-file (see password.hpp).
#include "password.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "posix_io.hpp"

namespace quirecut::cli {

bool read_password_file(const std::string &path, std::string *password, std::string *error) {
    const bool from_stdin = path == "-";
    const std::string what = from_stdin ? "standard input" : "password file '" + path + "'";
    auto fail = [&](int err) {
        *error = from_stdin ? "cannot read the password from standard input: " + std::string(std::strerror(err))
                            : "cannot read " + what + ": " + std::strerror(err);
        return false;
    };
    // Opened blocking: a FIFO waits for its writer, as cat would.
    const Fd file(from_stdin ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // Standard input is used without being owned: file holds -1 then, so its destructor does not
    // close descriptor 0.
    const int fd = from_stdin ? STDIN_FILENO : file.get();
    if (fd < 0) return fail(errno);
    struct stat st;
    // A directory can be opened for reading, so it is named as the cause here, before any read. If
    // fstat itself fails, reading goes on.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return fail(EISDIR);

    // The line, a "\r\n" after it, and not a byte more is asked for once a
    // line end has arrived.
    const size_t cap = kPasswordFileMaxLine + 2;
    std::string buf(cap, '\0');
    size_t have = 0, newline = std::string::npos;
    bool ended = false;
    while (have < cap && newline == std::string::npos) {
        const ssize_t got = read_some(fd, buf.data() + have, cap - have);
        if (got < 0) return fail(errno);
        if (got == 0) {
            ended = true;
            break;
        }
        const void *nl = std::memchr(buf.data() + have, '\n', static_cast<size_t>(got));
        // The offset is taken from the start of buf, not of this read, as a line may arrive in
        // several pieces.
        if (nl != nullptr) newline = static_cast<size_t>(static_cast<const char *>(nl) - buf.data());
        have += static_cast<size_t>(got);
    }
    buf.resize(newline != std::string::npos ? newline : have);
    if (!buf.empty() && buf.back() == '\r') buf.pop_back();
    // 4096 bytes with "\r\n" just fill the buffer and pass. 4097 bytes and a "\n" fit as well, so
    // the size is tested after the line end is cut.
    if ((newline == std::string::npos && !ended) || buf.size() > kPasswordFileMaxLine) {
        *error = (from_stdin ? std::string("the password on standard input") : "the first line of " + what) +
                 " is longer than " + std::to_string(kPasswordFileMaxLine) + " bytes";
        return false;
    }
    *password = std::move(buf);
    return true;
}

void hide_argument_value(char *arg, bool after_equals) {
    char *at = arg;
    if (after_equals) {
        char *eq = std::strchr(arg, '=');
        if (eq == nullptr) return;
        at = eq + 1;
    }
    // The value is overwritten in place at its own length, so arg must be writable and the caller
    // must have copied the value first.
    std::memset(at, 'x', std::strlen(at));
}

}  // namespace quirecut::cli
