// Encrypted fixtures: a small plain document with known strings, content
// and XMP metadata, encrypted at test time by qpdf --encrypt with each
// revision and method, with and without object streams; and the damage
// done to such files (a changed "startxref" offset, a cut tail, an
// /Encrypt without /Length).
#pragma once

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "oracles.hpp"
#include "pdf_builder.hpp"

namespace qtest {

// Pages of the plain document.
inline constexpr int crypt_pages = 3;

// The string each page dictionary carries under /QTest, and the content
// stream of each page (page is 1-based).
inline std::string crypt_page_string(int page) { return "Secret (page) " + std::to_string(page) + " \xE9t\xE9"; }
inline std::string crypt_page_content(int page) {
    return "BT /F1 24 Tf 72 700 Td (Page " + std::to_string(page) + ") Tj ET 0 0 1 rg " +
           std::to_string(40 * page) + " 100 50 50 re f";
}
inline const char *crypt_metadata_marker() { return "<dc:title>Encrypted fixture</dc:title>"; }

// Catalog 1 with /Metadata 3, pages 2, font 4, page i: object 4 + 2i - 1
// and its content 4 + 2i; an /Info dictionary with a /Title.
inline std::string crypt_plain_pdf() {
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 3 0 R >>");
    std::string kids;
    for (int i = 1; i <= crypt_pages; i++) kids += std::to_string(3 + 2 * i) + " 0 R ";
    b.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(crypt_pages) +
                 " /MediaBox [0 0 300 300] /Resources << /Font << /F1 4 0 R >> >> >>");
    std::string xmp = "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>";
    xmp += crypt_metadata_marker();
    xmp += "</x:xmpmeta><?xpacket end='w'?>";
    b.stream(3, "/Type /Metadata /Subtype /XML", xmp);
    b.obj(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 1; i <= crypt_pages; i++) {
        std::string s;
        for (char c : crypt_page_string(i)) {
            if (c == '(' || c == ')' || c == '\\') s += '\\';
            s += c;
        }
        b.obj(3 + 2 * i, "<< /Type /Page /Parent 2 0 R /QTest (" + s + ") /Contents " + std::to_string(4 + 2 * i) +
                             " 0 R >>");
        b.stream(4 + 2 * i, "", crypt_page_content(i));
    }
    b.obj(20, "<< /Title (Encrypted fixture) >>");
    b.xref_trailer("/Root 1 0 R /Info 20 0 R");
    return b.str();
}

// One way of encrypting: qpdf's arguments and what a reader should report.
struct CryptMethod {
    const char *tag;
    const char *qpdf_args;  // between "--encrypt U O" and "--"
    int revision;
    const char *method;
    bool cleartext_metadata;
};

// Test names and failure messages show the method by its tag.
inline void PrintTo(const CryptMethod &m, std::ostream *os) { *os << m.tag; }

inline const std::vector<CryptMethod> &crypt_methods() {
    static const std::vector<CryptMethod> methods = {
        {"rc4_40", "40", 2, "RC4-40", false},
        {"rc4_128", "128 --use-aes=n", 3, "RC4-128", false},
        {"rc4_128_v4", "128 --use-aes=n --force-V4", 4, "RC4-128", false},
        {"rc4_128_v4_clear", "128 --use-aes=n --force-V4 --cleartext-metadata", 4, "RC4-128", true},
        {"aes_128", "128 --use-aes=y", 4, "AES-128", false},
        {"aes_128_clear", "128 --use-aes=y --cleartext-metadata", 4, "AES-128", true},
        {"aes_256", "256", 6, "AES-256", false},
        {"aes_256_clear", "256 --cleartext-metadata", 6, "AES-256", true},
        {"aes_256_r5", "256 --force-R5", 5, "AES-256", false},
    };
    return methods;
}

// Encrypts plain (a file) into out with qpdf; object_streams packs the
// objects into object streams first. Returns qpdf's output on failure,
// empty on success.
inline std::string qpdf_encrypt(const std::string &plain, const std::string &out, const std::string &user,
                                const std::string &owner, const CryptMethod &m, bool object_streams) {
    std::string cmd = "qpdf --allow-weak-crypto";
    if (object_streams) cmd += " --object-streams=generate";
    cmd += " --encrypt " + shell_quote(user) + " " + shell_quote(owner) + " " + m.qpdf_args + " -- " +
           shell_quote(plain) + " " + shell_quote(out);
    std::string output;
    int rc = run_command(cmd, &output);
    return rc == 0 ? std::string() : cmd + ": " + output;
}

// Damage done to an encrypted file, as users meet it.
enum class EncryptedDamage {
    startxref,  // 4 bytes of the number after the last "startxref" changed
    cut,        // the last 60 bytes cut off
};

inline const char *damage_tag(EncryptedDamage d) { return d == EncryptedDamage::startxref ? "startxref" : "cut"; }

// pdf with damage d. The new "startxref" number, 1000 to 1999, points
// inside a file of a few kilobytes but at no cross-reference section; a cut
// removes the last "startxref" with its number and %%EOF, and the end of
// the trailer or of the cross-reference stream's data before them.
inline std::string damaged(std::string pdf, EncryptedDamage d) {
    if (d == EncryptedDamage::cut) {
        if (pdf.size() < 60) throw std::runtime_error("file too short to cut");
        pdf.resize(pdf.size() - 60);
        return pdf;
    }
    const size_t sx = pdf.rfind("startxref");
    const size_t digits = sx == std::string::npos ? sx : pdf.find_first_of("0123456789", sx);
    if (digits == std::string::npos || digits + 4 > pdf.size()) throw std::runtime_error("no startxref number");
    std::string to = std::to_string(1000 + pdf.size() / 2 % 1000);
    if (pdf.compare(digits, 4, to) == 0) to[0] = '2';
    pdf.replace(digits, 4, to);
    return pdf;
}

// pdf with the /Length of its /Encrypt dictionary (the one holding
// /Filter /Standard) blanked out with spaces, so that every offset holds.
inline std::string without_encrypt_length(std::string pdf) {
    const size_t filter = pdf.find("/Filter /Standard");
    const size_t open = filter == std::string::npos ? filter : pdf.rfind("<<", filter);
    const size_t close = filter == std::string::npos ? filter : pdf.find(">>", filter);
    const size_t length = open == std::string::npos ? open : pdf.find("/Length ", open);
    if (length == std::string::npos || length > close) throw std::runtime_error("no /Length in /Encrypt");
    size_t end = length + 8;
    while (end < pdf.size() && pdf[end] >= '0' && pdf[end] <= '9') end++;
    pdf.replace(length, end - length, std::string(end - length, ' '));
    return pdf;
}

}  // namespace qtest
