// Wrappers over the document library's text parsers (see parse_text.hpp).
#include "parse_text.hpp"

#include <cstdlib>

#include "quirecut_doc.h"

namespace quirecut::cli {

namespace {

// Takes the library's message (or names the failure when it gave none).
void take_message(char *message, quirecut_status st, std::string *error) {
    *error = message != nullptr ? message : quirecut_status_name(st);
    // The text has been copied into *error by now, so the library's buffer is no longer needed.
    quirecut_free(message);
}

}  // namespace

bool parse_page_selection(std::string_view text, int32_t page_count, std::vector<int32_t> *pages,
                          std::string *error) {
    pages->clear();
    // A string_view need not end in a null byte, so it is copied to give the C interface a
    // terminated string.
    const std::string t(text);
    int32_t *list = nullptr;
    size_t count = 0;
    char *message = nullptr;
    // A negative count is raised to 0 because check_page_selection_syntax passes -1 to this same
    // function to ask for a syntax check alone; here a selection must be resolved into a list.
    const quirecut_status st = quirecut_parse_pages(t.c_str(), page_count < 0 ? 0 : page_count, &list, &count, &message);
    if (st != QUIRECUT_OK) {
        take_message(message, st, error);
        return false;
    }
    // The numbers are copied out before the library's array is given back. After a failure *pages
    // is still empty from the clear above.
    pages->assign(list, list + count);
    quirecut_free(list);
    return true;
}

bool check_page_selection_syntax(std::string_view text, std::string *error) {
    const std::string t(text);
    char *message = nullptr;
    // With -1 for the page count and no list or count to fill, only the message can come back.
    const quirecut_status st = quirecut_parse_pages(t.c_str(), -1, nullptr, nullptr, &message);
    if (st == QUIRECUT_OK) return true;
    take_message(message, st, error);
    return false;
}

bool parse_size(std::string_view text, uint64_t *bytes, std::string *error) {
    const std::string t(text);
    char *message = nullptr;
    const quirecut_status st = quirecut_parse_size(t.c_str(), bytes, &message);
    if (st == QUIRECUT_OK) return true;
    take_message(message, st, error);
    return false;
}

bool parse_rotate_option(std::string_view text, RotateOption *option, std::string *error) {
    // "+90:1-3" is cut into the angle "+90" and the pages "1-3". Without a colon, find gives npos
    // and substr(0, npos) takes the whole text as the angle.
    const size_t colon = text.find(':');
    std::string_view angle = text.substr(0, colon);
    option->text = std::string(text);
    option->pages = colon == std::string_view::npos ? std::string() : std::string(text.substr(colon + 1));
    const char sign = !angle.empty() && (angle[0] == '+' || angle[0] == '-') ? angle[0] : 0;
    if (sign != 0) angle.remove_prefix(1);
    int32_t degrees = -1;
    // The angle must equal one of these spellings exactly, so "090", "90.0" and "+-90" (which is
    // "-90" once its sign is cut) leave degrees at -1 and are refused.
    for (int32_t d : {0, 90, 180, 270})
        if (angle == std::to_string(d)) degrees = d;
    if (degrees < 0) {
        *error = "--rotate=" + option->text +
                 ": the angle must be 0, 90, 180 or 270, with + or - before it to turn the pages by it rather than "
                 "set their rotation";
        return false;
    }
    // "+90" is stored as 90, "-90" as -90 and "90" as QUIRECUT_ROTATE_TO(90), which lets
    // apply_rotate_options tell a turn from a rotation to set.
    option->rotation = sign == '+' ? degrees : sign == '-' ? -degrees : QUIRECUT_ROTATE_TO(degrees);
    std::string bad;
    // The output's page count is not known here, so only the syntax is checked;
    // apply_rotate_options resolves the pages later.
    if (!option->pages.empty() && !check_page_selection_syntax(option->pages, &bad)) {
        *error = "--rotate=" + option->text + ": " + bad;
        return false;
    }
    return true;
}

bool apply_rotate_options(const std::vector<RotateOption> &options, std::vector<int32_t> *rotations,
                          std::string *error) {
    const int32_t n = static_cast<int32_t>(rotations->size());
    std::vector<int32_t> pages;
    // Each option works on what the ones before it left: "90" followed by "+90" ends as
    // QUIRECUT_ROTATE_TO(180).
    for (const RotateOption &o : options) {
        if (o.pages.empty()) {
            pages.resize(rotations->size());
            for (int32_t i = 0; i < n; i++) pages[static_cast<size_t>(i)] = i + 1;
        } else if (std::string bad; !parse_page_selection(o.pages, n, &pages, &bad)) {
            *error = "--rotate=" + o.text + " (over the output's " + std::to_string(n) +
                     (n == 1 ? " page): " : " pages): ") + bad;
            // The options before this one have already changed *rotations, and those changes are
            // not undone.
            return false;
        }
        for (int32_t p : pages) {
            int32_t &r = (*rotations)[static_cast<size_t>(p - 1)];
            // A turn added to an absolute rotation keeps it absolute: QUIRECUT_ROTATE_TO(270)
            // turned by 180 is 450 % 360, so QUIRECUT_ROTATE_TO(90). The second % 360 is there
            // because C++ keeps the sign of a remainder: 0 turned by -90 gives -90, then 270 after
            // adding 360.
            if (o.rotation >= QUIRECUT_ROTATE_ABSOLUTE) r = o.rotation;
            else if (r >= QUIRECUT_ROTATE_ABSOLUTE)
                r = QUIRECUT_ROTATE_TO(((r - QUIRECUT_ROTATE_ABSOLUTE + o.rotation) % 360 + 360) % 360);
            else r = ((r + o.rotation) % 360 + 360) % 360;
        }
    }
    return true;
}

namespace {

// A whole number from 1 to INT32_MAX, digits only.
bool parse_page_count(std::string_view s, int32_t *value) {
    // INT32_MAX has ten digits, so longer texts are refused before the loop; ten digits cannot
    // overflow the int64_t sum. Leading zeros count towards the ten.
    if (s.empty() || s.size() > 10) return false;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    // Ten digits can still exceed an int32_t, as 2147483648 does, so the range is checked before
    // the cast.
    if (v < 1 || v > INT32_MAX) return false;
    *value = static_cast<int32_t>(v);
    return true;
}

// --parts' text cut at its semicolons into one page selection per part;
// false with *why for an empty part or a malformed selection.
bool split_part_texts(const std::string &text, std::vector<std::string> *texts, std::string *why) {
    texts->clear();
    size_t at = 0;
    for (;;) {
        // A semicolon at the end leaves at equal to the text's length, which substr accepts; the
        // empty last item is then refused as an empty part.
        const size_t semi = text.find(';', at);
        const std::string item = text.substr(at, semi == std::string::npos ? std::string::npos : semi - at);
        // The parts accepted so far number this one, counting from 1.
        const std::string where = "part " + std::to_string(texts->size() + 1) + " of --parts";
        if (item.find_first_not_of(" \t") == std::string::npos) {
            *why = where + " is empty: give each part's pages, as in '1-4;5-7;8-z'";
            return false;
        }
        std::string bad;
        if (!check_page_selection_syntax(item, &bad)) {
            *why = where + ": " + bad;
            return false;
        }
        texts->push_back(item);
        if (semi == std::string::npos) return true;
        at = semi + 1;
    }
}

}  // namespace

bool names_analysis(const std::string &text) {
    std::string t;
    for (char ch : text) t.push_back(static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch));
    // "nonblank" contains "blank", so one search finds both words. A longer word around it, such
    // as "blanks", also answers true and so goes to the document's own parser.
    return t.find("blank") != std::string::npos;
}

