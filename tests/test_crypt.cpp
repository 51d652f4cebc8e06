// Encrypted inputs in the product: files encrypted by qpdf --encrypt with
// every revision and method of the standard security handler open with the
// empty user password, a user password or the owner password; strings and
// streams (and object streams) come back decrypted; a missing or wrong
// password, another handler or a damaged /Encrypt give their own status;
// /V 1 and 2 without /Length find their key length; a damaged file's
// encryption is still found by the load, and the nine exports still refuse
// every encrypted file.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypt/crypto.hpp"
#include "crypt/decryptor.hpp"
#include "object/parse.hpp"
#include "object/serialize.hpp"
#include "doc.hpp"
#include "error.hpp"
#include "crypt_fixtures.hpp"
#include "load/load.hpp"
#include "oracles.hpp"
#include "pdf_builder.hpp"
#include "product/product.hpp"
#include "quirecut.h"

using quirecut::product::Document;
using quirecut::product::Error;
using quirecut::product::OpenOptions;
using quirecut::product::Status;

namespace {

std::unique_ptr<Document> open(const std::string &path, const std::string &password, Error *err) {
    OpenOptions o;
    o.password = password;
    return Document::open_file(path.c_str(), o, err);
}

// Stream data after /FlateDecode, or as stored without a filter.
std::string unfiltered(const Document &doc, int64_t num) {
    std::vector<uint8_t> data;
    if (!doc.stream_bytes(num, &data)) return "<no stream>";
    quirecut::pdf::Value dict;
    if (!doc.resolve(num, &dict)) return "<no dictionary>";
    const quirecut::pdf::Value *filter = dict.get("Filter");
    if (filter == nullptr) return std::string(data.begin(), data.end());
    if (!filter->is_name("FlateDecode")) return "<filter>";
    std::string out(1 << 20, '\0');
    uLongf out_len = out.size();
    if (uncompress(reinterpret_cast<Bytef *>(out.data()), &out_len, data.data(), data.size()) != Z_OK)
        return "<inflate failed>";
    out.resize(out_len);
    return out;
}

// Everything a reader must see in the decrypted fixture: page count, the
// /QTest string of each page, each content stream and the metadata.
void expect_plain_content(const Document &doc, const std::string &what) {
    ASSERT_EQ(doc.page_count(), qtest::crypt_pages) << what;
    for (int i = 1; i <= qtest::crypt_pages; i++) {
        quirecut::pdf::Value page;
        ASSERT_TRUE(doc.resolve(doc.pdf().pages[i - 1].obj, &page)) << what;
        const quirecut::pdf::Value *s = page.get("QTest");
        ASSERT_NE(s, nullptr) << what;
        EXPECT_EQ(s->s, qtest::crypt_page_string(i)) << what << " page " << i;
        const quirecut::pdf::Value *contents = page.get("Contents");
        ASSERT_TRUE(contents != nullptr && contents->is_ref()) << what;
        EXPECT_EQ(unfiltered(doc, contents->i), qtest::crypt_page_content(i)) << what << " page " << i;
    }
    quirecut::pdf::Value catalog;
    ASSERT_TRUE(doc.resolve(doc.pdf().catalog, &catalog)) << what;
    const quirecut::pdf::Value *metadata = catalog.get("Metadata");
    ASSERT_TRUE(metadata != nullptr && metadata->is_ref()) << what;
    EXPECT_NE(unfiltered(doc, metadata->i).find(qtest::crypt_metadata_marker()), std::string::npos) << what;
}

// The page count qpdf reports for an encrypted file with a password.
int qpdf_pages(const std::string &path, const std::string &password) {
    std::string out;
    if (qtest::run_command("qpdf --password=" + qtest::shell_quote(password) + " --show-npages " +
                               qtest::shell_quote(path),
                           &out) != 0)
        return -1;
    return std::atoi(out.c_str());
}

class CryptMethods : public ::testing::TestWithParam<qtest::CryptMethod> {};

// For each method, with and without object streams: a file with an empty
// user password and one with a user password, opened every way.
TEST_P(CryptMethods, OpenWithEachPassword) {
    QC_NEED_TOOL("qpdf");
    const qtest::CryptMethod &m = GetParam();
    qtest::TempDir dir;
    const std::string plain = dir.file("plain.pdf");
    qtest::write_file(plain, qtest::crypt_plain_pdf());
    for (bool objstm : {false, true}) {
        for (const std::string user : {"", "usr pw"}) {
            const std::string owner = "owner-pw";
            const std::string path = dir.file(std::string(m.tag) + (objstm ? "-objstm" : "") +
                                              (user.empty() ? "-open" : "-locked") + ".pdf");
            ASSERT_EQ(qtest::qpdf_encrypt(plain, path, user, owner, m, objstm), "");
            const std::string what = path;
            ASSERT_EQ(qpdf_pages(path, owner), qtest::crypt_pages) << what;

            struct Try {
                std::string password;
                Status status;
                bool owner;
            };
            std::vector<Try> tries = {
                {"", user.empty() ? Status::ok : Status::password_required, false},
                {owner, Status::ok, true},
                {"wrong", Status::wrong_password, false},
            };
            if (!user.empty()) tries.push_back({user, Status::ok, false});
            for (const Try &t : tries) {
                Error err;
                auto doc = open(path, t.password, &err);
                const std::string how = what + " with password '" + t.password + "'";
                EXPECT_EQ(err.status, t.status) << how << ": " << err.message;
                if (t.status != Status::ok) {
                    EXPECT_EQ(doc, nullptr);
                    const char *expected = t.status == Status::password_required
                                               ? "PDF is encrypted: a password is required: '"
                                               : "PDF is encrypted: wrong password: '";
                    EXPECT_EQ(err.message, expected + path + "'") << how;
                    continue;
                }
                ASSERT_NE(doc, nullptr) << how << ": " << err.message;
                const auto &enc = doc->encryption();
                EXPECT_TRUE(enc.encrypted) << how;
                EXPECT_EQ(enc.owner, t.owner) << how;
                EXPECT_EQ(enc.revision, m.revision) << how;
                EXPECT_EQ(enc.method, m.method) << how;
                EXPECT_EQ(doc->used_object_streams(), objstm) << how;
                expect_plain_content(*doc, how);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Qpdf, CryptMethods, ::testing::ValuesIn(qtest::crypt_methods()),
                         [](const auto &p) { return std::string(p.param.tag); });

// The stored metadata of a --cleartext-metadata file is plain text; with
// encrypted metadata it is not (the fixture's XMP is left uncompressed by
// qpdf only when it is clear, so the marker is looked for in the raw file).
TEST(Crypt, CleartextMetadataIsStoredPlain) {
    QC_NEED_TOOL("qpdf");
    qtest::TempDir dir;
    const std::string plain = dir.file("plain.pdf");
    qtest::write_file(plain, qtest::crypt_plain_pdf());
    for (const qtest::CryptMethod &m : qtest::crypt_methods()) {
        const std::string path = dir.file(std::string(m.tag) + ".pdf");
        ASSERT_EQ(qtest::qpdf_encrypt(plain, path, "", "o", m, false), "");
        Error err;
        auto doc = open(path, "", &err);
        ASSERT_NE(doc, nullptr) << m.tag << ": " << err.message;
        quirecut::pdf::Value catalog;
        ASSERT_TRUE(doc->resolve(doc->pdf().catalog, &catalog));
        quirecut::product::ObjectBytes stored;
        ASSERT_TRUE(doc->object_bytes(catalog.get("Metadata")->i, &stored));
        const std::string raw(stored.data.begin(), stored.data.end());
        EXPECT_EQ(raw.find(qtest::crypt_metadata_marker()) != std::string::npos, m.cleartext_metadata) << m.tag;
    }
}

// Passwords with letters beyond ASCII, given in UTF-8: revisions 2 to 4
// hash them in PDFDocEncoding (qpdf transcodes), revision 6 in UTF-8.
TEST(Crypt, NonAsciiPasswords) {
    QC_NEED_TOOL("qpdf");
    qtest::TempDir dir;
    const std::string plain = dir.file("plain.pdf");
    qtest::write_file(plain, qtest::crypt_plain_pdf());
    const std::string user = "p\xC3\xA4sswort";    // "pässwort"
    const std::string owner = "\xC3\xBC" "ber";    // "über"
    for (const qtest::CryptMethod &m : qtest::crypt_methods()) {
        const std::string path = dir.file(std::string(m.tag) + ".pdf");
        ASSERT_EQ(qtest::qpdf_encrypt(plain, path, user, owner, m, false), "");
        for (const std::string &pw : {user, owner}) {
            Error err;
            auto doc = open(path, pw, &err);
            ASSERT_NE(doc, nullptr) << m.tag << ": " << err.message;
            EXPECT_EQ(doc->encryption().owner, pw == owner) << m.tag;
            EXPECT_EQ(doc->page_count(), qtest::crypt_pages);
        }
        Error err;
        EXPECT_EQ(open(path, "passwort", &err), nullptr);
        EXPECT_EQ(err.status, Status::wrong_password) << m.tag;
    }
}

// An empty owner password stands for the user password (the owner key is
// made from the user password then), so the file needs its user password,
// which then also opens it as owner, as qpdf reports.
TEST(Crypt, EmptyOwnerPasswordIsTheUserPassword) {
    QC_NEED_TOOL("qpdf");
    qtest::TempDir dir;
    const std::string plain = dir.file("plain.pdf");
    qtest::write_file(plain, qtest::crypt_plain_pdf());
    const qtest::CryptMethod m{"rc4", "128 --use-aes=n", 3, "RC4-128", false};
    const std::string path = dir.file("o.pdf");
    ASSERT_EQ(qtest::qpdf_encrypt(plain, path, "usr", "", m, false), "");
    std::string shown;
    qtest::run_command("qpdf --show-encryption --password=usr " + qtest::shell_quote(path), &shown);
    EXPECT_NE(shown.find("Supplied password is owner password"), std::string::npos) << shown;
    Error err;
    EXPECT_EQ(open(path, "", &err), nullptr);
    EXPECT_EQ(err.status, Status::password_required);
    auto doc = open(path, "usr", &err);
    ASSERT_NE(doc, nullptr) << err.message;
    EXPECT_TRUE(doc->encryption().owner);
    expect_plain_content(*doc, path);
}

// Permissions: /P as qpdf writes it for restrictions, as its 32 bits.
TEST(Crypt, PermissionsAreReported) {
    QC_NEED_TOOL("qpdf");
    qtest::TempDir dir;
    const std::string plain = dir.file("plain.pdf");
    qtest::write_file(plain, qtest::crypt_plain_pdf());
    const qtest::CryptMethod m{"aes", "256 --extract=n --assemble=n --print=none", 6, "AES-256", false};
    const std::string path = dir.file("p.pdf");
    ASSERT_EQ(qtest::qpdf_encrypt(plain, path, "", "own", m, false), "");
    Error err;
    auto doc = open(path, "", &err);
    ASSERT_NE(doc, nullptr) << err.message;
    const uint32_t p = doc->encryption().permissions;
    EXPECT_EQ(p & (1u << 2), 0u);   // bit 3: print
    EXPECT_EQ(p & (1u << 4), 0u);   // bit 5: copy/extract
    EXPECT_EQ(p & (1u << 10), 0u);  // bit 11: assemble
    EXPECT_NE(p & (1u << 3), 0u);   // bit 4: modify, allowed
    EXPECT_FALSE(doc->encryption().owner);
}

// The nine exports keep refusing encrypted files, with their message, even
// those that open without a password.
TEST(Crypt, ExportsStillRefuse) {
    QC_NEED_TOOL("qpdf");
    qtest::TempDir dir;
    const std::string plain = dir.file("plain.pdf");
    qtest::write_file(plain, qtest::crypt_plain_pdf());
    ASSERT_EQ(quirecut_page_count(plain.c_str()), qtest::crypt_pages);
    for (const qtest::CryptMethod &m : qtest::crypt_methods()) {
        for (bool objstm : {false, true}) {
            const std::string path = dir.file(std::string(m.tag) + (objstm ? "-objstm.pdf" : ".pdf"));
            ASSERT_EQ(qtest::qpdf_encrypt(plain, path, "", "own", m, objstm), "");
            EXPECT_EQ(quirecut_page_count(path.c_str()), -1) << path;
            EXPECT_EQ(std::string(quirecut_last_error()), "Encrypted PDFs are not supported: '" + path + "'");
        }
    }
}

// The bytes opened from memory behave as the file.
TEST(Crypt, OpensBytes) {
    QC_NEED_TOOL("qpdf");
    qtest::TempDir dir;
    const std::string plain = dir.file("plain.pdf");
    qtest::write_file(plain, qtest::crypt_plain_pdf());
    const std::string path = dir.file("e.pdf");
    ASSERT_EQ(qtest::qpdf_encrypt(plain, path, "u", "o", qtest::crypt_methods()[4], true), "");
    const std::string bytes = qtest::read_file(path);
    Error err;
    OpenOptions o;
    EXPECT_EQ(Document::open_bytes(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), o, &err), nullptr);
    EXPECT_EQ(err.status, Status::password_required);
    EXPECT_EQ(err.message, "PDF is encrypted: a password is required: '<memory>'");
    o.password = "u";
    auto doc = Document::open_bytes(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), o, &err);
    ASSERT_NE(doc, nullptr) << err.message;
    expect_plain_content(*doc, "bytes");
}

// Hand-made /Encrypt dictionaries that cannot be used: the status names
// the reason and the message never holds the password given.
TEST(Crypt, UnusableEncryptionDictionaries) {
    struct Case {
        const char *tag;
        const char *encrypt_obj;  // object 9's body, or null for none
        const char *trailer;      // trailer entries after /Root
        Status status;
        const char *in_message;
    } cases[] = {
        {"other handler", "<< /Filter /Adobe.PubSec /V 4 /R 4 >>", "/Encrypt 9 0 R", Status::unsupported,
         "security handler /Adobe.PubSec"},
        {"v3", "<< /Filter /Standard /V 3 /R 3 /O <00> /U <00> /P -4 >>", "/Encrypt 9 0 R", Status::unsupported,
         "/V 3"},
        {"r7", "<< /Filter /Standard /V 5 /R 7 /O <00> /U <00> /P -4 >>", "/Encrypt 9 0 R", Status::unsupported,
         "/R 7"},
        {"unknown cfm",
         "<< /Filter /Standard /V 4 /R 4 /O <00> /U <00> /P -4 /CF << /StdCF << /CFM /Foo >> >> /StmF /StdCF >>",
         "/Encrypt 9 0 R", Status::unsupported, "crypt filter method /Foo"},
        {"missing object", nullptr, "/Encrypt 9 0 R", Status::damaged, "encryption dictionary cannot be read"},
        {"not a dictionary", "42", "/Encrypt 9 0 R", Status::damaged, "encryption dictionary cannot be read"},
        {"no /U", "<< /Filter /Standard /V 2 /R 3 /O <00> /P -4 >>", "/Encrypt 9 0 R", Status::damaged, "/U"},
        {"undefined filter", "<< /Filter /Standard /V 4 /R 4 /O <00> /U <00> /P -4 /StmF /Nope >>",
         "/Encrypt 9 0 R", Status::damaged, "/Nope"},
        {"short /U", "<< /Filter /Standard /V 2 /R 3 /O <00> /U <00> /P -4 >> ", "/Encrypt 9 0 R /ID [<01><01>]",
         Status::wrong_password, "wrong password"},
    };
    for (const Case &c : cases) {
        qtest::PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 10 10] >>");
        b.obj(3, "<< /Type /Page /Parent 2 0 R >>");
        if (c.encrypt_obj != nullptr) b.obj(9, c.encrypt_obj);
        b.xref_trailer(std::string("/Root 1 0 R ") + c.trailer);
        const std::string pdf = b.str();
        OpenOptions o;
        o.password = "hunter2";
        Error err;
        auto doc = Document::open_bytes(reinterpret_cast<const uint8_t *>(pdf.data()), pdf.size(), o, &err);
        EXPECT_EQ(doc, nullptr) << c.tag;
        EXPECT_EQ(err.status, c.status) << c.tag << ": " << err.message;
        EXPECT_NE(err.message.find(c.in_message), std::string::npos) << c.tag << ": " << err.message;
        EXPECT_EQ(err.message.find("hunter2"), std::string::npos) << c.tag;
    }
}

// The encrypted input cannot be written by the byte-copying writer, which
// would leave its strings and streams encrypted without /Encrypt.
TEST(Crypt, ByteCopyingWriterRefusesEncryptedInput) {
    QC_NEED_TOOL("qpdf");
    qtest::TempDir dir;
    const std::string plain = dir.file("plain.pdf");
    qtest::write_file(plain, qtest::crypt_plain_pdf());
    const std::string path = dir.file("e.pdf");
    ASSERT_EQ(qtest::qpdf_encrypt(plain, path, "", "o", qtest::crypt_methods()[6], false), "");
    Error err;
    auto doc = open(path, "", &err);
    ASSERT_NE(doc, nullptr) << err.message;
    quirecut::product::WriteOptions w;
    w.full = true;
    std::vector<uint8_t> out;
    const int32_t pages[] = {1};
    EXPECT_FALSE(doc->write(pages, w, &out, &err));
    EXPECT_EQ(err.status, Status::unsupported);
}

// The primitives against published test vectors (RFC 1321, FIPS 180-2,
// FIPS 197 / SP 800-38A, and the RC4 vector "Key"/"Plaintext").
TEST(Crypt, PrimitivesMatchPublishedVectors) {
    auto hex = [](const std::string &s) {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (unsigned char c : s) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    };
    auto unhex = [](const std::string &h) {
        std::string out;
        for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
        return out;
    };
    using namespace quirecut::crypt;
    EXPECT_EQ(hex(md5("abc")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex(sha384("abc")).substr(0, 32), "cb00753f45a35e8bb5a03d699ac65007");
    EXPECT_EQ(hex(sha512("abc")).substr(0, 32), "ddaf35a193617abacc417349ae204131");
    EXPECT_EQ(hex(rc4("Key", "Plaintext")), "bbf316e8d940af0ad3");
    // SP 800-38A F.2.1 and F.2.5, first two blocks.
    const std::string iv = unhex("000102030405060708090a0b0c0d0e0f");
    const std::string pt = unhex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    const std::string k128 = unhex("2b7e151628aed2a6abf7158809cf4f3c");
    const std::string c128 = unhex("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2");
    EXPECT_EQ(aes128_cbc_encrypt(k128, iv, pt), c128);
    EXPECT_EQ(aes_cbc_decrypt(k128, iv, c128), pt);
    const std::string k256 = unhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    const std::string c256 = unhex("f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d");
    EXPECT_EQ(aes_cbc_decrypt(k256, iv, c256), pt);
    // A trailing partial block is dropped; a wrong key size gives nothing.
    EXPECT_EQ(aes_cbc_decrypt(k256, iv, c256 + "xyz"), pt);
    EXPECT_EQ(aes_cbc_decrypt(k128.substr(0, 15), iv, c128), "");
    // ECB of the first block: AES-256 F.1.6.
    EXPECT_EQ(hex(aes256_decrypt_block(k256, unhex("f3eed1bdb5d2a03c064b5a7e3db181f8"))),
              "6bc1bee22e409f96e93d7e117393172a");
}

}  // namespace

namespace {

using quirecut::LoadOptions;
using quirecut::ObjEntry;
using quirecut::PdfDoc;

// A document whose one object stream (object 8, holding the page tree 2
// and the page 3) is stored with every byte XOR 0x5A, as a stand-in for
// encryption, and whose trailer names /Encrypt.
std::string scrambled_objstm_pdf(bool xref_stream) {
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    const std::string table = "2 0 3 60 ";
    std::string text = table;
    text += "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 10 10] >>";
    text.resize(table.size() + 60, ' ');
    text += "<< /Type /Page /Parent 2 0 R >>";
    std::string stored = qtest::zlib_compress(text);
    for (char &c : stored) c = static_cast<char>(c ^ 0x5A);
    b.stream(8, "/Type /ObjStm /N 2 /First " + std::to_string(table.size()) + " /Filter /FlateDecode", stored);
    b.obj(9, "<< /Filter /Standard >>");
    if (xref_stream) b.xref_stream(10, "/Root 1 0 R /Encrypt 9 0 R");
    else b.xref_trailer("/Root 1 0 R /Encrypt 9 0 R");
    return b.str();
}

int load(const std::string &pdf, PdfDoc *doc, const LoadOptions *opts) {
    char text[quirecut::error_capacity];
    quirecut::ErrorRedirect redirect(text);
    return quirecut::doc_load_bytes(reinterpret_cast<const uint8_t *>(pdf.data()), static_cast<int64_t>(pdf.size()),
                                    "m.pdf", doc, opts);
}

}  // namespace

// The loader's side: where the dictionary naming /Encrypt starts, the
// refusal without options, the callback before object streams, and the
// object-stream bytes handed back by the caller.
TEST(CryptLoad, OptionsOpenEncryptedFilesAndTakeObjectStreamBytes) {
    for (bool xref_stream : {false, true}) {
        const std::string pdf = scrambled_objstm_pdf(xref_stream);
        const std::string tag = xref_stream ? "xref stream" : "classic trailer";
        PdfDoc doc;
        EXPECT_EQ(load(pdf, &doc, nullptr), -1) << tag;
        quirecut::doc_free(&doc);

        // Allowed, but the object stream cannot be inflated as stored: the
        // page tree inside it is missing.
        LoadOptions lo;
        lo.allow_encrypted = true;
        int calls = 0;
        int64_t seen_dict = -2;
        lo.before_object_streams = [&](const PdfDoc &d) {
            calls++;
            seen_dict = d.encrypt_dict;
            return true;
        };
        EXPECT_EQ(load(pdf, &doc, &lo), -1) << tag;
        EXPECT_EQ(calls, 1);
        const int64_t expected = xref_stream ? static_cast<int64_t>(pdf.rfind("10 0 obj"))
                                             : static_cast<int64_t>(pdf.find("<<", pdf.rfind("trailer")));
        EXPECT_EQ(seen_dict, expected) << tag;
        quirecut::doc_free(&doc);

        // The stored bytes unscrambled by the callback: the page is found.
        int64_t container = -1;
        lo.object_stream_data = [&](const PdfDoc &d, const ObjEntry &e, std::vector<uint8_t> *out) {
            container = e.num;
            out->assign(d.data.get() + e.data_start, d.data.get() + e.data_end);
            for (uint8_t &c : *out) c ^= 0x5A;
            return true;
        };
        ASSERT_EQ(load(pdf, &doc, &lo), 0) << tag;
        EXPECT_EQ(container, 8);
        EXPECT_EQ(doc.page_count(), 1);
        EXPECT_EQ(doc.encrypted, 1);
        EXPECT_EQ(doc.encrypt_dict, expected);
        quirecut::doc_free(&doc);

        // A callback that stops the load ends it before object streams.
        container = -1;
        lo.before_object_streams = [](const PdfDoc &) { return false; };
        EXPECT_EQ(load(pdf, &doc, &lo), -1) << tag;
        EXPECT_EQ(container, -1);
        quirecut::doc_free(&doc);
    }
    // A file without /Encrypt records none.
    PdfDoc doc;
    ASSERT_EQ(load(qtest::simple_pdf(1), &doc, nullptr), 0);
    EXPECT_EQ(doc.encrypt_dict, -1);
    quirecut::doc_free(&doc);
}

// With incremental updates the newest section's dictionary is the one
// recorded, and the /Encrypt object's newest definition is the one used
// (as consolidation keeps the last definition of every object).
TEST(CryptLoad, NewestSectionNamesTheEncryption) {
    QC_NEED_TOOL("qpdf");
    qtest::TempDir dir;
    const std::string plain = dir.file("plain.pdf");
    qtest::write_file(plain, qtest::crypt_plain_pdf());
    const std::string path = dir.file("e.pdf");
    ASSERT_EQ(qtest::qpdf_encrypt(plain, path, "", "o", qtest::crypt_methods()[4], false), "");
    // An update (an empty section) whose trailer names /Encrypt again: the
    // dictionary recorded is the new trailer's.
    const std::string original = qtest::read_file(path);
    const size_t sx = original.rfind("startxref");
    const std::string prev = std::to_string(std::atoll(original.c_str() + sx + 10));
    const size_t tr = original.rfind("trailer");
    const std::string trailer = original.substr(tr, sx - tr);  // "trailer << ... >>\n"
    const size_t enc_at = trailer.find("/Encrypt ");
    ASSERT_NE(enc_at, std::string::npos) << trailer;
    const long enc_num = std::atol(trailer.c_str() + enc_at + 9);
    // The update's section lists the object it holds, if any.
    auto update = [&](const std::string &objects, long num = 0) {
        std::string bytes = original + objects;
        const size_t xref_at = bytes.size();
        bytes += "xref\n0 1\n0000000000 65535 f \n";
        if (num > 0) {
            char line[32];
            std::snprintf(line, sizeof line, "%010zu 00000 n \n", original.size());
            bytes += std::to_string(num) + " 1\n" + line;
        }
        bytes += trailer.substr(0, trailer.rfind(">>")) + " /Prev " + prev + " >>\nstartxref\n" +
                 std::to_string(xref_at) + "\n%%EOF\n";
        qtest::write_file(path, bytes);
        return static_cast<int64_t>(xref_at);
    };
    const int64_t xref_at = update("");
    Error err;
    auto doc = open(path, "", &err);
    ASSERT_NE(doc, nullptr) << err.message;
    EXPECT_GT(doc->pdf().encrypt_dict, xref_at);
    expect_plain_content(*doc, path);
    // A newer definition of the /Encrypt object replaces the first one.
    update(std::to_string(enc_num) + " 0 obj\n<< /Filter /Bogus >>\nendobj\n", enc_num);
    for (bool scan : {false, true}) {
        OpenOptions o;
        o.force_scan = scan;
        EXPECT_EQ(Document::open_file(path.c_str(), o, &err), nullptr);
        EXPECT_EQ(err.status, Status::unsupported);
        EXPECT_NE(err.message.find("security handler /Bogus"), std::string::npos) << err.message;
    }
}

namespace {

// Builds encrypted files by hand (revision 4, empty user password), so that
// the crypt filters qpdf never writes can be tried: a /StmF or /StrF of
// /Identity, and a stream whose own /Crypt filter selects /Identity. The
// values /O and /U follow algorithms 3 and 5 with the primitives; qpdf then
// reads the files as the oracle.
class HandMadeR4 {
public:
    explicit HandMadeR4(bool aes) : aes_(aes) {
        using namespace quirecut::crypt;
        const std::string pad(reinterpret_cast<const char *>(kPad), 32);
        // /O from the owner password (algorithm 3, revision 4).
        std::string okey = md5(pad_pw(owner_));
        for (int i = 0; i < 50; i++) okey = md5(okey);
        o_ = rc4(okey, pad);  // the empty user password, padded
        for (int i = 1; i <= 19; i++) o_ = rc4(xor_bytes(okey, static_cast<uint8_t>(i)), o_);
        // The file key (algorithm 2) and /U (algorithm 5).
        std::string in = pad + o_;
        for (int s = 0; s < 32; s += 8) in += static_cast<char>((static_cast<uint32_t>(p_) >> s) & 0xFF);
        in += id0_;
        key_ = md5(in);
        for (int i = 0; i < 50; i++) key_ = md5(key_);
        u_ = rc4(key_, md5(pad + id0_));
        for (int i = 1; i <= 19; i++) u_ = rc4(xor_bytes(key_, static_cast<uint8_t>(i)), u_);
        u_ += std::string(16, '\x42');
    }

