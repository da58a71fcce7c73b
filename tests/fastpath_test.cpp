// The row-by-row blur, block loss, spatialAct and slice against the plain loops they replace, and the
// indicators that share a frame's 8x8 block statistics or row energy totals against computing their
// own: the same bits on seeded random frames and edge fills, at sizes around the block and region
// multiples.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "indicators/blackout.h"
#include "indicators/blockLoss.h"
#include "indicators/blur.h"
#include "indicators/exposure.h"
#include "indicators/noise.h"
#include "indicators/slice.h"
#include "indicators/spatialActivity.h"
#include "support/frames.h"

namespace {

// Deterministic pseudo-random byte of (x, y, seed).
uint8_t hashByte(uint64_t x, uint64_t y, uint32_t seed) {
    uint64_t z = (x * 0x9E3779B97F4A7C15ull) ^ (y * 0xC2B2AE3D27D4EB4Full) ^ (uint64_t{seed} << 17);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<uint8_t>(z >> 56);
}

struct Fill {
    const char* name;
    void (*apply)(Image* img, uint32_t seed);
    bool fullHd = false;  // also run once at 1920x1080
};

// A step every 23 columns whose ramp widens from 1 to 6 steps down the frame, on a seeded level.
uint8_t softEdge(uint64_t x, uint64_t y, uint32_t seed) {
    const uint64_t p = x % 23;
    const uint64_t width = 1 + (y / 7) % 6;
    const int low = 20 + seed % 50;
    const int high = 230 - (seed / 50) % 50;
    const int v = p < 10 ? low : p >= 10 + width ? high : low + static_cast<int>((p - 9) * (high - low) / (width + 1));
    return static_cast<uint8_t>((x / 23) % 2 ? v : 255 - v);
}

const Fill FILLS[] = {
    {"random", [](Image* img, uint32_t seed) { fillRandom(img, seed); }, true},
    {"all 0", [](Image* img, uint32_t) { fillFlat(img, 0); }},
    {"all 255", [](Image* img, uint32_t) { fillFlat(img, 255); }},
    {"columns 0/255",
     [](Image* img, uint32_t) { fillWith(img, [](uint64_t x, uint64_t) { return uint8_t(x % 2 ? 255 : 0); }); }},
    {"rows 0/255",
     [](Image* img, uint32_t) { fillWith(img, [](uint64_t, uint64_t y) { return uint8_t(y % 2 ? 255 : 0); }); }},
    {"checkerboard 0/255", [](Image* img, uint32_t) { fillCheckerboard(img, 0, 255); }},
    {"ramp across", [](Image* img, uint32_t) { fillWith(img, [](uint64_t x, uint64_t) { return uint8_t(x * 3); }); }},
    {"ramp down", [](Image* img, uint32_t) { fillWith(img, [](uint64_t, uint64_t y) { return uint8_t(y * 5); }); }},
    {"diagonal ramp",
     [](Image* img, uint32_t) { fillWith(img, [](uint64_t x, uint64_t y) { return uint8_t(x + 2 * y); }); }},
    {"soft edges",
     [](Image* img, uint32_t seed) { fillWith(img, [seed](uint64_t x, uint64_t y) { return softEdge(x, y, seed); }); },
     true},
    // 16x16 blocks of seeded levels: sharp edges on the block grid.
    {"blocks",
     [](Image* img, uint32_t seed) {
         fillWith(img, [seed](uint64_t x, uint64_t y) { return hashByte(x / 16, y / 16, seed); });
     }},
    // Blocks with a little noise: many weak edge pixels with runs of every length.
    {"noisy blocks",
     [](Image* img, uint32_t seed) {
         fillWith(img, [seed](uint64_t x, uint64_t y) {
             return uint8_t(hashByte(x / 16, y / 16, seed) / 2 + 60 + hashByte(x, y, seed + 1) % 4);
         });
     },
     true},
    // A flat frame with a few random spikes: a low threshold and isolated edge pixels.
    {"sparse spikes",
     [](Image* img, uint32_t seed) {
         fillWith(img, [seed](uint64_t x, uint64_t y) {
             return hashByte(x, y, seed) < 6 ? hashByte(y, x, seed + 7) : uint8_t{128};
         });
     }},
};

uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }

// Runs fn(frame) for every fill (or only the full-HD ones) on a w x h frame, with a trace naming
// fill, size and seed.
template <typename Fn>
void forEachFill(uint64_t w, uint64_t h, Fn fn, bool fullHdOnly = false) {
    for (const Fill& fill : FILLS) {
        if (fullHdOnly && !fill.fullHd) {
            continue;
        }
        const uint32_t seed = static_cast<uint32_t>(w * 7919 + h * 104729 + 1);
        SCOPED_TRACE(::testing::Message() << fill.name << " " << w << "x" << h << " seed " << seed);
        OwnedImage frame(w, h);
        fill.apply(frame.get(), seed);
        fn(frame.get());
    }
}

