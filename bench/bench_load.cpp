// Load speed: whole documents of 1,000 to 100,000 pages (time per page and
// per MB must stay flat as documents grow), crafted files that defeat
// per-object scanning, and the object scan alone over large buffers (MB/s).
//
// Documents come from the test PDF builder and are written to a temporary
// directory once per size; each iteration is one doc_load and doc_free.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "doc.hpp"
#include "load/load.hpp"
#include "load/phases.hpp"
#include "pdf_builder.hpp"

namespace {

// One generated document per page count, kept for the whole run.
struct Fixture {
    std::string path;
    int64_t bytes = 0;
};

qtest::TempDir &temp_dir() {
    static qtest::TempDir dir;
    return dir;
}

const Fixture &document(int pages) {
    static std::map<int, Fixture> cache;
    auto it = cache.find(pages);
    if (it != cache.end()) return it->second;
    Fixture f;
    std::string bytes = qtest::simple_pdf(pages);
    f.path = temp_dir().file("doc" + std::to_string(pages) + ".pdf");
    f.bytes = static_cast<int64_t>(bytes.size());
    qtest::write_file(f.path, bytes);
    return cache.emplace(pages, f).first->second;
}

void report(benchmark::State &state, double pages, double bytes) {
    using benchmark::Counter;
    // Inverted rates: seconds per page and per MB.
    if (pages > 0) state.counters["per_page"] = Counter(pages, Counter::kIsIterationInvariantRate | Counter::kInvert);
    state.counters["per_MB"] = Counter(bytes / 1e6, Counter::kIsIterationInvariantRate | Counter::kInvert);
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

// doc_load of a whole document: read, trailers, scan, consolidation, page
// tree.
void BM_Load(benchmark::State &state) {
    const int pages = static_cast<int>(state.range(0));
    const Fixture &f = document(pages);
    for (auto _ : state) {
        quirecut::PdfDoc doc;
        int rc = quirecut::doc_load(f.path.c_str(), &doc);
        if (rc != 0 || doc.page_count() != pages) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(doc.page_count());
        quirecut::doc_free(&doc);
    }
    report(state, pages, static_cast<double>(f.bytes));
}
BENCHMARK(BM_Load)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Damaged or crafted files whose dictionaries, strings or objects never
// end: each header's dictionary scan would read the rest of the file. Arg 0
// picks the pattern, arg 1 the size in MB; time per MB must not grow with
// the size.
void BM_LoadCrafted(benchmark::State &state) {
    static const char *const patterns[] = {
        "1 0 obj <<\n",         // dictionaries that never close
        "1 0 obj << (\n",       // strings that never close
        "1 0 obj << (\\(",     // the same with escaped parentheses
        "1 0 obj << <\n",       // hex strings without '>'
        "1 0 obj << %",         // comments without end of line
    };
    const size_t mb = static_cast<size_t>(state.range(1));
    const std::string unit = patterns[state.range(0)];
    std::string bytes;
    while (bytes.size() < (mb << 20)) bytes += unit;
    std::string path = temp_dir().file("crafted" + std::to_string(state.range(0)) + "_" + std::to_string(mb) + ".pdf");
    qtest::write_file(path, bytes);
    for (auto _ : state) {
        quirecut::PdfDoc doc;
        benchmark::DoNotOptimize(quirecut::doc_load(path.c_str(), &doc));
        quirecut::doc_free(&doc);
    }
    report(state, 0, static_cast<double>(bytes.size()));
}
BENCHMARK(BM_LoadCrafted)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {1, 8}})
    ->ArgNames({"pattern", "MB"})
    ->Unit(benchmark::kMillisecond);

// The object scan alone (phase 4) over 64 MB: arg 0 is random bytes, as in
// compressed streams; arg 1 is page content text, with "obj"-free operators
// but many letters.
void BM_ScanObjects(benchmark::State &state) {
    const size_t size = 64u << 20;
    std::string buf(size, '\0');
    if (state.range(0) == 0) {
        std::mt19937_64 rng(1);
        for (size_t i = 0; i + 8 <= size; i += 8) {
            uint64_t v = rng();
            std::memcpy(&buf[i], &v, 8);
        }
    } else {
        const std::string text = "BT /F1 12 Tf 72 712 Td (Hello object world) Tj ET q 1 0 0 1 0 0 cm /Im0 Do Q\n";
        for (size_t i = 0; i < size; i++) buf[i] = text[i % text.size()];
    }
    quirecut::PdfDoc doc;
    doc.data.reset(new uint8_t[size]);
    std::memcpy(doc.data.get(), buf.data(), size);
    doc.len = static_cast<int64_t>(size);
    for (auto _ : state) {
        doc.objs = std::vector<quirecut::ObjEntry>{};
        quirecut::load_scan_objects(&doc);
        benchmark::DoNotOptimize(doc.obj_count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(size) * state.iterations());
}
BENCHMARK(BM_ScanObjects)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
