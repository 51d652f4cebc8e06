// Output file names of the multi-file operations: name templates, the
// defaults the nine exported functions use, titles made safe as file
// names, and the names of stale files left by an earlier, longer split.
//
// A template is parsed once into segments; each part's name is the
// segments' text for that part. The same segments, read as a pattern,
// recognise the names a split of this template gives.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <strings.h>
#include <unordered_set>

#include "docapi/docapi.hpp"
#include "limits.hpp"

namespace quirecut::docapi {

namespace {


enum class Seg { literal, number, stem, first, last, title, match };

struct Segment {
    Seg kind = Seg::literal;
    std::string text;  // literal
    int width = 0;     // number: minimum digits; 0 for the digits of the largest number written;
                       // match: the group (0 for the whole match)
};

bool parse_template(const std::string &t, std::vector<Segment> *out, Error *err) {
    auto literal = [&](char c) {
        if (out->empty() || out->back().kind != Seg::literal) out->push_back(Segment{});
        out->back().text += c;
    };
    static constexpr struct {
        const char *name;
        Seg kind;
    } names[] = {{"{stem}", Seg::stem}, {"{first}", Seg::first}, {"{last}", Seg::last},
                 {"{title}", Seg::title}, {"{barcode}", Seg::title}, {"{index}", Seg::number}};
    for (size_t i = 0; i < t.size();) {
        const char c = t[i];
        if (c == '%') {
            if (i + 1 < t.size() && t[i + 1] == '%') {
                literal('%');
                i += 2;
                continue;
            }
            if (i + 1 < t.size() && t[i + 1] == 'd') {
                out->push_back(Segment{Seg::number, {}, 0});
                i += 2;
                continue;
            }
            if (i + 1 < t.size() && t[i + 1] == '0') {
                size_t j = i + 2;
                int width = 0;
                while (j < t.size() && t[j] >= '0' && t[j] <= '9' && width <= split_max_pad) width = width * 10 + (t[j++] - '0');
                if (j > i + 2 && j < t.size() && t[j] == 'd' && width >= 1 && width <= split_max_pad) {
                    out->push_back(Segment{Seg::number, {}, width});
                    i = j + 1;
                    continue;
                }
            }
            return err->fail(Status::bad_argument,
                             "Malformed name template '%s': '%%' must be followed by d, 0Nd (N up to %d) or %%",
                             t.c_str(), split_max_pad);
        }
        if (c == '{' && t.compare(i, 6, "{match") == 0) {
            // {match}, or {matchN} with N from 1 to 99.
            size_t j = i + 6;
            int group = 0;
            while (j < t.size() && j < i + 8 && t[j] >= '0' && t[j] <= '9') group = group * 10 + (t[j++] - '0');
            if (j < t.size() && t[j] == '}' && (j == i + 6 || (group >= 1 && t[i + 6] != '0'))) {
                out->push_back(Segment{Seg::match, {}, group});
                i = j + 1;
                continue;
            }
        }
        if (c == '{') {
            bool matched = false;
            for (const auto &n : names) {
                const size_t len = std::strlen(n.name);
                if (t.compare(i, len, n.name) == 0) {
                    out->push_back(Segment{n.kind, {}, 0});
                    i += len;
                    matched = true;
                    break;
                }
            }
            if (matched) continue;
        }
        literal(c);
        i++;
    }
    return true;
}

// The segments of a default name for parts numbered up to `largest`.
std::vector<Segment> default_segments(DefaultName d, int64_t files) {
    switch (d) {
        case DefaultName::pages:
            // quirecut_all: three digits up to 999 pages, four up to 9999, then five.
            return {{Seg::literal, "page_", 0}, {Seg::number, {}, files <= 999 ? 3 : files <= 9999 ? 4 : 5},
                    {Seg::literal, ".pdf", 0}};
        case DefaultName::chunks:
            // quirecut_every_n: three digits up to 999 files, then four.
            return {{Seg::literal, "split_", 0}, {Seg::number, {}, files <= 999 ? 3 : 4}, {Seg::literal, ".pdf", 0}};
        case DefaultName::outline:
            return {{Seg::number, {}, 0}, {Seg::literal, "-", 0}, {Seg::title, {}, 0}, {Seg::literal, ".pdf", 0}};
    }
    return {};
}

bool segments_for(const std::string *tmpl, DefaultName dflt, int64_t files, std::vector<Segment> *segs, Error *err) {
    if (tmpl == nullptr) {
        *segs = default_segments(dflt, files);
        return true;
    }
    if (tmpl->empty()) return err->fail(Status::bad_argument, "Empty name template");
    return parse_template(*tmpl, segs, err);
}

std::string padded(int64_t v, int width) {
    std::string s = std::to_string(v);
    if (s.size() < static_cast<size_t>(width)) s.insert(0, static_cast<size_t>(width) - s.size(), '0');
    return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Matches name[pos..] against segs[k..], trying every reading: number
// segments must all read the same value (*number, -1 before the first);
// each complete match lowers *least to its number. Digit runs next to each
// other ("%d{first}") can be split in several ways, so a name counts as
// numbered past a count only when no reading gives a smaller number.
// *budget bounds the steps, so templates with many adjacent variable parts
// cannot make it run long; an exhausted budget is reported by the caller.
// With any_number, a name of a template without a part number matches
// too, with number 0.
void match_from(const std::vector<Segment> &segs, size_t k, const std::string &stem, const std::string &name,
                size_t pos, int64_t *number, int64_t *least, int64_t *budget, bool any_number = false) {
    if (--*budget < 0) return;
    if (k == segs.size()) {
        if (pos == name.size() && (*number >= 0 || any_number)) *least = std::min(*least, std::max<int64_t>(0, *number));
        return;
    }
    const Segment &s = segs[k];
    switch (s.kind) {
        case Seg::literal:
            if (name.compare(pos, s.text.size(), s.text) == 0)
                match_from(segs, k + 1, stem, name, pos + s.text.size(), number, least, budget, any_number);
            return;
        case Seg::stem:
            if (name.compare(pos, stem.size(), stem) == 0)
                match_from(segs, k + 1, stem, name, pos + stem.size(), number, least, budget, any_number);
            return;
        case Seg::number:
        case Seg::first:
        case Seg::last: {
            size_t end = pos;
            while (end < name.size() && is_digit(name[end]) && end - pos < 18) end++;
            for (size_t e = end; e > pos; e--) {
                const int64_t saved = *number;
                if (s.kind == Seg::number) {
                    const int64_t v = std::stoll(name.substr(pos, e - pos));
                    if (*number >= 0 && *number != v) continue;
                    *number = v;
                }
                match_from(segs, k + 1, stem, name, e, number, least, budget, any_number);
                *number = saved;
            }
            return;
        }
        case Seg::title:
        case Seg::match:
            // A safe title never starts with '-' or '.' (safe_title leaves them out).
            if (pos >= name.size() || name[pos] == '-' || name[pos] == '.') return;
            for (size_t e = name.size(); e > pos; e--)
                match_from(segs, k + 1, stem, name, e, number, least, budget, any_number);
            return;
    }
}

}  // namespace

std::string safe_component(std::string_view text, size_t max_bytes) {
    std::string s;
    s.reserve(std::min(text.size(), max_bytes));
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        s += (c < 0x20 || c == 0x7f || c == '/') ? '_' : ch;
    }
    if (s.size() > max_bytes) {
        size_t cut = max_bytes;
        // Never cut inside a UTF-8 sequence: back up over continuation bytes.
        while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) cut--;
        s.resize(cut);
    }
    if (!s.empty() && s[0] == '.') s[0] = '_';
    if (s.empty()) s = "untitled";
    return s;
}