class FastPath : public ::testing::Test {};

// Returns whether the value was non-zero, so a table can show that it reached the edge scan.
bool expectSameBlur(const Image* frame) {
    const double expected = blurPlain(frame);
    const double value = blur(frame);
    EXPECT_EQ(bits(value), bits(expected)) << value << " vs " << expected;
    FrameEnergies energies;
    if (frameEnergies(frame, &energies)) {
        EXPECT_EQ(bits(blur(frame, nullptr, &energies)), bits(expected));
    }
    return expected != 0.0;
}

bool expectSameBlockLoss(const Image* frame) {
    const double expected = blockLossPlain(frame);
    const double value = blockLoss(frame);
    EXPECT_EQ(bits(value), bits(expected)) << value << " vs " << expected;
    FrameEnergies energies;
    if (frameEnergies(frame, &energies)) {
        EXPECT_EQ(bits(blockLoss(frame, nullptr, &energies)), bits(expected));
    }
    return expected > 0.0;
}

bool expectSameSpatialAct(const Image* frame) {
    const double expected = spatialActPlain(frame);
    const double value = spatialAct(frame);
    EXPECT_EQ(bits(value), bits(expected)) << value << " vs " << expected;
    FrameEnergies energies;
    if (frameEnergies(frame, &energies)) {
        EXPECT_EQ(bits(spatialActivity(frame, &energies)), bits(spatialActivity(frame)));
    }
    return expected != 0.0;
}

// Returns whether the frame was measured with a value other than the 0, 1, infinity and NaN of the
// flat, one-way and never-repeating fills.
bool expectSameSlice(const Image* frame) {
    const Measured expected = slicePlain(frame);
    const Measured value = slice(frame);
    EXPECT_EQ(value.status, expected.status);
    EXPECT_EQ(bits(value.value), bits(expected.value)) << value.value << " vs " << expected.value;
    return expected.status == Measured::Status::Value && std::isfinite(expected.value) && expected.value != 0.0 &&
           expected.value != 1.0;
}

// Around 1, the 16-sample blocks, the 16-column groups of the fast loops and 256.
const uint64_t SMALL_SIZES[] = {0, 1, 2, 3, 4, 15, 16, 17, 18, 19, 31, 32, 33, 255, 256, 257};

TEST_F(FastPath, BlurMatchesThePlainLoop) {
    int nonZero = 0;
    for (uint64_t w : SMALL_SIZES) {
        for (uint64_t h : SMALL_SIZES) {
            forEachFill(w, h, [&](const Image* f) { nonZero += expectSameBlur(f) ? 1 : 0; });
        }
    }
    // Widths around the 32-column groups and the 64-column words in which the scan reads its mask.
    for (uint64_t w : {47, 48, 49, 63, 64, 65, 66, 95, 97, 127, 128, 129}) {
        for (uint64_t h : {3, 17, 40}) {
            forEachFill(w, h, [&](const Image* f) { nonZero += expectSameBlur(f) ? 1 : 0; });
        }
    }
    forEachFill(300, 300, [&](const Image* f) { nonZero += expectSameBlur(f) ? 1 : 0; });
    // The fills reach the edge scan, not only frames whose threshold no step passes.
    EXPECT_GT(nonZero, 100);
}

TEST_F(FastPath, BlurMatchesThePlainLoopOnWideEdges) {
    // Rows rising (or falling) one level a column for `run` columns on both sides of a step of 60, so
    // the edge's widths run past the bytes around it that the scan looks at first, at every phase
    // of the step within a byte and across the 64-column words.
    for (uint64_t run : {20, 30, 45, 70, 90}) {
        for (uint64_t start = 0; start < 80; start += 7) {
            for (bool falling : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "run " << run << ", start " << start << ", falling " << falling);
                OwnedImage frame(300, 6);
                for (uint64_t y = 0; y < 6; y++) {
                    for (uint64_t x = 0; x < 300; x++) {
                        const uint64_t along = x < start ? 0 : std::min(x - start, 2 * run);
                        const uint64_t level = along + (along > run ? 60 : 0);
                        frame.get()->data[y * 300 + x] = static_cast<uint8_t>(falling ? 255 - level : level);
                    }
                }
                EXPECT_TRUE(expectSameBlur(frame.get()));
            }
        }
    }
}

