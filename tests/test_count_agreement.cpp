// The product's page count is the number of pages every write makes, for
// every input: over the fuzz corpora and findings and the generated
// documents with their qpdf rewrites, each input that opens counts N, an
// output of every page has N pages as qpdf walks them, a split writes N
// one-page files, the file opened on demand counts N and writes its first
// and last page, and quirecut_doc_count_file gives N. An input that does
// not open has no count and does not open on demand either.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "corpus.hpp"
#include "oracles.hpp"
#include "pdf_builder.hpp"
#include "quirecut_doc.h"

namespace {

// Trees whose root's /Count is not what the walk finds (a root listing
// itself, a node listed twice, a node whose first kid is its parent), and
// a page listed twice, which the walk counts twice.
std::vector<std::pair<std::string, std::string>> looping_trees() {
    const std::pair<const char *, std::vector<std::pair<int64_t, std::string>>> trees[] = {
        {"root lists itself", {{2, "<< /Type /Pages /Kids [4 0 R 6 0 R 2 0 R] /Count 3 >>"}}},
        {"a node twice",
         {{2, "<< /Type /Pages /Kids [8 0 R 8 0 R] /Count 4 >>"},
          {8, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 6 0 R] /Count 2 >>"}}},
        {"a page twice", {{2, "<< /Type /Pages /Kids [4 0 R 6 0 R 4 0 R] /Count 3 >>"}}},
        {"a node's first kid is its parent",
         {{2, "<< /Type /Pages /Kids [8 0 R] /Count 2 >>"},
          {8, "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R 4 0 R 6 0 R] /Count 2 >>"}}},
    };
    std::vector<std::pair<std::string, std::string>> docs;
    for (const auto &[what, nodes] : trees) {
        qtest::PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        for (const auto &[num, body] : nodes) b.obj(num, body);
        b.obj(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>");
        b.obj(6, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>");
        b.xref_trailer("/Root 1 0 R");
        docs.emplace_back(what, b.str());
    }
    return docs;
}

// The inputs: the generated documents and their qpdf rewrites, the kept
// findings of the document targets, the seed corpora and looping trees.
std::vector<std::pair<std::string, std::string>> inputs() {
    std::vector<std::pair<std::string, std::string>> docs = qtest::corpus();
    for (auto &doc : looping_trees()) docs.push_back(std::move(doc));
    const std::filesystem::path fuzz = std::filesystem::path(QUIRECUT_SOURCE_DIR) / "fuzz";
    for (const char *dir : {"corpus/document", "corpus/product", "regressions/fuzz_document", "regressions/fuzz_product"}) {
        std::error_code ec;
        for (const auto &f : std::filesystem::directory_iterator(fuzz / dir, ec))
            if (f.is_regular_file() && f.path().extension() != ".expect")
                docs.emplace_back(std::string(dir) + "/" + f.path().filename().string(), qtest::read_file(f.path().string()));
    }
    return docs;
}

quirecut_open_options options(bool on_demand) {
    quirecut_open_options o;
    quirecut_open_options_init(&o);
    o.on_demand = on_demand ? 1 : 0;
    return o;
}

// qpdf's walked page count of each file (-1 where qpdf fails), up to 8 at
// a time.
std::map<std::string, int> qpdf_walked(const std::vector<std::string> &paths) {
    std::string list;
    for (const std::string &p : paths) list += qtest::shell_quote(p) + " ";
    std::string out;
    qtest::run_command("printf '%s\\0' " + list +
                           "| xargs -0 -P 8 -I{} sh -c 'n=$(qpdf --json --json-key=pages \"$1\" 2>/dev/null "
                           "| grep -c pageposfrom1); echo \"$n $1\"' sh {}",
                       &out);
    std::map<std::string, int> counts;
    std::istringstream lines(out);
    int n = 0;
    std::string path;
    while (lines >> n && std::getline(lines >> std::ws, path)) counts[path] = n;
    return counts;
}

TEST(CountAgreement, EveryWriteMakesTheCountedPages) {
    QC_NEED_TOOL("qpdf");
    qtest::TempDir dir;
    std::vector<std::string> outputs;
    std::map<std::string, std::pair<std::string, int32_t>> expected;  // output -> (input, count)
    size_t opened = 0, k = 0;
    for (const auto &[name, bytes] : inputs()) {
        SCOPED_TRACE(name);
        const std::string path = dir.file("in" + std::to_string(k++) + ".pdf");
        qtest::write_file(path, bytes);
        quirecut_doc *doc = quirecut_doc_new();
        quirecut_doc *lazy = quirecut_doc_new();
        const quirecut_open_options whole = options(false), on_demand = options(true);
        int32_t quick = -1;
        const quirecut_status counted = quirecut_doc_count_file(lazy, path.c_str(), &whole, &quick);
        if (quirecut_doc_open_file(doc, path.c_str(), &whole) != QUIRECUT_OK) {
            EXPECT_NE(counted, QUIRECUT_OK) << "counted " << quick << ", but does not open: " << quirecut_doc_error(doc);
            EXPECT_NE(quirecut_doc_open_file(lazy, path.c_str(), &on_demand), QUIRECUT_OK)
                << "opens on demand with " << quirecut_doc_page_count(lazy) << " pages";
            quirecut_doc_free(doc);
            quirecut_doc_free(lazy);
            continue;
        }
        opened++;
        const int32_t n = quirecut_doc_page_count(doc);
        ASSERT_GE(n, 1);
        EXPECT_EQ(counted, QUIRECUT_OK) << quirecut_doc_error(lazy);
        EXPECT_EQ(quick, n) << "quirecut_doc_count_file";

        // Every page, in order, as one output.
        std::vector<int32_t> all;
        for (int32_t p = 1; p <= n; p++) all.push_back(p);
        quirecut_target target = {QUIRECUT_TO_MEMORY, nullptr, -1, nullptr, 0};
        ASSERT_EQ(quirecut_doc_extract(doc, all.data(), all.size(), nullptr, &target), QUIRECUT_OK)
            << quirecut_doc_error(doc);
        const std::string out = dir.file("out" + std::to_string(outputs.size()) + ".pdf");
        qtest::write_file(out, std::string(static_cast<const char *>(target.data), target.size));
        quirecut_free(target.data);
        outputs.push_back(out);
        expected[out] = {name, n};

        // A split into single pages.
        quirecut_file_list *files = nullptr;
        ASSERT_EQ(quirecut_doc_split(doc, 1, nullptr, nullptr, &files), QUIRECUT_OK) << quirecut_doc_error(doc);
        EXPECT_EQ(files->count, static_cast<size_t>(n));
        for (size_t i = 0; i < files->count; i++) EXPECT_EQ(files->files[i].pages, 1);
        quirecut_file_list_free(files);

        // On demand: the same count, and the first and last pages written.
        ASSERT_EQ(quirecut_doc_open_file(lazy, path.c_str(), &on_demand), QUIRECUT_OK) << quirecut_doc_error(lazy);
        EXPECT_EQ(quirecut_doc_page_count(lazy), n) << "on demand";
        for (const int32_t page : {n, int32_t{1}}) {
            quirecut_target one = {QUIRECUT_TO_MEMORY, nullptr, -1, nullptr, 0};
            EXPECT_EQ(quirecut_doc_extract(lazy, &page, 1, nullptr, &one), QUIRECUT_OK)
                << "page " << page << " on demand: " << quirecut_doc_error(lazy);
            quirecut_free(one.data);
        }
        EXPECT_EQ(quirecut_doc_page_count(lazy), n) << "on demand, after the writes";
        quirecut_doc_free(doc);
        quirecut_doc_free(lazy);
    }
    EXPECT_GT(opened, 100u);
    const std::map<std::string, int> walked = qpdf_walked(outputs);
    for (const std::string &out : outputs) {
        const auto it = walked.find(out);
        ASSERT_NE(it, walked.end()) << out;
        EXPECT_EQ(it->second, expected[out].second) << expected[out].first << ": qpdf's pages of every page written";
    }
}

}  // namespace
