// Document data of files assembled from several documents
// (quirecut_doc_assemble with document_data): outlines under an item per
// input or flat, page labels, named destinations and form fields renamed on
// collision, /Info and XMP from a chosen input. Judged by qpdf --check and
// by qpdf --json through tests/assembled_summary.py, against the single
// extracts of each input's pages (whose document data the docdata tests
// judge with pikepdf): each input's part of the file must carry what its
// own extract carries, moved to its pages' places.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "crypt_fixtures.hpp"
#include "docdata_fixture.hpp"
#include "oracles.hpp"
#include "pdf_builder.hpp"
#include "sample_data.hpp"
#include "quirecut_doc.h"

namespace {

struct Handle {
    quirecut_doc *h = quirecut_doc_new();
    ~Handle() { quirecut_doc_free(h); }
    operator quirecut_doc *() const { return h; }
};

// The summary lines of a file (assembled_summary.py), grouped by their
// first word.
using Summary = std::map<std::string, std::vector<std::string>>;

Summary summary(const std::string &path) {
    std::string out;
    const int rc = qtest::run_command("/usr/bin/python3 " +
                                          qtest::shell_quote(std::string(QUIRECUT_SOURCE_DIR) + "/tests/assembled_summary.py") +
                                          " " + qtest::shell_quote(path) + " 2>&1",
                                      &out);
    EXPECT_EQ(rc, 0) << out;
    Summary s;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        const size_t sp = line.find(' ');
        s[line.substr(0, sp)].push_back(sp == std::string::npos ? "" : line.substr(sp + 1));
    }
    return s;
}

// Words of a summary line.
std::vector<std::string> split_words(const std::string &s, size_t max) {
    std::vector<std::string> w;
    size_t at = 0;
    while (w.size() + 1 < max) {
        const size_t sp = s.find(' ', at);
        if (sp == std::string::npos) break;
        w.push_back(s.substr(at, sp - at));
        at = sp + 1;
    }
    w.push_back(s.substr(at));
    return w;
}

std::string shifted(const std::string &pages, int off) {
    std::string out;
    std::istringstream in(pages);
    std::string p;
    while (std::getline(in, p, ',')) {
        if (!out.empty()) out += ',';
        out += std::to_string(std::stoi(p) + off);
    }
    return out;
}

// Four inputs as producers write them: A rich in document data with
// object streams, B encrypted (AES-256, user password "u", an /Info title
// and XMP, no outline), C rich in document data again (every field and
// destination name A has), D plain with no /Info.
struct Inputs {
    qtest::TempDir dir;
    std::string a = dir.file("a.pdf"), b = dir.file("b.pdf"), c = dir.file("c.pdf"), d = dir.file("d.pdf");
    bool made = false;
    Handle ha, hb, hc, hd;
    Inputs() {
        qtest::write_file(dir.file("a-src.pdf"), qtest::rich_pdf(6));
        qtest::write_file(dir.file("b-src.pdf"), qtest::crypt_plain_pdf());
        qtest::write_file(c, qtest::rich_pdf(8));
        qtest::write_file(d, qtest::simple_pdf(3));
        made = qtest::run_command("qpdf --object-streams=generate " + qtest::shell_quote(dir.file("a-src.pdf")) + " " +
                                  qtest::shell_quote(a)) == 0 &&
               qtest::run_command("qpdf --encrypt u o 256 -- " + qtest::shell_quote(dir.file("b-src.pdf")) + " " +
                                  qtest::shell_quote(b)) == 0;
        if (!made) return;
        for (auto [h, path, pw] : {std::tuple{&ha, &a, (const char *)nullptr}, std::tuple{&hb, &b, "u"},
                                   std::tuple{&hc, &c, (const char *)nullptr}, std::tuple{&hd, &d, (const char *)nullptr}}) {
            quirecut_open_options o;
            quirecut_open_options_init(&o);
            o.password = pw;
            made = made && quirecut_doc_open_file(*h, path->c_str(), &o) == QUIRECUT_OK;
        }
    }
};

