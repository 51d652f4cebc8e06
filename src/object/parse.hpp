// Parsing PDF object text into Values.
//
// parse_value reads one object (number, reference "N G R", name, literal or
// hex string, array, dictionary, boolean, null) starting at pos after white
// space and comments. Nesting deeper than max_parse_depth, an unterminated
// string, array or dictionary, or an unknown keyword fails the parse: the
// callers then treat the object as one they cannot inspect and keep it as it
// is. Everything read is bounds-checked against len.
#pragma once

#include <cstddef>
#include <cstdint>

#include "limits.hpp"
#include "object/value.hpp"

namespace quirecut::pdf {

// Parses one object at text[*pos..len). On success stores it in *out,
// advances *pos past it and returns true; on failure returns false with *pos
// unchanged.
bool parse_value(const uint8_t *text, int64_t len, int64_t *pos, Value *out);

// Parses the whole of text[0..len) as one object followed only by white
// space and comments (a trailing "endobj" or "stream" keyword is allowed and
// ends the object).
bool parse_whole(const uint8_t *text, int64_t len, Value *out);

}  // namespace quirecut::pdf
