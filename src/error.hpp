// The process-wide error text behind quirecut_last_error().
//
// One 1024-byte buffer shared by every call. set_error() replaces its content
// with one formatted message, cut after 1023 characters; it never appends.
#pragma once

#include <cstddef>

namespace quirecut {

inline constexpr std::size_t error_capacity = 1024;

extern char g_err[error_capacity];

// Formats a printf-style message into g_err, replacing what was there.
void set_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Empties the error text.
void clear_error();

}  // namespace quirecut
