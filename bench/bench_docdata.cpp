// The cost of document-level data in product outputs.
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

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "docdata_fixture.hpp"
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

void BM_SplitSingles(benchmark::State &state) {
    const bool docdata = state.range(0) != 0;
    const int n = static_cast<int>(state.range(1));
    const std::string &pdf = rich(n);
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
BENCHMARK(BM_PlanOne)->ArgName("pages")->Arg(500)->Arg(2000)->Arg(8000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
