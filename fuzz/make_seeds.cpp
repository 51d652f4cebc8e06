// Writes the generated part of the seed corpora: small PDF documents of the
// shapes the tests build (classic and stream cross-references, incremental
// updates, object streams, inherited attributes, broken tables, loops), zlib
// streams at several levels and strategies for the decoder, and PDF text
// fragments for the lexical target, page content for the content target.
//
// Usage: make_seeds <dir>   writes <dir>/document, <dir>/inflate, <dir>/lex,
//                           <dir>/content.
// Producer rewrites (qpdf, Ghostscript) are added by fuzz/make_corpus.sh.
// Relies on tests/seed_documents.hpp, tests/pdf_builder.hpp and zlib.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "pdf_builder.hpp"
#include "seed_documents.hpp"

namespace {

using qtest::PdfBuilder;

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

// Page content for the content target: text, images, inline images,
// patterns, shadings, marked content and graphics states by name.
std::vector<std::string> content_texts() {
    return {
        "q BT /F1 12 Tf 72 700 Td (Hello) Tj /F2 9 Tf [(a) -20 (b)] TJ ET Q",
        "q 100 0 0 100 0 0 cm /Im1 Do Q /GS1 gs /CS0 cs 0.5 scn /P1 scn /Sh1 sh",
        "BI /W 2 /H 2 /CS /G /BPC 8 /F /AHx ID 00ff00ff> EI /Im#20x Do",
        "/OC /oc1 BDC 0 0 m 10 10 l S EMC /Span << /MCID 3 >> BDC (x) Tj EMC",
        "% comment /F9 Tf\n(/F8 Tf in a string) Tj <2F46373> Tj /F1 1 Tf",
        "BI /W 1 /H 1 /IM true ID \xff EI Q q /Form1 Do /Pattern cs /P2 scn",
    };
}

// The ASCII hexadecimal form of bytes, ended by ">".
std::string to_hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string h;
    for (unsigned char c : bytes) {
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h + ">";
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
    for (const char *sub : {"", "/document", "/inflate", "/lex", "/content"}) mkdir((root + sub).c_str(), 0755);
    bool ok = true;

    for (const auto &[name, doc] : qtest::seed_documents()) {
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
    // Content seeds: byte 0 picks the filter (see fuzz/fuzz_content.cpp):
    // 5 none, 0 FlateDecode, 2 ASCIIHexDecode.
    k = 0;
    for (const std::string &text : content_texts()) {
        const std::string base = root + "/content/content" + std::to_string(k++);
        ok &= write(base + "_plain", std::string("\x05", 1) + text);
        ok &= write(base + "_flate", std::string("\x00", 1) + qtest::zlib_compress(text, 6, Z_DEFAULT_STRATEGY));
        ok &= write(base + "_hex", std::string("\x02", 1) + to_hex(text));
    }
    if (!ok) {
        std::fprintf(stderr, "make_seeds: cannot write below %s\n", root.c_str());
        return 1;
    }
    return 0;
}
