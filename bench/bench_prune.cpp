// Unused-resource pruning: content scanning speed on a few MB of page
// content (text objects, paths, colours, TJ arrays, XObjects, inline
// images), and prune_resources over every page of a 2,000-page document
// whose pages share one inherited resource dictionary (40 fonts, 60
// images, 4 forms) and each carry a Flate-compressed content stream, beside
// its floor: inflating and scanning those content streams alone.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "object/parse.hpp"
#include "pdf_builder.hpp"
#include "product/content_scan.hpp"
#include "product/filters.hpp"
#include "product/product.hpp"
#include "product/resources.hpp"
#include "sample_data.hpp"

namespace {

// pdf_content_like cut after its last whole text object (the sample is cut
// at a byte count, possibly inside a string).
std::string whole_content(size_t n, uint32_t seed) {
    std::string s = qtest::pdf_content_like(n, seed);
    const size_t end = s.rfind("\nET\n");
    if (end != std::string::npos) s.resize(end + 4);
    return s;
}

// Page content with what a typical producer writes besides text: TJ
// arrays with kerning, image XObjects, marked content and small inline
// images between the text of pdf_content_like.
std::string mixed_content(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    const std::string base = whole_content(n, seed);
    std::string s;
    s.reserve(n + n / 4);
    size_t pos = 0;
    while (pos < base.size()) {
        // Whole text objects of about 400 to 800 bytes at a time.
        size_t end = base.find("\nET\n", std::min(base.size(), pos + 400 + rng() % 400));
        end = end == std::string::npos ? base.size() : end + 4;
        s.append(base, pos, end - pos);
        pos = end;
        switch (rng() % 4) {
            case 0: s += "\nBT /F3 9 Tf 72 700 Td [(Kern)-120(ed)30( te)-15(xt)] TJ ET\n"; break;
            case 1: s += "\nq 100 0 0 80 200 300 cm /Im" + std::to_string(rng() % 60) + " Do Q\n"; break;
            case 2: s += "\n/Span <</MCID 7>> BDC BT /F1 10 Tf (marked) Tj ET EMC\n"; break;
            default:
                s += "\nq 8 0 0 8 10 10 cm BI /W 4 /H 4 /CS /G /BPC 8 ID ";
                for (int k = 0; k < 16; k++) s += static_cast<char>(rng() & 0xFF);
                s += " EI Q\n";
        }
    }
    return s;
}

void BM_ScanContent(benchmark::State &state) {
    const std::string content = state.range(0) == 0 ? whole_content(4 << 20, 11) : mixed_content(4 << 20, 12);
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t *>(content.data()), content.size());
    for (auto _ : state) {
        quirecut::product::ContentNames names;
        if (!quirecut::product::scan_content(bytes, &names)) {
            state.SkipWithError("content not read to its end");
            return;
        }
        benchmark::DoNotOptimize(names);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(content.size()));
    state.SetLabel(state.range(0) == 0 ? "text and paths" : "with TJ, Do, BDC, inline images");
}
BENCHMARK(BM_ScanContent)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 2,000 pages under one /Pages node holding /Resources 5 0 R.
std::string shared_document(int pages) {
    qtest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < pages; i++) kids += std::to_string(1000 + 2 * i) + " 0 R ";
    b.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) +
                 " /MediaBox [0 0 612 792] /Resources 5 0 R >>");
    std::string fonts, images, forms;
    for (int k = 0; k < 40; k++) fonts += "/F" + std::to_string(k) + " " + std::to_string(100 + k) + " 0 R ";
    for (int k = 0; k < 60; k++) images += "/Im" + std::to_string(k) + " " + std::to_string(200 + k) + " 0 R ";
    for (int k = 0; k < 4; k++) forms += "/Fm" + std::to_string(k) + " " + std::to_string(300 + k) + " 0 R ";
    b.obj(5, "<< /ProcSet [/PDF /Text /ImageC] /Font 6 0 R /XObject << " + images + forms +
                 ">> /ExtGState << /GS0 << /CA 1 >> /GS1 << /ca 0.5 >> >> >>");
    b.obj(6, "<< " + fonts + ">>");
    for (int k = 0; k < 40; k++) b.obj(100 + k, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int k = 0; k < 60; k++)
        b.stream(200 + k, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", "x");
    // Forms without resources (a running header drawn on every page).
    for (int k = 0; k < 4; k++)
        b.stream(300 + k, "/Type /XObject /Subtype /Form /BBox [0 0 612 50] /Filter /FlateDecode",
                 qtest::zlib_compress("BT /F" + std::to_string(k) + " 9 Tf 72 20 Td (Header) Tj ET 0 0 612 1 re f"));
    std::mt19937 rng(3);
    for (int i = 0; i < pages; i++) {
        std::string content = whole_content(6000, static_cast<uint32_t>(i));
        content += "\n/GS1 gs q 100 0 0 100 300 300 cm /Im" + std::to_string(rng() % 60) + " Do Q /Fm" +
                   std::to_string(i % 4) + " Do";
        b.obj(1000 + 2 * i, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(1001 + 2 * i) + " 0 R >>");
        b.stream(1001 + 2 * i, "/Filter /FlateDecode", qtest::zlib_compress(content));
    }
    b.xref_trailer("/Root 1 0 R");
    return b.str();
}

