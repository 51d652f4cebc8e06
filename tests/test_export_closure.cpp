// The exports' closure and assembly as one path: what the follow-all
// closure reaches (the whole page tree through /Parent), that a session's
// outputs equal fresh ones, and that every export writes exactly the file
// doc_extract_pages builds for its pages, while the product writer cuts
// smaller files from the same pages.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "doc.hpp"
#include "error.hpp"
#include "load/load.hpp"
#include "pdf_builder.hpp"
#include "product/product.hpp"
#include "quirecut.h"
#include "write/assemble.hpp"
#include "write/closure.hpp"

using namespace quirecut;

namespace {

// A document loaded from bytes through the whole load pipeline.
struct Loaded {
    qtest::TempDir dir;
    PdfDoc doc;
    std::string path;
    explicit Loaded(const std::string &bytes) : path(dir.file("in.pdf")) {
        qtest::write_file(path, bytes);
        if (doc_load(path.c_str(), &doc) != 0) throw std::runtime_error(g_err);
    }
    ~Loaded() { doc_free(&doc); }
    Loaded(const Loaded &) = delete;
    Loaded &operator=(const Loaded &) = delete;
};

std::string cut(WriteSession *session, const std::vector<int32_t> &list, const std::string &path) {
    EXPECT_EQ(session_extract_pages(session, list.data(), static_cast<int32_t>(list.size()), path.c_str()), 1)
        << g_err;
    return qtest::read_file(path);
}

class ExportClosure : public ::testing::TestWithParam<bool> {};

// The entries written are those the closure marks, in table order, and the
// closure of any page holds the whole page tree, every other page and the
// form field, reached through /Parent.
TEST_P(ExportClosure, EntriesAreTheMarkedObjectsInTableOrder) {
    Loaded in(qtest::annotated_pdf(GetParam()));
    WriteSession session(in.doc);
    const int32_t one[] = {1};
    OutBuf buf;
    ASSERT_EQ(session_build_pages(&session, one, 1, &buf), 1);
    const std::vector<OutputEntry> entries = select_entries(&session, one, 1);
    int32_t last = -1;
    std::vector<int64_t> nums;
    for (const OutputEntry &e : entries) {
        EXPECT_GT(e.pos, last);
        last = e.pos;
        const int64_t num = in.doc.objs[e.pos].num;
        nums.push_back(num);
        EXPECT_EQ(e.page != 0, num == 5) << num;  // page 1 is object 5
        EXPECT_EQ(session.marks[static_cast<size_t>(num)], 1) << num;
    }
    for (int64_t k : {2, 3, 4, 6, 7, 8, 9, 13, 23, 30, 47})
        EXPECT_NE(std::find(nums.begin(), nums.end(), k), nums.end()) << k;
}

// Outputs cut one after the other through one session equal outputs cut
// each through a fresh session, failures on the way included.
TEST_P(ExportClosure, SessionOutputsEqualFreshOnes) {
    Loaded in(qtest::annotated_pdf(GetParam()));
    WriteSession session(in.doc);
    const std::vector<std::vector<int32_t>> lists = {{1}, {2}, {5, 4, 3, 2, 1}, {3}, {4}, {2, 2}, {1}, {5}, {3, 1}};
    for (size_t i = 0; i < lists.size(); i++) {
        const std::string a = cut(&session, lists[i], in.dir.file("a.pdf"));
        WriteSession fresh(in.doc);
        EXPECT_EQ(a, cut(&fresh, lists[i], in.dir.file("b.pdf"))) << i;
        if (i == 3) {
            const std::string bad = in.dir.file("missing") + "/x.pdf";
            const int32_t three[] = {3};
            EXPECT_EQ(session_extract_pages(&session, three, 1, bad.c_str()), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PlainAndObjectStreams, ExportClosure, ::testing::Bool(),
                         [](const auto &p) { return p.param ? "object_streams" : "plain"; });

// Every export writes exactly the file doc_extract_pages builds for its
// pages; the product writer's file of the same pages is smaller.
TEST(ExportBytes, EachExportIsItsPagesFile) {
    for (const std::string &bytes : {qtest::annotated_pdf(false), qtest::annotated_pdf(true), qtest::tree_pdf(9)}) {
        Loaded in(bytes);
        const char *input = in.path.c_str();
        quirecut::product::Error perr;
        auto product = quirecut::product::Document::open_file(input, quirecut::product::OpenOptions{}, &perr);
        ASSERT_NE(product, nullptr) << perr.message;
        auto product_size = [&](const std::vector<int32_t> &pages) {
            std::vector<uint8_t> out;
            EXPECT_TRUE(product->write(pages, quirecut::product::WriteOptions{}, &out, &perr)) << perr.message;
            return out.size();
        };
        auto expect_file = [&](const std::string &got, std::vector<int32_t> pages, const std::string &what) {
            const std::string expect = in.dir.file("expect.pdf");
            ASSERT_EQ(doc_extract_pages(&in.doc, pages.data(), static_cast<int32_t>(pages.size()), expect.c_str()), 1);
            const std::string exported = qtest::read_file(got);
            EXPECT_EQ(exported, qtest::read_file(expect)) << what;
            EXPECT_LT(product_size(pages), exported.size()) << what;
        };
        const std::string full = in.dir.file("full");
        ASSERT_EQ(quirecut_all(input, full.c_str()), 1) << quirecut_last_error();
        for (int32_t p = 1; p <= in.doc.page_count(); p++) {
            char name[32];
            std::snprintf(name, sizeof name, "/page_%03d.pdf", p);
            expect_file(full + name, {p}, name);
        }
        const int list[] = {3, 1, 3}, drop[] = {2};
        std::vector<int32_t> kept;
        for (int32_t p = 1; p <= in.doc.page_count(); p++)
            if (p != 2) kept.push_back(p);
        struct Op {
            std::string name;
            std::function<int(const char *)> exported;
            std::vector<int32_t> pages;
        } ops[] = {
            {"range", [&](const char *out) { return quirecut_range(input, 2, 4, out); }, {2, 3, 4}},
            {"pages", [&](const char *out) { return quirecut_pages(input, list, 3, out); }, {3, 1, 3}},
            {"remove", [&](const char *out) { return quirecut_remove(input, drop, 1, out); }, kept},
        };
        for (const auto &op : ops) {
            const std::string a = in.dir.file(op.name + ".export");
            ASSERT_EQ(op.exported(a.c_str()), 1) << quirecut_last_error();
            expect_file(a, op.pages, op.name);
        }
        const std::string every = in.dir.file("every");
        ASSERT_EQ(quirecut_every_n(input, 2, every.c_str()), 1) << quirecut_last_error();
        for (int32_t k = 1; 2 * k - 1 <= in.doc.page_count(); k++) {
            std::vector<int32_t> chunk = {2 * k - 1};
            if (2 * k <= in.doc.page_count()) chunk.push_back(2 * k);
            char name[32];
            std::snprintf(name, sizeof name, "/split_%03d.pdf", k);
            expect_file(every + name, chunk, name);
        }
    }
}

}  // namespace
