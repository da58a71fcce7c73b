// Statistics, contrast, blackout and the temporal indicators on seeded 1920x1080 frames.
#include <benchmark/benchmark.h>

#include <random>

#include "indicators/blackout.h"
#include "indicators/contrastRMS.h"
#include "indicators/flickering.h"
#include "indicators/freezing.h"
#include "indicators/temporalActivity.h"
#include "tools/definitions.h"

namespace {

// Times per-frame pixel statistics and the indicators that take one frame or two. Each benchmark
// builds its random frames before the timed loop, from fixed seeds, so a repeated run works on the
// same pixels and the filling costs nothing in the result. Inside the loop the outcome goes to
// DoNotOptimize, which keeps the compiler from dropping the call. After the loop setBytes turns
// the iteration count into throughput.
constexpr uint64_t W = 1920;
constexpr uint64_t H = 1080;

// A seeded random 1920x1080 frame, released with the fixture.
class Frame {
public:
    explicit Frame(uint32_t seed) : img_(allocImage(W, H)) {
        std::mt19937 gen(seed);
        // The distribution draws int because the standard does not allow uint8_t as its type; the
        // range 0 to 255 makes the cast below lossless.
        std::uniform_int_distribution<int> dist(0, 255);
        for (uint64_t i = 0; i < W * H; i++) {
            img_.data[i] = static_cast<uint8_t>(dist(gen));
        }
    }
    ~Frame() { freeImage(&img_); }
    // The destructor frees img_, so a copied Frame could release the same pixels twice.
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
    Image* get() { return &img_; }

private:
    Image img_;
};

void setBytes(benchmark::State& state) {
    // Counts one frame, 1920 * 1080 = 2,073,600 bytes, per iteration, even for the benchmarks that
    // read two frames.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(W * H));
}

void BM_sumAndSquareSum(benchmark::State& state) {
    Frame frame(1);
    for (auto _ : state) {
        int64_t sum = 0;
        int64_t squareSum = 0;
        benchmark::DoNotOptimize(sumAndSquareSum(frame.get(), &sum, &squareSum));
        benchmark::DoNotOptimize(squareSum);
    }
    setBytes(state);
}
BENCHMARK(BM_sumAndSquareSum);

void BM_blockSums(benchmark::State& state) {
    Frame frame(2);
    for (auto _ : state) {
        // Allocating and freeing the 240 x 135 sums happens inside the loop, so it is part of the
        // measured time.
        Image32 sums = callocImage32(W / 8, H / 8);
        blockSums(frame.get(), &sums, 8, 8);
        benchmark::DoNotOptimize(sums.data[0]);
        freeImage32(&sums);
    }
    setBytes(state);
}
BENCHMARK(BM_blockSums);

void BM_calculateStdDevs(benchmark::State& state) {
    Frame frame(3);
    const uint64_t side = static_cast<uint64_t>(state.range(0));
    for (auto _ : state) {
        // Integer division drops a partial block: side 8 gives 240 x 135 cells, side 16 gives 120
        // x 67, and as 67 * 16 = 1072 the last 8 rows have no cell.
        Image32 sums = callocImage32(W / side, H / side);
        Image32 squares = callocImage32(W / side, H / side);
        ImageDouble devs = callocImageDouble(W / side, H / side);
        calculateStdDevs(frame.get(), &sums, &squares, &devs, side, side);
        benchmark::DoNotOptimize(devs.data[0]);
        freeImage32(&sums);
        freeImage32(&squares);
        freeImageDouble(&devs);
    }
    setBytes(state);
}
BENCHMARK(BM_calculateStdDevs)->Arg(8)->Arg(16);

void BM_contrastRMS(benchmark::State& state) {
    Frame frame(4);
    for (auto _ : state) {
        benchmark::DoNotOptimize(contrastRMS(frame.get()));
    }
    setBytes(state);
}
BENCHMARK(BM_contrastRMS);

void BM_blackout(benchmark::State& state) {
    Frame frame(5);
    Scratch scratch;
    for (auto _ : state) {
        scratch.reset();
        benchmark::DoNotOptimize(blackout(frame.get(), &scratch));
    }
    setBytes(state);
}
BENCHMARK(BM_blackout);

void BM_temporalActivity(benchmark::State& state) {
    Frame current(6);
    // A different seed from the current frame's, since equal seeds would give two identical
    // frames.
    Frame previous(7);
    for (auto _ : state) {
        benchmark::DoNotOptimize(temporalActivity(current.get(), previous.get()));
    }
    setBytes(state);
}
BENCHMARK(BM_temporalActivity);

// Temporal activity and the freezing flag it feeds, as the frame loop calls them.
void BM_temporalActivityFreezing(benchmark::State& state) {
    Frame current(6);
    Frame previous(7);
    // Kept outside the loop, so the state carries over from one pass to the next.
    FreezingState freeze;
    for (auto _ : state) {
        benchmark::DoNotOptimize(freezing(&freeze, 0, temporalActivity(current.get(), previous.get()), 25.0));
    }
    setBytes(state);
}
BENCHMARK(BM_temporalActivityFreezing);

// Every call steps the block states; one call in eight also sorts and clears the counts.
void BM_flickering(benchmark::State& state) {
    Frame current(8);
    Frame previous(9);
    // Lives across iterations, because a fresh state in each pass would restart the cycle of eight
    // calls.
    FlickerState flicker{callocImage(W / BLOCKSIZE, H / BLOCKSIZE), callocImage(W / BLOCKSIZE, H / BLOCKSIZE), 0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(flickering(current.get(), previous.get(), &flicker));
    }
    setBytes(state);
    freeImage(&flicker.counts);
    freeImage(&flicker.states);
}
BENCHMARK(BM_flickering);

}  // namespace
