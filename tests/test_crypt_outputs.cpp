// Outputs cut from encrypted inputs: written unencrypted (no /Encrypt, like
// qpdf --decrypt), passing qpdf --check without warnings, with the strings
// of the input decrypted, and each page rendering like the input page that
// pdftoppm renders with the password.
//
// Damaged encrypted inputs (a changed "startxref" number, a cut tail) are
// still known as encrypted: they ask for their password and, given it,
// give the same pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypt_fixtures.hpp"
#include "oracles.hpp"
#include "pdf_builder.hpp"
#include "product/product.hpp"
#include "quirecut.h"
#include "quirecut_doc.h"

using quirecut::product::Document;
using quirecut::product::Error;
using quirecut::product::ObjectStreams;
using quirecut::product::OpenOptions;
using quirecut::product::Status;
using quirecut::product::WriteOptions;

namespace {

// Every page of an encrypted PDF rendered by pdftoppm with the password
// (given as user password with -upw, as owner with -opw), at 20 dpi.
std::vector<std::string> render_with_password(const std::string &path, const std::string &password, bool owner) {
    qtest::TempDir dir;
    std::string cmd = "pdftoppm -r 20 ";
    if (!password.empty()) cmd += std::string(owner ? "-opw " : "-upw ") + qtest::shell_quote(password) + " ";
    qtest::run_command(cmd + qtest::shell_quote(path) + " " + qtest::shell_quote(dir.file("p")));
    std::vector<std::string> pages;
    for (int i = 1;; i++) {
        // Built in steps: GCC 12 warns falsely (-Wrestrict) on "literal" +
        // std::string when inlined.
        std::string name = "p-";
        name += std::to_string(i);
        name += ".ppm";
        const std::string f = dir.file(name);
        if (!std::filesystem::exists(f)) break;
        pages.push_back(qtest::read_file(f));
    }
    return pages;
}

// The /QTest strings of the pages of each file as read by pikepdf: one line
// per file, the hex of each page's string separated by spaces.
std::string page_strings(const std::vector<std::string> &paths) {
    std::string args;
    for (const std::string &p : paths) {
        args += ' ';
        args += qtest::shell_quote(p);
    }
    std::string out;
    qtest::run_command("/usr/bin/python3 -c \"import sys, pikepdf\n"
                       "for f in sys.argv[1:]:\n"
                       "    with pikepdf.open(f) as pdf:\n"
                       "        print(' '.join(bytes(pg.obj['/QTest']).hex() for pg in pdf.pages))\"" +
                           args,
                       &out);
    return out;
}

std::string hex(const std::string &s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class CryptOutputs : public ::testing::TestWithParam<qtest::CryptMethod> {};

TEST_P(CryptOutputs, SplitOutputsAreDecrypted) {
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("pdftoppm");
    const qtest::CryptMethod &m = GetParam();
    qtest::TempDir dir;
    const std::string plain = dir.file("plain.pdf");
    qtest::write_file(plain, qtest::crypt_plain_pdf());
    const std::vector<std::string> plain_pages = qtest::render_pages(plain);
    ASSERT_EQ(plain_pages.size(), static_cast<size_t>(qtest::crypt_pages));
    const qtest::Lists lists = {{1}, {2, 3}, {3, 1}};

    for (bool objstm : {false, true}) {
        struct Opening {
            const char *tag;
            std::string user, password;
            bool owner;
        };
        const std::string owner = "owner pw";
        const Opening openings[] = {
            {"empty-user", "", "", false},
            {"user", "user pw", "user pw", false},
            {"owner", "user pw", owner, true},
        };
        for (const Opening &o : openings) {
            const std::string tag = std::string(m.tag) + (objstm ? "-objstm-" : "-") + o.tag;
            const std::string input = dir.file(tag + ".pdf");
            ASSERT_EQ(qtest::qpdf_encrypt(plain, input, o.user, owner, m, objstm), "");
            const std::vector<std::string> in_pages = render_with_password(input, o.password, o.owner);
            ASSERT_EQ(in_pages, plain_pages) << tag << ": the encrypted input renders unlike the plain one";

            OpenOptions opts;
            opts.password = o.password;
            Error err;
            auto doc = Document::open_file(input.c_str(), opts, &err);
            ASSERT_NE(doc, nullptr) << tag << ": " << err.message;
            std::vector<std::string> outputs;
            for (size_t i = 0; i < lists.size(); i++) {
                std::vector<int32_t> pages(lists[i].begin(), lists[i].end());
                WriteOptions w;
                // Each way of writing object streams once across the outputs.
                w.object_streams = i == 0 ? ObjectStreams::preserve : i == 1 ? ObjectStreams::generate
                                                                              : ObjectStreams::disable;
                std::vector<uint8_t> bytes;
                ASSERT_TRUE(doc->write(pages, w, &bytes, &err)) << tag << ": " << err.message;
                outputs.push_back(dir.file(tag + "-out" + std::to_string(i) + ".pdf"));
                qtest::write_file(outputs.back(), std::string(bytes.begin(), bytes.end()));
            }
            EXPECT_EQ(qtest::qpdf_check_files(outputs), "") << tag;
            const auto rendered = qtest::render_files(outputs);
            std::string expected_strings;
            for (const auto &list : lists) {
                for (size_t j = 0; j < list.size(); j++) {
                    if (j > 0) expected_strings += ' ';
                    expected_strings += hex(qtest::crypt_page_string(list[j]));
                }
                expected_strings += '\n';
            }
            EXPECT_EQ(page_strings(outputs), expected_strings) << tag;
            for (size_t i = 0; i < outputs.size(); i++) {
                std::string shown;
                qtest::run_command("qpdf --show-encryption " + qtest::shell_quote(outputs[i]), &shown);
                EXPECT_NE(shown.find("File is not encrypted"), std::string::npos) << outputs[i] << ": " << shown;
                ASSERT_EQ(rendered[i].size(), lists[i].size()) << outputs[i];
                for (size_t j = 0; j < lists[i].size(); j++)
                    EXPECT_TRUE(rendered[i][j] == in_pages[static_cast<size_t>(lists[i][j] - 1)])
                        << outputs[i] << " page " << j + 1 << " differs from input page " << lists[i][j];
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Qpdf, CryptOutputs, ::testing::ValuesIn(qtest::crypt_methods()),
                         [](const auto &p) { return std::string(p.param.tag); });

// A producer's document (the example, with its fonts and images) encrypted
// with AES-256 and object streams: every page written alone renders like
// the input page.
TEST(CryptOutputsSample, EveryPageOfTheExample) {
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("pdftoppm");
    qtest::TempDir dir;
    const std::string input = dir.file("sample-aes256.pdf");
    const qtest::CryptMethod m{"aes_256", "256", 6, "AES-256", false};
    ASSERT_EQ(qtest::qpdf_encrypt(std::string(QUIRECUT_SOURCE_DIR) + "/examples/sample.pdf", input, "", "own", m, true),
              "");
    const std::vector<std::string> in_pages = render_with_password(input, "", false);
    ASSERT_FALSE(in_pages.empty());
    Error err;
    auto doc = Document::open_file(input.c_str(), OpenOptions{}, &err);
    ASSERT_NE(doc, nullptr) << err.message;
    ASSERT_EQ(static_cast<size_t>(doc->page_count()), in_pages.size());
    std::vector<std::string> outputs;
    for (int32_t p = 1; p <= doc->page_count(); p++) {
        std::vector<uint8_t> bytes;
        const int32_t pages[] = {p};
        ASSERT_TRUE(doc->write(pages, WriteOptions{}, &bytes, &err)) << err.message;
        outputs.push_back(dir.file("page" + std::to_string(p) + ".pdf"));
        qtest::write_file(outputs.back(), std::string(bytes.begin(), bytes.end()));
    }
    EXPECT_EQ(qtest::qpdf_check_files(outputs), "");
    const auto rendered = qtest::render_files(outputs);
    for (size_t i = 0; i < outputs.size(); i++) {
        ASSERT_EQ(rendered[i].size(), 1u) << outputs[i];
        EXPECT_TRUE(rendered[i][0] == in_pages[i]) << outputs[i] << " differs from input page " << i + 1;
    }
}

// A damaged encrypted input: a method, classic tables or cross-reference
// streams (with object streams), and the damage.
struct DamagedCase {
    qtest::CryptMethod method;
    bool objstm;
    qtest::EncryptedDamage damage;
};

std::string damaged_case_name(const DamagedCase &c) {
    return std::string(c.method.tag) + (c.objstm ? "_xref_stream_" : "_classic_") + qtest::damage_tag(c.damage);
}

void PrintTo(const DamagedCase &c, std::ostream *os) { *os << damaged_case_name(c); }

std::vector<DamagedCase> damaged_cases() {
    std::vector<DamagedCase> cases;
    for (const qtest::CryptMethod &m : qtest::crypt_methods()) {
        const std::string tag = m.tag;
        if (tag != "rc4_40" && tag != "rc4_128" && tag != "aes_128" && tag != "aes_256") continue;
        for (bool objstm : {false, true})
            for (qtest::EncryptedDamage d : {qtest::EncryptedDamage::startxref, qtest::EncryptedDamage::cut}) cases.push_back({m, objstm, d});
    }
    return cases;
}

class DamagedEncryptedInputs : public ::testing::TestWithParam<DamagedCase> {};

// Without the password the file is refused as password-protected, never
// read as plain; a wrong one is a wrong password; the user and the owner
// password open it, and its outputs pass qpdf --check, are not encrypted
// and render like the undamaged input's pages. The whole-file page count,
// the on-demand open (both of which need the password) and the nine exports
// (which refuse encrypted files) see it as encrypted too.
TEST_P(DamagedEncryptedInputs, AskForThePasswordAndDecrypt) {
    QC_NEED_TOOL("qpdf");
    QC_NEED_TOOL("pdftoppm");
    const DamagedCase &c = GetParam();
    const std::string tag = damaged_case_name(c);
    qtest::TempDir dir;
    const std::string plain = dir.file("plain.pdf");
    qtest::write_file(plain, qtest::crypt_plain_pdf());
    const std::string user = "user pw", owner = "owner pw";
    const std::string intact = dir.file("intact.pdf");
    ASSERT_EQ(qtest::qpdf_encrypt(plain, intact, user, owner, c.method, c.objstm), "");
    const std::vector<std::string> in_pages = render_with_password(intact, user, false);
    ASSERT_EQ(in_pages.size(), static_cast<size_t>(qtest::crypt_pages)) << tag;

    const std::string original = qtest::read_file(intact);
    const std::string bytes = qtest::damaged(original, c.damage);
    ASSERT_EQ(original.find("startxref"), original.rfind("startxref")) << tag << ": one section expected";
    if (c.damage == qtest::EncryptedDamage::cut) ASSERT_EQ(bytes.find("startxref"), std::string::npos) << tag;
    else ASSERT_NE(bytes, original) << tag;
    const std::string input = dir.file(tag + ".pdf");
    qtest::write_file(input, bytes);

    struct Try {
        std::string password;
        Status status;
        bool owner;
    };
    const Try tries[] = {
        {"", Status::password_required, false},
        {"wrong", Status::wrong_password, false},
        {owner, Status::ok, true},
        {user, Status::ok, false},
    };
    std::unique_ptr<Document> doc;
    for (const Try &t : tries) {
        OpenOptions o;
        o.password = t.password;
        Error err;
        doc = Document::open_file(input.c_str(), o, &err);
        ASSERT_EQ(err.status, t.status) << tag << " with '" << t.password << "': " << err.message;
        if (t.status != Status::ok) continue;
        ASSERT_NE(doc, nullptr);
        EXPECT_TRUE(doc->encryption().encrypted) << tag;
        EXPECT_EQ(doc->encryption().owner, t.owner) << tag;
        EXPECT_EQ(doc->encryption().method, c.method.method) << tag;
        EXPECT_EQ(doc->page_count(), qtest::crypt_pages) << tag;
    }

    // Outputs from the document opened with the user password.
    const qtest::Lists lists = {{1, 2, 3}, {3, 1}};
    std::vector<std::string> outputs;
    for (size_t i = 0; i < lists.size(); i++) {
        std::vector<int32_t> pages(lists[i].begin(), lists[i].end());
        std::vector<uint8_t> out;
        Error err;
        ASSERT_TRUE(doc->write(pages, WriteOptions{}, &out, &err)) << tag << ": " << err.message;
        outputs.push_back(dir.file(tag + "-out" + std::to_string(i) + ".pdf"));
        qtest::write_file(outputs.back(), std::string(out.begin(), out.end()));
    }
    EXPECT_EQ(qtest::qpdf_check_files(outputs), "") << tag;
    const auto rendered = qtest::render_files(outputs);
    for (size_t i = 0; i < outputs.size(); i++) {
        std::string shown;
        qtest::run_command("qpdf --show-encryption " + qtest::shell_quote(outputs[i]), &shown);
        EXPECT_NE(shown.find("File is not encrypted"), std::string::npos) << outputs[i] << ": " << shown;
        ASSERT_EQ(rendered[i].size(), lists[i].size()) << outputs[i];
        for (size_t j = 0; j < lists[i].size(); j++)
            EXPECT_TRUE(rendered[i][j] == in_pages[static_cast<size_t>(lists[i][j] - 1)])
                << outputs[i] << " page " << j + 1 << " differs from input page " << lists[i][j];
    }

    // The page count of the whole file and the on-demand open.
    quirecut_doc *h = quirecut_doc_new();
    ASSERT_NE(h, nullptr);
    quirecut_open_options o;
    quirecut_open_options_init(&o);
    int32_t count = 0;
    EXPECT_EQ(quirecut_doc_count_file(h, input.c_str(), &o, &count), QUIRECUT_E_PASSWORD_REQUIRED) << tag;
    o.on_demand = 1;
    EXPECT_EQ(quirecut_doc_open_file(h, input.c_str(), &o), QUIRECUT_E_PASSWORD_REQUIRED) << tag;
    o.password = user.c_str();
    EXPECT_EQ(quirecut_doc_open_file(h, input.c_str(), &o), QUIRECUT_OK) << tag << ": " << quirecut_doc_error(h);
    int encrypted = 0;
    EXPECT_EQ(quirecut_doc_encryption(h, &encrypted, nullptr, nullptr), QUIRECUT_OK);
    EXPECT_EQ(encrypted, 1) << tag;
    EXPECT_EQ(quirecut_doc_count_file(h, input.c_str(), &o, &count), QUIRECUT_OK) << tag;
    EXPECT_EQ(count, qtest::crypt_pages) << tag;
    quirecut_doc_free(h);

    // The nine exports refuse it as they refuse the intact file.
    EXPECT_EQ(quirecut_page_count(input.c_str()), -1) << tag;
    EXPECT_EQ(std::string(quirecut_last_error()), "Encrypted PDFs are not supported: '" + input + "'") << tag;
    const std::string range_out = dir.file("range.pdf");
    EXPECT_EQ(quirecut_range(input.c_str(), 1, 1, range_out.c_str()), 0) << tag;
    EXPECT_FALSE(std::filesystem::exists(range_out)) << tag;
}

INSTANTIATE_TEST_SUITE_P(Qpdf, DamagedEncryptedInputs, ::testing::ValuesIn(damaged_cases()),
                         [](const auto &p) { return damaged_case_name(p.param); });

}  // namespace
