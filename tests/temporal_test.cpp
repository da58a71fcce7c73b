// Temporal activity, freezing and flickering. Freezing and flickering keep counters across calls,
// so each test first brings them to a known point and then drives a whole sequence.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "indicators/flickering.h"
#include "indicators/freezing.h"
#include "support/frames.h"
#include "indicators/temporalActivity.h"
#include "tools/definitions.h"

namespace {

// ---- temporal activity

TEST(TemporalActivity, WorkedPairs) {
    // temporalAct is the root of the summed squared differences, and temporalActivity divides that
    // by the root of the pixel count. One pixel off by 4 in a 2x2 frame gives sqrt(16) = 4 and
    // then 4 / sqrt(4) = 2.
    struct Case {
        const char* name;
        uint64_t w, h;
        std::vector<uint8_t> a, b;
        double act;       // temporalAct
        double activity;  // temporalActivity
    };
    const std::vector<Case> cases = {
        {"identical", 2, 2, {9, 200, 0, 255}, {9, 200, 0, 255}, 0.0, 0.0},
        {"one pixel differs by 4", 2, 2, {10, 10, 10, 10}, {10, 14, 10, 10}, 4.0, 2.0},
        {"every pixel differs by 255", 2, 2, {0, 255, 0, 255}, {255, 0, 255, 0}, 510.0, 255.0},
        {"every pixel differs by 1", 3, 1, {5, 0, 254}, {4, 1, 255}, std::sqrt(3.0), 1.0},
        {"one row of 3 and 4", 2, 1, {0, 0}, {3, 4}, 5.0, 5.0 / std::sqrt(2.0)},
    };
    // Taken by value so that data() yields writable pointers, which is what an Image holds. The
    // images borrow the vectors' storage and must not be passed to freeImage.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        const Image a = makeImage(c.w, c.h, c.a.data());
        const Image b = makeImage(c.w, c.h, c.b.data());
        EXPECT_EQ(temporalAct(&a, &b), c.act);
        EXPECT_EQ(temporalActivity(&a, &b), c.activity);
        // Squaring drops the sign of the differences, so swapping the frames must give the very
        // same value.
        EXPECT_EQ(temporalActivity(&b, &a), c.activity);
    }
}

// With no pixels the sum is 0, and normalising it divides 0 by the root of 0, which is NaN rather
// than 0.
TEST(TemporalActivity, EmptyImagesGiveZeroAndNaN) {
    for (auto [w, h] : {std::pair<uint64_t, uint64_t>{0, 0}, {0, 4}, {4, 0}}) {
        SCOPED_TRACE(::testing::Message() << w << "x" << h);
        OwnedImage a(w, h);
        OwnedImage b(w, h);
        EXPECT_EQ(temporalAct(a.get(), b.get()), 0.0);
        EXPECT_TRUE(std::isnan(temporalActivity(a.get(), b.get())));
    }
}