    // Data encrypted for object (num, gen) with the file's method.
    std::string encrypt(int64_t num, const std::string &plain, int gen = 0) const {
        using namespace quirecut::crypt;
        std::string in = key_;
        in += static_cast<char>(num & 0xFF);
        in += static_cast<char>((num >> 8) & 0xFF);
        in += static_cast<char>((num >> 16) & 0xFF);
        in += static_cast<char>(gen & 0xFF);
        in += static_cast<char>((gen >> 8) & 0xFF);
        if (aes_) in += "sAlT";
        const std::string k = md5(in);
        if (!aes_) return rc4(k, plain);
        const std::string iv = "0123456789abcdef";
        std::string padded = plain;
        const size_t n = 16 - plain.size() % 16;
        padded += std::string(n, static_cast<char>(n));
        return iv + aes128_cbc_encrypt(k, iv, padded);
    }

    // The /Encrypt dictionary with the given /StmF and /StrF.
    std::string dict(const char *stmf, const char *strf) const {
        return "<< /Filter /Standard /V 4 /R 4 /Length 128 /P " + std::to_string(p_) + " /O <" + hex(o_) + "> /U <" +
               hex(u_) + "> /CF << /StdCF << /CFM " + (aes_ ? "/AESV2" : "/V2") +
               " /Length 16 /AuthEvent /DocOpen >> >> /StmF " + stmf + " /StrF " + strf + " >>";
    }
    std::string id_entry() const { return "/ID [<" + hex(id0_) + "> <" + hex(id0_) + ">]"; }

