// A document rich in document-level data, and what an output cut from it
// should carry.
//
// rich_pdf(n) builds an n-page document (n >= 6) with:
// - /Info (UTF-16 title, author), an XMP /Metadata stream, /Lang,
//   /ViewerPreferences, /PageLayout, /PageMode /UseOutlines, /MarkInfo,
//   /OCProperties with one layer drawn on page 1;
// - page labels i, ii, 1, 2, ..., A-1, A-2 (roman front matter, decimal
//   body, "A-" appendix on the last two pages);
// - a three-level outline with an item on every page: "Front" (page 1)
//   > "Preface" (2); per body chapter c of two pages starting at a:
//   "Chapter c" (a, GoTo action) > "Section c.1" (a, a /Dests name),
//   "Section c.2" (a+1) > "Sub c.2.1" (a+1, a name tree string);
//   "Appendix" (n-1, closed) > "A.1" (n-1), "A.2" (n);
// - named destinations in a two-level /Names /Dests tree (with /Limits)
//   and in a /Dests dictionary, plus "page.p" for every page;
// - on every page a link to the next page (wrapping), on page 1 a GoTo
//   link to "appendix", on page 2 a URI link, on page 3 a link written
//   inside /Annots to page 1;
// - a form: text field "name" (page 1), "address" with kids "street"
//   (page 3) and "city" (page 4), checkbox "agree" (page 2, on), radio
//   group "choice" with one button on each of pages n-2, n-1, n (value the
//   middle one), /DR, /DA, /CO;
// - an attachment "notes.txt" in /Names /EmbeddedFiles;
// - a tagged structure: /Document with one /P per page (MCID 0, each page's
//   /StructParents p-1) and a /Link element for page 1's link to page 2.
//
// expected_features(n, pages) gives, for an output holding the given input
// pages (1-based, in output order), what those features restricted to the
// written pages are, in the form tests/docdata_summary.py prints.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "pdf_builder.hpp"

namespace qtest {

struct RichOutlineItem {
    int level;
    std::string title;
    int page;     // 1-based input page
    bool closed;  // has children shown closed
};

struct RichField {
    std::string name;  // fully qualified
    std::string type;  // "Tx", "Btn"
    std::string value;  // as the summary prints it: string text, or name without solidus, or ""
    std::vector<int> widget_pages;
};

// The layout of rich_pdf(n), shared by the builder and the expectations.
struct RichLayout {
    int n;
    int body_first() const { return 3; }
    int body_last() const { return n - 2; }
    int chapters() const { return (body_last() - body_first() + 2) / 2; }
    int chapter_page(int c) const { return body_first() + 2 * (c - 1); }
    bool chapter_has_second(int c) const { return chapter_page(c) + 1 <= body_last(); }

    std::vector<std::string> labels() const {
        std::vector<std::string> out = {"i", "ii"};
        for (int p = body_first(); p <= body_last(); p++) out.push_back(std::to_string(p - body_first() + 1));
        out.push_back("A-1");
        out.push_back("A-2");
        return out;
    }

    std::vector<RichOutlineItem> outline() const {
        std::vector<RichOutlineItem> out;
        out.push_back({1, "Front", 1, false});
        out.push_back({2, "Preface", 2, false});
        for (int c = 1; c <= chapters(); c++) {
            const int a = chapter_page(c);
            out.push_back({1, "Chapter " + std::to_string(c), a, false});
            out.push_back({2, "Section " + std::to_string(c) + ".1", a, false});
            if (chapter_has_second(c)) {
                out.push_back({2, "Section " + std::to_string(c) + ".2", a + 1, false});
                out.push_back({3, "Sub " + std::to_string(c) + ".2.1", a + 1, false});
            }
        }
        out.push_back({1, "Appendix", n - 1, true});
        out.push_back({2, "A.1", n - 1, false});
        out.push_back({2, "A.2", n, false});
        return out;
    }

    // Named destinations and their pages.
    std::map<std::string, int> dests() const {
        std::map<std::string, int> out;
        out["preface"] = 2;
        out["appendix"] = n - 1;
        for (int c = 1; c <= chapters(); c++) {
            out["sec-" + std::to_string(c) + ".1"] = chapter_page(c);
            if (chapter_has_second(c)) out["sub-" + std::to_string(c) + ".2.1"] = chapter_page(c) + 1;
        }
        for (int p = 1; p <= n; p++) out["page." + std::to_string(p)] = p;
        return out;
    }

