// One table of batch placement cases (tests/batch_placement_cases.tsv)
// through the tool's batch functions (place_outputs, relpath_of_named,
// collect_inputs) and its batch command; Python's suite reads the same
// table through quirecut.batch's functions, so both batches place inputs
// and refuse them alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "batch_inputs.hpp"
#include "oracles.hpp"
#include "pdf_builder.hpp"

namespace fs = std::filesystem;
namespace qb = quirecut::cli::batch;

namespace {

// Each table line becomes a Row, and the single test picks its check by kind: place and named call
// one function directly, tree collects inputs in-process from files made in a temporary directory,
// and run launches the tool through the shell, then reads back its report and output tree. The
// meaning of a, b and c changes with the kind. The helpers turn both the table's compact lists and
// the actual results into plain strings, so that a row passes by string comparison.
struct Row {
    std::string kind, a, b, c, expected;
};

std::vector<Row> rows() {
    std::ifstream f(std::string(QUIRECUT_SOURCE_DIR) + "/tests/batch_placement_cases.tsv");
    std::vector<Row> out;
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> cols;
        size_t start = 0;
        // Splitting by hand keeps empty columns: "a\t\tb" gives "a", "" and "b", so later columns
        // do not shift.
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            cols.push_back(line.substr(start, tab - start));
        cols.push_back(line.substr(start));
        if (cols.size() == 5) out.push_back({cols[0], cols[1], cols[2], cols[3], cols[4]});
    }
    return out;
}

std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> out;
    // Empty text gives no elements rather than one empty one, so an empty column means no files or
    // no arguments. Empty pieces between separators are kept.
    if (s.empty()) return out;
    size_t start = 0;
    for (size_t at; (at = s.find(sep, start)) != std::string::npos; start = at + 1)
        out.push_back(s.substr(start, at - start));
    out.push_back(s.substr(start));
    return out;
}

// The text with each \uXXXX (up to U+07FF here) written as its UTF-8.
std::string unescape(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        // An escape needs all six characters; a truncated one at the end is copied through as it
        // stands.
        if (s.compare(i, 2, "\\u") != 0 || i + 6 > s.size()) {
            out += s[i];
            continue;
        }
        const unsigned cp = static_cast<unsigned>(std::stoul(s.substr(i + 2, 4), nullptr, 16));
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else {
            // Two-byte form: the upper bits go in the lead byte, the low six in the next. U+00E9
            // gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
        // With the loop's own increment this passes the six characters of the escape.
        i += 5;
    }
    return out;
}

// Makes the row's files below dir: two-page PDFs, or directories for
// names ending in '/'.
void make_files(const fs::path &dir, const std::string &list) {
    for (const std::string &f : split(list, ',')) {
        if (!f.empty() && f.back() == '/') {
            fs::create_directories(dir / f);
            continue;
        }
        fs::create_directories((dir / f).parent_path());
        qtest::write_file((dir / f).string(), qtest::simple_pdf(2));
    }
}

// The records of a JSON Lines report, each as "ok" or "code: message".
std::vector<std::string> records(const std::string &report) {
    auto field = [](const std::string &line, const std::string &name) {
        const size_t at = line.find("\"" + name + "\":\"");
        std::string v;
        if (at == std::string::npos) return v;
        // The 4 covers the three quotes and the colon around the name, so i starts at the value's
        // first character.
        for (size_t i = at + name.size() + 4; i < line.size() && line[i] != '"'; i++) {
            // The backslash is dropped and the character after it taken literally, so an escaped
            // quote does not end the value.
            if (line[i] == '\\' && i + 1 < line.size()) i++;
            v += line[i];
        }
        return v;
    };
    std::vector<std::string> out;
    std::ifstream f(report);
    for (std::string line; std::getline(f, line);) {
        if (line.find("\"input\":") == std::string::npos) continue;  // the summary line
        std::string rec = "ok";
        if (field(line, "status") != "ok") rec = field(line, "code").append(": ").append(field(line, "message"));
        out.push_back(rec);
    }
    return out;
}

// The files below dir, as sorted relative paths, without the staging area.
std::string files_below(const fs::path &dir) {
    std::vector<std::string> names;
    // The loop holds the iterator itself because disable_recursion_pending() is called on it to
    // skip a subtree.
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path().filename() == qb::staging_dir_name) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file()) names.push_back(it->path().lexically_relative(dir).string());
    }
    // Directory iteration order is unspecified, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    std::string s;
    for (const std::string &n : names) s += (s.empty() ? "" : " ") + n;
    return s;
}

