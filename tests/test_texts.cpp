// The texts users type, read by the document library for every front end:
// page selections (docapi/page_text.hpp), called directly, every form of the
// syntax against documents of known page counts and the message for each
// kind of mistake; sizes (docapi/size_text.hpp); and both through their C
// exports, which own the results they return.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "docapi/page_text.hpp"
#include "docapi/size_text.hpp"
#include "limits.hpp"
#include "quirecut_doc.h"

namespace {

using quirecut::docapi::check_page_selection_syntax;
using quirecut::docapi::parse_page_selection;

std::vector<int32_t> range(int32_t a, int32_t b) {
    std::vector<int32_t> v;
    for (int32_t p = a;; p += a <= b ? 1 : -1) {
        v.push_back(p);
        if (p == b) break;
    }
    return v;
}

struct Selects {
    const char *text;
    int32_t page_count;
    std::vector<int32_t> pages;
};

TEST(PageSelection, EveryForm) {
    const Selects cases[] = {
        // Single pages, repeats kept, leading zeros.
        {"1", 4, {1}},
        {"007", 9, {7}},
        {"3,1,3", 4, {3, 1, 3}},
        // Ranges, counting down when the first page is larger.
        {"2-4", 4, {2, 3, 4}},
        {"3-3", 4, {3}},
        {"4-2", 4, {4, 3, 2}},
        {"2-", 4, {2, 3, 4}},
        {"4-", 4, {4}},
        {"-2", 4, {1, 2}},
        {"-1", 4, {1}},
        // The last page and pages counted from the end.
        {"z", 4, {4}},
        {"last", 4, {4}},
        {"end", 4, {4}},
        {"Z", 4, {4}},
        {"z-1", 4, {4, 3, 2, 1}},
        {"r1", 4, {4}},
        {"r4", 4, {1}},
        {"r3-r1", 6, {4, 5, 6}},
        {"r1-r3", 6, {6, 5, 4}},
        {"2-r2", 6, {2, 3, 4, 5}},
        {"1-z", 3, {1, 2, 3}},
        // Odd and even page numbers, alone and after a range.
        {"odd", 5, {1, 3, 5}},
        {"even", 5, {2, 4}},
        {"EVEN", 2, {2}},
        {"1-z:odd", 6, {1, 3, 5}},
        {"1-z:even", 6, {2, 4, 6}},
        {"2-9:even", 9, {2, 4, 6, 8}},
        {"2-9:odd", 9, {3, 5, 7, 9}},
        {"z-1:even", 5, {4, 2}},
        {"3-:odd", 7, {3, 5, 7}},
        {"-4:even", 7, {2, 4}},
        {"4:even", 7, {4}},
        // Exclusions take pages out of what the items before chose.
        {"1-z,x3-5", 7, {1, 2, 6, 7}},
        {"1-z,x2,x4", 5, {1, 3, 5}},
        {"x1", 4, {2, 3, 4}},
        {"x1,xz", 4, {2, 3}},
        {"xodd", 5, {2, 4}},
        {"1-z,x1-z:even", 6, {1, 3, 5}},
        {"3,1,3,x3", 4, {1}},
        {"x2,2", 3, {1, 3, 2}},
        {"4-1,x2-3", 4, {4, 1}},
        {"X4", 4, {1, 2, 3}},
        // Blanks around items, dashes and colons.
        {"1, 2", 4, {1, 2}},
        {" 1 ,\t3 - 4 ", 4, {1, 3, 4}},
        {"1 - z : odd", 5, {1, 3, 5}},
        {"1-z, x 2", 3, {1, 3}},
        {"2147483647", 2147483647, {2147483647}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "' of " + std::to_string(c.page_count));
        std::vector<int32_t> pages{99};
        std::string error;
        ASSERT_TRUE(parse_page_selection(c.text, c.page_count, &pages, &error)) << error;
        EXPECT_EQ(pages, c.pages);
        EXPECT_TRUE(check_page_selection_syntax(c.text, &error)) << error;
    }
}

TEST(PageSelection, LargeDocuments) {
    std::vector<int32_t> pages;
    std::string error;
    ASSERT_TRUE(parse_page_selection("1-z", 100000, &pages, &error)) << error;
    EXPECT_EQ(pages, range(1, 100000));
    ASSERT_TRUE(parse_page_selection("z-1,1-z", 50000, &pages, &error)) << error;
    ASSERT_EQ(pages.size(), 100000u);
    EXPECT_EQ(pages.front(), 50000);
    EXPECT_EQ(pages[49999], 1);
    EXPECT_EQ(pages.back(), 50000);
}

struct Fails {
    const char *text;
    int32_t page_count;
    const char *error;
    bool syntax;  // found without the document
};

TEST(PageSelection, MistakesAreNamedAsTyped) {
    const Fails cases[] = {
        // Pages that the document does not have: the item and the count.
        {"9-", 4, "page 9 in '9-' is past the last page (4)", false},
        {"5", 4, "page 5 in '5' is past the last page (4)", false},
        {"1,5", 4, "page 5 in '5' is past the last page (4)", false},
        {"2-2000000000", 4, "page 2000000000 in '2-2000000000' is past the last page (4)", false},
        {"1-99999999999999999999", 4, "page 99999999999999999999 in '1-99999999999999999999' is past the last page (4)",
         false},
        {"r5", 4, "page r5 in 'r5' is before the first page (4 pages)", false},
        {"r2-z", 1, "page r2 in 'r2-z' is before the first page (1 page)", false},
        {"x7", 4, "page 7 in 'x7' is past the last page (4)", false},
        {" 3 - 6 ", 4, "page 6 in '3 - 6' is past the last page (4)", false},
        // Items that are not page selections at all.
        {"0", 4, "page 0 in '0' does not exist: pages are numbered from 1", true},
        {"2-0", 4, "page 0 in '2-0' does not exist: pages are numbered from 1", true},
        {"r0", 4, "page r0 in 'r0' does not exist: r1 is the last page", true},
        {"3-x", 4, "'x' in '3-x' is not a page (a number, z or last, or rN for the Nth from the end)", true},
        {"1 2", 4, "'1 2' in '1 2' is not a page (a number, z or last, or rN for the Nth from the end)", true},
        {"1-2-3", 4, "'2-3' in '1-2-3' is not a page (a number, z or last, or rN for the Nth from the end)", true},
        {"+2", 4, "'+2' in '+2' is not a page (a number, z or last, or rN for the Nth from the end)", true},
        {"r", 4, "'r' in 'r' is not a page (a number, z or last, or rN for the Nth from the end)", true},
        {"1-3:odds", 4, "'odds' in '1-3:odds' is not odd or even", true},
        {"1-3:", 4, "'' in '1-3:' is not odd or even", true},
        {":odd", 4, "':odd' names no page before ':'", true},
        {"-", 4, "'-' names no page", true},
        {"x", 4, "'x' names no page", true},
        {"1,,3", 4, "an empty item in '1,,3'", true},
        {"1,2,", 4, "an empty item in '1,2,'", true},
        {"", 4, "no pages given", true},
        {"  ", 4, "no pages given", true},
        // Selections that end up empty.
        {"1-z,x1-z", 4, "'1-z,x1-z' selects no pages", false},
        {"even", 1, "'even' selects no pages", false},
        {"1:even", 3, "'1:even' selects no pages", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "' of " + std::to_string(c.page_count));
        std::vector<int32_t> pages{99};
        std::string error;
        EXPECT_FALSE(parse_page_selection(c.text, c.page_count, &pages, &error));
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(pages.empty());
        std::string syntax_error;
        EXPECT_EQ(check_page_selection_syntax(c.text, &syntax_error), !c.syntax);
        if (c.syntax) {
            EXPECT_EQ(syntax_error, c.error);
        }
    }
}

TEST(PageSelection, BoundsTheWork) {
    std::vector<int32_t> pages;
    std::string error;
    // More than selection_max_pages pages, by repetition.
    std::string many = "1-z";
    for (int i = 0; i < 20; i++) many += ",1-z";
    EXPECT_FALSE(parse_page_selection(many, 1000000, &pages, &error));
    EXPECT_EQ(error, "'" + many + "' selects more than 16777216 pages");
    EXPECT_TRUE(pages.empty());
    EXPECT_FALSE(parse_page_selection("x1", (1 << 24) + 2, &pages, &error));
    EXPECT_EQ(error, "'x1' selects more than 16777216 pages");
    // Exactly at the limit is fine.
    EXPECT_TRUE(parse_page_selection("1-z", 1 << 24, &pages, &error)) << error;
    EXPECT_EQ(pages.size(), size_t{1} << 24);
    // Thousands of exclusions over a large selection stop with a message.
    std::string excl = "1-z";
    for (int i = 0; i < 40; i++) excl += ",x1";
    EXPECT_FALSE(parse_page_selection(excl, 8000000, &pages, &error));
    EXPECT_EQ(error, "'" + excl + "' has too many exclusions to resolve");
}

// Random selections from the syntax's own pieces: each either selects
// pages that exist (and never none) or fails with a message and no pages;
// what the syntax check accepts is exactly what resolves or fails only for
// the document's page count.
TEST(PageSelection, RandomTextKeepsItsPromises) {
    // Pieces of the syntax and of likely mistakes, joined at random.
    const std::vector<std::string> pieces = {"1", "2", "3", "12", "0", "99", "z", "last", "end", "r1", "r3", "r0",
                                             "odd", "even", "x", "X", "-", "-", ":odd", ":even", ":", ",", ",",
                                             ", ", " ", "\t", "q", "2-", "-2"};
    std::mt19937 rng(16);
    std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1), length(0, 7);
    std::uniform_int_distribution<int32_t> count(0, 12);
    int resolved = 0;
    for (int round = 0; round < 20000; round++) {
        std::string text;
        for (size_t n = length(rng); n > 0; n--) text += pieces[pick(rng)];
        const int32_t page_count = count(rng);
        SCOPED_TRACE("'" + text + "' of " + std::to_string(page_count));
        std::vector<int32_t> pages{-7};
        std::string error, syntax_error;
        const bool ok = parse_page_selection(text, page_count, &pages, &error);
        const bool syntax = check_page_selection_syntax(text, &syntax_error);
        if (ok) {
            resolved++;
            EXPECT_TRUE(syntax);
            ASSERT_FALSE(pages.empty());
            for (int32_t p : pages) ASSERT_TRUE(p >= 1 && p <= page_count) << p;
        } else {
            EXPECT_TRUE(pages.empty());
            EXPECT_FALSE(error.empty());
            if (!syntax) {
                EXPECT_EQ(error, syntax_error);
            }
        }
    }
    EXPECT_GT(resolved, 1000);  // the pieces make enough valid selections to matter
}

