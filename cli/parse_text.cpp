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

}  // namespace quirecut::cli
