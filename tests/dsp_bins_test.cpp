// Noise's deviation bins: the steps of M against the deviation formula at every sum and square sum
// around them, and the faster levels' bins against the plain kernel there, on random blocks and at
// every M; its block residuals against the plain kernel, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "support/dspLevels.h"
#include "tools/definitions.h"
#include "tools/dsp.h"

namespace {

struct Block {
    int32_t sum;
    int32_t squareSum;
};

// For every step below 130, the (sum, square sum) pairs with sums 0 to 63 whose M lies just below or
// at or just above it: every residue of M modulo 64 that a block can have is met there.
std::vector<Block> blocksAroundSteps(const int32_t* steps, int32_t last) {
    std::vector<Block> blocks;
    for (int32_t k = 1; k <= last; k++) {
        for (int32_t s = 0; s < 64; s++) {
            const int32_t q = (steps[k] + s * s + 63) / 64;  // least q with M at or above the step
            for (int32_t d = -1; d <= 1; d++) {
                blocks.push_back({s, q + d});
            }
        }
    }
    return blocks;
}

int32_t roundedHalfAway(double d) { return static_cast<int32_t>(std::round(d)); }

TEST(DspBins, StepsAreWhereTheDeviationChanges) {
    const DeviationSteps& steps = deviationSteps8();
    EXPECT_EQ(steps.rounded[0], 0);
    EXPECT_EQ(steps.floored[0], 0);
    struct Kind {
        const char* name;
        const int32_t* steps;
        int32_t (*value)(double);
    };
    const Kind kinds[] = {{"rounded", steps.rounded, roundedHalfAway},
                          {"floored", steps.floored, [](double d) { return static_cast<int32_t>(std::floor(d)); }}};
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        for (const Block& b : blocksAroundSteps(kind.steps, DEVIATION_STEPS - 1)) {
            const int32_t m = deviationRank8(b.sum, b.squareSum);
            const int32_t value = kind.value(blockDeviation(b.sum, b.squareSum, 64.0));
            for (int32_t k = 1; k < DEVIATION_STEPS; k++) {
                ASSERT_EQ(value >= k, m >= kind.steps[k]) << "sum " << b.sum << ", square sum " << b.squareSum << ", k " << k;
            }
        }
    }
    // Half 0 and half 255, the widest 8x8 block: deviation 128.51, bin 129.
    EXPECT_GE(deviationRank8(32 * 255, 32 * 255 * 255), steps.rounded[129]);
    EXPECT_LT(deviationRank8(32 * 255, 32 * 255 * 255), steps.rounded[130]);
}

TEST(DspBins, PlainBinsRoundTheDeviation) {
    const std::vector<Block> blocks = blocksAroundSteps(deviationSteps8().rounded, 129);
    for (const Block& b : blocks) {
        uint8_t bin = 0xFF;
        deviationBins8_c(&b.sum, &b.squareSum, 1, &bin);
        ASSERT_EQ(bin, roundedHalfAway(blockDeviation(b.sum, b.squareSum, 64.0)))
            << "sum " << b.sum << ", square sum " << b.squareSum;
    }
}

TEST(DspBins, FastBinsMatchThePlainKernel) {
    // Blocks around every step, then random 8x8 blocks of every spread, in runs of lengths around the
    // eight-block vectors.
    std::vector<Block> blocks = blocksAroundSteps(deviationSteps8().rounded, 129);
    std::mt19937 gen(240);
    for (int i = 0; i < 20000; i++) {
        const int spread = 1 + static_cast<int>(gen() % 256);
        const int base = static_cast<int>(gen() % (257 - spread));
        Block b{0, 0};
        for (int p = 0; p < 64; p++) {
            const int32_t v = base + static_cast<int32_t>(gen() % static_cast<uint32_t>(spread));
            b.sum += v;
            b.squareSum += v * v;
        }
        blocks.push_back(b);
    }
    blocks.push_back({32 * 255, 32 * 255 * 255});
    std::vector<int32_t> sums;
    std::vector<int32_t> squares;
    for (const Block& b : blocks) {
        sums.push_back(b.sum);
        squares.push_back(b.squareSum);
    }
    forEachFastLevel([&](const DspTable& t) {
        for (uint64_t n : {uint64_t{0}, uint64_t{1}, uint64_t{7}, uint64_t{8}, uint64_t{9}, uint64_t{17},
                           static_cast<uint64_t>(blocks.size())}) {
            SCOPED_TRACE(::testing::Message() << n << " blocks");
            std::vector<uint8_t> fast(n + 1, 0xA5);
            std::vector<uint8_t> plain(n + 1, 0xA5);
            t.deviationBins8(sums.data(), squares.data(), n, fast.data());
            deviationBins8_c(sums.data(), squares.data(), n, plain.data());
            ASSERT_EQ(fast, plain);
        }
    });
}