TEST_F(FastPath, SpatialActMatchesThePlainLoop) {
    int nonZero = 0;
    for (uint64_t w : SMALL_SIZES) {
        for (uint64_t h : SMALL_SIZES) {
            forEachFill(w, h, [&](const Image* f) { nonZero += expectSameSpatialAct(f) ? 1 : 0; });
        }
    }
    forEachFill(300, 300, [&](const Image* f) { nonZero += expectSameSpatialAct(f) ? 1 : 0; });
    EXPECT_GT(nonZero, 100);
}

TEST_F(FastPath, BlockLossMatchesThePlainLoop) {
    // Below, at and above one and two regions and the 16-sample boundaries.
    const uint64_t widths[] = {1, 255, 256, 257, 271, 272, 273, 300, 511, 512, 513};
    const uint64_t heights[] = {255, 256, 257, 272, 273, 513};
    int measured = 0;
    for (uint64_t w : widths) {
        for (uint64_t h : heights) {
            forEachFill(w, h, [&](const Image* f) { measured += expectSameBlockLoss(f) ? 1 : 0; });
        }
    }
    // Some fills give long runs on the boundaries, so the counts are compared too.
    EXPECT_GT(measured, 10);
}

TEST_F(FastPath, SliceMatchesThePlainLoop) {
    // Around the 16-column distance and the 16-sample vectors (no tail, short and long tails), and past
    // 4080 columns, where the byte lanes of one comparison row are added up more than once.
    const uint64_t widths[] = {0, 1, 15, 16, 17, 18, 31, 32, 33, 47, 48, 255, 256, 257, 4095, 4096, 4097, 4112, 4113};
    // Around the 48-row minimum and the strip multiples, with and without leftover rows.
    const uint64_t heights[] = {0, 1, 47, 48, 49, 63, 64, 65, 79, 80, 100};
    int measuredNonTrivial = 0;
    for (uint64_t w : widths) {
        for (uint64_t h : heights) {
            forEachFill(w, h, [&](const Image* f) { measuredNonTrivial += expectSameSlice(f) ? 1 : 0; });
        }
    }
    EXPECT_GT(measuredNonTrivial, 100);
}

// Noise, blackout and exposure from the frame's shared 8x8 block statistics against each
// computing its own; returns whether noise found a level (so the comparison reached its filter).
bool expectSameFromSharedBlocks(const Image* frame) {
    Scratch shared;
    const BlockStats blocks8 = blockStats8(frame, &shared);
    const Measured own = noise(frame);
    const Measured fromShared = noise(frame, nullptr, &blocks8);
    EXPECT_EQ(fromShared.status, own.status);
    EXPECT_EQ(bits(fromShared.value), bits(own.value));
    EXPECT_EQ(blackout(frame, nullptr, &blocks8), blackout(frame));
    EXPECT_EQ(bits(exposure(frame, &blocks8)), bits(exposure(frame)));
    return own.status == Measured::Status::Value;
}

TEST_F(FastPath, SharedBlockStatisticsGiveTheSameValues) {
    // Around the 8- and 16-sample blocks, where the 8x8 grid has an odd column or row the 16x16
    // grid leaves out.
    const uint64_t sizes[] = {0, 1, 7, 8, 9, 15, 16, 17, 23, 24, 25, 33, 40, 47, 300};
    int noiseMeasured = 0;
    for (uint64_t w : sizes) {
        for (uint64_t h : sizes) {
            forEachFill(w, h, [&](const Image* f) { noiseMeasured += expectSameFromSharedBlocks(f) ? 1 : 0; });
        }
    }
    forEachFill(1920, 1080, [&](const Image* f) { noiseMeasured += expectSameFromSharedBlocks(f) ? 1 : 0; }, true);
    EXPECT_GT(noiseMeasured, 100);
}

TEST_F(FastPath, FullHdFramesMatchThePlainLoops) {
    forEachFill(
        1920, 1080,
        [](const Image* f) {
            expectSameBlur(f);
            expectSameBlockLoss(f);
            expectSameSpatialAct(f);
            expectSameSlice(f);
        },
        true);
}

TEST(FastPathDeathTest, FramesOfMoreThan32BitColumnsFailTheSizeCheck) {
    // Only the low 32 bits of the width fit the work images; such a frame stops at the size check
    // before a sample is read, so a small buffer stands in for it.
    uint8_t samples[16] = {};
    const Image forBlur = makeImage((uint64_t{1} << 32) + 3, 3, samples);
    const Image forBlockLoss = makeImage((uint64_t{1} << 32) + 256, 256, samples);
    const std::string condition = ": Assertion `src->h == destX->h && src->w == destX->w' failed";
    EXPECT_DEATH(blurPlain(&forBlur), "gradient" + condition);
    EXPECT_DEATH(blur(&forBlur), "gradient" + condition);
    EXPECT_DEATH(blockLoss(&forBlockLoss), "roberts" + condition);
}

}  // namespace
