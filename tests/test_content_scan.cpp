// Content-stream scanning: the names each resource operator consumes, what
// must not be taken for one (strings, arrays, comments, inline image data),
// and the contents that cannot be read with certainty.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "product/content_scan.hpp"

using quirecut::product::ContentNames;
using quirecut::product::ResourceCategory;
using quirecut::product::scan_content;

namespace {

// The names found, as "Category:name" items in category order, with
// "Category:*" for a category used wholly and "?" for an undecided scan.
std::string found(const std::string &content) {
    ContentNames names;
    const bool ok = scan_content({reinterpret_cast<const uint8_t *>(content.data()), content.size()}, &names);
    if (!ok || names.undecided) return "?";
    std::string s;
    for (int c = 0; c < quirecut::product::resource_category_count; c++) {
        const auto cat = static_cast<ResourceCategory>(c);
        const std::string key(quirecut::product::resource_category_key(cat));
        if (names.is_whole(cat)) s += key + ":* ";
        for (const std::string &n : names.names[static_cast<size_t>(c)]) s += key + ":" + n + " ";
    }
    if (!s.empty()) s.pop_back();
    return s;
}

}  // namespace

TEST(ContentScan, NamesOfEachResourceOperator) {
    struct Case {
        std::string content;
        std::string expect;
    } cases[] = {
        {"", ""},
        {"BT /F1 12 Tf (x) Tj ET", "Font:F1"},
        {"BT /F2 9 Tf /F1 12 Tf /F2 3 Tf ET", "Font:F1 Font:F2"},
        {"q 10 0 0 10 0 0 cm /Im0 Do Q", "XObject:Im0"},
        {"/GS1 gs", "ExtGState:GS1"},
        {"/CS0 cs /CS1 CS 0.5 sc", "ColorSpace:CS0 ColorSpace:CS1"},
        {"/DeviceRGB cs /DeviceGray CS /DeviceCMYK cs /Pattern cs /P1 scn", "Pattern:P1"},
        {"/Pattern CS 0.1 0.2 0.3 /P2 SCN", "Pattern:P2"},
        {"0.1 0.2 0.3 scn", ""},
        {"/Sh1 sh", "Shading:Sh1"},
        {"/OC /oc1 BDC 0 0 m EMC /Span <</MCID 3 /Alt (x)>> BDC EMC /Tag /MC0 DP /Tag MP /Tag BMC",
         "Properties:MC0 Properties:oc1"},
        // Names with #xx escapes are decoded; a '#' without two hex digits stays.
        {"/F#231 1 Tf /A#zz Do", "Font:F#1 XObject:A#zz"},
        // Operands are taken only since the previous operator.
        {"/F1 Do 12 Tf", "XObject:F1"},
        {"/X /Y 0 0 re /Z Do", "XObject:Z"},
        // Numbers run together with their operator, as readers split them.
        {"/F1 12Tf 1 0 0 1 0 0cm/Im1 Do", "Font:F1 XObject:Im1"},
        // Operators run together with delimiters.
        {"/F1 1 Tf[(a)-3(b)]TJ/Im1 Do/GS0 gs", "Font:F1 XObject:Im1 ExtGState:GS0"},
    };
    for (const Case &c : cases) EXPECT_EQ(found(c.content), c.expect) << c.content;
}

TEST(ContentScan, StringsArraysAndCommentsHoldNoNames) {
    struct Case {
        std::string content;
        std::string expect;
    } cases[] = {
        {"(/F9 1 Tf /Im9 Do) Tj /Im1 Do", "XObject:Im1"},
        {"(nested (/Im8 Do) \\) /Im7 Do) Tj /Im1 Do", "XObject:Im1"},
        {"(escaped \\( paren /Im6 Do) Tj", ""},
        {"<2F496D3920446F> Tj /Im1 Do", "XObject:Im1"},
        {"% /Im9 Do in a comment\r/Im1 Do % and /Im8 Do\n/Im2 Do", "XObject:Im1 XObject:Im2"},
        {"[/Im9 (x) /F9] TJ /Im1 Do", "XObject:Im1"},
        {"/P <</Im9 /Im8 /Deep [/Im7 <</A /Im6>>]>> BDC /Im1 Do", "XObject:Im1"},
        // A string with binary bytes, operators spelled inside it.
        {std::string("(\x00\xFF Do\x0A) Tj /F1 1 Tf", 20), "Font:F1"},
    };
    for (const Case &c : cases) EXPECT_EQ(found(c.content), c.expect) << c.content;
}

