// Document loading: trailer facts, the object scan and stream extents,
// consolidation and the load checks, the catalog and the page tree, and
// page counts of files rewritten by independent PDF producers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "doc.hpp"
#include "error.hpp"
#include "lex.hpp"
#include "load/dict_closer.hpp"
#include "load/keyword_scan.hpp"
#include "load/load.hpp"
#include "load/next_match.hpp"
#include "load/phases.hpp"
#include "oracles.hpp"
#include "pdf_builder.hpp"
#include "product/threads.hpp"
#include "quirecut.h"
#include "ref_load.hpp"
#include "ref_objstm.hpp"

using namespace quirecut;
using namespace std::string_literals;
using qtest::PdfBuilder;

namespace {

// The string's bytes are viewed in place, not copied, so the pointer is good only while the string
// lives and is not changed.
const uint8_t *B(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }
// The length is signed because the loader's offsets are signed and use -1 for "absent". This also
// avoids mixed signed and unsigned comparisons in the assertions.
int64_t L(const std::string &s) { return static_cast<int64_t>(s.size()); }
// A text that is not found gives -1 rather than npos. That is the value the entries use for a
// missing offset, so a wrong expectation fails plainly instead of turning into a huge number.
int64_t at(const std::string &s, const std::string &what, size_t from = 0) {
    size_t p = s.find(what, from);
    return p == std::string::npos ? -1 : static_cast<int64_t>(p);
}

// A document record holding `bytes` as its file, for running single phases.
struct RawDoc {
    PdfDoc doc;
    // Fills in by hand the part of the record that reading a file would provide, so a phase can
    // run without one. The bytes are copied, and the caller's string may go away afterwards.
    explicit RawDoc(const std::string &bytes) {
        // One byte more than the content is allocated and left unset, while len counts the content
        // alone. Phases must therefore stop at len and cannot count on a terminator. A mutated
        // file may be empty, and the buffer is then that single byte.
        doc.data.reset(new uint8_t[bytes.size() + 1]);
        std::memcpy(doc.data.get(), bytes.data(), bytes.size());
        doc.len = L(bytes);
        // A value of -1 means "none known". The trailer cases expect it back when no usable /Root
        // is found, whereas 0 is a value that a trailer can really give.
        doc.root = -1;
        doc.catalog = -1;
    }
    ~RawDoc() { doc_free(&doc); }
    RawDoc &trailer() {
        // Runs the trailer phase alone. It needs only the bytes and the length, so no object has
        // to be scanned first.
        load_trailer_facts(&doc);
        return *this;
    }
    // Runs the three phases that together complete the file's own entries, in the order
    // load_after_read uses. The scan must come first because the other two fill in entries it has
    // created. Object streams are not expanded and duplicates are not merged here.
    RawDoc &scan() {
        load_scan_objects(&doc);
        load_stream_extents(&doc);
        load_object_ends(&doc);
        return *this;
    }
    const ObjEntry &obj(int32_t k) const { return doc.objs[k]; }
};

// A file written to a temporary directory and loaded with doc_load.
struct Loaded {
    // Declared before the record, so it is destroyed after it: the directory outlasts the document
    // loaded from it.
    qtest::TempDir dir;
    std::string path;
    PdfDoc doc;
    int rc;
    std::string err;
    // Takes the whole route through doc_load, unlike RawDoc. The outcome is kept in rc and err
    // instead of being asserted, so the same type serves cases that should load and cases that
    // should fail.
    explicit Loaded(const std::string &bytes, const std::string &name = "in.pdf") {
        path = dir.file(name);
        qtest::write_file(path, bytes);
        rc = doc_load(path.c_str(), &doc);
        // The message is copied at once because g_err is one shared buffer that the next load may
        // overwrite. HundredThousandLevels, for instance, keeps two loaded files side by side.
        err = g_err;
    }
    // Runs after a failed load as well, so doc_load has to leave the record in a state that can be
    // freed. LoadChecks even reads doc.len after a result of -1.
    ~Loaded() { doc_free(&doc); }
    // Lists the object number of each page in page order. A page that /Kids names twice appears
    // twice, so comparing the lists checks order and repetition together.
    std::vector<int64_t> page_objs() const {
        std::vector<int64_t> v;
        for (int32_t k = 0; k < doc.page_count(); k++) v.push_back(doc.pages[k].obj);
        return v;
    }
    // The path lies in a temporary directory and differs between runs, so expected messages cannot
    // be constants. The prefix ends in an opening quote and the default suffix closes it.
    std::string msg(const char *prefix, const char *suffix = "'") const { return prefix + path + suffix; }
};

// Objects in the given order, a correct classic cross-reference table and a
// trailer with `trailer`.
std::string doc_of(const std::vector<std::pair<int64_t, std::string>> &objs, const std::string &trailer = "/Root 1 0 R") {
    PdfBuilder b;
    // Objects are written in the order given, not by number. Cases about the first object of a
    // kind, or about text lying before another object, depend on that order.
    for (const auto &[n, body] : objs) b.obj(n, body);
    b.xref_trailer(trailer);
    return b.str();
}

// These are message prefixes up to the opening quote of the path. Loaded::msg completes them.
const char *kNoPages = "Could not resolve page tree or document has 0 pages in '";
const char *kNoCatalog = "Catalog has no /Pages reference in '";

// ---------------------------------------------------------------------------
// Repeated forward searches give exactly the answers of find_kw / find_name.

TEST(NextMatch, AgreesWithThePrimitives) {
    // The seed is fixed, so each run searches the same strings and a failure can be repeated.
    std::mt19937 rng(7);
    // The alphabet holds the letters of both searched words, the slash that starts a name, a
    // space, and characters that can lengthen a word. Near misses and word boundaries therefore
    // turn up in short strings.
    const char alphabet[] = {'e', 'n', 'd', 'o', 'b', 'j', '/', 'R', 't', ' ', '1', 'x'};
    for (int round = 0; round < 300; round++) {
        std::string s;
        int n = 1 + static_cast<int>(rng() % 120);
        for (int i = 0; i < n; i++) s += alphabet[rng() % sizeof alphabet];
        // Both searchers are built once per string and then asked forty times, so whatever they
        // carry over from one question to the next is under test. The primitives they are compared
        // with start afresh on each call.
        NextMatch kw(B(s), L(s), NextMatch::keyword, "endobj");
        NextMatch nm(B(s), L(s), NextMatch::name, "Rt");
        for (int q = 0; q < 40; q++) {
            // Mostly increasing starts, sometimes going back.
            int64_t p = static_cast<int64_t>(rng() % (s.size() + 2));
            // Start and stop are drawn independently, so the stop may lie before the start. Both
            // may pass the end: for a 5-byte string the start runs from 0 to 6 and the stop from 0
            // to 7. Such questions must get the primitive's answer too.
            int64_t stop = static_cast<int64_t>(rng() % (s.size() + 3));
            ASSERT_EQ(kw.next(p), find_kw(B(s), L(s), p, "endobj")) << s << " @" << p;
            ASSERT_EQ(nm.next(p), find_name(B(s), L(s), p, L(s), "Rt")) << s << " @" << p;
            // The bounded form shares its searcher with the unbounded question just before it. An
            // answer found beyond the stop must not leak out here, nor spoil later questions.
            ASSERT_EQ(nm.next_below(p, stop), find_name(B(s), L(s), p, stop, "Rt")) << s << " @" << p << "<" << stop;
        }
    }
}

// Dictionaries measured together give exactly find_dict_close's answers,
// asked in file order (as the object scan does) or in any order.
TEST(DictCloser, AgreesWithFindDictClose) {
    std::mt19937 rng(11);
    // "<<" and ">>" are listed twice to make nesting likely. The other pieces hide or split them:
    // strings, escapes, comments with both line ends, single angle brackets, and runs such as
    // ">>>" that can be paired in more than one way.
    const std::vector<std::string> pieces = {"<<", "<<", ">>", ">>", "<", ">", "(", ")", "\\", "\\(", "%", "\n",
                                             "\r", "a", " ", "<<(", ">>>", "<a>"};
    for (int round = 0; round < 3000; round++) {
        std::string s;
        int n = 1 + static_cast<int>(rng() % 60);
        for (int i = 0; i < n; i++) s += pieces[rng() % pieces.size()];
        std::vector<int64_t> starts;
        // The bound i + 1 < size keeps the second byte inside the string. Only the two bytes are
        // looked at, so "<<<" offers two overlapping starts, and starts inside strings or comments
        // count too. About a third are dropped, so the closer also meets dictionaries it was not
        // told about.
        for (size_t i = 0; i + 1 < s.size(); i++)
            if (s[i] == '<' && s[i + 1] == '<' && rng() % 3 != 0) starts.push_back(static_cast<int64_t>(i));
        std::vector<size_t> order(starts.size());
        for (size_t k = 0; k < order.size(); k++) order[k] = k;
        // Only the order of the questions is shuffled. The starts handed to the closer stay
        // ascending, and k still indexes that list.
        if (round % 2) std::shuffle(order.begin(), order.end(), rng);
        // Remember every "<<" at once or only in long scans; with room for
        // everything or for only a few entries.
        int64_t long_scan = round % 3 == 0 ? 0 : (round % 3 == 1 ? 8 : 4096);
        // One round in five gets room for 0 to 3 entries. The choices of order, threshold and
        // budget repeat together every 30 rounds, so 3000 rounds meet each combination of order,
        // threshold and kind of budget at least 100 times.
        int64_t budget = round % 5 == 0 ? static_cast<int64_t>(rng() % 4) : -1;
        DictCloser closer(B(s), L(s), starts, long_scan, budget);
        for (size_t k : order)
            ASSERT_EQ(closer.close(k), find_dict_close(B(s), L(s), starts[k], L(s))) << s << " @" << starts[k];
    }
}

// ---------------------------------------------------------------------------
// Trailer facts// ---------------------------------------------------------------------------
// Trailer facts

// k cross-reference streams chained through /Prev; only the oldest names
// /Encrypt.
std::string xref_stream_chain(int k) {
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // The oldest section is written first and is the only one with /Encrypt. For k = 3 the objects
    // are 100, 101 and 102, and the walk goes 102, 101, 100. Whether the document counts as
    // encrypted thus shows whether the last section was reached.
    int64_t prev = b.xref_stream(100, "/Root 1 0 R /Encrypt 50 0 R");
    for (int i = 1; i < k; i++) prev = b.xref_stream(100 + i, "/Root 1 0 R", prev);
    return b.str();
}

// Each case runs the trailer phase alone and checks its two facts. The cases separate two sources:
// the walk from startxref along /Prev, and the sweep over classic trailers in the file. A /Root of
// -1 means that neither gave one.
TEST(TrailerFacts, ChainsAndSweep) {
    struct Case {
        const char *what;
        std::string file;
        int64_t root;
        int32_t encrypted;
    };
    std::vector<Case> cases;
    {
        PdfBuilder b;  // an incremental update: the newest trailer wins
        b.obj(3, "<< /Type /Catalog /Pages 2 0 R >>");
        int64_t x = b.xref_trailer("/Root 3 0 R");
        b.obj(7, "<< /Type /Catalog /Pages 2 0 R >>");
        b.xref_trailer("/Root 7 0 R", x);
        cases.push_back({"incremental update", b.str(), 7, 0});
    }
    {
        PdfBuilder b;  // a cross-reference stream whose /Prev leads to a classic section
        b.obj(3, "<< /Type /Catalog >>");
        int64_t x = b.xref_trailer("/Root 3 0 R");
        b.obj(5, "<< /Type /Catalog >>");
        b.xref_stream(9, "/Root 5 0 R", x);
        // The expected root is 3 although the newer stream names 5: the /Root of a classic trailer
        // prevails over the one in a cross-reference stream.
        cases.push_back({"stream then classic", b.str(), 3, 0});
    }
    {
        PdfBuilder b;
        b.obj(5, "<< /Type /Catalog >>");
        b.xref_stream(9, "/Root 5 0 R");
        cases.push_back({"stream only", b.str(), 5, 0});
    }
    {
        PdfBuilder b;
        b.obj(1, "<< >>");
        // Zero is kept when a classic trailer names it. The next case puts the same entry into a
        // cross-reference stream, where it counts as no root at all, so the two readings must not
        // be merged into one rule.
        b.xref_trailer("/Root 0 0 R");
        cases.push_back({"/Root 0 in a trailer", b.str(), 0, 0});
    }
    {
        PdfBuilder b;
        b.obj(1, "<< >>");
        b.xref_stream(9, "/Root 0 0 R");
        cases.push_back({"/Root 0 in a stream", b.str(), -1, 0});
    }
    {
        PdfBuilder b;
        b.obj(4, "<< >>");
        // A negative number does not end the search for /Root: the next /Root in the same
        // dictionary is tried, which gives 4. The case after this one shows the same for a value
        // that is not a number.
        b.xref_trailer("/Root -2 0 R /Root 4 0 R");
        cases.push_back({"negative /Root skipped", b.str(), 4, 0});
    }
    {
        PdfBuilder b;
        b.obj(4, "<< >>");
        b.xref_trailer("/Root /Catalog /Root 6 0 R");
        cases.push_back({"/Root without integer skipped", b.str(), 6, 0});
    }
    {
        // The walk's /Encrypt ends the phase: the classic trailer that is not
        // part of the chain is never swept.
        PdfBuilder b;
        b.obj(5, "<< >>");
        b.raw("trailer\n<< /Root 9 0 R >>\n");
        b.xref_stream(9, "/Root 5 0 R /Encrypt 8 0 R");
        cases.push_back({"encrypt in the walk", b.str(), 5, 1});
    }
    {
        // startxref points outside the file: no walk; the sweep stops at the
        // first trailer naming /Encrypt, so /Root 7 is never read.
        std::string f = "%PDF-1.4\n1 0 obj\n<< >>\nendobj\ntrailer\n<< /Root 3 0 R /Encrypt 4 0 R >>\n"
                        "trailer\n<< /Root 7 0 R >>\nstartxref\n999999\n%%EOF\n";
        cases.push_back({"encrypt in the sweep", f, 3, 1});
    }
    {
        // 'startxref 999999' in a 5000-byte file: no walk, the sweep reads
        // the trailer.
        std::string f = "%PDF-1.4\n" + std::string(4000, ' ') + "\ntrailer\n<< /Root 4 0 R >>\nstartxref\n999999\n%%EOF\n";
        // Padding to exactly 5000 bytes puts "startxref" at offset 4036, which is 964 bytes before
        // the end. The keyword is therefore found, and it is the offset it names that is useless.
        f += std::string(5000 - f.size(), '\n');
        cases.push_back({"startxref outside the file", f, 4, 0});
    }
    {
        // No cross-reference stream behind the offset: the walk ends, the
        // sweep runs.
        std::string f = "%PDF-1.4\ntrailer\n<< /Root 4 0 R >>\nxref\n0 1\n0000000000 65535 f \n";
        // The offset is right, so the walk does begin at this section. What ends it is the lack of
        // a trailer after the table, since the one that gives the root lies before it.
        int64_t x = at(f, "xref");
        f += "startxref\n" + std::to_string(x) + "\n%%EOF\n";
        cases.push_back({"xref without trailer", f, 4, 0});
    }
    {
        // A trailer must start with '<'; /Root beyond the next startxref
        // does not count.
        std::string f = "%PDF-1.4\ntrailer /Root 4 0 R\ntrailer\n<< /Size 3 >>\nstartxref\n0\n/Root 6 0 R\n%%EOF\n";
        cases.push_back({"unusable trailers", f, -1, 0});
    }
    {
        // A /Prev pointing at its own section ends after 64 sections.
        std::string f = "%PDF-1.4\n1 0 obj\n<< >>\nendobj\n";
        // The length so far is the offset at which the section appended next will start, so /Prev
        // and startxref both name that very section.
        int64_t x = L(f);
        f += "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 1 /Root 1 0 R /Prev " + std::to_string(x) +
             " >>\nstartxref\n" + std::to_string(x) + "\n%%EOF\n";
        cases.push_back({"self /Prev", f, 1, 0});
    }
    // The section limit: 64 sections are visited, the 65th is not.
    cases.push_back({"64 sections", xref_stream_chain(64), 1, 1});
    // The newer sections name /Root 1 in both chains, so the root is the same and only the
    // encrypted flag tells 64 from 65.
    cases.push_back({"65 sections", xref_stream_chain(65), 1, 0});

    for (const auto &c : cases) {
        RawDoc d(c.file);
        d.trailer();
        EXPECT_EQ(d.doc.root, c.root) << c.what;
        EXPECT_EQ(d.doc.encrypted, c.encrypted) << c.what;
    }
}

TEST(TrailerFacts, TailWindowIs2048Bytes) {
    // The trailer names /Root and /Encrypt, so both facts change together when it is read. Only
    // the distance of "startxref" from the end varies between the rounds.
    std::string body = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    int64_t x = L(body);
    body += "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 2 /Root 1 0 R /Encrypt 5 0 R >>\n";
    for (int64_t back : {2048, 2049, 3000}) {
        // "startxref" whose first byte lies `back` bytes before the end.
        std::string f = body + "startxref\n" + std::to_string(x) + "\n%%EOF\n";
        int64_t sx = at(f, "startxref");
        // The tail "startxref", "58" and "%%EOF" with their line feeds takes 19 bytes, so a
        // distance of 2048 needs 2029 line feeds. The padding goes after the end marker and leaves
        // the offset of the section right.
        f += std::string(static_cast<size_t>(back - (L(f) - sx)), '\n');
        ASSERT_EQ(L(f) - sx, back);
        RawDoc d(f);
        d.trailer();
        // At 2048 the keyword is still inside the window and at 2049 it is not. Beyond it the
        // classic trailer is not swept either, although it is intact, so the root stays -1.
        EXPECT_EQ(d.doc.root, back <= 2048 ? 1 : -1) << back;
        EXPECT_EQ(d.doc.encrypted, back <= 2048 ? 1 : 0) << back;
    }
}

TEST(TrailerFacts, ParseTrailerDict) {
    struct Case {
        std::string text;
        int64_t root;
        int32_t encrypted;
    } cases[] = {
        {"trailer << /Root 12 0 R >>", 12, 0},
        {"trailer\r\n<</Root 3 0 R/Encrypt<<>>>>", 3, 1},
        {"trailer << /Root 5 0 R >> startxref /Encrypt", 5, 0},  // the region ends at startxref
        {"trailer << /Encrypt", -1, 1},                          // a name ending at the end of the file
        {"trailer << /Encryptstartxref", -1, 0},                 // neither keyword nor name here
        {"trailer << /Rootx 5 /Root", -1, 0},
        {"trailer", -1, 0},
        {"trailer   ", -1, 0},
        {"trailer [/Root 5]", -1, 0},
        {"trailer << /Root +8 0 R >>", 8, 0},
    };
    for (const auto &c : cases) {
        // A fresh record holds root -1 and encrypted 0. Both survive a trailer that names neither,
        // as the bare "trailer" case shows, which is why each case needs a new record.
        TrailerInfo facts;
        // The offset passed is that of the keyword "trailer" itself. The function has to step over
        // the keyword and the white space and then find '<'; with '[' nothing is read.
        parse_trailer_dict(B(c.text), L(c.text), 0, &facts);
        EXPECT_EQ(facts.root, c.root) << c.text;
        EXPECT_EQ(facts.encrypted, c.encrypted) << c.text;
    }
    // Existing facts are kept when the trailer names nothing.
    TrailerInfo facts{9, 1};
    std::string t = "trailer << /Size 1 >>";
    parse_trailer_dict(B(t), L(t), 0, &facts);
    EXPECT_EQ(facts.root, 9);
    EXPECT_EQ(facts.encrypted, 1);
}

// ---------------------------------------------------------------------------
// Object scan

TEST(ObjectScan, Headers) {
    // The cases fix what counts as a header. A letter directly before the number or directly after
    // "obj" spoils it, while '-', '.' or '%' before it and '_' after it do not. So "-3 0 obj" is
    // object 3 at offset 1, and "1.5 0 obj" is object 5 at offset 2. A vertical tab separates the
    // parts, a NUL does not, and object number 0 is refused.
    struct Case {
        std::string text;
        std::vector<std::pair<int64_t, int64_t>> want;  // (num, hdr_off)
    } cases[] = {
        {"12 0 obj", {{12, 0}}},
        {"1 0 obj", {{1, 0}}},
        {"1 0obj", {}},
        {"1 0 objx", {}},
        {"x1 0 obj", {}},
        {"0 0 obj", {}},
        {"obj 1 0 obj", {{1, 4}}},
        {"-3 0 obj", {{3, 1}}},
        {"1 0 obj_", {{1, 0}}},
        {"1.5 0 obj", {{5, 2}}},
        {"1\0"s "0 obj", {}},
        {"1 0\0obj"s, {}},
        {"1\x0B" "0\x0B" "obj", {{1, 0}}},
        {"%5 0 obj", {{5, 1}}},
        {"endobj 2 0 obj 3 0 obj", {{2, 7}, {3, 15}}},
        {"1 0 0 obj", {}},  // the header read backwards is "0 0 obj"
        // Digit runs too large for 64 bits are no header; leading zeros and
        // the generation's size do not matter.
        {"9223372036854775807 0 obj", {{INT64_MAX, 0}}},
        {"9223372036854775808 0 obj", {}},
        {"18446744073709551617 0 obj", {}},
        {"0000000000000000000000042 0 obj", {{42, 0}}},
        {"1 99999999999999999999999 obj", {{1, 0}}},
    };
    for (const auto &c : cases) {
        RawDoc d(c.text);
        d.scan();
        std::vector<std::pair<int64_t, int64_t>> got;
        // Number and offset are collected in table order, so the comparison also checks that
        // entries follow the file and that none are left over.
        for (int32_t k = 0; k < d.doc.obj_count(); k++) got.emplace_back(d.obj(k).num, d.obj(k).hdr_off);
        EXPECT_EQ(got, c.want) << c.text;
    }
}

TEST(ObjectScan, HeadersInsideStreamDataAndComments) {
    PdfBuilder b;
    b.stream(1, "", "q 5 0 obj << /Type /Page >> endobj Q");
    b.raw("% 6 0 obj in a comment\n");
    std::string f = b.str();
    RawDoc d(f);
    d.scan();
    // The scan does not skip stream data or comments: the header in the data and the one after '%'
    // both become entries. Consolidation sees them like any others, and the reference reading must
    // find them too.
    ASSERT_EQ(d.doc.obj_count(), 3);
    EXPECT_EQ(d.obj(0).num, 1);
    EXPECT_EQ(d.obj(1).num, 5);
    EXPECT_EQ(d.obj(1).hdr_off, at(f, "5 0 obj"));
    EXPECT_EQ(d.obj(2).num, 6);
}

TEST(ObjectScan, DictionaryStreamAndEnd) {
    {
        // The dictionary opens directly after the header and never closes. Its offset is still
        // recorded: "1 0 obj" fills bytes 0 to 6, so it is 7. With no "endobj" in the file, the
        // end of the object is the file length, 9.
        std::string f = "1 0 obj<<";
        RawDoc d(f);
        d.scan();
        ASSERT_EQ(d.doc.obj_count(), 1);
        EXPECT_EQ(d.obj(0).dict_off, 7);
        EXPECT_EQ(d.obj(0).has_stream, 0);
        EXPECT_EQ(d.obj(0).stream_kw_off, -1);
        EXPECT_EQ(d.obj(0).endobj_off, L(f));
    }
    {
        // The end offset is that of the keyword, not the byte after it: 8 bytes of header and
        // space plus "42 " make 11. An object without a stream reports both data bounds as 0, not
        // as -1.
        std::string f = "1 0 obj 42 endobj";
        RawDoc d(f);
        d.scan();
        ASSERT_EQ(d.doc.obj_count(), 1);
        EXPECT_EQ(d.obj(0).dict_off, -1);
        EXPECT_EQ(d.obj(0).endobj_off, 11);
        EXPECT_EQ(d.obj(0).data_start, 0);
        EXPECT_EQ(d.obj(0).data_end, 0);
    }
    {
        // An object without its own "endobj" takes the next one.
        std::string f = "1 0 obj << >> 2 0 obj << >> endobj";
        RawDoc d(f);
        d.scan();
        ASSERT_EQ(d.doc.obj_count(), 2);
        EXPECT_EQ(d.obj(0).endobj_off, at(f, "endobj"));
        EXPECT_EQ(d.obj(1).endobj_off, at(f, "endobj"));
    }
}

// Stream data extents: each case is one object; `data` marks the expected
// data with '[' and ']' removed from the file before loading.
TEST(StreamExtents, DeclaredAndFallbackLengths) {
    // A declared length is accepted only if "endstream" follows the data, with nothing but white
    // space between. Otherwise the data runs up to "endstream", line end included: with /Length 3
    // and "abcdef" plus a line feed it is 7 bytes long. A NUL is not white space here, so it makes
    // a length of 3 fail. Without any "endstream" the data reaches the end of the file.
    struct Case {
        const char *what;
        std::string file;  // '[' and ']' (not otherwise used) mark the expected data
    } cases[] = {
        {"direct length, CR LF", "1 0 obj << /Length 5 >>\nstream\r\n[abcde]\r\nendstream\nendobj"},
        {"length 0", "1 0 obj << /Length 0 >>\nstream\n[]endstream\nendobj"},
        {"stream then CR alone", "1 0 obj << /Length 3 >>\nstream\r[abc]\nendstream\nendobj"},
        {"stream then a space", "1 0 obj << /Length 4 >>\nstream[ abc]\nendstream\nendobj"},
        {"unconfirmed length", "1 0 obj << /Length 3 >>\nstream\n[abcdef\n]endstream\nendobj"},
        {"length too long", "1 0 obj << /Length 1000 >>\nstream\n[abc\n]endstream\nendobj"},
        {"negative length", "1 0 obj << /Length -4 >>\nstream\n[abc\n]endstream\nendobj"},
        {"length is a name", "1 0 obj << /Length /X >>\nstream\n[abc\n]endstream\nendobj"},
        {"second /Length used", "1 0 obj << /Length -4 /Length 3 >>\nstream\n[abc]\nendstream\nendobj"},
        {"/Length1 is another key", "1 0 obj << /Length1 3 >>\nstream\n[abcdef\n]endstream\nendobj"},
        {"'endstream' directly after", "1 0 obj << /Length 3 >>\nstream\n[abc]endstream\nendobj"},
        {"NUL before endstream", "1 0 obj << /Length 3 >>\nstream\n[abc\0\n]endstream\nendobj"s},
        {"no endstream at all", "1 0 obj << /Length 99 >>\nstream\n[abc]"},
        {"reference, length object before",
         "7 0 obj 3 endobj\n1 0 obj << /Length 7 0 R >>\nstream\n[abc]\nendstream\nendobj"},
        {"reference, length object after",
         "1 0 obj << /Length 7 0 R >>\nstream\n[abc]\nendstream\nendobj\n7 0 obj 3 endobj"},
        {"reference to an object with a dictionary",
         "7 0 obj << >> endobj\n1 0 obj << /Length 7 0 R >>\nstream\n[abc\n]endstream\nendobj\n7 0 obj 3 endobj"},
        {"reference, first definition wins",
         "7 0 obj 10 endobj\n1 0 obj << /Length 7 0 R >>\nstream\n[0123456789]\nendstream\nendobj\n7 0 obj 4 endobj"},
        {"reference above 8388607, first definition wins",
         "9000000 0 obj 3 endobj\n1 0 obj << /Length 9000000 0 R >>\nstream\n[abc]\nendstream\nendobj\n"
         "9000000 0 obj 10 endobj"},
        {"'7 R' is a direct length", "7 0 obj 3 endobj\n1 0 obj << /Length 7 R >>\nstream\n[abc\n]endstream\nendobj"},
        {"reference to a missing object", "1 0 obj << /Length 7 0 R >>\nstream\n[abc\n]endstream\nendobj"},
        {"reference to object 0", "1 0 obj << /Length 0 0 R >>\nstream\n[abc\n]endstream\nendobj"},
        {"'R' followed by a letter", "1 0 obj << /Length 3 0 Rx >>\nstream\n[abc]\nendstream\nendobj"},
    };
    for (const auto &c : cases) {
        std::string f = c.file;
        // The markers are removed one at a time, and the second is located after the first is
        // gone, so both offsets hold for the final text. In the "length 0" case '[' is at 31, and
        // once it is removed ']' is at 31 as well: the data is empty.
        int64_t open = at(f, "[");
        f.erase(static_cast<size_t>(open), 1);
        int64_t close = at(f, "]");
        f.erase(static_cast<size_t>(close), 1);
        RawDoc d(f);
        d.scan();
        int32_t k = -1;
        // Object 1 is looked up by number because some cases put the object holding the length
        // before it.
        for (int32_t i = 0; i < d.doc.obj_count(); i++)
            if (d.obj(i).num == 1) k = i;
        ASSERT_GE(k, 0) << c.what;
        const ObjEntry &e = d.obj(k);
        ASSERT_EQ(e.has_stream, 1) << c.what;
        EXPECT_EQ(e.stream_kw_off, at(f, "stream")) << c.what;
        // After "stream" one line end is skipped, be it CR LF, LF or a lone CR. A space is not: in
        // "stream abc" with /Length 4 the data starts at the space.
        EXPECT_EQ(e.data_start, open) << c.what;
        EXPECT_EQ(e.data_end, close) << c.what;
        // The search starts at the end of the data, because a length object placed earlier has an
        // "endobj" of its own. When none follows, the object ends with the file.
        int64_t endobj = at(f, "endobj", static_cast<size_t>(close));
        EXPECT_EQ(e.endobj_off, endobj < 0 ? L(f) : endobj) << c.what;
    }
}

// A header whose number wraps in 64 bits must not replace a real object.
TEST(ObjectScan, OverlongNumberDoesNotShadowAnObject) {
    std::string f = qtest::simple_pdf(2);
    // 2^64 + 1 would wrap to object 1, the catalog.
    f += "18446744073709551617 0 obj\n<< /Type /Catalog /Pages 99 0 R >>\nendobj\n";
    Loaded l(f);
    ASSERT_EQ(l.rc, 0) << l.err;
    // The added object stands last, so a number wrapped to 1 would make it the later and winning
    // definition of the catalog. Its /Pages names a missing object and the load would fail.
    EXPECT_EQ(l.doc.page_count(), 2);
}

// ---------------------------------------------------------------------------
// Consolidation and load checks

TEST(Consolidation, PrecedenceAndOrder) {
    // Object 9 at offset 0 is an object-stream container.
    std::string f = "9 0 obj << /Type /ObjStm /N 1 /First 4 >>stream\nxxxx\nendstream endobj ";
    // The text above is 70 bytes long, so the blanks give the invented entries, at offsets 100 to
    // 120, a place inside the file that touches no real object.
    f += std::string(200, ' ');
    RawDoc d(f);
    d.scan();
    ASSERT_EQ(d.doc.obj_count(), 1);
    // Builds an entry as if found in the file, without dictionary or stream, so that consolidation
    // cannot take it for an object-stream container.
    auto file_entry = [](int64_t num, int64_t off) {
        ObjEntry e;
        e.num = num;
        e.hdr_off = off;
        e.dict_off = -1;
        e.stream_kw_off = -1;
        e.endobj_off = off + 1;
        return e;
    };
    // Builds an entry as if unpacked from an object stream. There is no text behind text_len, so
    // the document may be consolidated and searched, but nothing may read this object's content.
    auto packed_entry = [](int64_t num, int64_t tag) {
        ObjEntry e;
        e.num = num;
        e.in_objstm = 1;
        e.text_len = tag;  // tells the definitions apart
        return e;
    };
    std::vector<ObjEntry> add = {
        file_entry(5, 100), file_entry(3, 110), file_entry(5, 120),  // later file definition of 5 wins
        packed_entry(5, 1),                                          // a file definition exists
        packed_entry(4, 1), packed_entry(4, 2),                      // the later one wins
        packed_entry(-1, 1), packed_entry(9000000, 1), packed_entry(8388607, 1),
        packed_entry(6, 1),
    };
    // The entries are appended after the scanned container, and their position in the table is
    // what "later" means for the precedence rule.
    for (const auto &e : add) d.doc.objs.push_back(e);
    load_consolidate(&d.doc);
    // File entries come first, then packed ones, each group in the order of the definitions that
    // survive. Object 3 precedes 5 because the winning 5 is the one at 120. Dropped are the
    // container 9, the packed 5, the first packed 4, and the numbers -1 and 9000000, while 8388607
    // is the highest number kept.
    struct Want {
        int64_t num;
        int32_t in_objstm;
        int64_t tag;  // hdr_off for file entries, text_len for packed ones
    } want[] = {{3, 0, 110}, {5, 0, 120}, {4, 1, 2}, {8388607, 1, 1}, {6, 1, 1}};
    ASSERT_EQ(d.doc.obj_count(), 5);
    for (int k = 0; k < 5; k++) {
        const ObjEntry &e = d.obj(k);
        EXPECT_EQ(e.num, want[k].num) << k;
        EXPECT_EQ(e.in_objstm, want[k].in_objstm) << k;
        EXPECT_EQ(e.in_objstm ? e.text_len : e.hdr_off, want[k].tag) << k;
    }
    EXPECT_EQ(d.doc.max_obj, 8388607);
    // The index answers lookups by number.
    EXPECT_EQ(doc_find_obj(d.doc, 4), 2);
    EXPECT_EQ(doc_find_obj(d.doc, 9), -1);  // the container is gone
    // One above the largest number must give -1 like any missing object, so the lookup has to
    // check its range before it uses the number as an index.
    EXPECT_EQ(doc_find_obj(d.doc, 8388608), -1);
}

TEST(Consolidation, LaterFileDefinitionWinsInALoadedFile) {
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R >>");
    int64_t x = b.xref_trailer("/Root 1 0 R");
    // The second definition lists the same page twice. The page count therefore shows which of the
    // two was used: 1 for the old one, 2 for the new one.
    int64_t later = b.obj(2, "<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2 >>");
    b.xref_trailer("/Root 1 0 R", x);
    Loaded l(b.str());
    ASSERT_EQ(l.rc, 0) << l.err;
    int32_t k = doc_find_obj(l.doc, 2);
    ASSERT_GE(k, 0);
    EXPECT_EQ(l.doc.objs[k].hdr_off, later);
    EXPECT_EQ(l.doc.page_count(), 2);
    EXPECT_EQ(l.doc.max_obj, 3);
}

// Pads a file with a comment to exactly n bytes.
std::string padded(std::string s, size_t n) {
    // For the 23-byte text with object 101 and n = 100, the '%' makes 24, then 75 letters and the
    // line feed follow. The target n must be at least two more than the text's length, or the
    // unsigned subtraction wraps.
    s += "%";
    s += std::string(n - s.size() - 1, 'x');
    s += "\n";
    return s;
}

TEST(LoadChecks, Messages) {
    {
        // An object number may not exceed the file's length in bytes. Here 101 is one too high,
        // and the next case shows that 100 is still accepted.
        Loaded l(padded("101 0 obj\n<< >>\nendobj\n", 100));
        ASSERT_EQ(l.doc.len, 100);
        EXPECT_EQ(l.rc, -1);
        EXPECT_EQ(l.err, "object number 101 out of range for a 100-byte file");
    }
    {
        // Object 100 in a 100-byte file passes the range check; there is no
        // object 1 to serve as catalog.
        Loaded l(padded("100 0 obj\n<< >>\nendobj\n", 100));
        EXPECT_EQ(l.rc, -1);
        EXPECT_EQ(l.err, l.msg(kNoCatalog));
    }
    {
        // The number is above 8388607, so consolidation drops the object and none is left. The
        // message is therefore the one for a file without objects, not the range message.
        Loaded l(padded("9000000 0 obj\n<< >>\nendobj\n", 200));
        EXPECT_EQ(l.rc, -1);
        EXPECT_EQ(l.err, l.msg("No PDF objects found in '"));
    }
    {
        Loaded l("%PDF-1.4\nno objects here\n");
        EXPECT_EQ(l.rc, -1);
        EXPECT_EQ(l.err, l.msg("No PDF objects found in '"));
    }
    {
        std::string f = qtest::simple_pdf(1);
        // The insertion goes before the last /Root, in the trailer. It moves nothing that lies
        // before it, so the offset after "startxref" still names the section.
        f.insert(f.rfind("/Root"), "/Encrypt 99 0 R ");
        Loaded l(f);
        EXPECT_EQ(l.rc, -1);
        EXPECT_EQ(l.err, l.msg("Encrypted PDFs are not supported: '"));
    }
    {
        PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.obj(3, "<< /Type /Page /Parent 2 0 R >>");
        b.xref_stream(4, "/Root 1 0 R /Encrypt 9 0 R");
        Loaded l(b.str());
        EXPECT_EQ(l.rc, -1);
        EXPECT_EQ(l.err, l.msg("Encrypted PDFs are not supported: '"));
    }
    {
        // The range check comes before the encryption check.
        std::string f = "%PDF-1.4\n1 0 obj << >> endobj 500 0 obj << >> endobj\ntrailer\n<< /Encrypt 1 0 R >>\n"
                        "startxref\n0\n%%EOF\n";
        Loaded l(f);
        EXPECT_EQ(l.rc, -1);
        EXPECT_EQ(l.err, "object number 500 out of range for a " + std::to_string(f.size()) + "-byte file");
    }
    {
        // A trailer naming /Encrypt that the tail search cannot reach is
        // never read: the file loads.
        std::string f = qtest::simple_pdf(2);
        f.insert(f.rfind("/Root"), "/Encrypt 99 0 R ");
        // The added comment is longer than the 2048-byte tail window, so "startxref" is out of
        // reach and neither /Root nor /Encrypt becomes known.
        f += std::string(3000, '%') + "\n";
        Loaded l(f);
        ASSERT_EQ(l.rc, 0) << l.err;
        EXPECT_EQ(l.doc.root, -1);
        EXPECT_EQ(l.doc.catalog, 1);  // found by its /Catalog name
        EXPECT_EQ(l.doc.page_count(), 2);
    }
}

// ---------------------------------------------------------------------------
// Catalog and page tree

TEST(PageTree, InheritedBoxesAndRotation) {
    Loaded l(doc_of({
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 4 /MediaBox [0 0 100 200] /Rotate -90 /Resources 20 0 R >>"},
        {3, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R 6 0 R 7 0 R] /Count 4 /CropBox [1 2 3 4] >>"},
        {4, "<< /Type /Page /Parent 3 0 R /Rotate 450 >>"},
        {5, "<< /Type /Page /Parent 3 0 R >>"},
        {6, "<< /Type /Page /Parent 3 0 R /Rotate -1 /MediaBox 12 0 R >>"},
        {7, "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 5 5] /CropBox [0 0 9 9] /Resources << /Font << >> >> >>"},
        {20, "<< /ProcSet [/PDF] >>"},
    }));
    ASSERT_EQ(l.rc, 0) << l.err;
    ASSERT_EQ(l.page_objs(), (std::vector<int64_t>{4, 5, 6, 7}));
    // Rotation is reduced to 0 up to 359: 450 gives 90, the inherited -90 gives 270, and -1 gives
    // 359. Page 6 names its MediaBox by reference, which is not taken as a box, so the inherited
    // one stays. The CropBox comes from the middle node and the other attributes from the root,
    // until page 7 replaces the boxes and the resources with its own.
    struct Want {
        int64_t rotate;
        double media[4];
        double crop[4];
        int64_t res_obj;
        const char *inline_text;
    } want[] = {
        {90, {0, 0, 100, 200}, {1, 2, 3, 4}, 20, nullptr},
        {270, {0, 0, 100, 200}, {1, 2, 3, 4}, 20, nullptr},
        {359, {0, 0, 100, 200}, {1, 2, 3, 4}, 20, nullptr},
        {270, {0, 0, 5, 5}, {0, 0, 9, 9}, -1, "<< /Font << >> >>"},
    };
    for (int k = 0; k < 4; k++) {
        const PageEntry &p = l.doc.pages[k];
        EXPECT_EQ(p.rotate, want[k].rotate) << k;
        EXPECT_EQ(p.has_media, 1);
        EXPECT_EQ(p.has_crop, 1);
        for (int j = 0; j < 4; j++) {
            EXPECT_DOUBLE_EQ(p.media[j], want[k].media[j]) << k;
            EXPECT_DOUBLE_EQ(p.crop[j], want[k].crop[j]) << k;
        }
        EXPECT_EQ(p.has_resources, 1);
        // A res_obj above 0 is a reference and -1 means that the text is in res_inline. The two
        // exclude each other, which the Robustness test checks for each loaded page.
        EXPECT_EQ(p.res_obj, want[k].res_obj) << k;
        if (want[k].inline_text) {
            ASSERT_TRUE(p.res_inline.has_value());
            EXPECT_EQ(*p.res_inline, want[k].inline_text);
        } else {
            EXPECT_FALSE(p.res_inline.has_value()) << k;
        }
    }
}

TEST(PageTree, Resources) {
    Loaded l(doc_of({
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [4 0 R 5 0 R 6 0 R 8 0 R] /Resources << /ProcSet [/PDF] /X (>>) >> >>"},
        {4, "<< /Type /Page >>"},
        {5, "<< /Type /Page /Resources 7 0 R >>"},
        {6, "<< /Type /Page /Resources 0 0 R >>"},
        {7, "<< /Font << >> >>"},
        {8, "<< /Type /Page /Resources << /Font << /F1 9 0 R >> >> >>"},
    }));
    ASSERT_EQ(l.rc, 0) << l.err;
    ASSERT_EQ(l.doc.page_count(), 4);
    const PageEntry *p = l.doc.pages.data();
    // Inherited inline text: a private copy.
    EXPECT_EQ(p[0].has_resources, 1);
    EXPECT_EQ(p[0].res_obj, -1);
    // The ">>" inside the string must not close the dictionary, or the copied text would be cut
    // short.
    EXPECT_EQ(p[0].res_inline.value_or(""), "<< /ProcSet [/PDF] /X (>>) >>");
    // Own reference replaces the inherited inline dictionary.
    EXPECT_EQ(p[1].has_resources, 1);
    EXPECT_EQ(p[1].res_obj, 7);
    EXPECT_FALSE(p[1].res_inline.has_value());
    // '/Resources 0 0 R': no resources, and nothing inherited.
    EXPECT_EQ(p[2].has_resources, 0);
    // Unlike -1 for inline text, 0 means that there are no resources. Naming object 0 blocks
    // inheritance just as a real reference does.
    EXPECT_EQ(p[2].res_obj, 0);
    EXPECT_FALSE(p[2].res_inline.has_value());
    // Own inline dictionary with a nested one.
    EXPECT_EQ(p[3].res_obj, -1);
    EXPECT_EQ(p[3].res_inline.value_or(""), "<< /Font << /F1 9 0 R >> >>");
}

// Without "endobj" an object's range runs to the end of the file, so a page
// finds the attributes of the objects after it.
TEST(PageTree, ObjectsWithoutEndobjSearchToTheEndOfTheFile) {
    std::string f = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                    "2 0 obj << /Type /Pages /Kids [4 0 R 5 0 R 6 0 R] /MediaBox [0 0 1 1] >> endobj\n"
                    "4 0 obj << /Type /Page >>\n"
                    "5 0 obj << /Type /Page /MediaBox [0 0 7 7] /Rotate 90 >>\n"
                    "6 0 obj << /Type /Page >>\n"
                    "trailer << /Root 1 0 R >>\n";
    Loaded l(f);
    ASSERT_EQ(l.rc, 0) << l.err;
    ASSERT_EQ(l.page_objs(), (std::vector<int64_t>{4, 5, 6}));
    const PageEntry *p = l.doc.pages.data();
    EXPECT_DOUBLE_EQ(p[0].media[2], 7);  // from object 5's dictionary
    EXPECT_EQ(p[0].rotate, 90);
    EXPECT_DOUBLE_EQ(p[1].media[2], 7);
    // The search for page 6 starts behind object 5's dictionary, so it meets neither that box nor
    // its /Rotate and falls back to the tree.
    EXPECT_DOUBLE_EQ(p[2].media[2], 1);  // nothing after it: inherited
    EXPECT_EQ(p[2].rotate, 0);
}

TEST(PageTree, SinglePageAsRootAndDefaults) {
    // The catalog names a page directly: one page, default MediaBox, no
    // crop, no resources.
    Loaded l(doc_of({{1, "<< /Type /Catalog /Pages 3 0 R >>"}, {3, "<< /Type /Page >>"}}));
    ASSERT_EQ(l.rc, 0) << l.err;
    ASSERT_EQ(l.doc.page_count(), 1);
    const PageEntry &p = l.doc.pages[0];
    EXPECT_EQ(p.obj, 3);
    EXPECT_EQ(p.rotate, 0);
    EXPECT_EQ(p.has_media, 1);
    double want[4] = {0, 0, 612, 792};
    for (int j = 0; j < 4; j++) EXPECT_DOUBLE_EQ(p.media[j], want[j]);
    EXPECT_EQ(p.has_crop, 0);
    // Without a CropBox the four values must still be zero, so that a reader who overlooks
    // has_crop gets no leftovers. page_diff compares them whether or not the flag is set.
    for (double v : p.crop) EXPECT_EQ(v, 0.0);
    EXPECT_EQ(p.has_resources, 0);
    EXPECT_EQ(p.res_obj, 0);
}

TEST(PageTree, KidsArrays) {
    // A kid is a positive number followed by 'R', with or without a generation between, so "6 R"
    // counts while "-4 0 R" and object 0 are passed over. A page may be listed twice, but a tree
    // node met a second time fails the load, as a cycle does. One bad kid fails the whole
    // document, and the special message for inline dictionaries is given for the root's /Kids
    // only.
    struct Case {
        const char *what;
        std::vector<std::pair<int64_t, std::string>> objs;
        std::vector<int64_t> pages;  // empty: the load fails with `message`
        const char *message;
    } cases[] = {
        {"non-references passed over",
         {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
          {2, "<< /Type /Pages /Kids [ 4 0 R null 5 0 R 6 R ] >>"},
          {4, "<< /Type /Page >>"}, {5, "<< /Type /Page >>"}, {6, "<< /Type /Page >>"}},
         {4, 5, 6}, nullptr},
        {"names, numbers, strings, negatives",
         {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
          {2, "<< /Type /Pages /Kids [/F 0 R -4 0 R 7 <00> 6\n0\nR] >>"},
          {6, "<< /Type /Page >>"}},
         {6}, nullptr},
        {"a digit inside a name starts a reference",
         {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [/F4 0 R] >>"},
          {4, "<< /Type /Page >>"}},
         {4}, nullptr},
        {"a page listed twice",
         {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [4 0 R 4 0 R] >>"},
          {4, "<< /Type /Page >>"}},
         {4, 4}, nullptr},
        {"a tree node listed twice",
         {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [4 0 R 4 0 R] >>"},
          {4, "<< /Type /Pages /Kids [5 0 R] >>"}, {5, "<< /Type /Page >>"}},
         {}, kNoPages},
        {"cycle",
         {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [3 0 R] >>"},
          {3, "<< /Type /Pages /Kids [5 0 R 2 0 R] >>"}, {5, "<< /Type /Page >>"}},
         {}, kNoPages},
        {"inline dictionary in the root's /Kids",
         {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [4 0 R << /Type /Page >>] >>"},
          {4, "<< /Type /Page >>"}},
         {}, "Page tree uses inline page dictionaries in /Kids \xE2\x80\x94 pages must be indirect objects in '"},
        {"inline dictionary one level down",
         {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [3 0 R] >>"},
          {3, "<< /Type /Pages /Kids [<< /Type /Page >>] >>"}},
         {}, kNoPages},
        {"missing kid",
         {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [4 0 R 9 0 R] >>"},
          {4, "<< /Type /Page >>"}},
         {}, kNoPages},
        {"kid neither page nor node",
         {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [4 0 R 5 0 R] >>"},
          {4, "<< /Type /Page >>"}, {5, "<< /Type /Font >>"}},
         {}, kNoPages},
        {"indirect /Kids",
         {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids 12 0 R >>"},
          {12, "[4 0 R]"}, {4, "<< /Type /Page >>"}},
         {}, kNoPages},
        {"empty /Kids",
         {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [] >>"}},
         {}, kNoPages},
        {"/Kids on a page ignored",
         {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [4 0 R] >>"},
          {4, "<< /Type /Page /Kids [9 0 R] >>"}},
         {4}, nullptr},
    };
    for (const auto &c : cases) {
        Loaded l(doc_of(c.objs));
        // An empty page list marks a case that must fail. This works because a document without
        // pages is itself refused, so no case could expect a successful load with none.
        if (c.pages.empty()) {
            EXPECT_EQ(l.rc, -1) << c.what;
            EXPECT_EQ(l.err, l.msg(c.message)) << c.what;
        } else {
            ASSERT_EQ(l.rc, 0) << c.what << ": " << l.err;
            EXPECT_EQ(l.page_objs(), c.pages) << c.what;
        }
    }
}

TEST(PageTree, CatalogChoice) {
    // The cases fix the order of choice: the object /Root names, if it exists; else the first
    // object naming /Catalog; else object 1; else failure. The object chosen need not be a proper
    // catalog. With its own /Kids, or as a page, it can serve as the tree itself.
    struct Case {
        const char *what;
        std::vector<std::pair<int64_t, std::string>> objs;
        std::string trailer;
        int64_t catalog;              // -1: the load fails with the catalog message
        std::vector<int64_t> pages;
    } cases[] = {
        {"/Root names an object without /Type",
         {{5, "<< /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [3 0 R] >>"}, {3, "<< /Type /Page >>"}},
         "/Root 5 0 R", 5, {3}},
        {"no /Root: the first object naming /Catalog",
         {{1, "<< /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [3 0 R] >>"}, {3, "<< /Type /Page >>"},
          {4, "<< /Type /Catalog /Pages 3 0 R >>"}},
         "", 4, {3}},
        {"/Root names a missing object",
         {{4, "<< /Type /Catalog /Pages 3 0 R >>"}, {3, "<< /Type /Page >>"}}, "/Root 9 0 R", 4, {3}},
        {"no /Root, no /Catalog: object 1",
         {{1, "<< /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [3 0 R] >>"}, {3, "<< /Type /Page >>"}},
         "", 1, {3}},
        {"no /Root, no /Catalog, no object 1",
         {{2, "<< /Type /Pages /Kids [3 0 R] >>"}, {3, "<< /Type /Page >>"}}, "", -1, {}},
        {"the catalog is a tree node",
         {{1, "<< /Kids [3 0 R 4 0 R] >>"}, {3, "<< /Type /Page >>"}, {4, "<< /Type /Page >>"}},
         "/Root 1 0 R", 1, {3, 4}},
        {"the catalog is a page", {{1, "<< /Type /Page >>"}}, "/Root 1 0 R", 1, {1}},
        {"a catalog naming /Catalog is no tree node for the /Kids of its name trees",
         {{1, "<< /Type /Catalog /Names << /EmbeddedFiles << /Kids [5 0 R] >> >> /Pages 2 0 R >>"},
          {2, "<< /Type /Pages /Kids [3 0 R] >>"}, {3, "<< /Type /Page >>"},
          {5, "<< /Names [(a) 6 0 R] /Limits [(a) (a)] >>"}, {6, "<< /Type /Filespec /F (a.txt) >>"}},
         "/Root 1 0 R", 1, {3}},
        {"a catalog naming /Catalog with /Kids but no /Pages is the tree node",
         {{1, "<< /Type /Catalog /Kids [3 0 R] >>"}, {3, "<< /Type /Page >>"}}, "/Root 1 0 R", 1, {3}},
        {"/Pages 0 skipped",
         {{1, "<< /Type /Catalog /Pages 0 0 R /Pages 5 0 R >>"}, {5, "<< /Type /Page >>"}}, "/Root 1 0 R", 1, {5}},
        {"/Pages followed by a name", {{1, "<< /Type /Catalog /Pages /X >>"}}, "/Root 1 0 R", -1, {}},
        {"a catalog without dictionary is searched from the file start",
         {{2, "<< /Type /Pages /Kids [3 0 R] >>"}, {3, "<< /Type /Page >>"}, {1, "/Pages 2 0 R"}},
         "/Root 1 0 R", 1, {3}},
    };
    for (const auto &c : cases) {
        Loaded l(doc_of(c.objs, c.trailer));
        // When no page tree can be found from the catalog, only the message is checked. The
        // catalog number left in the record is not part of the expectation.
        if (c.catalog < 0) {
            EXPECT_EQ(l.rc, -1) << c.what;
            EXPECT_EQ(l.err, l.msg(kNoCatalog)) << c.what;
            continue;
        }
        ASSERT_EQ(l.rc, 0) << c.what << ": " << l.err;
        EXPECT_EQ(l.doc.catalog, c.catalog) << c.what;
        EXPECT_EQ(l.page_objs(), c.pages) << c.what;
    }
}

// A catalog that is a tree node for its own /Kids looks for /Pages first
// only when a top-level /Type names it /Catalog and none names it /Pages:
// a /Catalog name elsewhere (a value, a string, a comment, a nested
// dictionary) leaves it the tree node. A /Pages number naming no object is
// followed whenever /Catalog appears anywhere, and the load fails.
TEST(PageTree, CatalogLooksForPagesOnlyForATypeCatalogEntry) {
    struct Case {
        const char *what;
        std::string catalog;         // object 1; /Pages 2 lists pages 4 and 5, /Kids [6 0 R] is its own
        std::vector<int64_t> pages;  // empty: the load fails with kNoPages
    } cases[] = {
        {"/Type /Catalog", "<< /Type /Catalog /Pages 2 0 R /Kids [6 0 R] >>", {4, 5}},
        {"/Type /Catalog after another /Type", "<< /Type 7 /Type /Catalog /Pages 2 0 R /Kids [6 0 R] >>", {4, 5}},
        {"/Catalog as another key's value", "<< /Pages 2 0 R /Kids [6 0 R] /PageMode /Catalog >>", {6}},
        {"/Catalog in a string", "<< /Pages 2 0 R /Kids [6 0 R] /Title (/Type /Catalog) >>", {6}},
        {"/Catalog in a comment", "<< /Pages 2 0 R /Kids [6 0 R] % /Type /Catalog\n>>", {6}},
        {"/Type /Catalog in a nested dictionary", "<< /Pages 2 0 R /Kids [6 0 R] /X << /Type /Catalog >> >>", {6}},
        {"/Type /Pages beside /Type /Catalog", "<< /Type /Pages /Type /Catalog /Pages 2 0 R /Kids [6 0 R] >>", {6}},
        {"/Type /Catalog beside /Type /Pages", "<< /Type /Catalog /Type /Pages /Pages 2 0 R /Kids [6 0 R] >>", {6}},
        {"missing /Pages, /Type /Catalog", "<< /Type /Catalog /Pages 9 0 R /Kids [6 0 R] >>", {}},
        {"missing /Pages, /Catalog as a value", "<< /Pages 9 0 R /Kids [6 0 R] /PageMode /Catalog >>", {}},
        {"missing /Pages, /Type /Pages and /Catalog in a string",
         "<< /Type /Pages /Pages 9 0 R /Kids [6 0 R] /T (Catalog) /S (/Catalog) >>", {}},
        {"missing /Pages, no /Catalog", "<< /Pages 9 0 R /Kids [6 0 R] >>", {6}},
    };
    for (const auto &c : cases) {
        // The remaining objects are the same in each case, so the page list alone tells the route:
        // {4, 5} means that /Pages 2 was followed, {6} that the catalog's own /Kids was used.
        Loaded l(doc_of({{1, c.catalog},
                         {2, "<< /Type /Pages /Kids [4 0 R 5 0 R] >>"},
                         {4, "<< /Type /Page >>"},
                         {5, "<< /Type /Page >>"},
                         {6, "<< /Type /Page >>"}}));
        if (c.pages.empty()) {
            EXPECT_EQ(l.rc, -1) << c.what;
            EXPECT_EQ(l.err, l.msg(kNoPages)) << c.what;
            continue;
        }
        ASSERT_EQ(l.rc, 0) << c.what << ": " << l.err;
        EXPECT_EQ(l.page_objs(), c.pages) << c.what;
    }
}

TEST(PageTree, SixtyFivePagesGrowTheTable) {
    Loaded l(qtest::simple_pdf(65));
    ASSERT_EQ(l.rc, 0) << l.err;
    EXPECT_EQ(l.doc.page_count(), 65);
    // simple_pdf numbers its pages 4, 6, 8 and so on, so the last of 65 is object 132. Checking
    // each one shows that entries survive when the table grows.
    for (int k = 0; k < 65; k++) ASSERT_EQ(l.doc.pages[k].obj, 4 + 2 * k);
    // The public call loads the file afresh, must agree with the internal loader, and must leave
    // no error text behind.
    EXPECT_EQ(quirecut_page_count(l.path.c_str()), 65);
    EXPECT_STREQ(quirecut_last_error(), "");
}

// Large tables are allocated at once from a guess; whatever the guess, the
// tables hold what appending entry by entry would.
TEST(PageTree, TablesDoNotDependOnGuesses) {
    struct Case {
        int pages;
        int fillers;     // objects that are not pages
        int count_key;   // the root's /Count
    } cases[] = {
        {3, 6000, 6000},         // /Count far too large
        {9000, 100, 5000},       // /Count too small
        {5000, 10, 5000},        // /Count right
    };
    for (const auto &c : cases) {
        // Pages take the numbers from 10 up and the fillers follow them, so page k must be object
        // 10 + k. The root's /Count is written separately from the real number of kids.
        PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        std::string kids;
        for (int i = 0; i < c.pages; i++) kids += std::to_string(10 + i) + " 0 R ";
        b.obj(2, "<< /Type /Pages /Count " + std::to_string(c.count_key) + " /Kids [" + kids + "] >>");
        for (int i = 0; i < c.pages; i++) b.obj(10 + i, "<< /Type /Page /Parent 2 0 R >>");
        for (int i = 0; i < c.fillers; i++) b.obj(10 + c.pages + i, "<< /Filler true >>");
        b.xref_trailer("/Root 1 0 R");
        Loaded l(b.str());
        ASSERT_EQ(l.rc, 0) << l.err;
        EXPECT_EQ(l.doc.page_count(), c.pages);
        for (int k = 0; k < c.pages; k++) ASSERT_EQ(l.doc.pages[k].obj, 10 + k) << c.pages;
    }
    // Words "obj" after a number that start no header inflate the guess of
    // the object scan (29,000, well below one per 16 bytes here), not the
    // table.
    std::string f;
    for (int i = 0; i < 20000; i++) f += "1 obj\n";
    for (int i = 1; i <= 9000; i++)
        f += std::to_string(i) + " 0 obj << /Padding (" + std::string(50, '.') + ") >> endobj\n";
    // Checks the premise of the case. The text is 892,893 bytes long, which at one object per 16
    // bytes would allow 55,805, so the 29,000 words are the smaller guess.
    ASSERT_GT(L(f) / 16, 29000);
    RawDoc d(f);
    d.scan();
    // The table holds the 9000 real headers. "1 obj" lacks a generation and starts none, however
    // much it adds to the guess.
    ASSERT_EQ(d.doc.obj_count(), 9000);
    for (int32_t k = 0; k < 9000; k++) ASSERT_EQ(d.obj(k).num, k + 1);
}

// Each node the only kid of its parent, 100,000 levels: the walk keeps its
// own stack and the attributes of the root reach the page.
TEST(PageTree, HundredThousandLevels) {
    const int64_t depth = 100000;
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /MediaBox [0 0 10 20] /Rotate 180 /Resources << /Font << >> >> >>");
    // The root is object 2 and this loop adds 3 to 100001, which makes 100,000 nodes. The last of
    // them names the page, object 100002.
    for (int64_t n = 3; n < 2 + depth; n++)
        b.obj(n, "<< /Type /Pages /Kids [" + std::to_string(n + 1) + " 0 R] >>");
    b.obj(2 + depth, "<< /Type /Page >>");
    b.xref_trailer("/Root 1 0 R");
    Loaded l(b.str());
    ASSERT_EQ(l.rc, 0) << l.err;
    ASSERT_EQ(l.doc.page_count(), 1);
    const PageEntry &p = l.doc.pages[0];
    EXPECT_EQ(p.obj, 2 + depth);
    // Rotation, box and resources are set on the root alone, so each must be handed down through
    // all the levels below it.
    EXPECT_EQ(p.rotate, 180);
    EXPECT_DOUBLE_EQ(p.media[3], 20);
    EXPECT_EQ(p.res_inline.value_or(""), "<< /Font << >> >>");

    // The same chain closed into a cycle at the bottom fails cleanly.
    PdfBuilder c;
    c.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // Here the nodes are 2 to 100001 and the last one names 2 again. The revisit is found only at
    // the bottom, so the whole depth is walked before the load fails.
    for (int64_t n = 2; n < 2 + depth; n++)
        c.obj(n, "<< /Type /Pages /Kids [" + std::to_string(n + 1 < 2 + depth ? n + 1 : 2) + " 0 R] >>");
    c.xref_trailer("/Root 1 0 R");
    Loaded lc(c.str());
    EXPECT_EQ(lc.rc, -1);
    EXPECT_EQ(lc.err, lc.msg(kNoPages));
}

// A /Kids array of 1,000,000 references to one page.
TEST(PageTree, MillionKids) {
    const int count = 1000000;
    std::string kids;
    // Each reference "4 0 R " takes six bytes, so the text is built without growing again.
    kids.reserve(static_cast<size_t>(count) * 6);
    for (int i = 0; i < count; i++) kids += "4 0 R ";
    Loaded l(doc_of({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                     {2, "<< /Type /Pages /Resources 5 0 R /Kids [" + kids + "] >>"},
                     {4, "<< /Type /Page /Rotate 90 >>"},
                     {5, "<< >>"}}));
    ASSERT_EQ(l.rc, 0) << l.err;
    ASSERT_EQ(l.doc.page_count(), count);
    // The last entry is checked because it is the one that a short or wrongly grown table would
    // lose. Its rotation is the page's own and its resources are inherited from the root.
    EXPECT_EQ(l.doc.pages[count - 1].obj, 4);
    EXPECT_EQ(l.doc.pages[count - 1].rotate, 90);
    EXPECT_EQ(l.doc.pages[count - 1].res_obj, 5);
}

// The child list holds one slot per four bytes of the node plus 4096; a
// denser array is cut there.
TEST(PageTree, ChildListCapacity) {
    std::string kids;
    // "4R" is a complete reference in two bytes, twice as dense as the four bytes the list allows
    // for each slot. That is how an array can outgrow its list.
    for (int i = 0; i < 20000; i++) kids += "4R";
    Loaded l(doc_of({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                     {2, "<< /Type /Pages /Kids [" + kids + "] >>"},
                     {4, "<< /Type /Page >>"}}));
    ASSERT_EQ(l.rc, 0) << l.err;
    const ObjEntry &node = l.doc.objs[doc_find_obj(l.doc, 2)];
    // The node spans about 40,000 bytes, so the list holds about 10,000 plus 4,096 of the 20,000
    // references. The rest are dropped and the load still succeeds.
    int64_t cap = (node.endobj_off - node.hdr_off) / 4 + 4096;
    ASSERT_LT(cap, 20000);
    EXPECT_EQ(l.doc.page_count(), cap);
}

// ---------------------------------------------------------------------------
// Damaged input: mutated fixtures load or fail with a message, never crash
// (the sanitizer build turns any out-of-bounds read into a failure), and a
// successful load keeps the document's invariants.

// Runs the phases after the read, as doc_load does.
int load_after_read(PdfDoc *doc) {
    // The order matters. Object streams add entries to those found in the file, and consolidation
    // needs them all to choose among duplicates. The checks use the highest number and the count
    // it leaves, and the page tree looks objects up by number.
    load_trailer_facts(doc);
    load_scan_objects(doc);
    load_stream_extents(doc);
    load_object_ends(doc);
    load_object_streams(doc);
    load_consolidate(doc);
    if (load_checks("m.pdf", doc) < 0) return -1;
    return load_page_tree("m.pdf", doc);
}

TEST(Robustness, MutatedFilesLoadOrFailCleanly) {
    std::vector<std::string> seeds = {qtest::simple_pdf(3), xref_stream_chain(3)};
    // The third seed has two tree levels, so edits can hit inherited attributes and nested /Kids.
    // It also has a page with a /Length that names another object.
    seeds.push_back(doc_of({
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /MediaBox [0 0 9 9] /Resources << /Font << >> >> >>"},
        {3, "<< /Type /Pages /Kids [5 0 R] /Rotate 90 >>"},
        {4, "<< /Type /Page /Length 6 0 R >>"},
        {5, "<< /Type /Page /CropBox [1 1 2 2] >>"},
        {6, "12"},
    }));
    const std::vector<std::string> tokens = {"<<", ">>", "(", ")", "\\", "%", "[", "]", " obj ", "endobj", "stream\n",
                                             "endstream", "trailer", "startxref", "/Kids", "/Type /Pages", " 0 R ",
                                             "99999999999999999999", "-", "\0", "/Length 3 0 R"};
    std::mt19937 rng(42);
    int loaded = 0;
    for (int round = 0; round < 3000; round++) {
        std::string f = seeds[static_cast<size_t>(round) % seeds.size()];
        int edits = 1 + static_cast<int>(rng() % 4);
        // A cut at position 0 leaves an empty file. The test for that must come before the next
        // edit, because the position is drawn modulo the size.
        for (int k = 0; k < edits && !f.empty(); k++) {
            size_t at_pos = rng() % f.size();
            switch (rng() % 4) {
                case 0: f[at_pos] = static_cast<char>(rng()); break;
                case 1: f.insert(at_pos, tokens[rng() % tokens.size()]); break;
                case 2: f.erase(at_pos, 1 + rng() % 16); break;
                default: f.resize(at_pos); break;
            }
        }
        RawDoc d(f);
        // The buffer is cleared so that a message from an earlier round cannot pass for one that
        // this failure should have set.
        g_err[0] = '\0';
        int rc = load_after_read(&d.doc);
        ASSERT_TRUE(rc == 0 || rc == -1);
        if (rc < 0) {
            ASSERT_NE(g_err[0], '\0') << round;
            continue;
        }
        loaded++;
        ASSERT_GE(d.doc.page_count(), 1);
        ASSERT_EQ(d.doc.encrypted, 0);
        // Object numbers are bounded by the file length, so a damaged header cannot call for
        // tables larger than the input justifies.
        ASSERT_LE(d.doc.max_obj, d.doc.len);
        for (int32_t k = 0; k < d.doc.obj_count(); k++) {
            const ObjEntry &e = d.doc.objs[k];
            ASSERT_TRUE(e.num >= 0 && e.num <= d.doc.max_obj);
            ASSERT_EQ(doc_find_obj(d.doc, e.num), k);  // one entry per number
            if (e.has_stream) {
                ASSERT_TRUE(e.data_start <= e.data_end && e.data_end <= d.doc.len);
            }
        }
        for (int32_t k = 0; k < d.doc.page_count(); k++) {
            const PageEntry &p = d.doc.pages[k];
            // A page must refer to an object that is still in the table after consolidation,
            // because its number is what later lookups go by.
            ASSERT_GE(doc_find_obj(d.doc, p.obj), 0);
            ASSERT_TRUE(p.rotate >= 0 && p.rotate < 360);
            ASSERT_EQ(p.has_media, 1);
            if (p.has_resources) {
                // Resources come in exactly two forms: a positive reference without inline text,
                // or -1 with it. The other branch requires 0 and no text when there are none.
                ASSERT_TRUE((p.res_obj > 0 && !p.res_inline) || (p.res_obj == -1 && p.res_inline));
            } else {
                ASSERT_TRUE(p.res_obj == 0 && !p.res_inline);
            }
        }
    }
    // Without a minimum, the test would also pass if each file failed to load and none of the
    // invariants above were ever checked.
    EXPECT_GT(loaded, 100);  // the mutations leave many files loadable
}

// ---------------------------------------------------------------------------
// The optimised phases (shared searches, indexes by number, the explicit
// stack of the page walk) against straightforward linear readings of the
// same rules, on mutated fixtures and random documents: every fact, entry
// and page must agree.

ref_load::Entry to_ref(const ObjEntry &e) {
    ref_load::Entry r;
    r.num = e.num;
    r.hdr_off = e.hdr_off;
    r.dict_off = e.dict_off;
    r.stream_kw_off = e.stream_kw_off;
    r.data_start = e.data_start;
    r.data_end = e.data_end;
    r.endobj_off = e.endobj_off;
    r.has_stream = e.has_stream;
    r.in_objstm = e.in_objstm;
    // The pointer is copied, not the text, so the entry is usable only while the document that
    // owns the text lives. The generation is left out and has to be compared separately.
    r.text = e.text;
    r.text_len = e.text_len;
    return r;
}

// Field-by-field comparison; returns the first difference, or "".
std::string entry_diff(const ObjEntry &a, const ref_load::Entry &b) {
    struct Field {
        const char *name;
        int64_t got, want;
    } fields[] = {{"num", a.num, b.num},
                  {"hdr_off", a.hdr_off, b.hdr_off},
                  {"dict_off", a.dict_off, b.dict_off},
                  {"stream_kw_off", a.stream_kw_off, b.stream_kw_off},
                  {"data_start", a.data_start, b.data_start},
                  {"data_end", a.data_end, b.data_end},
                  {"endobj_off", a.endobj_off, b.endobj_off},
                  {"has_stream", a.has_stream, b.has_stream},
                  {"in_objstm", a.in_objstm, b.in_objstm},
                  {"text_len", a.text_len, b.text_len}};
    for (const auto &f : fields)
        if (f.got != f.want) return std::string(f.name) + " " + std::to_string(f.got) + " != " + std::to_string(f.want);
    // This compares pointers, not contents. It comes after the lengths, so a result of "text"
    // means that the lengths already agree. The comparison of the two loaded records relies on
    // that before it calls memcmp.
    if (a.text != b.text) return "text";
    return "";
}

std::string page_diff(const PageEntry &a, const ref_load::Page &b) {
    // Boxes are compared for exact equality, without a tolerance: both readers must turn the same
    // digits into the same number. has_media is tested against 1 because a page without a box gets
    // the default one.
    if (a.obj != b.obj) return "obj";
    if (a.rotate != b.rotate) return "rotate";
    if (a.has_media != 1) return "has_media";
    for (int j = 0; j < 4; j++)
        if (a.media[j] != b.media[j]) return "media";
    if (a.has_crop != b.has_crop) return "has_crop";
    for (int j = 0; j < 4; j++)
        if (a.crop[j] != b.crop[j]) return "crop";
    if (a.has_resources != b.has_resources || a.res_obj != b.res_obj) return "resources";
    if (a.res_inline != b.res_inline) return "res_inline";
    return "";
}

// Random documents made of the constructs the loader reads, in the forms
// and byte classes that tell its rules apart: headers with every kind of
// white space, small object numbers defined several times, dictionaries
// with the page attributes in direct, indirect and broken forms, strings,
// hex strings and comments, streams with right, wrong and indirect
// /Length values and every end of line, classic sections and
// cross-reference streams chained through /Prev, and object streams.
class RandomPdf {
public:
    // The generator is held by reference, so documents continue the caller's random sequence and
    // the caller's object must outlive this one.
    explicit RandomPdf(std::mt19937 &rng) : rng_(rng) {}

    std::string make() {
        // Text and section offsets are cleared together, since offsets kept from the previous
        // document would mean nothing in the new one. One choice leaves out the header line.
        out_ = pick({"%PDF-1.4\n", "%PDF-1.7\n%\xE2\xE3\n", ""});
        sections_.clear();
        int parts = 2 + below(14);
        for (int i = 0; i < parts; i++) {
            // Of twenty values, 0 to 13 give an object, 14 and 15 a classic section, 16 and 17 a
            // cross-reference stream, 18 an object stream and 19 stray text.
            int what = below(20);
            if (what < 14) object();
            else if (what < 16) classic_section();
            else if (what < 18) xref_stream();
            else if (what < 19) object_stream();
            else out_ += pick({"% 3 0 obj comment\n", "trailer\n<< /Root 2 0 R >>\n", "endobj\n", "  \n"});
        }
        if (below(4) != 0) {
            // When there is a section, four times in five startxref names a real one. Otherwise
            // the offset is random and may lie up to 7 bytes past the text written so far, so
            // walks from useless places are tested too.
            int64_t x = sections_.empty() || below(5) == 0 ? below(static_cast<int>(out_.size()) + 8)
                                                         : sections_[static_cast<size_t>(below(static_cast<int>(sections_.size())))];
            out_ += "startxref" + pick({"\n", " ", "\r\n", "\x0c"}) + std::to_string(x) + "\n%%EOF\n";
        }
        return out_;
    }

private:
    // Gives 0 to n - 1, and n must be positive. Callers that draw an index into sections_ first
    // make sure that it is not empty.
    int below(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
    std::string pick(std::initializer_list<const char *> list) {
        auto it = list.begin();
        std::advance(it, below(static_cast<int>(list.size())));
        return *it;
    }
    // With only thirteen numbers, 0 included, objects are often defined twice and references often
    // hit something.
    std::string num() { return std::to_string(below(13)); }
    std::string ws() {
        // The NUL is added separately because pick builds its result from a C string, which would
        // end there. It looks like white space but does not separate the parts of a header.
        return pick({" ", " ", "\n", "\r\n", "\t", "\x0c", "\x0b", "\r", "  "}) + (below(12) == 0 ? std::string(1, '\0') : "");
    }
    // Besides proper references this gives the short form without a generation, one spoiled by a
    // following letter, and a bare number.
    std::string ref() { return num() + pick({" 0 R", " 0 R", " R", "  0\nR", " 0 Rx", ""}); }
    std::string real() {
        return pick({"", "-", "+", ""}) + pick({"0", "612", "1.5", ".25", "7.", "1.5.5", "6e2", "x", ""});
    }
    std::string box() {
        if (below(5) == 0) return ref();
        std::string b = pick({"[", "[ ", " ["});
        // A box gets three to five numbers, so some are too short and some too long. Any of the
        // numbers may be empty or malformed.
        int n = 3 + below(3);
        for (int i = 0; i < n; i++) b += real() + pick({" ", " ", ",", "\n"});
        return b + pick({"]", "", "]"});
    }
    std::string kids() {
        if (below(8) == 0) return ref();
        std::string k = "[";
        int n = below(5);
        for (int i = 0; i < n; i++)
            k += pick({" ", "", "\n"}) +
                 (below(8) == 0 ? pick({"null", "<< /Type /Page >>", "0", "-3", "/F", "<0A>", "0]", "(x)"}) : ref());
        return k + pick({"]", "]", " ]", ""});
    }
    std::string value(int depth) {
        // Beyond depth 2 only the first six choices are drawn, and none of those nests, which
        // bounds the recursion through this function. /Resources in entry can still open a
        // dictionary at any depth, but dict writes two entries at most there, so such chains soon
        // end.
        switch (below(depth > 2 ? 6 : 9)) {
            case 0: return num();
            case 1: return ref();
            case 2: return pick({"(a)", "(>>)", "(a\\) b)", "((x))", "(/Type /Page)", "(\\", "(", "()"});
            case 3: return pick({"<3E3E>", "<2F54>", "<", "<>"});
            case 4: return pick({"/Page", "/Pages", "/Catalog", "/ObjStm", "/X", "/Type"});
            case 5: return pick({"true", "null", "-7", "99999999999999999999", "[1 2]"});
            default: return dict(depth + 1);
        }
    }
    std::string entry(int depth) {
        // Thirteen of the seventeen choices write something the loader looks for. The other four
        // write a neutral key whose value may hide such a name in a string or a nested dictionary.
        switch (below(17)) {
            case 0: return "/Type" + ws() + pick({"/Page", "/Pages", "/Catalog", "/Font", "7 0 R", "/PageLabel"});
            case 1: return "/Kids" + ws() + kids();
            case 2: return "/Pages" + ws() + ref();
            case 3: return "/Parent " + ref();
            case 4: return "/MediaBox" + ws() + box();
            case 5: return "/CropBox" + ws() + box();
            case 6: return "/Rotate" + ws() + pick({"90", "450", "-90", "-1", "x", "+180", "0"});
            case 7: return "/Resources" + ws() + (below(2) ? ref() : dict(depth + 1));
            case 8: return "/Length" + ws() + pick({"3", "0", "-4", "/X", "1000"});
            case 9: return "/Length " + ref();
            case 10: return "/Root " + ref();
            case 11: return pick({"% comment >> /Type /Page\n", "%\r", "% no end"});
            case 12: return pick({"/Catalog", "/Encrypt 9 0 R", "/Prev 0", "/XRef", "/Length1 5", "/Types /Page"});
            default: return "/K" + num() + ws() + value(depth);
        }
    }
    std::string dict(int depth) {
        std::string d = "<<";
        // Up to five entries at the two outer levels and up to two further in. The closing may be
        // missing or have one bracket too many, so the end of a dictionary is not always where
        // nesting suggests.
        int n = below(depth > 1 ? 3 : 6);
        for (int i = 0; i < n; i++) d += pick({" ", "", "\n"}) + entry(depth);
        return d + pick({" >>", ">>", ">>", " >>>", ""});
    }
    void object() {
        // A prefix of 'x' or an ending of "objx" spoils the header while '-' and "obj_" do not, as
        // the Headers test fixes. The text of a spoiled object falls to the object before it.
        out_ += pick({"", "\n", " ", "x", "-"}) + num() + ws() + pick({"0", "0", "00", "12"}) + ws() +
                pick({"obj", "obj", "obj", "objx", "obj_"}) + pick({"", " ", "\n", "\x0c"});
        if (below(4) == 0) {
            out_ += pick({"42", "3", "(s)", "[1 0 R]", "-5", ""});
        } else {
            out_ += dict(0);
            if (below(3) == 0) stream_tail();
        }
        out_ += pick({"\nendobj\n", "\nendobj\n", " endobj ", "\n", "endobj"});
    }
    void stream_tail() {
        // The data may hold headers of its own or the beginning of "endstream". /Length is written
        // elsewhere and without regard to this text: 3 happens to fit "abc" and 0 the empty data,
        // and most other pairs must fall back to the search.
        std::string data = pick({"abc", "", "q 5 0 obj Q", "1 0 obj << /Type /Page >>", "endstrea", "xyz\r\n"});
        out_ += pick({"\nstream", "stream", " stream", "\nstreamx"}) + pick({"\r\n", "\n", "\r", " ", ""}) + data +
                pick({"\n", "\r\n", "", "\x0c", "\t ", std::string(1, '\0').c_str()}) + pick({"endstream", "endstream", "endstreamx", ""});
    }
    void classic_section() {
        // The offset is noted before anything is written, so it is where the section starts and
        // can serve for startxref and /Prev.
        sections_.push_back(static_cast<int64_t>(out_.size()));
        out_ += pick({"xref\n0 1\n0000000000 65535 f \n", "xref", "xrefx\n"});
        if (below(6) != 0) {
            out_ += pick({"trailer", "trailer", "trailers"}) + ws() + pick({"<<", "<<", "[", ""});
            int n = below(4);
            for (int i = 0; i < n; i++)
                out_ += " " + pick({"/Root ", "/Root ", "/Root -2 0 R /Root ", "/Encrypt 5 0 R /Root ", "/Size "}) + ref();
            // The section just begun is already in the list, so /Prev may name the section itself.
            // Loops of /Prev therefore occur in random files.
            if (below(2) && sections_.size() > 1)
                out_ += " /Prev " + std::to_string(sections_[static_cast<size_t>(below(static_cast<int>(sections_.size())))]);
            out_ += " >>\n";
        }
    }
    void xref_stream() {
        sections_.push_back(static_cast<int64_t>(out_.size()));
        // Now and then the type is not /XRef, so the offset leads to an ordinary object and the
        // walk finds no section there.
        out_ += num() + " 0 obj\n<< /Type " + pick({"/XRef", "/XRef", "/X"}) + " /Root " + ref();
        if (below(5) == 0) out_ += " /Encrypt 8 0 R";
        if (below(2) && sections_.size() > 1)
            out_ += " /Prev " + std::to_string(sections_[static_cast<size_t>(below(static_cast<int>(sections_.size())))]);
        out_ += " /Length 2 >>\nstream\nxx\nendstream\nendobj\n";
    }
    void object_stream() {
        std::string table, texts;
        int n = 1 + below(4);
        for (int i = 0; i < n; i++) {
            // Each pair holds a number and the offset of its text, counted from /First. It must be
            // written before the text is appended, because the size of texts at that moment is the
            // offset.
            table += num() + " " + std::to_string(texts.size()) + " ";
            texts += below(3) ? dict(0) : value(2);
            texts += pick({"\n", " ", ""});
        }
        std::string data = qtest::zlib_compress(table + texts);
        // Half of the compressed data is cut away now and then. /Length is taken from what
        // remains, so the stream's extent is right and only the decoding meets the damage.
        if (below(6) == 0) data.resize(data.size() / 2);
        // The prefix before the count gives three kinds of /N. For three objects it reads 3, 03 or
        // 93: right, right with a leading zero, or far more than the table holds.
        out_ += num() + " 0 obj\n<< /Type /ObjStm /N " + pick({"", "0", "9"}) + std::to_string(n) + " /First " +
                std::to_string(table.size()) + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
                "\nendstream\nendobj\n";
    }

    std::mt19937 &rng_;
    std::string out_;
    // Holds the start offsets of the sections written so far, classic ones and streams alike,
    // oldest first.
    std::vector<int64_t> sections_;
};

TEST(Differential, LoadPhasesAgreeWithLinearReadings) {
    std::vector<std::string> seeds = {qtest::simple_pdf(3), qtest::simple_pdf(40), xref_stream_chain(3),
                                      qtest::tree_pdf(9)};
    {
        PdfBuilder b;  // incremental update, a /Length by reference, strings and comments
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /MediaBox [0 0 9 9] /Rotate 90 >>");
        b.obj(3, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R /Resources << /X (>>) % >>\n>> >>");
        b.obj(4, "<< /Type /Page /Parent 2 0 R /CropBox [1 1 8 8] /Resources 6 0 R >>");
        b.obj(5, "<< /Length 7 0 R >>\nstream\n(3 0 obj) 12 0 obj\nendstream");
        b.obj(6, "<< /Font << >> >>");
        // The text of stream 5 is 18 bytes and its line feed makes 19, so "endstream" follows the
        // declared length directly. The number 7 in /Length has to be resolved through this
        // object, and the headers inside the text still count as objects.
        b.obj(7, "19");
        int64_t x = b.xref_trailer("/Root 1 0 R");
        b.obj(4, "<< /Type /Page /Parent 2 0 R /Rotate -90 /MediaBox [0 0 .5 7.25] >>");
        b.xref_trailer("/Root 1 0 R", x);
        seeds.push_back(b.str());
    }
    {
        PdfBuilder b;  // pages in an object stream, a cross-reference stream
        b.object_stream(10, {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                             {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /Resources << /F 1 >> >>"},
                             {3, "<< /Type /Page /Parent 2 0 R /Rotate 450 >>"},
                             {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 5 5] >>"}});
        // Object 3 is also defined in the object stream above. The definition in the file must
        // win, so its rotation is 270 and not 450 reduced to 90.
        b.obj(3, "<< /Type /Page /Parent 2 0 R /Rotate 270 >>");
        b.xref_stream(12, "/Root 1 0 R");
        seeds.push_back(b.str());
    }
    const std::vector<std::string> tokens = {
        "<<", ">>", "(", ")", "\\", "%", "[", "]", "\n", "\r", "\x0B", "\x0C", "\0"s, "\t", " obj ", "obj", " 0 ",
        "7", "endobj", "stream\n", "stream\r\n", "endstream", "trailer", "trailer\n<< /Root 2 0 R >>", "startxref",
        "startxref\n0\n", "xref\n", "/XRef", "/Prev 0", "/Root 1 0 R", "/Encrypt", "/Catalog", "/Pages 2 0 R",
        "/Kids [4 0 R]", "/Type /Pages", "/Type /Page", " 0 R ", " R", "/Length 3 0 R", "/Length 7",
        "/MediaBox [0 0 1 2]", "/CropBox [", "/Rotate 7", "/Resources << >>", "/Resources 6 0 R", "/ObjStm", "-",
        "99999999999999999999", "<3E>", "4 0 obj"};
    {
        PdfBuilder b;  // the page tree in an object stream stored without /Filter
        // The offsets follow from the texts: the catalog with its line feed takes 34 bytes and the
        // tree node 42, so the page starts at 76. Changing one of the texts means changing the
        // table.
        std::string table = "1 0 2 34 3 76 ";
        std::string texts = "<< /Type /Catalog /Pages 2 0 R >>\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\n"
                            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 50 50] >>";
        b.obj(5, "<< /Type /ObjStm /N 3 /First " + std::to_string(table.size()) + " /Length " +
                     std::to_string(table.size() + texts.size()) + " >>\nstream\n" + table + texts + "\nendstream");
        b.xref_trailer("/Root 1 0 R");
        seeds.push_back(b.str());
    }
    {
        PdfBuilder b;  // a stream that only the second capacity of the sequence holds
        b.object_stream(10, {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                             {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                             {3, "<< /Type /Page /Parent 2 0 R >>" + std::string(600000, ' ')},
                             {4, "(after)"}});
        b.xref_stream(12, "/Root 1 0 R");
        seeds.push_back(b.str());
    }
    std::mt19937 rng(20240611);
    int loaded = 0, objstm_objects = 0;
    for (int round = 0; round < 6000; round++) {
        // Mutated fixtures and random documents (the latter mutated now and
        // then too).
        std::string f = round % 2 ? seeds[static_cast<size_t>(round / 2) % seeds.size()] : RandomPdf(rng).make();
        // A fixture gets one to four edits. For a random document the division turns 0 to 3 into
        // none and 4 into one, so one in five is edited.
        int edits = round % 2 ? 1 + static_cast<int>(rng() % 4) : static_cast<int>(rng() % 5) / 4;
        for (int k = 0; k < edits && !f.empty(); k++) {
            size_t at_pos = rng() % f.size();
            switch (rng() % 5) {
                case 0: f[at_pos] = static_cast<char>(rng()); break;
                case 1: case 2: f.insert(at_pos, tokens[rng() % tokens.size()]); break;
                case 3: f.erase(at_pos, 1 + rng() % 16); break;
                default: f.resize(at_pos); break;
            }
        }
        if (f.size() < 10) continue;
        // Assertions in the loop mostly name no input, so this puts the round into the message of
        // any that fails.
        SCOPED_TRACE("round " + std::to_string(round));
        RawDoc d(f);
        // The reference readers work on the same buffer as the phases. The pointers they return
        // can then be compared directly, as long as d lives.
        const uint8_t *data = d.doc.data.get();
        const int64_t len = d.doc.len;

        load_trailer_facts(&d.doc);
        ref_load::Facts facts = ref_load::trailer_facts(data, len);
        ASSERT_EQ(d.doc.root, facts.root);
        ASSERT_EQ(d.doc.encrypted, facts.encrypted);

        load_scan_objects(&d.doc);
        load_stream_extents(&d.doc);
        load_object_ends(&d.doc);
        // The reference reading finds headers, stream extents and object ends in one go, so it can
        // be compared only after all three phases have run.
        std::vector<ref_load::Entry> scanned = ref_load::scan(data, len);
        ASSERT_EQ(d.doc.obj_count(), static_cast<int32_t>(scanned.size()));
        for (int32_t k = 0; k < d.doc.obj_count(); k++)
            ASSERT_EQ(entry_diff(d.obj(k), scanned[static_cast<size_t>(k)]), "") << "entry " << k;

        // Phases 3 to 6 again from the positions of the keyword walk, split
        // into chunks of 1 to 64 bytes (so that every keyword lies across a
        // chunk edge in some round), a third of the rounds on threads.
        RawDoc w(f);
        KeywordIndex index;
        {
            LoadOptions lo;
            // The chunk size runs from 1 to 64 over the rounds and the choice of threads repeats
            // every third round, so the two vary independently.
            lo.scan_chunk = 1 + round % 64;
            if (round % 3 == 0)
                lo.scan_run = [](int32_t count, const std::function<void(int32_t)> &task) {
                    product::run_chunks(3, count, task);
                };
            ASSERT_TRUE(load_keyword_index(w.doc, &lo, &index));
            load_trailer_facts(&w.doc, true, &index);
            ASSERT_EQ(w.doc.root, d.doc.root);
            ASSERT_EQ(w.doc.encrypted, d.doc.encrypted);
            // The reference reading has no such field, so the two ways of loading are compared
            // with each other.
            ASSERT_EQ(w.doc.encrypt_dict, d.doc.encrypt_dict);
            load_scan_objects(&w.doc, &index);
            load_stream_extents(&w.doc, &index);
            load_object_ends(&w.doc, &index);
            ASSERT_EQ(w.doc.obj_count(), static_cast<int32_t>(scanned.size()));
            // Not just the contents but the room reserved must agree: the index has to lead to the
            // same size guess as the plain scan.
            ASSERT_EQ(w.doc.objs.capacity(), d.doc.objs.capacity());
            for (int32_t k = 0; k < w.doc.obj_count(); k++) {
                ASSERT_EQ(entry_diff(w.obj(k), scanned[static_cast<size_t>(k)]), "") << "indexed entry " << k;
                ASSERT_EQ(w.obj(k).gen, d.obj(k).gen) << "indexed entry " << k;
            }
        }

        // The object streams' objects, against the plain reading of that
        // phase (capacity sequence included).
        {
            // The phase appends to the table, so the entries from before are copied first. The
            // reference reading needs them as input, and their number marks where the new objects
            // begin.
            const std::vector<ObjEntry> before(d.doc.objs.data(), d.doc.objs.data() + d.doc.obj_count());
            load_object_streams(&d.doc);
            std::vector<ref_objstm::Object> got;
            for (int32_t k = static_cast<int32_t>(before.size()); k < d.doc.obj_count(); k++)
                got.push_back({d.obj(k).num, std::string(reinterpret_cast<const char *>(d.obj(k).text),
                                                         static_cast<size_t>(d.obj(k).text_len))});
            ASSERT_TRUE(got == ref_objstm::appended_objects(data, len, before)) << "object-stream objects differ";
            objstm_objects += static_cast<int>(got.size());
        }
        std::vector<ref_load::Entry> all;
        // The list is taken before consolidation, which drops and reorders entries. Both sides
        // must start from the same full table.
        for (int32_t k = 0; k < d.doc.obj_count(); k++) all.push_back(to_ref(d.obj(k)));
        int64_t max_obj = 0;
        std::vector<ref_load::Entry> kept = ref_load::consolidate(data, len, all, &max_obj);
        load_consolidate(&d.doc);
        ASSERT_EQ(d.doc.max_obj, max_obj);
        ASSERT_EQ(d.doc.obj_count(), static_cast<int32_t>(kept.size()));
        for (int32_t k = 0; k < d.doc.obj_count(); k++)
            ASSERT_EQ(entry_diff(d.obj(k), kept[static_cast<size_t>(k)]), "") << "kept " << k;
        // The same from the keyword walk's lists.
        load_object_streams(&w.doc, nullptr, &index);
        load_consolidate(&w.doc, &index);
        ASSERT_EQ(w.doc.max_obj, max_obj);
        ASSERT_EQ(w.doc.obj_count(), static_cast<int32_t>(kept.size()));
        for (int32_t k = 0; k < w.doc.obj_count(); k++) {
            // Texts lie in this record's own buffers: compared by content.
            const ref_load::Entry &want = kept[static_cast<size_t>(k)];
            std::string diff = entry_diff(w.obj(k), want);
            // Only a difference in the text pointer may be excused, and only if the bytes are
            // equal. The lengths are known to agree at this point, so reading text_len bytes from
            // both is in order.
            if (diff == "text" && w.obj(k).text != nullptr && want.text != nullptr &&
                std::memcmp(w.obj(k).text, want.text, static_cast<size_t>(want.text_len)) == 0)
                diff.clear();
            ASSERT_EQ(diff, "") << "indexed kept " << k;
        }

        g_err[0] = '\0';
        // Restates the load checks from the reference results alone: the highest number may not
        // exceed the file length or 8388608, an object must be left, and the document must not be
        // encrypted. A 100-byte file whose highest object is 101 fails.
        bool checks_pass = max_obj <= std::min<int64_t>(len, 8388608) && !kept.empty() && facts.encrypted == 0;
        ASSERT_EQ(load_checks("m.pdf", &d.doc), checks_pass ? 0 : -1);
        if (!checks_pass) continue;

        ref_load::PageTree tree{data, len, kept, max_obj, {}, {}, -1};
        ref_load::TreeResult want = tree.run(facts.root);
        int rc = load_page_tree("m.pdf", &d.doc);
        // The chosen catalog is compared before the result is looked at, so it must agree in
        // documents whose page tree fails too.
        ASSERT_EQ(d.doc.catalog, tree.catalog);
        {
            // The message is set aside because the second load reports into the same buffer. It is
            // then cleared, so the two loads can match only if the second one writes the same text
            // itself.
            std::string message = g_err;
            g_err[0] = '\0';
            ASSERT_EQ(load_checks("m.pdf", &w.doc), 0);
            ASSERT_EQ(load_page_tree("m.pdf", &w.doc, &index), rc);
            ASSERT_EQ(w.doc.catalog, tree.catalog);
            ASSERT_STREQ(g_err, message.c_str());
            ASSERT_EQ(w.doc.page_count(), d.doc.page_count());
            for (int32_t k = 0; k < w.doc.page_count(); k++)
                ASSERT_EQ(page_diff(w.doc.pages[k], tree.pages[static_cast<size_t>(k)]), "") << "indexed page " << k;
        }
        // The position in this array is the numeric value of the reference result, with success
        // first. A change to the order of that enumeration has to be made here as well.
        const char *messages[] = {"", "Catalog has no /Pages reference in 'm.pdf'",
                                  ("Page tree uses inline page dictionaries in /Kids \xE2\x80\x94 pages must be "
                                   "indirect objects in 'm.pdf'"),
                                  "Could not resolve page tree or document has 0 pages in 'm.pdf'"};
        ASSERT_EQ(rc, want == ref_load::TreeResult::ok ? 0 : -1);
        if (rc < 0) {
            ASSERT_STREQ(g_err, messages[static_cast<int>(want)]);
            continue;
        }
        loaded++;
        ASSERT_EQ(d.doc.page_count(), static_cast<int32_t>(tree.pages.size()));
        for (int32_t k = 0; k < d.doc.page_count(); k++)
            ASSERT_EQ(page_diff(d.doc.pages[k], tree.pages[static_cast<size_t>(k)]), "") << "page " << k;
    }
    // These minimums keep the comparison meaningful. If the random files stopped reaching the page
    // walk or the object streams, the rounds would still pass with little compared.
    EXPECT_GT(loaded, 600);  // many inputs still reach the page walk
    EXPECT_GT(objstm_objects, 1000);  // and many object-stream objects are compared
}

// ---------------------------------------------------------------------------
// Files written by independent producers: the page count agrees with
// qpdf --show-npages.

int qpdf_pages(const std::string &path) {
    std::string out;
    // A failed run gives -1 and output that is not a number gives 0. Callers require a positive
    // count, so both are caught before the count is compared with anything.
    if (qtest::run_command("qpdf --show-npages " + qtest::shell_quote(path), &out) != 0) return -1;
    return std::atoi(out.c_str());
}

TEST(Producers, PageCountAgreesWithQpdf) {
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("gs");
    qtest::TempDir dir;
    std::vector<std::pair<std::string, std::string>> fixtures;
    fixtures.emplace_back("simple3", qtest::simple_pdf(3));
    fixtures.emplace_back("simple65", qtest::simple_pdf(65));
    fixtures.emplace_back("inherited", doc_of({
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 3 /MediaBox [0 0 300 400] /Resources << >> >>"},
        {3, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 /CropBox [10 10 200 200] /Rotate 90 >>"},
        {4, "<< /Type /Page /Parent 3 0 R /Contents 7 0 R >>"},
        {5, "<< /Type /Page /Parent 3 0 R /Rotate 450 /Contents 7 0 R >>"},
        {6, "<< /Type /Page /Parent 2 0 R /Contents 7 0 R >>"},
        {7, "<< /Length 0 >>\nstream\n\nendstream"},
    }));
    {
        PdfBuilder b;  // an incremental update adding a page
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>");
        b.obj(3, "<< /Type /Page /Parent 2 0 R >>");
        int64_t x = b.xref_trailer("/Root 1 0 R");
        // The update redefines the tree node with a second kid, so a reader that used the first
        // definition would count 1 page instead of 2.
        b.obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] >>");
        b.obj(4, "<< /Type /Page /Parent 2 0 R >>");
        b.xref_trailer("/Root 1 0 R", x);
        fixtures.emplace_back("incremental", b.str());
    }
    // IN and OUT are placeholders that fill_command replaces with the two paths, so a rewrite can
    // be added here without touching the loop. The number of checks expected at the end changes
    // with it.
    const std::vector<std::pair<std::string, std::string>> rewrites = {
        {"nos", "qpdf --object-streams=disable IN OUT"},
        {"qdf", "qpdf --qdf --object-streams=disable IN OUT"},
        {"lin", "qpdf --linearize IN OUT"},
        // Newer Ghostscript writes object streams and cross-reference streams
        // by default; these switches keep classic objects (older versions
        // ignore them).
        {"gs", "gs -q -sDEVICE=pdfwrite -dCompressPages=false -dWriteObjStms=false -dWriteXRefStm=false "
               "-dNOPAUSE -dBATCH -sOutputFile=OUT IN"},
    };
    int checked = 0;
    for (const auto &[name, bytes] : fixtures) {
        std::string in = dir.file(name + ".pdf");
        qtest::write_file(in, bytes);
        // The reference is qpdf's own count of the fixture, taken before any rewriting. The loader
        // is first compared on the original file.
        int want = qpdf_pages(in);
        ASSERT_GT(want, 0) << name;
        EXPECT_EQ(quirecut_page_count(in.c_str()), want) << name << ": " << quirecut_last_error();
        for (const auto &[tag, tmpl] : rewrites) {
            std::string out = dir.file(name + "." + tag + ".pdf");
            std::string cmd = qtest::fill_command(tmpl, in, out);
            std::string log;
            int status = qtest::run_command(cmd, &log);
            ASSERT_TRUE(status == 0 || (tag != "gs" && status == 3)) << cmd << "\n" << log;  // qpdf 3: warnings
            std::string produced = qtest::read_file(out);
            // Confirms that the rewritten file has the intended form with plain objects. Without
            // this check, a change in a tool's defaults would quietly turn the test into one of
            // object streams.
            ASSERT_EQ(produced.find("/ObjStm"), std::string::npos) << name << "." << tag;
            int n = qpdf_pages(out);
            ASSERT_GT(n, 0) << name << "." << tag;
            // The producer's output is counted by qpdf and compared with the original first. A
            // rewrite that changes the number of pages is thus told apart from a loader that
            // miscounts.
            EXPECT_EQ(n, want) << name << "." << tag;
            EXPECT_EQ(quirecut_page_count(out.c_str()), n) << name << "." << tag << ": " << quirecut_last_error();
            checked++;
        }
    }
    // Four fixtures times four rewrites make 16, so the test cannot pass with a combination left
    // out.
    EXPECT_EQ(checked, 16);
}

}  // namespace
