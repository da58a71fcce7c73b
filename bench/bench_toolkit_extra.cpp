// Edge operators and integral images on a seeded 1920x1080 frame.
#include <benchmark/benchmark.h>

#include <random>

#include "tools/definitions.h"

namespace {

// Times sobel, sobel2 and the integral-image route to 8x8 block sums. Each benchmark allocates its
// images once, fills the source from a fixed seed and reuses the buffers in every pass, so
// allocation stays out of the measured time.
constexpr uint64_t W = 1920;
constexpr uint64_t H = 1080;

// Fills w * h bytes as one run, so the image needs its size and buffer set beforehand.
void fillSeeded(Image* img, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> dist(0, 255);
    for (uint64_t i = 0; i < img->w * img->h; i++) {
        img->data[i] = static_cast<uint8_t>(dist(gen));
    }
}

void BM_Sobel(benchmark::State& state) {
    Image src = allocImage(W, H);
    fillSeeded(&src, 1);
    Image32 dx = allocImage32(W, H);
    Image32 dy = allocImage32(W, H);
    for (auto _ : state) {
        benchmark::DoNotOptimize(sobel(&src, &dx, &dy));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * W * H);
    freeImage32(&dy);
    freeImage32(&dx);
    freeImage(&src);
}
BENCHMARK(BM_Sobel)->Unit(benchmark::kMillisecond);

void BM_Sobel2(benchmark::State& state) {
    Image src = allocImage(W, H);
    fillSeeded(&src, 2);
    Image dx = allocImage(W, H);
    Image dy = allocImage(W, H);
    for (auto _ : state) {
        benchmark::DoNotOptimize(sobel2(&src, &dx, &dy));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * W * H);
    freeImage(&dy);
    freeImage(&dx);
    freeImage(&src);
}
BENCHMARK(BM_Sobel2)->Unit(benchmark::kMillisecond);

void BM_IntegrateAndBlockSumsInteg(benchmark::State& state) {
    Image src = allocImage(W, H);
    fillSeeded(&src, 3);
    // The largest total a frame can reach, 255 * 1920 * 1080 = 528,768,000, fits in 32 bits.
    Image32 integral = allocImage32(W, H);
    Image32 blocks = allocImage32(W / 8, H / 8);
    for (auto _ : state) {
        // The order matters: blockSumsInteg takes its input from the integral written here, and
        // the measured time covers both steps.
        integrate(&src, &integral);
        blockSumsInteg(&integral, &blocks, 8, 8);
        benchmark::DoNotOptimize(blocks.data[0]);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * W * H);
    freeImage32(&blocks);
    freeImage32(&integral);
    freeImage(&src);
}
BENCHMARK(BM_IntegrateAndBlockSumsInteg)->Unit(benchmark::kMillisecond);

}  // namespace
