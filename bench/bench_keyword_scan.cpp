// The scan's search work over bytes already in memory: phases 3 to 8 and 10
// of a scan load (trailers, object scan, stream extents, object ends, object
// streams, consolidation, page tree) with the phases searching the bytes
// themselves, and with the keyword walk's lists, the walk run once or split
// over threads as the product runs it; beside them the floor, one memchr
// pass over the same bytes.
//
// Documents come from the test PDF builder: pages with content streams of
// text operators (a text document), and the same with every page's data
// made of random bytes (a scanned-image document). Relies on the product's
// chunk runner for the threaded walk.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <random>
#include <string>

#include "doc.hpp"
#include "load/keyword_scan.hpp"
#include "load/phases.hpp"
#include "pdf_builder.hpp"
#include "product/threads.hpp"

namespace {

// A document of `pages` pages whose content streams are text operators
// (images = 0) or random bytes (images = 1).
const std::string &document(int pages, bool images) {
    static std::map<std::pair<int, bool>, std::string> cache;
    auto it = cache.find({pages, images});
    if (it != cache.end()) return it->second;
    qtest::PdfBuilder b;
    std::string kids;
    for (int p = 0; p < pages; p++) kids += std::to_string(3 + 2 * p) + " 0 R ";
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " /MediaBox [0 0 612 792] >>");
    std::mt19937 rng(11);
    for (int p = 0; p < pages; p++) {
        std::string data;
        if (images) {
            data.resize(2000);
            for (char &c : data) c = static_cast<char>(rng());
        } else {
            for (int line = 0; line < 20; line++)
                data += "BT /F1 12 Tf 72 " + std::to_string(700 - 30 * line) + " Td (Line " + std::to_string(line) +
                        " of page " + std::to_string(p + 1) + " with some words) Tj ET\n";
        }
        b.obj(3 + 2 * p, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 5 0 R >> >> /Contents " +
                             std::to_string(4 + 2 * p) + " 0 R >>");
        b.obj(4 + 2 * p, "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream");
    }
    b.xref_trailer("/Root 1 0 R");
    return cache.emplace(std::make_pair(pages, images), b.str()).first->second;
}

// mode 0: phases search; 1: one walk; 2: the walk on the product's threads.
void BM_ScanPhases(benchmark::State &state) {
    const std::string &bytes = document(static_cast<int>(state.range(0)), state.range(1) != 0);
    const int mode = static_cast<int>(state.range(2));
    quirecut::PdfDoc doc;
    doc.data.reset(new uint8_t[bytes.size()]);
    std::memcpy(doc.data.get(), bytes.data(), bytes.size());
    doc.len = static_cast<int64_t>(bytes.size());
    quirecut::LoadOptions lo;
    const int32_t threads = quirecut::product::scan_threads();
    lo.scan_threads = threads;
    lo.scan_run = [threads](int32_t count, const std::function<void(int32_t)> &task) {
        quirecut::product::run_chunks(threads, count, task);
    };
    for (auto _ : state) {
        quirecut::PdfDoc d;
        d.data = std::move(doc.data);
        d.len = doc.len;
        d.root = -1;
        d.encrypt_dict = -1;
        d.catalog = -1;
        quirecut::KeywordIndex index;
        const quirecut::KeywordIndex *ix = nullptr;
        if (mode > 0 && quirecut::load_keyword_index(d, mode == 2 ? &lo : nullptr, &index)) ix = &index;
        quirecut::load_trailer_facts(&d, true, ix);
        quirecut::load_scan_objects(&d, ix);
        quirecut::load_stream_extents(&d, ix);
        quirecut::load_object_ends(&d, ix);
        quirecut::load_object_streams(&d, nullptr, ix);
        quirecut::load_consolidate(&d, ix);
        int rc = quirecut::load_checks("bench.pdf", &d);
        if (rc == 0) rc = quirecut::load_page_tree("bench.pdf", &d, ix);
        if (rc != 0 || static_cast<int64_t>(d.pages.size()) != state.range(0)) state.SkipWithError("load failed");
        doc.data = std::move(d.data);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes.size()) * state.iterations());
    state.SetLabel(mode == 0 ? "searching phases" : mode == 1 ? "one walk" : "walk on threads");
}
BENCHMARK(BM_ScanPhases)
    ->ArgNames({"pages", "images", "mode"})
    ->ArgsProduct({{20000}, {0, 1}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

// The walk alone: width 0 the widest vectors, 1 SSE2, 2 byte by byte;
// threads 0 one walk, 1 the product's threads.
void BM_Walk(benchmark::State &state) {
    const std::string &bytes = document(static_cast<int>(state.range(0)), state.range(1) != 0);
    const auto width = static_cast<quirecut::ScanWidth>(state.range(2));
    const int32_t threads = state.range(3) ? quirecut::product::scan_threads() : 1;
    const int64_t len = static_cast<int64_t>(bytes.size());
    for (auto _ : state) {
        quirecut::KeywordIndex index;
        bool ok = quirecut::scan_keywords(
            reinterpret_cast<const uint8_t *>(bytes.data()), len, threads > 1 ? (len + 4 * threads - 1) / (4 * threads) : 0,
            [threads](int32_t count, const std::function<void(int32_t)> &task) {
                quirecut::product::run_chunks(threads, count, task);
            },
            &index, width);
        if (!ok) state.SkipWithError("walk failed");
        benchmark::DoNotOptimize(index.headers.data());
    }
    state.SetBytesProcessed(len * state.iterations());
}
BENCHMARK(BM_Walk)
    ->ArgNames({"pages", "images", "width", "threads"})
    ->ArgsProduct({{20000}, {0, 1}, {0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The floor: one memchr pass over the same bytes.
void BM_MemchrFloor(benchmark::State &state) {
    const std::string &bytes = document(static_cast<int>(state.range(0)), state.range(1) != 0);
    for (auto _ : state) {
        int64_t hits = 0;
        const char *p = bytes.data(), *end = bytes.data() + bytes.size();
        while (p < end) {
            p = static_cast<const char *>(std::memchr(p, 'j', static_cast<size_t>(end - p)));
            if (p == nullptr) break;
            hits++;
            p++;
        }
        benchmark::DoNotOptimize(hits);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes.size()) * state.iterations());
}
BENCHMARK(BM_MemchrFloor)->ArgNames({"pages", "images"})->ArgsProduct({{20000}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
