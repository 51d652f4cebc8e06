// Outputs cut from encrypted inputs: written unencrypted (no /Encrypt, like
// qpdf --decrypt), passing qpdf --check without warnings, with the strings
// of the input decrypted, and each page rendering like the input page that
// pdftoppm renders with the password.
//
// These need the product writer (resolve() and stream_bytes() for every
// copied object); until the product writes encrypted inputs they are
// disabled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypt_fixtures.hpp"
#include "oracles.hpp"
#include "pdf_builder.hpp"
#include "product/product.hpp"

using quirecut::product::Document;
using quirecut::product::Error;
using quirecut::product::ObjectStreams;
using quirecut::product::OpenOptions;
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

}  // namespace
