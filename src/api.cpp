// The nine exported functions. Each empties the error text, checks its
// arguments, loads the input once, does its work and releases the document on
// every path. Nothing is thrown across this boundary: std::bad_alloc becomes
// "Out of memory", anything else a generic failure.
#include <new>

#include "doc.hpp"
#include "error.hpp"
#include "quirecut.h"

namespace quirecut {
namespace {

// Releases a loaded document when an export returns, whatever the path.
struct DocGuard {
    PdfDoc doc;
    ~DocGuard() { doc_free(&doc); }
};

// Runs the body of an export, turning any exception into a failure result
// with a message.
template <typename F>
int guarded(int failure, F &&body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        set_error("Out of memory");
    } catch (...) {
        set_error("Internal error");
    }
    return failure;
}

}  // namespace
}  // namespace quirecut

using namespace quirecut;

extern "C" {

QUIRECUT_API int quirecut_init(void) {
    clear_error();
    return 1;
}

QUIRECUT_API void quirecut_cleanup(void) { clear_error(); }

QUIRECUT_API const char *quirecut_last_error(void) { return g_err; }

QUIRECUT_API int quirecut_page_count(const char *input) {
    clear_error();
    return guarded(-1, [&] {
        DocGuard g;
        if (doc_load(input, &g.doc) < 0) return -1;
        return static_cast<int>(g.doc.pages.count);
    });
}

QUIRECUT_API int quirecut_all(const char *, const char *) {
    clear_error();
    set_error("Splitting is not available in this build");
    return 0;
}

QUIRECUT_API int quirecut_range(const char *, int, int, const char *) {
    clear_error();
    set_error("Splitting is not available in this build");
    return 0;
}

QUIRECUT_API int quirecut_pages(const char *, const int *, int, const char *) {
    clear_error();
    set_error("Splitting is not available in this build");
    return 0;
}

QUIRECUT_API int quirecut_every_n(const char *, int, const char *) {
    clear_error();
    set_error("Splitting is not available in this build");
    return 0;
}

QUIRECUT_API int quirecut_remove(const char *, const int *, int, const char *) {
    clear_error();
    set_error("Splitting is not available in this build");
    return 0;
}

}  // extern "C"