namespace {

// The code point of the valid UTF-8 sequence at s[i] and its length in *n,
// or -1 (with *n = 1) where the bytes there are not one.
int32_t utf8_at(std::string_view s, size_t i, size_t *n) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    *n = 1;
    if (c < 0x80) return c;
    size_t len;
    int32_t cp;
    if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
    else return -1;
    if (s.size() - i < len) return -1;
    for (size_t k = 1; k < len; k++) {
        if ((b(i + k) & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return -1;
    *n = len;
    return cp;
}

// Format characters (Unicode category Cf): invisible, yet they change how
// the text around them is shown. The bidirectional controls (U+061C,
// U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) reorder it, so that
// "report\u202Efdp.exe" shows as "reportexe.pdf"; the others (zero-width
// spaces and joiners, the soft hyphen, word joiner, invisible operators,
// byte order mark, interlinear annotation marks, tags, and the Cf marks of
// Arabic, Syriac, Kaithi, Egyptian, shorthand and musical text) hide
// characters in a name that looks the same without them.
bool is_format_character(int32_t cp) {
    static constexpr int32_t ranges[][2] = {
        {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
        {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
        {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
        {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
        {0xE0000, 0xE007F},  // the tag block, its unassigned code points too
    };
    for (const auto &r : ranges)
        if (cp >= r[0] && cp <= r[1]) return true;
    return false;
}

}  // namespace

std::string input_stem(const std::string &path) {
    size_t slash = path.find_last_of('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.size() > 4 && strcasecmp(base.c_str() + base.size() - 4, ".pdf") == 0) base.resize(base.size() - 4);
    return safe_component(base);
}

std::string safe_title(std::string_view text, size_t max_bytes) {
    // Format characters are dropped; C1 controls and the line and paragraph
    // separators become '_' as C0 controls do in safe_component.
    std::string s;
    s.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t n;
        const int32_t cp = utf8_at(text, i, &n);
        if (cp >= 0 && is_format_character(cp)) {
        } else if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) {
            s += '_';
        } else {
            s.append(text.substr(i, n));
        }
        i += n;
    }
    // A name that starts with '-' reads as an option to the commands it is
    // given to, one that starts with '.' is hidden (or is "." or ".."):
    // such leading characters are left out.
    s.erase(0, std::min(s.size(), s.find_first_not_of("-.")));
    return safe_component(s, max_bytes);
}

bool make_names(const std::string *tmpl, DefaultName dflt, const std::string &stem, std::span<const PartInfo> parts,
                std::vector<std::string> *names, Error *err) {
    int64_t largest = 0;
    for (const PartInfo &p : parts) largest = std::max(largest, p.number);
    std::vector<Segment> segs;
    if (!segments_for(tmpl, dflt, static_cast<int64_t>(parts.size()), &segs, err)) return false;
    const int auto_width = static_cast<int>(std::to_string(largest).size());
    names->clear();
    names->reserve(parts.size());
    std::unordered_set<std::string> seen;
    for (const PartInfo &p : parts) {
        std::string n;
        for (const Segment &s : segs) {
            switch (s.kind) {
                case Seg::literal: n += s.text; break;
                case Seg::number: n += padded(p.number, s.width > 0 ? s.width : auto_width); break;
                case Seg::stem: n += stem; break;
                case Seg::first: n += std::to_string(p.first); break;
                case Seg::last: n += std::to_string(p.last); break;
                case Seg::title: n += safe_title(p.title); break;
                case Seg::match: {
                    // A part without a match, or an empty group: its number.
                    const size_t g = static_cast<size_t>(s.width);
                    if (g < p.match.size() && !p.match[g].empty()) n += safe_title(p.match[g]);
                    else n += std::to_string(p.number);
                    break;
                }
            }
        }
        const char *shown = tmpl != nullptr ? tmpl->c_str() : "(default)";
        if (n.find('/') != std::string::npos)
            return err->fail(Status::bad_argument, "Name template '%s' gives '%s', which contains a path separator", shown,
                             n.c_str());
        if (n.empty() || n == "." || n == "..")
            return err->fail(Status::bad_argument, "Name template '%s' gives the file name '%s'", shown, n.c_str());
        if (n.size() > split_max_name_bytes)
            return err->fail(Status::bad_argument, "Name template '%s' gives a name of %zu bytes (at most %zu)", shown,
                             n.size(), split_max_name_bytes);
        if (!seen.insert(n).second)
            return err->fail(Status::bad_argument, "Name template '%s' gives the name '%s' to two files", shown, n.c_str());
        names->push_back(std::move(n));
    }
    return true;
}

bool stale_template_ok(const std::string *tmpl, DefaultName dflt, int64_t count, Error *err) {
    std::vector<Segment> segs;
    if (!segments_for(tmpl, dflt, count, &segs, err)) return false;
    if (std::none_of(segs.begin(), segs.end(), [](const Segment &s) { return s.kind == Seg::number; }))
        return err->fail(Status::bad_argument, "clean_stale needs a name template with a part number (%%d or {index})");
    return true;
}

bool stale_names(const std::string *tmpl, DefaultName dflt, const std::string &stem, int64_t count,
                 const std::vector<std::string> &entries, const std::vector<std::string> &written,
                 std::vector<std::string> *stale, Error *err) {
    std::vector<Segment> segs;
    if (!segments_for(tmpl, dflt, count, &segs, err)) return false;
    if (std::none_of(segs.begin(), segs.end(), [](const Segment &s) { return s.kind == Seg::number; }))
        return err->fail(Status::bad_argument, "clean_stale needs a name template with a part number (%%d or {index})");
    std::unordered_set<std::string> keep(written.begin(), written.end());
    for (const std::string &e : entries) {
        if (keep.count(e) != 0) continue;
        int64_t number = -1, least = INT64_MAX, budget = split_name_match_budget;
        match_from(segs, 0, stem, e, 0, &number, &least, &budget);
        // A name not fully read within the budget is kept.
        if (budget >= 0 && least != INT64_MAX && least > count) stale->push_back(e);
    }
    std::sort(stale->begin(), stale->end());
    return true;
}

bool earlier_split_names(const std::string *tmpl, DefaultName dflt, const std::string &stem, int64_t count,
                         const std::vector<std::string> &entries, std::vector<std::string> *found, Error *err) {
    std::vector<Segment> segs;
    if (!segments_for(tmpl, dflt, count, &segs, err)) return false;
    for (const std::string &e : entries) {
        if (e == "." || e == "..") continue;
        int64_t number = -1, least = INT64_MAX, budget = split_name_match_budget;
        match_from(segs, 0, stem, e, 0, &number, &least, &budget, true);
        if (budget >= 0 && least != INT64_MAX) found->push_back(e);
    }
    std::sort(found->begin(), found->end());
    return true;
}

bool has_part_number(const std::string *tmpl, DefaultName dflt, int64_t count, Error *err, bool *yes) {
    std::vector<Segment> segs;
    if (!segments_for(tmpl, dflt, count, &segs, err)) return false;
    *yes = std::any_of(segs.begin(), segs.end(), [](const Segment &s) { return s.kind == Seg::number; });
    return true;
}

}  // namespace quirecut::docapi
