// The process-wide error text: formatting, cutting and clearing.
#include "error.hpp"

#include <cstdarg>
#include <cstdio>

namespace quirecut {

char g_err[error_capacity];

void set_error(const char *format, ...) {
    va_list args;
    va_start(args, format);
    // vsnprintf cuts after error_capacity - 1 characters and always
    // terminates; a formatting failure leaves the empty text.
    if (std::vsnprintf(g_err, error_capacity, format, args) < 0) g_err[0] = '\0';
    va_end(args);
}

void clear_error() { g_err[0] = '\0'; }

}  // namespace quirecut