// The catalog (object 1 of every file the product writes) and the
// trailer, as qpdf shows them, and the XMP metadata stream's data.
std::string catalog_of(const std::string &path) {
    std::string out;
    qtest::run_command("qpdf --show-object=1 " + qtest::shell_quote(path) + " && echo && qpdf --show-object=trailer " +
                           qtest::shell_quote(path),
                       &out);
    return out;
}

std::string xmp_of(const std::string &path) {
    std::string out;
    const std::string f = qtest::shell_quote(path);
    qtest::run_command("n=$(qpdf --show-object=1 " + f + " | sed -n 's|.*/Metadata \\([0-9]*\\) 0 R.*|\\1|p'); " +
                           "[ -n \"$n\" ] && qpdf --show-object=$n --filtered-stream-data " + f,
                       &out);
    return out;
}

struct Listing {
    quirecut_doc *doc;
    std::vector<int32_t> pages;
    std::string title;  // of its outline item
    bool labelled;      // the document has page labels
};

// Writes bytes into path; empty bytes fail the test.
void put(const std::string &path, const std::string &bytes) {
    ASSERT_FALSE(bytes.empty());
    qtest::write_file(path, bytes);
}

std::string write(quirecut_doc *status, const std::vector<Listing> &list, const quirecut_write_options &o) {
    std::vector<quirecut_assemble_item> items;
    for (const Listing &l : list) {
        quirecut_assemble_item it{};
        it.doc = l.doc;
        it.pages = l.pages.data();
        it.count = l.pages.size();
        items.push_back(it);
    }
    quirecut_target t{};
    t.kind = QUIRECUT_TO_MEMORY;
    EXPECT_EQ(quirecut_doc_assemble(status, items.data(), items.size(), &o, &t), QUIRECUT_OK)
        << quirecut_doc_error(status);
    std::string s = t.data != nullptr ? std::string(static_cast<const char *>(t.data), t.size) : std::string();
    quirecut_free(t.data);
    return s;
}

std::string extract(quirecut_doc *h, const std::vector<int32_t> &pages) {
    quirecut_target t{};
    t.kind = QUIRECUT_TO_MEMORY;
    EXPECT_EQ(quirecut_doc_extract(h, pages.data(), pages.size(), nullptr, &t), QUIRECUT_OK) << quirecut_doc_error(h);
    std::string s = t.data != nullptr ? std::string(static_cast<const char *>(t.data), t.size) : std::string();
    quirecut_free(t.data);
    return s;
}

// A fully qualified field name with "-2" after its top-level name when an
// earlier listing has that name.
std::string renamed_field(const std::string &name, const std::set<std::string> &before) {
    const size_t dot = name.find('.');
    std::string out = name.substr(0, dot);
    if (before.count(out) == 0) return name;
    out += "-2";  // appended: GCC 12 warns falsely (-Wrestrict) about chains of std::string +
    if (dot != std::string::npos) out += name.substr(dot);
    return out;
}