void BM_PruneSharedResources(benchmark::State &state) {
    const int pages = 2000;
    const std::string file = shared_document(pages);
    quirecut::product::Error err;
    auto doc = quirecut::product::Document::open_bytes(reinterpret_cast<const uint8_t *>(file.data()), file.size(), {},
                                                       &err);
    if (!doc) {
        state.SkipWithError(err.message.c_str());
        return;
    }
    std::vector<quirecut::pdf::Value> page_values(pages);
    for (int i = 0; i < pages; i++) doc->resolve(1000 + 2 * i, &page_values[static_cast<size_t>(i)]);
    const quirecut::pdf::Value resources = quirecut::pdf::Value::ref(5);
    size_t kept = 0;
    const bool cached = state.range(0) != 0;
    for (auto _ : state) {
        kept = 0;
        // One cache per pass, as a writer keeps one per output.
        quirecut::product::PruneCache cache;
        for (const auto &page : page_values) {
            const quirecut::pdf::Value r =
                quirecut::product::prune_resources(*doc, page, resources, cached ? &cache : nullptr);
            // A reference back means the page was left unpruned.
            if (r.is_ref()) {
                state.SkipWithError("a page was not pruned");
                return;
            }
            kept += r.d.size();
        }
        benchmark::DoNotOptimize(kept);
    }
    state.counters["pages_per_s"] =
        benchmark::Counter(static_cast<double>(pages) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["categories_kept_per_page"] = static_cast<double>(kept) / pages;
    state.SetLabel(cached ? "shared cache" : "no cache");
}
BENCHMARK(BM_PruneSharedResources)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The floor of the pruning above: inflating and scanning each page's own
// content stream, which every pruning must do.
void BM_InflateAndScanPageContents(benchmark::State &state) {
    const int pages = 2000;
    const std::string file = shared_document(pages);
    quirecut::product::Error err;
    auto doc = quirecut::product::Document::open_bytes(reinterpret_cast<const uint8_t *>(file.data()), file.size(), {},
                                                       &err);
    if (!doc) {
        state.SkipWithError(err.message.c_str());
        return;
    }
    std::vector<quirecut::pdf::Value> dicts(pages);
    for (int i = 0; i < pages; i++) doc->resolve(1001 + 2 * i, &dicts[static_cast<size_t>(i)]);
    uint64_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (int i = 0; i < pages; i++) {
            quirecut::product::ObjectBytes b;
            doc->object_bytes(1001 + 2 * i, &b);
            std::vector<uint8_t> out;
            quirecut::product::DecodeBudget budget;
            quirecut::product::decode_stream(dicts[static_cast<size_t>(i)], b.data, &out, &budget);
            quirecut::product::ContentNames names;
            quirecut::product::scan_content(out, &names);
            bytes += out.size();
            benchmark::DoNotOptimize(names);
        }
    }
    state.counters["pages_per_s"] =
        benchmark::Counter(static_cast<double>(pages) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_InflateAndScanPageContents)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
