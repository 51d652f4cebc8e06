// PDF text strings (titles, labels, field names) to and from UTF-8.
//
// A text string is UTF-16BE when it starts with the byte order mark FE FF,
// UTF-8 when it starts with EF BB BF (PDF 2.0), else PDFDocEncoding, which
// agrees with Latin-1 for the printable characters and differs in 0x18-0x1F
// and 0x80-0xA0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quirecut::product {

std::string text_string_to_utf8(std::string_view bytes);

// UTF-16BE with a byte order mark, or the bytes themselves when they are
// plain ASCII.
std::string utf8_to_text_string(std::string_view utf8);

// Appends code point cp (at most U+10FFFF) to out as UTF-8.
void put_utf8(std::string *out, uint32_t cp);

}  // namespace quirecut::product
