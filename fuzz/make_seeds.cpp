// Writes the generated part of the seed corpora: small PDF documents of the
// shapes the tests build (classic and stream cross-references, incremental
// updates, object streams, inherited attributes, broken tables, loops), zlib
// streams at several levels and strategies for the decoder, and PDF text
// fragments for the lexical target.
//
// Usage: make_seeds <dir>   writes <dir>/document, <dir>/inflate, <dir>/lex.
// Producer rewrites (qpdf, Ghostscript) are added by fuzz/make_corpus.sh.
// Relies on tests/pdf_builder.hpp, tests/docdata_fixture.hpp and zlib.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "docdata_fixture.hpp"
#include "pdf_builder.hpp"

namespace {

using qtest::PdfBuilder;

std::vector<std::pair<std::string, std::string>> documents() {
    std::vector<std::pair<std::string, std::string>> docs;
    docs.emplace_back("simple1", qtest::simple_pdf(1));
    docs.emplace_back("simple3", qtest::simple_pdf(3));
    // Document-level data of every kind: outline, labels, destinations,
    // links, a form, an attachment, a structure tree.
    docs.emplace_back("docdata6", qtest::rich_pdf(6));

    {  // Incremental update: page 2 replaced, sections chained by /Prev.
        std::string base = qtest::simple_pdf(2);
        PdfBuilder b("");
        b.raw(base);
        size_t sx = base.rfind("startxref\n");
        int64_t prev = std::stoll(base.substr(sx + 10));
        b.obj(6, "<< /Type /Page /Parent 2 0 R /Contents 7 0 R /Rotate 90 >>");
        b.xref_trailer("/Root 1 0 R", prev);
        docs.emplace_back("incremental", b.str());
    }
    {  // Object stream and cross-reference stream.
        PdfBuilder b;
        b.object_stream(10, {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                             {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 300 300] >>"},
                             {3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>"}});
        b.stream(4, "", "0 0 m 100 100 l S");
        b.xref_stream(11, "/Root 1 0 R");
        docs.emplace_back("objstm", b.str());
    }
    {  // Nested page tree with inherited attributes and inline resources.
        PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.obj(2, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 3 /MediaBox [0 0 612 792] /Rotate 180 "
                 "/Resources << /ProcSet [/PDF /Text] >> >>");
        b.obj(3, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 /CropBox [10 10 600 780] >>");
        b.obj(4, "<< /Type /Page /Parent 3 0 R /Contents 7 0 R >>");
        b.obj(5, "<< /Type /Page /Parent 3 0 R /MediaBox [-0.5 +1 .25 7.] /Rotate -90 >>");
        b.obj(6, "<< /Type /Page /Parent 2 0 R /Resources 8 0 R /Annots [<< /Type /Annot >>] >>");
        b.stream(7, "", "BT (a\\) b) Tj ET");
        b.obj(8, "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Courier >> >> >>");
        b.xref_trailer("/Root 1 0 R /Info << /Title (x >> y) >>");
        docs.emplace_back("inherited", b.str());
    }
    {  // Broken: wrong xref offsets, a missing endobj, a stream whose
       // /Length is indirect and one whose /Length is wrong.
        PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.raw("3 0 obj\n<< /Type /Page /Parent 2 0 R /Contents [4 0 R 6 0 R] >>\n");
        b.raw("4 0 obj\n<< /Length 5 0 R >>\nstream\nq Q endstream inside\nendstream\nendobj\n");
        b.obj(5, "19");
        b.raw("6 0 obj\n<< /Length 99999 >>\nstream\nBT ET\nendstream\nendobj\n");
        b.raw("xref\n0 7\n0000000000 65535 f \n0000000999 00000 n \ntrailer\n<< /Size 7 /Root 1 0 R >>\n"
              "startxref\n12345\n%%EOF\n");
        docs.emplace_back("broken", b.str());
    }
    {  // Encrypted trailer.
        std::string s = qtest::simple_pdf(1);
        size_t t = s.rfind("/Root 1 0 R");
        s.insert(t, "/Encrypt << /Filter /Standard >> ");
        docs.emplace_back("encrypted", s);
    }
    {  // Page tree loop, a /Kids entry that is an inline dictionary, and a
       // /Prev chain that loops.
        PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.obj(2, "<< /Type /Pages /Kids [3 0 R 2 0 R 4 0 R] /Count 2 >>");
        b.obj(3, "<< /Type /Page /Parent 2 0 R >>");
        b.obj(4, "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R 3 0 R] /Count 1 >>");
        int64_t x = b.xref_trailer("/Root 1 0 R");
        b.xref_trailer("/Root 1 0 R", x);
        b.raw("trailer\n<< /Root 1 0 R /Prev " + std::to_string(b.size()) + " >>\nstartxref\n" +
              std::to_string(x) + "\n%%EOF\n");
        docs.emplace_back("loops", b.str());
    }
    {  // Inline page dictionary in /Kids.
        PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.obj(2, "<< /Type /Pages /Kids [<< /Type /Page >>] /Count 1 >>");
        b.xref_trailer("/Root 1 0 R");
        docs.emplace_back("inline_kid", b.str());
    }
    {  // No trailer at all: the catalog is found by its /Type.
        PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
        docs.emplace_back("no_trailer", b.str());
    }
    {  // An object stream whose object redefines a plain one, and a second
       // object stream with an /Extends key and a bad /First.
        PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.obj(3, "<< /Type /Page /Parent 2 0 R /Rotate 270 >>");
        b.object_stream(20, {{2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
                             {3, "<< /Type /Page /Parent 2 0 R >>"},
                             {4, "<< /Type /Page /Parent 2 0 R /CropBox [0 0 5 5] >>"}});
        b.raw("21 0 obj\n<< /Type /ObjStm /N 2 /First 999 /Extends 20 0 R /Length 8 >>\nstream\n"
              "\x78\x9c\x03\x00\x00\x00\x00\x01\nendstream\nendobj\n");
        b.xref_stream(22, "/Root 1 0 R");
        docs.emplace_back("objstm_mixed", b.str());
    }
    return docs;
}

// Texts for the decoder: an object stream body, repetitive text, bytes of
// every value, and the empty text.
std::vector<std::pair<std::string, std::string>> inflate_texts() {
    std::vector<std::pair<std::string, std::string>> t;
    t.emplace_back("objstm", "1 0 2 34 3 80 << /Type /Catalog /Pages 2 0 R >> "
                             "<< /Type /Pages /Kids [3 0 R] /Count 1 >> << /Type /Page /Parent 2 0 R >>");
    std::string rep;
    for (int i = 0; i < 200; i++) rep += "BT /F1 12 Tf 72 " + std::to_string(700 - i) + " Td (line) Tj ET\n";
    t.emplace_back("content", rep);
    std::string all;
    for (int i = 0; i < 1024; i++) all += static_cast<char>((i * 7919) & 0xFF);
    t.emplace_back("bytes", all);
    t.emplace_back("run", std::string(3000, 'a'));
    t.emplace_back("empty", "");
    return t;
}

bool write(const std::string &path, const std::string &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus dir>\n", argv[0]);
        return 2;
    }
    std::string root = argv[1];
    for (const char *sub : {"", "/document", "/inflate", "/lex"}) mkdir((root + sub).c_str(), 0755);
    bool ok = true;

    for (const auto &[name, doc] : documents()) {
        ok &= write(root + "/document/" + name + ".pdf", doc);
        // The lexical target sees the first 2 KiB of each document.
        ok &= write(root + "/lex/" + name, doc.substr(0, 2048));
    }
    const char *fragments[] = {
        "<< /Type /Page /MediaBox [0 0 612 792] /CropBox[ -0.5 +1 .25 7.] >>",
        "<< /A (>>) /B <3E3E> /C << /Type /Font >> % >>\n>>",
        "<< /Type /Annot /X << /Type /Page >> >>",
        "<< /Type 7 0 R /Type /Pages /Kids [4 0 R] >>",
        "  +17 0 R -5 007 - 5 12.5 99999999999999999999999",
        "xtrailer trailers trailer\n%trailer startxref\n123\n%%EOF",
        "<< /S (a\\) b) /T (nested (paren) here) >>",
    };
    int k = 0;
    for (const char *f : fragments) ok &= write(root + "/lex/fragment" + std::to_string(k++), f);

    // Decoder seeds: byte 0 picks the capacity (see run_inflate in
    // fuzz/harness.hpp): 0x80 is 1 MiB; 0x40 with a little-endian 16-bit
    // size is exactly the decoded length; 0x00 with one byte is tiny.
    struct Level {
        int level;
        int strategy;
        const char *name;
    } levels[] = {{0, Z_DEFAULT_STRATEGY, "l0"}, {1, Z_DEFAULT_STRATEGY, "l1"}, {6, Z_DEFAULT_STRATEGY, "l6"},
                  {9, Z_DEFAULT_STRATEGY, "l9"}, {6, Z_FIXED, "fixed"},        {6, Z_HUFFMAN_ONLY, "huff"},
                  {6, Z_RLE, "rle"}};
    for (const auto &[name, text] : inflate_texts()) {
        for (const auto &lv : levels) {
            std::string z = qtest::zlib_compress(text, lv.level, lv.strategy);
            std::string base = root + "/inflate/" + name + "_" + lv.name;
            ok &= write(base + "_1m", std::string("\x80", 1) + z);
            if (text.size() < 65536) {
                std::string exact = "\x40";
                exact += static_cast<char>(text.size() & 0xFF);
                exact += static_cast<char>((text.size() >> 8) & 0xFF);
                ok &= write(base + "_exact", exact + z);
            }
            ok &= write(base + "_tiny", std::string("\x00\x10", 2) + z);
        }
    }
    if (!ok) {
        std::fprintf(stderr, "make_seeds: cannot write below %s\n", root.c_str());
        return 1;
    }
    return 0;
}
