// One table of cases (tests/front_end_cases.tsv) through the tool and
// quirecut batch: page selections, sizes, a {stem} of a hidden input, outline
// titles with format controls and a
// directory that holds an earlier, longer split. Python's suite reads the
// same table through its API and its batch, so every front end gives the
// same results and messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "oracles.hpp"
#include "pdf_builder.hpp"

namespace fs = std::filesystem;

namespace {

struct Row {
    std::string kind, text, expected;
    int pages = 0;
};

std::vector<Row> rows() {
    std::ifstream f(std::string(QUIRECUT_SOURCE_DIR) + "/tests/front_end_cases.tsv");
    std::vector<Row> out;
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> cols;
        std::stringstream ss(line);
        for (std::string c; std::getline(ss, c, '\t');) cols.push_back(c);
        if (cols.size() != 4) continue;
        out.push_back({cols[0], cols[2], cols[3], std::stoi(cols[1])});
    }
    return out;
}

// The text with each \\uXXXX written as the UTF-8 of that code point.
std::string unescape(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s.compare(i, 2, "\\u") != 0 || i + 6 > s.size()) {
            out += s[i];
            continue;
        }
        const unsigned cp = static_cast<unsigned>(std::stoul(s.substr(i + 2, 4), nullptr, 16));
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
        i += 5;
    }
    return out;
}

// A document of n pages whose outline has two items, at pages 1 and 2,
// both titled with the UTF-16BE text of \uXXXX-escaped title.
std::string outline_pdf(int n, const std::string &title) {
    std::string hex = "FEFF";
    char buf[8];
    for (size_t i = 0; i < title.size(); i++) {
        unsigned cp = static_cast<unsigned char>(title[i]);
        if (title.compare(i, 2, "\\u") == 0) {
            cp = static_cast<unsigned>(std::stoul(title.substr(i + 2, 4), nullptr, 16));
            i += 5;
        }
        std::snprintf(buf, sizeof buf, "%04X", cp);
        hex += buf;
    }
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 100 0 R >>");
    std::string kids;
    for (int i = 1; i <= n; i++) kids += std::to_string(2 + 2 * i) + " 0 R ";
    b.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) +
                 " /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> >>");
    b.obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 1; i <= n; i++) {
        b.obj(2 + 2 * i, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(3 + 2 * i) + " 0 R >>");
        b.stream(3 + 2 * i, "", "BT /F1 24 Tf 72 700 Td (Page " + std::to_string(i) + ") Tj ET");
    }
    b.obj(100, "<< /Type /Outlines /First 101 0 R /Last 102 0 R /Count 2 >>");
    b.obj(101, "<< /Title <" + hex + "> /Parent 100 0 R /Next 102 0 R /Dest [4 0 R /Fit] >>");
    b.obj(102, "<< /Title <" + hex + "> /Parent 100 0 R /Prev 101 0 R /Dest [6 0 R /Fit] >>");
    b.xref_trailer("/Root 1 0 R");
    return b.str();
}

std::string replace_dir(std::string s, const std::string &dir) {
    const size_t at = s.find("{dir}");
    if (at != std::string::npos) s.replace(at, 5, dir);
    return s;
}

// A document of n pages showing "Page i", but for the pages listed in
// blanks, which have an empty content stream.
std::string pages_with_blanks(int n, const std::vector<int> &blanks) {
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 1; i <= n; i++) kids += std::to_string(2 + 2 * i) + " 0 R ";
    b.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) +
                 " /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> >>");
    b.obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 1; i <= n; i++) {
        b.obj(2 + 2 * i, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(3 + 2 * i) + " 0 R >>");
        const bool blank = std::find(blanks.begin(), blanks.end(), i) != blanks.end();
        b.stream(3 + 2 * i, "", blank ? "" : "BT /F1 24 Tf 72 700 Td (Page " + std::to_string(i) + ") Tj ET");
    }
    b.xref_trailer("/Root 1 0 R");
    return b.str();
}

// Runs the tool in directory cwd, so that the batch's {relpath} of a
// file named there is its name.
std::string run(const std::string &args, int *status, const std::string &cwd = ".") {
    std::string text;
    *status = qtest::run_command("cd " + qtest::shell_quote(cwd) + " && " + qtest::shell_quote(QUIRECUT_TOOL) + " " +
                                     args + " 2>&1", &text);
    return text;
}

// The "Page N" texts of a file's pages, by pdftotext.
std::string page_texts(const std::string &path) {
    std::string text, out;
    qtest::run_command("pdftotext -q " + qtest::shell_quote(path) + " -", &text);
    std::stringstream ss(text);
    for (std::string w; ss >> w;)
        if (w != "Page") out += (out.empty() ? "" : " ") + w;
    return out;
}

