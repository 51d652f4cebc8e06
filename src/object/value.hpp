// PDF objects as values: the object model of the product writer.
//
// The nine exported functions copy object text byte for byte and never build
// values. The product (renumbered, pruned outputs with document data) parses
// the objects it must change or inspect into Value trees and writes them
// back with serialize(). A Value owns everything it holds; dictionaries keep
// their entries in file order, so writing a parsed dictionary back changes
// only what was edited.
//
// Names are held decoded (without the solidus, #xx escapes resolved),
// strings as their decoded bytes (literal escapes or hex digits resolved),
// reals as their original text (so "0.050" is written back as "0.050").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quirecut::pdf {

enum class Kind : uint8_t { null, boolean, integer, real, name, string, array, dict, ref };

struct DictEntry;

struct Value {
    Kind kind = Kind::null;
    bool hex = false;   // string: was written as a hex string
    bool b = false;     // boolean
    int64_t i = 0;      // integer; object number of a reference
    int64_t gen = 0;    // generation of a reference
    std::string s;      // name (decoded, no solidus), string bytes, real text
    std::vector<Value> a;       // array items
    std::vector<DictEntry> d;   // dictionary entries in order

    static Value null_value();
    static Value boolean(bool v);
    static Value integer(int64_t v);
    static Value real(double v);  // written with up to 6 decimals, trailing zeros dropped (a point kept from 1e18)
    static Value name(std::string_view n);
    static Value string(std::string_view bytes);
    static Value ref(int64_t num, int64_t g = 0);
    static Value array();
    static Value dict();

    bool is_null() const { return kind == Kind::null; }
    bool is_dict() const { return kind == Kind::dict; }
    bool is_array() const { return kind == Kind::array; }
    bool is_ref() const { return kind == Kind::ref; }
    bool is_name(std::string_view n) const { return kind == Kind::name && s == n; }
    bool is_number() const { return kind == Kind::integer || kind == Kind::real; }
    double number() const;  // integer or real as a double; 0 otherwise

    // Dictionary access. get returns null when the key is absent or this is
    // not a dictionary. set replaces an existing entry in place or appends.
    const Value *get(std::string_view key) const;
    Value *get(std::string_view key);
    void set(std::string_view key, Value v);
    bool erase(std::string_view key);
};

struct DictEntry {
    std::string key;  // decoded name, no solidus
    Value value;
};

// Defined here, where DictEntry is complete: clang instantiates the
// members of std::vector<DictEntry> where a Value is made.
inline Value Value::null_value() { return Value{}; }

}  // namespace quirecut::pdf
