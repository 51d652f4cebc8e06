// The password of --password-file: the first line of a file, read with a
// bound, for the tool's commands and for batch. Relies only on POSIX.
#pragma once

#include <cstddef>
#include <string>

namespace quirecut::cli {

// The longest password line --password-file takes, in bytes, without its
// line end (4 KiB). The file is read up to its first line end and never more
// than this bound and a line end past its start, so /dev/zero, a device or a
// huge file is refused at once instead of being read into memory without
// end; passwords are far shorter (the standard security handler uses at most
// the first 127 bytes of one).
inline constexpr std::size_t kPasswordFileMaxLine = 4096;

// Reads the first line of path ("-": standard input) without its "\n" or
// "\r\n" into *password; a file without a line end is one line. False with
// *error set when the file cannot be read (its name and the system's
// reason) or its first line is longer than kPasswordFileMaxLine bytes; the
// message never holds any of the file's bytes.
bool read_password_file(const std::string &path, std::string *password, std::string *error);

// Overwrites an option's value in the process's own argument strings (the
// whole of arg, or what follows its first '=' when after_equals), so that
// other users' ps and /proc/PID/cmdline, of this process and of any worker
// forked from it, no longer show a password once it was read. A window from
// the start of the process remains; --password-file has none.
void hide_argument_value(char *arg, bool after_equals);

}  // namespace quirecut::cli