std::string listing(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))  // without the batch's staging directory
        if (e.path().filename() != ".quirecut-batch") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string s;
    for (const std::string &n : names) s += (s.empty() ? "" : " ") + n;
    return s;
}

// The files of dir (without the batch's staging directory) with the
// pages of each by pdftotext, "-" for a page without text:
// "split_001.pdf=1,2,- split_002.pdf=4,5".
std::string files_with_pages(const std::string &dir) {
    std::string out;
    std::istringstream names(listing(dir));
    for (std::string name; names >> name;) {
        std::string text;
        qtest::run_command("pdftotext -q " + qtest::shell_quote(dir + "/" + name) + " -", &text);
        std::string pages;
        size_t at = 0;
        for (size_t ff; (ff = text.find('\f', at)) != std::string::npos; at = ff + 1) {
            const std::string page = text.substr(at, ff - at);
            const size_t digit = page.find_first_of("0123456789");
            if (!pages.empty()) pages += ',';
            if (digit == std::string::npos) pages += '-';
            else pages += page.substr(digit, page.find_first_not_of("0123456789", digit) - digit);
        }
        if (!out.empty()) out += ' ';
        out += name + "=" + pages;
    }
    return out;
}

// The message of the batch report's one failed record, "" when none failed.
std::string batch_message(const std::string &report) {
    std::ifstream f(report);
    std::string line;
    while (std::getline(f, line)) {
        const size_t at = line.find("\"message\":\"");
        if (line.find("\"status\":\"failed\"") == std::string::npos || at == std::string::npos) continue;
        std::string m;
        for (size_t i = at + 11; i < line.size() && line[i] != '"'; i++) {
            if (line[i] == '\\' && i + 1 < line.size()) i++;
            m += line[i];
        }
        return m;
    }
    return "";
}

