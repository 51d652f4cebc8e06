// Outputs assembled from several documents (quirecut_doc_assemble) and the
// page text's rotation words (quirecut_parse_pages_rotated): inputs as real
// producers write them (object streams, encryption, plain, a form with an
// outline), judged by qpdf --check, pdfinfo and page renderings against the
// source pages; /Rotate judged against the source page rotated by qpdf;
// objects shared by a document listed twice. The tool's extract, collate
// and batch extract with --rotate, against qpdf's --rotate of the same
// pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string_view>
#include <iterator>
#include <string>
#include <vector>

#include "docdata_fixture.hpp"
#include "oracles.hpp"
#include "pdf_builder.hpp"
#include "sample_data.hpp"
#include "quirecut_doc.h"

namespace {

// Owns one document handle and frees it at scope end. The default copy would carry the same
// pointer and free it twice, so a Handle stays a plain local and is passed on by its pointer.
struct Handle {
    quirecut_doc *h = quirecut_doc_new();
    ~Handle() { quirecut_doc_free(h); }
    // Lets a Handle go straight into the C calls and into open and item, which take the raw
    // pointer; ownership stays with the Handle.
    operator quirecut_doc *() const { return h; }
};

// ASSERT_EQ returns only from this helper. After a failed open the calling test is marked failed
// but runs on with an unopened handle, unless it checks for that itself. A null password is passed
// on as it is.
void open(quirecut_doc *h, const std::string &path, const char *password = nullptr) {
    quirecut_open_options o;
    quirecut_open_options_init(&o);
    o.password = password;
    ASSERT_EQ(quirecut_doc_open_file(h, path.c_str(), &o), QUIRECUT_OK) << quirecut_doc_error(h);
}

// The item borrows its arrays: it keeps pages.data() and rotations->data(), not copies. The
// vectors must therefore outlive the assemble call that reads them. A braced list written inside
// that call's own expression lives just long enough; one bound in an earlier statement would not.
quirecut_assemble_item item(quirecut_doc *h, const std::vector<int32_t> &pages, int32_t rotation = 0,
                            const std::vector<int32_t> *rotations = nullptr) {
    quirecut_assemble_item it{};
    it.doc = h;
    it.pages = pages.data();
    it.count = pages.size();
    it.rotation = rotation;
    // The struct has one count, for the pages, so a rotations vector needs as many entries as
    // pages. Null leaves the single rotation to apply to the whole item.
    it.rotations = rotations != nullptr ? rotations->data() : nullptr;
    return it;
}

// The assembled output in memory; empty (with a test failure) when it fails.
std::string assemble(quirecut_doc *status, const std::vector<quirecut_assemble_item> &items,
                     const quirecut_write_options *o = nullptr) {
    // Zeroing the target makes data null before the call, which is what the null test below relies
    // on when the call fails.
    quirecut_target t{};
    t.kind = QUIRECUT_TO_MEMORY;
    // EXPECT rather than ASSERT, because ASSERT's bare return does not compile in a function that
    // returns a string. The status handle supplies the error text and need not be one of the
    // items' documents.
    EXPECT_EQ(quirecut_doc_assemble(status, items.data(), items.size(), o, &t), QUIRECUT_OK)
        << quirecut_doc_error(status);
    // The bytes are copied by pointer and size, since a PDF holds zero bytes, and copied before
    // the buffer is freed. Building a string from a null pointer would be undefined, hence the
    // test.
    std::string s = t.data != nullptr ? std::string(static_cast<const char *>(t.data), t.size) : std::string();
    quirecut_free(t.data);
    return s;
}

// The inputs: A with object streams and inherited attributes (qpdf
// --object-streams=generate of tree_pdf), B encrypted with AES-256 (user
// password "u"), C plain with another page size, D with a form, an outline,
// links and page labels (rich_pdf). B's plain source renders as B does.
struct Inputs {
    // Must stay the first member: members are initialised in declaration order, and the paths
    // below call dir.file.
    qtest::TempDir dir;
    std::string a = dir.file("a.pdf"), b = dir.file("b.pdf"), b_plain = dir.file("b-plain.pdf"),
                c = dir.file("c.pdf"), d = dir.file("d.pdf");
    // A constructor cannot use ASSERT, so success is kept here and each test that builds an Inputs
    // asserts it before opening the files.
    bool made = false;
    Inputs() {
        qtest::write_file(dir.file("a-src.pdf"), qtest::tree_pdf(9));
        // Kept next to the encrypted copy because the renderings are compared by path alone, with
        // no way to hand over a password.
        qtest::write_file(b_plain, qtest::simple_pdf(6));
        qtest::write_file(c, qtest::simple_pdf(4, "[0 0 300 400]"));
        qtest::write_file(d, qtest::rich_pdf(8));
        // The && chain skips the encryption when the first qpdf run fails, so made is true only if
        // both commands returned 0.
        made = qtest::run_command("qpdf --object-streams=generate " + qtest::shell_quote(dir.file("a-src.pdf")) + " " +
                                  qtest::shell_quote(a)) == 0 &&
               qtest::run_command("qpdf --encrypt u o 256 -- " + qtest::shell_quote(b_plain) + " " +
                                  qtest::shell_quote(b)) == 0;
    }
};

// Per page, pdfinfo's size and rotation lines ("size:  200 x 300 pts",
// "rot:   90").
std::vector<std::string> page_geometry(const std::string &path) {
    std::string info;
    // The page range makes pdfinfo print its size and rotation lines per page, with the page
    // number in them. The end of 100000 simply lies past the last page of these small files.
    qtest::run_command("pdfinfo -f 1 -l 100000 " + qtest::shell_quote(path), &info);
    std::vector<std::string> pages;
    // Walks the output line by line. Text after the last newline is not looked at, and empty
    // output gives an empty vector, which the caller's count check then reports.
    for (size_t at = 0, nl; (nl = info.find('\n', at)) != std::string::npos; at = nl + 1) {
        const std::string line = info.substr(at, nl - at);
        // The space in "Page " keeps the "Pages:" total out.
        if (line.rfind("Page ", 0) != 0 || line.find(':') == std::string::npos) continue;
        // strtoul skips the padding before the number and gives 0 when a word follows instead, so
        // a line such as "Page size:" is dropped by the next test.
        const size_t n = std::strtoul(line.c_str() + 5, nullptr, 10);
        if (n == 0) continue;
        // Pages count from 1 and the vector from 0. It grows when a page's first line comes up;
        // the page's further lines are appended to the same entry.
        if (pages.size() < n) pages.resize(n);
        // Cuts off the page number, so "Page    3 rot:   90" becomes "rot:   90;". Without that,
        // page 3 of an output could never equal page 7 of its source.
        pages[n - 1] += line.substr(line.find_first_not_of("0123456789 ", 5)) + ";";
    }
    return pages;
}

// Page j of the output renders as sources[j] (a file and page), and has
// its size and rotation as pdfinfo reads them.
void expect_pages_render_as(const std::string &out, const std::vector<std::pair<std::string, int>> &sources) {
    // The page numbers in sources count from 1. The ASSERTs in this function end only the
    // function, not the test that called it.
    const auto outs = qtest::render_pages(out);
    ASSERT_EQ(outs.size(), sources.size()) << out;
    // Each distinct file is listed once, so a source that supplies many pages is rendered once.
    // The position in this list is the index into both ins and want, so those two have to be
    // filled in the same order.
    std::vector<std::string> files;
    for (const auto &s : sources)
        if (std::find(files.begin(), files.end(), s.first) == files.end()) files.push_back(s.first);
    const auto ins = qtest::render_files(files);
    for (size_t j = 0; j < sources.size(); j++) {
        const size_t f = static_cast<size_t>(std::find(files.begin(), files.end(), sources[j].first) - files.begin());
        // Guards the index in the next statement: a source with fewer rendered pages than expected
        // fails here instead of being read past its end.
        ASSERT_LE(static_cast<size_t>(sources[j].second), ins[f].size()) << sources[j].first;
        EXPECT_TRUE(outs[j] == ins[f][static_cast<size_t>(sources[j].second - 1)])
            << "page " << j + 1 << " differs from " << sources[j].first << " page " << sources[j].second;
    }
    // The pictures alone cannot tell a page turned by /Rotate from one drawn that way in a turned
    // box, so the size and rotation are compared as well.
    if (!qtest::have_tool_or_fail("pdfinfo")) return;
    const std::vector<std::string> got = page_geometry(out);
    ASSERT_EQ(got.size(), sources.size()) << out;
    std::vector<std::vector<std::string>> want;
    for (const std::string &f : files) want.push_back(page_geometry(f));
    for (size_t j = 0; j < sources.size(); j++) {
        const size_t f = static_cast<size_t>(std::find(files.begin(), files.end(), sources[j].first) - files.begin());
        // The entries hold the size and rotation without the page number, so the output's page j
        // compares directly with a differently numbered source page.
        EXPECT_EQ(got[j], want[f][static_cast<size_t>(sources[j].second - 1)]) << "page " << j + 1;
    }
}

TEST(AssembleInputs, ThreeProducersIntoOneFileRenderLikeTheirPages) {
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("pdftoppm");
    QC_NEED_TOOL("pdfinfo");
    Inputs in;
    ASSERT_TRUE(in.made);
    Handle a, b, c, d;
    open(a, in.a);
    open(b, in.b, "u");
    open(c, in.c);
    open(d, in.d);
    // A comes back as a separate item after C, so its objects are needed again once other
    // documents' pages have been placed. The lists hold 3 + 2 + 4 + 1 + 4 = 14 pages, the count
    // looked for in pdfinfo's output below. Being named vectors, they outlive the items that point
    // into them.
    const std::vector<int32_t> pa{1, 2, 5}, pb{6, 1}, pc{1, 2, 3, 4}, pa2{7}, pd{8, 1, 3, 4};
    quirecut_write_options o;
    quirecut_write_options_init(&o);
    for (int objstm : {QUIRECUT_OBJSTM_PRESERVE, QUIRECUT_OBJSTM_DISABLE, QUIRECUT_OBJSTM_GENERATE}) {
        SCOPED_TRACE(objstm);
        o.object_streams = objstm;
        // The status handle c is also one of the inputs, so one document serves in both roles
        // here.
        const std::string bytes = assemble(c, {item(a, pa), item(b, pb), item(c, pc), item(a, pa2), item(d, pd)}, &o);
        const std::string out = in.dir.file("out.pdf");
        qtest::write_file(out, bytes);
        EXPECT_EQ(qtest::qpdf_check_files({out}), "");
        std::string info;
        EXPECT_EQ(qtest::run_command("pdfinfo " + qtest::shell_quote(out), &info), 0) << info;
        EXPECT_NE(info.find("Pages:           14\n"), std::string::npos) << info;
        // One encrypted input does not make the output encrypted: B was opened with its password,
        // and its pages are written in the clear with the others.
        EXPECT_NE(info.find("Encrypted:       no\n"), std::string::npos) << info;
        // Object streams under preserve: A has them.
        EXPECT_EQ(bytes.find("/Type/ObjStm") != std::string::npos, objstm != QUIRECUT_OBJSTM_DISABLE);
        // B's pages are compared with the unencrypted source they were made from, since the
        // renderer is given only a path. The list follows the items in order: A 1, 2, 5, then B 6,
        // 1, and so on.
        expect_pages_render_as(out, {{in.a, 1}, {in.a, 2}, {in.a, 5}, {in.b_plain, 6}, {in.b_plain, 1},
                                     {in.c, 1}, {in.c, 2}, {in.c, 3}, {in.c, 4}, {in.a, 7},
                                     {in.d, 8}, {in.d, 1}, {in.d, 3}, {in.d, 4}});
    }
}

TEST(AssembleInputs, OneItemIsTheBareExtractByteForByte) {
    Inputs in;
    ASSERT_TRUE(in.made);
    Handle a, b;
    open(a, in.a);
    open(b, in.b, "u");
    quirecut_write_options o;
    quirecut_write_options_init(&o);
    // The extract is made without document data so that it matches what assemble writes by
    // default: the calls below pass no options at all.
    o.document_data = 0;
    // The raw pointers are listed on purpose. A list {a, b} would hold copies of the Handles, and
    // their destructors would free both documents when the loop ends, and again at the end of the
    // test.
    for (quirecut_doc *h : {a.h, b.h}) {
        // Out of order, so that an output which sorted the pages would differ.
        const std::vector<int32_t> pages{3, 1, 2};
        quirecut_target t{};
        t.kind = QUIRECUT_TO_MEMORY;
        // ASSERT, because the next line builds a string from t.data and needs it to be non-null.
        ASSERT_EQ(quirecut_doc_extract(h, pages.data(), pages.size(), &o, &t), QUIRECUT_OK);
        const std::string extract(static_cast<const char *>(t.data), t.size);
        quirecut_free(t.data);
        EXPECT_EQ(assemble(h, {item(h, pages)}), extract);
        // Split over two items of the same document: the same file.
        EXPECT_EQ(assemble(h, {item(h, {3}), item(h, {1, 2})}), extract);
    }
}

TEST(AssembleInputs, ADocumentListedTwiceSharesItsObjects) {
    QC_NEED_TOOL("qpdf");
    // Pages sharing one large font program: written once however listed.
    qtest::PdfBuilder pb;
    pb.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // The resources stand on the page tree node, so both pages inherit the same reference to the
    // image, object 3.
    pb.obj(2, "<< /Type /Pages /Kids [4 0 R 6 0 R] /Count 2 /MediaBox [0 0 200 200] "
              "/Resources << /XObject << /Im 3 0 R >> >> >>");
    // 64 x 64 pixels at 8 bits of gray make exactly the 4096 bytes supplied. Random bytes hardly
    // compress, so a second copy of the image would show clearly in the size of the output.
    pb.stream(3, "/Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceGray /BitsPerComponent 8",
              qtest::random_bytes(4096, 7));
    pb.obj(4, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>");
    pb.stream(5, "", "q 100 0 0 100 10 10 cm /Im Do Q");
    pb.obj(6, "<< /Type /Page /Parent 2 0 R /Contents 7 0 R >>");
    pb.stream(7, "", "q 50 0 0 50 80 80 cm /Im Do Q");
    pb.xref_trailer("/Root 1 0 R");
    qtest::TempDir dir;
    const std::string path = dir.file("img.pdf");
    qtest::write_file(path, pb.str());
    // Two separate handles on one path: the sharing has to come from recognising the same file,
    // not from comparing handle pointers.
    Handle h1, h2;
    open(h1, path);
    open(h2, path);
    const std::string one = assemble(h1, {item(h1, {1})});
    const std::string same_handle = assemble(h1, {item(h1, {1}), item(h1, {2})});
    const std::string two_handles = assemble(h1, {item(h1, {1}), item(h2, {2})});
    EXPECT_EQ(same_handle, two_handles);
    // The bound lies between one image and two. Were the one-page file 4,800 bytes, the limit
    // would be 7,552: a second page adds only a few hundred bytes to 4,800, while a second image
    // adds 4,096 more and goes past it.
    EXPECT_LT(two_handles.size(), 2 * one.size() - 2048);
    const std::string out = dir.file("out.pdf");
    qtest::write_file(out, two_handles);
    EXPECT_EQ(qtest::qpdf_check_files({out}), "");
    // The image, as pikepdf counts the file's objects.
    std::string images;
    // Counts the image objects directly, since the size bound shows only that the output is small
    // enough. Python's print ends the number with a newline, hence "1\n" below.
    qtest::run_command("/usr/bin/python3 -c " +
                           qtest::shell_quote("import pikepdf, sys\n"
                                              "p = pikepdf.open(sys.argv[1])\n"
                                              "print(sum(1 for o in p.objects if isinstance(o, pikepdf.Stream) "
                                              "and o.get('/Subtype') == '/Image'))") +
                           " " + qtest::shell_quote(out),
                       &images);
    EXPECT_EQ(images, "1\n");
}

// Rotations against qpdf's --rotate of the same page (absolute without a
// sign, relative with one), rendered.
TEST(AssembleInputs, RotationIsThePagesRotateResolvedAndTurned) {
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("pdftoppm");
    Inputs in;
    ASSERT_TRUE(in.made);
    // tree_pdf: pages 5-8 inherit /Rotate 90, page 5 has its own 180, page 10
    // its own 180 too; pages 1-4 none.
    struct Case {
        // A plain value is added to the page's own or inherited /Rotate; one made with
        // QUIRECUT_ROTATE_TO replaces it.
        int32_t page, rotation;
        const char *qpdf;  // --rotate for the same page
        // The sum is taken modulo 360. Page 6 inherits 90, so +90 gives 180 and -90 gives 0; page
        // 8 with +270 reaches 360, which is 0 again; page 3 has none, so -270 gives 90. A result
        // of 0 is expected as a missing key, shown as -1, not as a written 0.
        int written;       // the /Rotate the output page carries, -1 none
    } cases[] = {
        {1, 90, "+90", 90},   {6, 90, "+90", 180},  {6, -90, "-90", -1},           {5, 180, "+180", -1},
        {5, -90, "-90", 90},  {7, QUIRECUT_ROTATE_TO(0), "0", -1}, {2, QUIRECUT_ROTATE_TO(270), "270", 270},
        {8, 270, "+270", -1}, {3, -270, "-270", 90},
    };
    Handle a;
    open(a, in.a);
    // Parallel vectors: entry i of each belongs to case i, and the output's page i + 1 is that
    // case. Pages 5 and 6 occur twice with different turns, so each occurrence needs a /Rotate of
    // its own.
    std::vector<int32_t> pages, rotations;
    for (const Case &k : cases) {
        pages.push_back(k.page);
        rotations.push_back(k.rotation);
    }
    const std::string out = in.dir.file("rot.pdf");
    qtest::write_file(out, assemble(a, {item(a, pages, 0, &rotations)}));
    EXPECT_EQ(qtest::qpdf_check_files({out}), "");
    std::vector<std::pair<std::string, int>> sources;
    for (size_t i = 0; i < std::size(cases); i++) {
        const std::string ref = in.dir.file("ref" + std::to_string(i) + ".pdf");
        // The "." stands for qpdf's main input, here A. After --pages the chosen page is the only
        // one left, so --rotate addresses it as page 1 whatever its number was in A.
        ASSERT_EQ(qtest::run_command("qpdf " + qtest::shell_quote(in.a) + " --pages . " +
                                     std::to_string(cases[i].page) + " -- --rotate=" + cases[i].qpdf + ":1 " +
                                     qtest::shell_quote(ref)),
                  0);
        sources.emplace_back(ref, 1);
    }
    expect_pages_render_as(out, sources);
    // The /Rotate written, as qpdf reads the pages.
    std::string rotates;
    // The renderings cannot tell a missing /Rotate from one of 0, so the key itself is read, with
    // -1 where the page has none.
    ASSERT_EQ(qtest::run_command("/usr/bin/python3 -c " +
                                     qtest::shell_quote("import pikepdf, sys\n"
                                                        "p = pikepdf.open(sys.argv[1])\n"
                                                        "print(' '.join(str(int(pg.obj.get('/Rotate', -1))) for pg in p.pages))") +
                                     " " + qtest::shell_quote(out),
                                 &rotates),
              0)
        << rotates;
    // Joined with spaces as the script prints them: for these cases "90 180 -1 -1 90 -1 270 -1
    // 90".
    std::string want;
    for (const Case &k : cases) want += (want.empty() ? "" : " ") + std::to_string(k.written);
    EXPECT_EQ(rotates.substr(0, rotates.find('\n')), want);
}

TEST(AssembleInputs, RefusesWhatItCannotWrite) {
    Inputs in;
    ASSERT_TRUE(in.made);
    // The handle named empty is never opened. It serves both as an input without a document and as
    // the status handle that receives the error texts.
    Handle a, b, empty;
    open(a, in.a);
    open(b, in.b, "u");
    // Page 10 is past the end of B, which has 6 pages. Both vectors are named because the items in
    // the table keep pointers into them.
    const std::vector<int32_t> ok{1}, past{10};
    quirecut_target t{};
    t.kind = QUIRECUT_TO_MEMORY;
    // Messages count items from 1, so the second item is "input 2". A rotation must be a quarter
    // turn short of a full circle: 45 and 360 are both refused, and an absolute one may be neither
    // negative nor 360. The message field is only a part of the text looked for.
    struct Case {
        std::vector<quirecut_assemble_item> items;
        quirecut_status status;
        const char *message;
    } cases[] = {
        {{item(a, ok), item(b, past)}, QUIRECUT_E_BAD_PAGE, "Page 10 of input 2 is out of range (document has 6 pages)"},
        {{item(a, ok), item(empty, ok)}, QUIRECUT_E_BAD_ARGUMENT, "Item 2 has no open document"},
        {{item(a, ok, 45)}, QUIRECUT_E_BAD_ARGUMENT, "Rotation 45 of input 1"},
        {{item(a, ok, 360)}, QUIRECUT_E_BAD_ARGUMENT, "Rotation 360 of input 1"},
        {{item(a, ok, QUIRECUT_ROTATE_TO(-90))}, QUIRECUT_E_BAD_ARGUMENT, "of input 1"},
        {{item(a, ok, QUIRECUT_ROTATE_TO(360))}, QUIRECUT_E_BAD_ARGUMENT, "of input 1"},
        {{item(a, {})}, QUIRECUT_E_BAD_PAGE, "No pages selected"},
    };
    for (const Case &k : cases) {
        // The same target is used for all cases, which works because a refused call leaves data
        // null, as checked below; there is then nothing to free.
        EXPECT_EQ(quirecut_doc_assemble(empty, k.items.data(), k.items.size(), nullptr, &t), k.status);
        EXPECT_NE(std::string(quirecut_doc_error(empty)).find(k.message), std::string::npos) << quirecut_doc_error(empty);
        EXPECT_EQ(t.data, nullptr);
    }
    // With no status handle there is nowhere to put an error text, so the return code alone is
    // checked.
    EXPECT_EQ(quirecut_doc_assemble(nullptr, cases[0].items.data(), 1, nullptr, &t), QUIRECUT_E_BAD_ARGUMENT);
    // Any input as the output path is refused before the work, the second
    // as the first; the file is untouched.
    const std::string before = qtest::read_file(in.b);
    const std::vector<quirecut_assemble_item> items{item(a, ok), item(b, ok)};
    for (const std::string &path : {in.a, in.b}) {
        quirecut_target p{};
        p.kind = QUIRECUT_TO_PATH;
        p.path = path.c_str();
        EXPECT_EQ(quirecut_doc_assemble(empty, items.data(), items.size(), nullptr, &p), QUIRECUT_E_EXISTS)
            << quirecut_doc_error(empty);
    }
    EXPECT_EQ(qtest::read_file(in.b), before);
    quirecut_write_options o;
    quirecut_write_options_init(&o);
    // These items were valid up to here, and the target is the memory one, so the refusal can only
    // come from this option.
    o.full = 1;
    EXPECT_EQ(quirecut_doc_assemble(empty, items.data(), items.size(), &o, &t), QUIRECUT_E_BAD_ARGUMENT);
}

TEST(PageTextRotation, SuffixesGiveARotationPerPage) {
    // The marker is added to an angle to make it absolute: R + 90 sets 90, while a bare 90 turns
    // by 90. R alone sets 0, which differs from 0, no rotation.
    constexpr int32_t R = QUIRECUT_ROTATE_ABSOLUTE;
    struct Case {
        const char *text;
        // Compass words are absolute (north 0, east 90, south 180, west 270); left, right and down
        // turn by -90, 90 and 180. The word covers its whole range. With 6 pages z is 6, and r2-r1
        // is 5-6, of which even leaves 6. An exclusion takes pages out of the group before it, so
        // "1-6east,x2-5" leaves 1 and 6 still turned; at the start it takes them from the whole
        // document.
        std::vector<int32_t> pages, rotations;
    } cases[] = {
        {"1-3east", {1, 2, 3}, {R + 90, R + 90, R + 90}},
        {"zsouth,1", {6, 1}, {R + 180, 0}},
        {"oddleft", {1, 3, 5}, {-90, -90, -90}},
        {"2-3 right, 4down, 5WEST, 6north", {2, 3, 4, 5, 6}, {90, 90, 180, R + 270, R}},
        {"1-6east,x2-5", {1, 6}, {R + 90, R + 90}},
        {"x1,2right", {2, 3, 4, 5, 6, 2}, {0, 0, 0, 0, 0, 90}},
        {"r2-r1:evenright", {6}, {90}},
    };
    for (const Case &k : cases) {
        int32_t *pages = nullptr, *rot = nullptr;
        size_t count = 0;
        char *message = nullptr;
        // ASSERT keeps the vectors below from being built from null arrays. The one count holds
        // for both arrays.
        ASSERT_EQ(quirecut_parse_pages_rotated(k.text, 6, &pages, &rot, &count, &message), QUIRECUT_OK)
            << k.text << ": " << (message ? message : "");
        EXPECT_EQ(std::vector<int32_t>(pages, pages + count), k.pages) << k.text;
        EXPECT_EQ(std::vector<int32_t>(rot, rot + count), k.rotations) << k.text;
        // Pages and rotations are two allocations, each to be freed.
        quirecut_free(pages);
        quirecut_free(rot);
    }
    struct Bad {
        const char *text;
        const char *message;
    } bad[] = {
        {"east", "'east' names no page before 'east'"},
        {"x2east", "an exclusion takes no rotation"},
        {"1-3sideways", "is not a page"},
    };
    for (const Bad &k : bad) {
        int32_t *pages = nullptr, *rot = nullptr;
        size_t count = 0;
        char *message = nullptr;
        EXPECT_EQ(quirecut_parse_pages_rotated(k.text, 6, &pages, &rot, &count, &message), QUIRECUT_E_BAD_PAGE);
        // On failure neither array is handed out, only the message, so that is all the caller has
        // to free.
        EXPECT_EQ(pages, nullptr);
        EXPECT_EQ(rot, nullptr);
        // ASSERT, since making a std::string from a null message would be undefined.
        ASSERT_NE(message, nullptr) << k.text;
        EXPECT_NE(std::string(message).find(k.message), std::string::npos) << message;
        quirecut_free(message);
        // A page count of -1 checks the syntax alone, without a document, and then the output
        // pointers may be null. The bad texts must fail here just as they do with a known count.
        EXPECT_EQ(quirecut_parse_pages_rotated(k.text, -1, nullptr, nullptr, nullptr, nullptr), QUIRECUT_E_BAD_PAGE);
    }
    // The plain parser refuses a rotation, with the syntax check too.
    int32_t *pages = nullptr;
    size_t count = 0;
    char *message = nullptr;
    EXPECT_EQ(quirecut_parse_pages("1-5east", 6, &pages, &count, &message), QUIRECUT_E_BAD_PAGE);
    ASSERT_NE(message, nullptr);
    // Compared whole, unlike the messages above, so a change of wording has to be made here too.
    EXPECT_STREQ(message, "'1-5east' turns pages ('east'), which this command does not do: give the pages alone");
    quirecut_free(message);
    EXPECT_EQ(quirecut_parse_pages("zsouth", -1, nullptr, nullptr, nullptr), QUIRECUT_E_BAD_PAGE);
    // The same text is well formed for the parser that takes rotations: z needs no page count as
    // long as only the syntax is checked.
    EXPECT_EQ(quirecut_parse_pages_rotated("zsouth", -1, nullptr, nullptr, nullptr, nullptr), QUIRECUT_OK);
}

// ---------------------------------------------------------------------------
// The tool: extract with several inputs, collate

// The strings joined, built by appending: GCC 12 warns falsely
// (-Wrestrict) about "literal" + std::string.
std::string cat(std::initializer_list<std::string_view> parts) {
    std::string s;
    // The views may point at temporaries such as a shell_quote result. Those live until the
    // caller's full expression ends, and the returned string owns its copy.
    for (std::string_view p : parts) s.append(p);
    return s;
}

// The tool run on args; its exit status, with standard error in *err.
int tool(const std::vector<std::string> &args, std::string *err = nullptr) {
    std::string cmd = qtest::shell_quote(QUIRECUT_TOOL);
    for (const std::string &a : args) {
        cmd += ' ';
        // Quoting each argument separately keeps paths, braces and empty strings as single words
        // when the shell reads the command.
        cmd += qtest::shell_quote(a);
    }
    std::string out;
    // With /dev/null as standard input, a read by the tool meets the end of the file at once
    // instead of waiting for someone to type.
    const int st = qtest::run_command(cmd + " </dev/null", &out);
    if (err != nullptr) *err = out;
    return st;
}

// A document of n pages, page i showing "<word> i" (descending: "<word>
// n+1-i", as the backs of a stack scanned from its last sheet).
std::string labelled_pdf(int n, const std::string &word, bool descending = false) {
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    // Objects 1 to 3 are the catalog, page tree and font. Page i is then object 2 + 2i and its
    // content 3 + 2i: page 1 is 4 and 5, page 2 is 6 and 7. The loop below must use the same
    // numbers.
    for (int i = 1; i <= n; i++) kids += std::to_string(2 + 2 * i) + " 0 R ";
    b.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) +
                 " /MediaBox [0 0 300 200] /Resources << /Font << /F1 3 0 R >> >> >>");
    b.obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 1; i <= n; i++) {
        b.obj(2 + 2 * i, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(3 + 2 * i) + " 0 R >>");
        // The word goes into a PDF string unescaped, so it must hold no parentheses or
        // backslashes. With descending and n = 50, page 1 shows 50 and page 50 shows 1.
        b.stream(3 + 2 * i, "", "BT /F1 20 Tf 20 100 Td (" + word + " " + std::to_string(descending ? n + 1 - i : i) +
                                    ") Tj ET");
    }
    b.xref_trailer("/Root 1 0 R");
    return b.str();
}