TEST(ContentScan, InlineImagesAreSteppedOver) {
    // Binary data holding "EI", names and string delimiters.
    const std::string binary = std::string("\x00 EI /Im9 Do ( \xFF\xFE EI\n", 22);
    const std::string tricky = std::string(" EI ") + "\x01\x02" + " EI\n(";
    struct Case {
        std::string content;
        std::string expect;
    } cases[] = {
        // Unfiltered device-colour data: the end comes from the geometry,
        // whatever the data holds.
        // (The abbreviation G counts as a name too: a resource so named is kept.)
        {"BI /W 11 /H 2 /BPC 8 /CS /G ID " + binary + " EI /Im1 Do", "XObject:Im1 ColorSpace:G"},
        {"BI /Width 22 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray ID " + binary + " EI /Im1 Do",
         "XObject:Im1"},
        {"BI /W 176 /H 1 /IM true ID " + binary + " EI /Im1 Do", "XObject:Im1"},
        // An explicit length.
        {"BI /W 1 /H 1 /F /DCT /L 22 ID " + binary + "\nEI /Im1 Do", "XObject:Im1"},
        // Filtered data: the search passes an "EI" not followed by content.
        {"BI /W 4 /H 4 /F /Fl /CS /CS3 ID " + tricky + "\nEI /Im1 Do", "XObject:Im1 ColorSpace:CS3"},
        // ASCII85 data may hold " EI "; its end mark comes first.
        {"BI /W 1 /H 1 /F [/A85 /Fl] ID 9jqo EI ^~> EI /Im1 Do", "XObject:Im1"},
        {"BI /W 1 /H 1 /F /AHx ID 0A0B> EI /Im1 Do", "XObject:Im1"},
        // Colour spaces naming resources, also as the base of an Indexed array.
        {"BI /W 1 /H 1 /BPC 8 /CS [/I /CSbase 1 <00FF00FF0000>] ID \x01 EI", "ColorSpace:CSbase ColorSpace:I"},
        {"BI /W 1 /H 1 /BPC 8 /CS /DeviceRGB ID abc EI /F1 1 Tf", "Font:F1"},
        // Data of known length not followed by "EI": readers part ways.
        {"BI /W 2 /H 1 /BPC 8 /CS /G ID abcd EI /Im1 Do", "?"},
        {"BI /W 1 /H 1 /F /DCT /L 3 ID " + binary + " EI /Im1 Do", "?"},
        {"BI /W 1 /H 1 /F /DCT /L 99 ID ab EI", "?"},
        // Inline images that cannot be read: no "EI", a broken dictionary.
        {"BI /W 1 /H 1 /F /Fl ID \x01\x02\x03", "?"},
        {"BI /W 1 /H ID x EI", "?"},
        {"BI /W 1 /H 1", "?"},
    };
    for (const Case &c : cases) EXPECT_EQ(found(c.content), c.expect) << c.content;
}

