// The nine exported functions. The split operations are those of
// operations.hpp; the others are the error
// text and the page count. Nothing is thrown across this boundary:
// std::bad_alloc becomes "Out of memory", anything else a generic failure.
#include <new>

#include "doc.hpp"
#include "error.hpp"
#include "load/load.hpp"
#include "operations.hpp"
#include "quirecut.h"

namespace quirecut {
namespace {

// Releases a loaded document when an export returns, whatever the path.
struct DocGuard {
    PdfDoc doc;
    ~DocGuard() { doc_free(&doc); }
};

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
    try {
        DocGuard g;
        if (doc_load(input, &g.doc) < 0) return -1;
        return static_cast<int>(g.doc.page_count());
    } catch (const std::bad_alloc &) {
        set_error("Out of memory");
    } catch (...) {
        set_error("Internal error");
    }
    return -1;
}

QUIRECUT_API int quirecut_all(const char *input, const char *out_dir) {
    return split_all(input, out_dir);
}

QUIRECUT_API int quirecut_range(const char *input, int first, int last, const char *output) {
    return split_range(input, first, last, output);
}

QUIRECUT_API int quirecut_pages(const char *input, const int *pages, int count, const char *output) {
    return split_pages(input, pages, count, output);
}

QUIRECUT_API int quirecut_every_n(const char *input, int n, const char *out_dir) {
    return split_every_n(input, n, out_dir);
}

QUIRECUT_API int quirecut_remove(const char *input, const int *pages, int count, const char *output) {
    return split_remove(input, pages, count, output);
}

}  // extern "C"