TEST(DspBins, FastBinsMatchThePlainKernelAtEveryM) {
    // M = 64q - s² takes the residues modulo 64 of the squares of 0 to 31 only; with those sums and
    // every square sum, every M from 0 to that of the widest block (66,585,600) is met.
    constexpr int32_t WIDEST = 64 * 32 * 255 * 255 - (32 * 255) * (32 * 255);
    constexpr uint64_t CHUNK = 1 << 16;
    forEachFastLevel([&](const DspTable& t) {
        std::vector<int32_t> sums(CHUNK);
        std::vector<int32_t> squares(CHUNK);
        std::vector<uint8_t> fast(CHUNK);
        std::vector<uint8_t> plain(CHUNK);
        for (int32_t s = 0; s < 32; s++) {
            const int32_t last = (WIDEST + s * s) / 64;
            for (int32_t q0 = (s * s + 63) / 64; q0 <= last; q0 += static_cast<int32_t>(CHUNK)) {
                const uint64_t n = std::min<uint64_t>(CHUNK, static_cast<uint64_t>(last - q0) + 1);
                for (uint64_t k = 0; k < n; k++) {
                    sums[k] = s;
                    squares[k] = q0 + static_cast<int32_t>(k);
                }
                t.deviationBins8(sums.data(), squares.data(), n, fast.data());
                deviationBins8_c(sums.data(), squares.data(), n, plain.data());
                ASSERT_EQ(fast, plain) << "sum " << s << ", square sums from " << q0;
            }
        }
    });
}

TEST(DspBins, FastResidualsMatchThePlainKernel) {
    // Strips of 0 to 13 blocks (around the four-block steps) of random, flat and extreme samples, with
    // the smoothing masks of several noise levels and a mask of mixed signs.
    std::vector<std::vector<double>> masks;
    for (int32_t r : {1, 3, 129}) {
        std::vector<double> mask(9);
        const double gain = 1.0 / (static_cast<double>(r * r) * 6.28);
        for (int i = 0; i < 9; i++) {
            const int32_t d2 = (i / 3 - 1) * (i / 3 - 1) + (i % 3 - 1) * (i % 3 - 1);
            mask[static_cast<size_t>(i)] = std::exp(static_cast<double>(-d2) / static_cast<double>(2 * r * r)) * gain;
        }
        masks.push_back(mask);
    }
    masks.push_back({0.3, -1.7, 2.1e-3, 1e10, -0.1, 0.7, 1.0 / 3.0, -2.5, 0.01});
    std::mt19937 gen(260);
    forEachFastLevel([&](const DspTable& t) {
        for (uint64_t count = 0; count <= 13; count++) {
            for (int kind = 0; kind < 3; kind++) {
                const uint64_t stride = 8 * count + 5;
                std::vector<uint8_t> strip(8 * stride);
                for (uint8_t& p : strip) {
                    p = kind == 0 ? static_cast<uint8_t>(gen()) : kind == 1 ? 77 : (gen() % 2 != 0 ? 255 : 0);
                }
                for (const std::vector<double>& mask : masks) {
                    SCOPED_TRACE(::testing::Message() << count << " blocks, kind " << kind);
                    std::vector<double> fastSums(count + 1, -1.0), fastSquares(count + 1, -1.0);
                    std::vector<double> plainSums(count + 1, -1.0), plainSquares(count + 1, -1.0);
                    t.blockResiduals8(strip.data(), stride, count, mask.data(), fastSums.data(), fastSquares.data());
                    blockResiduals8_c(strip.data(), stride, count, mask.data(), plainSums.data(), plainSquares.data());
                    for (uint64_t b = 0; b <= count; b++) {
                        ASSERT_EQ(std::bit_cast<uint64_t>(fastSums[b]), std::bit_cast<uint64_t>(plainSums[b])) << b;
                        ASSERT_EQ(std::bit_cast<uint64_t>(fastSquares[b]), std::bit_cast<uint64_t>(plainSquares[b])) << b;
                    }
                }
            }
        }
    });
}

}  // namespace
