// The page dictionary rewrite: entries copied as slices, /Parent replaced,
// missing inheritable attributes supplied.
#include <gtest/gtest.h>

#include <string>

#include "write/rewrite.hpp"
#include "write_fixtures.hpp"

using namespace quirecut;

namespace {

std::string rebuild(const std::string &dict, const PageEntry &page, int64_t start = 0, int64_t end = -1) {
    OutBuf b;
    rebuild_page_dict(&b, reinterpret_cast<const uint8_t *>(dict.data()), start,
                      end < 0 ? static_cast<int64_t>(dict.size()) : end, 12, page);
    EXPECT_FALSE(b.failed);
    return qtest::str(b);
}

PageEntry page_with(void (*set)(PageEntry &)) {
    PageEntry p = qtest::page_entry(3);
    set(p);
    return p;
}

TEST(Rewrite, Examples) {
    PageEntry p1 = page_with([](PageEntry &p) {
        p.has_resources = 1;
        p.res_obj = 4;
    });
    EXPECT_EQ(rebuild("<</Type/Page/Parent 3 0 R/MediaBox[0 0 612 792]/Contents 5 0 R>>", p1),
              "<< /Type/Page /MediaBox[0 0 612 792] /Contents 5 0 R /Parent 12 0 R /Resources 4 0 R >>");

    PageEntry p2 = page_with([](PageEntry &p) {
        p.media[2] = 595.276;
        p.media[3] = 841.89;
        p.rotate = 90;
    });
    EXPECT_EQ(rebuild("<< /Type /Page /Parent 3 0 R /Contents 8 0 R /Resources << /Font << /F1 9 0 R >> >> "
                      "/UserUnit 1.5 >>",
                      p2),
              "<< /Type /Page /Contents 8 0 R /Resources << /Font << /F1 9 0 R >> >> /UserUnit 1.5 "
              "/Parent 12 0 R /MediaBox [0 0 595.276 841.89] /Rotate 90 >>");
}

TEST(Rewrite, SuppliedAttributes) {
    const PageEntry plain = qtest::page_entry(3);
    EXPECT_EQ(rebuild("<<>>", plain), "<< /Parent 12 0 R /MediaBox [0 0 612 792] >>");
    EXPECT_EQ(rebuild("<< >>", plain), "<< /Parent 12 0 R /MediaBox [0 0 612 792] >>");

    PageEntry all = page_with([](PageEntry &p) {
        p.has_crop = 1;
        p.crop[2] = 100;
        p.crop[3] = 200;
        p.rotate = 270;
        p.has_resources = 1;
        p.res_obj = 20;
    });
    EXPECT_EQ(rebuild("<< /Type /Page >>", all),
              "<< /Type /Page /Parent 12 0 R /MediaBox [0 0 612 792] /CropBox [0 0 100 200] /Rotate 270 "
              "/Resources 20 0 R >>");
    // Entries the page has are kept as they stand; only /Parent is added.
    EXPECT_EQ(rebuild("<< /MediaBox 7 0 R /CropBox [1 1 2 2] /Rotate -90 /Resources << >> >>", all),
              "<< /MediaBox 7 0 R /CropBox [1 1 2 2] /Rotate -90 /Resources << >> /Parent 12 0 R >>");

    PageEntry inl = page_with([](PageEntry &p) {
        p.has_resources = 1;
        p.res_obj = -1;
        p.res_inline = "<< /Font << /F1 9 0 R >> >>";
    });
    EXPECT_EQ(rebuild("<< /Type /Page >>", inl),
              "<< /Type /Page /Parent 12 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 9 0 R >> >> >>");

    PageEntry boxes = page_with([](PageEntry &p) {
        p.media[0] = 595.2756;
        p.media[2] = 612.0000001;
        p.media[3] = -0.5;
    });
    EXPECT_EQ(rebuild("<<>>", boxes), "<< /Parent 12 0 R /MediaBox [595.2756 0 612 -0.5] >>");
}

TEST(Rewrite, EntrySlices) {
    const PageEntry page = page_with([](PageEntry &p) {
        p.has_resources = 0;
        p.has_media = 0;
    });
    const std::string tail = "/Parent 12 0 R >>";
    struct Case {
        const char *dict;
        const char *copied;  // the entries copied, each followed by one space
    } cases[] = {
        // Every /Parent goes, whatever its value; similar keys stay.
        {"<< /Parent null /Parent 3 0 R /StructParents 3 /ParentTree 5 0 R /Rotation 1 >>",
         "/StructParents 3 /ParentTree 5 0 R /Rotation 1 "},
        // References: "5 0R" is one; so is one glued to ">>" or "/".
        {"<< /Contents 5 0R /Type /Page >>", "/Contents 5 0R /Type /Page "},
        {"<</Contents 5 0 R>>", "/Contents 5 0 R "},
        {"<</Contents 5 0 R/Type/Page>>", "/Contents 5 0 R /Type/Page "},
        {"<< /A [1 2 R] /B 5 0 R] >>", "/A [1 2 R] /B 5 0 R "},
        // Numbers are copied whole.
        {"<< /UserUnit 1.5 /Dur -.5 /N +7 >>", "/UserUnit 1.5 /Dur -.5 /N +7 "},
        // Strings, hex strings and nested dictionaries hide what they hold.
        {"<< /T (a >> /Parent) /Type /Page >>", "/T (a >> /Parent) /Type /Page "},
        {"<< /T (a \\) (b) c) /ID <00ff> >>", "/T (a \\) (b) c) /ID <00ff> "},
        {"<< /AA << /O << /S (>>) >> >> /X 1 >>", "/AA << /O << /S (>>) >> >> /X 1 "},
        // Inside arrays as well: a bracket in a string, hex string or
        // comment does not end the array.
        {"<< /Annots [(a]b) 5 0 R] /Type /Page >>", "/Annots [(a]b) 5 0 R] /Type /Page "},
        {"<< /K [(\\]) (\\() ] /X 1 >>", "/K [(\\]) (\\() ] /X 1 "},
        {"<< /K [1 % ] not the end\n 2] /X 1 >>", "/K [1 % ] not the end\n 2] /X 1 "},
        {"<< /K [<5d> [2]] /X 1 >>", "/K [<5d> [2]] /X 1 "},
        // A reference whose R is followed directly by a comment.
        {"<< /Contents 5 0 R% note\n/Type /Page >>", "/Contents 5 0 R /Type /Page "},
        // Key and value without a space form one slice.
        {"<</Type/Page/MediaBox[0 0 612 792]>>", "/Type/Page /MediaBox[0 0 612 792] "},
        // An empty value is the key alone, with the white space after it.
        {"<< /A >>", "/A  "},
        {"<< /A>>", "/A "},
        // Bare tokens.
        {"<< /B true /N null >>", "/B true /N null "},
        // Bytes between entries are passed over.
        {"<< junk /A 1 ) /B 2 >>", "/A 1 /B 2 "},
    };
    for (const auto &c : cases) EXPECT_EQ(rebuild(c.dict, page), std::string("<< ") + c.copied + tail) << c.dict;
}

TEST(Rewrite, BoundedOnMalformedInput) {
    const PageEntry page = page_with([](PageEntry &p) { p.has_media = 0; });
    const std::string tail = "/Parent 12 0 R >>";
    struct Case {
        const char *dict;
        const char *copied;
    } cases[] = {
        {"<< /Type", ""},                  // key without a token stop
        {"<< /Type ", ""},                 // key without a value
        {"<< /A (open", "/A (open "},      // values that do not close run to the end
        {"<< /A [1 2", "/A [1 2 "},
        {"<< /A <00", "/A <00 "},
        {"<< /A <", "/A < "},
        {"<< /A << /B 1", "/A << /B 1 "},
        {"<< /A (x\\", "/A (x\\ "},
        {"", ""},
        {"<", ""},
        {"<< /A 1 > /B 2 >>", "/A 1 /B 2 "},  // a single '>' is passed over
    };
    for (const auto &c : cases) EXPECT_EQ(rebuild(c.dict, page), std::string("<< ") + c.copied + tail) << c.dict;
    // Only the given range is read.
    EXPECT_EQ(rebuild("xx<< /A 1 >> /B 2 >>", page, 2, 12), "<< /A 1 " + tail);
}

}  // namespace

