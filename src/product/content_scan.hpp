// Content-stream scanning: the resource names a content stream uses.
//
// The scanner tokenises decoded content (operands and operators; literal
// and hex strings, arrays, dictionaries, comments, and inline images
// "BI ... ID <data> EI" whose binary data is stepped over) and records, per
// resource category, the names given to the operators that look resources
// up:
//   Tf -> Font, Do -> XObject, gs -> ExtGState, cs/CS -> ColorSpace (not the
//   device families DeviceGray, DeviceRGB, DeviceCMYK and Pattern),
//   scn/SCN -> Pattern, sh -> Shading, BDC/DP -> Properties (the property
//   list operand, not the tag), and an inline image's /CS or /ColorSpace
//   naming a colour space resource -> ColorSpace.
// Where it cannot be sure (an inline image whose end cannot be found, an
// unterminated string, array or dictionary, a keyword inside an array, a
// resource operator with more operands than it keeps), it marks a category,
// or everything, as wholly used; the caller then keeps that part of the
// resources, which is always safe.
//
// The tokeniser is one loop over the bytes with a class table; operands are
// kept as offsets into the content, so scanning allocates only for names it
// has not seen before. Relies on the object parser for inline image
// dictionaries.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "limits.hpp"
#include "object/value.hpp"

namespace quirecut::product {

enum class ResourceCategory : uint8_t { font, xobject, ext_gstate, color_space, pattern, shading, properties };
inline constexpr int resource_category_count = 7;

// The /Resources key of a category ("Font", "XObject", "ExtGState",
// "ColorSpace", "Pattern", "Shading", "Properties").
std::string_view resource_category_key(ResourceCategory c);

// Names used, per category, as decoded names (no solidus, #xx resolved),
// each list sorted and without repeats.
struct ContentNames {
    std::array<std::vector<std::string>, resource_category_count> names;
    uint8_t whole = 0;       // bit (1 << category): every name of the category counts as used
    bool undecided = false;  // the content could not be read with certainty: keep every resource

    // Inserts one name in order (linear in the list's length).
    void add(ResourceCategory c, std::string_view name);
    // Adds names that are sorted and without repeats, in one merge.
    void add_sorted(ResourceCategory c, const std::vector<std::string> &sorted);
    bool has(ResourceCategory c, std::string_view name) const;
    void mark_whole(ResourceCategory c) { whole = static_cast<uint8_t>(whole | 1u << static_cast<unsigned>(c)); }
    bool is_whole(ResourceCategory c) const { return (whole >> static_cast<unsigned>(c)) & 1u; }
    // Adds every name and mark of other (one merge per category).
    void merge(const ContentNames &other);
    bool empty() const;
};

// Scans decoded content and adds what it uses to *names. Returns false,
// with names->undecided set, when the content could not be read with
// certainty.
bool scan_content(std::span<const uint8_t> content, ContentNames *names);

// The same walk, telling a visitor each operator with its operands and each
// inline image with its dictionary and data, for readers that follow the
// drawing (page analysis) rather than the resource names.
enum class OperandKind : uint8_t { number, name, string, array, dict, keyword };
struct ContentOperand {
    OperandKind kind;
    // The token's bytes as written: a name without its solidus (#xx not
    // resolved), a string with its delimiters, an array or dictionary whole.
    std::span<const uint8_t> bytes;
};
class ContentVisitor {
public:
    virtual ~ContentVisitor() = default;
    // An operator and the operands since the previous one (at most
    // content_max_operands; `overflow` when more were given).
    virtual void on_operator(std::string_view op, std::span<const ContentOperand> operands, bool overflow) = 0;
    // An inline image: its dictionary (keys as written, abbreviated or not)
    // and its data between "ID" and "EI".
    virtual void on_inline_image(const pdf::Value &dict, std::span<const uint8_t> data) = 0;
};
// Walks decoded content, calling the visitor in content order. Returns
// false when the content could not be read with certainty (the visitor saw
// what came before).
bool walk_content(std::span<const uint8_t> content, ContentVisitor *visitor);

}  // namespace quirecut::product
