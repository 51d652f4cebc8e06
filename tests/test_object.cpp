// The object model: parsing PDF object text into values and writing it back.
#include <gtest/gtest.h>

#include <string>

#include "object/parse.hpp"
#include "object/serialize.hpp"

using quirecut::pdf::Kind;
using quirecut::pdf::parse_whole;
using quirecut::pdf::serialize;
using quirecut::pdf::Value;

namespace {

// A parse failure is recorded but doesn't stop the test, so the caller still gets whatever value
// was left in v; the source text is printed to identify the case.
Value parse(const std::string &text) {
    Value v;
    EXPECT_TRUE(parse_whole(reinterpret_cast<const uint8_t *>(text.data()), static_cast<int64_t>(text.size()), &v))
        << text;
    return v;
}

std::string round_trip(const std::string &text) {
    std::string out;
    serialize(parse(text), &out);
    return out;
}

}  // namespace

// The expected text is normalised, not a copy of the input: spaces stay only where tokens would
// run together, \101 becomes A, an odd final hex digit gains a zero (6 gives 60), and the first of
// two equal keys wins.
TEST(ObjectModel, WritesBackWhatItRead) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"<< /Type /Page /Parent 3 0 R /MediaBox [0 0 612 792] >>", "<</Type/Page/Parent 3 0 R/MediaBox[0 0 612 792]>>"},
        {"[1 -2 +3 4.50 -.5 true false null]", "[1 -2 3 4.50 -.5 true false null]"},
        {"(a\\(b\\)c\\\\ \\n\\101\\0) ", "(a\\(b\\)c\\\\ \\nA\\000)"},
        {"<48 65 6c6C 6>", "<48656C6C60>"},
        {"/A#20B", "/A#20B"},
        {"[12 0 R 5 7 R 1 2]", "[12 0 R 5 7 R 1 2]"},
        {"<< /K [1 2 %comment\n 3] /S (x) >> endobj", "<</K[1 2 3]/S(x)>>"},
        {"<< /A 1 /A 2 >>", "<</A 1>>"},
        {"(line\r\nbreak)", "(line\\nbreak)"},
    };
    for (const Case &c : cases) EXPECT_EQ(round_trip(c.in), c.out) << c.in;
}

TEST(ObjectModel, ReferencesNeedAllThreeTokens) {
    // Eight values result: a reference, then 1, 0, 2, -1, 0, 3 as plain integers, then a reference
    // at index 7.
    Value v = parse("[1 0 R 1 0 2 -1 0 3 4 0 R]");
    ASSERT_TRUE(v.is_array());
    // Must stop the test on a mismatch, since the indexing below relies on eight elements.
    ASSERT_EQ(v.a.size(), 8u);
    EXPECT_EQ(v.a[0].kind, Kind::ref);
    EXPECT_EQ(v.a[1].kind, Kind::integer);  // "1 0 2": no R
    EXPECT_EQ(v.a[4].kind, Kind::integer);  // -1
    EXPECT_EQ(v.a[7].kind, Kind::ref);
    Value bad;
    const char *lone_r = "[-1 0 R]";  // a negative object number makes no reference, and R alone is no value
    EXPECT_FALSE(parse_whole(reinterpret_cast<const uint8_t *>(lone_r), 8, &bad));
}

TEST(ObjectModel, RefusesWhatItCannotRead) {
    const char *bad[] = {"<< /A 1", "[1 2", "(open", "<4G>", "bogus", "<< 1 2 >>", "[1] junk"};
    for (const char *text : bad) {
        Value v;
        EXPECT_FALSE(parse_whole(reinterpret_cast<const uint8_t *>(text), static_cast<int64_t>(strlen(text)), &v)) << text;
    }
    // Nesting this deep has to come back as a refusal, not exhaust the stack.
    std::string deep(100000, '[');
    Value v;
    EXPECT_FALSE(parse_whole(reinterpret_cast<const uint8_t *>(deep.data()), static_cast<int64_t>(deep.size()), &v));
}

TEST(ObjectModel, RenumbersThroughTheMap) {
    std::string out;
    // The callback returns the new object number, and 0 turns the reference into null: 4 0 becomes
    // 1 0, while 9 1 is dropped.
    serialize(parse("<< /P 4 0 R /Q [9 1 R] >>"), &out, [](int64_t num, int64_t gen) -> int64_t {
        return num == 4 && gen == 0 ? 1 : 0;
    });
    EXPECT_EQ(out, "<</P 1 0 R/Q[null]>>");
}

// Reals made by the writer (box coordinates): up to six decimals, no
// trailing zeros, and a point kept where the digits alone would read as an
// integer beyond 64 bits (which qpdf refuses, losing the whole page).
TEST(ObjectModel, RealsReadBackAsTheirNumber) {
    struct Case {
        double v;
        const char *text;
    } cases[] = {
        {1.5, "1.5"}, {2, "2"}, {-0.0000001, "0"}, {0.1234567, "0.123457"}, {-612.25, "-612.25"},
        {1e17, "100000000000000000"}, {9223372036854775807.0, "9223372036854775808.0"},
        {-1e19, "-10000000000000000000.0"},
    };
    for (const Case &c : cases) EXPECT_EQ(Value::real(c.v).s, c.text) << c.v;
}

// A long dictionary (application data holds thousands of keys) keeps the
// first of a repeated key wherever the repeat falls, as a short one does.
TEST(ObjectModel, LongDictionaryKeepsTheFirstOfARepeatedKey) {
    for (int entries : {5, 31, 32, 33, 40, 2000}) {
        std::string text = "<<";
        auto entry = [&text](int k, const char *value) {
            text.append("/K").append(std::to_string(k)).append(" ").append(value);
        };
        for (int k = 0; k < entries; k++) entry(k, std::to_string(k).c_str());
        // Repeats of the first, a middle and the last key, then a new one.
        entry(0, "(a)");
        entry(entries / 2, "(b)");
        entry(entries - 1, "(c)");
        text.append("/New 7>>");
        const Value v = parse(text);
        ASSERT_TRUE(v.is_dict()) << entries;
        ASSERT_EQ(v.d.size(), static_cast<size_t>(entries) + 1) << entries;
        for (int k = 0; k < entries; k++) {
            const Value *e = v.get(std::string("K").append(std::to_string(k)));
            ASSERT_NE(e, nullptr) << entries << " " << k;
            EXPECT_EQ(e->kind, Kind::integer) << entries << " " << k;
            EXPECT_EQ(e->i, k) << entries << " " << k;
        }
        EXPECT_EQ(v.d.back().key, "New");
    }
}
