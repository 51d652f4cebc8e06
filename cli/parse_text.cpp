// Wrappers over the document library's text parsers (see parse_text.hpp).
#include "parse_text.hpp"

#include "quirecut_doc.h"

namespace quirecut::cli {

namespace {

// Takes the library's message (or names the failure when it gave none).
void take_message(char *message, quirecut_status st, std::string *error) {
    *error = message != nullptr ? message : quirecut_status_name(st);
    quirecut_free(message);
}

}  // namespace

bool parse_page_selection(std::string_view text, int32_t page_count, std::vector<int32_t> *pages,
                          std::string *error) {
    pages->clear();
    const std::string t(text);
    int32_t *list = nullptr;
    size_t count = 0;
    char *message = nullptr;
    const quirecut_status st = quirecut_parse_pages(t.c_str(), page_count < 0 ? 0 : page_count, &list, &count, &message);
    if (st != QUIRECUT_OK) {
        take_message(message, st, error);
        return false;
    }
    pages->assign(list, list + count);
    quirecut_free(list);
    return true;
}

bool check_page_selection_syntax(std::string_view text, std::string *error) {
    const std::string t(text);
    char *message = nullptr;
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
    const size_t colon = text.find(':');
    std::string_view angle = text.substr(0, colon);
    option->text = std::string(text);
    option->pages = colon == std::string_view::npos ? std::string() : std::string(text.substr(colon + 1));
    const char sign = !angle.empty() && (angle[0] == '+' || angle[0] == '-') ? angle[0] : 0;
    if (sign != 0) angle.remove_prefix(1);
    int32_t degrees = -1;
    for (int32_t d : {0, 90, 180, 270})
        if (angle == std::to_string(d)) degrees = d;
    if (degrees < 0) {
        *error = "--rotate=" + option->text +
                 ": the angle must be 0, 90, 180 or 270, with + or - before it to turn the pages by it rather than "
                 "set their rotation";
        return false;
    }
    option->rotation = sign == '+' ? degrees : sign == '-' ? -degrees : QUIRECUT_ROTATE_TO(degrees);
    std::string bad;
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
    for (const RotateOption &o : options) {
        if (o.pages.empty()) {
            pages.resize(rotations->size());
            for (int32_t i = 0; i < n; i++) pages[static_cast<size_t>(i)] = i + 1;
        } else if (std::string bad; !parse_page_selection(o.pages, n, &pages, &bad)) {
            *error = "--rotate=" + o.text + " (over the output's " + std::to_string(n) +
                     (n == 1 ? " page): " : " pages): ") + bad;
            return false;
        }
        for (int32_t p : pages) {
            int32_t &r = (*rotations)[static_cast<size_t>(p - 1)];
            if (o.rotation >= QUIRECUT_ROTATE_ABSOLUTE) r = o.rotation;
            else if (r >= QUIRECUT_ROTATE_ABSOLUTE)
                r = QUIRECUT_ROTATE_TO(((r - QUIRECUT_ROTATE_ABSOLUTE + o.rotation) % 360 + 360) % 360);
            else r = ((r + o.rotation) % 360 + 360) % 360;
        }
    }
    return true;
}

}  // namespace quirecut::cli
