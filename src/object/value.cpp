// Value constructors and dictionary access.
#include "object/value.hpp"

#include <cmath>
#include <cstdio>

namespace quirecut::pdf {

Value Value::boolean(bool v) {
    Value r;
    r.kind = Kind::boolean;
    r.b = v;
    return r;
}

Value Value::integer(int64_t v) {
    Value r;
    r.kind = Kind::integer;
    r.i = v;
    return r;
}

Value Value::real(double v) {
    Value r;
    r.kind = Kind::real;
    // PDF numbers have no form for infinity or NaN, so both become 0.
    if (!std::isfinite(v)) v = 0;
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%.6f", v);
    if (n <= 0 || n >= static_cast<int>(sizeof buf)) n = 0;
    // "1.500000" -> "1.5", "2.000000" -> "2"; but "1e19" stays
    // "10000000000000000000.0": without its point it reads as an integer
    // that no 64-bit integer holds, which readers refuse (qpdf then
    // drops the whole object).
    while (n > 0 && buf[n - 1] == '0') n--;
    // "%.6f" always prints a point, so the trimming above stops there at the latest and leaves the
    // zeros of the whole part alone: "100.000000" becomes "100." and then "100".
    if (n > 0 && buf[n - 1] == '.') {
        if (std::fabs(v) < 1e18) n--;
        else buf[n++] = '0';
    }
    // A small negative value rounds to "-0.000000", which is trimmed to "-0" and written as plain
    // "0" here. An n of 0 from the length test above ends here as well.
    if (n == 0 || (n == 2 && buf[0] == '-' && buf[1] == '0')) {
        buf[0] = '0';
        n = 1;
    }
    r.s.assign(buf, static_cast<size_t>(n));
    return r;
}

Value Value::name(std::string_view n) {
    Value r;
    r.kind = Kind::name;
    r.s = n;
    return r;
}

Value Value::string(std::string_view bytes) {
    Value r;
    r.kind = Kind::string;
    r.s = bytes;
    return r;
}

Value Value::ref(int64_t num, int64_t g) {
    Value r;
    r.kind = Kind::ref;
    r.i = num;
    r.gen = g;
    return r;
}

Value Value::array() {
    Value r;
    r.kind = Kind::array;
    return r;
}

Value Value::dict() {
    Value r;
    r.kind = Kind::dict;
    return r;
}

double Value::number() const {
    if (kind == Kind::integer) return static_cast<double>(i);
    if (kind == Kind::real) return std::strtod(s.c_str(), nullptr);
    return 0;
}

const Value *Value::get(std::string_view key) const {
    if (kind != Kind::dict) return nullptr;
    // With duplicate keys the first entry in file order wins.
    for (const DictEntry &e : d)
        if (e.key == key) return &e.value;
    return nullptr;
}

// The pointer leads into d, so a later set that appends, or an erase, can leave it dangling.
Value *Value::get(std::string_view key) {
    if (kind != Kind::dict) return nullptr;
    for (DictEntry &e : d)
        if (e.key == key) return &e.value;
    return nullptr;
}

// Meant for a dictionary: on another kind get finds nothing, and the entry appended to d is
// neither found later nor written by the serializer.
void Value::set(std::string_view key, Value v) {
    if (Value *old = get(key)) {
        *old = std::move(v);
        return;
    }
    d.push_back(DictEntry{std::string(key), std::move(v)});
}

bool Value::erase(std::string_view key) {
    for (size_t k = 0; k < d.size(); k++) {
        // Only the first match is removed. A later duplicate stays and is what get finds next.
        if (d[k].key == key) {
            d.erase(d.begin() + static_cast<std::ptrdiff_t>(k));
            return true;
        }
    }
    return false;
}

}  // namespace quirecut::pdf