    std::vector<RichField> fields() const {
        return {
            {"name", "Tx", "Alice", {1}},
            {"agree", "Btn", "Yes", {2}},
            {"address.street", "Tx", "1 Main St", {3}},
            {"address.city", "Tx", "Springfield", {4}},
            {"choice", "Btn", "b", {n - 2, n - 1, n}},
        };
    }

    // Internal links: (from page, to page).
    std::vector<std::pair<int, int>> links() const {
        std::vector<std::pair<int, int>> out;
        for (int p = 1; p <= n; p++) out.emplace_back(p, p % n + 1);
        out.emplace_back(1, n - 1);  // GoTo "appendix"
        out.emplace_back(3, 1);      // written inside /Annots
        return out;
    }
};

// Builds rich_pdf(n): see the file comment. Without attachment, the
// catalog has no /Names /EmbeddedFiles (Ghostscript writes that tree inside
// the catalog with /Kids, which the loader's page tree search takes for the
// page tree).
inline std::string rich_pdf(int n, bool attachment = true) {
    RichLayout L{n};
    PdfBuilder b;
    int64_t next = 1;
    auto alloc = [&]() { return next++; };
    auto R = [](int64_t num) { return std::to_string(num) + " 0 R"; };
    auto pdf_string = [](const std::string &s) {
        std::string out = "(";
        out += s;
        out += ")";
        return out;
    };

    const int64_t catalog = alloc(), pages_root = alloc(), font = alloc(), info = alloc(), xmp = alloc();
    const int64_t outlines = alloc(), dests_tree = alloc(), dests_dict = alloc(), acroform = alloc();
    const int64_t struct_root = alloc(), doc_elem = alloc(), parent_tree = alloc(), ocg = alloc();
    const int64_t filespec = alloc(), embedded = alloc(), helv = alloc();
    std::vector<int64_t> page(n + 1), content(n + 1), next_link(n + 1), p_elem(n + 1);
    for (int p = 1; p <= n; p++) {
        page[p] = alloc();
        content[p] = alloc();
        next_link[p] = alloc();
        p_elem[p] = alloc();
    }
    const int64_t link_appendix = alloc(), uri_link = alloc(), link_elem = alloc();
    const int64_t f_name = alloc(), f_agree = alloc(), f_address = alloc(), f_street = alloc(), f_city = alloc();
    const int64_t f_choice = alloc();
    const int64_t radio[3] = {alloc(), alloc(), alloc()};
    const int64_t ap_on = alloc(), ap_off = alloc(), ap_text = alloc();
    // Built by appending: GCC 12 reports a false -Wrestrict on
    // "literal" + std::string once this is inlined.
    auto fit = [&](int p) {
        std::string s = "[";
        s += R(page[p]);
        s += " /Fit]";
        return s;
    };

    // Catalog and document-level dictionaries.
    b.obj(catalog, "<< /Type /Catalog /Pages " + R(pages_root) + " /Outlines " + R(outlines) +
                       " /PageLabels << /Nums [0 << /S /r >> 2 << /S /D >> " + std::to_string(n - 2) +
                       " << /S /D /P (A-) >>] >>" + " /Names << /Dests " + R(dests_tree) +
                       (attachment ? " /EmbeddedFiles << /Names [(notes.txt) " + R(filespec) + "] >>" : std::string()) +
                       " >>" + " /Dests " +
                       R(dests_dict) + " /AcroForm " + R(acroform) + " /StructTreeRoot " + R(struct_root) +
                       " /MarkInfo << /Marked true >> /Lang (en-GB) /Metadata " + R(xmp) +
                       " /PageMode /UseOutlines /PageLayout /OneColumn /ViewerPreferences << /DisplayDocTitle true >>" +
                       " /OCProperties << /OCGs [" + R(ocg) + "] /D << /Order [" + R(ocg) + "] /ON [" + R(ocg) +
                       "] >> >> >>");
    std::string kids;
    for (int p = 1; p <= n; p++) kids += R(page[p]) + " ";
    b.obj(pages_root, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) +
                          " /MediaBox [0 0 300 300] >>");
    b.obj(font, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.obj(helv, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    // Title "Rich Document é" in UTF-16BE.
    b.obj(info, "<< /Title <FEFF005200690063006800200044006F00630075006D0065006E0074002000E9> /Author (Quirecut Tests)"
                " /Subject (document data) /Producer (docdata_fixture) >>");
    const std::string xmp_data =
        "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
        "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Rich "
        "Document</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
    b.stream(xmp, "/Type /Metadata /Subtype /XML", xmp_data);
    b.obj(ocg, "<< /Type /OCG /Name (Layer) >>");
    b.obj(filespec, "<< /Type /Filespec /F (notes.txt) /UF (notes.txt) /EF << /F " + R(embedded) + " >> >>");
    b.stream(embedded, "/Type /EmbeddedFile /Params << /Size 12 >>", "hello notes\n");

    // Outline.
    std::vector<RichOutlineItem> items = L.outline();
    std::vector<int64_t> item_obj(items.size());
    for (auto &o : item_obj) o = alloc();
    std::vector<int> parent(items.size(), -1);
    {
        std::vector<int> stack;
        for (size_t k = 0; k < items.size(); k++) {
            while (!stack.empty() && items[static_cast<size_t>(stack.back())].level >= items[k].level) stack.pop_back();
            parent[k] = stack.empty() ? -1 : stack.back();
            stack.push_back(static_cast<int>(k));
        }
    }
    // Children of each item (index + 1; 0 for the top level), in order.
    std::vector<std::vector<size_t>> kids_of(items.size() + 1);
    for (size_t k = 0; k < items.size(); k++) kids_of[static_cast<size_t>(parent[k] + 1)].push_back(k);
    auto children_of = [&](int p) -> const std::vector<size_t> & { return kids_of[static_cast<size_t>(p + 1)]; };
    std::vector<int> visible(items.size(), 0);
    for (size_t k = items.size(); k-- > 0;)
        for (size_t c : children_of(static_cast<int>(k)))
            visible[k] += 1 + (items[c].closed ? 0 : visible[c]);
    auto write_siblings = [&](int par, int64_t par_obj) {
        const std::vector<size_t> &sib = children_of(par);
        for (size_t j = 0; j < sib.size(); j++) {
            const size_t k = sib[j];
            const RichOutlineItem &it = items[k];
            std::string d = "<< /Title " + pdf_string(it.title) + " /Parent " + R(par_obj);
            if (j > 0) d += " /Prev " + R(item_obj[sib[j - 1]]);
            if (j + 1 < sib.size()) d += " /Next " + R(item_obj[sib[j + 1]]);
            const std::vector<size_t> &ch = children_of(static_cast<int>(k));
            if (!ch.empty())
                d += " /First " + R(item_obj[ch.front()]) + " /Last " + R(item_obj[ch.back()]) + " /Count " +
                     std::to_string(it.closed ? -visible[k] : visible[k]);
            // Destinations of several kinds.
            if (it.title.rfind("Chapter", 0) == 0) d += " /A << /S /GoTo /D " + fit(it.page) + " >>";
            else if (it.title.rfind("Section", 0) == 0 && it.title.back() == '1')
                d += " /Dest /sec-" + it.title.substr(8);
            else if (it.title.rfind("Sub", 0) == 0) d += " /Dest (sub-" + it.title.substr(4) + ")";
            else if (it.title == "Preface") d += " /Dest (preface)";
            else if (it.title == "Appendix") d += " /A << /S /GoTo /D (appendix) >>";
            else d += " /Dest [" + R(page[it.page]) + " /XYZ 0 300 0]";
            d += " >>";
            b.obj(item_obj[k], d);
        }
    };
    for (int k = -1; k < static_cast<int>(items.size()); k++) {
        if (children_of(k).empty()) continue;
        if (k >= 0) write_siblings(k, item_obj[static_cast<size_t>(k)]);
        else write_siblings(-1, outlines);
    }
    {
        const std::vector<size_t> &top = children_of(-1);
        int count = 0;
        for (size_t k : top) count += 1 + (items[k].closed ? 0 : visible[k]);
        b.obj(outlines, "<< /Type /Outlines /First " + R(item_obj[top.front()]) + " /Last " + R(item_obj[top.back()]) +
                            " /Count " + std::to_string(count) + " >>");
    }

    // Named destinations: strings in a two-level name tree, names in /Dests.
    std::map<std::string, int> all = L.dests();
    std::vector<std::pair<std::string, int>> tree_entries;
    std::string dict_entries;
    for (const auto &[name, p] : all) {
        if (name.rfind("sec-", 0) == 0) dict_entries += "/" + name + " [" + R(page[p]) + " /XYZ 0 300 0] ";
        else tree_entries.emplace_back(name, p);
    }
    b.obj(dests_dict, "<< " + dict_entries + ">>");
    {
        std::string tree_kids;
        for (size_t k = 0; k < tree_entries.size(); k += 4) {
            const int64_t leaf = alloc();
            const size_t end = std::min(tree_entries.size(), k + 4);
            std::string names;
            for (size_t j = k; j < end; j++)
                names += pdf_string(tree_entries[j].first) + " " + fit(tree_entries[j].second) + " ";
            b.obj(leaf, "<< /Limits [" + pdf_string(tree_entries[k].first) + " " + pdf_string(tree_entries[end - 1].first) +
                            "] /Names [" + names + "] >>");
            tree_kids += R(leaf) + " ";
        }
        b.obj(dests_tree, "<< /Kids [" + tree_kids + "] >>");
    }

    // Form fields. Appearance streams draw a visible mark, so renderings show
    // the widgets.
    b.stream(ap_on, "/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "0 0 1 rg 2 2 16 16 re f");
    b.stream(ap_off, "/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "0 0 0 RG 1 1 18 18 re S");
    b.stream(ap_text, "/Type /XObject /Subtype /Form /BBox [0 0 120 20]", "0.9 g 0 0 120 20 re f");
    b.obj(acroform, "<< /Fields [" + R(f_name) + " " + R(f_agree) + " " + R(f_address) + " " + R(f_choice) +
                        "] /DR << /Font << /Helv " + R(helv) + " >> >> /DA (/Helv 0 Tf 0 g) /CO [" + R(f_name) + "] >>");
    auto text_widget = [&](int64_t num, const std::string &t, const std::string &v, int p, int64_t par) {
        b.obj(num, "<< /Type /Annot /Subtype /Widget /FT /Tx /T " + pdf_string(t) + " /V " + pdf_string(v) +
                       (par > 0 ? " /Parent " + R(par) : std::string()) + " /Rect [20 240 140 260] /P " + R(page[p]) +
                       " /F 4 /AP << /N " + R(ap_text) + " >> >>");
    };
    text_widget(f_name, "name", "Alice", 1, 0);
    b.obj(f_agree, "<< /Type /Annot /Subtype /Widget /FT /Btn /T (agree) /V /Yes /AS /Yes /Rect [20 240 40 260] /P " +
                       R(page[2]) + " /F 4 /AP << /N << /Yes " + R(ap_on) + " /Off " + R(ap_off) + " >> >> >>");
    b.obj(f_address, "<< /T (address) /Kids [" + R(f_street) + " " + R(f_city) + "] >>");
    text_widget(f_street, "street", "1 Main St", 3, f_address);
    text_widget(f_city, "city", "Springfield", 4, f_address);
    b.obj(f_choice, "<< /FT /Btn /Ff 49152 /T (choice) /V /b /Kids [" + R(radio[0]) + " " + R(radio[1]) + " " +
                        R(radio[2]) + "] >>");
    const char *states[3] = {"a", "b", "c"};
    for (int k = 0; k < 3; k++) {
        const int p = n - 2 + k;
        b.obj(radio[k], std::string("<< /Type /Annot /Subtype /Widget /Parent ") + R(f_choice) +
                            " /Rect [20 200 40 220] /P " + R(page[p]) + " /F 4 /AS /" + (k == 1 ? "b" : "Off") +
                            " /AP << /N << /" + states[k] + " " + R(ap_on) + " /Off " + R(ap_off) + " >> >> >>");
    }

    // Structure tree.
    std::string doc_kids, nums;
    for (int p = 1; p <= n; p++) {
        doc_kids += R(p_elem[p]) + " ";
        b.obj(p_elem[p], "<< /Type /StructElem /S /P /P " + R(doc_elem) + " /Pg " + R(page[p]) + " /K 0 >>");
        nums += std::to_string(p - 1) + " [" + R(p_elem[p]) + "] ";
    }
    doc_kids += R(link_elem);
    nums += std::to_string(n) + " " + R(link_elem);
    b.obj(link_elem, "<< /Type /StructElem /S /Link /P " + R(doc_elem) + " /Pg " + R(page[1]) +
                         " /K << /Type /OBJR /Obj " + R(next_link[1]) + " >> >>");
    b.obj(doc_elem, "<< /Type /StructElem /S /Document /P " + R(struct_root) + " /K [" + doc_kids + "] >>");
    b.obj(parent_tree, "<< /Nums [" + nums + "] >>");
    b.obj(struct_root, "<< /Type /StructTreeRoot /K [" + R(doc_elem) + "] /ParentTree " + R(parent_tree) +
                           " /ParentTreeNextKey " + std::to_string(n + 1) + " >>");

    // Pages, their contents and links.
    for (int p = 1; p <= n; p++) {
        std::string annots = R(next_link[p]);
        if (p == 1) annots += " " + R(link_appendix) + " " + R(f_name);
        if (p == 2) annots += " " + R(uri_link) + " " + R(f_agree);
        if (p == 3) annots += " << /Type /Annot /Subtype /Link /Rect [150 10 200 30] /Border [0 0 0] /Dest " + fit(1) +
                              " >> " + R(f_street);
        if (p == 4) annots += " " + R(f_city);
        if (p >= n - 2) annots += " " + R(radio[p - (n - 2)]);
        std::string res = "/Font << /F1 " + R(font) + " >>";
        if (p == 1) res += " /Properties << /oc1 " + R(ocg) + " >>";
        b.obj(page[p], "<< /Type /Page /Parent " + R(pages_root) + " /Contents " + R(content[p]) + " /Resources << " +
                           res + " >> /Annots [" + annots + "] /StructParents " + std::to_string(p - 1) + " >>");
        std::string text = "/P << /MCID 0 >> BDC BT /F1 24 Tf 40 150 Td (Page " + std::to_string(p) + ") Tj ET EMC";
        if (p == 1) text += "\n/OC /oc1 BDC 1 0 0 rg 200 200 50 50 re f EMC";
        b.stream(content[p], "", text);
        b.obj(next_link[p], "<< /Type /Annot /Subtype /Link /Rect [10 10 60 30] /Border [0 0 0] /Dest " +
                                fit(p % n + 1) + (p == 1 ? " /StructParent " + std::to_string(n) : std::string()) + " >>");
    }
    b.obj(link_appendix, "<< /Type /Annot /Subtype /Link /Rect [70 10 120 30] /Border [0 0 0] /A << /S /GoTo /D "
                         "(appendix) >> >>");
    b.obj(uri_link, "<< /Type /Annot /Subtype /Link /Rect [70 10 120 30] /Border [0 0 0] /A << /S /URI /URI "
                    "(https://example.org/) >> >>");
    b.xref_trailer("/Root " + R(catalog) + " /Info " + R(info));
    return b.str();
}

// What an output holding `pages` (input pages, output order) should carry,
// as the JSON text tests/docdata_summary.py prints for it (keys sorted, no
// spaces), computed from the layout alone.
struct RichExpectation {
    std::vector<std::string> labels;
    // (level, title, output page or 0 for a heading without destination)
    std::vector<std::tuple<int, std::string, int>> outline;
    std::map<std::string, int> dests;  // name -> output page
    std::map<std::string, std::pair<std::string, std::vector<int>>> fields;  // name -> (value, widget output pages)
    std::multiset<std::pair<int, int>> links;  // (from output page, to output page)
    int uri_links = 0;
    int struct_paragraphs = 0;  // /P elements
    bool struct_link = false;   // the /Link element survives
};

inline std::string json_string(const std::string &s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The expectation as JSON, in the keys of docdata_summary.py.
inline std::string to_json(const RichExpectation &e) {
    std::string j = "{\"labels\": [";
    for (size_t k = 0; k < e.labels.size(); k++) j += (k ? ", " : "") + json_string(e.labels[k]);
    j += "], \"outline\": [";
    for (size_t k = 0; k < e.outline.size(); k++) {
        const auto &[level, title, page] = e.outline[k];
        j += (k ? ", [" : "[") + std::to_string(level) + ", " + json_string(title) + ", " + std::to_string(page) + "]";
    }
    j += "], \"dests\": {";
    bool first = true;
    for (const auto &[name, page] : e.dests) {
        j += (first ? "" : ", ") + json_string(name) + ": " + std::to_string(page);
        first = false;
    }
    j += "}, \"fields\": {";
    first = true;
    for (const auto &[name, f] : e.fields) {
        j += (first ? "" : ", ") + json_string(name) + ": [" + json_string(f.first) + ", [";
        for (size_t k = 0; k < f.second.size(); k++) j += (k ? ", " : "") + std::to_string(f.second[k]);
        j += "]]";
        first = false;
    }
    j += "}, \"links\": [";
    first = true;
    for (const auto &[from, to] : e.links) {
        j += (first ? "[" : ", [") + std::to_string(from) + ", " + std::to_string(to) + "]";
        first = false;
    }
    j += "], \"uri_links\": " + std::to_string(e.uri_links) + ", \"broken_links\": 0, \"tree_problems\": []";
    j += ", \"attachments\": [\"notes.txt:hello notes\\n\"]";
    j += ", \"info\": {\"Title\": \"Rich Document \u00e9\", \"Author\": \"Quirecut Tests\"}";
    j += ", \"lang\": \"en-GB\", \"xmp\": true";
    j += std::string(", \"page_mode\": \"") + (e.outline.empty() ? "" : "UseOutlines") + "\"";
    j += ", \"struct\": {\"present\": true, \"paragraphs\": " + std::to_string(e.struct_paragraphs) +
         ", \"links\": " + (e.struct_link ? "1" : "0") + ", \"bad_pg\": 0, \"unresolved_keys\": 0}";
    return j + "}";
}

inline RichExpectation expected_features(int n, const std::vector<int> &pages) {
    RichLayout L{n};
    std::map<int, int> first_out;  // input page -> first output page
    for (size_t k = 0; k < pages.size(); k++) first_out.emplace(pages[k], static_cast<int>(k) + 1);
    auto out_of = [&](int p) {
        auto it = first_out.find(p);
        return it == first_out.end() ? 0 : it->second;
    };
    RichExpectation e;
    const std::vector<std::string> labels = L.labels();
    for (int p : pages) e.labels.push_back(labels[static_cast<size_t>(p - 1)]);
    // Outline: an item stays when it or a descendant targets a written page.
    const std::vector<RichOutlineItem> items = L.outline();
    std::vector<bool> keep(items.size(), false);
    for (size_t k = 0; k < items.size(); k++) {
        if (out_of(items[k].page) == 0) continue;
        keep[k] = true;
        int level = items[k].level;
        for (size_t j = k; j-- > 0 && level > 1;) {
            if (items[j].level < level) {
                keep[j] = true;
                level = items[j].level;
            }
        }
    }
    for (size_t k = 0; k < items.size(); k++)
        if (keep[k]) e.outline.emplace_back(items[k].level, items[k].title, out_of(items[k].page));
    for (const auto &[name, p] : L.dests())
        if (out_of(p) != 0) e.dests[name] = out_of(p);
    for (const RichField &f : L.fields()) {
        std::vector<int> w;
        for (size_t k = 0; k < pages.size(); k++)
            for (int wp : f.widget_pages)
                if (wp == pages[k]) w.push_back(static_cast<int>(k) + 1);
        if (!w.empty()) e.fields[f.name] = {f.value, w};
    }
    for (size_t k = 0; k < pages.size(); k++) {
        for (const auto &[from, to] : L.links())
            if (from == pages[k] && out_of(to) != 0) e.links.emplace(static_cast<int>(k) + 1, out_of(to));
        if (pages[k] == 2) e.uri_links++;
    }
    e.struct_paragraphs = static_cast<int>(first_out.size());
    e.struct_link = out_of(1) != 0 && out_of(2) != 0;
    return e;
}

}  // namespace qtest
