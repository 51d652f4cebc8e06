// The error text behind quirecut_last_error(), and its redirection.
//
// One 1024-byte process-wide buffer, g_err, shared by every call of the nine
// exported functions. set_error() replaces the content of the current
// thread's error buffer with one formatted message, cut after 1023
// characters; it never appends. The current buffer is g_err unless an
// ErrorRedirect on the same thread points it elsewhere: the handle API uses
// that to give each call its own text, so calls on different threads never
// share state.
#pragma once

#include <cstddef>

#include "limits.hpp"

namespace quirecut {

extern char g_err[error_capacity];

// Formats a printf-style message into the current error buffer, replacing
// what was there. Also records the errno value given to set_error_errno (0
// for set_error) as the buffer's system reason.
void set_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The same, recording err (an errno value) as the reason of the failure.
// The message itself is not changed: callers that show the reason append
// strerror(err) themselves.
void set_error_errno(int err, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Empties the current error text and its recorded reason.
void clear_error();

// The current thread's error text and its recorded errno (0 when none).
const char *current_error();
int current_error_errno();

// While alive, set_error and clear_error on this thread write into buf
// (error_capacity bytes) instead of g_err. Nested redirects restore the
// previous target when they end.
class ErrorRedirect {
public:
    explicit ErrorRedirect(char *buf);
    ~ErrorRedirect();
    ErrorRedirect(const ErrorRedirect &) = delete;
    ErrorRedirect &operator=(const ErrorRedirect &) = delete;

private:
    char *prev_;
    int prev_errno_;
};

}  // namespace quirecut
