// Analysis cost per 1080p frame, one indicator at a time, on one core: the measure of each column on
// a frame and the one before it, the shared 8x8 block statistics, row energy totals and differences
// to the previous frame on their own, and the whole per-frame part together.
// `bench/indicator_table.py` turns the output into a table of ms per frame and ns per pixel, so the
// slowest indicator can be seen.
//
// Two kinds of content: "scene", a smooth moving pattern with edges and mild grain (what a camera
// gives), and "grain", every sample random (the worst case for the edge and run searches).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "analysis/frameWork.h"
#include "analysis/row.h"
#include "indicators/extraMeasures.h"
#include "report/events.h"

namespace {

constexpr uint64_t W = 1920;
constexpr uint64_t H = 1080;

// Frame t of the given kind: a pattern moving two pixels a frame to the right, plus grain.
std::vector<uint8_t> makeFrame(int kind, int t) {
    std::vector<uint8_t> px(W * H);
    std::mt19937 gen(static_cast<uint32_t>(17 + t));
    if (kind == 1) {
        for (auto& p : px) {
            p = static_cast<uint8_t>(gen());
        }
        return px;
    }
    std::uniform_int_distribution<int> grain(-4, 4);
    for (uint64_t y = 0; y < H; y++) {
        for (uint64_t x = 0; x < W; x++) {
            const double u = static_cast<double>(x) - 2.0 * t;
            const double v = static_cast<double>(y);
            double s = 110.0 + 50.0 * std::sin(u / 53.0) * std::cos(v / 41.0);
            if ((static_cast<int64_t>(std::floor(u / 96.0)) + static_cast<int64_t>(v / 96.0)) % 2 == 0) {
                s += 40.0;  // a checkerboard of sharp edges
            }
            const int q = static_cast<int>(std::lround(s)) + grain(gen);
            px[y * W + x] = static_cast<uint8_t>(q < 0 ? 0 : (q > 255 ? 255 : q));
        }
    }
    return px;
}

struct Pair {
    std::vector<uint8_t> previous;
    std::vector<uint8_t> current;
};

const Pair& framesOf(int kind) {
    static const Pair pairs[2] = {{makeFrame(0, 0), makeFrame(0, 1)}, {makeFrame(1, 0), makeFrame(1, 1)}};
    return pairs[kind];
}

void setPixelCounters(benchmark::State& state) {
    const double pixels = static_cast<double>(W * H);
    state.counters["ns_per_px"] = benchmark::Counter(
        pixels * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// Arg: content kind. Column -1 is the shared block statistics, -2 the shared row energy totals, -3 the
// shared differences to the previous frame.
void indicatorBench(benchmark::State& state, int column) {
    const Pair& pair = framesOf(static_cast<int>(state.range(0)));
    Image previous = makeImage(W, H, const_cast<uint8_t*>(pair.previous.data()));
    Image frame = makeImage(W, H, const_cast<uint8_t*>(pair.current.data()));
    const RunParams run{W, H, 25.0};
    Scratch scratch;
    Scratch shared;
    const BlockStats blocks8 = blockStats8(&frame, &shared);
    FrameEnergies energies;
    const bool haveEnergies = frameEnergies(&frame, &energies);
    const FrameDifferences differences = frameDifferences(&frame, &previous, &shared);
    if (column == -3) {
        for (auto _ : state) {
            scratch.reset();
            benchmark::DoNotOptimize(frameDifferences(&frame, &previous, &scratch));
        }
        setPixelCounters(state);
        return;
    }
    if (column == -2) {
        for (auto _ : state) {
            benchmark::DoNotOptimize(frameEnergies(&frame, &energies));
        }
        setPixelCounters(state);
        return;
    }
    if (column < 0) {
        for (auto _ : state) {
            scratch.reset();
            benchmark::DoNotOptimize(blockStats8(&frame, &scratch));
        }
        setPixelCounters(state);
        return;
    }
    const Indicator& ind = INDICATORS[static_cast<size_t>(column)];
    std::vector<unsigned char> carry(ind.carryBytes != nullptr ? ind.carryBytes(run) + 64 : 64);
    for (auto _ : state) {
        scratch.reset();
        const FrameInput in{&frame,   &previous, &scratch, carry.data(), &blocks8, haveEnergies ? &energies : nullptr,
                            &differences};
        benchmark::DoNotOptimize(ind.measure(in));
    }
    setPixelCounters(state);
}

void allIndicatorsBench(benchmark::State& state) {
    const Pair& pair = framesOf(static_cast<int>(state.range(0)));
    Image previous = makeImage(W, H, const_cast<uint8_t*>(pair.previous.data()));
    Image frame = makeImage(W, H, const_cast<uint8_t*>(pair.current.data()));
    RunIndicators indicators(RunParams{W, H, 25.0});
    std::vector<unsigned char> carry(indicators.carryBytes() + 64);
    FrameWork work;
    work.carry = carry.data();
    Scratch scratch;
    Scratch shared;
    for (auto _ : state) {
        indicators.measure(&frame, &previous, scratch, shared, work);
        benchmark::DoNotOptimize(work.row);
    }
    setPixelCounters(state);
}

// The event detectors' extra evidence (mean luma, field combing, grid steps, still change) on its own;
// "all" above includes it, as the workers run it.
void extraMeasuresBench(benchmark::State& state) {
    const Pair& pair = framesOf(static_cast<int>(state.range(0)));
    Image previous = makeImage(W, H, const_cast<uint8_t*>(pair.previous.data()));
    Image frame = makeImage(W, H, const_cast<uint8_t*>(pair.current.data()));
    // As the workers call it: with the frame's 8x8 block sums and differences, which the fifteen
    // measures share.
    Scratch shared;
    const BlockStats blocks8 = blockStats8(&frame, &shared);
    const FrameDifferences differences = frameDifferences(&frame, &previous, &shared);
    for (auto _ : state) {
        benchmark::DoNotOptimize(measureExtras(&frame, &previous, &blocks8, &differences));
    }
    setPixelCounters(state);
}

// The event detectors with their default settings (rolling baselines included), per row in order.
void eventTrackerBench(benchmark::State& state) {
    std::vector<Row> rows(1000);
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> wobble(-1.0, 1.0);
    for (size_t i = 0; i < rows.size(); i++) {
        Row& r = rows[i];
        r.frame = static_cast<int32_t>(i);
        r.value[COL_BLOCKINESS] = 0.9 + 0.05 * wobble(gen);
        r.value[COL_SPATIAL_ACTIVITY] = 40.0 + 2.0 * wobble(gen);
        r.value[COL_BLUR] = 4.0 + wobble(gen);
        r.value[COL_TEMPORAL_ACT] = 10.0 + 3.0 * wobble(gen);
        r.value[COL_EXPOSURE] = 120.0 + 2.0 * wobble(gen);
        r.value[COL_INTERLACE] = 0.005 + 0.002 * wobble(gen);
        r.value[COL_NOISE] = 1.0 + 0.2 * wobble(gen);
        r.value[COL_BLOCK_LOSS] = 2.0 + wobble(gen);
        r.extra[EXTRA_MEAN_LUMA] = 110.0 + wobble(gen);
        r.extra[EXTRA_GRID_STEPS] = 1.1 + 0.05 * wobble(gen);
    }
    for (auto _ : state) {
        EventTracker tracker(defaultEventOptions());
        std::vector<Event> out;
        for (const Row& r : rows) {
            tracker.add(r, out);
        }
        tracker.finish(out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows.size()));
}

const bool registered = [] {
    benchmark::RegisterBenchmark("BM_Indicator1080p/extra_measures", extraMeasuresBench)
        ->ArgName("content")
        ->Arg(0)
        ->Arg(1)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_EventTracker/rows1000", eventTrackerBench)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_Indicator1080p/blocks8", indicatorBench, -1)
        ->ArgName("content")
        ->Arg(0)
        ->Arg(1)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_Indicator1080p/differences", indicatorBench, -3)
        ->ArgName("content")
        ->Arg(0)
        ->Arg(1)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_Indicator1080p/row_energies", indicatorBench, -2)
        ->ArgName("content")
        ->Arg(0)
        ->Arg(1)
        ->Unit(benchmark::kMicrosecond);
    for (int c = 0; c < COLUMN_COUNT; c++) {
        const Indicator& ind = INDICATORS[static_cast<size_t>(c)];
        if (ind.measure == nullptr) {
            continue;
        }
        const std::string name = std::string("BM_Indicator1080p/") + ind.jsonName;
        benchmark::RegisterBenchmark(name.c_str(), indicatorBench, c)
            ->ArgName("content")
            ->Arg(0)
            ->Arg(1)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("BM_Indicator1080p/all", allIndicatorsBench)
        ->ArgName("content")
        ->Arg(0)
        ->Arg(1)
        ->Unit(benchmark::kMicrosecond);
    return true;
}();

}  // namespace
