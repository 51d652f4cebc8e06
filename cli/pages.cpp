// Parsing and expansion of the tool's PAGES argument (see pages.hpp).
// Relies only on the standard library; numbers are accumulated in 64 bits
// and rejected above INT_MAX before they are narrowed.
#include "pages.hpp"

#include <algorithm>
#include <climits>

namespace quirecut::cli {
namespace {

// s in single quotes followed by tail. Built by appending: GCC 12 warns
// falsely (-Wrestrict) about "literal" + std::string.
std::string quoted(std::string_view s, std::string_view tail = "") {
    std::string q;
    q.reserve(s.size() + tail.size() + 2);
    q += '\'';
    q.append(s);
    q += '\'';
    q.append(tail);
    return q;
}

// Reads a page number: one or more ASCII digits, value 1..INT_MAX. On
// failure returns false with the reason in *why.
bool parse_page_number(std::string_view s, int32_t *value, std::string *why) {
    if (s.empty()) {
        *why = "missing page number";
        return false;
    }
    // v is at most INT_MAX before each step, so v * 10 + 9 stays below 2^35 and cannot overflow,
    // however many digits follow. Leading zeros are accepted: 007 is 7.
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') {
            *why = quoted(s, " is not a page number");
            return false;
        }
        v = v * 10 + (c - '0');
        if (v > INT_MAX) {
            *why = quoted(s, " is too large for a page number");
            return false;
        }
    }
    if (v == 0) {
        *why = "page numbers start at 1";
        return false;
    }
    *value = static_cast<int32_t>(v);
    return true;
}

// Splits at the first dash: 4 gives 4 to 4, 4- an open run, and 1-2-3 fails because 2-3 is not a
// number. On failure *run may be half filled.
bool parse_item(std::string_view item, PageRun *run, std::string *why) {
    if (item.empty()) {
        *why = "empty item";
        return false;
    }
    size_t dash = item.find('-');
    if (dash == std::string_view::npos) {
        if (!parse_page_number(item, &run->first, why)) return false;
        run->last = run->first;
        return true;
    }
    if (dash == 0) {
        *why = "missing first page number";
        return false;
    }
    if (!parse_page_number(item.substr(0, dash), &run->first, why)) return false;
    std::string_view rest = item.substr(dash + 1);
    if (rest.empty()) {
        run->last = PageRun::kToLastPage;
        return true;
    }
    return parse_page_number(rest, &run->last, why);
}

}  // namespace

std::string parse_pages(std::string_view text, PageSelection *sel) {
    sel->runs.clear();
    size_t start = 0;
    for (;;) {
        // An empty text, a doubled comma and a trailing comma each yield an empty item, which is
        // refused. After a trailing comma start equals the text's length, which substr still
        // accepts.
        size_t comma = text.find(',', start);
        std::string_view item =
            text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        PageRun run;
        std::string why;
        if (!parse_item(item, &run, &why)) {
            // Drops the runs read before the bad item, so a failed parse leaves no partial
            // selection.
            sel->runs.clear();
            std::string message = "bad page item ";
            message += quoted(item, " in ");
            message += quoted(text, ": ");
            message += why;
            return message;
        }
        sel->runs.push_back(run);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return std::string();
}

bool is_single_ascending_run(const PageSelection &sel) {
    if (sel.runs.size() != 1) return false;
    const PageRun &r = sel.runs[0];
    // open() has to be tested first: an open run's last is -1, which would look descending.
    return r.open() || r.first <= r.last;
}

bool needs_page_count(const PageSelection &sel) {
    int64_t total = 0;
    for (const PageRun &r : sel.runs) {
        if (r.open()) return true;
        // Counts either direction in 64 bits, since 1-2147483647 plus one more page would overflow
        // an int; 5-1 counts as 5.
        total += r.first <= r.last ? int64_t{r.last} - r.first + 1 : int64_t{r.first} - r.last + 1;
        if (total > kMaxEntriesWithoutPageCount) return true;
    }
    return false;
}

void single_run_bounds(const PageSelection &sel, int32_t page_count, int32_t *first, int32_t *last) {
    // at() throws std::out_of_range for an empty selection.
    const PageRun &r = sel.runs.at(0);
    *first = r.first;
    *last = r.open() ? std::max(r.first, page_count) : r.last;
}

std::vector<int> expand_pages(const PageSelection &sel, int32_t page_count) {
    std::vector<int> pages;
    auto beyond = [page_count](int64_t v) { return page_count >= 0 && v > page_count; };
    for (const PageRun &r : sel.runs) {
        // An open run that starts past the end, such as 7- with 5 pages, ends at its own start and
        // lists just 7.
        int64_t last = r.open() ? std::max(r.first, page_count) : r.last;
        int64_t step = r.first <= last ? 1 : -1;
        for (int64_t v = r.first;; v += step) {
            pages.push_back(static_cast<int>(v));
            // Tested after the push, so a run gives at least one page. With 10 pages, 8-20 gives
            // 8, 9, 10, 11, and 12-3 gives just 12.
            if (v == last || beyond(v)) break;
        }
    }
    return pages;
}

}  // namespace quirecut::cli
