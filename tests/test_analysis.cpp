// Page analysis on scanned-like pages made at test time (Ghostscript,
// libtiff's tiff2pdf, qrencode, zint) and vector pages: blank judgement,
// ink, barcodes, the hard cases where no marked page may be called blank,
// and splits of a generated batch at blank and QR separator sheets, judged
// with qpdf --check and pdftotext.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "oracles.hpp"
#include "quirecut_doc.h"

namespace {

using qtest::run_command;
using qtest::shell_quote;

std::string make_dir() {
    char tmpl[] = "/tmp/quirecut-analysis-XXXXXX";
    const char *d = mkdtemp(tmpl);
    return d == nullptr ? std::string() : std::string(d);
}

void write_file(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Renders PostScript to a one-bit G4 scan (tiff2pdf) or an 8-bit gray LZW scan.
bool scan(const std::string &dir, const std::string &ps, const std::string &pdf, bool g4, int dpi = 150) {
    write_file(dir + "/in.ps", "%!PS\n" + ps);
    const std::string dev = g4 ? "tiffg4" : "tiffgray";
    std::string cmd = "cd " + shell_quote(dir) + " && gs -q -dNOPAUSE -dBATCH -dNOSAFER -sDEVICE=" + dev + " -r" +
                      std::to_string(dpi) + " -sOutputFile=s.tif in.ps";
    cmd += g4 ? " && tiff2pdf -o " + shell_quote(pdf) + " s.tif" : " && tiffcp -c lzw s.tif l.tif && tiff2pdf -o " + shell_quote(pdf) + " l.tif";
    return run_command(cmd + " >/dev/null 2>&1") == 0;
}

struct Info {
    bool ok = false, blank = false;
    double ink = 0;
    int unjudged = 0;
    std::vector<std::string> codes;
};

Info page_info(const std::string &pdf, int page) {
    Info r;
    quirecut_doc *doc = quirecut_doc_new();
    if (quirecut_doc_open_file(doc, pdf.c_str(), nullptr) == QUIRECUT_OK) {
        quirecut_page_info info{};
        info.struct_size = sizeof info;
        if (quirecut_doc_page_info(doc, page, nullptr, &info) == QUIRECUT_OK) {
            r.ok = true;
            r.blank = info.blank != 0;
            r.ink = info.ink_ratio;
            r.unjudged = info.images_unjudged;
            for (size_t k = 0; k < info.barcode_count; k++) r.codes.push_back(info.barcodes[k].text);
            quirecut_page_info_free(&info);
        }
    }
    quirecut_doc_free(doc);
    return r;
}

#define NEED_SCAN_TOOLS()        \
    QC_NEED_TOOL("gs");          \
    QC_NEED_TOOL("tiff2pdf");    \
    QC_NEED_TOOL("qrencode");    \
    QC_NEED_TOOL("zint");        \
    QC_NEED_TOOL("qpdf");        \
    QC_NEED_TOOL("pdftotext")

const char *kText =
    "/Helvetica findfont 20 scalefont setfont 0 1 15 { /i exch def 72 720 i 28 mul sub moveto "
    "(Dear customer, this letter has a few lines of text) show } for showpage\n";

// Pages that must not be judged blank, and pages that must.
TEST(PageAnalysis, HardCases) {
    NEED_SCAN_TOOLS();
    const std::string dir = make_dir();
    ASSERT_FALSE(dir.empty());
    struct Case {
        const char *name;
        std::string ps;
        bool g4;
        bool blank;
    } cases[] = {
        {"letter scan G4", kText, true, false},
        {"letter scan gray", kText, false, false},
        {"empty scan", "showpage\n", true, true},
        // Speckles and a light edge: a blank sheet as a scanner sees it.
        {"noisy blank with a faint edge",
         "0.85 setgray 4 setlinewidth 2 0 moveto 2 792 lineto stroke 0 setgray "
         "0 1 30 { /i exch def i 19 mul 37 add i 23 mul 50 add 0.7 0.7 rectfill } for showpage\n",
         false, true},
        // A small signature alone on the page: 60 x 20 points of strokes.
        {"small signature",
         "3 setlinewidth 400 100 moveto 0 1 12 { /i exch def 400 i 8 mul add 100 i 2 mod 30 mul add lineto } for stroke showpage\n",
         false, false},
        // A faint pencil scan: grey writing just dark enough to count.
        {"faint pencil",
         "0.45 setgray /Helvetica findfont 20 scalefont setfont 0 1 15 { /i exch def 72 720 i 28 mul sub moveto "
         "(pencil notes written lightly across the whole page) show } for showpage\n",
         false, false},
        // White text on a dark block.
        {"white text on a dark image",
         "0.1 setgray 72 500 400 200 rectfill 1 setgray /Helvetica findfont 30 scalefont setfont 100 600 moveto "
         "(WHITE ON DARK) show showpage\n",
         false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pdf = dir + "/case.pdf";
        ASSERT_TRUE(scan(dir, c.ps, pdf, c.g4));
        const Info i = page_info(pdf, 1);
        ASSERT_TRUE(i.ok);
        EXPECT_EQ(i.blank, c.blank) << "ink " << i.ink;
    }
    // An image of a made-up filter cannot be judged: the page is not blank.
    {
        const std::string pdf = dir + "/odd.pdf";
        std::string img = "<< /Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray "
                          "/BitsPerComponent 8 /Filter /MadeUpDecode /Length 4 >>\nstream\nabcd\nendstream";
        std::string content = "q 612 0 0 792 0 0 cm /Im0 Do Q";
        std::vector<std::string> objs = {
            "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im0 5 0 R >> >> "
            "/Contents 4 0 R >>",
            "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream", img};
        std::string out = "%PDF-1.4\n";
        std::vector<size_t> offs;
        for (size_t k = 0; k < objs.size(); k++) {
            offs.push_back(out.size());
            out += std::to_string(k + 1) + " 0 obj\n" + objs[k] + "\nendobj\n";
        }
        const size_t x = out.size();
        out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
        for (size_t o : offs) {
            char b[32];
            std::snprintf(b, sizeof b, "%010zu 00000 n \n", o);
            out += b;
        }
        out += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
               std::to_string(x) + "\n%%EOF\n";
        write_file(pdf, out);
        const Info i = page_info(pdf, 1);
        ASSERT_TRUE(i.ok);
        EXPECT_FALSE(i.blank);
        EXPECT_EQ(i.unjudged, 1);
    }
    run_command("rm -rf " + shell_quote(dir));
}

TEST(PageAnalysis, ReadsQrAndCode128) {
    NEED_SCAN_TOOLS();
    const std::string dir = make_dir();
    ASSERT_EQ(run_command("cd " + shell_quote(dir) + " && qrencode -t EPS -o qr.eps 'INV-1234' && "
                          "zint -b 20 --filetype=eps -d 'INV-0042' -o c.eps >/dev/null 2>&1"),
              0);
    ASSERT_TRUE(scan(dir, "gsave 200 400 translate 3 3 scale (qr.eps) run grestore\n", dir + "/qr.pdf", false));
    ASSERT_TRUE(scan(dir, "gsave 150 400 translate 2 2 scale (c.eps) run grestore\n", dir + "/c.pdf", true, 200));
    const Info q = page_info(dir + "/qr.pdf", 1), c = page_info(dir + "/c.pdf", 1);
    EXPECT_EQ(q.codes, std::vector<std::string>{"INV-1234"});
    EXPECT_EQ(c.codes, std::vector<std::string>{"INV-0042"});
    run_command("rm -rf " + shell_quote(dir));
}

// A batch of 8 letters (3 or 4 vector text pages each) with scanned
// separator sheets: blank sheets, or QR sheets carrying the letter's number.
TEST(PageAnalysis, SplitsBatchAtBlankAndQrSheets) {
    NEED_SCAN_TOOLS();
    const std::string dir = make_dir();
    const std::string q = shell_quote(dir);
    const int docs = 8;
    std::string ps = "%!PS\n/Helvetica findfont 24 scalefont setfont\n";
    for (int d = 1; d <= docs; d++)
        for (int p = 1; p <= 3 + d % 2; p++)
            ps += "72 700 moveto (LETTER " + std::to_string(d) + " PAGE " + std::to_string(p) + ") show showpage\n";
    write_file(dir + "/text.ps", ps);
    ASSERT_EQ(run_command("cd " + q + " && gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile=text.pdf text.ps"), 0);
    ASSERT_TRUE(scan(dir, "0.85 setgray 2 0 moveto 2 792 lineto stroke showpage\n", dir + "/blank.pdf", false));
    std::string blank_pages, qr_pages;
    int at = 1;
    for (int d = 1; d <= docs; d++) {
        const int n = 3 + d % 2;
        const std::string range = std::to_string(at) + "-" + std::to_string(at + n - 1);
        const std::string code = "INV-" + std::to_string(1000 + d);
        ASSERT_EQ(run_command("cd " + q + " && qrencode -t EPS -o qr.eps " + code), 0);
        ASSERT_TRUE(scan(dir, "gsave 200 400 translate 3 3 scale (qr.eps) run grestore\n",
                         dir + "/qr" + std::to_string(d) + ".pdf", true));
        blank_pages += " text.pdf " + range + " blank.pdf 1";
        qr_pages += " qr" + std::to_string(d) + ".pdf 1 text.pdf " + range;
        at += n;
    }
    ASSERT_EQ(run_command("cd " + q + " && qpdf --empty --pages" + blank_pages + " -- byblank.pdf && qpdf --empty --pages" +
                          qr_pages + " -- byqr.pdf"),
              0);
    const std::string tool = std::string(QUIRECUT_TOOL);
    for (const bool qr : {false, true}) {
        SCOPED_TRACE(qr ? "QR sheets" : "blank sheets");
        const std::string out = dir + (qr ? "/outqr" : "/outblank");
        const std::string cmd = tool + " split " + shell_quote(dir + (qr ? "/byqr.pdf" : "/byblank.pdf")) + " " +
                                shell_quote(out) + (qr ? " --at-barcode='INV-\\d+' --name '{barcode}.pdf'" : " --at-blank");
        std::string printed;
        ASSERT_EQ(run_command(cmd, &printed), 0) << printed;
        for (int d = 1; d <= docs; d++) {
            const std::string file = out + "/" + (qr ? "INV-" + std::to_string(1000 + d) + ".pdf" : [&] {
                char b[32];
                std::snprintf(b, sizeof b, "split_%03d.pdf", d);
                return std::string(b);
            }());
            EXPECT_EQ(qtest::qpdf_check(file).status, 0) << file;
            std::string text;
            ASSERT_EQ(run_command("pdftotext " + shell_quote(file) + " -", &text), 0) << file;
            std::string want;
            for (int p = 1; p <= 3 + d % 2; p++) want += "LETTER " + std::to_string(d) + " PAGE " + std::to_string(p) + "\n\n\f";
            EXPECT_EQ(text, want) << file;
        }
        std::string listing;
        run_command("ls " + shell_quote(out) + " | wc -l", &listing);
        EXPECT_EQ(std::atoi(listing.c_str()), docs);
    }
    // The blank sheets as a page selection.
    std::string printed;
    ASSERT_EQ(run_command(tool + " remove " + shell_quote(dir + "/byblank.pdf") + " blank " + shell_quote(dir + "/kept.pdf"), &printed), 0) << printed;
    std::string pages;
    run_command("pdfinfo " + shell_quote(dir + "/kept.pdf") + " | grep Pages", &pages);
    EXPECT_NE(pages.find(std::to_string(at - 1)), std::string::npos) << pages;
    run_command("rm -rf " + shell_quote(dir));
}

TEST(PageAnalysis, BlankItemNeedsADocument) {
    char *message = nullptr;
    int32_t *pages = nullptr;
    size_t count = 0;
    EXPECT_EQ(quirecut_parse_pages("blank", -1, nullptr, nullptr, &message), QUIRECUT_OK);
    EXPECT_EQ(quirecut_parse_pages("1,blank", 4, &pages, &count, &message), QUIRECUT_E_BAD_PAGE);
    ASSERT_NE(message, nullptr);
    EXPECT_NE(std::string(message).find("needs the document"), std::string::npos) << message;
    quirecut_free(message);
}

}  // namespace
