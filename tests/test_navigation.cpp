// The outline and page labels of the document library
// (quirecut_doc_outline, quirecut_doc_page_labels), judged by independent
// readers: qpdf --json's outline tree (titles, nesting, destination pages)
// and pikepdf's page labels (Page.label, pikepdf's own label rendering over
// qpdf's number tree), on the rich fixture, its qpdf rewrite with object
// streams, and small fixtures for each label style and the outline's edge
// cases (an item without a title, one that shows no page, a /Next cycle).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "docdata_fixture.hpp"
#include "oracles.hpp"
#include "pdf_builder.hpp"
#include "quirecut_doc.h"

namespace {

// One outline row in the flat, depth-first form both readers are converted to. Nesting is carried
// by level alone (1 is the top), so comparing two vectors checks order, depth, pages and titles at
// once. Pages count from 1, and 0 means the item shows no page.
struct Item {
    int level;
    int page;
    std::string title;
    bool operator==(const Item &o) const { return level == o.level && page == o.page && title == o.title; }
};

// Must stay in the same namespace as Item, where gtest finds it by argument-dependent lookup; a
// failed comparison then prints readable rows instead of raw bytes.
std::ostream &operator<<(std::ostream &os, const Item &i) {
    return os << "{" << i.level << ", " << i.page << ", \"" << i.title << "\"}";
}

// Owns the document for one scope, so it is freed even when an ASSERT leaves the test early. The
// helpers below take the raw pointer and never free it; a copied Handle would free the same
// document twice.
struct Handle {
    quirecut_doc *h = quirecut_doc_new();
    ~Handle() { quirecut_doc_free(h); }
};

std::vector<Item> library_outline(quirecut_doc *h) {
    quirecut_outline_item *items = nullptr;
    // Starts at a wrong value on purpose: a document without an outline can only come back empty
    // if the call itself writes 0.
    size_t count = 99;
    EXPECT_EQ(quirecut_doc_outline(h, &items, &count), QUIRECUT_OK) << quirecut_doc_error(h);
    std::vector<Item> out;
    // Each title is copied into a std::string here because the array is released before returning.
    // An item without a title has to arrive as an empty string, since std::string cannot be built
    // from a null pointer.
    for (size_t i = 0; i < count; i++) out.push_back({items[i].level, items[i].page, items[i].title});
    if (count == 0) {
        EXPECT_EQ(items, nullptr);
    }
    quirecut_outline_free(items);
    return out;
}

// The label array ends with a null pointer and also comes with a count. The loop trusts only the
// terminator and then compares the number found with the count, so the two ways of finding the end
// are checked against each other.
std::vector<std::string> library_labels(quirecut_doc *h) {
    char **labels = nullptr;
    size_t count = 0;
    EXPECT_EQ(quirecut_doc_page_labels(h, &labels, &count), QUIRECUT_OK) << quirecut_doc_error(h);
    std::vector<std::string> out;
    if (labels == nullptr) return out;
    for (size_t i = 0; labels[i] != nullptr; i++) out.push_back(labels[i]);
    EXPECT_EQ(out.size(), count);
    quirecut_page_labels_free(labels);
    return out;
}

// A closing newline adds no extra entry, but an empty line in between is kept, so a page with an
// empty label still holds its place: "a\n\nb\n" gives "a", "", "b".
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

// qpdf --json's outline items, depth first: "level<TAB>page<TAB>title" lines
// (page 0 where qpdf finds no page for the destination).
std::vector<Item> qpdf_outline(const std::string &path) {
    std::string out;
    // The script sits inside single quotes for the shell, so it may use only double quotes itself.
    // The doubled backslashes leave \t for Python to turn into a tab, and "or 0" maps a null or
    // absent page position to 0.
    const std::string cmd =
        "qpdf --json --json-key=outlines " + qtest::shell_quote(path) +
        " | /usr/bin/python3 -c 'import json, sys\n"
        "def walk(items, level):\n"
        "    for i in items:\n"
        "        print(\"%d\\t%d\\t%s\" % (level, i.get(\"destpageposfrom1\") or 0, i[\"title\"]))\n"
        "        walk(i[\"kids\"], level + 1)\n"
        "walk(json.load(sys.stdin)[\"outlines\"], 1)'";
    // The redirection belongs to Python, the last command of the pipe, and so does the exit
    // status. If qpdf writes no JSON, json.load raises, the status is non-zero and the traceback
    // is shown from out.
    EXPECT_EQ(qtest::run_command(cmd + " 2>&1", &out), 0) << out;
    std::vector<Item> items;
    for (const std::string &line : lines_of(out)) {
        // Only the first two tabs separate fields, so a title containing a tab stays whole. For
        // "2\t0\tNot a page", a is 1 and b is 3, giving level 2, page 0 and the rest as title. A
        // line with fewer tabs, such as a message from Python, is reported before stoi could throw
        // on it.
        const size_t a = line.find('\t'), b = line.find('\t', a + 1);
        if (a == std::string::npos || b == std::string::npos) {
            ADD_FAILURE() << "qpdf: " << out;
            break;
        }
        items.push_back({std::stoi(line.substr(0, a)), std::stoi(line.substr(a + 1, b - a - 1)), line.substr(b + 1)});
    }
    return items;
}

// Uses the same interpreter path as pikepdf_labels, so a successful import here means the import
// there works too.
bool have_pikepdf() { return qtest::run_command("/usr/bin/python3 -c 'import pikepdf' 2>/dev/null") == 0; }

std::vector<std::string> pikepdf_labels(const std::string &path) {
    std::string out;
    EXPECT_EQ(qtest::run_command("/usr/bin/python3 -c 'import pikepdf, sys\n"
                                 "pdf = pikepdf.open(sys.argv[1])\n"
                                 "for p in pdf.pages: print(p.label)' " +
                                     qtest::shell_quote(path) + " 2>&1",
                                 &out),
              0)
        << out;
    return lines_of(out);
}

// A macro, not a function, because FAIL and GTEST_SKIP return from the function they stand in,
// which has to be the test body. Where the tools are required, a missing pikepdf fails the test
// instead of skipping it.
#define NEED_PIKEPDF()                                                                       \
    do {                                                                                     \
        if (!have_pikepdf()) {                                                               \
            if (qtest::tools_required()) FAIL() << "required tool missing: python3-pikepdf"; \
            GTEST_SKIP() << "python3-pikepdf not installed, check skipped";                  \
        }                                                                                    \
    } while (0)

// simple_pdf(n) with catalog entries added (a /PageLabels tree, an outline)
// and extra objects numbered from 100.
std::string pdf_with(int n, const std::string &catalog_extra, const std::vector<std::string> &extra) {
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
    std::string kids;
    // Page i is object 2 + 2i and its content stream 3 + 2i, so pages 1, 2 and 3 are objects 4, 6
    // and 8; the /Dest entries in the outline test rely on this. Up to 48 pages stay below the
    // extra objects, which start at 100.
    for (int i = 1; i <= n; i++) kids += std::to_string(2 + 2 * i) + " 0 R ";
    b.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) +
                 " /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> >>");
    b.obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 1; i <= n; i++) {
        b.obj(2 + 2 * i, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(3 + 2 * i) + " 0 R >>");
        b.stream(3 + 2 * i, "", "BT /F1 24 Tf 72 700 Td (Page " + std::to_string(i) + ") Tj ET");
    }
    for (size_t k = 0; k < extra.size(); k++) b.obj(100 + static_cast<int64_t>(k), extra[k]);
    b.xref_trailer("/Root 1 0 R");
    return b.str();
}

