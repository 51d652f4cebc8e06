// Directory text, recursive directory creation and output file names.
#include "split_names.hpp"

#include <sys/stat.h>
#include <sys/types.h>

namespace quirecut {

std::string output_dir_text(const char *dir) {
    std::string text = dir != nullptr ? dir : "";
    if (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
    // The first character is never a separator here: a leading '/' names the
    // root, and a leading '\\' stays part of the first directory's name.
    for (size_t i = 1; i < text.size(); i++)
        if (text[i] == '\\') text[i] = '/';
    return text;
}

void make_dir_recursive(const std::string &text) {
    if (text.empty()) return;
    for (size_t i = 1; i < text.size(); i++)
        if (text[i] == '/') (void)::mkdir(text.substr(0, i).c_str(), 0755);
    (void)::mkdir(text.c_str(), 0755);
}

std::string output_file_name(const std::string &dir_text, const char *stem, int digits, int64_t k) {
    std::string number = std::to_string(k);
    if (k >= 0 && number.size() < static_cast<size_t>(digits))
        number.insert(0, static_cast<size_t>(digits) - number.size(), '0');
    std::string name;
    name.reserve(dir_text.size() + 1 + std::char_traits<char>::length(stem) + number.size() + 4);
    name += dir_text;
    name += '/';
    name += stem;
    name += number;
    name += ".pdf";
    return name;
}

}  // namespace quirecut
