// Object classification: the top-level /Type search, Page / Pages / other,
// box arrays, and the bytes an object table entry is searched in.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "doc.hpp"
#include "lex.hpp"
#include "ref_load.hpp"

using namespace quirecut;

namespace {

const uint8_t *B(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }
int64_t L(const std::string &s) { return static_cast<int64_t>(s.size()); }

// A plain entry whose dictionary starts at offset 0 of `text` and which ends
// at the end of the text.
ObjEntry plain_dict_entry() {
    ObjEntry e;
    e.dict_off = 0;
    e.stream_kw_off = -1;
    e.endobj_off = 0;
    return e;
}

TEST(FindNameTop, DepthStringsCommentsHex) {
    struct Case {
        std::string text;
        int64_t want;
    } cases[] = {
        {"<< /Type /Page >>", 3},
        {"<< /Resources << /Type /Font >> >>", -1},  // depth 2
        {"<< /A (/Type) /Type /Page >>", 14},        // the string is passed over
        {"<< /A (a\\) /Type) /Type /X >>", 18},      // escaped parenthesis stays inside
        {"<< % /Type\n/Type /X >>", 11},             // the comment is passed over
        {"<< /S <2F54> /Type /X >>", 13},            // so is the hex string
        {">> >> /Type /X", 6},                       // the depth never drops below 0
        {"<< /Types 1 >>", -1},                      // boundary after the name
        {"<< /Type", 3},                             // a key ending exactly at the limit
        {"<< (unclosed /Type", -1},
        {"<< % no end of line /Type", -1},
        {"<< <2F /Type", -1},                        // hex string without '>'
        {"<< /A <", -1},                             // '<' as the last byte
        {"", -1},
    };
    for (const auto &c : cases) EXPECT_EQ(find_name_top(B(c.text), L(c.text), 0, L(c.text)), c.want) << c.text;

    // The stop bounds the search like the length does; a start at or beyond
    // the limit gives -1.
    std::string s = "<< /Type /Page >>";
    EXPECT_EQ(find_name_top(B(s), L(s), 0, 8), 3);
    EXPECT_EQ(find_name_top(B(s), L(s), 0, 7), -1);
    EXPECT_EQ(find_name_top(B(s), L(s), L(s), L(s)), -1);
    EXPECT_EQ(find_name_top(B(s), L(s), -1, L(s)), -1);
}

TEST(ObjType, PlainDictionaries) {
    struct Case {
        std::string text;
        ObjKind want;
    } cases[] = {
        {"<< /Type/Page /Parent 3 0 R >>", ObjKind::page},
        {"<< /Type /Pages /Kids [4 0 R] /Count 1 >>", ObjKind::pages},
        {"<< /Type /Catalog /Pages 2 0 R >>", ObjKind::other},
        {"<< /Kids [4 0 R] >>", ObjKind::pages},
        {"<< /Type /PageLabel >>", ObjKind::other},
        {"<< /Type 7 0 R /Type /Page >>", ObjKind::page},             // the first value is no name
        {"<< /Type /Annot /X << /Type /Page >> >>", ObjKind::page},   // the restart counts depth afresh
        {"<< /Type /Annot /X << /Y << /Type /Page >> >> >>", ObjKind::other},
        {"<< /Type\x0B/Page >>", ObjKind::other},                     // VT is no PDF whitespace
        {"<< /Type /Page", ObjKind::page},                            // name ending exactly at the range end
        {"<< /Type /Pages", ObjKind::pages},
        {"<< /Type /Catalog /Kid [1 0 R] >>", ObjKind::other},
    };
    for (const auto &c : cases) {
        ObjEntry e = plain_dict_entry();
        EXPECT_EQ(obj_type(B(c.text), L(c.text), e), c.want) << c.text;
    }
}

TEST(ObjType, RangesOfStreamsObjectStreamsAndBareObjects) {
    // A stream's range ends at its "stream" keyword: a /Type in the data is
    // never seen.
    std::string s = "<< /Length 12 >>\nstream\n/Type /Page\nendstream";
    ObjEntry st = plain_dict_entry();
    st.has_stream = 1;
    st.stream_kw_off = static_cast<int64_t>(s.find("stream"));
    EXPECT_EQ(obj_type(B(s), L(s), st), ObjKind::other);
    SearchRange r = entry_range(B(s), L(s), st);
    EXPECT_EQ(r.start, 0);
    EXPECT_EQ(r.end, st.stream_kw_off);

    // Without a stream the range ends at "endobj".
    std::string o = "<< /Type /Catalog >> endobj << /Type /Page >>";
    ObjEntry ob = plain_dict_entry();
    ob.endobj_off = static_cast<int64_t>(o.find("endobj"));
    EXPECT_EQ(obj_type(B(o), L(o), ob), ObjKind::other);
    EXPECT_EQ(entry_range(B(o), L(o), ob).end, ob.endobj_off);

    // A plain entry without a dictionary is never a page.
    ObjEntry bare;
    bare.dict_off = -1;
    bare.stream_kw_off = -1;
    std::string page = "<< /Type /Page >>";
    EXPECT_EQ(obj_type(B(page), L(page), bare), ObjKind::other);
    EXPECT_EQ(entry_range(B(page), L(page), bare).start, -1);

    // An object-stream entry is classified from its own text, not the file.
    std::string file = "<< /Type /Catalog >>";
    std::string text = " << /Type /Pages /Kids [] >> ";
    ObjEntry packed;
    packed.in_objstm = 1;
    packed.text = B(text);
    packed.text_len = L(text);
    EXPECT_EQ(obj_type(B(file), L(file), packed), ObjKind::pages);
    r = entry_range(B(file), L(file), packed);
    EXPECT_EQ(r.buf, B(text));
    EXPECT_EQ(r.start, 0);
    EXPECT_EQ(r.end, L(text));
}

TEST(ParseBox, Arrays) {
    struct Case {
        std::string text;
        const char *name;
        int want;
        double box[4];
    } cases[] = {
        {"/MediaBox [0 0 612 792]", "MediaBox", 1, {0, 0, 612, 792}},
        {"/MediaBox[ -0.5 +1 .25 7.]", "MediaBox", 1, {-0.5, 1, 0.25, 7}},
        {"/MediaBox [1 2 3 4 5]", "MediaBox", 1, {1, 2, 3, 4}},
        {"/MediaBox [1.5.5 2 3]", "MediaBox", 1, {1.5, 0.5, 2, 3}},  // a second full stop starts a number
        {"/MediaBox [0 0 612]", "MediaBox", 0, {}},
        {"/MediaBox [0,0,612,792]", "MediaBox", 0, {}},
        {"/MediaBox 9 0 R", "MediaBox", 0, {}},
        {"/MediaBox [0 0 6.1e2 792]", "MediaBox", 0, {}},
        {"/MediaBox [0 0 - 792]", "MediaBox", 0, {}},
        {"/MediaBox [0 0 . 792]", "MediaBox", 0, {}},
        {"/MediaBox \x01[0 0 1 1]", "MediaBox", 0, {}},
        {"/MediaBox [0 0 1 1", "MediaBox", 1, {0, 0, 1, 1}},  // the closing bracket is not examined
        {"/MediaBox [0 0 1 -", "MediaBox", 0, {}},
        {"/MediaBox", "MediaBox", 0, {}},
        {"/MediaBoxes [0 0 1 1]", "MediaBox", 0, {}},
        // Only the first occurrence counts, whatever its depth.
        {"<< /A << /CropBox 5 0 R >> /CropBox [0 0 1 1] >>", "CropBox", 0, {}},
        {"<< /A << /CropBox [1 2 3 4] >> /CropBox [0 0 1 1] >>", "CropBox", 1, {1, 2, 3, 4}},
    };
    for (const auto &c : cases) {
        double box[4] = {-9, -9, -9, -9};
        ASSERT_EQ(parse_box(B(c.text), L(c.text), 0, c.name, box), c.want) << c.text;
        if (c.want == 1) {
            for (int j = 0; j < 4; j++) EXPECT_DOUBLE_EQ(box[j], c.box[j]) << c.text << " [" << j << "]";
        }
    }
    // The search starts at start.
    std::string two = "/MediaBox [1 1 1 1] /MediaBox [2 2 2 2]";
    double box[4];
    ASSERT_EQ(parse_box(B(two), L(two), 1, "MediaBox", box), 1);
    EXPECT_DOUBLE_EQ(box[0], 2);
}

// The top-level /Type search, classification and box reading against
// byte-by-byte readings of their rules, on random dictionaries.
TEST(Classification, AgreesWithLinearReadings) {
    std::mt19937 rng(9);
    const std::vector<std::string> pieces = {"<<", ">>", "<", ">", "(", ")", "\\", "%", "\n", " ", "\r", "\x0b",
                                             "/Type", "/Type ", "/Page", "/Pages", "/Kids", "/Catalog", "7 0 R",
                                             "/MediaBox", "[", "]", "0", "12", ".5", "-", "+", "e", "/Typex"};
    for (int round = 0; round < 20000; round++) {
        std::string s;
        int n = static_cast<int>(rng() % 16);
        for (int i = 0; i < n; i++) s += pieces[rng() % pieces.size()];
        const uint8_t *b = B(s);
        int64_t start = static_cast<int64_t>(rng() % (s.size() + 1));
        int64_t stop = static_cast<int64_t>(rng() % (s.size() + 2));
        SCOPED_TRACE(testing::PrintToString(s) + " start " + std::to_string(start) + " stop " + std::to_string(stop));
        ASSERT_EQ(find_name_top(b, L(s), start, stop), ref_load::find_name_top(b, L(s), start, stop));
        double box[4] = {0, 0, 0, 0}, ref_box[4] = {0, 0, 0, 0};
        int got = parse_box(b, L(s), start, "MediaBox", box);
        ASSERT_EQ(got, ref_load::parse_box(b, L(s), start, "MediaBox", ref_box));
        if (got) {
            for (int j = 0; j < 4; j++) ASSERT_EQ(box[j], ref_box[j]);  // the same arithmetic, bit for bit
        }

        // A plain entry whose dictionary starts at `start` and whose range
        // ends at `stop` (its "endobj"), and the same text as an object from
        // an object stream.
        ObjEntry e = plain_dict_entry();
        e.dict_off = start;
        e.endobj_off = stop < L(s) ? stop : L(s);
        ref_load::Entry r;
        r.dict_off = e.dict_off;
        r.stream_kw_off = -1;
        r.endobj_off = e.endobj_off;
        ASSERT_EQ(static_cast<int>(obj_type(b, L(s), e)), ref_load::obj_type(b, L(s), r));
        ObjEntry packed;
        packed.in_objstm = 1;
        packed.text = b;
        packed.text_len = L(s);
        r.in_objstm = 1;
        r.text = b;
        r.text_len = L(s);
        ASSERT_EQ(static_cast<int>(obj_type(nullptr, 0, packed)), ref_load::obj_type(nullptr, 0, r));
    }
}

}  // namespace