TEST(ContentScan, UncertainContentKeepsEverything) {
    struct Case {
        std::string content;
        std::string expect;
    } cases[] = {
        {"(unterminated /Im1 Do", "?"},
        {"<48656C6C6F /Im1 Do", "?"},
        {"[(a) (b) /Im1 Do", "?"},        // an array left open
        {"[(a) Tj] /Im1 Do", "?"},        // a keyword inside an array
        {"<< /A 1 >> >> ] ) /Im1 Do", "XObject:Im1"},  // stray closers hide nothing
        {std::string(300, '[') + std::string(300, ']'), "?"},
    };
    for (const Case &c : cases) EXPECT_EQ(found(c.content), c.expect) << c.content;
    // More operands than are kept: the category counts as wholly used.
    std::string many;
    for (int k = 0; k < 70; k++) many += std::to_string(k) + " ";
    EXPECT_EQ(found(many + "/P1 scn /F1 1 Tf"), "Font:F1 Pattern:*");
}

TEST(ContentScan, MergeAndLookup) {
    ContentNames a, b;
    a.add(ResourceCategory::font, "F2");
    a.add(ResourceCategory::font, "F1");
    a.add(ResourceCategory::font, "F2");
    b.add(ResourceCategory::font, "F0");
    b.mark_whole(ResourceCategory::shading);
    EXPECT_TRUE(b.has(ResourceCategory::font, "F0"));
    EXPECT_FALSE(b.has(ResourceCategory::xobject, "F0"));
    a.merge(b);
    EXPECT_EQ(a.names[0], (std::vector<std::string>{"F0", "F1", "F2"}));
    EXPECT_TRUE(a.is_whole(ResourceCategory::shading));
    EXPECT_FALSE(a.is_whole(ResourceCategory::font));
    EXPECT_FALSE(a.empty());
    EXPECT_TRUE(ContentNames{}.empty());
}

TEST(ContentScan, MutatedContentIsReadWithoutFault) {
    // Content with every construct, bytes flipped, cut or repeated: the
    // scan ends (under the sanitizers: without a fault) and, when it reads
    // the content to its end, records only names that occur in it.
    const std::string base =
        "q /GS0 gs BT /F1 12 Tf [(a\\)b) -20 <41 42>] TJ ET /Im0 Do % c\n"
        "/CS0 cs /P0 scn /Sh0 sh /OC /MC0 BDC << /A [1 (x)] >> pop EMC "
        "BI /W 7 /H 1 /CS /G /BPC 8 ID \x01\x02\x03" "EI\x04\x05 EI Q";
    std::mt19937 rng(77);
    for (int round = 0; round < 3000; round++) {
        std::string d = base;
        const int edits = 1 + static_cast<int>(rng() % 3);
        for (int e = 0; e < edits && !d.empty(); e++) {
            const size_t at = rng() % d.size();
            switch (rng() % 3) {
                case 0: d[at] = "()<>[]/%\\ EIBD\x00"[rng() % 15]; break;
                case 1: d.resize(at); break;
                default: d.insert(at, d.substr(at, rng() % 16)); break;
            }
        }
        ContentNames names;
        if (!scan_content({reinterpret_cast<const uint8_t *>(d.data()), d.size()}, &names)) continue;
        for (const auto &list : names.names)
            for (const std::string &n : list) EXPECT_NE(d.find(n), std::string::npos) << n << " in " << d;
    }
}

TEST(ContentScan, ContentNamingAGreatManyResources) {
    // 60,000 distinct names, each drawn twice and not in order: recorded
    // once each, in order (inserting them one by one into a sorted list
    // would take quadratic time).
    std::string content;
    for (int round = 0; round < 2; round++)
        for (int k = 0; k < 60000; k++) content += "/X" + std::to_string((k * 7919) % 60000) + " Do ";
    ContentNames names;
    ASSERT_TRUE(scan_content({reinterpret_cast<const uint8_t *>(content.data()), content.size()}, &names));
    const auto &xo = names.names[static_cast<size_t>(ResourceCategory::xobject)];
    ASSERT_EQ(xo.size(), 60000u);
    EXPECT_TRUE(std::is_sorted(xo.begin(), xo.end()));
    EXPECT_TRUE(names.has(ResourceCategory::xobject, "X59999"));
    ContentNames twice = names;
    twice.merge(names);
    EXPECT_EQ(twice.names, names.names);
}
