// Parsing and resolution of page selections (see page_text.hpp), and the
// C export quirecut_parse_pages.
// Relies only on the standard library. Numbers are read digit by digit and
// saturate far above any page count, so "99999999999999999999" is a page
// past the last one, never a wrapped value.
#include "docapi/page_text.hpp"

#include <algorithm>

#include "limits.hpp"

namespace quirecut::docapi {
namespace {

// One end of a range as typed: a page number, the last page, or the Nth
// page from the end.
struct Ref {
    enum Kind { number, last, from_end } kind = number;
    // Set for number and from_end, where zero has already been refused by parse_ref; for last it
    // stays 0 and resolve_ref does not read it.
    int64_t value = 0;
    // A view into the caller's selection text, like Item::typed, so neither struct may outlive
    // that text.
    std::string_view text;  // as typed, for messages
};

// One item of the list.
struct Item {
    std::string_view typed;  // the item as typed, without surrounding blanks
    bool exclude = false;
    bool all = false;        // "odd" / "even" alone: every page of that parity
    // An open end leaves its flag false: "5-" has only a first reference and "-5" only a last one.
    // Unless the item is a bare odd/even or blank/nonblank, parse_item sets at least one of the
    // two.
    bool has_first = false, has_last = false;
    bool single = false;     // one page, no dash
    Ref first, last;
    // Comes either from a bare "odd" or "even" or from a suffix such as "1-9:odd"; it goes by the
    // page's number in the document, not by its position in the list.
    int parity = 0;          // 0 every page, 1 odd page numbers, 2 even
    int analysis = 0;        // 1 "blank", 2 "nonblank"
    bool rotated = false;    // a rotation suffix was given
    int32_t rotation = 0;    // its rotation (rotation_absolute + d for the absolute words)
};

// The rotation suffixes as pdftk writes them: north, east, south and west
// set the page's /Rotate to 0, 90, 180 and 270; right, down and left turn
// it by 90, 180 and -90 from what it is.
struct RotationWord {
    const char *word;
    int32_t rotation;
};
// No word here is the tail of another, nor of z, last, end, odd, even, blank or nonblank, so the
// order of the table does not matter and cutting a suffix cannot bite into a plain reference. A
// new word has to keep that true.
constexpr RotationWord rotation_words[] = {
    {"north", rotation_absolute + 0}, {"east", rotation_absolute + 90}, {"south", rotation_absolute + 180},
    {"west", rotation_absolute + 270}, {"right", 90}, {"down", 180}, {"left", -90},
};

bool blank(char c) { return c == ' ' || c == '\t'; }

// The result is a view into the same characters, not a copy; a string of blanks gives an empty
// view.
std::string_view trim(std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// ASCII lower case, for the words z, last, end, odd, even.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// "'s'", built by appending: GCC 12 warns falsely (-Wrestrict) about
// "literal" + std::string.
std::string quoted(std::string_view s) {
    std::string q;
    q.reserve(s.size() + 2);
    q += '\'';
    q.append(s);
    q += '\'';
    return q;
}

// "WHAT in 'ITEM' WHY": the one shape of every message about an item.
std::string item_message(std::string_view what, std::string_view item, std::string_view why) {
    std::string m(what);
    m += " in ";
    m += quoted(item);
    m += ' ';
    m.append(why);
    return m;
}

// Empty input is not a number, which makes a lone "r" fall through to parse_ref's general error.
bool digits_only(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The cap is tested after each digit, so v never grows beyond ten times the cap plus nine before
// the function returns, however long the digit string is.
int64_t saturated_value(std::string_view digits) {
    int64_t v = 0;
    for (char c : digits) {
        v = v * 10 + (c - '0');
        if (v > selection_saturated_page) return selection_saturated_page;
    }
    return v;
}

// Only the form is judged here, without a page count: zero is refused, but a page past the end
// passes until resolve_ref. The words and the r prefix are matched in lower case, while ref->text
// keeps the spelling as typed for messages.
bool parse_ref(std::string_view s, std::string_view item, Ref *ref, std::string *error) {
    ref->text = s;
    const std::string w = lower(s);
    if (w == "z" || w == "last" || w == "end") {
        ref->kind = Ref::last;
        return true;
    }
    if (w.size() >= 2 && w[0] == 'r' && digits_only(std::string_view(w).substr(1))) {
        ref->kind = Ref::from_end;
        ref->value = saturated_value(std::string_view(w).substr(1));
        if (ref->value == 0) {
            *error = item_message("page " + std::string(s), item, "does not exist: r1 is the last page");
            return false;
        }
        return true;
    }
    if (digits_only(s)) {
        ref->kind = Ref::number;
        ref->value = saturated_value(s);
        if (ref->value == 0) {
            *error = item_message("page " + std::string(s), item, "does not exist: pages are numbered from 1");
            return false;
        }
        return true;
    }
    *error = item_message(quoted(s), item, "is not a page (a number, z or last, or rN for the Nth from the end)");
    return false;
}

// Takes the item apart from the outside in: the leading x, then the rotation word at the end, then
// the whole-item words, then the parity after a colon, and last the dash. Each step shortens body,
// so the order matters: in "1-9:oddleft" the word "left" has to go before "odd" can be recognised.
bool parse_item(std::string_view typed, Item *item, std::string *error, bool allow_rotation) {
    item->typed = typed;
    std::string_view body = typed;
    if (!body.empty() && (body[0] == 'x' || body[0] == 'X')) {
        item->exclude = true;
        body = trim(body.substr(1));
    }
    // A rotation word at the end ("1-5east", "zsouth", "oddleft").
    {
        const std::string low = lower(body);
        for (const RotationWord &rw : rotation_words) {
            const std::string_view w = rw.word;
            // Lowering changes no length, so a match found in low can be cut from body by the same
            // count: "1-5East" leaves "1-5".
            if (low.size() >= w.size() && std::string_view(low).substr(low.size() - w.size()) == w) {
                if (!allow_rotation) {
                    *error = quoted(typed) + " turns pages ('" + std::string(w) +
                             "'), which this command does not do: give the pages alone";
                    return false;
                }
                if (item->exclude) {
                    *error = quoted(typed) + " excludes pages and turns them: an exclusion takes no rotation";
                    return false;
                }
                item->rotated = true;
                item->rotation = rw.rotation;
                body = trim(body.substr(0, body.size() - w.size()));
                if (body.empty()) {
                    *error = quoted(typed) + " names no page before '" + std::string(w) + "'";
                    return false;
                }
                break;
            }
        }
    }
    // Reached by a lone "x", whose body is empty once the prefix is gone.
    if (body.empty()) {
        *error = quoted(typed) + " names no page";
        return false;
    }
    const std::string word = lower(body);
    // Compared with the whole body, so these words take a rotation or an x but no parity:
    // "blank:odd" goes on to the colon step and then fails in parse_ref as not a page.
    if (word == "blank" || word == "nonblank") {
        item->analysis = word == "blank" ? 1 : 2;
        return true;
    }
    if (word == "odd" || word == "even") {
        item->all = true;
        item->parity = word == "odd" ? 1 : 2;
        return true;
    }
    // The split is at the first colon, so "1-9:odd:even" has the suffix "odd:even" and is refused.
    const size_t colon = body.find(':');
    if (colon != std::string_view::npos) {
        std::string_view suffix = trim(body.substr(colon + 1));
        const std::string s = lower(suffix);
        if (s != "odd" && s != "even") {
            *error = item_message(quoted(suffix), typed, "is not odd or even");
            return false;
        }
        item->parity = s == "odd" ? 1 : 2;
        body = trim(body.substr(0, colon));
        if (body.empty()) {
            *error = quoted(typed) + " names no page before ':'";
            return false;
        }
    }
    // With "1-2-3" the second half is "2-3", which parse_ref refuses, so a range cannot have more
    // than two ends.
    const size_t dash = body.find('-');
    if (dash == std::string_view::npos) {
        item->single = true;
        item->has_first = item->has_last = true;
        if (!parse_ref(body, typed, &item->first, error)) return false;
        // A single page is stored as a range whose ends are equal, which lets the resolving code
        // treat both alike.
        item->last = item->first;
        return true;
    }
    std::string_view a = trim(body.substr(0, dash)), b = trim(body.substr(dash + 1));
    if (a.empty() && b.empty()) {
        *error = quoted(typed) + " names no page";
        return false;
    }
    if (!a.empty()) {
        item->has_first = true;
        if (!parse_ref(a, typed, &item->first, error)) return false;
    }
    if (!b.empty()) {
        item->has_last = true;
        if (!parse_ref(b, typed, &item->last, error)) return false;
    }
    return true;
}

// Splits the list at commas and parses each item.
bool parse_items(std::string_view text, std::vector<Item> *items, std::string *error, bool allow_rotation) {
    if (trim(text).empty()) {
        *error = "no pages given";
        return false;
    }
    size_t start = 0;
    for (;;) {
        // After a trailing comma start equals the text's size, which substr accepts; the item is
        // then empty and is reported, so "1,2," is an error rather than two pages.
        const size_t comma = text.find(',', start);
        std::string_view raw =
            text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        std::string_view typed = trim(raw);
        if (typed.empty()) {
            *error = "an empty item in " + quoted(text);
            return false;
        }
        Item item;
        if (!parse_item(typed, &item, error, allow_rotation)) return false;
        items->push_back(item);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return true;
}

// The page a reference names in a document of page_count pages.
bool resolve_ref(const Ref &ref, std::string_view item, int32_t page_count, int64_t *page, std::string *error) {
    // Counting from the end in 10 pages, r1 gives 10, r10 gives 1 and r11 gives 0, which the check
    // below refuses. The sum is done in 64 bits, so a saturated value just goes far below 1.
    int64_t v = ref.kind == Ref::number ? ref.value : ref.kind == Ref::last ? page_count : page_count - ref.value + 1;
    const std::string what = "page " + std::string(ref.text);
    if (v > page_count) {
        *error = item_message(what, item, "is past the last page (" + std::to_string(page_count) + ")");
        return false;
    }
    // Also catches "last" in a document without pages, where v is 0; this is why the message
    // depends on page_count.
    if (v < 1) {
        *error = item_message(what, item,
                              page_count == 0 ? "does not exist: the document has no pages"
                                              : "is before the first page (" + std::to_string(page_count) +
                                                    (page_count == 1 ? " page)" : " pages)"));
        return false;
    }
    *page = v;
    return true;
}

// First and last page of an item (first > last counts down).
bool resolve_bounds(const Item &item, int32_t page_count, int64_t *first, int64_t *last, std::string *error) {
    if (item.all) {
        if (page_count < 1) {
            *error = quoted(item.typed) + " selects no pages: the document has no pages";
            return false;
        }
        *first = 1;
        *last = page_count;
        return true;
    }
    *first = 1;
    *last = page_count;
    // An end that was not typed keeps the default set above, so "-5" starts at page 1 and "5-"
    // runs to the last page.
    if (item.has_first && !resolve_ref(item.first, item.typed, page_count, first, error)) return false;
    return !item.has_last || resolve_ref(item.last, item.typed, page_count, last, error);
}

bool wanted(int64_t page, int parity) { return parity == 0 || (page % 2 == 1) == (parity == 1); }

}  // namespace

// Parses and drops the items without resolving them, so page numbers past the end, selections that
// come out empty and the size limits are not noticed here.
bool check_page_selection_syntax(std::string_view text, std::string *error, bool allow_rotation) {
    std::vector<Item> items;
    return parse_items(text, &items, error, allow_rotation);
}

// Items are applied from left to right to one growing list, so order counts and repeats are kept:
// "1-5,x3,3" gives 1, 2, 4, 5, 3. On failure both output lists are left empty. Passing rotations
// is also what allows rotation words; with null they are an error.
bool parse_page_selection(std::string_view text, int32_t page_count, std::vector<int32_t> *pages,
                          std::string *error, const BlankPages &blank_pages, std::vector<int32_t> *rotations) {
    pages->clear();
    if (rotations != nullptr) rotations->clear();
    std::vector<Item> items;
    if (!parse_items(text, &items, error, rotations != nullptr)) return false;
    page_count = std::max<int32_t>(page_count, 0);

    std::vector<int32_t> &out = *pages;
    // The rotation of each page of out, kept beside it when asked for.
    std::vector<int32_t> rot;
    // Compacts the list in place and keeps its order; every occurrence of a chosen page goes. rot
    // is moved in step, so entry j of both lists must belong to the same page before this is
    // called.
    auto erase_pages = [&](auto chosen) {
        size_t kept = 0;
        for (size_t j = 0; j < out.size(); j++) {
            if (chosen(out[j])) continue;
            out[kept] = out[j];
            if (rotations != nullptr) rot[kept] = rot[j];
            kept++;
        }
        out.resize(kept);
        if (rotations != nullptr) rot.resize(kept);
    };
    // Gives the entries just appended to out the rotation r and leaves earlier ones alone. It has
    // to run after each append and before the next erase_pages, which reads rot at the indexes of
    // out.
    auto sync = [&](int32_t r) {
        if (rotations != nullptr) rot.resize(out.size(), r);
    };
    // Adds up the list lengths that range exclusions have to scan; without a bound on the sum, a
    // long run of "x1" items over a large list would multiply the work.
    int64_t exclusion_work = 0;
    std::vector<char> blank;
    bool analysed = false;
    for (size_t i = 0; i < items.size(); i++) {
        const Item &item = items[i];
        if (item.analysis != 0) {
            if (!blank_pages) {
                *error = quoted(item.typed) + " needs the document's pages analysed; it cannot be resolved without a document";
                pages->clear();
                return false;
            }
            // The analysis runs at the first item that needs it and its result serves the later
            // ones, so a list without blank or nonblank never asks for it.
            if (!analysed) {
                if (!blank_pages(&blank, error)) {
                    pages->clear();
                    return false;
                }
                // Fits the flags to page_count so that index p - 1 is in range for every page; a
                // page the callback gave no flag counts as not blank.
                blank.resize(static_cast<size_t>(page_count), 0);
                analysed = true;
            }
            const char want = item.analysis == 1 ? 1 : 0;
            auto chosen = [&](int32_t p) { return (blank[static_cast<size_t>(p - 1)] != 0 ? 1 : 0) == want; };
            if (item.exclude) {
                // Only a leading exclusion starts from every page. Later in the list it works on
                // what is already selected, even if that is nothing.
                if (i == 0)
                    for (int32_t p = 1; p <= page_count; p++) out.push_back(p);
                sync(0);
                erase_pages(chosen);
                continue;
            }
            if (static_cast<int64_t>(out.size()) + page_count > selection_max_pages) {
                *error = quoted(text) + " selects more than " + std::to_string(selection_max_pages) + " pages";
                pages->clear();
                return false;
            }
            for (int32_t p = 1; p <= page_count; p++)
                if (chosen(p)) out.push_back(p);
            sync(item.rotation);
            continue;
        }
        int64_t first = 0, last = 0;
        if (!resolve_bounds(item, page_count, &first, &last, error)) {
            pages->clear();
            return false;
        }
        // A range typed downwards, such as "5-2", has first above last; exclusion and counting
        // need the bounds in order, while the loop that adds pages keeps the typed direction.
        const int64_t lo = std::min(first, last), hi = std::max(first, last);
        if (item.exclude) {
            // A list that starts with an exclusion starts from every page.
            if (i == 0) {
                if (page_count > selection_max_pages) {
                    *error = quoted(text) + " selects more than " + std::to_string(selection_max_pages) + " pages";
                    pages->clear();
                    return false;
                }
                for (int32_t p = 1; p <= page_count; p++) out.push_back(p);
                sync(0);
            }
            exclusion_work += static_cast<int64_t>(out.size());
            if (exclusion_work > selection_max_exclusion_work) {
                *error = quoted(text) + " has too many exclusions to resolve";
                pages->clear();
                return false;
            }
            // Removes what earlier items selected and is not remembered, so a later item can add
            // the same page again.
            erase_pages([&](int32_t p) { return p >= lo && p <= hi && wanted(p, item.parity); });
            continue;
        }
        // Counts the pages before any is added, so the limit is checked before the list grows. For
        // 3 to 8, odd gives 9/2 - 3/2 = 4 - 1 = 3 (3, 5, 7) and even gives 8/2 - 2/2 = 4 - 1 = 3
        // (4, 6, 8).
        const int64_t adds = item.parity == 0   ? hi - lo + 1
                             : item.parity == 1 ? (hi + 1) / 2 - lo / 2
                                                : hi / 2 - (lo - 1) / 2;
        if (static_cast<int64_t>(out.size()) + adds > selection_max_pages) {
            *error = quoted(text) + " selects more than " + std::to_string(selection_max_pages) + " pages";
            pages->clear();
            return false;
        }
        const int64_t step = first <= last ? 1 : -1;
        // The exit test follows the push, so both ends are included in either direction and a
        // single page is visited once: "5-1:odd" gives 5, 3, 1.
        for (int64_t p = first;; p += step) {
            if (wanted(p, item.parity)) out.push_back(static_cast<int32_t>(p));
            if (p == last) break;
        }
        sync(item.rotation);
    }
    // Items can be valid one by one and still leave nothing, as "1,x1" or "3:even" do; that is an
    // error, not an empty success.
    if (out.empty()) {
        *error = quoted(text) + " selects no pages";
        if (rotations != nullptr) rotations->clear();
        return false;
    }
    // Handed over only on success, with one entry for each entry of pages in the same order; 0
    // stands for a page selected without a rotation word.
    if (rotations != nullptr) *rotations = std::move(rot);
    return true;
}

}  // namespace quirecut::docapi
