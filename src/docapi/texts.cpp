// The C exports of the texts users type, so that every front end reads them
// by one set of rules: page selections (page_text.cpp) and sizes
// (size_text.cpp). They need no handle: the result and the message are
// returned to the caller, who frees them with quirecut_free.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "docapi/page_text.hpp"
#include "docapi/size_text.hpp"
#include "limits.hpp"
#include "quirecut_doc.h"

namespace {

// The message as a malloc'd string for the caller (NULL if that fails).
char *copy_message(const std::string &m) {
    // The extra byte holds the terminator, so "abc" takes 4 bytes. malloc reports failure as null
    // instead of throwing, and callers then still return their status, just without a message.
    char *p = static_cast<char *>(std::malloc(m.size() + 1));
    if (p != nullptr) std::memcpy(p, m.c_str(), m.size() + 1);
    return p;
}

// A text read up to its bound: longer texts are refused, never scanned.
bool bounded(const char *text, std::string_view *out) {
    // Looking one byte past the limit is enough to tell a text of exactly the limit, which passes,
    // from a longer one, and the scan stops there even if no terminator follows.
    const size_t n = strnlen(text, quirecut::selection_max_text_bytes + 1);
    if (n > quirecut::selection_max_text_bytes) return false;
    *out = std::string_view(text, n);
    // The view points into the caller's text without copying it, so it must not outlive the call.
    return true;
}

}  // namespace