    static std::string hex(const std::string &s) {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (unsigned char c : s) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    }

    // The password padding, and the steps of the key algorithms (shared
    // with the /V 2 files below).
    static constexpr uint8_t kPad[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                         0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                         0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};
    static std::string pad_pw(const std::string &pw) {
        return (pw + std::string(reinterpret_cast<const char *>(kPad), 32)).substr(0, 32);
    }
    static std::string xor_bytes(const std::string &k, uint8_t x) {
        std::string out = k;
        for (char &c : out) c = static_cast<char>(static_cast<uint8_t>(c) ^ x);
        return out;
    }

private:
    bool aes_;
    std::string owner_ = "own";
    int32_t p_ = -3904;
    std::string id0_ = std::string("\x10\x32\x54\x76\x98\xBA\xDC\xFE\x01\x23\x45\x67\x89\xAB\xCD\xEF", 16);
    std::string o_, u_, key_;
};

// The output of a qpdf command on a file.
std::string qpdf_shows(const std::string &args, const std::string &path) {
    std::string out;
    qtest::run_command("qpdf " + args + " " + qtest::shell_quote(path), &out);
    return out;
}

// Pure blue and pure red pixels of page 1 rendered by MuPDF at 72 dpi.
std::string colour_counts(const std::string &path) {
    qtest::TempDir dir;
    qtest::run_command("mutool draw -r 72 -o " + qtest::shell_quote(dir.file("r.ppm")) + " " + qtest::shell_quote(path) +
                       " 1");
    const std::string ppm = qtest::read_file(dir.file("r.ppm"));
    // "P6\n<w> <h>\n255\n" then RGB triples.
    size_t at = 0;
    for (int lines = 0; lines < 3 && at != std::string::npos; lines++) at = ppm.find('\n', at) + 1;
    if (at == std::string::npos || at == 0) return "unreadable";
    long blue = 0, red = 0;
    for (size_t i = at; i + 2 < ppm.size(); i += 3) {
        const auto r = static_cast<uint8_t>(ppm[i]), g = static_cast<uint8_t>(ppm[i + 1]),
                   b = static_cast<uint8_t>(ppm[i + 2]);
        if (r < 50 && g < 50 && b > 200) blue++;
        if (r > 200 && g < 50 && b < 50) red++;
    }
    return "blue " + std::to_string(blue) + " red " + std::to_string(red);
}

}  // namespace

// /StmF and /StrF chosen separately (one of them /Identity), and a stream
// whose /Crypt filter names /Identity while the other streams are
// encrypted: each string and stream is decrypted or kept as the filters
// say, as qpdf reads it too.
TEST(Crypt, CryptFiltersChooseWhatIsEncrypted) {
    QC_NEED_TOOL("qpdf");
    struct Case {
        const char *tag;
        bool aes;
        const char *stmf, *strf;
    } cases[] = {
        {"aes streams plain", true, "/Identity", "/StdCF"},
        {"aes strings plain", true, "/StdCF", "/Identity"},
        {"aes both", true, "/StdCF", "/StdCF"},
        {"rc4 strings plain", false, "/StdCF", "/Identity"},
        {"rc4 both", false, "/StdCF", "/StdCF"},
    };
    qtest::TempDir dir;
    for (const Case &c : cases) {
        const HandMadeR4 enc(c.aes);
        const bool streams = std::strcmp(c.stmf, "/Identity") != 0;
        const bool strings = std::strcmp(c.strf, "/Identity") != 0;
        const std::string secret = "Hand-made secret";
        const std::string content1 = "0 0 1 rg 10 10 50 50 re f";
        const std::string content2 = "1 0 0 rg 60 60 20 20 re f";
        qtest::PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        // The page has generation 2 and its first content stream 1, which
        // enter their keys.
        b.obj(2, "<< /Type /Pages /Kids [3 2 R] /Count 1 /MediaBox [0 0 100 100] >>");
        b.obj(3,
              "<< /Type /Page /Parent 2 0 R /QTest <" + HandMadeR4::hex(strings ? enc.encrypt(3, secret, 2) : secret) +
                  "> /Contents [4 1 R 5 0 R] >>",
              2);
        b.stream(4, "", streams ? enc.encrypt(4, content1, 1) : content1, 1);
        b.stream(5, "/Filter /Crypt /DecodeParms << /Name /Identity >>", content2);
        b.obj(9, enc.dict(c.stmf, c.strf));
        b.xref_trailer("/Root 1 0 R /Encrypt 9 0 R " + enc.id_entry());
        const std::string path = dir.file("hand.pdf");
        qtest::write_file(path, b.str());

        // qpdf reads the same string and first stream. It applies /StmF to
        // the second stream too, ignoring its /Crypt filter, and poppler
        // decrypts the streams wrongly when /StrF is /Identity; MuPDF reads
        // both as written and draws both squares (50 by 50 blue, 20 by 20
        // red at 72 dpi), the reading checked for the streams.
        EXPECT_NE(qpdf_shows("--show-object=3,2", path).find(secret), std::string::npos) << c.tag;
        EXPECT_NE(qpdf_shows("--show-object=4,1 --filtered-stream-data", path).find(content1), std::string::npos)
            << c.tag;
        if (qtest::have_tool("mutool")) {
            EXPECT_EQ(colour_counts(path), "blue 2500 red 400") << c.tag;
        } else if (qtest::tools_required()) {
            ADD_FAILURE() << "required tool missing: mutool";
        }

        Error err;
        auto doc = open(path, "", &err);
        ASSERT_NE(doc, nullptr) << c.tag << ": " << err.message;
        EXPECT_EQ(doc->encryption().method, c.aes ? "AES-128" : "RC4-128") << c.tag;
        quirecut::pdf::Value page;
        ASSERT_TRUE(doc->resolve(3, &page));
        EXPECT_EQ(page.get("QTest")->s, secret) << c.tag;
        std::vector<uint8_t> data;
        ASSERT_TRUE(doc->stream_bytes(4, &data));
        EXPECT_EQ(std::string(data.begin(), data.end()), content1) << c.tag;
        ASSERT_TRUE(doc->stream_bytes(5, &data));
        EXPECT_EQ(std::string(data.begin(), data.end()), content2) << c.tag;
        // The owner password opens it too.
        auto owner = open(path, "own", &err);
        ASSERT_NE(owner, nullptr) << c.tag << ": " << err.message;
        EXPECT_TRUE(owner->encryption().owner);
        EXPECT_EQ(owner->encryption().permissions, static_cast<uint32_t>(-3904));
    }
}

// The dictionary of a decrypted stream loses its /Crypt filters and their
// parameters, and keeps every other filter with its own.
TEST(Crypt, DecryptedStreamsDropTheirCryptFilters) {
    struct Case {
        const char *in, *out;
        bool changed;
    } cases[] = {
        {"<< /Filter /Crypt /DecodeParms << /Name /Identity >> /Length 5 >>", "<< /Length 5 >>", true},
        {"<< /Filter [/Crypt /FlateDecode] /DecodeParms [<< /Name /StdCF >> << /Predictor 12 >>] >>",
         "<< /Filter [/FlateDecode] /DecodeParms [<< /Predictor 12 >>] >>", true},
        {"<< /Filter [/Crypt /FlateDecode] /DecodeParms [<< /Name /StdCF >> null] >>", "<< /Filter [/FlateDecode] >>",
         true},
        {"<< /Filter [/Crypt] >>", "<< >>", true},
        {"<< /Filter [/FlateDecode /Crypt] >>", "<< /Filter [/FlateDecode] >>", true},
        {"<< /Filter /FlateDecode /DecodeParms << /Predictor 12 >> >>",
         "<< /Filter /FlateDecode /DecodeParms << /Predictor 12 >> >>", false},
        {"<< /Length 3 >>", "<< /Length 3 >>", false},
    };
    for (const Case &c : cases) {
        quirecut::pdf::Value dict;
        ASSERT_TRUE(quirecut::pdf::parse_whole(reinterpret_cast<const uint8_t *>(c.in),
                                               static_cast<int64_t>(std::strlen(c.in)), &dict))
            << c.in;
        EXPECT_EQ(quirecut::crypt::drop_crypt_filters(&dict), c.changed) << c.in;
        // Compared as written by the serializer.
        quirecut::pdf::Value expected;
        ASSERT_TRUE(quirecut::pdf::parse_whole(reinterpret_cast<const uint8_t *>(c.out),
                                               static_cast<int64_t>(std::strlen(c.out)), &expected));
        std::string written, wanted;
        quirecut::pdf::serialize(dict, &written);
        quirecut::pdf::serialize(expected, &wanted);
        EXPECT_EQ(written, wanted) << c.in;
    }
}

// Passwords longer than the handler uses: revisions 2 to 4 hash the first
// 32 bytes, revisions 5 and 6 the first 127; a longer password opens the
// file, and so does its cut form, but not one byte less.
TEST(Crypt, LongPasswordsAreCut) {
    QC_NEED_TOOL("qpdf");
    qtest::TempDir dir;
    const std::string plain = dir.file("plain.pdf");
    qtest::write_file(plain, qtest::crypt_plain_pdf());
    std::string longpw;
    for (int i = 0; i < 140; i++) longpw += static_cast<char>('a' + i % 26);
    const struct {
        qtest::CryptMethod method;
        size_t used;
    } cases[] = {{qtest::crypt_methods()[4], 32}, {qtest::crypt_methods()[6], 127}};
    for (const auto &c : cases) {
        const std::string path = dir.file(std::string(c.method.tag) + ".pdf");
        // qpdf writes revision 6 files it cannot open again from a longer
        // password, so it is given the 127 bytes used.
        const std::string given = c.used == 127 ? longpw.substr(0, 127) : longpw;
        ASSERT_EQ(qtest::qpdf_encrypt(plain, path, given, "owner", c.method, false), "");
        ASSERT_EQ(qpdf_pages(path, given), qtest::crypt_pages) << c.method.tag;
        for (const std::string &pw : {longpw, longpw.substr(0, c.used), longpw + "zzz"}) {
            Error err;
            auto doc = open(path, pw, &err);
            ASSERT_NE(doc, nullptr) << c.method.tag << " " << pw.size() << ": " << err.message;
            EXPECT_FALSE(doc->encryption().owner);
        }
        Error err;
        EXPECT_EQ(open(path, longpw.substr(0, c.used - 1), &err), nullptr) << c.method.tag;
        EXPECT_EQ(err.status, Status::wrong_password);
    }
}

namespace {

// A hand-made RC4 file of /V 2, revision 3, whose file key has key_bytes
// bytes (5 to 16), with the user password "usr" and the owner password
// "own" (algorithms 2, 3 and 5, written here from the primitives): one page
// with a /QTest string and a content stream drawing a blue square, both
// encrypted for their object. length_entry is written into /Encrypt (empty:
// no /Length). With encrypt false, the same document unencrypted.
std::string hand_made_v2(size_t key_bytes, const std::string &length_entry, bool encrypt = true) {
    using namespace quirecut::crypt;
    const std::string pad(reinterpret_cast<const char *>(HandMadeR4::kPad), 32);
    const std::string id0("\x01\x23\x45\x67\x89\xAB\xCD\xEF\xFE\xDC\xBA\x98\x76\x54\x32\x10", 16);
    const int32_t p = -44;
    std::string h = md5(HandMadeR4::pad_pw("own"));
    for (int i = 0; i < 50; i++) h = md5(h);
    const std::string okey = h.substr(0, key_bytes);
    std::string o = rc4(okey, HandMadeR4::pad_pw("usr"));
    for (int i = 1; i <= 19; i++) o = rc4(HandMadeR4::xor_bytes(okey, static_cast<uint8_t>(i)), o);
    std::string in = HandMadeR4::pad_pw("usr") + o;
    for (int s = 0; s < 32; s += 8) in += static_cast<char>((static_cast<uint32_t>(p) >> s) & 0xFF);
    in += id0;
    std::string key = md5(in);
    for (int i = 0; i < 50; i++) key = md5(key.substr(0, key_bytes));
    key.resize(key_bytes);
    std::string u = rc4(key, md5(pad + id0));
    for (int i = 1; i <= 19; i++) u = rc4(HandMadeR4::xor_bytes(key, static_cast<uint8_t>(i)), u);
    u += std::string(16, '\x17');
    // Algorithm 1: the object's key.
    auto sealed = [&](int64_t num, const std::string &plain) {
        if (!encrypt) return plain;
        std::string k = key;
        k += static_cast<char>(num & 0xFF);
        k += static_cast<char>((num >> 8) & 0xFF);
        k += static_cast<char>((num >> 16) & 0xFF);
        k += std::string(2, '\0');
        return rc4(md5(k).substr(0, std::min<size_t>(key_bytes + 5, 16)), plain);
    };
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 100 100] >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /QTest <" + HandMadeR4::hex(sealed(3, "V2 secret")) + "> /Contents 4 0 R >>");
    b.stream(4, "", sealed(4, "0 0 1 rg 10 10 50 50 re f"));
    if (!encrypt) {
        b.xref_trailer("/Root 1 0 R");
        return b.str();
    }
    b.obj(9, "<< /Filter /Standard /V 2 /R 3 " + length_entry + " /P " + std::to_string(p) + " /O <" +
                 HandMadeR4::hex(o) + "> /U <" + HandMadeR4::hex(u) + "> >>");
    b.xref_trailer("/Root 1 0 R /Encrypt 9 0 R /ID [<" + HandMadeR4::hex(id0) + "> <" + HandMadeR4::hex(id0) + ">]");
    return b.str();
}

}  // namespace

