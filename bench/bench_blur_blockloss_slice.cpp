// Blur, block loss and slice on a seeded random 1920x1080 frame.
#include <benchmark/benchmark.h>

#include <random>

#include "blockLoss.h"
#include "blur.h"
#include "slice.h"
#include "tools/definitions.h"

namespace {

constexpr uint64_t W = 1920;
constexpr uint64_t H = 1080;

Image seededFrame(uint32_t seed) {
    Image img = callocImage(W, H);
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> dist(0, 255);
    for (uint64_t i = 0; i < W * H; i++) {
        img.data[i] = static_cast<uint8_t>(dist(gen));
    }
    return img;
}

template <int32_t (*Entry)(const Image*)>
void runIndicator(benchmark::State& state) {
    Image frame = seededFrame(5);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Entry(&frame));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(W * H));
    freeImage(&frame);
}

void BM_Blur(benchmark::State& state) { runIndicator<blur>(state); }
void BM_BlockLoss(benchmark::State& state) { runIndicator<blockLoss>(state); }
void BM_Slice(benchmark::State& state) { runIndicator<slice>(state); }
BENCHMARK(BM_Blur)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockLoss)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Slice)->Unit(benchmark::kMillisecond);

}  // namespace