bool is_split_mode_option(std::string_view name) {
    for (std::string_view o : kSplitModeOptions)
        if (o == name) return true;
    return false;
}

bool take_split_mode_option(std::string_view name, const std::string *value, SplitModes *m, std::string *why) {
    const std::string v = value != nullptr ? *value : std::string();
    if (name == "--at-blank") {
        m->at_blank = true;
    } else if (name == "--at-barcode") {
        // Assigning even an empty string makes the optional hold a value, and that is how
        // --at-barcode without a REGEX still counts as given.
        m->at_barcode = v;
    } else if (name == "--at-text") {
        m->at_text = v;
    } else if (name == "--keep-separators") {
        m->keep_separators = true;
    } else if (name == "--drop-blank") {
        m->drop_blank = true;
    } else if (name == "--blank-threshold") {
        std::string t = v;
        if (!t.empty() && t.back() == '%') t.pop_back();
        char *end = nullptr;
        const double pct = t.empty() ? -1 : std::strtod(t.c_str(), &end);
        // An empty text never reaches strtod, so end stays null and refuses it. Text left after
        // the number is refused through *end, and the negated range test also catches NaN, for
        // which every comparison is false.
        if (end == nullptr || *end != '\0' || !(pct >= 0 && pct <= 100)) {
            *why = "--blank-threshold takes a percentage of the page from 0 to 100, not '" + v + "'";
            return false;
        }
        // "0.5%" and "0.5" both become 0.005, the share of the page that split_by_modes hands on.
        m->blank_threshold = pct / 100;
    } else if (name == "--lengths") {
        // Comma-separated part sizes, each a whole number of pages from 1.
        m->lengths.clear();
        size_t at = 0;
        for (;;) {
            const size_t comma = v.find(',', at);
            // An empty item, from "4,,3" or a comma at the end, is passed on as it is and refused
            // by parse_page_count.
            const std::string item = v.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            int32_t n = 0;
            if (!parse_page_count(item, &n)) {
                // The sizes read before the bad one are dropped, so that any() does not take a
                // half-read list for a mode in effect.
                m->lengths.clear();
                *why = "--lengths needs part sizes in pages from 1, separated by commas (4,3,4), not '" + v + "'";
                return false;
            }
            m->lengths.push_back(n);
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
    } else if (name == "--parts") {
        // parts is set only once every selection has passed, as it is what marks the mode as
        // given; after a failure part_texts may hold the items accepted so far.
        if (!split_part_texts(v, &m->part_texts, why)) return false;
        m->parts = v;
    } else {
        *why = "unknown option '" + std::string(name) + "'";
        return false;
    }
    return true;
}

bool check_split_modes(const SplitModes &m, int other_modes, std::string *why) {
    // Each mode adds 0 or 1, with --at-blank and --at-barcode counted together because they may be
    // combined. No mode at all passes here.
    if (other_modes + (m.at_blank || m.at_barcode) + !m.lengths.empty() + m.parts.has_value() +
            m.at_text.has_value() >
        1) {
        *why = "choose one of --every, --by-outline, --max-size, --lengths, --parts, --at-blank/--at-barcode and "
               "--at-text";
        return false;
    }
    if ((m.keep_separators || m.drop_blank) && !m.at_blank && !m.at_barcode) {
        *why = "--keep-separators and --drop-blank go with --at-blank or --at-barcode";
        return false;
    }
    return true;
}

quirecut_status split_by_modes(quirecut_doc *doc, const SplitModes &m, const char *dir,
                               const quirecut_write_options *opts, quirecut_file_list **files, std::string *why) {
    why->clear();
    if (m.at_text || m.at_blank || m.at_barcode) {
        // Pages whose text matches, or separator sheets: the library
        // analyses the pages into parts.
        quirecut_split_at_options at;
        quirecut_split_at_options_init(&at);
        if (m.at_text) {
            // The options only borrow the strings held by m, so m must stay unchanged until the
            // split returns. The separator fields keep their initial values in this mode.
            at.at_text = m.at_text->c_str();
        } else {
            at.at_blank = m.at_blank;
            at.at_barcode = m.at_barcode ? m.at_barcode->c_str() : nullptr;
            at.keep_separators = m.keep_separators;
            at.drop_blank = m.drop_blank;
            at.ink_threshold = m.blank_threshold;
        }
        return quirecut_doc_split_at(doc, &at, dir, opts, files);
    }
    // Parts given by the user: page selections, or consecutive runs of the
    // given lengths, which must cover the document exactly.
    const int32_t count = quirecut_doc_page_count(doc);
    std::vector<std::vector<int32_t>> pages;
    if (m.parts) {
        for (size_t k = 0; k < m.part_texts.size(); k++) {
            pages.emplace_back();
            std::string bad;
            if (!parse_document_pages(doc, m.part_texts[k], m.blank_threshold, count, &pages.back(), &bad)) {
                *why = "part " + std::to_string(k + 1) + " of --parts ('" + m.part_texts[k] + "'): " + bad;
                return QUIRECUT_E_BAD_PAGE;
            }
        }
    } else {
        // Summed in 64 bits, since several int32_t lengths can add up to more than an int32_t
        // holds.
        int64_t sum = 0;
        for (int32_t n : m.lengths) sum += n;
        if (sum != count) {
            *why = "the --lengths add up to " + std::to_string(sum) + (sum == 1 ? " page" : " pages") +
                   ", but the document has " + std::to_string(count) + (count == 1 ? " page" : " pages");
            return QUIRECUT_E_BAD_PAGE;
        }
        // Lengths 4,3,4 over 11 pages become 1-4, 5-7 and 8-11. The sum check above keeps next
        // from running past the last page.
        int32_t next = 1;
        for (int32_t n : m.lengths) {
            pages.emplace_back();
            for (int32_t i = 0; i < n; i++) pages.back().push_back(next++);
        }
    }
    std::vector<quirecut_part> parts(pages.size());
    // Each part points into its vector in pages, so the parts are built only once pages is
    // complete, and pages must outlive the call below.
    for (size_t k = 0; k < pages.size(); k++) parts[k] = {pages[k].data(), pages[k].size(), nullptr};
    return quirecut_doc_split_parts(doc, parts.data(), parts.size(), dir, opts, files);
}

bool parse_document_pages(quirecut_doc *doc, const std::string &text, double blank_threshold, int32_t count,
                          std::vector<int32_t> *pages, std::string *why) {
    if (!names_analysis(text)) return parse_page_selection(text, count, pages, why);
    quirecut_analysis_options ao;
    quirecut_analysis_options_init(&ao);
    ao.ink_threshold = blank_threshold;
    // Choosing blank or nonblank pages needs no barcodes, so they are not read.
    ao.barcodes = 0;
    int32_t *list = nullptr;
    size_t n = 0;
    char *message = nullptr;
    const quirecut_status st = quirecut_doc_parse_pages(doc, text.c_str(), &ao, &list, &n, &message);
    // Here *pages keeps what it held before, unlike in parse_page_selection, which clears it
    // first.
    if (st != QUIRECUT_OK) {
        *why = message != nullptr ? message : quirecut_doc_error(doc);
        quirecut_free(message);
        return false;
    }
    pages->assign(list, list + n);
    quirecut_free(list);
    return true;
}

}  // namespace quirecut::cli