// A reference value is recognised as the closure recognises references:
// its R may be followed directly by a delimiter that opens the next token
// (( and [ as well as / > ] %), so the whole reference is copied and the
// page keeps what the closure wrote for it; before, "5 0 R(" kept only
// "5". An R glued to other bytes ends no reference in either.
TEST(Rewrite, ReferenceEndsAsTheClosureSees) {
    const PageEntry plain = qtest::page_entry(3);
    struct Case {
        const char *dict;
        const char *want;
    } cases[] = {
        {"<</Contents 5 0 R/Type/Page>>", "<< /Contents 5 0 R /Type/Page /Parent 12 0 R /MediaBox [0 0 612 792] >>"},
        {"<</Contents 5 0 R(x)/Type/Page>>", "<< /Contents 5 0 R /Type/Page /Parent 12 0 R /MediaBox [0 0 612 792] >>"},
        {"<</Contents 5 0 R[1]/Type/Page>>", "<< /Contents 5 0 R /Type/Page /Parent 12 0 R /MediaBox [0 0 612 792] >>"},
        {"<</Contents 5 0 Rx/Type/Page>>", "<< /Contents 5 /Type/Page /Parent 12 0 R /MediaBox [0 0 612 792] >>"},
    };
    for (const Case &c : cases) EXPECT_EQ(rebuild(c.dict, plain), c.want) << c.dict;
}
