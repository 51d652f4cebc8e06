// Split operations against the write floor.
//
// Each benchmark runs one split operation per iteration (the exports, or
// the product writer's compact files as the tool writes them) on a generated
// document (tests/pdf_builder.hpp simple_pdf) and, in the same iteration,
// writes the very bytes that operation produced to the same number of files
// from memory (fopen, one fwrite, fclose per file): the write floor. The
// iteration time is the operation's; the counters give both per output byte
// and their ratio:
//   out_MB       output bytes per call
//   ns/B         the operation's time per output byte (load included)
//   floor_ns/B   the write floor's time per output byte
//   x_floor      the operation's time over the floor's
// BM_LoadOnly times the load by itself (quirecut_page_count), which is part
// of every operation's time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pdf_builder.hpp"
#include "product/product.hpp"
#include "split_names.hpp"
#include "quirecut.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One generated input per page count, kept for the whole run.
const std::string &input_for(int pages) {
    static qtest::TempDir dir;
    static std::map<int, std::string> paths;
    auto it = paths.find(pages);
    if (it != paths.end()) return it->second;
    std::string path = dir.file("in" + std::to_string(pages) + ".pdf");
    qtest::write_file(path, qtest::simple_pdf(pages));
    return paths.emplace(pages, path).first->second;
}

struct Produced {
    std::vector<std::string> names;  // relative to the output directory
    std::vector<std::string> bytes;
    uint64_t total = 0;
};

// What an operation left in dir (a directory, or the single file out).
Produced collect(const fs::path &dir) {
    Produced p;
    for (const auto &e : fs::directory_iterator(dir)) {
        p.names.push_back(e.path().filename().string());
        p.bytes.push_back(qtest::read_file(e.path().string()));
        p.total += p.bytes.back().size();
    }
    return p;
}

// Writes the produced bytes to files of the same names in dir.
bool write_floor(const Produced &p, const fs::path &dir) {
    bool ok = true;
    for (size_t i = 0; i < p.names.size(); i++) {
        std::FILE *f = std::fopen((dir / p.names[i]).c_str(), "wb");
        if (f == nullptr) return false;
        ok &= std::fwrite(p.bytes[i].data(), 1, p.bytes[i].size(), f) == p.bytes[i].size();
        ok &= std::fclose(f) == 0;
    }
    return ok;
}

// Runs op (which writes into its directory argument) against the floor.
template <typename Op>
void run(benchmark::State &state, Op op) {
    qtest::TempDir out, floor_dir;
    Produced produced;
    double op_s = 0, floor_s = 0;
    int64_t iters = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        int ok = op(out.path());
        auto t1 = Clock::now();
        if (!ok) {
            state.SkipWithError(quirecut_last_error());
            return;
        }
        if (produced.names.empty()) produced = collect(out.path());
        auto t2 = Clock::now();
        if (!write_floor(produced, floor_dir.path())) {
            state.SkipWithError("floor write failed");
            return;
        }
        auto t3 = Clock::now();
        double dt = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(dt);
        op_s += dt;
        floor_s += std::chrono::duration<double>(t3 - t2).count();
        iters++;
    }
    const double bytes = static_cast<double>(produced.total) * static_cast<double>(iters);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["out_MB"] = static_cast<double>(produced.total) / 1e6;
    state.counters["files"] = static_cast<double>(produced.names.size());
    state.counters["ns/B"] = op_s * 1e9 / bytes;
    state.counters["floor_ns/B"] = floor_s * 1e9 / bytes;
    state.counters["x_floor"] = op_s / floor_s;
}

void BM_Range(benchmark::State &state) {
    const int pages = static_cast<int>(state.range(0));
    const std::string &in = input_for(pages);
    run(state, [&](const fs::path &dir) {
        return quirecut_range(in.c_str(), 1, pages, (dir / "range.pdf").c_str());
    });
}

void BM_All(benchmark::State &state) {
    const std::string &in = input_for(static_cast<int>(state.range(0)));
    run(state, [&](const fs::path &dir) { return quirecut_all(in.c_str(), dir.c_str()); });
}

void BM_EveryN10(benchmark::State &state) {
    const std::string &in = input_for(static_cast<int>(state.range(0)));
    run(state, [&](const fs::path &dir) { return quirecut_every_n(in.c_str(), 10, dir.c_str()); });
}

// The same splits as the command-line tool writes them by default: one
// product document, each output written to memory and saved.
int product_split(const std::string &in, const fs::path &dir, int32_t every) {
    quirecut::product::Error err;
    auto doc = quirecut::product::Document::open_file(in.c_str(), quirecut::product::OpenOptions{}, &err);
    if (!doc) return 0;
    const int32_t pages = doc->page_count();
    std::vector<uint8_t> bytes;
    std::vector<int32_t> list;
    for (int32_t first = 1, k = 1; first <= pages; first += every, k++) {
        list.clear();
        for (int32_t p = first; p < first + every && p <= pages; p++) list.push_back(p);
        if (!doc->write(list, quirecut::product::WriteOptions{}, &bytes, &err)) return 0;
        const std::string name = quirecut::output_file_name(dir.string(), every > 1 ? "split_" : "page_", 3, k);
        FILE *f = std::fopen(name.c_str(), "wb");
        if (f == nullptr) return 0;
        const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        if (std::fclose(f) != 0 || !ok) return 0;
    }
    return 1;
}

void BM_AllCompact(benchmark::State &state) {
    const std::string &in = input_for(static_cast<int>(state.range(0)));
    run(state, [&](const fs::path &dir) { return product_split(in, dir, 1); });
}

void BM_EveryN10Compact(benchmark::State &state) {
    const std::string &in = input_for(static_cast<int>(state.range(0)));
    run(state, [&](const fs::path &dir) { return product_split(in, dir, 10); });
}

// The load alone (quirecut_page_count), to show its share of BM_Range.
void BM_LoadOnly(benchmark::State &state) {
    const std::string &in = input_for(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (quirecut_page_count(in.c_str()) != state.range(0)) {
            state.SkipWithError(quirecut_last_error());
            return;
        }
    }
}

BENCHMARK(BM_LoadOnly)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Range)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_All)->Arg(100)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EveryN10)->Arg(100)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllCompact)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EveryN10Compact)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