// The text of each page by pdftotext, white space removed.
std::vector<std::string> page_words(const std::string &path) {
    std::string out;
    qtest::run_command("pdftotext " + qtest::shell_quote(path) + " -", &out);
    // pdftotext ends each page with a form feed. Starting with one string and adding one per form
    // feed leaves a surplus string after the last page, which pop_back removes. A blank page stays
    // as an empty string, and no output at all gives an empty result.
    std::vector<std::string> pages(1);
    for (char ch : out) {
        if (ch == '\f') pages.emplace_back();
        else if (ch != '\n' && ch != ' ') pages.back() += ch;
    }
    pages.pop_back();
    return pages;
}

// Builds the expected list in the form page_words returns: {"Front", 3} becomes "Front3", without
// the space the page shows.
std::vector<std::string> words(const std::vector<std::pair<std::string, int>> &list) {
    std::vector<std::string> w;
    for (const auto &[word, n] : list) w.push_back(word + std::to_string(n));
    return w;
}

TEST(AssembleTool, CollatesFrontsAndBacks) {
    QC_NEED_TOOL("pdftotext");
    QC_NEED_TOOL("qpdf");
    qtest::TempDir dir;
    const std::string fronts = dir.file("fronts.pdf"), backs = dir.file("backs.pdf"), short_backs = dir.file("sb.pdf"),
                      scanned_backs = dir.file("scanned.pdf"), out = dir.file("out.pdf");
    qtest::write_file(fronts, labelled_pdf(50, "Front"));
    qtest::write_file(backs, labelled_pdf(50, "Back"));
    qtest::write_file(short_backs, labelled_pdf(48, "Back"));
    // A simplex scan of 50 sheets: fronts 1..50, then the stack turned
    // over, backs 50..1. --backs-reversed gives every sheet's two sides in
    // turn.
    qtest::write_file(scanned_backs, labelled_pdf(50, "Back", true));
    {
        std::string err;
        // The scanned backs run from 50 down to 1 and the option reads them from the end, so sheet
        // i comes out as Front i, Back i.
        ASSERT_EQ(tool({"collate", fronts, scanned_backs, out, "--backs-reversed"}, &err), 0) << err;
        std::vector<std::pair<std::string, int>> want;
        for (int i = 1; i <= 50; i++) {
            want.emplace_back("Front", i);
            want.emplace_back("Back", i);
        }
        EXPECT_EQ(page_words(out), words(want));
        EXPECT_EQ(qtest::qpdf_check_files({out}), "");
    }
    // These backs are in ascending order. Without the option sheet i gets Back i; with it sheet 1
    // gets Back 50 and sheet i Back 51 - i. The runs share one output path, so the tool also has
    // to replace the file already there.
    for (bool reversed : {false, true}) {
        std::vector<std::string> args{"collate", fronts, backs, out};
        if (reversed) args.push_back("--backs-reversed");
        std::string err;
        ASSERT_EQ(tool(args, &err), 0) << err;
        std::vector<std::pair<std::string, int>> want;
        for (int i = 1; i <= 50; i++) {
            want.emplace_back("Front", i);
            want.emplace_back("Back", reversed ? 51 - i : i);
        }
        EXPECT_EQ(page_words(out), words(want));
        EXPECT_EQ(qtest::qpdf_check_files({out}), "");
    }
    // A count mismatch names the short file; --allow-uneven puts the rest last.
    std::string err;
    // Without --allow-uneven the mismatch is an error with status 1, and the message gives both
    // files and their counts.
    EXPECT_EQ(tool({"collate", fronts, short_backs, out}, &err), 1);
    EXPECT_NE(err.find(cat({"'", short_backs, "' has 48 pages, '", fronts, "' 50"})), std::string::npos) << err;
    // The shorter file comes first here. Its 48 pages pair up into positions 0 to 95, so 94 and 95
    // are Back48 and Front48, and the two fronts left over follow at 96 and 97, 98 pages in all.
    ASSERT_EQ(tool({"collate", short_backs, fronts, out, "--allow-uneven"}, &err), 0) << err;
    const std::vector<std::string> got = page_words(out);
    ASSERT_EQ(got.size(), 98u);
    EXPECT_EQ(got[94], "Back48");
    EXPECT_EQ(got[95], "Front48");
    EXPECT_EQ(got[96], "Front49");
    EXPECT_EQ(got[97], "Front50");
}

