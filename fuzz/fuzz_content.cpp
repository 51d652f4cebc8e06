// libFuzzer target: the product's stream filters and content scanner. The
// first input byte picks a filter (or none), the rest is its data; the
// decoded bytes, and the raw bytes, are then scanned as page content.
// Checks: no crash or undefined behaviour, output within the limit, no
// output after too_large or unsupported, and every name a whole scan
// records occurring in the scanned bytes when it has no #xx escape.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "object/value.hpp"
#include "product/content_scan.hpp"
#include "product/filters.hpp"

namespace {

void scan(std::span<const uint8_t> bytes) {
    quirecut::product::ContentNames names;
    if (!quirecut::product::scan_content(bytes, &names)) return;
    const std::string_view text(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    for (const auto &list : names.names)
        for (const std::string &n : list)
            if (text.find('#') == std::string_view::npos && text.find(n) == std::string_view::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    static const char *const filters[] = {"FlateDecode", "LZWDecode", "ASCIIHexDecode", "ASCII85Decode",
                                          "RunLengthDecode"};
    const std::span<const uint8_t> in(data + 1, size - 1);
    const unsigned pick = data[0] % 6;
    if (pick == 5) {
        scan(in);
        return 0;
    }
    constexpr uint64_t limit = 1 << 20;
    std::vector<uint8_t> out;
    const auto st = quirecut::product::decode_filter(filters[pick], quirecut::pdf::Value{}, in, limit, &out);
    if (out.size() > limit) std::abort();
    if ((st == quirecut::product::DecodeStatus::too_large || st == quirecut::product::DecodeStatus::unsupported) &&
        !out.empty())
        std::abort();
    scan(out);
    return 0;
}
