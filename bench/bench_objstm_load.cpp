// Whole load of a document whose objects live in compressed object streams:
// 2,000 pages, their page dictionaries and the page tree packed 100 objects
// to a stream, content streams as plain objects, a cross-reference stream.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "doc.hpp"
#include "pdf_builder.hpp"

namespace {

std::string objstm_document(int pages) {
    qtest::PdfBuilder b;
    std::vector<std::pair<int64_t, std::string>> packed;
    std::string kids;
    for (int i = 1; i <= pages; i++) kids += std::to_string(2 + 2 * i) + " 0 R ";
    packed.emplace_back(1, "<< /Type /Catalog /Pages 2 0 R >>");
    packed.emplace_back(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) +
                               " /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> >>");
    packed.emplace_back(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    int64_t next_container = 3 + 2 * pages + 1;
    for (int i = 1; i <= pages; i++) {
        packed.emplace_back(2 + 2 * i, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(3 + 2 * i) +
                                           " 0 R /Annots [] /Group << /S /Transparency >> >>");
        b.stream(3 + 2 * i, "", "BT /F1 24 Tf 72 700 Td (Page " + std::to_string(i) + ") Tj ET");
        if (packed.size() == 100) {
            b.object_stream(next_container++, packed);
            packed.clear();
        }
    }
    if (!packed.empty()) b.object_stream(next_container++, packed);
    b.xref_stream(next_container, "/Root 1 0 R");
    return b.str();
}

void BM_LoadObjectStreamDocument(benchmark::State &state) {
    static qtest::TempDir dir;
    const int pages = static_cast<int>(state.range(0));
    std::string bytes = objstm_document(pages);
    std::string path = dir.file("objstm" + std::to_string(pages) + ".pdf");
    qtest::write_file(path, bytes);
    for (auto _ : state) {
        quirecut::PdfDoc doc;
        if (quirecut::doc_load(path.c_str(), &doc) != 0 || doc.pages.count != pages) {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(doc.pages.count);
        quirecut::doc_free(&doc);
    }
    state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
    state.counters["per_page"] = benchmark::Counter(static_cast<double>(pages),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}
BENCHMARK(BM_LoadObjectStreamDocument)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
