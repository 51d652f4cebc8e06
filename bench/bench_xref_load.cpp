// Opening a document through the product: from the cross-reference chain
// (the default) against the full scan (force_scan), on generated documents
// of 1,000 to 50,000 pages with a classic table and with object streams and
// a cross-reference stream. Each iteration opens the bytes in memory and
// releases the document.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>

#include "pdf_builder.hpp"
#include "product/product.hpp"

namespace {

// A simple_pdf of n pages, or the same pages packed into object streams of
// 100 objects (pages and catalog) with a cross-reference stream.
const std::string &document(int pages, bool objstm) {
    static std::map<std::pair<int, bool>, std::string> cache;
    auto it = cache.find({pages, objstm});
    if (it != cache.end()) return it->second;
    std::string bytes;
    if (!objstm) {
        bytes = qtest::simple_pdf(pages);
    } else {
        qtest::PdfBuilder b;
        std::string kids;
        for (int i = 1; i <= pages; i++) kids += std::to_string(2 + 2 * i) + " 0 R ";
        std::vector<std::pair<int64_t, std::string>> packed = {
            {1, "<< /Type /Catalog /Pages 2 0 R >>"},
            {2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) +
                    " /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> >>"},
            {3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}};
        int64_t next = 3 + 2 * static_cast<int64_t>(pages) + 1;
        for (int i = 1; i <= pages; i++) {
            packed.push_back({2 + 2 * i, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(3 + 2 * i) + " 0 R >>"});
            b.stream(3 + 2 * i, "", "BT /F1 24 Tf 72 700 Td (Page " + std::to_string(i) + ") Tj ET");
            if (packed.size() == 100 || i == pages) {
                b.object_stream(next++, packed);
                packed.clear();
            }
        }
        b.xref_stream(next, "/Root 1 0 R");
        bytes = b.str();
    }
    return cache.emplace(std::make_pair(pages, objstm), std::move(bytes)).first->second;
}

void open_document(benchmark::State &state, bool scan, bool objstm) {
    const std::string &bytes = document(static_cast<int>(state.range(0)), objstm);
    quirecut::product::OpenOptions o;
    o.force_scan = scan;
    for (auto _ : state) {
        quirecut::product::Error err;
        auto doc = quirecut::product::Document::open_bytes(reinterpret_cast<const uint8_t *>(bytes.data()),
                                                            bytes.size(), o, &err);
        if (doc == nullptr) state.SkipWithError(err.message.c_str());
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

void BM_OpenXref(benchmark::State &state) { open_document(state, false, false); }
void BM_OpenScan(benchmark::State &state) { open_document(state, true, false); }
void BM_OpenXrefObjstm(benchmark::State &state) { open_document(state, false, true); }
void BM_OpenScanObjstm(benchmark::State &state) { open_document(state, true, true); }

BENCHMARK(BM_OpenXref)->Arg(1000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenScan)->Arg(1000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenXrefObjstm)->Arg(1000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenScanObjstm)->Arg(1000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
