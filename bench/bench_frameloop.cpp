// End-to-end frame loop: every indicator through runAnalysis on 1920x1080 frames from memory.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "analysis/engine.h"

namespace {

constexpr int32_t W = 1920;
constexpr int32_t H = 1080;
constexpr int64_t FRAMES = 64;

// Alternates between a few seeded random frames, so every temporal indicator has work to do.
class MemorySource : public FrameSource {
public:
    MemorySource() : frames_(4, std::vector<uint8_t>(static_cast<size_t>(W) * H)) {
        std::mt19937 gen(1);
        for (auto& f : frames_) {
            for (auto& p : f) {
                p = static_cast<uint8_t>(gen());
            }
        }
    }
    ReadResult read(uint8_t* luma) override {
        const auto& f = frames_[next_++ % frames_.size()];
        std::memcpy(luma, f.data(), f.size());
        return {ReadStatus::Frame, static_cast<int64_t>(f.size()), 0};
    }

private:
    std::vector<std::vector<uint8_t>> frames_;
    size_t next_ = 0;
};

// Arg: worker threads (0 = the online cores).
void BM_FrameLoop1080p(benchmark::State& state) {
    MemorySource source;
    RunConfig config;
    config.width = W;
    config.height = H;
    config.count = FRAMES;
    config.threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        int64_t rows = 0;
        runAnalysis(source, config, [&](const Row& row) {
            benchmark::DoNotOptimize(row);
            rows++;
            return true;
        });
        benchmark::DoNotOptimize(rows);
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations() * FRAMES), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(state.iterations() * FRAMES * W * H);
}
BENCHMARK(BM_FrameLoop1080p)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