TEST(AssembleTool, ExtractTakesSeveralInputsWithPagesRotationsAndPasswords) {
    QC_NEED_TOOL("pdftotext");
    QC_NEED_TOOL("qpdf");
    qtest::TempDir dir;
    const std::string a = dir.file("a.pdf"), b = dir.file("b.pdf"), plain = dir.file("plain.pdf"),
                      out = dir.file("out.pdf");
    qtest::write_file(a, labelled_pdf(5, "A"));
    qtest::write_file(plain, labelled_pdf(3, "B"));
    // C: pages C 1, a blank page, C 3.
    const std::string c = dir.file("c.pdf");
    {
        qtest::PdfBuilder pb;
        pb.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        pb.obj(2, "<< /Type /Pages /Kids [4 0 R 6 0 R 8 0 R] /Count 3 /MediaBox [0 0 300 200] "
                  "/Resources << /Font << /F1 3 0 R >> >> >>");
        pb.obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        for (int i = 1; i <= 3; i++) {
            pb.obj(2 + 2 * i, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(3 + 2 * i) + " 0 R >>");
            // Page 2 gets an empty content stream, which makes it the blank page that "nonblank"
            // has to leave out.
            pb.stream(3 + 2 * i, "", i == 2 ? std::string() : "BT /F1 20 Tf 20 100 Td (C " + std::to_string(i) + ") Tj ET");
        }
        pb.xref_trailer("/Root 1 0 R");
        qtest::write_file(c, pb.str());
    }
    ASSERT_EQ(qtest::run_command(cat({"qpdf --encrypt bpw o 256 -- ", qtest::shell_quote(plain), " ", qtest::shell_quote(b)})),
              0);
    struct Case {
        // A password is given for one file as FILE:password, or alone without a file name.
        // --collate takes one page from each input in turn, --collate=2 two at a time: 5 and 4
        // from the first input, then 1 from the second. An input with no page text after it gives
        // all its pages.
        std::vector<std::string> args;
        std::vector<std::pair<std::string, int>> pages;
    } cases[] = {
        {{a, "1-2", b, "z,1", cat({"--password=", b, ":bpw"})}, {{"A", 1}, {"A", 2}, {"B", 3}, {"B", 1}}},
        {{a, b, "--password", cat({b, ":bpw"})}, {{"A", 1}, {"A", 2}, {"A", 3}, {"A", 4}, {"A", 5}, {"B", 1}, {"B", 2}, {"B", 3}}},
        {{a, "1-3", b, "--collate", "--password=bpw"}, {{"A", 1}, {"B", 1}, {"A", 2}, {"B", 2}, {"A", 3}, {"B", 3}}},
        {{a, "5,4", a, "1", "--collate=2"}, {{"A", 5}, {"A", 4}, {"A", 1}}},
        // blank and nonblank by the pages' analysis, as with one input.
        {{a, "1", c, "nonblank"}, {{"A", 1}, {"C", 1}, {"C", 3}}},
        {{c, "nonblank", "--rotate=+90:2"}, {{"C", 1}, {"C", 3}}},
        {{a, "2east"}, {{"A", 2}}},
    };
    for (const Case &k : cases) {
        std::vector<std::string> args{"extract"};
        // The output path is added after the case's own arguments, so it is the last argument that
        // is not an option, which is how the tool tells it from the inputs.
        args.insert(args.end(), k.args.begin(), k.args.end());
        args.push_back(out);  // options may stand anywhere
        std::string err;
        ASSERT_EQ(tool(args, &err), 0) << err;
        EXPECT_EQ(page_words(out), words(k.pages)) << args[1];
        EXPECT_EQ(qtest::qpdf_check_files({out}), "");
    }
    // Reads the output left by the last case, "2east", a single page turned to 90. That case must
    // stay last in the table, or this check would look at another file.
    std::string info;
    qtest::run_command("pdfinfo " + qtest::shell_quote(out), &info);
    EXPECT_NE(info.find("Page rot:        90"), std::string::npos) << info;
    // Errors: a wrong per-file password, pages after pages, OUT as an input.
    std::string err;
    // Status 1 goes with failures found while working on the files, such as a password that does
    // not open one; status 2 goes with a command line that is wrong in itself.
    EXPECT_EQ(tool({"extract", a, "1", b, "1", out, cat({"--password=", b, ":nope"})}, &err), 1);
    EXPECT_NE(err.find(b), std::string::npos) << err;
    EXPECT_EQ(tool({"extract", a, "1", "2", out}, &err), 2);
    EXPECT_NE(err.find("'2' follows the pages of"), std::string::npos) << err;
    const std::string before = qtest::read_file(a);
    // The output is the second input here, not the first. Its bytes are compared afterwards
    // because a status of 1 alone would not show that it was left intact.
    EXPECT_EQ(tool({"extract", plain, "1", a, "1", a}, &err), 1);
    EXPECT_EQ(qtest::read_file(a), before);
    // The one-input form is unchanged and still refuses what it never took.
    EXPECT_EQ(tool({"remove", a, "1east", out}, &err), 2);
    EXPECT_NE(err.find("turns pages"), std::string::npos) << err;
}

}  // namespace

