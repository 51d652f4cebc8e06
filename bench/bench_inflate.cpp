// Decoding speed of the library's Deflate decoder against zlib's inflate on
// the same compressed data in the same run: English-like text, PDF page
// content, random bytes (stored blocks), text compressed with fixed codes
// only, and skewed random bytes (almost all literals). Throughput is reported as decoded bytes per second;
// the Ratio_* entries divide the library's time into zlib's (1.0 = as fast).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "inflate.hpp"
#include "pdf_builder.hpp"
#include "sample_data.hpp"

namespace {

struct Sample {
    std::string plain;
    std::string packed;
};

Sample make_sample(std::string plain, int strategy) {
    Sample s{std::move(plain), {}};
    s.packed = qtest::zlib_compress(s.plain, 6, strategy);
    return s;
}

// Random bytes drawn with a skewed distribution: few matches, so the
// stream is mostly Huffman-coded literals of varied lengths.
std::string skewed_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::geometric_distribution<int> geo(0.04);
    std::string s(n, '\0');
    for (auto &c : s) c = static_cast<char>(geo(rng) & 0xFF);
    return s;
}

const Sample &sample(int kind) {
    static const Sample samples[] = {
        make_sample(qtest::text_like(4 << 20, 1), Z_DEFAULT_STRATEGY),
        make_sample(qtest::pdf_content_like(4 << 20, 2), Z_DEFAULT_STRATEGY),
        make_sample(qtest::random_bytes(2 << 20, 3), Z_DEFAULT_STRATEGY),
        make_sample(qtest::text_like(4 << 20, 4), Z_FIXED),
        make_sample(skewed_bytes(2 << 20, 5), Z_DEFAULT_STRATEGY),
    };
    return samples[kind];
}
const char *const kind_names[] = {"text", "pdf_content", "random", "text_fixed", "skewed_random"};

void decode_quirecut(const Sample &s, std::vector<uint8_t> &out) {
    uint64_t len = 0;
    int res = quirecut::inflate_decompress(reinterpret_cast<const uint8_t *>(s.packed.data()), s.packed.size(),
                                           out.data(), out.size(), &len);
    if (res != 0 || len != s.plain.size()) throw std::runtime_error("quirecut decode failed");
}

void decode_zlib(const Sample &s, std::vector<uint8_t> &out) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) throw std::runtime_error("inflateInit");
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(s.packed.data()));
    zs.avail_in = static_cast<uInt>(s.packed.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    int res = inflate(&zs, Z_FINISH);
    inflateEnd(&zs);
    if (res != Z_STREAM_END || zs.total_out != s.plain.size()) throw std::runtime_error("zlib decode failed");
}

void BM_Quirecut(benchmark::State &state) {
    const Sample &s = sample(static_cast<int>(state.range(0)));
    std::vector<uint8_t> out(s.plain.size());
    for (auto _ : state) {
        decode_quirecut(s, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.plain.size()));
    state.SetLabel(kind_names[state.range(0)]);
}

void BM_Zlib(benchmark::State &state) {
    const Sample &s = sample(static_cast<int>(state.range(0)));
    std::vector<uint8_t> out(s.plain.size());
    for (auto _ : state) {
        decode_zlib(s, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.plain.size()));
    state.SetLabel(kind_names[state.range(0)]);
}

// Both decoders, interleaved in one loop so that they see the same machine
// state; reports zlib's time divided by the library's.
void BM_Ratio(benchmark::State &state) {
    const Sample &s = sample(static_cast<int>(state.range(0)));
    std::vector<uint8_t> out(s.plain.size());
    using clock = std::chrono::steady_clock;
    clock::duration ours{}, theirs{};
    for (auto _ : state) {
        auto t0 = clock::now();
        decode_quirecut(s, out);
        auto t1 = clock::now();
        decode_zlib(s, out);
        auto t2 = clock::now();
        ours += t1 - t0;
        theirs += t2 - t1;
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["zlib_time_over_ours"] =
        std::chrono::duration<double>(theirs).count() / std::chrono::duration<double>(ours).count();
    state.SetLabel(kind_names[state.range(0)]);
}

BENCHMARK(BM_Quirecut)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zlib)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ratio)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
