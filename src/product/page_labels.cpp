// Page label texts: each page's label as a viewer shows it, from the ranges
// of the /PageLabels number tree that the document-data index read
// (docdata_index.hpp, LabelRange).
//
// Format notes: a range starts at a page index (its key in the number tree)
// and holds until the next range. Its label is the prefix /P (a text
// string) followed by the number /St + (page - first page of the range),
// /St defaulting to 1, written in the style /S: D decimal, R upper and r
// lower case roman numerals, A upper and a lower case letters (A to Z, then
// AA to ZZ, AAA, ...: the letter of (n - 1) mod 26, written (n - 1) / 26 + 1
// times). A range without /S shows its prefix alone.
#include <cstdint>
#include <string>
#include <vector>

#include "limits.hpp"
#include "product/docdata_index.hpp"
#include "product/product.hpp"
#include "product/text_string.hpp"

namespace quirecut::product {

namespace {

// n (>= 1) in roman numerals, upper or lower case; one M per thousand.
std::string roman(uint64_t n, bool upper) {
    static const struct {
        uint64_t value;
        const char *digits;
    } table[] = {{1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
                 {40, "XL"},  {10, "X"},   {9, "IX"},  {5, "V"},    {4, "IV"},  {1, "I"}};
    std::string out;
    for (const auto &t : table) {
        for (; n >= t.value; n -= t.value) out += t.digits;
    }
    if (!upper) {
        for (char &c : out) c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// n (>= 1) as a letter label: its letter repeated once per 26.
std::string letters(uint64_t n, bool upper) {
    const char letter = static_cast<char>((upper ? 'A' : 'a') + (n - 1) % 26);
    return std::string(static_cast<size_t>((n - 1) / 26 + 1), letter);
}

// The number n (>= 1) in style s, decimal where roman numerals or letters
// would repeat a character more than page_label_max_repeat times.
std::string number_text(uint64_t n, const std::string &s) {
    const bool upper = s == "R" || s == "A";
    if ((s == "R" || s == "r") && n / 1000 <= static_cast<uint64_t>(page_label_max_repeat)) return roman(n, upper);
    if ((s == "A" || s == "a") && (n - 1) / 26 + 1 <= static_cast<uint64_t>(page_label_max_repeat))
        return letters(n, upper);
    return std::to_string(n);
}

// The UTF-8 text of a prefix, cut at a character's start to the limit.
std::string prefix_text(const std::string &bytes) {
    std::string text = text_string_to_utf8(bytes);
    if (text.size() > page_label_max_prefix_bytes) {
        size_t end = page_label_max_prefix_bytes;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) end--;
        text.resize(end);
    }
    return text;
}

}  // namespace

std::vector<std::string> Document::page_labels() const {
    const DocDataIndex &ix = docdata_index();
    const int32_t n = page_count();
    std::vector<std::string> labels;
    labels.reserve(static_cast<size_t>(n > 0 ? n : 0));
    size_t next = 0;  // the first range that starts after the current page
    const LabelRange *range = nullptr;
    std::string prefix;
    for (int32_t p = 1; p <= n; p++) {
        while (next < ix.labels.size() && ix.labels[next].first_page <= p) {
            range = &ix.labels[next++];
            prefix = prefix_text(range->prefix);
        }
        if (range == nullptr) {
            labels.push_back(std::to_string(p));
            continue;
        }
        // start >= 1 and the offset below 2^31: the sum fits in 64 unsigned bits.
        const uint64_t number = static_cast<uint64_t>(range->start) + static_cast<uint64_t>(p - range->first_page);
        labels.push_back(range->style.empty() ? prefix : prefix + number_text(number, range->style));
    }
    return labels;
}

}  // namespace quirecut::product
