// Writing Values as PDF text.
//
// References are passed through a RefMap, which gives the output object
// number of each input reference (or 0: the reference is written as null).
// Strings are written as literal strings with the escapes they need, or as
// hex strings when they were hex or hold mostly unprintable bytes; names
// with #xx escapes for delimiters, white space and bytes outside 0x21..0x7E.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "object/value.hpp"

namespace quirecut::pdf {

// Output number for the input reference (num, gen); 0 writes null. A null
// map keeps every reference as it is.
using RefMap = std::function<int64_t(int64_t num, int64_t gen)>;

// Appends v to out. Dictionaries are written "<< /K v /K2 v2 >>", arrays
// "[a b]"; every reference as "N 0 R" with its mapped number (or "N G R"
// unchanged with a null map).
void serialize(const Value &v, std::string *out, const RefMap &map = nullptr);

// Where serialize_marking_refs wrote a reference: bytes [start, end) of the
// text, for the reference (num, gen).
struct RefPlace {
    size_t start = 0;
    size_t end = 0;
    int64_t num = 0;
    int64_t gen = 0;
};

// Appends v to out as serialize does with a null map, and records each
// reference's place in *refs, in text order (the order of a depth-first
// walk of v). A reference written as its number's "N 0 R", or as "null",
// takes its token's place alone: putting those in at the places recorded
// gives the text serialize writes with that map.
void serialize_marking_refs(const Value &v, std::string *out, std::vector<RefPlace> *refs);

// Appends the escaped form of a name (without the solidus).
void append_name(std::string *out, std::string_view name);

// Appends a string as a literal "(...)" or a hex "<...>" string.
void append_string(std::string *out, std::string_view bytes, bool prefer_hex = false);

}  // namespace quirecut::pdf