// /V 1 and 2 encryption dictionaries without /Length: the key is 40 bits by
// default, and a longer key (of a producer that left /Length out) is found
// by trying 128 and then 48 to 120 bits before the password is called
// wrong. qpdf's RC4 files with the entry removed open as qpdf opens them. A
// stated /Length is used alone. Every output renders like the plain
// document.
TEST(Crypt, KeyLengthWithoutLength) {
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("pdftoppm");
    qtest::TempDir dir;
    const std::string plain = dir.file("plain.pdf");
    qtest::write_file(plain, qtest::crypt_plain_pdf());
    const std::string hand_plain = dir.file("hand-plain.pdf");
    qtest::write_file(hand_plain, hand_made_v2(7, "", false));
    struct Case {
        const char *tag;
        std::string bytes;
        const char *method;  // null: the user password is wrong for the stated length
        bool by_qpdf;        // made by qpdf from the fixture, whose content it holds
        bool qpdf_opens;     // qpdf opens it with the user password (it takes 128 bits without /Length)
    };
    auto by_qpdf = [&](const qtest::CryptMethod &m) {
        const std::string path = dir.file(std::string(m.tag) + ".pdf");
        EXPECT_EQ(qtest::qpdf_encrypt(plain, path, "usr", "own", m, false), "");
        return qtest::without_encrypt_length(qtest::read_file(path));
    };
    const Case cases[] = {
        {"qpdf_v1_40", by_qpdf(qtest::crypt_methods()[0]), "RC4-40", true, true},
        {"qpdf_v2_128", by_qpdf(qtest::crypt_methods()[1]), "RC4-128", true, true},
        {"v2_40", hand_made_v2(5, ""), "RC4-40", false, false},
        {"v2_56", hand_made_v2(7, ""), "RC4-56", false, false},
        {"v2_120", hand_made_v2(15, ""), "RC4-120", false, false},
        {"v2_56_stated", hand_made_v2(7, "/Length 56"), "RC4-56", false, true},
        {"v2_56_stated_40", hand_made_v2(7, "/Length 40"), nullptr, false, false},
    };
    for (const Case &c : cases) {
        const std::string path = dir.file(std::string(c.tag) + "-in.pdf");
        qtest::write_file(path, c.bytes);
        if (c.qpdf_opens) {
            EXPECT_EQ(qpdf_pages(path, "usr"), c.by_qpdf ? qtest::crypt_pages : 1) << c.tag << ": qpdf does not open it";
        }
        struct Try {
            const char *password;
            Status status;
        };
        const Try tries[] = {
            {"", Status::password_required},
            {"wrong", Status::wrong_password},
            {"usr", c.method != nullptr ? Status::ok : Status::wrong_password},
            {"own", c.method != nullptr ? Status::ok : Status::wrong_password},
        };
        std::unique_ptr<Document> doc;
        for (const Try &t : tries) {
            Error err;
            doc = open(path, t.password, &err);
            EXPECT_EQ(err.status, t.status) << c.tag << " with '" << t.password << "': " << err.message;
            if (doc) {
                EXPECT_EQ(doc->encryption().method, c.method) << c.tag;
            }
        }
        if (c.method == nullptr) continue;
        ASSERT_NE(doc, nullptr) << c.tag;
        EXPECT_TRUE(doc->encryption().owner) << c.tag;
        if (c.by_qpdf) {
            expect_plain_content(*doc, c.tag);
        } else {
            quirecut::pdf::Value page;
            ASSERT_TRUE(doc->resolve(3, &page)) << c.tag;
            ASSERT_NE(page.get("QTest"), nullptr) << c.tag;
            EXPECT_EQ(page.get("QTest")->s, "V2 secret") << c.tag;
        }
        std::vector<int32_t> pages;
        for (int32_t i = 1; i <= doc->page_count(); i++) pages.push_back(i);
        std::vector<uint8_t> out;
        Error err;
        ASSERT_TRUE(doc->write(pages, quirecut::product::WriteOptions{}, &out, &err)) << c.tag << ": " << err.message;
        const std::string written = dir.file(std::string(c.tag) + "-out.pdf");
        qtest::write_file(written, std::string(out.begin(), out.end()));
        EXPECT_EQ(qtest::qpdf_check_files({written}), "") << c.tag;
        const std::vector<std::string> want = qtest::render_pages(c.by_qpdf ? plain : hand_plain);
        ASSERT_FALSE(want.empty());
        EXPECT_TRUE(qtest::render_pages(written) == want) << c.tag << ": the output renders unlike the plain document";
    }
}

