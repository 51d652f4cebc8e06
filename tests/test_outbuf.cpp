// The output buffer's growth and failure flag, and the text of integers and
// reals in output files.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "write/outbuf.hpp"
#include "write_fixtures.hpp"

using namespace quirecut;
using qtest::str;

namespace {

constexpr uint64_t MiB = 1048576;

TEST(OutBuf, GrowthFromOneMebibyte) {
    OutBuf b;
    buf_bytes(&b, "", 0);
    ASSERT_TRUE(b.data);
    EXPECT_EQ(b.len, 0u);
    EXPECT_EQ(b.cap, MiB);
    EXPECT_EQ(b.data.get()[0], 0);

    // len + n + 1 == cap fits without growing.
    std::string fill(MiB - 1, 'a');
    buf_bytes(&b, fill.data(), fill.size());
    EXPECT_EQ(b.cap, MiB);
    EXPECT_EQ(b.data.get()[b.len], 0);
    buf_bytes(&b, "b", 1);
    EXPECT_EQ(b.cap, 2 * MiB);
    EXPECT_EQ(str(b), fill + "b");

    // One append of 3 MiB to an empty buffer grows straight to 4 MiB.
    OutBuf c;
    std::string big(3 * MiB, 'x');
    buf_bytes(&c, big.data(), big.size());
    EXPECT_EQ(c.cap, 4 * MiB);
    EXPECT_EQ(c.len, 3 * MiB);

    // NUL bytes are content.
    OutBuf d;
    buf_bytes(&d, "a\0b\0", 4);
    EXPECT_EQ(d.len, 4u);
    EXPECT_EQ(str(d), std::string("a\0b\0", 4));
    EXPECT_FALSE(b.failed || c.failed || d.failed);
}

TEST(OutBuf, FailedGrowthLosesNothingSilently) {
    OutBuf b;
    b.max_cap = 2 * MiB;
    std::string chunk(MiB, 'x');
    buf_bytes(&b, chunk.data(), chunk.size());
    EXPECT_FALSE(b.failed);
    buf_bytes(&b, chunk.data(), chunk.size());  // needs 2 MiB + 1
    EXPECT_TRUE(b.failed);
    EXPECT_EQ(b.len, MiB);
    // Later appends, even small ones that would fit, are refused: the content
    // is no longer a prefix of what was meant.
    buf_bytes(&b, "y", 1);
    buf_int(&b, 7);
    EXPECT_EQ(b.len, MiB);
    EXPECT_EQ(buf_extend(&b, 1), nullptr);

    OutBuf tiny;
    tiny.max_cap = 100;
    buf_bytes(&tiny, "", 0);
    EXPECT_TRUE(tiny.failed);
    EXPECT_FALSE(tiny.data);
}

TEST(OutBuf, Integers) {
    struct Case {
        int64_t v;
        const char *want;
    } cases[] = {{0, "0"},
                 {-1, "-1"},
                 {7, "7"},
                 {1234567890, "1234567890"},
                 {INT64_MAX, "9223372036854775807"},
                 {INT64_MIN, "-9223372036854775808"}};
    for (const auto &c : cases) {
        OutBuf b;
        buf_int(&b, c.v);
        EXPECT_EQ(str(b), c.want);
    }
    struct Case010 {
        int64_t v;
        const char *want;
    } pad[] = {{0, "0000000000"}, {15, "0000000015"}, {9999999999, "9999999999"},
               {12345678901, "12345678901"}, {-5, "-000000005"}};
    for (const auto &c : pad) {
        OutBuf b;
        buf_int_010(&b, c.v);
        EXPECT_EQ(str(b), c.want) << c.v;
    }
}

// A PDF number as written here: optional '-', digits, optionally a point
// followed by digits.
bool is_pdf_number(const std::string &s) {
    size_t i = s.size() > 0 && s[0] == '-' ? 1 : 0;
    size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') i++, digits++;
    if (digits == 0) return false;
    if (i == s.size()) return true;
    if (s[i++] != '.') return false;
    size_t frac = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') i++, frac++;
    return frac > 0 && i == s.size();
}

std::string real(double x) {
    OutBuf b;
    buf_real(&b, x);
    return str(b);
}

TEST(OutBuf, RealsTable) {
    struct Case {
        double x;
        const char *want;
    } cases[] = {
        {612, "612"},          {792.0000003, "792"},  {0.5, "0.5"},       {595.276, "595.276"},
        {841.8898, "841.8898"}, {595.27559, "595.2756"}, {0.99999, "1"},    {-3.5, "-3.5"},
        {-3.0, "-3"},          {0.0000004, "0"},      {-0.00001, "-0"},   {612.0000001, "612"},
        {-0.0, "0"},           {0.25, "0.25"},        {1e-7, "0"},        {2.5, "2.5"},
        {-0.4999999, "-0.5"},  {123456.00005, "123456.0001"},
    };
    for (const auto &c : cases) EXPECT_EQ(real(c.x), c.want) << c.x;
}

// Reals far outside the 64-bit integer range, as a box read from a long run
// of digits gives them, are still written whole as valid PDF numbers.
TEST(OutBuf, RealsBeyondSixtyFourBits) {
    EXPECT_EQ(real(9223372036854775807.0), "9223372036854775808.0");  // 2^63, just outside
    EXPECT_EQ(real(-9223372036854775808.0), "-9223372036854775808");   // -2^63, just inside
    EXPECT_EQ(real(1e19), "10000000000000000000.0");
    EXPECT_EQ(real(-1e20), "-100000000000000000000.0");

    std::string big = real(1e300);
    EXPECT_EQ(big.size(), 303u);
    EXPECT_EQ(big.substr(0, 2), "10");
    EXPECT_EQ(big.substr(301), ".0");
    EXPECT_TRUE(is_pdf_number(big)) << big;

    // A digit run longer than a double can hold reads as infinity; it is
    // written as the largest finite value instead of "inf".
    std::string inf = real(std::numeric_limits<double>::infinity());
    EXPECT_EQ(inf.size(), static_cast<size_t>(DBL_MAX_10_EXP + 1) + 2);
    EXPECT_TRUE(is_pdf_number(inf)) << inf;
    std::string ninf = real(-std::numeric_limits<double>::infinity());
    EXPECT_EQ(ninf, "-" + inf);
    EXPECT_EQ(real(std::nan("")), "0");
    // Whole values stay without a point; huge fractional parts cannot occur
    // (every double above 2^52 is whole).
    EXPECT_EQ(real(4503599627370495.5), "4503599627370495.5");
}

// fixed_chars stands in for floating-point std::to_chars where the C++
// library lacks it (the WebAssembly build): it must give the same text,
// rounding ties to even, for every kind of double: whole, halfway cases of
// the last digit, subnormal, near the limits, negative and negative zero.
TEST(OutBuf, FixedCharsMatchesToChars) {
    std::vector<double> values = {0.0,     -0.0,       0.5,      1.5,      2.5,      -2.5,   0.03125, 0.09375,
                                  0.00005, 0.00015,    1e-300,   -1e-300,  4.9e-324, 1e-5,   612.0,   595.27559,
                                  DBL_MAX, -DBL_MAX,   DBL_MIN,  1e19,     1e22,     1e23,   0.1,     1.0 / 3,
                                  9007199254740991.0, 9007199254740993.0, 4503599627370495.5, 123456.00005};
    std::mt19937_64 rng(20240611);
    for (int i = 0; i < 200000; i++) {
        // Random bit patterns cover every exponent; scaled integers over
        // 2^k hit the exact ties of the fourth and of the unit digit.
        double x = std::bit_cast<double>(rng());
        if (std::isfinite(x)) values.push_back(x);
        values.push_back(static_cast<double>(static_cast<int64_t>(rng() % 2000001) - 1000000) / static_cast<double>(uint64_t{1} << (rng() % 20)));
        values.push_back(std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 120) - 60));
    }
    char want[400], got[400];
    for (double x : values) {
        for (int precision : {0, 1, 4, 6, 17}) {
            auto res = std::to_chars(want, want + sizeof want, x, std::chars_format::fixed, precision);
            ASSERT_EQ(res.ec, std::errc{});
            char *end = fixed_chars(got, got + sizeof got, x, precision);
            ASSERT_NE(end, nullptr) << x;
            ASSERT_EQ(std::string(got, end), std::string(want, res.ptr)) << "precision " << precision;
        }
    }
    // Too small a buffer gives null, as to_chars gives an error.
    EXPECT_EQ(fixed_chars(got, got + 5, 12345.5, 1), nullptr);
    EXPECT_NE(fixed_chars(got, got + 7, 12345.5, 1), nullptr);
    EXPECT_EQ(fixed_chars(got, got + sizeof got, std::numeric_limits<double>::infinity(), 4), nullptr);
}

}  // namespace