extern "C" {

// Works in two modes. A negative page_count only checks the syntax and leaves the results at null
// and 0; zero or more resolves the selection against that many pages and returns a malloc'd array.
quirecut_status quirecut_parse_pages(const char *text, int32_t page_count, int32_t **pages, size_t *count,
                                     char **message) {
    // The results are cleared before anything can fail, so each error return leaves null pointers
    // and a zero count rather than stale values.
    if (message != nullptr) *message = nullptr;
    if (pages != nullptr) *pages = nullptr;
    if (count != nullptr) *count = 0;
    // No exception may cross the C boundary, and the strings and vectors below can throw, so the
    // whole body sits inside the try.
    try {
        if (text == nullptr) {
            if (message != nullptr) *message = copy_message("NULL page selection");
            return QUIRECUT_E_BAD_ARGUMENT;
        }
        // Result pointers are required only when a list will be produced; a syntax check may pass
        // null for both.
        if (page_count >= 0 && (pages == nullptr || count == nullptr)) {
            if (message != nullptr) *message = copy_message("NULL result pointer for the pages");
            return QUIRECUT_E_BAD_ARGUMENT;
        }
        std::string_view typed;
        if (!bounded(text, &typed)) {
            if (message != nullptr) *message = copy_message("the page selection is too long");
            return QUIRECUT_E_BAD_PAGE;
        }
        std::string error;
        if (page_count < 0) {
            if (quirecut::docapi::check_page_selection_syntax(typed, &error)) return QUIRECUT_OK;
            if (message != nullptr) *message = copy_message(error);
            return QUIRECUT_E_BAD_PAGE;
        }
        std::vector<int32_t> list;
        if (!quirecut::docapi::parse_page_selection(typed, page_count, &list, &error)) {
            if (message != nullptr) *message = copy_message(error);
            return QUIRECUT_E_BAD_PAGE;
        }
        // The vector dies on return, so its elements move to a malloc'd block the caller can own.
        // A list of 3 pages takes 12 bytes and gives a count of 3.
        auto *p = static_cast<int32_t *>(std::malloc(list.size() * sizeof(int32_t)));
        if (p == nullptr) return QUIRECUT_E_NO_MEMORY;
        std::memcpy(p, list.data(), list.size() * sizeof(int32_t));
        *pages = p;
        *count = list.size();
        return QUIRECUT_OK;
    } catch (const std::bad_alloc &) {
        // The message stays null here, since building one would need memory too.
        return QUIRECUT_E_NO_MEMORY;
    } catch (...) {
        return QUIRECUT_E_INTERNAL;
    }
}

// Follows the same steps as quirecut_parse_pages but returns two parallel arrays: rotations[i]
// belongs to pages[i], and the one count covers both.
quirecut_status quirecut_parse_pages_rotated(const char *text, int32_t page_count, int32_t **pages,
                                             int32_t **rotations, size_t *count, char **message) {
    if (message != nullptr) *message = nullptr;
    if (pages != nullptr) *pages = nullptr;
    if (rotations != nullptr) *rotations = nullptr;
    if (count != nullptr) *count = 0;
    try {
        if (text == nullptr) {
            if (message != nullptr) *message = copy_message("NULL page selection");
            return QUIRECUT_E_BAD_ARGUMENT;
        }
        if (page_count >= 0 && (pages == nullptr || rotations == nullptr || count == nullptr)) {
            if (message != nullptr) *message = copy_message("NULL result pointer for the pages");
            return QUIRECUT_E_BAD_ARGUMENT;
        }
        std::string_view typed;
        if (!bounded(text, &typed)) {
            if (message != nullptr) *message = copy_message("the page selection is too long");
            return QUIRECUT_E_BAD_PAGE;
        }
        std::string error;
        if (page_count < 0) {
            if (quirecut::docapi::check_page_selection_syntax(typed, &error, true)) return QUIRECUT_OK;
            if (message != nullptr) *message = copy_message(error);
            return QUIRECUT_E_BAD_PAGE;
        }
        std::vector<int32_t> list, turn;
        if (!quirecut::docapi::parse_page_selection(typed, page_count, &list, &error, nullptr, &turn)) {
            if (message != nullptr) *message = copy_message(error);
            return QUIRECUT_E_BAD_PAGE;
        }
        // One size serves both arrays, which relies on parse_page_selection filling turn with as
        // many entries as list.
        const size_t bytes = list.size() * sizeof(int32_t);
        auto *p = static_cast<int32_t *>(std::malloc(bytes));
        auto *r = static_cast<int32_t *>(std::malloc(bytes));
        // Either allocation may have failed alone. free ignores null, so releasing both avoids a
        // leak without testing which one succeeded.
        if (p == nullptr || r == nullptr) {
            std::free(p);
            std::free(r);
            return QUIRECUT_E_NO_MEMORY;
        }
        std::memcpy(p, list.data(), bytes);
        std::memcpy(r, turn.data(), bytes);
        *pages = p;
        *rotations = r;
        *count = list.size();
        return QUIRECUT_OK;
    } catch (const std::bad_alloc &) {
        return QUIRECUT_E_NO_MEMORY;
    } catch (...) {
        return QUIRECUT_E_INTERNAL;
    }
}

// Unlike the page functions, this one does not reset its result on entry, so bytes is meaningful
// only after QUIRECUT_OK.
quirecut_status quirecut_parse_size(const char *text, uint64_t *bytes, char **message) {
    if (message != nullptr) *message = nullptr;
    try {
        if (text == nullptr || bytes == nullptr) {
            if (message != nullptr) *message = copy_message("NULL size text or result pointer");
            return QUIRECUT_E_BAD_ARGUMENT;
        }
        std::string_view typed;
        std::string error;
        // An overlong text skips parse_size and joins its failures at the shared exit below, so
        // both report QUIRECUT_E_BAD_ARGUMENT, where the page functions answer
        // QUIRECUT_E_BAD_PAGE.
        if (!bounded(text, &typed)) {
            error = "the size text is too long";
        } else if (quirecut::docapi::parse_size(typed, bytes, &error)) {
            return QUIRECUT_OK;
        }
        if (message != nullptr) *message = copy_message(error);
        return QUIRECUT_E_BAD_ARGUMENT;
    } catch (const std::bad_alloc &) {
        return QUIRECUT_E_NO_MEMORY;
    } catch (...) {
        return QUIRECUT_E_INTERNAL;
    }
}

}  // extern "C"