// What the assembled file of distinct documents should show: each
// listing's single extract moved to its pages' places, its outline under
// an item of its own (nested) or at the top level (flat), its labels (the
// page numbers in its document when it has none), its destinations and
// top-level field names and attachments suffixed "-2" where an earlier
// listing has them, /Info of listing info_from.
Summary expected(const std::vector<Listing> &list, bool flat, size_t info_from, const qtest::TempDir &dir) {
    Summary want;
    std::set<std::string> dests_before, fields_before, attachments_before;
    int off = 0;
    for (size_t k = 0; k < list.size(); k++) {
        const Listing &l = list[k];
        const std::string path = dir.file("single" + std::to_string(k) + ".pdf");
        put(path, extract(l.doc, l.pages));
        Summary one = summary(path);
        std::vector<std::string> items;
        for (const std::string &line : one["outline"]) {
            const auto w = split_words(line, 3);
            const int page = std::stoi(w[1]);
            items.push_back(std::to_string(std::stoi(w[0]) + (flat ? 0 : 1)) + " " +
                            std::to_string(page == 0 ? 0 : page + off) + " " + w[2]);
        }
        if (!flat) want["outline"].push_back("1 " + std::to_string(off + 1) + " " + l.title);
        want["outline"].insert(want["outline"].end(), items.begin(), items.end());
        for (size_t i = 0; i < l.pages.size(); i++)
            want["label"].push_back(l.labelled ? one["label"][i] : std::to_string(l.pages[i]));
        std::set<std::string> dests, fields;
        for (const std::string &line : one["dest"]) {
            auto w = split_words(line, 2);
            dests.insert(w[0]);
            want["dest"].push_back((dests_before.count(w[0]) ? w[0] + "-2" : w[0]) + " " +
                                   std::to_string(std::stoi(w[1]) + off));
        }
        for (const std::string &line : one["field"]) {
            auto w = split_words(line, 2);
            fields.insert(w[0].substr(0, w[0].find('.')));
            want["field"].push_back(renamed_field(w[0], fields_before) + " " + shifted(w[1], off));
        }
        // Each field keeps its font (the same words as the field lines).
        for (const std::string &line : one["fieldfont"]) {
            auto w = split_words(line, 2);
            want["fieldfont"].push_back(renamed_field(w[0], fields_before) + " " + w[1]);
        }
        for (const std::string &line : one["link"]) {
            auto w = split_words(line, 2);
            want["link"].push_back(std::to_string(std::stoi(w[0]) + off) + " " + std::to_string(std::stoi(w[1]) + off));
        }
        std::set<std::string> files;
        for (const std::string &name : one["attachment"]) {
            files.insert(name);
            want["attachment"].push_back(attachments_before.count(name) ? name + "-2" : name);
        }
        if (k == info_from) want["info"] = one["info"];
        dests_before.insert(dests.begin(), dests.end());
        attachments_before.insert(files.begin(), files.end());
        fields_before.insert(fields.begin(), fields.end());
        off += static_cast<int>(l.pages.size());
    }
    if (std::none_of(list.begin(), list.end(), [](const Listing &l) { return l.labelled; })) want.erase("label");
    return want;
}

// The kinds whose order is not the file's: compared as sets.
void normalise(Summary *s) {
    for (const char *kind : {"dest", "field", "fieldfont", "link", "info", "attachment"})
        std::sort((*s)[kind].begin(), (*s)[kind].end());
    for (auto it = s->begin(); it != s->end();) it = it->second.empty() ? s->erase(it) : std::next(it);
}

void expect_same(Summary got, Summary want) {
    normalise(&got);
    normalise(&want);
    for (const auto &[kind, lines] : want) EXPECT_EQ(got[kind], lines) << kind;
    for (const auto &[kind, lines] : got)
        if (want.count(kind) == 0) ADD_FAILURE() << kind << ": " << lines.front();
}

struct Case {
    const char *name;
    int outline;         // QUIRECUT_OUTLINE_*
    int object_streams;  // QUIRECUT_OBJSTM_*
    int info_from;       // 1-based item, 0: the default (the first)
};

