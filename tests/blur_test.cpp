#include "blur.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "main.h"
#include "support/frames.h"

namespace {

using Fill = std::function<uint8_t(uint64_t x, uint64_t y)>;

class Blur : public ::testing::Test {
protected:
    void SetUp() override { Results = FrameResults{}; }
    void TearDown() override { Results = FrameResults{}; }
};

// Rows of 0 up to column 9, then 64, 128, 192 and 255 from column 13 on.
uint8_t risingRamp(uint64_t x) {
    if (x < 10) {
        return 0;
    }
    return x < 13 ? static_cast<uint8_t>(64 * (x - 9)) : 255;
}

TEST_F(Blur, WorkedFrames) {
    struct Case {
        const char* name;
        uint64_t w, h;
        Fill fill;
        double expected;
    };
    const Case cases[] = {
        {"uniform", 64, 64, [](uint64_t, uint64_t) { return uint8_t{90}; }, 0.0},
        {"sharp step at column 20", 64, 64, [](uint64_t x, uint64_t) { return uint8_t(x < 20 ? 0 : 255); }, 1.0},
        {"sharp step on a block edge", 64, 64, [](uint64_t x, uint64_t) { return uint8_t(x < 16 ? 0 : 255); }, 1.0},
        // The edge pixel is column 12: left width 3 (steps at 12, 11, 10), right width 1 (step at 13).
        {"rising ramp", 64, 64, [](uint64_t x, uint64_t) { return risingRamp(x); }, 4.0},
        {"falling ramp", 64, 64, [](uint64_t x, uint64_t) { return uint8_t(255 - risingRamp(x)); }, 4.0},
        // Edge pixel at column 21 (falling, left width 1); column 20 fails both local-maximum tests.
        {"single bright column", 64, 64, [](uint64_t x, uint64_t) { return uint8_t(x == 20 ? 255 : 0); }, 1.0},
        // A rise at column 20 followed by a fall: the next step sets the direction to falling,
        // so the width is the two falling steps to its right.
        {"peak then fall", 64, 64,
         [](uint64_t x, uint64_t) { return uint8_t(x < 20 ? 0 : x == 20 ? 100 : x == 21 ? 90 : 80); }, 2.0},
        // Rows 1 to 31 hold a sharp step (width 1), rows 32 to 62 a two-step edge 0, 128, 255
        // (width 2): 93 / 62.
        {"mixed widths", 64, 64,
         [](uint64_t x, uint64_t y) { return uint8_t(x < 20 ? 0 : (x == 20 && y >= 32) ? 128 : 255); }, 1.5},
        {"edges along rows only", 64, 64, [](uint64_t, uint64_t y) { return uint8_t(y < 20 ? 0 : 255); }, 0.0},
        // Edge pixels outside whole 16x16 blocks: columns from 64 and rows from 32 on, and a frame
        // with no whole block row at all.
        {"step beyond the last whole blocks", 75, 37, [](uint64_t x, uint64_t) { return uint8_t(x < 70 ? 0 : 255); },
         1.0},
        {"step in a frame lower than a block", 40, 10, [](uint64_t x, uint64_t) { return uint8_t(x < 30 ? 0 : 255); },
         1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedImage frame(c.w, c.h);
        fillWith(frame.get(), c.fill);
        Results.blur = -7.0;
        EXPECT_EQ(blur(frame.get()), 0);
        EXPECT_EQ(Results.blur, c.expected);
    }
}

TEST_F(Blur, FramesWithFewerThanThreeRowsOrColumnsGiveZero) {
    struct Size {
        uint64_t w, h;
    };
    for (const Size s : {Size{1, 64}, Size{2, 64}, Size{64, 1}, Size{64, 2}, Size{1, 1}, Size{2, 2}}) {
        SCOPED_TRACE(::testing::Message() << s.w << "x" << s.h);
        OwnedImage frame(s.w, s.h);
        fillRandom(frame.get(), 17);
        Results.blur = -7.0;
        EXPECT_EQ(blur(frame.get()), 0);
        EXPECT_EQ(Results.blur, 0.0);
    }
}

TEST_F(Blur, ScoreFallsWithBlurAndStaysAtZeroFarOut) {
    // Approximate figures of the score curve.
    EXPECT_NEAR(blurToMOS(0.0), 4.96, 0.005);
    EXPECT_NEAR(blurToMOS(1.0), 4.844, 0.0005);
    EXPECT_NEAR(blurToMOS(4.0), 3.21, 0.005);
    EXPECT_NEAR(blurToMOS(10.0), 0.92, 0.005);
    // Exactly the logistic of -1.5x + 2.87 raised to 0.14, times 5.
    const double e = std::exp(-1.5 * 1.0 + 2.87);
    EXPECT_EQ(blurToMOS(1.0), std::pow(e / (e + 1.0), 0.14) * 5.0);
    // exp underflows to 0 far out; for large negative x it overflows and inf / inf is NaN.
    EXPECT_EQ(blurToMOS(600.0), 0.0);
    EXPECT_EQ(blurToMOS(-1000.0), 0.0);
    volatile double zero = 0.0;
    EXPECT_EQ(blurToMOS(0.0 / zero), 0.0);
}

}  // namespace
