// Noise on a seeded random 1920x1080 frame, and the block filter on a full 1000-block strip.
#include <benchmark/benchmark.h>

#include <random>

#include "indicators/noise.h"
#include "tools/definitions.h"

namespace {

void fillSeededNoise(Image* img, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> dist(0, 255);
    for (uint64_t i = 0; i < img->w * img->h; i++) {
        img->data[i] = static_cast<uint8_t>(dist(gen));
    }
}

// Random blocks spread their deviations around 74, so the peak level holds well over 1000 blocks
// and the full strip is filtered.
void BM_Noise1080p(benchmark::State& state) {
    Image frame = callocImage(1920, 1080);
    fillSeededNoise(&frame, 6);
    Scratch scratch;
    for (auto _ : state) {
        scratch.reset();
        benchmark::DoNotOptimize(noise(&frame, &scratch));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1920 * 1080);
    freeImage(&frame);
}
BENCHMARK(BM_Noise1080p)->Unit(benchmark::kMicrosecond);

void BM_NoiseFilter1000Blocks(benchmark::State& state) {
    Image strip = callocImage(8000, 8);
    fillSeededNoise(&strip, 7);
    ImageDouble dest = callocImageDouble(8000, 8);
    ImageDouble mask = allocImageDouble(3, 3);
    for (int i = 0; i < 9; i++) {
        mask.data[i] = 0.05 + 0.01 * i;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(filter(&strip, &dest, &mask, 1000, 8, 8));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 8000 * 8);
    freeImageDouble(&mask);
    freeImageDouble(&dest);
    freeImage(&strip);
}
BENCHMARK(BM_NoiseFilter1000Blocks)->Unit(benchmark::kMicrosecond);

}  // namespace