TEST(TemporalActivity, ExactSumOnRandomAndExtremeFrames) {
    struct Case {
        const char* name;
        uint64_t w, h;
        std::function<void(Image*, Image*)> fill;
    };
    // The 4096x2160 case sums 8847360 * 65025 = 575299584000, far beyond 32 bits, so it fails if
    // the sum is kept in a 32-bit integer. That is still below 2^53, so the conversion to double
    // is exact.
    const std::vector<Case> cases = {
        {"random 1920x1080", 1920, 1080,
         [](Image* a, Image* b) {
             fillRandom(a, 1);
             fillRandom(b, 2);
         }},
        {"random 17x5", 17, 5,
         [](Image* a, Image* b) {
             fillRandom(a, 3);
             fillRandom(b, 4);
         }},
        {"0 against 255, 4096x2160", 4096, 2160,
         [](Image* a, Image* b) {
             fillFlat(a, 0);
             fillFlat(b, 255);
         }},
        {"checkerboards in opposition", 33, 31,
         [](Image* a, Image* b) {
             fillCheckerboard(a, 0, 255);
             fillCheckerboard(b, 255, 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedImage a(c.w, c.h);
        OwnedImage b(c.w, c.h);
        c.fill(a.get(), b.get());
        uint64_t sum = 0;
        for (uint64_t i = 0; i < c.w * c.h; i++) {
            // Both samples are widened to signed 64 bits before subtracting, so a negative
            // difference keeps its value until it is squared.
            const int64_t d = int64_t{a.get()->data[i]} - int64_t{b.get()->data[i]};
            sum += static_cast<uint64_t>(d * d);
        }
        const double act = std::sqrt(static_cast<double>(sum));
        EXPECT_EQ(temporalAct(a.get(), b.get()), act);
        // The expected value is a quotient of two roots, not the root of a quotient: EXPECT_EQ
        // demands identical doubles, and the other order may round differently.
        EXPECT_EQ(temporalActivity(a.get(), b.get()), act / std::sqrt(static_cast<double>(c.w * c.h)));
    }
}

// ---- freezing

TEST(Freezing, SequencesOfCalls) {
    // One call: its two inputs and the flag expected back. Steps of a case share one state, so
    // their order matters.
    struct Step {
        uint8_t blackout;
        double act;
        uint8_t flag;
    };
    struct Case {
        const char* name;
        double fps;
        std::vector<Step> steps;
    };
    const double nan = std::nan("");
    // At 25 fps the third still pair in a row raises the flag. In the blackout and NaN cases the
    // third call clears a count of two, so the flag returns on the sixth call, after three new
    // still pairs. The last three cases fit a comparison of the count with fps / 10: even a count
    // of 0 reaches a limit of 0 or less, while a comparison with NaN is false.
    const std::vector<Case> cases = {
        {"fps 25: flag from the third still pair, off when moving",
         25.0,
         {{0, 0.0, 0}, {0, 0.0, 0}, {0, 0.0, 1}, {0, 0.0, 1}, {0, 5.0, 0}, {0, 0.0, 0}}},
        {"fps 25: a blackout pair resets the count",
         25.0,
         {{0, 0.0, 0}, {0, 0.0, 0}, {1, 0.0, 0}, {0, 0.0, 0}, {0, 0.0, 0}, {0, 0.0, 1}}},
        {"fps 25: NaN activity resets the count",
         25.0,
         {{0, 0.0, 0}, {0, 0.0, 0}, {0, nan, 0}, {0, 0.0, 0}, {0, 0.0, 0}, {0, 0.0, 1}}},
        {"fps 25: the smallest activity is movement", 25.0, {{0, 0.0, 0}, {0, 0.0, 0}, {0, 1e-300, 0}}},
        {"fps 10: one still pair is enough", 10.0, {{0, 0.0, 1}, {0, 0.0, 1}, {0, 3.0, 0}, {0, 0.0, 1}}},
        {"fps 0: every call flags, resets too", 0.0, {{0, 0.0, 1}, {0, 7.0, 1}, {1, 0.0, 1}, {0, nan, 1}}},
        {"fps negative: every call flags", -25.0, {{0, 9.0, 1}, {0, 0.0, 1}}},
        {"fps NaN: never flags", nan, {{0, 0.0, 0}, {0, 0.0, 0}, {0, 0.0, 0}, {0, 0.0, 0}, {0, 1.0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new state for each case keeps still pairs counted in one case from raising the flag
        // early in the next.
        FreezingState state;
        for (size_t i = 0; i < c.steps.size(); i++) {
            const Step& s = c.steps[i];
            EXPECT_EQ(freezing(&state, s.blackout, s.act, c.fps), s.flag) << "call " << i + 1;
        }
    }
}

TEST(Freezing, StillPairsNeededPerFrameRate) {
    struct Case {
        double fps;
        int needed;
    };
    // The needed count is fps / 10 rounded up: 24 gives 2.4 and so 3, 29.97 gives 2.997 and so 3,
    // while 50 gives exactly 5.
    const Case cases[] = {{24.0, 3}, {25.0, 3}, {29.97, 3}, {30.0, 3}, {50.0, 5}, {60.0, 6}, {20.0, 2}, {10.0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fps);
        FreezingState state;
        // Two calls past the needed count show that the flag stays raised while the picture
        // remains still.
        for (int call = 1; call <= c.needed + 2; call++) {
            EXPECT_EQ(freezing(&state, 0, 0.0, c.fps), call >= c.needed ? 1 : 0) << "call " << call;
        }
    }
}

// ---- flickering

constexpr int PERIOD = 8;

// Drives one period on a w x h frame; differs(call, block) says whether block index
// by * (w / 8) + bx changes between the frames of that call (1-based), by one pixel of one level.
// Returns the eight results.
std::vector<double> runPeriod(uint64_t w, uint64_t h, Image* counts, Image* states,
                              const std::function<bool(int, uint64_t)>& differs) {
    // counts and states must have (w / 8) x (h / 8) elements. They belong to the caller, who can
    // inspect them afterwards; the two frames live just for this period.
    OwnedImage prev(w, h);
    OwnedImage cur(w, h);
    fillRandom(prev.get(), 77);
    // May be 0 for a frame narrower than 8. The block loop then has no passes, since counts is
    // empty too, so the modulo and division by cw are not reached.
    const uint64_t cw = w / 8;
    std::vector<double> out;
    // A fresh period on the caller's buffers.
    FlickerState state{*counts, *states, 0};
    // Calls are counted from 1 to match the numbering that differs() expects. The state is built
    // once, outside the loop, because flickering() carries its progress from call to call.
    for (int call = 1; call <= PERIOD; call++) {
        // Starting from an exact copy means that the blocks picked by differs() are the sole
        // difference between the two frames of this call.
        std::copy(prev.get()->data, prev.get()->data + w * h, cur.get()->data);
        for (uint64_t k = 0; k < counts->w * counts->h; k++) {
            if (differs(call, k)) {
                // The bottom-right pixel of the block moves by one level.
                uint8_t& p = cur.at((k % cw) * 8 + 7, (k / cw) * 8 + 7);
                // At 255 the pixel steps down, because adding 1 would wrap to 0 and make a
                // difference of 255. One level in 64 pixels gives the block a mean of 1/64 =
                // 0.015625.
                p = static_cast<uint8_t>(p < 255 ? p + 1 : p - 1);
            }
        }
        out.push_back(flickering(cur.get(), prev.get(), &state));
        // Exchanges the image structs, and with them the buffer pointers, not the pixels. This
        // call's current frame becomes the next call's previous one, and each wrapper still owns
        // exactly one buffer to release.
        std::swap(*prev.get(), *cur.get());
    }
    return out;
}

// Follows whole periods from block changes to the final measure. A block scores one change when it
// starts differing and one when it stops, so differing on the odd calls scores 8 in a period.
TEST(Flickering, PeriodMeasures) {
    struct Case {
        const char* name;
        uint64_t w, h;
        std::function<bool(int, uint64_t)> differs;
        double expected;
    };
    const auto odd = [](int call) { return call % 2 == 1; };
    // The measure is the sum of the 11 highest counts over 11 * 8 = 88. Constant difference scores
    // one change per block, hence 11 / 88. The test k % 80 == 3 picks blocks 3, 83, 163, 243 and
    // 323, hence 5 * 8 = 40. A change on call 1 that ends on call 2 scores two per block, hence
    // 22. Twelve toggling blocks already fill the top 11, so the result is 1.
    const std::vector<Case> cases = {
        // 176x144: 22 x 18 = 396 blocks, the 11 most active averaged over 88.
        {"still", 176, 144, [](int, uint64_t) { return false; }, 0.0},
        {"every block toggles", 176, 144, [&](int call, uint64_t) { return odd(call); }, 1.0},
        {"every block always differs", 176, 144, [](int, uint64_t) { return true; }, 11.0 / 88.0},
        {"twelve blocks toggle", 176, 144, [&](int call, uint64_t k) { return k < 12 && odd(call); }, 1.0},
        {"five blocks toggle", 176, 144, [&](int call, uint64_t k) { return k % 80 == 3 && odd(call); }, 40.0 / 88.0},
        {"changes on calls 1 and 2 only", 176, 144, [](int call, uint64_t) { return call == 1; }, 22.0 / 88.0},
        // 34 blocks: one block averaged; 17 x 2 blocks.
        {"34 blocks toggle", 136, 16, [&](int call, uint64_t) { return odd(call); }, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
            OwnedImage counts(c.w / 8, c.h / 8);
        OwnedImage states(c.w / 8, c.h / 8);
        const std::vector<double> out = runPeriod(c.w, c.h, counts.get(), states.get(), c.differs);
        // Until the period is complete the result is the marker -1, which cannot be confused with
        // a measure between 0 and 1.
        for (int i = 0; i < PERIOD - 1; i++) {
            EXPECT_EQ(out[i], -1.0) << "call " << i + 1;
        }
        EXPECT_EQ(out[PERIOD - 1], c.expected);
        // The period ends with every block still and uncounted.
        for (uint64_t k = 0; k < (c.w / 8) * (c.h / 8); k++) {
            // ASSERT ends the test at the first bad block instead of reporting up to 396 failures.
            ASSERT_EQ(counts.get()->data[k], 0) << "block " << k;
            ASSERT_EQ(states.get()->data[k], 0) << "block " << k;
        }
    }
}

TEST(Flickering, NewPeriodStartsFromStill) {
    // A block that keeps differing counts one change in each period, since the states are cleared.
    OwnedImage counts(22, 18);
    OwnedImage states(22, 18);
    // The buffers outlive the loop on purpose. Had a block been left marked as changing, its
    // constant difference would be no new change in the second period, and the measure would drop
    // from 11 / 88 to 0.
    for (int period = 0; period < 3; period++) {
        SCOPED_TRACE(period);
        const std::vector<double> out =
            runPeriod(176, 144, counts.get(), states.get(), [](int, uint64_t) { return true; });
        EXPECT_EQ(out[PERIOD - 1], 11.0 / 88.0);
        EXPECT_EQ(out[0], -1.0);
    }
}

TEST(Flickering, TooFewBlocksGiveNaN) {
    struct Case {
        const char* name;
        uint64_t w, h;
    };
    // 33 blocks make 0.99 of a block (k = 0); narrower or lower than 8 has none.
    const Case cases[] = {{"33 blocks", 88, 24}, {"7 wide", 7, 100}, {"7 high", 100, 7}, {"empty", 0, 0}};
    // The share of blocks averaged is 3 percent, rounded down: 34 blocks give 1.02 and so one
    // block, 33 give 0.99 and so none. Averaging over no blocks is 0 / 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
            // Integer division gives 88x24 an 11 x 3 grid, while a side of 7 gives 0 and so an
            // empty grid.
            OwnedImage counts(c.w / 8, c.h / 8);
        OwnedImage states(c.w / 8, c.h / 8);
        const std::vector<double> out =
            runPeriod(c.w, c.h, counts.get(), states.get(), [](int, uint64_t) { return true; });
        // The shortage of blocks shows up in the last call alone; the call before it still returns
        // the marker.
        EXPECT_EQ(out[PERIOD - 2], -1.0);
        EXPECT_TRUE(std::isnan(out[PERIOD - 1]));
    }
}

TEST(Flickering, PixelsOutsideTheBlockGridAreIgnored) {
    // 183 x 150 has the 22 x 18 grid of 176 x 144; the extra columns and rows change every call.
    OwnedImage counts(22, 18);
    OwnedImage states(22, 18);
    // 183 / 8 = 22 and 150 / 8 = 18, leaving 7 columns and 6 rows that belong to no whole block.
    OwnedImage a(183, 150);
    OwnedImage b(183, 150);
    fillFlat(a.get(), 40);
    // Inside the grid both frames hold 40, so a block reaching into the margin would be the one
    // way to see a difference.
    fillWith(b.get(), [](uint64_t x, uint64_t y) { return static_cast<uint8_t>(x >= 176 || y >= 144 ? 200 : 40); });
    double last = 0.0;
    FlickerState state{*counts.get(), *states.get(), 0};
    for (int call = 1; call <= PERIOD; call++) {
        // The frames trade places each call, so the current frame of one call is the previous
        // frame of the next, as in a real sequence.
        last = flickering(call % 2 ? a.get() : b.get(), call % 2 ? b.get() : a.get(), &state);
        // The eighth call clears the states, so a block wrongly marked as changing could be seen
        // only before it.
        if (call < PERIOD) {
            EXPECT_EQ(last, -1.0);
            for (uint64_t k = 0; k < 22 * 18; k++) {
                ASSERT_EQ(states.get()->data[k], 0) << "block " << k;
            }
        }
    }
    EXPECT_EQ(last, 0.0);
}

TEST(CalculateFlickering, StateMachineAndBlockMeans) {
    // Four 8x8 blocks in a row. Each case: the starting state and count of each block and the
    // difference of every pixel of each block; then the expected mean, state and count.
    struct Case {
        const char* name;
        uint8_t state[4], count[4];
        uint8_t diff[4];
        double mean[4];
        uint8_t newState[4], newCount[4];
    };
    // A still block starts changing at a mean of 1 and its count rises, as from 3 to 4. A changing
    // block stops at a mean of 0 and this counts too, as from 5 to 6; while it keeps differing its
    // count stays put. In the wrap case, starting and stopping both take 255 to 0.
    const Case cases[] = {
        {"still blocks",
         {0, 0, 0, 0},
         {0, 3, 0, 0},
         {0, 1, 255, 0},
         {0.0, 1.0, 255.0, 0.0},
         {0, 1, 1, 0},
         {0, 4, 1, 0}},
        {"changing blocks", {1, 1, 1, 1}, {2, 0, 5, 0}, {0, 1, 0, 9}, {0.0, 1.0, 0.0, 9.0}, {0, 1, 0, 1}, {3, 0, 6, 0}},
        {"counts wrap at 8 bits",
         {0, 1, 0, 1},
         {255, 255, 0, 0},
         {1, 0, 0, 0},
         {1.0, 0.0, 0.0, 0.0},
         {1, 0, 0, 0},
         {0, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedImage prev(32, 8);
        OwnedImage cur(32, 8);
        // Previous pixels leave room for the difference: cur = prev + diff.
        fillRandom(prev.get(), 9);
        // Reducing modulo 256 - diff keeps the later sum within 8 bits. A difference of 9 limits
        // the previous pixel to 246, so the sum is at most 255; a difference of 255 forces it to
        // 0.
        fillWith(prev.get(),
                 [&](uint64_t x, uint64_t y) { return static_cast<uint8_t>(prev.at(x, y) % (256 - c.diff[x / 8])); });
        fillWith(cur.get(),
                 [&](uint64_t x, uint64_t y) { return static_cast<uint8_t>(prev.at(x, y) + c.diff[x / 8]); });
        OwnedImage counts(4, 1);
        OwnedImage states(4, 1);
        // Seeded before the call, because calculateFlickering reads the old states and counts and
        // overwrites them in place.
        for (int k = 0; k < 4; k++) {
            counts.get()->data[k] = c.count[k];
            states.get()->data[k] = c.state[k];
        }
        ImageDouble values = callocImageDouble(4, 1);
        calculateFlickering(cur.get(), prev.get(), counts.get(), states.get(), &values, 8, 0.0111);
        for (int k = 0; k < 4; k++) {
            // Every pixel of a block differs by the same amount, so the mean is that amount
            // exactly and needs no tolerance.
            EXPECT_EQ(values.data[k], c.mean[k]) << "block " << k;
            EXPECT_EQ(states.get()->data[k], c.newState[k]) << "block " << k;
            EXPECT_EQ(counts.get()->data[k], c.newCount[k]) << "block " << k;
        }
        freeImageDouble(&values);
    }
}

TEST(CalculateFlickering, MeansBelowThresholdOrNaNLeaveStatesAlone) {
    // One pixel of one level in a 16x16 block is a mean of 1/256, below 0.0111: a still block
    // stays still and a changing one keeps changing. A block size of 0 gives 0 / 0 means.
    struct Case {
        const char* name;
        int32_t bs;
        double mean;
    };
    const Case cases[] = {{"16x16 block, one pixel off", 16, 1.0 / 256.0}, {"zero block size", 0, std::nan("")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both frames start zero-filled, so the two pixels set below are the whole difference, one
        // in each 16x16 block.
        OwnedImage prev(32, 16);
        OwnedImage cur(32, 16);
        cur.at(0, 0) = 1;
        cur.at(16, 0) = 1;
        OwnedImage counts(2, 1);
        OwnedImage states(2, 1);
        // Block 0 starts still and block 1 changing, which is why the expected state below is
        // simply the block index k.
        states.get()->data[1] = 1;
        ImageDouble values = callocImageDouble(2, 1);
        calculateFlickering(cur.get(), prev.get(), counts.get(), states.get(), &values, c.bs, 0.0111);
        for (int k = 0; k < 2; k++) {
            // NaN is unequal even to itself, so EXPECT_EQ would fail on the right answer.
            if (std::isnan(c.mean)) {
                EXPECT_TRUE(std::isnan(values.data[k]));
            } else {
                EXPECT_EQ(values.data[k], c.mean);
            }
            EXPECT_EQ(states.get()->data[k], k) << "block " << k;
            EXPECT_EQ(counts.get()->data[k], 0) << "block " << k;
        }
        freeImageDouble(&values);
    }
}

TEST(CalculateFlickering, MeanEqualToTheThresholdStartsAChange) {
    // Two still 8x8 blocks: two pixels of block 0 and one of block 1 differ by one level, means
    // 2/64 and 1/64. A still block changes from a mean equal to the threshold on.
    struct Case {
        const char* name;
        double threshold;
        uint8_t newState[2];
    };
    // 2/64 and 1/64 are exact in binary, so equality with the threshold is a real tie and not a
    // rounding accident. nextafter gives the closest double above 2/64, enough to keep both blocks
    // still.
    const Case cases[] = {
        {"threshold 2/64", 0.03125, {1, 0}},
        {"threshold 1/64", 0.015625, {1, 1}},
        {"threshold just above 2/64", std::nextafter(0.03125, 1.0), {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedImage prev(16, 8);
        OwnedImage cur(16, 8);
        // Opposite corners of block 0 show that its sum covers the full 8x8 area; x = 12 falls in
        // block 1.
        cur.at(0, 0) = 1;
        cur.at(7, 7) = 1;
        cur.at(12, 3) = 1;
        OwnedImage counts(2, 1);
        OwnedImage states(2, 1);
        ImageDouble values = callocImageDouble(2, 1);
        calculateFlickering(cur.get(), prev.get(), counts.get(), states.get(), &values, 8, c.threshold);
        EXPECT_EQ(values.data[0], 0.03125);
        EXPECT_EQ(values.data[1], 0.015625);
        for (int k = 0; k < 2; k++) {
            EXPECT_EQ(states.get()->data[k], c.newState[k]) << "block " << k;
            // From a still start with a count of 0, a block that begins to change has both state 1
            // and count 1, so one array serves both checks.
            EXPECT_EQ(counts.get()->data[k], c.newState[k]) << "block " << k;
        }
        freeImageDouble(&values);
    }
}

TEST(CompareElements, OrdersCountsFromLargestToSmallest) {
    uint8_t counts[] = {3, 0, 255, 7, 7, 1, 128};
    // Elements are one byte each, so sizeof counts is also their number.
    std::qsort(counts, sizeof counts, 1, compareElements);
    const uint8_t expected[] = {255, 128, 7, 7, 3, 1, 0};
    for (size_t i = 0; i < sizeof counts; i++) {
        EXPECT_EQ(counts[i], expected[i]) << "index " << i;
    }
    const uint8_t a = 2;
    const uint8_t b = 200;
    // The comparator returns second minus first, which sorts in descending order. The difference
    // must be taken as int: 2 - 200 = -198 does not fit in 8 signed bits.
    EXPECT_EQ(compareElements(&a, &b), 198);
    EXPECT_EQ(compareElements(&b, &a), -198);
    EXPECT_EQ(compareElements(&a, &a), 0);
}

}  // namespace
