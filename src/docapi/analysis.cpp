// The C exports of page analysis (analysis/page_analysis.hpp): one page's
// record, page selections naming blank pages, and splits at separator
// sheets (blank pages, barcode sheets), computed as parts and written by
// quirecut_doc_split_parts.
#include <cmath>
#include <cstdlib>
#include <cstring>
// GCC 12 with the sanitizers warns falsely (maybe-uninitialized) inside
// libstdc++'s regex automaton; the warning points into the header.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#include <string>
#include <vector>

#include "analysis/page_analysis.hpp"
#include "analysis/page_text.hpp"
#include "analysis/zbar_loader.hpp"
#include "docapi/docapi.hpp"
#include "docapi/page_text.hpp"
#include "limits.hpp"

namespace quirecut::docapi {
namespace {

// Returns a malloc'd copy that std::free releases, as quirecut_page_info_free does with its
// strings. It throws when memory runs out, so callers never test for null. size() + 1 bytes are
// copied: the terminator goes along, and a NUL inside the text does not cut it short.
char *dup(const std::string &s) {
    char *p = static_cast<char *>(std::malloc(s.size() + 1));
    if (p == nullptr) throw std::bad_alloc();
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// Turns the caller's C options into the analysis record. A null record means the AnalysisOptions
// defaults with barcode reading on. On false, *err says why and *out still holds those defaults,
// because the fields are set only after every check has passed.
bool read_analysis(const quirecut_analysis_options *o, analysis::AnalysisOptions *out, Error *err) {
    *out = analysis::AnalysisOptions{};
    out->barcodes = true;
    if (o == nullptr) return true;
    quirecut_analysis_options r;
    quirecut_analysis_options_init(&r);
    // The caller's struct_size must reach at least the end of ink_threshold; a shorter record is
    // refused before anything is copied from it.
    if (o->struct_size < offsetof(quirecut_analysis_options, ink_threshold) + sizeof(double))
        return err->fail(Status::bad_argument, "Analysis options record too small (struct_size %zu)", o->struct_size);
    // Only the bytes that both sides know are copied over the defaults set just above. A caller
    // with a shorter record keeps the default for each field it lacks, and a longer record is read
    // up to the size known here.
    std::memcpy(&r, o, std::min(o->struct_size, sizeof r));
    // Written as a negated range test so that NaN is refused too: each comparison with NaN is
    // false, so the negation is true.
    if (!(r.ink_threshold >= 0 && r.ink_threshold <= 1))
        return err->fail(Status::bad_argument, "Ink threshold must lie between 0 and 1");
    if (r.dark_below < 1 || r.dark_below > 256)
        return err->fail(Status::bad_argument, "Dark luminance threshold must lie between 1 and 256");
    out->ink_threshold = r.ink_threshold;
    out->dark_below = r.dark_below;
    out->barcodes = r.barcodes != 0;
    return true;
}

// Makes h->doc usable: callers dereference it only after this has returned true. On false the
// error is already recorded on the handle, which is why callers return doc->error.status and do
// not call fail again.
bool opened(quirecut_doc *h) {
    Error err;
    if (!h->doc && !h->on_demand_file) {
        fail(h, Status::bad_argument, "No document is open");
        return false;
    }
    // A handle may so far have only an on-demand file and no document record, and the code that
    // follows needs the page table.
    if (!load_whole(h, &err)) {
        fail(h, err);
        return false;
    }
    return true;
}

// Every page's analysis, in page order.
bool analyse_all(quirecut_doc *h, const analysis::AnalysisOptions &o, std::vector<analysis::PageAnalysis> *out,
                 Error *err) {
    // Pages count from 1 and the vector from 0, so page p lands in slot p - 1. The first page that
    // fails ends the walk, and the slots after it keep their default values.
    const int32_t n = h->doc->page_count();
    out->assign(static_cast<size_t>(n), analysis::PageAnalysis{});
    for (int32_t p = 1; p <= n; p++)
        if (!analysis::analyse_page(*h->doc, p, o, &(*out)[static_cast<size_t>(p - 1)], err)) return false;
    return true;
}

}  // namespace

// The parts of a split at separator sheets: pages in order, titles (barcode
// text, empty for none). Public inside the library for the tests.
bool split_at_parts(const std::vector<analysis::PageAnalysis> &pages, bool at_blank, const std::regex *barcode,
                    bool keep_separators, bool drop_blank, std::vector<std::vector<int32_t>> *parts,
                    std::vector<std::string> *titles) {
    // One pass over the pages, with parts and titles growing in step: titles[k] belongs to
    // parts[k] throughout. A null barcode means that barcodes separate nothing. For example, with
    // at_blank and pages blank, text, blank, text, the result is {2}, {4}; with keep_separators as
    // well, it is {1, 2, 3}, {4}. The result is false when no page is left in any part.
    parts->clear();
    titles->clear();
    // True while ordinary pages join the last part. Closing only clears this flag: the part stays
    // at the back of the list, where a kept blank sheet can still be added to it.
    bool open = false;
    std::vector<int32_t> leading;  // kept blank sheets before any document
    auto close = [&] { open = false; };
    auto begin = [&](const std::string &title) {
        parts->emplace_back();
        // The new part takes over the waiting blank sheets and leaves the list empty, so they come
        // first in the first part and in no other.
        parts->back().swap(leading);
        titles->push_back(title);
        open = true;
    };
    for (size_t i = 0; i < pages.size(); i++) {
        const int32_t page = static_cast<int32_t>(i + 1);
        const analysis::PageAnalysis &a = pages[i];
        const analysis::Barcode *code = nullptr;
        // Looked at before blankness, so a sheet that is judged blank but carries a matching code
        // still starts a document. When several codes on the sheet match, the first one gives the
        // title.
        if (barcode != nullptr)
            for (const analysis::Barcode &b : a.barcodes)
                if (std::regex_search(b.text, *barcode)) {
                    code = &b;
                    break;
                }
        if (code != nullptr) {
            // A barcode sheet starts a document, named by its code.
            close();
            begin(code->text);
            // Without keep_separators the new part stays empty until an ordinary page follows. Two
            // barcode sheets in a row therefore leave an empty part, which the loop at the end
            // removes.
            if (keep_separators) parts->back().push_back(page);
            continue;
        }
        if (a.blank && at_blank) {
            // A blank sheet ends the document it follows. A kept one stays
            // with that document, also when it follows another blank sheet
            // (no document between them); before any document, it goes
            // with the first one.
            if (keep_separators) {
                if (!parts->empty()) parts->back().push_back(page);
                else leading.push_back(page);
            }
            close();
            continue;
        }
        // Reached only when at_blank is off, since blank sheets have been dealt with above
        // otherwise. The page is left out without closing the part, so the pages on both sides of
        // it stay in one document.
        if (a.blank && drop_blank) continue;
        if (!open) begin(std::string());
        parts->back().push_back(page);
    }
    // Sheets can still be waiting here only if no part was ever begun: begin empties the list, and
    // once a part exists, kept blanks go straight to it.
    if (!leading.empty()) {
        // Nothing but kept blank sheets: they are one document.
        begin(std::string());
    }
    // No empty documents (a barcode sheet followed by nothing, say).
    for (size_t k = parts->size(); k-- > 0;)
        if ((*parts)[k].empty()) {
            // Walking from the back keeps the indices still to be visited valid after an erase.
            // The title must go with its part, or the later titles would move to the wrong
            // documents.
            parts->erase(parts->begin() + static_cast<std::ptrdiff_t>(k));
            titles->erase(titles->begin() + static_cast<std::ptrdiff_t>(k));
        }
    return !parts->empty();
}

namespace {

// Adds page (1-based, after the pages added before) with text t to the
// parts of a split at pages whose text matches re: a page with a match
// starts a part, recording the match and its groups; the pages before the
// first match form a first part, without one. The text is tried line by
// line, a long line in pieces of at most text_max_match_line bytes cut at
// character boundaries, since the regular expression engine recurses as
// deep as the text it is given is long.
void add_text_page(const std::string &t, const std::regex &re, int32_t page, std::vector<std::vector<int32_t>> *parts,
                   std::vector<std::vector<std::string>> *matches) {
    // Filled only on a match: entry 0 is the whole match and entry g is group g.
    std::vector<std::string> found;
    bool hit = false;
    // Stops at the first matching line, so a page starts at most one part however often the
    // pattern occurs on it. An empty text is never tried, even against a pattern that matches the
    // empty string.
    for (size_t at = 0; at < t.size() && !hit;) {
        size_t end = t.find('\n', at);
        if (end == std::string::npos) end = t.size();
        if (end - at > text_max_match_line) {
            // If the limit falls inside a UTF-8 character, t[end] is a continuation byte
            // (10xxxxxx), and end moves back to the lead byte, which then opens the next piece.
            // Stopping at at + 1 keeps the piece at least one byte long, so the loop advances even
            // through a run of continuation bytes. A match that would span a cut is not found, and
            // ^ and $ also match at the cuts.
            end = at + text_max_match_line;
            while (end > at + 1 && (static_cast<unsigned char>(t[end]) & 0xC0) == 0x80) end--;
        }
        std::smatch m;
        // A named copy, because std::smatch holds iterators into the string searched: it must live
        // until the groups have been copied out below.
        const std::string line = t.substr(at, end - at);
        if (std::regex_search(line, m, re)) {
            hit = true;
            // A group that took no part in the match is stored as an empty string, so positions
            // remain group numbers: (a)|(b) on "b" gives "b", "", "b".
            for (size_t g = 0; g < m.size(); g++) found.push_back(m[g].matched ? m[g].str() : std::string());
        }
        // Steps over a newline, but resumes exactly at a cut, where no byte may be skipped.
        at = end < t.size() && t[end] == '\n' ? end + 1 : end;
    }
    // The first page opens a part even without a match, so parts->back() below exists for every
    // page. With matches on pages 3 and 5 of 6, the parts are {1, 2}, {3, 4}, {5, 6}, and the
    // first has an empty match list.
    if (hit || parts->empty()) {
        parts->emplace_back();
        matches->push_back(std::move(found));
    }
    parts->back().push_back(page);
}

}  // namespace

// The parts of a split at pages whose texts (in page order) match re, with
// each part's match and groups (empty for the part before the first
// match). Public inside the library for the tests.
void split_text_parts(const std::vector<std::string> &texts, const std::regex &re,
                      std::vector<std::vector<int32_t>> *parts, std::vector<std::vector<std::string>> *matches) {
    parts->clear();
    matches->clear();
    // Uses the same step as split_at_text, which feeds it one page at a time and so never holds
    // all the texts at once.
    for (size_t i = 0; i < texts.size(); i++) add_text_page(texts[i], re, static_cast<int32_t>(i + 1), parts, matches);
}

// quirecut_doc_split_at with at_text: every page's text, the parts it
// gives, written as parts whose names may use the match.
quirecut_status split_at_text(quirecut_doc *doc, const quirecut_split_at_options &r, const char *out_dir,
                              const quirecut_write_options *opts, quirecut_file_list **written) {
    // These options would otherwise be ignored silently, since a text split consults none of them.
    if (r.at_blank || r.at_barcode != nullptr || r.keep_separators || r.drop_blank)
        return fail(doc, Status::bad_argument,
                    "A split at a text goes alone: not with blank pages, barcodes, kept separators or dropped blanks");
    std::regex re;
    // Compiled before the document is opened, so a bad pattern is reported without loading the
    // file.
    try {
        re = std::regex(r.at_text, std::regex::ECMAScript);
    } catch (const std::regex_error &e) {
        return fail(doc, Status::bad_argument, "Bad text pattern '%s': %s", r.at_text, e.what());
    }
    if (!opened(doc)) return static_cast<quirecut_status>(doc->error.status);
    // Each page's text is matched as it is read, and only the match kept.
    const int32_t n = doc->doc->page_count();
    Error err;
    std::vector<std::vector<int32_t>> pages;
    std::vector<std::vector<std::string>> matches;
    for (int32_t p = 1; p <= n; p++) {
        analysis::PageText t;
        if (!analysis::extract_page_text(*doc->doc, p, &t, &err)) return fail(doc, err);
        try {
            add_text_page(t.text, re, p, &pages, &matches);
        } catch (const std::regex_error &e) {
            // The engine gives up on a pattern too complex for a line.
            return fail(doc, Status::bad_argument, "Text pattern '%s' cannot be matched: %s", r.at_text, e.what());
        }
    }
    std::vector<Part> parts(pages.size());
    for (size_t k = 0; k < pages.size(); k++) {
        Part &p = parts[k];
        p.pages = std::move(pages[k]);
        p.info.number = static_cast<int64_t>(k) + 1;
        // front() and back() are valid because add_text_page puts a page into each part as it
        // creates it. They must be read from p.pages, since pages[k] has just been moved from.
        p.info.first = p.pages.front();
        p.info.last = p.pages.back();
        p.info.match = std::move(matches[k]);
        // The title is the whole match. The part's number stands in when there is no match (the
        // pages before the first one) or when the match is empty, as x* can give: the second part
        // is then titled "2".
        p.info.title = p.info.match.empty() || p.info.match[0].empty() ? std::to_string(k + 1) : p.info.match[0];
        p.titled = true;
    }
    return split_own_parts(doc, std::move(parts), out_dir, opts, written);
}

}  // namespace quirecut::docapi

using quirecut::docapi::guarded;
namespace analysis = quirecut::analysis;

extern "C" {

void quirecut_analysis_options_init(quirecut_analysis_options *opts) {
    if (opts == nullptr) return;
    *opts = quirecut_analysis_options{};
    // Tells the library how much of the record the caller knows; read_analysis copies no more than
    // this.
    opts->struct_size = sizeof *opts;
    opts->ink_threshold = 0.005;
    opts->dark_below = 128;
    opts->barcodes = 1;
}

// Leaves all the separators unset: quirecut_doc_split_at refuses the record until the caller
// chooses blank pages, a barcode pattern or a text.
void quirecut_split_at_options_init(quirecut_split_at_options *opts) {
    if (opts == nullptr) return;
    *opts = quirecut_split_at_options{};
    opts->struct_size = sizeof *opts;
    opts->ink_threshold = 0.005;
    opts->dark_below = 128;
}

// Releases the strings and arrays but not the record itself, which belongs to the caller. A record
// whose struct_size is too small is left untouched, as it may not have these fields. Pointers and
// counts are cleared at the end, so a second call finds nothing to free.
void quirecut_page_info_free(quirecut_page_info *info) {
    if (info == nullptr || info->struct_size < sizeof(quirecut_page_info)) return;
    for (size_t i = 0; i < info->barcode_count && info->barcodes != nullptr; i++) {
        std::free(info->barcodes[i].type);
        std::free(info->barcodes[i].text);
    }
    std::free(info->barcodes);
    for (size_t i = 0; i < info->note_count && info->notes != nullptr; i++) std::free(info->notes[i]);
    std::free(info->notes);
    info->barcodes = nullptr;
    info->notes = nullptr;
    info->barcode_count = info->note_count = 0;
}

// Fills a record whose struct_size the caller has set beforehand. The result is built in a local
// record and copied out only when complete, so after a later failure the caller's record holds
// zeros and its struct_size, never half a result.
quirecut_status quirecut_doc_page_info(quirecut_doc *doc, int32_t page, const quirecut_analysis_options *opts,
                                       quirecut_page_info *info) {
    return guarded(doc, [&]() -> quirecut_status {
        using quirecut::docapi::fail;
        using quirecut::docapi::Status;
        if (info == nullptr) return fail(doc, Status::bad_argument, "NULL page info record");
        if (info->struct_size < sizeof(quirecut_page_info))
            return fail(doc, Status::bad_argument, "Page info record too small (struct_size %zu)", info->struct_size);
        // Saved because the memset below clears it, and quirecut_page_info_free does nothing for a
        // record without its size.
        const size_t size = info->struct_size;
        std::memset(info, 0, sizeof *info);
        info->struct_size = size;
        analysis::AnalysisOptions o;
        quirecut::product::Error err;
        if (!quirecut::docapi::read_analysis(opts, &o, &err)) return fail(doc, err);
        if (!quirecut::docapi::opened(doc)) return static_cast<quirecut_status>(doc->error.status);
        analysis::PageAnalysis a;
        if (!analysis::analyse_page(*doc->doc, page, o, &a, &err)) return fail(doc, err);
        quirecut_page_info r{};
        // Also needed by the cleanup in the catch block, which would otherwise return early and
        // leak the arrays.
        r.struct_size = size;
        r.blank = a.blank ? 1 : 0;
        r.ink_ratio = a.ink_ratio;
        r.images_judged = a.images_judged;
        r.images_unjudged = a.images_unjudged;
        r.text_shown = a.text_shown ? 1 : 0;
        r.vector_marks = a.vector_marks ? 1 : 0;
        try {
            if (!a.barcodes.empty()) {
                // calloc leaves each type and text null, so an entry filled only in part can still
                // be passed to free.
                r.barcodes = static_cast<quirecut_barcode *>(std::calloc(a.barcodes.size(), sizeof(quirecut_barcode)));
                if (r.barcodes == nullptr) throw std::bad_alloc();
                for (const analysis::Barcode &b : a.barcodes) {
                    r.barcodes[r.barcode_count].type = quirecut::docapi::dup(b.type);
                    // Counted between the two copies: if copying the text throws, the entry is
                    // already included and its type gets released.
                    r.barcode_count++;
                    r.barcodes[r.barcode_count - 1].text = quirecut::docapi::dup(b.text);
                }
            }
            if (!a.unjudged.empty()) {
                r.notes = static_cast<char **>(std::calloc(a.unjudged.size(), sizeof(char *)));
                if (r.notes == nullptr) throw std::bad_alloc();
                for (const std::string &n : a.unjudged) r.notes[r.note_count++] = quirecut::docapi::dup(n);
            }
        } catch (...) {
            // Releases what has been copied so far, then passes the exception on to guarded.
            quirecut_page_info_free(&r);
            throw;
        }
        *info = r;
        return QUIRECUT_OK;
    });
}

// Hands the caller a malloc'd copy of the page's text. len is optional and counts the bytes
// without the terminator; text is required. Both are cleared before guarded runs, so they are
// defined whatever it returns.
quirecut_status quirecut_doc_page_text(quirecut_doc *doc, int32_t page, char **text, size_t *len) {
    if (text != nullptr) *text = nullptr;
    if (len != nullptr) *len = 0;
    return guarded(doc, [&]() -> quirecut_status {
        using quirecut::docapi::fail;
        using quirecut::docapi::Status;
        if (text == nullptr) return fail(doc, Status::bad_argument, "NULL text pointer");
        if (!quirecut::docapi::opened(doc)) return static_cast<quirecut_status>(doc->error.status);
        analysis::PageText t;
        quirecut::product::Error err;
        if (!analysis::extract_page_text(*doc->doc, page, &t, &err)) return fail(doc, err);
        *text = quirecut::docapi::dup(t.text);
        if (len != nullptr) *len = t.text.size();
        return QUIRECUT_OK;
    });
}

// Resolves a page selection to a malloc'd array of page numbers that passes to the caller. *pages
// and *count are set together at the very end, so any failure leaves them null and 0. message,
// when given, receives its own copy of the reason a selection was refused.
quirecut_status quirecut_doc_parse_pages(quirecut_doc *doc, const char *text, const quirecut_analysis_options *opts,
                                         int32_t **pages, size_t *count, char **message) {
    if (message != nullptr) *message = nullptr;
    if (pages != nullptr) *pages = nullptr;
    if (count != nullptr) *count = 0;
    return guarded(doc, [&]() -> quirecut_status {
        using quirecut::docapi::fail;
        using quirecut::docapi::Status;
        if (text == nullptr || pages == nullptr || count == nullptr)
            return fail(doc, Status::bad_argument, "NULL page selection or result pointer");
        // Looks at one byte more than the limit, which is enough to tell a text of exactly the
        // limit from a longer one without reading an overlong text to its end.
        const size_t n = strnlen(text, quirecut::selection_max_text_bytes + 1);
        if (n > quirecut::selection_max_text_bytes) {
            if (message != nullptr) *message = quirecut::docapi::dup("the page selection is too long");
            return fail(doc, Status::bad_page, "the page selection is too long");
        }
        analysis::AnalysisOptions o;
        quirecut::product::Error err;
        if (!quirecut::docapi::read_analysis(opts, &o, &err)) return fail(doc, err);
        // Overrides what read_analysis took from the caller, so it has to come after that call.
        o.barcodes = false;
        o.exact_ink = false;  // only blank or not is wanted
        if (!quirecut::docapi::opened(doc)) return static_cast<quirecut_status>(doc->error.status);
        // Passed as a callback, so the pages are analysed only if parse_page_selection asks for
        // the blank ones. It gives one flag per page in page order, and keeps the full error in
        // err, which is looked at again below.
        quirecut::docapi::BlankPages blank = [&](std::vector<char> *flags, std::string *why) {
            std::vector<analysis::PageAnalysis> all;
            if (!quirecut::docapi::analyse_all(doc, o, &all, &err)) {
                *why = err.message;
                return false;
            }
            flags->clear();
            for (const analysis::PageAnalysis &a : all) flags->push_back(a.blank ? 1 : 0);
            return true;
        };
        std::vector<int32_t> list;
        std::string why;
        if (!quirecut::docapi::parse_page_selection(std::string_view(text, n), doc->doc->page_count(), &list, &why,
                                                     blank)) {
            // An analysis that ran out of memory is reported as that and not as a faulty
            // selection. Other analysis failures reach the caller as bad_page with the reason in
            // why.
            if (err.failed() && err.status == Status::out_of_memory) return fail(doc, err);
            if (message != nullptr) *message = quirecut::docapi::dup(why);
            return fail(doc, Status::bad_page, "%s", why.c_str());
        }
        int32_t *buf = static_cast<int32_t *>(std::malloc(list.size() * sizeof(int32_t)));
        if (buf == nullptr) throw std::bad_alloc();
        std::memcpy(buf, list.data(), list.size() * sizeof(int32_t));
        *pages = buf;
        *count = list.size();
        return QUIRECUT_OK;
    });
}

// Checks the options, analyses every page, groups the pages with split_at_parts and has
// quirecut_doc_split_parts write the groups. A text split branches off early to split_at_text.
// Options and pattern are checked before the document is opened, so a wrong call fails without
// loading the file.
quirecut_status quirecut_doc_split_at(quirecut_doc *doc, const quirecut_split_at_options *at, const char *out_dir,
                                      const quirecut_write_options *opts, quirecut_file_list **written) {
    if (written != nullptr) *written = nullptr;
    quirecut_status st = guarded(doc, [&]() -> quirecut_status {
        using quirecut::docapi::fail;
        using quirecut::docapi::Status;
        if (at == nullptr) return fail(doc, Status::bad_argument, "NULL split options");
        quirecut_split_at_options r;
        quirecut_split_at_options_init(&r);
        if (at->struct_size < offsetof(quirecut_split_at_options, dark_below) + sizeof(int))
            return fail(doc, Status::bad_argument, "Split options record too small (struct_size %zu)", at->struct_size);
        std::memcpy(&r, at, std::min(at->struct_size, sizeof r));
        // A record may end partway through at_text, and the memcpy then brings over only some
        // bytes of the pointer. Such a value must not be followed, so it counts as not given.
        if (at->struct_size < offsetof(quirecut_split_at_options, at_text) + sizeof(const char *)) r.at_text = nullptr;
        if (r.at_text != nullptr) return quirecut::docapi::split_at_text(doc, r, out_dir, opts, written);
        if (!r.at_blank && r.at_barcode == nullptr)
            return fail(doc, Status::bad_argument, "Nothing to split at: give blank pages, barcodes, a text or both");
        // Goes through the public options record so that read_analysis applies the same range
        // checks to both thresholds as it does for the other calls.
        quirecut_analysis_options ao;
        quirecut_analysis_options_init(&ao);
        ao.ink_threshold = r.ink_threshold;
        ao.dark_below = r.dark_below;
        // Barcodes are looked for only when there is a pattern to match them against.
        ao.barcodes = r.at_barcode != nullptr ? 1 : 0;
        analysis::AnalysisOptions o;
        quirecut::product::Error err;
        if (!quirecut::docapi::read_analysis(&ao, &o, &err)) return fail(doc, err);
        o.exact_ink = false;  // only blank or not is wanted
        std::regex re;
        if (r.at_barcode != nullptr) {
            if (analysis::zbar_library() == nullptr)
                return fail(doc, Status::unsupported,
                            "Reading barcodes needs the zbar library (libzbar.so.0, Debian's libzbar0), which is not "
                            "installed");
            try {
                re = std::regex(r.at_barcode, std::regex::ECMAScript);
            } catch (const std::regex_error &) {
                return fail(doc, Status::bad_argument, "Bad barcode pattern '%s'", r.at_barcode);
            }
        }
        if (!quirecut::docapi::opened(doc)) return static_cast<quirecut_status>(doc->error.status);
        std::vector<analysis::PageAnalysis> all;
        if (!quirecut::docapi::analyse_all(doc, o, &all, &err)) return fail(doc, err);
        std::vector<std::vector<int32_t>> parts;
        std::vector<std::string> titles;
        if (!quirecut::docapi::split_at_parts(all, r.at_blank != 0, r.at_barcode != nullptr ? &re : nullptr,
                                              r.keep_separators != 0, r.drop_blank != 0, &parts, &titles))
            return fail(doc, Status::bad_page, "Every page is a separator sheet: no document to write");
        // The entries only point into parts and titles, so both vectors must stay alive and
        // unchanged until quirecut_doc_split_parts has returned.
        std::vector<quirecut_part> list(parts.size());
        for (size_t k = 0; k < parts.size(); k++) {
            // Done before c_str() is taken, since assigning a title afterwards could invalidate
            // the pointer. Titles "", "INV-7", "" become "1", "INV-7", "3".
            if (titles[k].empty()) titles[k] = std::to_string(k + 1);
            list[k] = quirecut_part{parts[k].data(), parts[k].size(), titles[k].c_str()};
        }
        return QUIRECUT_OK == quirecut_doc_split_parts(doc, list.data(), list.size(), out_dir, opts, written)
                   ? QUIRECUT_OK
                   : static_cast<quirecut_status>(doc->error.status);
    });
    return st;
}

}  // extern "C"