TEST(BatchPlacementTable, PlacesNamesAndWalksAsTheTableSays) {
    const std::vector<Row> table = rows();
    // A table that cannot be opened yields no rows, and the loop below would then pass without
    // checking anything.
    ASSERT_GE(table.size(), 50u);
    const std::string cwd = fs::current_path().string();
    for (const Row &r : table) {
        SCOPED_TRACE(r.kind + " " + r.a + " | " + r.b + " | " + r.c);
        // A leading '!' marks an expected refusal; the rest is the error message.
        const bool refused = !r.expected.empty() && r.expected[0] == '!';
        const std::string want = refused ? r.expected.substr(1) : r.expected;
        if (r.kind == "place") {
            qb::Input in;
            in.relpath = unescape(r.c);
            qb::Placement p;
            std::string error;
            const bool ok = qb::place_outputs(r.b, in, &p, &error);
            if (refused) {
                EXPECT_FALSE(ok);
                EXPECT_EQ(error, want);
            } else {
                EXPECT_TRUE(ok) << error;
                if (ok) {
                    EXPECT_EQ(p.dir + "|" + (r.a == "split" ? p.name : p.file), want);
                }
            }
        } else if (r.kind == "named") {
            EXPECT_EQ(qb::relpath_of_named(r.a), want);
        } else if (r.kind == "tree") {
            qtest::TempDir dir;
            make_files(dir.path(), r.a);
            fs::current_path(dir.path());
            std::vector<qb::Input> inputs;
            std::string error;
            const bool ok = qb::collect_inputs(split(r.b, ' '), r.c == "-" ? "" : r.c, &inputs, &error);
            // Restored before the assertion, which returns from the test on failure and would
            // leave later tests in the temporary directory.
            fs::current_path(cwd);
            ASSERT_TRUE(ok) << error;
            std::string got;
            for (const qb::Input &in : inputs) {
                if (!got.empty()) got += ';';
                got += in.relpath;
                if (!in.problem.empty()) got.append("!").append(in.problem);
            }
            EXPECT_EQ(got, want);
        } else if (r.kind == "run") {
            // The batch runs in w/, its report beside it.
            qtest::TempDir dir;
            make_files(dir.path() / "w", r.a);
            std::map<std::string, std::string> opt;
            // A word without '=' becomes both key and value, since npos + 1 wraps to 0: "force"
            // sets opt["force"] to "force", and only its presence is tested.
            for (const std::string &kv : split(r.b, ' ')) opt[kv.substr(0, kv.find('='))] = kv.substr(kv.find('=') + 1);
            std::string args = "batch " + opt["op"];
            if (opt.count("pages")) args.append(" ").append(opt["pages"]);
            for (const std::string &in : split(r.c, ' ')) args.append(" ").append(qtest::shell_quote(in));
            args.append(" --out ").append(qtest::shell_quote(opt["out"])).append(" -j 1 --report ../r.jsonl");
            if (opt.count("name")) args.append(" --name ").append(qtest::shell_quote(opt["name"]));
            if (opt.count("force")) args += " --force";
            std::string text;
            const int status = qtest::run_command("cd " + qtest::shell_quote(dir.file("w")) + " && " +
                                                      qtest::shell_quote(QUIRECUT_TOOL) + " " + args + " 2>&1",
                                                  &text);
            if (refused) {
                EXPECT_NE(status, 0);
                // The prefix and the newline pin the whole message, so extra text after it fails
                // the match.
                EXPECT_NE(text.find("quirecut batch: " + want + "\n"), std::string::npos) << text;
                continue;
            }
            // "ok;ok => a.pdf b.pdf" expects two good records, then exactly those files under the
            // output directory. Without the arrow the whole text is records and the files are not
            // checked.
            const size_t arrow = want.find(" => ");
            std::string got;
            for (const std::string &rec : records(dir.file("r.jsonl"))) {
                if (!got.empty()) got += ';';
                got += rec;
            }
            EXPECT_EQ(got, want.substr(0, arrow)) << text;
            if (arrow != std::string::npos) {
                EXPECT_EQ(files_below(dir.path() / "w" / opt["out"]), want.substr(arrow + 4));
            }
        } else {
            ADD_FAILURE() << "unknown kind " << r.kind;
        }
    }
}

}  // namespace
