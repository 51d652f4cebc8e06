// The split operations: argument checks, one load, the outputs cut from it.
// Each empties the error text, checks its arguments, loads the input once,
// does its work and releases the document on every path. Nothing is thrown
// out of them: std::bad_alloc becomes "Out of memory", anything else a
// generic failure.
//
// What needs no document is tested first, then the input is loaded, then
// page arguments are tested against the page count; every output file of
// one call is cut from that one loaded document, and a multi-file operation
// stops at the first file that fails and keeps the files already written.
#include "operations.hpp"

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "doc.hpp"
#include "error.hpp"
#include "load/load.hpp"
#include "split_names.hpp"

static_assert(sizeof(int) == sizeof(int32_t), "page lists are passed on as 32-bit page numbers");

namespace quirecut {
namespace {

// Releases a loaded document when an operation returns, whatever the path.
struct DocGuard {
    PdfDoc doc;
    ~DocGuard() { doc_free(&doc); }
};

// Runs the body of an operation, turning any exception into a failure result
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

// One output file of the pages list[0..n).
int extract_one(const PdfDoc &doc, const int32_t *list, int32_t n, const char *path) {
    WriteSession session(doc);
    return session_extract_pages(&session, list, n, path);
}

}  // namespace

int split_all(const char *input, const char *out_dir) noexcept {
    clear_error();
    return guarded(0, [&] {
        if (out_dir == nullptr || out_dir[0] == '\0') {
            set_error("NULL or empty output directory");
            return 0;
        }
        DocGuard g;
        if (doc_load(input, &g.doc) < 0) return 0;
        const std::string dir = output_dir_text(out_dir);
        make_dir_recursive(dir);
        const int32_t pages = g.doc.page_count();
        const int digits = pages <= 999 ? 3 : pages <= 9999 ? 4 : 5;
        WriteSession session(g.doc);
        for (int32_t i = 1; i <= pages; i++) {
            const int32_t one[1] = {i};
            if (!session_extract_pages(&session, one, 1, output_file_name(dir, "page_", digits, i).c_str()))
                return 0;
        }
        return 1;
    });
}

int split_range(const char *input, int first, int last, const char *output) noexcept {
    clear_error();
    return guarded(0, [&] {
        DocGuard g;
        if (doc_load(input, &g.doc) < 0) return 0;
        const int32_t pages = g.doc.page_count();
        if (first <= 0 || first > last || last > pages) {
            set_error("Invalid page range %d to %d (document has %d pages)", first, last, pages);
            return 0;
        }
        std::vector<int32_t> list(static_cast<size_t>(last - first) + 1);
        for (size_t k = 0; k < list.size(); k++) list[k] = first + static_cast<int32_t>(k);
        return extract_one(g.doc, list.data(), static_cast<int32_t>(list.size()), output);
    });
}

int split_pages(const char *input, const int *pages, int count, const char *output) noexcept {
    clear_error();
    return guarded(0, [&] {
        if (pages == nullptr || count <= 0) {
            set_error("Invalid page array or page count <= 0");
            return 0;
        }
        DocGuard g;
        if (doc_load(input, &g.doc) < 0) return 0;
        const int32_t total = g.doc.page_count();
        for (int i = 0; i < count; i++) {
            if (pages[i] <= 0 || pages[i] > total) {
                set_error("Page index %d out of range (document has %d pages)", pages[i], total);
                return 0;
            }
        }
        return extract_one(g.doc, pages, count, output);
    });
}

int split_every_n(const char *input, int n, const char *out_dir) noexcept {
    clear_error();
    return guarded(0, [&] {
        if (n <= 0) {
            set_error("Invalid chunk size n = %d (must be >= 1)", n);
            return 0;
        }
        if (out_dir == nullptr || out_dir[0] == '\0') {
            set_error("NULL or empty output directory");
            return 0;
        }
        DocGuard g;
        if (doc_load(input, &g.doc) < 0) return 0;
        const std::string dir = output_dir_text(out_dir);
        make_dir_recursive(dir);
        const int64_t pages = g.doc.page_count();
        const int64_t files = pages / n + (pages % n != 0 ? 1 : 0);
        const int digits = files <= 999 ? 3 : 4;
        WriteSession session(g.doc);
        std::vector<int32_t> list;
        for (int64_t k = 1; k <= files; k++) {
            // 64-bit arithmetic: k * n may pass the int range for a large n.
            const int64_t from = (k - 1) * n + 1;
            const int64_t to = k * n < pages ? k * n : pages;
            list.resize(static_cast<size_t>(to - from + 1));
            for (int64_t p = from; p <= to; p++) list[static_cast<size_t>(p - from)] = static_cast<int32_t>(p);
            if (!session_extract_pages(&session, list.data(), static_cast<int32_t>(list.size()),
                                       output_file_name(dir, "split_", digits, k).c_str()))
                return 0;
        }
        return 1;
    });
}

int split_remove(const char *input, const int *pages, int count, const char *output) noexcept {
    clear_error();
    return guarded(0, [&] {
        DocGuard g;
        if (doc_load(input, &g.doc) < 0) return 0;
        const int32_t total = g.doc.page_count();
        std::vector<int32_t> list;
        if (pages == nullptr || count <= 0) {
            list.resize(static_cast<size_t>(total));
            for (int32_t p = 1; p <= total; p++) list[static_cast<size_t>(p - 1)] = p;
            return extract_one(g.doc, list.data(), total, output);
        }
        std::vector<uint8_t> removed(static_cast<size_t>(total) + 1, 0);
        for (int i = 0; i < count; i++) {
            if (pages[i] < 1 || pages[i] > total) {
                set_error("Page index %d out of range (1..%d)", pages[i], total);
                return 0;
            }
            removed[static_cast<size_t>(pages[i])] = 1;
        }
        for (int32_t p = 1; p <= total; p++)
            if (!removed[static_cast<size_t>(p)]) list.push_back(p);
        if (list.empty()) {
            set_error("Cannot remove all pages from PDF (0 pages remaining)");
            return 0;
        }
        std::vector<uint8_t>().swap(removed);
        return extract_one(g.doc, list.data(), static_cast<int32_t>(list.size()), output);
    });
}

}  // namespace quirecut
