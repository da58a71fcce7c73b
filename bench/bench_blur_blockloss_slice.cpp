// Blur, block loss and slice on a seeded random 1920x1080 frame.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "indicators/blockLoss.h"
#include "indicators/blur.h"
#include "indicators/slice.h"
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

// 16x16 blocks of seeded levels with a little seeded noise: unlike uniform noise, whose edge
// threshold no step reaches, it gives blur many edge pixels to scan.
Image blockyFrame(uint32_t seed) {
    Image img = callocImage(W, H);
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> level(40, 215);
    std::uniform_int_distribution<int> noise(-2, 2);
    std::vector<uint8_t> levels((W / 16) * (H / 16 + 1));
    for (auto& l : levels) {
        l = static_cast<uint8_t>(level(gen));
    }
    for (uint64_t y = 0; y < H; y++) {
        for (uint64_t x = 0; x < W; x++) {
            img.data[y * W + x] = static_cast<uint8_t>(levels[(y / 16) * (W / 16) + x / 16] + noise(gen));
        }
    }
    return img;
}

// Each indicator with one scratch kept across frames, as a worker runs it.
template <auto Entry, Image (*Make)(uint32_t) = seededFrame>
void runIndicator(benchmark::State& state) {
    Image frame = Make(5);
    Scratch scratch;
    for (auto _ : state) {
        scratch.reset();
        benchmark::DoNotOptimize(Entry(&frame, &scratch));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(W * H));
    freeImage(&frame);
}

// Blur computing its own block statistics, as when it is called alone.
double blurAlone(const Image* frame, Scratch* scratch) { return blur(frame, scratch); }

// Block loss adding up its own Roberts total, as when it is called alone.
double blockLossAlone(const Image* frame, Scratch* scratch) { return blockLoss(frame, scratch); }

void BM_Blur(benchmark::State& state) { runIndicator<blurAlone>(state); }
void BM_BlurBlocky(benchmark::State& state) { runIndicator<blurAlone, blockyFrame>(state); }
void BM_BlockLoss(benchmark::State& state) { runIndicator<blockLossAlone>(state); }
void BM_Slice(benchmark::State& state) { runIndicator<slice>(state); }
BENCHMARK(BM_Blur)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlurBlocky)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockLoss)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Slice)->Unit(benchmark::kMillisecond);

}  // namespace