namespace {

// --rotate, against qpdf's --rotate of the same pages: each command line's
// output passes qpdf --check and renders, page by page, with pdfinfo's size
// and rotation, as the file qpdf writes from the same pages and options.
// A's pages 5-8 inherit /Rotate 90 (page 5 has its own 180).
TEST(AssembleTool, RotateTurnsTheOutputsPagesAsQpdfDoes) {
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("pdftoppm");
    QC_NEED_TOOL("pdfinfo");
    Inputs in;
    ASSERT_TRUE(in.made);
    const std::string q = "qpdf";
    auto quoted = [](const std::string &p) { return qtest::shell_quote(p); };
    const std::string A = quoted(in.a), B = quoted(in.b), C = quoted(in.c), D = quoted(in.d);
    struct Case {
        // Passed unquoted, since tool quotes each argument itself.
        std::vector<std::string> args;  // after the command, before OUT
        // Goes to the shell as it stands, so the paths in it are already quoted. Where the tool's
        // page words depend on the output's length, the numbers are written out: 3 pages of A
        // collated with D's 8 make 11, so even is 2,4,6,8,10. In the third case, C's page is
        // turned by -180 twice and then set to 0.
        std::string qpdf;               // qpdf's arguments before the output
    } cases[] = {
        // One input, relative on an inherited /Rotate and absolute.
        {{"extract", in.a, "5-7", "--rotate=+90:2", "--rotate=180:3"},
         cat({"--empty --pages ", A, " 5-7 -- --rotate=+90:2 --rotate=180:3"})},
        {{"extract", in.a, "6-8", "--rotate=-90"}, cat({"--empty --pages ", A, " 6-8 -- --rotate=-90"})},
        // PAGES counts the output's pages, over several inputs; repeated
        // options apply in order, a page listed twice turns twice.
        {{"extract", in.a, "5,1", in.b, "2", in.c, "z", "--password=" + in.b + ":u", "--rotate=+90:2-3",
          "--rotate=-180:z,z,1", "--rotate=0:4"},
         cat({"--empty --pages ", A, " 5,1 ", B, " --password=u 2 ", C, " 4 -- --rotate=+90:2-3 --rotate=-180:4,4,1 "
              "--rotate=0:4"})},
        // The rotation word first, then --rotate.
        {{"extract", in.a, "1east,6,7left", in.d, "1-2", "--rotate=+90:1-3"},
         cat({"--empty --pages ", A, " 1,6,7 ", D, " 1-2 -- --rotate=90:1 --rotate=-90:3 --rotate=+90:1-3"})},
        // After collating.
        {{"extract", in.a, "1-3", in.d, "--collate", "--rotate=+270:even"},
         cat({"--empty --collate --pages ", A, " 1-3 ", D, " -- --rotate=+270:2,4,6,8,10"})},
        {{"collate", in.a, in.a, "--backs-reversed", "--rotate=+180:even", "--rotate=90:1"},
         cat({"--empty --collate --pages ", A, " 1-z ", A, " z-1 -- --rotate=+180:1-z:even --rotate=90:1"})},
    };
    const std::string out = in.dir.file("out.pdf"), ref = in.dir.file("ref.pdf");
    for (const Case &k : cases) {
        SCOPED_TRACE(k.qpdf);
        std::vector<std::string> args = k.args;
        args.push_back(out);
        std::string err;
        ASSERT_EQ(tool(args, &err), 0) << err;
        ASSERT_EQ(qtest::run_command(cat({q, " ", k.qpdf, " ", quoted(ref)}), &err), 0) << err;
        EXPECT_EQ(qtest::qpdf_check_files({out}), "");
        std::vector<std::pair<std::string, int>> sources;
        // The expected page count is taken from qpdf's file, and expect_pages_render_as holds the
        // tool's output to it.
        const size_t n = qtest::render_pages(ref).size();
        // With no reference pages the comparison would have an empty list of sources and check no
        // page at all.
        ASSERT_GT(n, 0u);
        for (size_t j = 1; j <= n; j++) sources.emplace_back(ref, static_cast<int>(j));
        expect_pages_render_as(out, sources);
    }
    // batch extract takes it too, over each output's pages.
    const std::string root = in.dir.file("batch");
    std::string err;
    // The name pattern turns a.pdf into a.pdf under the output directory, which is where the next
    // check looks for it.
    ASSERT_EQ(tool({"batch", "extract", "5-6", "--rotate=+90:2", "--out", root, "--name", "{stem}.pdf", in.a}, &err), 0)
        << err;
    ASSERT_EQ(qtest::run_command(cat({q, " --empty --pages ", A, " 5-6 -- --rotate=+90:2 ", quoted(ref)}), &err), 0);
    expect_pages_render_as(root + "/a.pdf", {{ref, 1}, {ref, 2}});
}

TEST(AssembleTool, RotateRefusesWhatItCannotDo) {
    qtest::TempDir dir;
    const std::string a = dir.file("a.pdf"), out = dir.file("out.pdf");
    qtest::write_file(a, labelled_pdf(3, "A"));
    struct Case {
        std::vector<std::string> args;
        // 2 where the command line can be refused without knowing any page count, 1 where the
        // count decides. Page 3 is well formed in --rotate=+90:3, but extracting 1-2 gives only 2
        // pages; collating the 3-page file with itself gives 6, so page 7 is too far.
        int status;
        const char *message;
    } cases[] = {
        {{"extract", a, "1-2", out, "--rotate=45"}, 2, "--rotate=45: the angle must be 0, 90, 180 or 270"},
        {{"extract", a, "1-2", out, "--rotate=+360"}, 2, "the angle must be 0, 90, 180 or 270"},
        {{"extract", a, "1-2", out, "--rotate=:1"}, 2, "the angle must be"},
        {{"extract", a, "1-2", out, "--rotate=90:1-x"}, 2, "--rotate=90:1-x: "},
        {{"extract", a, "1-2", out, "--rotate=90:1east"}, 2, "turns pages"},
        {{"extract", a, "1-2", out, "--rotate=+90:3"}, 1,
         "--rotate=+90:3 (over the output's 2 pages): page 3 in '3' is past the last page (2)"},
        {{"collate", a, a, out, "--rotate=90:7"}, 1, "page 7 in '7' is past the last page (6)"},
        {{"extract", a, "1", out, "--rotate=90", "--full"}, 2, "it takes no --full"},
        {{"remove", a, "1", out, "--rotate=90"}, 2, "--rotate is not an option of 'remove'"},
        {{"batch", "extract", "1", "--rotate=-45", "--out", dir.file("b"), a}, 2, "the angle must be"},
        {{"batch", "remove", "1", "--rotate=90", "--out", dir.file("b"), a}, 2, "unknown option '--rotate=90'"},
    };
    for (const Case &k : cases) {
        std::string err;
        EXPECT_EQ(tool(k.args, &err), k.status) << k.args[0] << " " << k.args.back() << ": " << err;
        EXPECT_NE(err.find(k.message), std::string::npos) << err;
        // The cases share this path and none may create it, so a refused command has to stop
        // before it writes there. A file left by one case would also fail the cases after it.
        EXPECT_FALSE(std::filesystem::exists(out)) << k.args.back();
    }
}

}  // namespace
