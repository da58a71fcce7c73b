// Blockiness, spatial activity, letterbox, pillarbox, exposure and interlace on a 1920x1080 frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "indicators/blockiness.h"
#include "indicators/exposure.h"
#include "indicators/interlace.h"
#include "indicators/letterbox.h"
#include "indicators/pillarbox.h"
#include "indicators/spatialActivity.h"
#include "tools/definitions.h"

namespace {

constexpr uint64_t W = 1920;
constexpr uint64_t H = 1080;

// Seeded random frame, or a uniform one: the full scan of the bar indicators.
Image makeFrame(bool uniform) {
    Image img = allocImage(W, H);
    if (uniform) {
        std::memset(img.data, 16, W * H);
        return img;
    }
    std::mt19937 gen(1);
    std::uniform_int_distribution<int> dist(0, 255);
    for (uint64_t i = 0; i < W * H; i++) {
        img.data[i] = static_cast<uint8_t>(dist(gen));
    }
    return img;
}

template <double (*Entry)(const Image*)>
void runEntry(benchmark::State& state, bool uniform) {
    Image frame = makeFrame(uniform);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Entry(&frame));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(W * H));
    freeImage(&frame);
}

// Spatial activity adding up its own Sobel energy, as when it is called alone.
double spatialActivityAlone(const Image* frame) { return spatialActivity(frame); }

void BM_Blockiness(benchmark::State& state) { runEntry<blockiness>(state, false); }
void BM_SpatialActivity(benchmark::State& state) { runEntry<spatialActivityAlone>(state, false); }
void BM_Letterbox(benchmark::State& state) { runEntry<letterbox>(state, false); }
void BM_LetterboxUniform(benchmark::State& state) { runEntry<letterbox>(state, true); }
void BM_Pillarbox(benchmark::State& state) { runEntry<pillarbox>(state, false); }
void BM_PillarboxUniform(benchmark::State& state) { runEntry<pillarbox>(state, true); }
// Exposure computing its own block sums, as when it is called alone.
double exposureAlone(const Image* frame) { return exposure(frame); }

void BM_Exposure(benchmark::State& state) { runEntry<exposureAlone>(state, false); }
void BM_Interlace(benchmark::State& state) { runEntry<interlace>(state, false); }

BENCHMARK(BM_Blockiness)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SpatialActivity)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Letterbox)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LetterboxUniform)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pillarbox)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PillarboxUniform)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Exposure)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Interlace)->Unit(benchmark::kMicrosecond);

}  // namespace