TEST(FrontEnds, TheToolAndBatchFollowTheTable) {
    QC_NEED_TOOL("pdftotext");
    const std::vector<Row> table = rows();
    ASSERT_GE(table.size(), 16u);
    for (const Row &r : table) {
        SCOPED_TRACE(r.kind + " " + r.text);
        qtest::TempDir dir;
        const bool refused = !r.expected.empty() && r.expected[0] == '!';
        const std::string want = refused ? r.expected.substr(1) : r.expected;
        int status = 0;
        if (r.kind == "pages") {
            const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
            qtest::write_file(in, qtest::simple_pdf(r.pages));
            const std::string text = run("extract " + qtest::shell_quote(in) + " " + qtest::shell_quote(r.text) + " " +
                                             qtest::shell_quote(out), &status);
            if (refused) {
                EXPECT_NE(status, 0);
                EXPECT_NE(text.find("quirecut: " + want), std::string::npos) << text;
            } else {
                ASSERT_EQ(status, 0) << text;
                EXPECT_EQ(page_texts(out), want);
            }
            // The batch writes the same pages, or fails the input with the same message.
            const std::string root = dir.file("root"), report = dir.file("r.jsonl");
            const std::string btext = run("batch extract " + qtest::shell_quote(r.text) + " in.pdf --out " +
                                              qtest::shell_quote(root) + " --report " + qtest::shell_quote(report),
                                          &status, dir.path().string());
            // A malformed selection is a usage error of the whole run; a
            // page past the end fails the input in the report.
            if (refused)
                EXPECT_TRUE(batch_message(report) == want || btext.find("quirecut batch: " + want) != std::string::npos)
                    << btext;
            else
                EXPECT_EQ(page_texts(root + "/in.pdf"), want);
        } else if (r.kind == "size") {
            const std::string in = dir.file("in.pdf");
            qtest::write_file(in, qtest::simple_pdf(2));
            const std::string text = run("split " + qtest::shell_quote(in) + " " + qtest::shell_quote(dir.file("o")) +
                                             " --max-size " + qtest::shell_quote(r.text), &status);
            if (refused) {
                EXPECT_NE(status, 0);
                EXPECT_NE(text.find(want), std::string::npos) << text;
            } else {
                EXPECT_EQ(status, 0) << text;
                EXPECT_EQ(listing(dir.file("o")), "split_001.pdf");  // two small pages fit any of these sizes
            }
        } else if (r.kind.rfind("mode", 0) == 0) {
            // A split mode: the tool into one directory, the batch into
            // its folder for the input; the same files with the same
            // pages, or the same message.
            std::vector<int> blanks;
            if (r.kind.size() > 5)
                for (std::stringstream ss(r.kind.substr(5)); ss.good();) {
                    std::string n;
                    std::getline(ss, n, ',');
                    blanks.push_back(std::stoi(n));
                }
            qtest::write_file(dir.file("in.pdf"), pages_with_blanks(r.pages, blanks));
            const std::string text = run("split in.pdf t " + r.text, &status, dir.path().string());
            const std::string report = dir.file("r.jsonl");
            const std::string btext = run("batch split " + r.text + " in.pdf --out b --report r.jsonl", &status,
                                          dir.path().string());
            if (refused) {
                EXPECT_NE(text.find("quirecut: " + want + "\n"), std::string::npos) << text;
                EXPECT_EQ(batch_message(report), want) << btext;
            } else {
                EXPECT_EQ(text.find("quirecut:"), std::string::npos) << text;
                EXPECT_EQ(files_with_pages(dir.file("t")), want);
                EXPECT_EQ(files_with_pages(dir.file("b/in")), want);
                EXPECT_EQ(batch_message(report), "");
            }
        } else if (r.kind == "title") {
            // Outline titles with bidirectional and other format controls
            // name the parts without them, in the tool and in the batch.
            qtest::write_file(dir.file("in.pdf"), outline_pdf(r.pages, r.text));
            const std::string text = run("split in.pdf " + qtest::shell_quote(dir.file("t")) + " --by-outline=1",
                                         &status, dir.path().string());
            ASSERT_EQ(status, 0) << text;
            EXPECT_EQ(listing(dir.file("t")), want);
            const std::string btext = run(
                "batch split --by-outline=1 in.pdf --out " + qtest::shell_quote(dir.file("b")), &status,
                dir.path().string());
            ASSERT_EQ(status, 0) << btext;
            EXPECT_EQ(listing(dir.file("b/in")), want);
            EXPECT_EQ(page_texts(dir.file("t") + "/" + want.substr(0, want.find(' '))), "1");
            EXPECT_EQ(unescape(r.text).find('\xE2'), 0u);  // the escapes were read as code points
        } else {
            // Splits into a directory: the tool into one, the batch into another.
            const bool hidden = r.kind.rfind("hidden", 0) == 0, again = r.kind == "hidden-again";
            const bool forced = r.kind == "stale-forced";
            const std::string in = dir.file(hidden ? ".hidden.pdf" : "in.pdf");
            const int pages = hidden ? r.pages : std::stoi(r.text);
            qtest::write_file(in, qtest::simple_pdf(pages));
            const std::string name = hidden ? " --name " + qtest::shell_quote(r.text) : "";
            const std::string tool_dir = dir.file("t"), root = dir.file("b");
            // The batch's {stem} is made safe as the library's: "{stem}-%d.pdf"
            // names the hidden input's files in the root itself.
            const std::string batch_in_dir = hidden ? root : root + "/in";
            const std::string report = dir.file("r.jsonl");
            const std::string batch_args = "batch split " + std::string(hidden ? ".hidden.pdf" : "in.pdf") +
                                           name + " --out " + qtest::shell_quote(root) + " --report " +
                                           qtest::shell_quote(report);
            if (!hidden || again) {
                // An earlier split in both places first: a longer one, or the same.
                const std::string earlier = dir.file("earlier.pdf");
                qtest::write_file(earlier, qtest::simple_pdf(hidden ? pages : r.pages));
                fs::create_directories(batch_in_dir);
                for (const std::string &d : hidden ? std::vector<std::string>{tool_dir}
                                                   : std::vector<std::string>{tool_dir, batch_in_dir}) {
                    const std::string t = run("split " + qtest::shell_quote(hidden ? in : earlier) + " " +
                                                  qtest::shell_quote(d) + name, &status);
                    ASSERT_EQ(status, 0) << t;
                }
                if (hidden) {
                    const std::string t = run(batch_args, &status, dir.path().string());
                    ASSERT_EQ(status, 0) << t;
                }
            }
            const std::string force = forced ? " --force" : "";
            const std::string text = run("split " + qtest::shell_quote(in) + " " + qtest::shell_quote(tool_dir) + name +
                                             force, &status);
            run(batch_args + force, &status, dir.path().string());
            if (refused) {
                EXPECT_EQ(text, "quirecut: " + replace_dir(want, tool_dir) + "\n");
                EXPECT_EQ(batch_message(report), replace_dir(want, batch_in_dir));
            } else {
                EXPECT_EQ(text.find("quirecut:"), std::string::npos) << text;
                EXPECT_EQ(listing(tool_dir), want);
                EXPECT_EQ(listing(batch_in_dir), want);
                EXPECT_EQ(batch_message(report), "");
                if (forced) {
                    EXPECT_EQ(page_texts(tool_dir + "/page_005.pdf"), "5");
                }
            }
        }
    }
}

}  // namespace
