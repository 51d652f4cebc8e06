// The error text: formatting, cutting, clearing and per-thread redirection.
#include "error.hpp"

#include <cstdarg>
#include <cstdio>

namespace quirecut {

char g_err[error_capacity];

namespace {

thread_local char *t_target = nullptr;  // null: g_err
thread_local int t_errno = 0;           // reason recorded with the current text

char *target() { return t_target != nullptr ? t_target : g_err; }

void format_into(const char *format, va_list args) {
    char *buf = target();
    // vsnprintf cuts after error_capacity - 1 characters and always
    // terminates; a formatting failure leaves the empty text.
    if (std::vsnprintf(buf, error_capacity, format, args) < 0) buf[0] = '\0';
}

}  // namespace

void set_error(const char *format, ...) {
    va_list args;
    va_start(args, format);
    format_into(format, args);
    va_end(args);
    t_errno = 0;
}

void set_error_errno(int err, const char *format, ...) {
    va_list args;
    va_start(args, format);
    format_into(format, args);
    va_end(args);
    t_errno = err;
}

void clear_error() {
    target()[0] = '\0';
    t_errno = 0;
}

const char *current_error() { return target(); }
int current_error_errno() { return t_errno; }

ErrorRedirect::ErrorRedirect(char *buf) : prev_(t_target), prev_errno_(t_errno) {
    t_target = buf;
    t_errno = 0;
    buf[0] = '\0';
}

ErrorRedirect::~ErrorRedirect() {
    t_target = prev_;
    t_errno = prev_errno_;
}

}  // namespace quirecut
