// The cost of document-level data in product outputs.
//
// BM_SplitBook splits a book-like document into single pages: n pages,
// each with a text content stream of about 2 KB, an outline of one item
// per page (a chapter item every ten pages, a section item on the others),
// and page labels (roman front matter, then decimal), with document data
// on (1) and off (0).
//
// BM_SplitBookToFiles does the same through the document library, from
// opening the bytes to the 2,000 files on disk (in a temporary directory):
// what a caller of the tool or the library pays.
//
// BM_SplitSingles splits the rich fixture (tests/docdata_fixture.hpp: an
// outline item on every page, labels, named destinations for every page,
// links, a form, a tagged structure) into single pages, from opening the
// bytes to the last output, with document data on (1) and off (0); the
// ratio of the two is the cost of carrying it (the index is built inside
// the timed region, once per document). BM_PlanOne times the plan of one
// single-page output once the index exists, at several document sizes: it
// stays flat when planning follows the page's own items rather than the
// whole trees.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "docdata_fixture.hpp"
#include "quirecut_doc.h"
#include "product/docdata.hpp"
#include "product/product.hpp"

namespace {

using quirecut::product::Document;
using quirecut::product::Error;
using quirecut::product::OpenOptions;
using quirecut::product::OutputPlan;
using quirecut::product::WriteOptions;

const std::string &rich(int n) {
    static std::map<int, std::string> cache;
    auto it = cache.find(n);
    if (it == cache.end()) it = cache.emplace(n, qtest::rich_pdf(n)).first;
    return it->second;
}

std::unique_ptr<Document> open_doc(const std::string &pdf) {
    Error err;
    return Document::open_bytes(reinterpret_cast<const uint8_t *>(pdf.data()), pdf.size(), OpenOptions{}, &err);
}

// The book-like document of BM_SplitBook.
std::string book_pdf(int n) {
    qtest::PdfBuilder b;
    const int64_t first_page = 10, first_item = first_page + 2 * static_cast<int64_t>(n);
    auto page_obj = [&](int p) { return first_page + 2 * (p - 1); };
    auto item_obj = [&](int p) { return first_item + (p - 1); };
    std::string kids;
    for (int p = 1; p <= n; p++) kids += std::to_string(page_obj(p)) + " 0 R ";
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R /PageMode /UseOutlines /PageLabels << /Nums [0 << /S /r >> "
             "10 << /S /D >>] >> >>");
    b.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " /MediaBox [0 0 612 792] >>");
    b.obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>");
    std::vector<int> chapters;
    for (int p = 1; p <= n; p += 10) chapters.push_back(p);
    std::string line = "(Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor) Tj T*\n";
    for (int p = 1; p <= n; p++) {
        b.obj(page_obj(p), "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                               std::to_string(page_obj(p) + 1) + " 0 R >>");
        std::string text = "BT /F1 10 Tf 12 TL 72 720 Td\n";
        for (int k = 0; k < 24; k++) text += line;
        b.stream(page_obj(p) + 1, "", text + "ET");
    }
    for (size_t c = 0; c < chapters.size(); c++) {
        const int p = chapters[c];
        const int last = std::min(n, p + 9);
        std::string d = "<< /Title (Chapter " + std::to_string(c + 1) + ") /Parent 4 0 R /Dest [" +
                        std::to_string(page_obj(p)) + " 0 R /Fit]";
        if (c > 0) d += " /Prev " + std::to_string(item_obj(chapters[c - 1])) + " 0 R";
        if (c + 1 < chapters.size()) d += " /Next " + std::to_string(item_obj(chapters[c + 1])) + " 0 R";
        if (last > p)
            d += " /First " + std::to_string(item_obj(p + 1)) + " 0 R /Last " + std::to_string(item_obj(last)) +
                 " 0 R /Count " + std::to_string(last - p);
        b.obj(item_obj(p), d + " >>");
        for (int q = p + 1; q <= last; q++) {
            std::string s = "<< /Title (Section " + std::to_string(q) + ") /Parent " + std::to_string(item_obj(p)) +
                            " 0 R /Dest [" + std::to_string(page_obj(q)) + " 0 R /XYZ 72 720 0]";
            if (q > p + 1) s += " /Prev " + std::to_string(item_obj(q - 1)) + " 0 R";
            if (q < last) s += " /Next " + std::to_string(item_obj(q + 1)) + " 0 R";
            b.obj(item_obj(q), s + " >>");
        }
    }
    b.obj(4, "<< /Type /Outlines /First " + std::to_string(item_obj(1)) + " 0 R /Last " +
                 std::to_string(item_obj(chapters.back())) + " 0 R /Count " + std::to_string(chapters.size()) + " >>");
    b.xref_trailer("/Root 1 0 R");
    return b.str();
}

void split_singles(benchmark::State &state, const std::string &pdf, int n) {
    const bool docdata = state.range(0) != 0;
    WriteOptions opts;
    opts.document_data = docdata;
    int64_t bytes = 0;
    for (auto _ : state) {
        auto doc = open_doc(pdf);
        if (!doc) {
            state.SkipWithError("open failed");
            return;
        }
        std::vector<uint8_t> out;
        Error err;
        for (int32_t p = 1; p <= n; p++) {
            const int32_t page[] = {p};
            if (!doc->write(page, opts, &out, &err)) {
                state.SkipWithError(err.message.c_str());
                return;
            }
            bytes += static_cast<int64_t>(out.size());
        }
    }
    state.counters["bytes_per_split"] =
        benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
}

void BM_SplitBook(benchmark::State &state) {
    const int n = static_cast<int>(state.range(1));
    static std::map<int, std::string> cache;
    if (cache.count(n) == 0) cache[n] = book_pdf(n);
    split_singles(state, cache[n], n);
}
BENCHMARK(BM_SplitBook)->ArgNames({"docdata", "pages"})->Args({0, 2000})->Args({1, 2000})->Unit(benchmark::kMillisecond);

void BM_SplitBookToFiles(benchmark::State &state) {
    const int n = static_cast<int>(state.range(1));
    static std::map<int, std::string> cache;
    if (cache.count(n) == 0) cache[n] = book_pdf(n);
    const std::string &pdf = cache[n];
    qtest::TempDir dir;
    quirecut_write_options opts;
    quirecut_write_options_init(&opts);
    opts.document_data = state.range(0) != 0 ? 1 : 0;
    for (auto _ : state) {
        quirecut_doc *doc = quirecut_doc_new();
        quirecut_open_options open_opts;
        quirecut_open_options_init(&open_opts);
        if (quirecut_doc_open_memory(doc, pdf.data(), pdf.size(), "book", &open_opts) != QUIRECUT_OK ||
            quirecut_doc_split(doc, 1, dir.path().c_str(), &opts, nullptr) != QUIRECUT_OK) {
            state.SkipWithError(quirecut_doc_error(doc));
            quirecut_doc_free(doc);
            return;
        }
        quirecut_doc_free(doc);
    }
    // Peak resident memory of the process so far (the benchmarks run in
    // order, so this bounds what the split above needed).
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    state.counters["peak_rss_mib"] = benchmark::Counter(static_cast<double>(ru.ru_maxrss) / 1024.0);
}
BENCHMARK(BM_SplitBookToFiles)
    ->ArgNames({"docdata", "pages"})
    ->Args({0, 2000})
    ->Args({1, 2000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_SplitSingles(benchmark::State &state) {
    const int n = static_cast<int>(state.range(1));
    split_singles(state, rich(n), n);
}
BENCHMARK(BM_SplitSingles)->ArgNames({"docdata", "pages"})->Args({0, 2000})->Args({1, 2000})->Unit(benchmark::kMillisecond);

void BM_PlanOne(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    auto doc = open_doc(rich(n));
    if (!doc) {
        state.SkipWithError("open failed");
        return;
    }
    (void)doc->docdata_index();
    int32_t p = 0;
    for (auto _ : state) {
        OutputPlan plan;
        plan.pages = {p % n + 1};
        quirecut::product::plan_document_data(*doc, &plan);
        benchmark::DoNotOptimize(plan.synthetic.data());
        p += 7;
    }
}
BENCHMARK(BM_PlanOne)->ArgName("pages")->Arg(500)->Arg(2000)->Arg(8000)->Arg(32000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