TEST(AssembleDocData, EachInputCarriesWhatItsOwnExtractCarries) {
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("pdfinfo");
    Inputs in;
    ASSERT_TRUE(in.made);
    const std::vector<Listing> list{
        {in.ha, {1, 2, 5}, "Rich Document \xC3\xA9", true},
        {in.hb, {3, 1}, "Encrypted fixture", false},
        {in.hc, {1, 2, 3, 4, 5, 6, 7, 8}, "Rich Document \xC3\xA9", true},
        {in.hd, {2}, "d.pdf", false},
    };
    const Case cases[] = {
        {"nested", QUIRECUT_OUTLINE_NESTED, QUIRECUT_OBJSTM_PRESERVE, 0},
        {"flat, classic", QUIRECUT_OUTLINE_FLAT, QUIRECUT_OBJSTM_DISABLE, 2},
        {"nested, info of a file without", QUIRECUT_OUTLINE_NESTED, QUIRECUT_OBJSTM_GENERATE, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        quirecut_write_options o;
        quirecut_write_options_init(&o);
        o.outline = c.outline;
        o.object_streams = c.object_streams;
        o.info_from = c.info_from;
        const std::string out = in.dir.file("out.pdf");
        const std::string bytes = write(in.ha, list, o);
        put(out, bytes);
        EXPECT_EQ(qtest::qpdf_check_files({out}), "");
        std::string info;
        EXPECT_EQ(qtest::run_command("pdfinfo " + qtest::shell_quote(out), &info), 0) << info;
        EXPECT_NE(info.find("Pages:           14\n"), std::string::npos) << info;
        const Summary got = summary(out);
        expect_same(got, expected(list, c.outline == QUIRECUT_OUTLINE_FLAT,
                                  c.info_from == 0 ? 0 : static_cast<size_t>(c.info_from - 1), in.dir));
        // Anchors of the expectation: C's names renamed, and C's page 1
        // link to its "appendix" shows C's appendix (page 7 of C: 12).
        const auto &dests = got.at("dest");
        EXPECT_NE(std::find(dests.begin(), dests.end(), "appendix-2 12"), dests.end());
        const auto &links = got.at("link");
        EXPECT_NE(std::find(links.begin(), links.end(), "6 12"), links.end());
        const auto &fields = got.at("field");
        EXPECT_NE(std::find(fields.begin(), fields.end(), "name-2 6"), fields.end());
        EXPECT_EQ(got.at("attachment"), (std::vector<std::string>{"notes.txt", "notes.txt-2"}));
        // XMP with /Info: B's when B gives them, none from D, else A's.
        const std::string xmp = xmp_of(out);
        EXPECT_EQ(xmp.find(qtest::crypt_metadata_marker()) != std::string::npos, c.info_from == 2) << xmp;
        EXPECT_EQ(xmp.find("Rich Document") != std::string::npos, c.info_from == 0) << xmp;
    }
}

TEST(AssembleDocData, ADocumentListedTwiceHasOneItemAndOneForm) {
    QC_NEED_TOOL("qpdf");
    Inputs in;
    ASSERT_TRUE(in.made);
    const std::vector<Listing> list{
        {in.ha, {1, 2}, "", true}, {in.hc, {1}, "", true}, {in.ha, {5, 1}, "", true}};
    quirecut_write_options o;
    quirecut_write_options_init(&o);
    const std::string out = in.dir.file("twice.pdf");
    put(out, write(in.ha, list, o));
    EXPECT_EQ(qtest::qpdf_check_files({out}), "");
    const Summary got = summary(out);
    // One item for A, showing its first page, with its items for all its
    // pages below it (1, 2, 5: "Appendix" shows output page 4; "Front"
    // the first place of A's page 1), then C's.
    const std::vector<std::string> outline{
        "1 1 Rich Document \xC3\xA9", "2 1 Front", "3 2 Preface", "2 4 Appendix", "3 4 A.1",
        "1 3 Rich Document \xC3\xA9", "2 3 Front"};
    EXPECT_EQ(got.at("outline"), outline);
    EXPECT_EQ(got.at("label"), (std::vector<std::string>{"i", "ii", "i", "A-1", "i"}));
    // A's fields once: its page 1, written twice, shows the same widget.
    const auto &fields = got.at("field");
    EXPECT_EQ(std::count(fields.begin(), fields.end(), "name 1,5"), 1) << fields.size();
    EXPECT_NE(std::find(fields.begin(), fields.end(), "name-2 3"), fields.end());
    EXPECT_EQ(got.count("problem"), 0u) << got.at("problem").front();

    // Flat: the items only, one document after the other.
    o.outline = QUIRECUT_OUTLINE_FLAT;
    put(out, write(in.ha, list, o));
    EXPECT_EQ(qtest::qpdf_check_files({out}), "");
    EXPECT_EQ(summary(out).at("outline"),
              (std::vector<std::string>{"1 1 Front", "2 2 Preface", "1 4 Appendix", "2 4 A.1", "1 3 Front"}));
}

TEST(AssembleDocData, OneDocumentListedTwiceKeepsWhatItsExtractKeeps) {
    QC_NEED_TOOL("qpdf");
    Inputs in;
    ASSERT_TRUE(in.made);
    quirecut_write_options o;
    quirecut_write_options_init(&o);
    const std::string out = in.dir.file("one.pdf"), single = in.dir.file("single.pdf");
    for (quirecut_doc *h : {in.ha.h, in.hc.h}) {
        put(out, write(h, {{h, {1, 2, 3}, "", true}, {h, {5}, "", true}}, o));
        put(single, extract(h, {1, 2, 3, 5}));
        EXPECT_EQ(qtest::qpdf_check_files({out}), "");
        Summary got = summary(out), want = summary(single);
        normalise(&got);
        normalise(&want);
        EXPECT_EQ(got, want);
        // Its structure tree too, and the pages' keys into it: pikepdf's
        // summary (tests/docdata_summary.py) of both is the same.
        const std::string catalog = catalog_of(out);
        EXPECT_NE(catalog.find("/StructTreeRoot"), std::string::npos) << catalog;
        EXPECT_NE(catalog.find("/MarkInfo"), std::string::npos) << catalog;
        if (qtest::run_command("/usr/bin/python3 -c 'import pikepdf'") != 0) {
            if (qtest::tools_required()) ADD_FAILURE() << "required tool missing: python3-pikepdf";
            continue;
        }
        std::string a, b;
        const std::string script = qtest::shell_quote(std::string(QUIRECUT_SOURCE_DIR) + "/tests/docdata_summary.py");
        ASSERT_EQ(qtest::run_command("/usr/bin/python3 " + script + " " + qtest::shell_quote(out), &a), 0) << a;
        ASSERT_EQ(qtest::run_command("/usr/bin/python3 " + script + " " + qtest::shell_quote(single), &b), 0) << b;
        EXPECT_EQ(a, b);
        EXPECT_NE(a.find("\"present\": true"), std::string::npos) << a;
    }
}

TEST(AssembleDocData, BareWithoutDocumentDataAndBadOptionsRefused) {
    QC_NEED_TOOL("qpdf");
    Inputs in;
    ASSERT_TRUE(in.made);
    const std::vector<Listing> list{{in.ha, {1, 2}, "", true}, {in.hc, {1}, "", true}};
    quirecut_write_options o;
    quirecut_write_options_init(&o);
    o.document_data = 0;
    const std::string out = in.dir.file("bare.pdf");
    put(out, write(in.ha, list, o));
    EXPECT_EQ(qtest::qpdf_check_files({out}), "");
    const std::string bare = catalog_of(out);
    EXPECT_EQ(bare.rfind("<< /Pages 2 0 R /Type /Catalog >>\n", 0), 0u) << bare;
    EXPECT_EQ(bare.find("/Info"), std::string::npos) << bare;
    // Inputs without outline items and labels: none in the file either.
    quirecut_write_options_init(&o);
    put(out, write(in.ha, {{in.hd, {1, 2}, "", false}, {in.hb, {1}, "", false}}, o));
    const Summary plain = summary(out);
    EXPECT_EQ(plain.count("outline"), 0u);
    EXPECT_EQ(plain.at("label"), (std::vector<std::string>{"1", "2", "3"}));  // no /PageLabels
    EXPECT_EQ(plain.count("info"), 0u);  // D's: it has none

    struct Bad {
        int outline, info_from;
        const char *message;
    } bad[] = {{2, 0, "Unknown outline value 2"}, {0, 3, "there are 2 inputs"}, {0, -1, "Negative info_from"}};
    std::vector<quirecut_assemble_item> items(2);
    const int32_t page = 1;
    for (size_t k = 0; k < 2; k++) {
        items[k].doc = k == 0 ? in.ha.h : in.hc.h;
        items[k].pages = &page;
        items[k].count = 1;
    }
    for (const Bad &b : bad) {
        quirecut_write_options_init(&o);
        o.outline = b.outline;
        o.info_from = b.info_from;
        quirecut_target t{};
        t.kind = QUIRECUT_TO_MEMORY;
        EXPECT_EQ(quirecut_doc_assemble(in.ha, items.data(), items.size(), &o, &t), QUIRECUT_E_BAD_ARGUMENT);
        EXPECT_NE(std::string(quirecut_doc_error(in.ha)).find(b.message), std::string::npos) << quirecut_doc_error(in.ha);
        EXPECT_EQ(t.data, nullptr);
    }
}

// Two pages; page 1 links to page 2 through a link written inside
// /Annots naming /dup (the /Dests dictionary), a link object whose GoTo
// names (tdup) (the name tree), and the outline item "Go" names /dup.
// Fields: text fields whose /T are the given text strings, on page 1,
// their /DA naming /Helv, the form's /DR font of that name (font).
std::string names_pdf(const std::vector<std::string> &field_names, bool dup2, const std::string &font = "Helvetica") {
    qtest::PdfBuilder b;
    std::string fields, annots;
    for (size_t k = 0; k < field_names.size(); k++) {
        const int num = 20 + static_cast<int>(k);
        b.obj(num, "<< /Type /Annot /Subtype /Widget /FT /Tx /T " + field_names[k] + " /Rect [10 " +
                       std::to_string(100 + 30 * k) + " 90 " + std::to_string(120 + 30 * k) + "] /P 3 0 R /DA (/Helv 0 Tf 0 g) >>");
        fields += std::to_string(num) + " 0 R ";
        annots += std::to_string(num) + " 0 R ";
    }
    std::string dests = "/dup [4 0 R /Fit]";
    if (dup2) dests += " /dup-2 [3 0 R /Fit]";
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R /Dests << " + dests + " >> /Names << /Dests << /Names [(tdup) [4 0 R /Fit]] >> >>"
             " /Outlines 8 0 R /AcroForm << /Fields [" + fields + "] /DR << /Font << /Helv 7 0 R >> >> /DA (/Helv 0 Tf 0 g) >> >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 200] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R /Annots [<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] "
             "/Dest /dup >> 6 0 R " + annots + "] >>");
    b.obj(4, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>");
    b.stream(5, "", "0 0 1 rg 10 10 50 50 re f");
    b.obj(6, "<< /Type /Annot /Subtype /Link /Rect [20 0 30 10] /A << /S /GoTo /D (tdup) >> >>");
    b.obj(7, "<< /Type /Font /Subtype /Type1 /BaseFont /" + font + " /Encoding /WinAnsiEncoding >>");
    b.obj(8, "<< /Type /Outlines /First 9 0 R /Last 9 0 R /Count 1 >>");
    b.obj(9, "<< /Title (Go) /Parent 8 0 R /Dest /dup >>");
    b.xref_trailer("/Root 1 0 R");
    return b.str();
}

TEST(AssembleDocData, CollidingNamesGetTheFirstFreeSuffixAndTheirUsersFollow) {
    QC_NEED_TOOL("qpdf");
    qtest::TempDir dir;
    const std::string x = dir.file("x.pdf"), y = dir.file("y.pdf"), out = dir.file("out.pdf");
    // X has "foo" and "foo-2"; Y's "foo" is UTF-16 and "bar" plain. Both
    // forms name their font /Helv: X's is Helvetica, Y's Courier.
    qtest::write_file(x, names_pdf({"(foo)", "(foo-2)"}, true));
    qtest::write_file(y, names_pdf({"<FEFF0066006F006F>", "(bar)"}, false, "Courier"));
    Handle hx, hy;
    ASSERT_EQ(quirecut_doc_open_file(hx, x.c_str(), nullptr), QUIRECUT_OK);
    ASSERT_EQ(quirecut_doc_open_file(hy, y.c_str(), nullptr), QUIRECUT_OK);
    quirecut_write_options o;
    quirecut_write_options_init(&o);
    put(out, write(hx, {{hx, {1, 2}, "", false}, {hy, {1, 2}, "", false}}, o));
    EXPECT_EQ(qtest::qpdf_check_files({out}), "");
    Summary got = summary(out);
    normalise(&got);
    EXPECT_EQ(got["field"], (std::vector<std::string>{"bar 3", "foo 1", "foo-2 1", "foo-3 3"}));
    // Y's fields keep their font: /Helv-2 in the merged /DR.
    EXPECT_EQ(got["fieldfont"],
              (std::vector<std::string>{"bar Courier", "foo Helvetica", "foo-2 Helvetica", "foo-3 Courier"}));
    EXPECT_EQ(got["dest"], (std::vector<std::string>{"dup 2", "dup-2 1", "dup-3 4", "tdup 2", "tdup-2 4"}));
    // Each page 1's links (inside /Annots, and a link object) and outline
    // item show its own page 2.
    EXPECT_EQ(got["link"], (std::vector<std::string>{"1 2", "1 2", "3 4", "3 4"}));
    EXPECT_EQ(got["outline"], (std::vector<std::string>{"1 1 x.pdf", "2 2 Go", "1 3 y.pdf", "2 4 Go"}));
    EXPECT_EQ(got.count("problem"), 0u) << got["problem"].front();
    // Y's renamed field stays UTF-16.
    std::string shown;
    qtest::run_command("qpdf --qdf --object-streams=disable " + qtest::shell_quote(out) + " -", &shown);
    EXPECT_NE(shown.find("/T <feff0066006f006f002d0033>"), std::string::npos);
}

// The tool run on args; its exit status, with its output in *out.
int tool(const std::vector<std::string> &args, std::string *out) {
    std::string cmd = qtest::shell_quote(QUIRECUT_TOOL);
    for (const std::string &a : args) {
        cmd += ' ';
        cmd += qtest::shell_quote(a);
    }
    return qtest::run_command(cmd + " </dev/null 2>&1", out);
}

// Collating lists each input once per run of pages: the nested outline
// still has one top item per input, titled as the input, showing its first
// page in the file, with the items of the input's own extract of its pages
// below it, each moved to the first place its page is written. The tool's
// collate, extract --collate=N and a file named twice, against each input's
// single extract of its pages in order of first appearance.
TEST(AssembleDocData, CollatedInputsHaveOneTopItemEach) {
    QC_NEED_TOOL("qpdf");
    Inputs in;
    ASSERT_TRUE(in.made);
    const std::string out = in.dir.file("collated.pdf");
    // (input, page) in output order; inputs 0: a.pdf (6 pages), 1: c.pdf (8).
    using Order = std::vector<std::pair<int, int32_t>>;
    Order per_page, by_two, twice;
    for (int32_t i = 1; i <= 8; i++) {
        if (i <= 6) per_page.emplace_back(0, i);
        per_page.emplace_back(1, i);
    }
    for (int32_t i : {1, 2}) by_two.emplace_back(0, i);
    for (int32_t i : {1, 2}) by_two.emplace_back(1, i);
    for (int32_t i : {3, 4}) by_two.emplace_back(0, i);
    for (int32_t i : {3, 4, 5, 6, 7, 8}) by_two.emplace_back(1, i);
    for (int32_t i : {1, 2, 3}) twice.emplace_back(0, i);
    twice.emplace_back(1, 2);
    for (int32_t i : {5, 1}) twice.emplace_back(0, i);
    const struct {
        const char *name;
        std::vector<std::string> args;
        Order order;
    } cases[] = {
        {"collate", {"collate", "--allow-uneven", in.a, in.c, out}, per_page},
        {"extract --collate=2", {"extract", "--collate=2", in.a, "1-4", in.c, out}, by_two},
        {"named twice", {"extract", in.a, "1-3", in.c, "2", in.a, "5,1", out}, twice},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        ASSERT_EQ(tool(c.args, &text), 0) << text;
        EXPECT_EQ(qtest::qpdf_check_files({out}), "");
        const Summary got = summary(out);
        std::vector<std::string> want;
        for (int input : {0, 1}) {
            quirecut_doc *h = input == 0 ? in.ha.h : in.hc.h;
            std::vector<int32_t> pages;   // the input's pages, first places only
            std::vector<size_t> placed;   // their places in the file (1-based)
            for (size_t k = 0; k < c.order.size(); k++)
                if (c.order[k].first == input &&
                    std::find(pages.begin(), pages.end(), c.order[k].second) == pages.end()) {
                    pages.push_back(c.order[k].second);
                    placed.push_back(k + 1);
                }
            const std::string single = in.dir.file("single.pdf");
            put(single, extract(h, pages));
            want.push_back("1 " + std::to_string(placed.front()) + " Rich Document \xC3\xA9");
            Summary one = summary(single);
            for (const std::string &line : one["outline"]) {
                const auto w = split_words(line, 3);
                const int page = std::stoi(w[1]);
                want.push_back(std::to_string(std::stoi(w[0]) + 1) + " " +
                               (page == 0 ? "0" : std::to_string(placed.at(static_cast<size_t>(page - 1)))) + " " + w[2]);
            }
        }
        EXPECT_EQ(got.at("outline"), want);
        EXPECT_EQ(std::count_if(got.at("outline").begin(), got.at("outline").end(),
                                [](const std::string &l) { return l.rfind("1 ", 0) == 0; }),
                  2);
        EXPECT_EQ(got.count("problem"), 0u) << got.at("problem").front();
    }
}

TEST(AssembleDocData, ToolTakesOutlineAndInfoFrom) {
    QC_NEED_TOOL("qpdf");
    Inputs in;
    ASSERT_TRUE(in.made);
    const std::string out = in.dir.file("tool.pdf");
    std::string pw = "--password=";  // appended: GCC 12 warns falsely (-Wrestrict) about "literal" + std::string
    pw += in.b;
    pw += ":u";
    std::string text;
    ASSERT_EQ(tool({"extract", "--outline=flat", "--info-from=2", in.a, "1-2", in.b, pw, in.c, "1", out}, &text), 0)
        << text;
    EXPECT_EQ(qtest::qpdf_check_files({out}), "");
    Summary got = summary(out);
    EXPECT_EQ(got["outline"], (std::vector<std::string>{"1 1 Front", "2 2 Preface", "1 6 Front"}));
    EXPECT_EQ(got["info"], (std::vector<std::string>{"Title Encrypted fixture"}));
    // --info-from counts the files as named: a file named twice counts
    // twice, and both times names its one document (here the third file
    // named is the first again).
    ASSERT_EQ(tool({"extract", "--info-from=3", in.d, in.b, pw, in.d, "1", out}, &text), 0) << text;
    EXPECT_EQ(summary(out).count("info"), 0u);
    ASSERT_EQ(tool({"collate", pw, in.b, in.d, out, "--info-from=1"}, &text), 0) << text;
    EXPECT_EQ(summary(out)["info"], (std::vector<std::string>{"Title Encrypted fixture"}));
    ASSERT_EQ(tool({"extract", "--no-document-data", in.a, "1-2", in.c, "1", out}, &text), 0) << text;
    EXPECT_EQ(catalog_of(out).rfind("<< /Pages 2 0 R /Type /Catalog >>\n", 0), 0u);

    struct Bad {
        std::vector<std::string> args;
        const char *message;
    } bad[] = {
        {{"extract", "--info-from=3", in.a, in.c, out}, "--info-from=3: there are 2 inputs"},
        {{"extract", "--info-from=0", in.a, in.c, out}, "--info-from takes an input's number from 1, not '0'"},
        {{"extract", "--outline=deep", in.a, in.c, out}, "--outline takes nested or flat, not 'deep'"},
    };
    for (const Bad &b : bad) {
        EXPECT_EQ(tool(b.args, &text), 2) << text;
        EXPECT_NE(text.find(b.message), std::string::npos) << text;
    }
    ASSERT_EQ(tool({"help", "extract"}, &text), 0);
    for (const char *word : {"--outline=MODE", "--info-from N", "one item per input"})
        EXPECT_NE(text.find(word), std::string::npos) << word << "\n" << text;
}

}  // namespace
