// The extra per-frame measures on small pictures whose answer is known.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "indicators/extraMeasures.h"

namespace {

struct Picture {
    uint64_t w;
    uint64_t h;
    std::vector<uint8_t> pixels;
    Image image() { return makeImage(w, h, pixels.data()); }
};

Picture picture(uint64_t w, uint64_t h, uint8_t (*pixel)(uint64_t x, uint64_t y)) {
    Picture p{w, h, std::vector<uint8_t>(w * h)};
    for (uint64_t y = 0; y < h; y++) {
        for (uint64_t x = 0; x < w; x++) {
            p.pixels[y * w + x] = pixel(x, y);
        }
    }
    return p;
}

TEST(ExtraMeasures, MeanLumaIsTheExactMean) {
    Picture p = picture(7, 5, [](uint64_t x, uint64_t y) { return static_cast<uint8_t>(x * 30 + y); });
    Image img = p.image();
    // x * 30 averages 90 over 0..6, y averages 2 over 0..4.
    EXPECT_DOUBLE_EQ(measureExtras(&img, nullptr)[EXTRA_MEAN_LUMA], 92.0);
}

// Woven fields of a moving edge comb every sample it crosses; the same edge moving in a progressive
// picture, thin lines (as far from one field as from the other), a still picture or none before do not.
TEST(ExtraMeasures, FieldCombIsTheShareOfMovingSamplesThatComb) {
    // The edge moved from x = 4 to x = 12; the odd lines show it later.
    // 160 lines: enough moving samples to be judged.
    Picture before = picture(64, 160, [](uint64_t x, uint64_t) { return static_cast<uint8_t>(x < 4 ? 40 : 200); });
    Picture woven = picture(64, 160, [](uint64_t x, uint64_t y) { return static_cast<uint8_t>(x < (y % 2 ? 12 : 4) ? 40 : 200); });
    Picture moved = picture(64, 160, [](uint64_t x, uint64_t) { return static_cast<uint8_t>(x < 12 ? 40 : 200); });
    // Single bright lines every third row, slanting: each stands out from both fields alike.
    Picture lines = picture(64, 160, [](uint64_t x, uint64_t y) {
        return static_cast<uint8_t>(((y + x / 3) % 3 == 0) ? 200 : 40);
    });
    Image b = before.image();
    Image w = woven.image();
    Image m = moved.image();
    Image l = lines.image();
    // Only the woven lines' samples between the two edges moved, and every one of them combs.
    EXPECT_DOUBLE_EQ(measureExtras(&w, &b)[EXTRA_FIELD_COMB], 1.0);
    EXPECT_EQ(measureExtras(&m, &b)[EXTRA_FIELD_COMB], 0.0);
    EXPECT_EQ(measureExtras(&l, &b)[EXTRA_FIELD_COMB], 0.0);
    EXPECT_TRUE(std::isnan(measureExtras(&w, &w)[EXTRA_FIELD_COMB]));  // nothing moved: not judged
    EXPECT_TRUE(std::isnan(measureExtras(&w, nullptr)[EXTRA_FIELD_COMB]));
    // The same edge over 128 lines: fewer than 128 samples moved, too few to judge.
    Picture shortBefore = picture(64, 128, [](uint64_t x, uint64_t) { return static_cast<uint8_t>(x < 4 ? 40 : 200); });
    Picture shortWoven = picture(64, 128, [](uint64_t x, uint64_t y) { return static_cast<uint8_t>(x < (y % 2 ? 12 : 4) ? 40 : 200); });
    Image sb = shortBefore.image();
    Image sw = shortWoven.image();
    EXPECT_TRUE(std::isnan(measureExtras(&sw, &sb)[EXTRA_FIELD_COMB]));
}

TEST(ExtraMeasures, GridStepsCompareTheEightPixelGridWithOtherOffsets) {
    // Flat 8x8 blocks of different levels: every step is on the grid.
    Picture blocks = picture(64, 32, [](uint64_t x, uint64_t y) { return static_cast<uint8_t>(((x / 8) * 37 + (y / 8) * 61) % 256); });
    // A ramp: the same step everywhere.
    Picture ramp = picture(64, 32, [](uint64_t x, uint64_t y) { return static_cast<uint8_t>((x + y) * 2); });
    Picture flat = picture(16, 16, [](uint64_t, uint64_t) { return static_cast<uint8_t>(90); });
    Image b = blocks.image();
    Image r = ramp.image();
    Image f = flat.image();
    EXPECT_TRUE(std::isnan(measureExtras(&b, nullptr)[EXTRA_GRID_STEPS]));  // no step off the grid
    EXPECT_DOUBLE_EQ(measureExtras(&r, nullptr)[EXTRA_GRID_STEPS], 1.0);
    EXPECT_TRUE(std::isnan(measureExtras(&f, nullptr)[EXTRA_GRID_STEPS]));
}

// The quarter of the sampled blocks (every other one of the 8x8 grid both ways) that changed least:
// the sampled blocks changed by 0 to 15 levels, the others not at all, which the measure never reads.
TEST(ExtraMeasures, StillChangeIsTheChangeOfTheStillestQuarterOfTheBlocks) {
    Picture before = picture(64, 64, [](uint64_t, uint64_t) { return static_cast<uint8_t>(100); });
    Picture after = picture(64, 64, [](uint64_t x, uint64_t y) {
        const uint64_t bx = x / 8;
        const uint64_t by = y / 8;
        return static_cast<uint8_t>(bx % 2 == 0 && by % 2 == 0 ? 100 + bx / 2 + 4 * (by / 2) : 100);
    });
    Image b = before.image();
    Image a = after.image();
    // Sampled changes 0..15: the 4th smallest of 16 is 3.
    EXPECT_DOUBLE_EQ(measureExtras(&a, &b)[EXTRA_STILL_CHANGE], 3.0);
    EXPECT_EQ(measureExtras(&b, &b)[EXTRA_STILL_CHANGE], 0.0);
    EXPECT_TRUE(std::isnan(measureExtras(&a, nullptr)[EXTRA_STILL_CHANGE]));
    Picture small = picture(7, 7, [](uint64_t, uint64_t) { return static_cast<uint8_t>(0); });
    Image s = small.image();
    EXPECT_TRUE(std::isnan(measureExtras(&s, &s)[EXTRA_STILL_CHANGE]));  // no whole block
}

// A grid of 9 x 9 whole blocks and partial ones past it: 5 x 5 sampled blocks, changed by 0 to 24
// levels, the 7th smallest (25 / 4 rounded up) ranks; the blocks not sampled and the partial ones,
// changed otherwise, are not read. Blocks changing by a mean of 32 levels or more read 2047 / 64.
TEST(ExtraMeasures, StillChangeRanksTheSampledBlocksOfAnOddGridAndStopsNear32) {
    Picture before = picture(75, 77, [](uint64_t, uint64_t) { return static_cast<uint8_t>(50); });
    Picture after = picture(75, 77, [](uint64_t x, uint64_t y) {
        const uint64_t bx = x / 8;
        const uint64_t by = y / 8;
        if (bx >= 9 || by >= 9) {
            return static_cast<uint8_t>(250);
        }
        return static_cast<uint8_t>(bx % 2 == 0 && by % 2 == 0 ? 50 + bx / 2 + 5 * (by / 2) : 49);
    });
    Picture far = picture(75, 77, [](uint64_t x, uint64_t) { return static_cast<uint8_t>(x % 3 == 0 ? 82 : 83); });
    Image b = before.image();
    Image a = after.image();
    Image f = far.image();
    EXPECT_EQ(measureExtras(&a, &b)[EXTRA_STILL_CHANGE], 6.0);
    EXPECT_EQ(measureExtras(&f, &b)[EXTRA_STILL_CHANGE], 2047.0 / 64.0);
}

}  // namespace
