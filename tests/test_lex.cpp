// The byte-level search primitives: keyword and name boundaries, dictionary
// ends with strings and comments, integer reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "lex.hpp"
#include "ref_load.hpp"

using namespace quirecut;
using namespace std::string_literals;

namespace {

const uint8_t *B(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }
int64_t L(const std::string &s) { return static_cast<int64_t>(s.size()); }

TEST(KwAt, BoundaryCases) {
    struct Case {
        std::string text;
        int64_t pos;
        const char *kw;
        int want;
    } cases[] = {
        {"endobj", 0, "endobj", 1},      {"x endobj", 2, "endobj", 1}, {"endobjx", 0, "endobj", 0},
        {"endobj%", 0, "endobj", 1},     {"Pages", 0, "Page", 0},      {"Page/", 0, "Page", 1},
        {"Page>>", 0, "Page", 1},        {"Page-1", 0, "Page", 0},     {"Page_2", 0, "Page", 0},
        {"Page.", 0, "Page", 0},         {"Page", -1, "Page", 0},      {"Pag", 0, "Page", 0},
        {"xPage", 1, "Page", 1},  // the byte before is never examined
        {"Page\xC3", 0, "Page", 1},      // bytes above 0x7F are not word bytes
    };
    for (const auto &c : cases)
        EXPECT_EQ(kw_at(B(c.text), c.pos, L(c.text), c.kw), c.want) << c.text << " @" << c.pos;
}

TEST(FindKw, Boundaries) {
    struct Case {
        std::string text;
        int64_t start;
        const char *kw;
        int64_t want;
    } cases[] = {
        {"xtrailer trailers trailer", 0, "trailer", 18},
        {"%trailer", 0, "trailer", 1},
        {"\ntrailer", 0, "trailer", 1},
        {"trailer", 0, "trailer", 0},
        {"atrailer", 1, "trailer", -1},  // the byte before start still counts
        {"a trailer", 1, "trailer", 2},
        {"trailer", 0, "", -1},
        {"trailer", -1, "trailer", -1},
        {"trail", 0, "trailer", -1},
        {"obj-trailer", 0, "trailer", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(find_kw(B(c.text), L(c.text), c.start, c.kw), c.want) << c.text;
}

TEST(FindName, MatchesAndLimits) {
    struct Case {
        std::string text;
        int64_t start, stop;
        const char *name;
        int64_t want;
    } cases[] = {
        {"/Type/Page", 0, 100, "Type", 0},
        {"<< /Type /Pages", 0, 100, "Type", 3},
        {"/Types /Type", 0, 100, "Type", 7},
        {"/Type", 0, 100, "Type", 0},      // ends exactly at the buffer end
        {"/Type /X", 0, 5, "Type", 0},     // ends exactly at the stop
        {"/Typ /Type", 0, 9, "Type", -1},  // last byte at or beyond the stop
        {"(/Type)", 0, 100, "Type", 1},    // inside a string: still found
        {"<< /A << /Type 1 >> >>", 0, 100, "Type", 9},
        {"/Length1 /Length", 0, 100, "Length", 9},
        {"/Type#20", 0, 100, "Type", 0},
        {"/Root", 1, 100, "Root", -1},
        {"/N 3", 0, 100, "N", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(find_name(B(c.text), L(c.text), c.start, c.stop, c.name), c.want) << c.text;
}

// find_bytes gives memmem's answer: needles planted at every alignment and
// at both ends of random buffers of many lengths (the vector blocks and
// their tails), near-misses of every prefix, and every start position.
TEST(FindBytes, AnswersAsMemmem) {
    std::mt19937 rng(17);
    const std::string needle = "/ObjStm";
    for (int round = 0; round < 400; round++) {
        std::string buf(static_cast<size_t>(rng() % 90), '\0');
        for (char &c : buf) c = static_cast<char>(rng() % 4 == 0 ? "/Ob"[rng() % 3] : rng());
        if (!buf.empty() && rng() % 2 == 0) {
            const size_t at = rng() % buf.size();
            const size_t keep = 1 + rng() % needle.size();  // a prefix, or the whole needle
            buf.replace(at, std::min(keep, buf.size() - at), needle.substr(0, keep));
        }
        const auto *b = reinterpret_cast<const uint8_t *>(buf.data());
        const int64_t len = static_cast<int64_t>(buf.size());
        for (int64_t start = 0; start <= len; start++) {
            const void *hit = memmem(buf.data() + start, static_cast<size_t>(len - start), needle.data(), needle.size());
            const int64_t want = hit == nullptr ? -1 : static_cast<const char *>(hit) - buf.data();
            ASSERT_EQ(quirecut::find_bytes(b, len, start, needle.data(), 7), want) << round << " " << start;
        }
    }
    EXPECT_EQ(quirecut::find_bytes(reinterpret_cast<const uint8_t *>("x/ObjStm"), 8, -1, "/ObjStm", 7), -1);
}

TEST(FindDictClose, NestingStringsComments) {
    struct Case {
        std::string text;
        int64_t stop;  // -1: whole buffer
        int64_t want;
    } cases[] = {
        {"<< /A (>>) /B <3E3E> >>", -1, 21},
        {"<< /A << /B 1 >> >>", -1, 17},
        {"<< /A 1 % >>\n>>", -1, 13},
        {"<< /A (x", -1, -1},
        {"<< /S (a\\) b) >>", -1, 14},
        {"<< /S (a (b) c) >>", -1, 16},
        {"<< /A 1 >>", 9, -1},       // limit between the two '>'
        {"<< /A 1 >>", -1, 8},
        {"<< /A <12", -1, -1},      // unterminated hex string
        {"<< /A 1 %", -1, -1},      // comment without end of line
        {"<< (a\\", -1, -1},        // backslash as the last byte
        {"<<", -1, -1},
        {"<< /A 1 >>>", -1, 8},     // '>>>' reads as ">>" then '>'
        {">> << << >> >>", -1, 9},  // depth goes to -1 first, closes at 1 to 0
        {"<< /A 1 > >>", -1, 10},   // a single '>' is passed over
    };
    for (const auto &c : cases) {
        int64_t stop = c.stop < 0 ? L(c.text) : c.stop;
        EXPECT_EQ(find_dict_close(B(c.text), L(c.text), 0, stop), c.want) << c.text;
    }
    std::string s = "<< >>";
    EXPECT_EQ(find_dict_close(B(s), L(s), 5, 5), -1);  // start at the limit
}

TEST(ParseIntAt, ValuesAndPositions) {
    struct Case {
        std::string text;
        int64_t want;
        int64_t end_pos;  // -1: position must stay unchanged (failure)
    } cases[] = {
        {"  +17 0 R", 17, 5}, {"-5", -5, 2},    {"007", 7, 3},    {"12.5", 12, 2}, {"-1", -1, 2},
        {"- 5", -1, -1},      {"\x0b" "5", -1, -1}, {"", -1, -1},  {"  ", -1, -1},  {"+", -1, -1},
        {"x1", -1, -1},       {"\x01" "1", -1, -1}, {"\0" "42"s, 42, 3},
        {"99999999999999999999", static_cast<int64_t>(UINT64_C(7766279631452241919)), 20},
    };
    for (const auto &c : cases) {
        int64_t pos = 0;
        EXPECT_EQ(parse_int_at(B(c.text), L(c.text), &pos), c.want) << c.text;
        EXPECT_EQ(pos, c.end_pos < 0 ? 0 : c.end_pos) << c.text;
    }
    std::string s = "12 34";
    int64_t pos = 2;
    EXPECT_EQ(parse_int_at(B(s), 3, &pos), -1);  // the limit cuts the whitespace run
    EXPECT_EQ(pos, 2);
    pos = 5;
    EXPECT_EQ(parse_int_at(B(s), L(s), &pos), -1);
    EXPECT_EQ(pos, 5);
}

// The primitives against byte-by-byte readings of their rules, on random
// texts over the bytes that matter to them, with starts, stops and limits
// anywhere (the buffer length itself moves too, so a match can end exactly
// at it).
TEST(Primitives, AgreeWithLinearReadings) {
    std::mt19937 rng(5);
    const std::string alphabet = "<>()\\%\r\n /-._aR0197+Type\x0b"s + '\0';
    const char *words[] = {"Type", "R", "Ty", "e", "1"};
    for (int round = 0; round < 20000; round++) {
        std::string s;
        int n = static_cast<int>(rng() % 40);
        for (int i = 0; i < n; i++) s += alphabet[rng() % alphabet.size()];
        const uint8_t *b = B(s);
        int64_t len = static_cast<int64_t>(rng() % (s.size() + 1));
        int64_t start = static_cast<int64_t>(rng() % (s.size() + 2));
        int64_t stop = static_cast<int64_t>(rng() % (s.size() + 2));
        const char *w = words[rng() % 5];
        SCOPED_TRACE(testing::PrintToString(s) + " len " + std::to_string(len) + " start " + std::to_string(start) +
                     " stop " + std::to_string(stop) + " " + w);
        ASSERT_EQ(kw_at(b, start, len, w), ref_load::kw_at(b, start, len, w));
        ASSERT_EQ(find_kw(b, len, start, w), ref_load::find_kw(b, len, start, w));
        ASSERT_EQ(find_name(b, len, start, stop, w), ref_load::find_name(b, len, start, stop, w));
        ASSERT_EQ(find_dict_close(b, len, start, stop), ref_load::find_dict_close(b, len, start, stop));
        int64_t pos = start, ref_pos = start;
        ASSERT_EQ(parse_int_at(b, len, &pos), ref_load::parse_int_at(b, len, &ref_pos));
        ASSERT_EQ(pos, ref_pos);
    }
}

}  // namespace
