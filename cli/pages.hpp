// The PAGES argument of the quirecut tool: a comma-separated list of page
// items, parsed into runs and expanded into the page list that the library's
// quirecut_range, quirecut_pages and quirecut_remove take.
//
// Items: "N" (one page), "N-M" (pages N to M, descending when N > M) and
// "N-" (page N to the last page). Page numbers are whole numbers from 1 to
// INT_MAX; whether they exist in the document is left to the library, which
// reports the first page out of range.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quirecut::cli {

// One item of PAGES. `last` is kToLastPage for "N-".
struct PageRun {
    static constexpr int32_t kToLastPage = -1;
    int32_t first = 0;
    int32_t last = 0;
    bool open() const { return last == kToLastPage; }
};

struct PageSelection {
    std::vector<PageRun> runs;  // in the order given
};

// Parses `text` into *sel. Returns the empty string on success, otherwise
// a message that names the first bad item, for example
// "bad page item '3-x' in '1,3-x': 'x' is not a page number".
std::string parse_pages(std::string_view text, PageSelection *sel);

// True when the list is one ascending run ("N", "N-M" with N <= M, or
// "N-"), which quirecut_range takes as a first and a last page.
bool is_single_ascending_run(const PageSelection &sel);

// Lists longer than this are expanded only once the page count is known.
inline constexpr int64_t kMaxEntriesWithoutPageCount = int64_t{1} << 20;

// True when expand_pages() needs the page count: an "N-" item is present, or
// the list would exceed kMaxEntriesWithoutPageCount entries.
bool needs_page_count(const PageSelection &sel);

// The first and last page of a single ascending run; "N-" ends at the
// page count, or at N itself when N lies beyond it, so that the library
// reports page N as out of range.
void single_run_bounds(const PageSelection &sel, int32_t page_count, int32_t *first, int32_t *last);

// Expands the runs in order into page numbers. `page_count` is the
// document's page count, or -1 when needs_page_count() is false. With a page
// count, each run stops after its first page beyond it: the library rejects
// a list at its first page out of range, so the rest of that run could only
// lengthen the list, never change the outcome.
std::vector<int> expand_pages(const PageSelection &sel, int32_t page_count);

}  // namespace quirecut::cli
