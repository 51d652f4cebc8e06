// The option tables' shared text handling (see option_text.hpp).
#include "option_text.hpp"

namespace quirecut::cli {

// name must not point at arg: it is written before the value is read from arg. An empty value
// still counts, so --name= gives true.
bool split_inline_value(const std::string &arg, std::string *name, std::string *value) {
    const size_t eq = arg.find('=');
    if (arg.rfind("--", 0) != 0 || eq == std::string::npos) return false;
    *name = arg.substr(0, eq);
    *value = arg.substr(eq + 1);
    return true;
}

std::string option_synopsis(const Option &o, std::string_view join) {
    std::string left = "  ";
    if (o.short_name != 0) {
        left += '-';
        left += o.short_name;
        left += ", ";
    }
    left += o.long_name;
    if (o.value == Option::required) {
        left += join;
        left += o.value_name;
    } else if (o.value == Option::optional) {
        left += "[=";
        left += o.value_name;
        left += ']';
    }
    return left;
}

void print_option_help(std::string left, std::string_view help, std::size_t column, std::string_view wide_gap,
                       std::ostream &out) {
    // A left side of exactly column characters takes the gap too, or it would touch the help.
    if (left.size() < column) left.resize(column, ' ');
    else left += wide_gap;
    out << left;
    for (char ch : help) {
        out << ch;
        // A newline ending help would therefore leave a line of spaces.
        if (ch == '\n') out << std::string(column, ' ');
    }
    out << "\n";
}

}  // namespace quirecut::cli
