// Blackout flag: spread of the 8x8 block means, partial blocks, frames without a whole block, and
// the minmax search under it.
#include "indicators/blackout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "support/frames.h"

namespace {

class Blackout : public ::testing::Test {
protected:
};

// A frame is flagged 1 while its largest and smallest block sums differ by less than 256, which
// over 64 pixels is a spread of means below 4.0. The cases close in on that limit from both sides.
TEST_F(Blackout, FlagsFramesByTheSpreadOfBlockMeans) {
    struct Case {
        const char* name;
        uint64_t w, h;
        std::function<void(OwnedImage&)> fill;
        uint8_t expected;
    };
    // The inner lambda runs long after this call has returned, so it must hold v by value.
    const auto flat = [](uint8_t v) { return [v](OwnedImage& f) { fillFlat(f.get(), v); }; };
    const std::vector<Case> cases = {
        {"flat 0", 64, 48, flat(0), 1},
        {"flat 128", 64, 48, flat(128), 1},
        {"flat 255", 1920, 1080, flat(255), 1},
        {"random 176x144", 176, 144, [](OwnedImage& f) { fillRandom(f.get(), 1); }, 0},
        {"checkerboard of 0 and 255: equal blocks", 64, 48, [](OwnedImage& f) { fillCheckerboard(f.get(), 0, 255); },
         1},
        {"grain of 100 to 103", 352, 288,
         [](OwnedImage& f) {
             fillRandom(f.get(), 2);
             // Each pixel is rewritten from its own random value, giving 100 to 103. Two block
             // sums can then differ by at most 64 * 3 = 192, whatever the seed.
             fillWith(f.get(), [&](uint64_t x, uint64_t y) { return static_cast<uint8_t>(100 + f.at(x, y) % 4); });
         },
         1},
        // One block sum 255 above the rest (spread 3.984375), then 256 (spread exactly 4.0).
        {"range 255: one white pixel on black", 64, 48, [](OwnedImage& f) { f.at(13, 21) = 255; }, 1},
        {"range 256", 64, 48,
         [](OwnedImage& f) {
             // Both pixels must share a block (columns 8 to 15, rows 16 to 23) for their levels to
             // add up to 256.
             f.at(13, 21) = 255;
             f.at(14, 21) = 1;
         },
         0},
        {"range 510: two white pixels in one block", 64, 48,
         [](OwnedImage& f) {
             // Opposite corners of one block, so both its first and last pixel have to be counted.
             f.at(8, 8) = 255;
             f.at(15, 15) = 255;
         },
         0},
        {"range 256 from a dark block", 64, 48,
         [](OwnedImage& f) {
             // Here the outlier is the minimum and sits in the last block: 64 * 9 - 64 * 5 = 256.
             fillFlat(f.get(), 9);
             for (uint64_t y = 40; y < 48; y++) {
                 for (uint64_t x = 56; x < 64; x++) f.at(x, y) = 5;
             }
         },
         0},
        // Columns 64..66 and rows 48..49 belong to no block.
        {"bright partial blocks only", 67, 50,
         [](OwnedImage& f) {
             // Counting the 255s in any block would break the tie between the whole blocks, all at
             // mean 20.
             fillWith(f.get(),
                      [](uint64_t x, uint64_t y) { return static_cast<uint8_t>(x >= 64 || y >= 48 ? 255 : 20); });
         },
         1},
        // One whole block, whatever the content.
        {"random 8x8", 8, 8, [](OwnedImage& f) { fillRandom(f.get(), 3); }, 1},
        {"random 15x15", 15, 15, [](OwnedImage& f) { fillRandom(f.get(), 4); }, 1},
        {"16x15, a dark and a bright block", 16, 15,
         [](OwnedImage& f) {
             // Width 16 holds two blocks and height 15 one row of them, with sums 0 and 64 * 255 =
             // 16320.
             fillWith(f.get(), [](uint64_t x, uint64_t) { return static_cast<uint8_t>(x < 8 ? 0 : 255); });
         },
         0},
        // No whole block: no two blocks differ.
        {"random 7x100", 7, 100, [](OwnedImage& f) { fillRandom(f.get(), 6); }, 1},
        {"random 100x7", 100, 7, [](OwnedImage& f) { fillRandom(f.get(), 7); }, 1},
        {"1x1", 1, 1, flat(200), 1},
        {"empty", 0, 0, flat(0), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases that set only one or two pixels need the new frame to start at 0.
        OwnedImage frame(c.w, c.h);
        c.fill(frame);
        EXPECT_EQ(blackout(frame.get()), c.expected);
    }
}

TEST(Minmax, SignedExtremes) {
    struct Case {
        const char* name;
        std::vector<int32_t> values;
        int32_t min, max;
    };
    // Compared as unsigned, the mixed-sign case would give 2 and -5 instead of -7 and 3.
    const std::vector<Case> cases = {
        {"one value", {42}, 42, 42},
        {"equal values", {-3, -3, -3}, -3, -3},
        {"negatives ordered as signed", {-5, 3, -7, 2}, -7, 3},
        {"extremes first and last", {INT32_MIN, 0, 1, INT32_MAX}, INT32_MIN, INT32_MAX},
        {"extremes last and first", {INT32_MAX, 5, -5, INT32_MIN}, INT32_MIN, INT32_MAX},
        {"block sums", {16320, 0, 255, 8160}, 0, 16320},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No case expects a minimum of 1 or a maximum of -1, so outputs left unwritten fail.
        int32_t lo = 1;
        int32_t hi = -1;
        minmax(c.values.data(), c.values.size(), &lo, &hi);
        EXPECT_EQ(lo, c.min);
        EXPECT_EQ(hi, c.max);
    }
}

TEST(MinmaxDeathTest, ZeroSizeFailsTheCheck) {
    int32_t value = 0;
    int32_t lo = 0;
    int32_t hi = 0;
    // The statement runs in a child process whose error output must match. This needs assertions
    // enabled in the build, and the pattern leaves only the line number free.
    EXPECT_DEATH(minmax(&value, 0, &lo, &hi), "blackout.cpp:[0-9]+: minmax: Assertion `size > 0' failed");
}

}  // namespace
