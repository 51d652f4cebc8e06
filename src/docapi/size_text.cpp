// Sizes typed by users (see size_text.hpp), and the C export
// quirecut_parse_size. The number is read as an exact decimal (whole part
// and up to 18 fraction digits) and multiplied by the unit in 128-bit
// arithmetic, so no value wraps and no rounding depends on floating point.
#include "docapi/size_text.hpp"

#include <cstring>

namespace quirecut::docapi {

namespace {

struct Unit {
    const char *name;  // upper case
    uint64_t factor;
};

// Every unit, upper-cased for the comparison. "B" alone is bytes.
constexpr Unit kUnits[] = {
    {"", 1},
    {"B", 1},
    {"K", uint64_t{1} << 10},
    {"KIB", uint64_t{1} << 10},
    {"KB", 1000},
    {"M", uint64_t{1} << 20},
    {"MIB", uint64_t{1} << 20},
    {"MB", 1000000},
    {"G", uint64_t{1} << 30},
    {"GIB", uint64_t{1} << 30},
    {"GB", 1000000000},
    {"T", uint64_t{1} << 40},
    {"TIB", uint64_t{1} << 40},
    {"TB", 1000000000000},
};

std::string bad(std::string_view text, const char *why) {
    std::string m = "bad size '";
    m.append(text);
    m += "': ";
    m += why;
    return m;
}

}  // namespace

bool parse_size(std::string_view text, uint64_t *bytes, std::string *error) {
    std::string_view s = text;
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    constexpr const char *kForm =
        "use a number with an optional unit: K, M, G, T (powers of 1024, also KiB...) or KB, MB, GB, TB "
        "(powers of 1000), e.g. 10M or 1.5GB";
    size_t i = 0;
    unsigned __int128 whole = 0;
    bool digits = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        whole = whole * 10 + static_cast<unsigned>(s[i++] - '0');
        digits = true;
        if (whole > UINT64_MAX) {
            *error = bad(text, "too large");
            return false;
        }
    }
    // The fraction as numerator / denominator, at most 18 digits (more
    // cannot change a whole number of bytes of any size that fits).
    uint64_t frac = 0, denominator = 1;
    if (i < s.size() && s[i] == '.') {
        i++;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            if (denominator < 1000000000000000000ull) {
                frac = frac * 10 + static_cast<uint64_t>(s[i] - '0');
                denominator *= 10;
            }
            i++;
            digits = true;
        }
    }
    if (!digits) {
        *error = bad(text, kForm);
        return false;
    }
    std::string unit;
    for (; i < s.size(); i++) {
        const char c = s[i];
        unit += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    const Unit *found = nullptr;
    for (const Unit &u : kUnits)
        if (unit == u.name) found = &u;
    if (found == nullptr) {
        *error = bad(text, kForm);
        return false;
    }
    const unsigned __int128 value =
        whole * found->factor + static_cast<unsigned __int128>(frac) * found->factor / denominator;
    if (value > UINT64_MAX) {
        *error = bad(text, "too large");
        return false;
    }
    *bytes = static_cast<uint64_t>(value);
    return true;
}

}  // namespace quirecut::docapi