// A damaged file still shows its encryption once its objects are found,
// and an unencrypted damaged file never gains any: the /Encrypt of a
// trailer or cross-reference stream that the chain no longer reaches counts
// when it names an encryption dictionary, and a standard security handler
// dictionary counts by itself only when no whole trailer or cross-reference
// stream is left. The nine exports refuse exactly the files found
// encrypted; the others load as before.
TEST(CryptLoad, DamagedFilesShowTheirEncryption) {
    const std::string standard = "<< /Filter /Standard /V 2 /R 3 /Length 128 /P -4 /O <" + std::string(64, 'a') +
                                 "> /U <" + std::string(64, 'b') + "> >>";
    // One page (objects 1 to 4), object 9 as given (none when empty), and
    // the trailer or cross-reference stream with `trailer` after /Root.
    auto build = [](const std::string &obj9, const std::string &trailer, bool xref_stream) {
        qtest::PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 10 10] >>");
        b.obj(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
        b.stream(4, "", "0 0 5 5 re f");
        if (!obj9.empty()) b.obj(9, obj9);
        if (xref_stream) b.xref_stream(10, "/Root 1 0 R " + trailer);
        else b.xref_trailer("/Root 1 0 R " + trailer);
        return b.str();
    };
    // The file up to its last "startxref", or up to the text `at`.
    auto cut_at = [](std::string pdf, const std::string &at) {
        pdf.resize(pdf.rfind(at));
        return pdf;
    };
    auto bad_startxref = [](std::string pdf) {
        pdf.replace(pdf.find_first_of("0123456789", pdf.rfind("startxref")), 1, "9");
        return pdf;
    };
    const std::string id = "/ID [<0123456789abcdef0123456789abcdef> <0123456789abcdef0123456789abcdef>]";
    const std::string named = "/Encrypt 9 0 R " + id;
    enum Where { none, trailer, xref_stream, object9 };
    struct Case {
        const char *tag;
        std::string pdf;
        Where where;  // the dictionary recorded, none for an unencrypted load
    };
    const Case cases[] = {
        {"trailer without startxref", cut_at(build(standard, named, false), "startxref"), trailer},
        {"trailer cut inside /ID", cut_at(build(standard, named, false), "0123456789abcdef>]"), trailer},
        {"xref stream, startxref wrong", bad_startxref(build(standard, named, true)), xref_stream},
        {"xref stream, tail cut", cut_at(build(standard, named, true), "endstream"), xref_stream},
        {"direct dictionary", cut_at(build("", "/Encrypt " + standard + " " + id, false), "startxref"), trailer},
        {"trailer cut before /Encrypt", cut_at(build(standard, named, false), "/Encrypt"), object9},
        {"no trailer at all", cut_at(build(standard, named, false), "\nxref\n"), object9},
        // Unencrypted files.
        {"/Encrypt names nothing", cut_at(build("", named, false), "startxref"), none},
        {"/Encrypt names a stream", cut_at(build("", "/Encrypt 4 0 R", false), "startxref"), none},
        {"/Encrypt names a plain dictionary", cut_at(build("<< /Filter /Foo >>", named, false), "startxref"), none},
        {"standard dictionary, trailer whole", cut_at(build(standard, id, false), "startxref"), none},
        {"standard dictionary, chain whole", build(standard, id, false), none},
        {"standard dictionary, xref stream left", bad_startxref(build(standard, id, true)), none},
        {"standard dictionary over 4096 bytes, no trailer",
         cut_at(build(standard.substr(0, standard.size() - 2) + "/Pad <" + std::string(4096, '0') + "> >>", id, false),
                "\nxref\n"),
         none},
        {"dictionary without /U, no trailer", cut_at(build("<< /Filter /Standard /V 2 /R 3 /P -4 /O <00> >>", id, false),
                                                      "\nxref\n"),
         none},
    };
    qtest::TempDir dir;
    for (const Case &c : cases) {
        PdfDoc doc;
        LoadOptions lo;
        lo.allow_encrypted = true;
        int64_t seen = -2;
        int32_t encrypted = -1;
        lo.before_object_streams = [&](const PdfDoc &d) {
            seen = d.encrypt_dict;
            encrypted = d.encrypted;
            return true;
        };
        load(c.pdf, &doc, &lo);
        quirecut::doc_free(&doc);
        int64_t expected = -1;
        if (c.where == trailer) expected = static_cast<int64_t>(c.pdf.find("<<", c.pdf.rfind("trailer")));
        if (c.where == xref_stream) expected = static_cast<int64_t>(c.pdf.rfind("10 0 obj"));
        if (c.where == object9) expected = static_cast<int64_t>(c.pdf.find("9 0 obj"));
        EXPECT_EQ(encrypted, c.where == none ? 0 : 1) << c.tag;
        EXPECT_EQ(seen, expected) << c.tag;

        const std::string path = dir.file("in.pdf");
        qtest::write_file(path, c.pdf);
        if (c.where == none) {
            EXPECT_EQ(quirecut_page_count(path.c_str()), 1) << c.tag << ": " << quirecut_last_error();
        } else {
            EXPECT_EQ(quirecut_page_count(path.c_str()), -1) << c.tag;
            EXPECT_EQ(std::string(quirecut_last_error()), "Encrypted PDFs are not supported: '" + path + "'") << c.tag;
            // The product asks for the password (its /O and /U hold none).
            Error err;
            EXPECT_EQ(open(path, "", &err), nullptr) << c.tag;
            EXPECT_EQ(err.status, Status::password_required) << c.tag << ": " << err.message;
        }
    }
}
