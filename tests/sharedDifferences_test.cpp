// Temporal activity and flickering from the frame's shared differences to the previous frame against
// each computing its own, at every level this CPU runs: the same value bits and the same block means.
// The shared passes taken together band by band against each taken on its own.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "indicators/flickering.h"
#include "indicators/temporalActivity.h"
#include "support/frames.h"
#include "tools/dsp.h"

namespace {

// Frame pairs: random samples against random ones, a frame against a few changed samples of itself
// (small sums and most blocks 0), and 0 against 255 (the largest differences).
void fillPair(Image* cur, Image* prev, int kind, uint32_t seed) {
    std::mt19937 gen(seed);
    const uint64_t n = cur->w * cur->h;
    for (uint64_t i = 0; i < n; i++) {
        cur->data[i] = kind == 2 ? 0 : static_cast<uint8_t>(gen());
        prev->data[i] = kind == 2 ? 255 : kind == 1 && gen() % 50 != 0 ? cur->data[i] : static_cast<uint8_t>(gen());
    }
}

// check(cur, prev, w, h) on each size with each kind of fillPair, under a trace naming them.
template <typename Sizes, typename Check>
void forEachPair(const Sizes& sizes, uint32_t seed, Check check) {
    for (const auto& size : sizes) {
        for (int kind = 0; kind < 3; kind++) {
            const uint64_t w = size[0];
            const uint64_t h = size[1];
            SCOPED_TRACE(::testing::Message() << w << "x" << h << " kind " << kind);
            OwnedImage cur(w, h);
            OwnedImage prev(w, h);
            fillPair(cur.get(), prev.get(), kind, seed++);
            check(cur.get(), prev.get(), w, h);
        }
    }
}

TEST(SharedDifferences, GiveTheSameValuesAsEachIndicatorAlone) {
    // Around the 8x8 blocks and the 16- and 32-column groups, with partial blocks right and below.
    const uint64_t sizes[][2] = {{0, 0}, {1, 1}, {7, 9}, {8, 8}, {9, 17}, {33, 40}, {65, 23}, {300, 200}, {1918, 1078}};
    for (DspLevel level : {DspLevel::C, DspLevel::SSE2, DspLevel::AVX2, DspLevel::AVX512}) {
        if (level > dspBestLevel()) {
            break;
        }
        SCOPED_TRACE(dspLevelName(level));
        const DspTable t = dspTableFor(level);
        forEachPair(sizes, 11, [&](Image* cur, Image* prev, uint64_t w, uint64_t h) {
            // The shared pass at this level, as frameDifferences does it with the active table.
            std::vector<uint32_t> sads((w / 8) * (h / 8) + 1, 7);
            uint64_t squares = 0;
            for (uint64_t y = 0; y < h; y += 8) {
                const uint64_t rows = std::min<uint64_t>(8, h - y);
                t.blockDiffs8(cur->data + y * w, prev->data + y * w, w, rows, rows == 8 ? w / 8 : 0,
                              sads.data() + (y / 8) * (w / 8), &squares);
            }
            Scratch scratch;
            const FrameDifferences active = frameDifferences(cur, prev, &scratch);
            ASSERT_EQ(active.squares, squares);
            ASSERT_EQ(std::memcmp(active.blockSads.data, sads.data(), (w / 8) * (h / 8) * sizeof(uint32_t)), 0);
            EXPECT_EQ(sads.back(), 7u);

            const RunParams run{w, h, 25.0};
            std::vector<unsigned char> ownCarry(flickerCarryBytes(run) + 8, 0xEE);
            std::vector<unsigned char> sharedCarry(flickerCarryBytes(run) + 8, 0xEE);
            const FrameInput own{cur, prev, &scratch, ownCarry.data()};
            FrameInput shared{cur, prev, &scratch, sharedCarry.data()};
            shared.differences = &active;
            EXPECT_EQ(std::bit_cast<uint64_t>(measureTemporalActivity(shared).value),
                      std::bit_cast<uint64_t>(measureTemporalActivity(own).value));
            measureFlickering(own);
            measureFlickering(shared);
            EXPECT_EQ(sharedCarry, ownCarry);
        });
    }
}

TEST(SharedStats, BandedPassGivesWhatEachPassGives) {
    // Around the 64-row bands and the 8x8 blocks, frames too small for row energies among them.
    const uint64_t sizes[][2] = {{0, 0}, {1, 1}, {2, 5}, {3, 3}, {7, 9}, {9, 17}, {33, 64},
                                 {65, 65}, {40, 129}, {17, 136}, {300, 200}, {1918, 1078}};
    forEachPair(sizes, 31, [&](Image* cur, Image* prev, uint64_t w, uint64_t h) {
        for (bool withPrevious : {false, true}) {
            Scratch banded;
            const SharedStats stats = sharedStats(cur, withPrevious ? prev : nullptr, &banded);
            Scratch alone;
            const BlockStats blocks = blockStats8(cur, &alone);
            const uint64_t cells = blocks.sums.w * blocks.sums.h;
            ASSERT_EQ(stats.blocks8.sums.w, blocks.sums.w);
            ASSERT_EQ(stats.blocks8.sums.h, blocks.sums.h);
            EXPECT_EQ(std::memcmp(stats.blocks8.sums.data, blocks.sums.data, cells * sizeof(int32_t)), 0);
            EXPECT_EQ(std::memcmp(stats.blocks8.squareSums.data, blocks.squareSums.data, cells * sizeof(int32_t)), 0);
            FrameEnergies energies{-1.0, -1, -1};
            ASSERT_EQ(stats.haveEnergies, frameEnergies(cur, &energies));
            if (stats.haveEnergies) {
                EXPECT_EQ(std::bit_cast<uint64_t>(stats.energies.sobel), std::bit_cast<uint64_t>(energies.sobel));
                EXPECT_EQ(stats.energies.roberts, energies.roberts);
                EXPECT_EQ(stats.energies.steps, energies.steps);
            }
            if (withPrevious) {
                const FrameDifferences differences = frameDifferences(cur, prev, &alone);
                EXPECT_EQ(stats.differences.squares, differences.squares);
                EXPECT_EQ(std::memcmp(stats.differences.blockSads.data, differences.blockSads.data,
                                      (w / 8) * (h / 8) * sizeof(int32_t)),
                          0);
            }
        }
    });
}

}  // namespace