// Sizes as coreutils reads them: K, KiB, M... powers of 1024; KB, MB...
// powers of 1000; decimals cut to whole bytes.
TEST(SizeText, UnitsAndMistakes) {
    const struct {
        const char *text;
        uint64_t bytes;  // 0 with ok false: refused
        bool ok;
    } cases[] = {
        {"0", 0, true},
        {"512", 512, true},
        {"512B", 512, true},
        {"500K", 512000, true},
        {"500k", 512000, true},
        {"1KiB", 1024, true},
        {"1KB", 1000, true},
        {"1kb", 1000, true},
        {"1.5M", 1572864, true},
        {"1MB", 1000000, true},
        {"1MIB", 1048576, true},
        {"1mib", 1048576, true},
        {"2G", uint64_t{2} << 30, true},
        {"2GB", 2000000000, true},
        {"2T", uint64_t{2} << 40, true},
        {"2TB", 2000000000000, true},
        {"0.3K", 307, true},
        {" 10M\t", 10485760, true},
        {".5K", 512, true},
        {"18446744073709551615", UINT64_MAX, true},
        {"18446744073709551616", 0, false},
        {"16777216T", 0, false},
        {"10Q", 0, false},
        {"", 0, false},
        {"M", 0, false},
        {"1 M", 0, false},
        {"-1", 0, false},
        {"1.2.3", 0, false},
        {"1e6", 0, false},
        {"1KBB", 0, false},
        {"1iB", 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        uint64_t bytes = 77;
        std::string error;
        const bool ok = quirecut::docapi::parse_size(c.text, &bytes, &error);
        ASSERT_EQ(ok, c.ok) << error;
        if (ok) {
            EXPECT_EQ(bytes, c.bytes);
        } else {
            EXPECT_EQ(bytes, 77u);
            EXPECT_EQ(error.rfind(std::string("bad size '") + c.text + "'", 0), 0u) << error;
        }
    }
}

// The C exports give the parsers' results and messages, in buffers the
// caller frees, and refuse NULL arguments without touching anything.
TEST(TextExports, ResultsAndMessagesBelongToTheCaller) {
    int32_t *pages = nullptr;
    size_t count = 0;
    char *message = nullptr;
    ASSERT_EQ(quirecut_parse_pages("z-2,x3", 4, &pages, &count, &message), QUIRECUT_OK);
    EXPECT_EQ(message, nullptr);
    EXPECT_EQ(std::vector<int32_t>(pages, pages + count), (std::vector<int32_t>{4, 2}));
    quirecut_free(pages);

    EXPECT_EQ(quirecut_parse_pages("9-", 4, &pages, &count, &message), QUIRECUT_E_BAD_PAGE);
    EXPECT_EQ(pages, nullptr);
    EXPECT_EQ(count, 0u);
    ASSERT_NE(message, nullptr);
    EXPECT_STREQ(message, "page 9 in '9-' is past the last page (4)");
    quirecut_free(message);

    // Syntax alone: -1 pages, no result pointers needed.
    EXPECT_EQ(quirecut_parse_pages("9-", -1, nullptr, nullptr, nullptr), QUIRECUT_OK);
    EXPECT_EQ(quirecut_parse_pages("1-q", -1, nullptr, nullptr, &message), QUIRECUT_E_BAD_PAGE);
    ASSERT_NE(message, nullptr);
    quirecut_free(message);
    EXPECT_EQ(quirecut_parse_pages(nullptr, 4, &pages, &count, nullptr), QUIRECUT_E_BAD_ARGUMENT);
    EXPECT_EQ(quirecut_parse_pages("1", 4, nullptr, &count, nullptr), QUIRECUT_E_BAD_ARGUMENT);
    // A text past the bound is refused without being read whole.
    const std::string huge(quirecut::selection_max_text_bytes + 1, '1');
    EXPECT_EQ(quirecut_parse_pages(huge.c_str(), 4, &pages, &count, nullptr), QUIRECUT_E_BAD_PAGE);

    uint64_t bytes = 0;
    EXPECT_EQ(quirecut_parse_size("1.5GB", &bytes, &message), QUIRECUT_OK);
    EXPECT_EQ(bytes, 1500000000u);
    EXPECT_EQ(message, nullptr);
    EXPECT_EQ(quirecut_parse_size("10Q", &bytes, &message), QUIRECUT_E_BAD_ARGUMENT);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(std::string(message).rfind("bad size '10Q': ", 0), 0u) << message;
    quirecut_free(message);
    EXPECT_EQ(quirecut_parse_size(nullptr, &bytes, nullptr), QUIRECUT_E_BAD_ARGUMENT);
    EXPECT_EQ(quirecut_parse_size("1", nullptr, nullptr), QUIRECUT_E_BAD_ARGUMENT);
}

}  // namespace
