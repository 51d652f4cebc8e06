// Content-stream scanning: one pass over the bytes, operands kept as
// offsets, names recorded when a resource operator consumes them.
//
// Format notes:
// - Operands precede their operator; an operator consumes every operand
//   since the previous operator. Arrays and dictionaries are single
//   operands; names inside them (a TJ array, an inline property list) are
//   not resource names.
// - Inline images: "BI", key/value pairs, "ID", one white-space byte, the
//   data, then "EI". The data is binary and may hold any bytes, "EI"
//   included. Its end is found, in order of trust, from an explicit /L or
//   /Length, from the image geometry when the data is unfiltered in a
//   device colour space, or by searching for an "EI" between white space
//   that is followed by well-formed content; when none of these gives an
//   end, the rest of the content cannot be read.
#include "product/content_scan.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "lex.hpp"
#include "limits.hpp"
#include "object/parse.hpp"
#include "object/value.hpp"

namespace quirecut::product {

std::string_view resource_category_key(ResourceCategory c) {
    switch (c) {
        case ResourceCategory::font: return "Font";
        case ResourceCategory::xobject: return "XObject";
        case ResourceCategory::ext_gstate: return "ExtGState";
        case ResourceCategory::color_space: return "ColorSpace";
        case ResourceCategory::pattern: return "Pattern";
        case ResourceCategory::shading: return "Shading";
        case ResourceCategory::properties: return "Properties";
    }
    return "";
}

void ContentNames::add(ResourceCategory c, std::string_view name) {
    std::vector<std::string> &v = names[static_cast<size_t>(c)];
    auto it = std::lower_bound(v.begin(), v.end(), name, [](const std::string &a, std::string_view b) { return a < b; });
    if (it == v.end() || *it != name) v.insert(it, std::string(name));
}

bool ContentNames::has(ResourceCategory c, std::string_view name) const {
    const std::vector<std::string> &v = names[static_cast<size_t>(c)];
    return std::binary_search(v.begin(), v.end(), name,
                              [](std::string_view a, std::string_view b) { return a < b; });
}

void ContentNames::add_sorted(ResourceCategory c, const std::vector<std::string> &sorted) {
    std::vector<std::string> &v = names[static_cast<size_t>(c)];
    if (sorted.empty()) return;
    if (v.empty()) {
        v = sorted;
        return;
    }
    std::vector<std::string> both;
    both.reserve(v.size() + sorted.size());
    std::set_union(std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()), sorted.begin(), sorted.end(),
                   std::back_inserter(both));
    v = std::move(both);
}

void ContentNames::merge(const ContentNames &other) {
    for (int c = 0; c < resource_category_count; c++)
        add_sorted(static_cast<ResourceCategory>(c), other.names[static_cast<size_t>(c)]);
    whole = static_cast<uint8_t>(whole | other.whole);
    undecided = undecided || other.undecided;
}

bool ContentNames::empty() const {
    if (whole != 0 || undecided) return false;
    for (const auto &v : names)
        if (!v.empty()) return false;
    return true;
}