TEST(Navigation, RichOutlineAndLabelsAgreeWithQpdfAndPikepdf) {
    QC_NEED_TOOL("qpdf");
    NEED_PIKEPDF();
    qtest::TempDir dir;
    const int n = 10;
    const std::string plain = dir.file("rich.pdf"), packed = dir.file("rich-objstm.pdf");
    qtest::write_file(plain, qtest::rich_pdf(n));
    // The rewrite moves objects into compressed object streams, so the second pass of the loop
    // reads the same outline and labels through a different file structure.
    ASSERT_EQ(qtest::run_command("qpdf --object-streams=generate " + qtest::shell_quote(plain) + " " +
                                 qtest::shell_quote(packed)),
              0);
    std::vector<Item> want;
    for (const auto &i : qtest::RichLayout{n}.outline()) want.push_back({i.level, i.page, i.title});
    for (const std::string &path : {plain, packed}) {
        SCOPED_TRACE(path);
        Handle d;
        ASSERT_EQ(quirecut_doc_open_file(d.h, path.c_str(), nullptr), QUIRECUT_OK);
        const std::vector<Item> outline = library_outline(d.h);
        EXPECT_EQ(outline, qpdf_outline(path));
        EXPECT_EQ(outline, want);  // three levels deep
        const std::vector<std::string> labels = library_labels(d.h);
        EXPECT_EQ(labels, pikepdf_labels(path));
        EXPECT_EQ(labels, qtest::RichLayout{n}.labels());
    }
}

