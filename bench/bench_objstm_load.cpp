// Whole load of a document whose objects live in compressed object streams:
// 2,000 pages, their page dictionaries and the page tree packed 100 objects
// to a stream, content streams as plain objects, a cross-reference stream;
// and the load of one small stream that expands to many MiB.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "doc.hpp"
#include "load/load.hpp"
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
        if (quirecut::doc_load(path.c_str(), &doc) != 0 || doc.page_count() != pages) {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(doc.page_count());
        quirecut::doc_free(&doc);
    }
    state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
    state.counters["per_page"] = benchmark::Counter(static_cast<double>(pages),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}
BENCHMARK(BM_LoadObjectStreamDocument)->Arg(2000)->Unit(benchmark::kMillisecond);

// One object stream of a few KB that expands to `MiB` MiB (an object, then
// spaces), beside a one-page tree: the expansion alone, which decodes the
// stream once into a growing buffer whatever capacity the sequence would
// accept it at.
void BM_LoadExpandingObjectStream(benchmark::State &state) {
    static qtest::TempDir dir;
    const size_t mib = static_cast<size_t>(state.range(0));
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R >>");
    std::string plain = "4 0 null";
    plain.resize(mib << 20, ' ');
    std::string z = qtest::zlib_compress(plain, 9);
    b.obj(10, "<< /Type /ObjStm /N 1 /First 4 /Filter /FlateDecode /Length " + std::to_string(z.size()) +
                  " >>\nstream\n" + z + "\nendstream");
    b.xref_trailer("/Root 1 0 R");
    std::string path = dir.file("expanding" + std::to_string(mib) + ".pdf");
    qtest::write_file(path, b.str());
    for (auto _ : state) {
        quirecut::PdfDoc doc;
        if (quirecut::doc_load(path.c_str(), &doc) != 0 || doc.obj_bufs.size() != 1) {
            state.SkipWithError("load failed");
            break;
        }
        quirecut::doc_free(&doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(plain.size()) * state.iterations());
}
BENCHMARK(BM_LoadExpandingObjectStream)->Arg(4)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