namespace {

enum : uint8_t { cls_regular = 0, cls_space = 1, cls_delim = 2 };

constexpr std::array<uint8_t, 256> make_classes() {
    std::array<uint8_t, 256> t{};
    for (uint8_t c : {0x00, 0x09, 0x0A, 0x0C, 0x0D, 0x20}) t[c] = cls_space;
    for (char c : {'(', ')', '<', '>', '[', ']', '{', '}', '/', '%'}) t[static_cast<uint8_t>(c)] = cls_delim;
    return t;
}
constexpr std::array<uint8_t, 256> classes = make_classes();

inline bool regular(uint8_t c) { return classes[c] == cls_regular; }
inline bool space(uint8_t c) { return classes[c] == cls_space; }

inline int hex_val(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

inline bool starts_number(uint8_t c) { return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

bool eq(const uint8_t *t, size_t len, std::string_view s) {
    return len == s.size() && std::memcmp(t, s.data(), len) == 0;
}

// The operators of content streams (PDF 1.7 and 2.0), sorted.
constexpr std::string_view known_operators[] = {
    "\"", "'", "B", "B*", "BDC", "BI", "BMC", "BT", "BX", "CS", "DP", "Do", "EI", "EMC", "ET", "EX", "F", "G", "ID",
    "J", "K", "M", "MP", "Q", "RG", "S", "SC", "SCN", "T*", "TD", "TJ", "TL", "Tc", "Td", "Tf", "Tj", "Tm", "Tr",
    "Ts", "Tw", "Tz", "W", "W*", "b", "b*", "c", "cm", "cs", "d", "d0", "d1", "f", "f*", "g", "gs", "h", "i", "j",
    "k", "l", "m", "n", "q", "re", "rg", "ri", "s", "sc", "scn", "sh", "v", "w", "y"};

bool is_known_operator(const uint8_t *t, size_t len) {
    const std::string_view s(reinterpret_cast<const char *>(t), len);
    return std::binary_search(std::begin(known_operators), std::end(known_operators), s);
}

// The colour space families cs and CS name without a resource.
bool is_device_family(std::string_view n) {
    return n == "DeviceGray" || n == "DeviceRGB" || n == "DeviceCMYK" || n == "Pattern";
}

enum class Tok : uint8_t { number, name, string, array, dict, keyword };

struct Operand {
    Tok kind;
    size_t off, len;  // for a name: its bytes after the solidus
};

struct Scanner {
    const uint8_t *d;
    size_t n;
    ContentNames *out;
    ContentVisitor *visitor = nullptr;  // told every operator and inline image when set
    size_t comp_start = 0;              // where the outermost open array or dictionary began
    Operand ops[content_max_operands];
    int nops = 0;
    bool overflow = false;  // more operands than ops holds since the last operator
    std::string scratch;    // decoded name with #xx escapes
    // Names found, per category: `found` sorted and without repeats, so a
    // name met again is found by a binary search without allocating. Past
    // 1024 names, new ones go to `tail` first and are merged in batches,
    // so content naming a great many resources costs n log n, not n^2.
    std::array<std::vector<std::string>, resource_category_count> found, tail;

    void merge_tail(size_t c) {
        std::vector<std::string> &t = tail[c];
        std::sort(t.begin(), t.end());
        t.erase(std::unique(t.begin(), t.end()), t.end());
        std::vector<std::string> both;
        both.reserve(found[c].size() + t.size());
        std::set_union(std::make_move_iterator(found[c].begin()), std::make_move_iterator(found[c].end()),
                       std::make_move_iterator(t.begin()), std::make_move_iterator(t.end()), std::back_inserter(both));
        found[c] = std::move(both);
        t.clear();
    }

    void record(ResourceCategory cat, std::string_view name) {
        const size_t c = static_cast<size_t>(cat);
        std::vector<std::string> &v = found[c];
        auto it = std::lower_bound(v.begin(), v.end(), name, [](const std::string &x, std::string_view y) { return x < y; });
        if (it != v.end() && *it == name) return;
        if (v.size() < 1024) {
            v.insert(it, std::string(name));
            return;
        }
        tail[c].emplace_back(name);
        if (tail[c].size() >= std::max<size_t>(4096, v.size())) merge_tail(c);
    }

    void finish() {
        for (size_t c = 0; c < static_cast<size_t>(resource_category_count); c++) {
            if (!tail[c].empty()) merge_tail(c);
            out->add_sorted(static_cast<ResourceCategory>(c), found[c]);
        }
    }

    bool fail() {
        out->undecided = true;
        return false;
    }

    void push(Tok k, size_t off, size_t len) {
        if (nops < content_max_operands) ops[nops++] = Operand{k, off, len};
        else overflow = true;
    }

    // The decoded name whose bytes (after the solidus) are d[off, off+len).
    std::string_view name_at(size_t off, size_t len) {
        const char *s = reinterpret_cast<const char *>(d + off);
        if (std::memchr(s, '#', len) == nullptr) return {s, len};
        scratch.clear();
        for (size_t q = 0; q < len; q++) {
            if (s[q] == '#' && q + 2 < len && hex_val(d[off + q + 1]) >= 0 && hex_val(d[off + q + 2]) >= 0) {
                scratch.push_back(static_cast<char>(hex_val(d[off + q + 1]) * 16 + hex_val(d[off + q + 2])));
                q += 2;
                continue;
            }
            scratch.push_back(s[q]);
        }
        return scratch;
    }

    // Records the names among the operands from index `from` under c.
    void names_to(ResourceCategory c, int from, bool skip_devices = false) {
        if (overflow) out->mark_whole(c);
        for (int k = from; k < nops; k++) {
            if (ops[k].kind != Tok::name) continue;
            const std::string_view nm = name_at(ops[k].off, ops[k].len);
            if (skip_devices && is_device_family(nm)) continue;
            record(c, nm);
        }
    }

    void operator_at(const uint8_t *t, size_t len) {
        if (visitor != nullptr) {
            ContentOperand given[content_max_operands];
            for (int k = 0; k < nops; k++)
                given[k] = ContentOperand{static_cast<OperandKind>(ops[k].kind), {d + ops[k].off, ops[k].len}};
            visitor->on_operator(std::string_view(reinterpret_cast<const char *>(t), len),
                                 std::span<const ContentOperand>(given, static_cast<size_t>(nops)), overflow);
        }
        if (len == 2) {
            if (t[0] == 'T' && t[1] == 'f') names_to(ResourceCategory::font, 0);
            else if (t[0] == 'D' && t[1] == 'o') names_to(ResourceCategory::xobject, 0);
            else if (t[0] == 'g' && t[1] == 's') names_to(ResourceCategory::ext_gstate, 0);
            else if ((t[0] == 'c' && t[1] == 's') || (t[0] == 'C' && t[1] == 'S'))
                names_to(ResourceCategory::color_space, 0, true);
            else if (t[0] == 's' && t[1] == 'h') names_to(ResourceCategory::shading, 0);
            else if (t[0] == 'D' && t[1] == 'P') names_to(ResourceCategory::properties, 1);
        } else if (len == 3) {
            if (eq(t, len, "scn") || eq(t, len, "SCN")) names_to(ResourceCategory::pattern, 0);
            else if (eq(t, len, "BDC")) names_to(ResourceCategory::properties, 1);
        }
        nops = 0;
        overflow = false;
    }

    // Skips white space and comments from p.
    size_t skip(size_t p) const {
        for (;;) {
            while (p < n && space(d[p])) p++;
            if (p < n && d[p] == '%') {
                while (p < n && d[p] != '\r' && d[p] != '\n') p++;
                continue;
            }
            return p;
        }
    }

    // Position after "EI" when it stands at p (after white space) as a
    // token of its own; 0 otherwise.
    size_t ei_at(size_t p) const {
        while (p < n && space(d[p])) p++;
        if (p + 1 < n && d[p] == 'E' && d[p + 1] == 'I' && (p + 2 >= n || !regular(d[p + 2]))) return p + 2;
        return 0;
    }

    // Whether what follows p reads as content: tokens of printable bytes
    // (strings excepted) up to a known operator, or the end.
    bool plausible_after(size_t p) const {
        for (int tokens = 0; tokens < 32; tokens++) {
            while (p < n && d[p] != 0 && space(d[p])) p++;
            if (p >= n) return true;
            const uint8_t c = d[p];
            if (c == '%') {
                while (p < n && d[p] != '\r' && d[p] != '\n') p++;
                continue;
            }
            if (c == '(') {
                const int64_t q = skip_literal_string(d, static_cast<int64_t>(p), static_cast<int64_t>(n));
                if (q < 0) return false;
                p = static_cast<size_t>(q);
                continue;
            }
            if (c == '<') {
                if (p + 1 < n && d[p + 1] == '<') {
                    p += 2;
                    continue;
                }
                for (p++; p < n && d[p] != '>'; p++)
                    if (hex_val(d[p]) < 0 && !space(d[p])) return false;
                if (p >= n) return false;
                p++;
                continue;
            }
            if (c == '>') {
                if (p + 1 < n && d[p + 1] == '>') {
                    p += 2;
                    continue;
                }
                return false;
            }
            if (c == '[' || c == ']') {
                p++;
                continue;
            }
            if (c == ')' || c == '{' || c == '}' || c < 0x21 || c > 0x7E) return false;
            const size_t start = c == '/' ? p + 1 : p;
            size_t q = start;
            while (q < n && regular(d[q])) {
                if (d[q] < 0x21 || d[q] > 0x7E) return false;
                q++;
            }
            if (c != '/' && !starts_number(c)) {
                if (is_known_operator(d + p, q - p)) return true;
                if (!eq(d + p, q - p, "true") && !eq(d + p, q - p, "false") && !eq(d + p, q - p, "null")) return false;
            }
            p = q;
        }
        return false;
    }

    // The inline image whose "BI" ends at *pp: records its colour space and
    // moves *pp past its "EI".
    bool inline_image(size_t *pp) {
        size_t p = *pp;
        pdf::Value dict = pdf::Value::dict();
        for (int entries = 0;; entries++) {
            p = skip(p);
            if (p >= n || entries > content_max_inline_image_entries) return fail();
            if (d[p] == 'I' && p + 1 < n && d[p + 1] == 'D' && (p + 2 >= n || !regular(d[p + 2]))) {
                p += 2;
                break;
            }
            pdf::Value key, val;
            int64_t pos = static_cast<int64_t>(p);
            if (!pdf::parse_value(d, static_cast<int64_t>(n), &pos, &key) || key.kind != pdf::Kind::name) return fail();
            if (!pdf::parse_value(d, static_cast<int64_t>(n), &pos, &val)) return fail();
            dict.d.push_back(pdf::DictEntry{key.s, std::move(val)});
            p = static_cast<size_t>(pos);
        }
        auto entry = [&](std::string_view abbr, std::string_view full) -> const pdf::Value * {
            const pdf::Value *v = dict.get(abbr);
            return v != nullptr ? v : dict.get(full);
        };
        // The colour space: a name of a resource unless a device family;
        // inside an Indexed array, the base may name a resource too. The
        // abbreviations (G, RGB, CMYK, I) are counted as names as well: a
        // resource of such a name is kept, which is never wrong.
        const pdf::Value *cs = entry("CS", "ColorSpace");
        int comps = 0;
        if (cs != nullptr && cs->kind == pdf::Kind::name) {
            if (!is_device_family(cs->s)) record(ResourceCategory::color_space, cs->s);
            if (cs->s == "G" || cs->s == "DeviceGray") comps = 1;
            else if (cs->s == "RGB" || cs->s == "DeviceRGB") comps = 3;
            else if (cs->s == "CMYK" || cs->s == "DeviceCMYK") comps = 4;
        } else if (cs != nullptr && cs->is_array()) {
            for (const pdf::Value &item : cs->a)
                if (item.kind == pdf::Kind::name && !is_device_family(item.s) && !item.is_name("Indexed")) record(ResourceCategory::color_space, item.s);
            if (!cs->a.empty() && (cs->a[0].is_name("I") || cs->a[0].is_name("Indexed"))) comps = 1;
        }
        const pdf::Value *mask = entry("IM", "ImageMask");
        const bool image_mask = mask != nullptr && mask->kind == pdf::Kind::boolean && mask->b;
        const pdf::Value *filter = entry("F", "Filter");
        const pdf::Value *first = filter == nullptr ? nullptr : filter->is_array() ? (filter->a.empty() ? nullptr : &filter->a[0]) : filter;
        // One white-space byte separates "ID" from the data.
        if (p < n && space(d[p])) p++;
        const size_t start = p;
        auto int_of = [&](std::string_view abbr, std::string_view full, int64_t fallback) -> int64_t {
            const pdf::Value *v = entry(abbr, full);
            return v != nullptr && v->kind == pdf::Kind::integer ? v->i : fallback;
        };
        // 1. An explicit length, or 2. unfiltered data in a colour space
        // of known components. Data of known length not followed by "EI"
        // is read differently by different readers (some search on for
        // "EI", some stop): such content cannot be read with certainty.
        int64_t known = int_of("L", "Length", -1);
        if (known < 0 && first == nullptr) {
            const int64_t w = int_of("W", "Width", -1), h = int_of("H", "Height", -1);
            const int64_t bpc = image_mask ? 1 : int_of("BPC", "BitsPerComponent", -1);
            if (image_mask) comps = 1;
            if (w > 0 && h > 0 && w <= content_max_image_side && h <= content_max_image_side && comps > 0 &&
                (bpc == 1 || bpc == 2 || bpc == 4 || bpc == 8 || bpc == 16)) {
                const uint64_t row = (static_cast<uint64_t>(w) * static_cast<uint64_t>(comps) * static_cast<uint64_t>(bpc) + 7) / 8;
                known = static_cast<int64_t>(row * static_cast<uint64_t>(h));  // below 2^43: rows of at most 8e6 bytes
            }
        }
        if (known >= 0) {
            if (static_cast<uint64_t>(known) > n - start) return fail();
            const size_t e = ei_at(start + static_cast<size_t>(known));
            if (e == 0) return fail();
            if (visitor != nullptr) visitor->on_inline_image(dict, {d + start, static_cast<size_t>(known)});
            *pp = e;
            return true;
        }
        // 3. Search. ASCII-encoded data ends with its own end mark first.
        size_t from = start;
        if (first != nullptr && (first->is_name("A85") || first->is_name("ASCII85Decode"))) {
            size_t q = start;
            while (q + 1 < n && !(d[q] == '~' && d[q + 1] == '>')) q++;
            if (q + 1 >= n) return fail();
            from = q + 2;
        } else if (first != nullptr && (first->is_name("AHx") || first->is_name("ASCIIHexDecode"))) {
            const void *m = std::memchr(d + start, '>', n - start);
            if (m == nullptr) return fail();
            from = static_cast<size_t>(static_cast<const uint8_t *>(m) - d) + 1;
        }
        for (size_t q = from; q + 1 < n; q++) {
            const void *m = std::memchr(d + q, 'E', n - q - 1);
            if (m == nullptr) break;
            q = static_cast<size_t>(static_cast<const uint8_t *>(m) - d);
            if (d[q + 1] != 'I') continue;
            // "EI" stands after white space (or right after an ASCII
            // filter's end mark) and before a delimiter, white space or the end.
            const bool after_mark = q == from && from != start;
            if (!after_mark && (q == 0 || !space(d[q - 1]))) continue;
            if (q + 2 < n && regular(d[q + 2])) continue;
            if (!plausible_after(q + 2)) continue;
            if (visitor != nullptr) {
                // The white space before "EI" is no part of the data.
                const size_t end = after_mark ? q : q - 1;
                visitor->on_inline_image(dict, {d + start, end > start ? end - start : 0});
            }
            *pp = q + 2;
            return true;
        }
        return fail();
    }

    bool run() {
        int depth = 0;
        size_t p = 0;
        while (p < n) {
            const uint8_t c = d[p];
            const uint8_t k = classes[c];
            if (k == cls_space) {
                p++;
                continue;
            }
            if (k == cls_regular) {
                size_t q = p + 1;
                if (starts_number(c)) {
                    // A number ends where its characters do: readers take
                    // "12Tf" as 12 and Tf.
                    while (q < n && starts_number(d[q])) q++;
                    if (depth == 0) push(Tok::number, p, q - p);
                    p = q;
                    continue;
                }
                while (q < n && regular(d[q])) q++;
                if (eq(d + p, q - p, "true") || eq(d + p, q - p, "false") || eq(d + p, q - p, "null")) {
                    if (depth == 0) push(Tok::keyword, p, q - p);
                } else if (depth > 0) {
                    // A keyword inside an array or dictionary: readers differ
                    // on where the composite ends.
                    return fail();
                } else if (q - p == 2 && c == 'B' && d[p + 1] == 'I') {
                    nops = 0;
                    overflow = false;
                    if (!inline_image(&q)) return false;
                } else {
                    operator_at(d + p, q - p);
                }
                p = q;
                continue;
            }
            switch (c) {
                case '/': {
                    size_t q = p + 1;
                    while (q < n && regular(d[q])) q++;
                    if (depth == 0) push(Tok::name, p + 1, q - p - 1);
                    p = q;
                    break;
                }
                case '(': {
                    const int64_t q = skip_literal_string(d, static_cast<int64_t>(p), static_cast<int64_t>(n));
                    if (q < 0) return fail();
                    if (depth == 0) push(Tok::string, p, static_cast<size_t>(q) - p);
                    p = static_cast<size_t>(q);
                    break;
                }
                case '<': {
                    if (p + 1 < n && d[p + 1] == '<') {
                        if (depth == 0) comp_start = p;
                        if (++depth > content_max_nesting) return fail();
                        p += 2;
                        break;
                    }
                    const void *m = std::memchr(d + p, '>', n - p);
                    if (m == nullptr) return fail();
                    const size_t q = static_cast<size_t>(static_cast<const uint8_t *>(m) - d) + 1;
                    if (depth == 0) push(Tok::string, p, q - p);
                    p = q;
                    break;
                }
                case '>':
                    if (p + 1 < n && d[p + 1] == '>') {
                        if (depth > 0 && --depth == 0) push(Tok::dict, comp_start, p + 2 - comp_start);
                        p += 2;
                    } else {
                        p++;  // a stray '>' holds nothing
                    }
                    break;
                case '[':
                case '{':
                    if (depth == 0) comp_start = p;
                    if (++depth > content_max_nesting) return fail();
                    p++;
                    break;
                case ']':
                case '}':
                    if (depth > 0 && --depth == 0) push(Tok::array, comp_start, p + 1 - comp_start);
                    p++;
                    break;
                case '%':
                    while (p < n && d[p] != '\r' && d[p] != '\n') p++;
                    break;
                default:  // ')': a stray closing parenthesis
                    p++;
                    break;
            }
        }
        if (depth > 0) return fail();
        return true;
    }
};

}  // namespace

bool scan_content(std::span<const uint8_t> content, ContentNames *names) {
    if (content.empty()) return true;
    Scanner s{content.data(), content.size(), names, nullptr, 0, {}, 0, false, {}, {}, {}};
    const bool ok = s.run();
    // Names found before a failure are kept too: the caller keeps every
    // resource anyway, and a merge stays consistent.
    s.finish();
    return ok;
}

bool walk_content(std::span<const uint8_t> content, ContentVisitor *visitor) {
    if (content.empty()) return true;
    ContentNames ignored;
    Scanner s{content.data(), content.size(), &ignored, visitor, 0, {}, 0, false, {}, {}, {}};
    return s.run();
}

}  // namespace quirecut::product
