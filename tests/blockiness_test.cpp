// Blockiness: edge selection, the cumulative weighting of edge lines, 0/0 and x/0, 32-bit running sums.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "indicators/blockiness.h"
#include "support/frames.h"

namespace {

class Blockiness : public ::testing::Test {
protected:

    static double run(const Image* frame) {
        return blockiness(frame);
    }
};

// Level of row y in a frame of uniform rows with two horizontal edges (rows 8 and 16):
// edge 8 has an inside step of 1 and an across step of 4, edge 16 an inside step of 6 and an
// across step of 2. Rows 17 and below vary so that a third edge would change the value.
uint8_t twoEdgeRow(uint64_t y) {
    switch (y) {
        case 6: return 100;
        case 7: return 101;   // |101 - 100| = 1 inside
        case 8: return 105;   // |101 - 105| = 4 across
        case 14: return 60;
        case 15: return 66;   // |66 - 60| = 6 inside
        case 16: return 64;   // |66 - 64| = 2 across
        case 22: return 0;
        case 23: return 250;  // a third edge at 24 would add 250 inside and 250 across
        case 24: return 0;
        default: return static_cast<uint8_t>(30 + 3 * y);
    }
}

TEST_F(Blockiness, WorkedFrames) {
    struct Case {
        const char* name;
        uint64_t w, h;
        std::function<uint8_t(uint64_t, uint64_t)> fill;
        double expected;
    };
    // Flat 8x8 blocks whose levels differ from every neighbour.
    auto flatBlocks = [](uint64_t x, uint64_t y) { return static_cast<uint8_t>(20 + 37 * (x / 8) + 71 * (y / 8)); };
    // Uniform rows with row k-1 == row k != row k-2 at every edge k: no step across any edge.
    auto noAcross = [](uint64_t, uint64_t y) { return static_cast<uint8_t>((y % 8 == 6) ? 10 : 200); };
    const std::vector<Case> cases = {
        {"flat 64x48", 64, 48, [](uint64_t, uint64_t) { return uint8_t{77}; }, 1.0},
        {"random 15x15, no edge", 15, 15, [](uint64_t x, uint64_t y) { return uint8_t((x * 131 + y * 17) % 256); }, 1.0},
        {"flat 8x8 blocks 32x32", 32, 32, flatBlocks, 0.0},
        {"flat 8x8 blocks 33x41", 33, 41, flatBlocks, 0.0},
        // Two edges: the first line enters its accumulators twice, the second once:
        // (2 * 4 + 24) / (2 * 16 + 8) with four columns.
        {"two edges, h 24", 4, 24, [](uint64_t, uint64_t y) { return twoEdgeRow(y); }, 32.0 / 40.0},
        {"two edges, h 31", 4, 31, [](uint64_t, uint64_t y) { return twoEdgeRow(y); }, 32.0 / 40.0},
        // Row 16 is followed by a partial block only: one edge, 4 / 16.
        {"one edge, h 23", 4, 23, [](uint64_t, uint64_t y) { return twoEdgeRow(y); }, 4.0 / 16.0},
        {"one edge, h 16", 4, 16, [](uint64_t, uint64_t y) { return twoEdgeRow(y); }, 4.0 / 16.0},
        // The same profile across columns exercises the column pass.
        {"two vertical edges, w 24", 24, 4, [](uint64_t x, uint64_t) { return twoEdgeRow(x); }, 32.0 / 40.0},
        {"one vertical edge, w 23", 23, 4, [](uint64_t x, uint64_t) { return twoEdgeRow(x); }, 4.0 / 16.0},
        {"no across step, 8x24", 8, 24, noAcross, HUGE_VAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
        OwnedImage frame(c.w, c.h);
        fillWith(frame.get(), c.fill);
        EXPECT_EQ(run(frame.get()), c.expected);
    }
}

// Inside and across sums of both passes written as weighted sums: a pass with M edge lines gives
// line m the weight M - m. Independent of the running-sum formulation.
double weightedRatio(const Image* f) {
    const uint64_t w = f->w;
    const uint64_t h = f->h;
    auto p = [&](uint64_t x, uint64_t y) { return static_cast<int64_t>(f->data[y * w + x]); };
    int64_t inside = 0;
    int64_t across = 0;
    const uint64_t rowEdges = h >= 16 ? h / 8 - 1 : 0;
    for (uint64_t m = 0; m < rowEdges; m++) {
        const uint64_t k = 8 * (m + 1);
        const int64_t weight = static_cast<int64_t>(rowEdges - m);
        for (uint64_t x = 0; x < w; x++) {
            inside += weight * std::llabs(p(x, k - 1) - p(x, k - 2));
            across += weight * std::llabs(p(x, k - 1) - p(x, k));
        }
    }
    const uint64_t colEdges = w >= 16 ? w / 8 - 1 : 0;
    for (uint64_t m = 0; m < colEdges; m++) {
        const uint64_t k = 8 * (m + 1);
        const int64_t weight = static_cast<int64_t>(colEdges - m);
        for (uint64_t y = 0; y < h; y++) {
            inside += weight * std::llabs(p(k - 1, y) - p(k - 2, y));
            across += weight * std::llabs(p(k - 1, y) - p(k, y));
        }
    }
    return static_cast<double>(inside) / static_cast<double>(across);
}

TEST_F(Blockiness, RandomFramesMatchTheWeightedSums) {
    struct Case {
        uint64_t w, h;
        uint32_t seed;
    };
    const Case cases[] = {{16, 16, 1}, {17, 23, 2}, {33, 40, 3}, {64, 48, 4}, {100, 75, 5}, {352, 288, 6}, {1920, 1080, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
        OwnedImage frame(c.w, c.h);
        fillRandom(frame.get(), c.seed);
        EXPECT_EQ(run(frame.get()), weightedRatio(frame.get()));
    }
}

TEST_F(Blockiness, RunningSumsWrapAt32Bits) {
    // 64 columns and 140,000 edge lines, each with an inside step of 255 and an across step of 1
    // in every column: the inside running sum passes 2^31 and wraps; the across sum stays small.
    const uint64_t w = 64;
    const uint64_t lines = 140000;
    const uint64_t h = 8 * (lines + 1);
    OwnedImage frame(w, h);
    std::memset(frame.get()->data, 254, w * h);
    for (uint64_t k = 8; k + 8 <= h; k += 8) {
        std::memset(frame.get()->data + (k - 2) * w, 0, w);
        std::memset(frame.get()->data + (k - 1) * w, 255, w);
    }
    int64_t inside = 0;
    int64_t across = 0;
    for (uint64_t m = 1; m <= lines; m++) {
        inside += static_cast<int32_t>(static_cast<uint32_t>(m * w * 255));
        across += static_cast<int32_t>(static_cast<uint32_t>(m * w));
    }
    ASSERT_GT(lines * w * 255, uint64_t{1} << 31);
    const double expected = static_cast<double>(static_cast<uint64_t>(inside)) / static_cast<double>(across);
    const double value = run(frame.get());
    EXPECT_EQ(value, expected);
    EXPECT_NE(value, 255.0);  // what 64-bit running sums would give
}

TEST(BlockToMOS, MapsAndClampsAtZero) {
    volatile double zero = 0.0;
    const double nan = zero / zero;
    struct Case {
        const char* name;
        double v;
        double expected;
    };
    const Case cases[] = {
        {"0", 0.0, 0.0},
        {"below 10.38 / 17.86", 0.58, 0.0},
        {"negative", -3.0, 0.0},
        {"NaN", nan, 0.0},
        {"-inf", -HUGE_VAL, 0.0},
        {"+inf", HUGE_VAL, HUGE_VAL},
        {"1", 1.0, (17.86 - 10.38) * 0.5},
        {"2", 2.0, (35.72 - 10.38) * 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(blockToMOS(c.v), c.expected);
    }
    EXPECT_NEAR(blockToMOS(1.0), 3.74, 1e-12);
    EXPECT_NEAR(blockToMOS(2.0) - blockToMOS(1.0), 8.93, 1e-12);
}

}  // namespace