TEST(Navigation, EveryLabelStyleAgreesWithPikepdf) {
    NEED_PIKEPDF();
    qtest::TempDir dir;
    // The text in what also becomes the file name, so it must be unique and free of slashes. Rows
    // leave out the last field unless pikepdf is known to differ.
    struct Case {
        const char *what;
        int pages;
        std::string labels;  // the catalog's /PageLabels entry
        std::vector<std::string> want;
        bool pikepdf_agrees = true;
    };
    // The keys in /Nums are page indexes from 0, and a range runs until the next key. In the
    // second case index 3 starts at 25, giving y, z, aa; index 6 has no style, so only its prefix
    // shows; index 10 has no /St and starts at 1. Pages before the first key get plain decimal
    // numbers. For letters, 52 is Z (51 mod 26 is 25) written twice, and 53 is A written three
    // times.
    const Case cases[] = {
        {"no labels", 3, "", {"1", "2", "3"}},
        {"styles, starts and prefixes", 12,
         "/PageLabels << /Nums [0 << /S /R /St 3997 >> 3 << /S /a /St 25 >> 6 << /P (x-) >> "
         "7 << /S /A /P <FEFF00E9002D> /St 25 >> 9 << /S /D /St 7 /P (p) >> 10 << /S /r >> ] >>",
         {"MMMCMXCVII", "MMMCMXCVIII", "MMMCMXCIX", "y", "z", "aa", "x-", "\xC3\xA9-Y", "\xC3\xA9-Z", "p7", "i",
          "ii"}},
        // Letters past ZZ: the letter of (n - 1) mod 26 written once per 26
        // ("AA to ZZ for the next 26", as PDF viewers number them). pikepdf
        // counts on in base 26 instead (AZ, BA), so it is no oracle here.
        {"letters past Z", 4, "/PageLabels << /Nums [0 << /S /A /St 52 >>] >>", {"ZZ", "AAA", "BBB", "CCC"}, false},
        {"roman numerals past 3999", 2, "/PageLabels << /Nums [0 << /S /R /St 4000 >>] >>", {"MMMM", "MMMMI"}},
        {"first range after page 1", 4, "/PageLabels << /Nums [2 << /S /r /St 4 >>] >>", {"1", "2", "iv", "v"}},
        // An unknown style shows the prefix alone and /St 0 counts from 1
        // (pikepdf raises KeyError on /S /Q).
        {"an unknown style and a bad St", 3, "/PageLabels << /Nums [0 << /S /Q /P (k) >> 1 << /S /D /St 0 >>] >>",
         {"k", "1", "2"}, false},
        {"a two-level number tree", 5,
         "/PageLabels << /Kids [100 0 R 101 0 R] >>", {"a", "b", "c", "C-1", "C-2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file(std::string(c.what) + ".pdf");
        // Both tree leaves are written into every file, but only the two-level case refers to
        // them, as objects 100 and 101. They split the five pages into indexes 0 to 2 and 3 to 4.
        qtest::write_file(path, pdf_with(c.pages, c.labels,
                                         {"<< /Limits [0 2] /Nums [0 << /S /a >>] >>",
                                          "<< /Limits [3 4] /Nums [3 << /S /D /P (C-) >>] >>"}));
        Handle d;
        ASSERT_EQ(quirecut_doc_open_file(d.h, path.c_str(), nullptr), QUIRECUT_OK);
        const std::vector<std::string> labels = library_labels(d.h);
        EXPECT_EQ(labels, c.want);
        if (c.pikepdf_agrees) {
            EXPECT_EQ(labels, pikepdf_labels(path));
        }
    }
}

TEST(Navigation, OutlineEdgeCasesAgreeWithQpdf) {
    QC_NEED_TOOL("qpdf");
    qtest::TempDir dir;
    // 100: the outline root; 101 "One" (page 2) with a child 104 that shows
    // a non-page object (the font); 102 with no /Title (page 3); 103 "Back"
    // whose /Next is 101 again (a cycle, cut after it).
    const std::string path = dir.file("edges.pdf");
    qtest::write_file(path, pdf_with(3, "/Outlines 100 0 R",
                                     {"<< /Type /Outlines /First 101 0 R /Last 103 0 R /Count 3 >>",
                                      "<< /Title (One) /Parent 100 0 R /Next 102 0 R /Dest [6 0 R /Fit] "
                                      "/First 104 0 R /Last 104 0 R /Count 1 >>",
                                      "<< /Parent 100 0 R /Prev 101 0 R /Next 103 0 R /Dest [8 0 R /Fit] >>",
                                      "<< /Title <FEFF00DC00620065007200730069006300680074> /Parent 100 0 R "
                                      "/Prev 102 0 R /Next 101 0 R /Dest [4 0 R /XYZ 0 0 0] >>",
                                      "<< /Title (Not a page) /Parent 101 0 R /Dest [3 0 R /Fit] >>"}));
    Handle d;
    ASSERT_EQ(quirecut_doc_open_file(d.h, path.c_str(), nullptr), QUIRECUT_OK);
    // A child comes straight after its parent and before the parent's next sibling. The last title
    // is split into two literals because "be" are hex digits and would otherwise be read as part
    // of the \x9c escape.
    const std::vector<Item> want = {{1, 2, "One"}, {2, 0, "Not a page"}, {1, 3, ""}, {1, 1, "\xC3\x9c" "bersicht"}};
    EXPECT_EQ(library_outline(d.h), want);
    // qpdf stops at the repeated item too.
    EXPECT_EQ(qpdf_outline(path), want);

    // No outline: no items, no error; simple_pdf has no labels either.
    Handle plain;
    const std::string bare = qtest::simple_pdf(2);
    ASSERT_EQ(quirecut_doc_open_memory(plain.h, bare.data(), bare.size(), nullptr, nullptr), QUIRECUT_OK);
    EXPECT_TRUE(library_outline(plain.h).empty());
    EXPECT_EQ(library_labels(plain.h), (std::vector<std::string>{"1", "2"}));
}

TEST(Navigation, ArgumentsAndOnDemandDocuments) {
    // The outputs start as non-null junk that is never dereferenced, so the checks below prove
    // that a refused call resets them to null and 0.
    quirecut_outline_item *items = reinterpret_cast<quirecut_outline_item *>(1);
    size_t count = 7;
    char **labels = reinterpret_cast<char **>(1);
    EXPECT_EQ(quirecut_doc_outline(nullptr, &items, &count), QUIRECUT_E_BAD_ARGUMENT);
    EXPECT_EQ(items, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(quirecut_doc_page_labels(nullptr, &labels, nullptr), QUIRECUT_E_BAD_ARGUMENT);
    EXPECT_EQ(labels, nullptr);
    Handle empty;
    EXPECT_EQ(quirecut_doc_outline(empty.h, &items, &count), QUIRECUT_E_BAD_ARGUMENT);
    EXPECT_STREQ(quirecut_doc_error(empty.h), "No document is open");
    EXPECT_EQ(quirecut_doc_page_labels(empty.h, &labels, &count), QUIRECUT_E_BAD_ARGUMENT);
    EXPECT_EQ(quirecut_doc_outline(empty.h, nullptr, &count), QUIRECUT_E_BAD_ARGUMENT);
    EXPECT_EQ(quirecut_doc_page_labels(empty.h, nullptr, &count), QUIRECUT_E_BAD_ARGUMENT);
    // Freeing null has to be harmless: library_outline does it whenever a document has no outline.
    quirecut_outline_free(nullptr);
    quirecut_page_labels_free(nullptr);

    // A file opened on demand is read whole for them, and gives the same.
    qtest::TempDir dir;
    const std::string path = dir.file("rich.pdf");
    qtest::write_file(path, qtest::rich_pdf(8));
    Handle whole, lazy;
    quirecut_open_options o;
    // Fills in the defaults first, so that on_demand is the only option that differs from the
    // plain open.
    quirecut_open_options_init(&o);
    o.on_demand = 1;
    ASSERT_EQ(quirecut_doc_open_file(whole.h, path.c_str(), nullptr), QUIRECUT_OK);
    ASSERT_EQ(quirecut_doc_open_file(lazy.h, path.c_str(), &o), QUIRECUT_OK);
    EXPECT_EQ(library_labels(lazy.h), library_labels(whole.h));
    EXPECT_EQ(library_outline(lazy.h), library_outline(whole.h));
    // Pins the size as well, because two equally empty label lists would pass the comparison
    // above. It also repeats the call on a handle that has already served both queries.
    EXPECT_EQ(library_labels(lazy.h).size(), 8u);
}

}  // namespace
