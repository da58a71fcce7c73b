// End-to-end frame loop: every indicator on a 1920x1080 frame, threaded, plus the temporal ones.
#include <benchmark/benchmark.h>

#include <random>

#include "frameLoop.h"
#include "tools/definitions.h"

namespace {

void fillSeeded(Image* img, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> dist(0, 255);
    for (uint64_t i = 0; i < img->w * img->h; i++) {
        img->data[i] = static_cast<uint8_t>(dist(gen));
    }
}

void BM_FrameLoop1080p(benchmark::State& state) {
    Image current = callocImage(1920, 1080);
    Image previous = callocImage(1920, 1080);
    fillSeeded(&current, 1);
    fillSeeded(&previous, 2);
    TemporalState t = makeTemporalState(1920, 1080);
    bool first = true;
    for (auto _ : state) {
        analyseFrame(&current, &previous, first, 25.0, &t);
        first = false;
        std::swap(current.data, previous.data);
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1920 * 1080);
    freeTemporalState(&t);
    freeImage(&current);
    freeImage(&previous);
}
BENCHMARK(BM_FrameLoop1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
