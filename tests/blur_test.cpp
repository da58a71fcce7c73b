#include "indicators/blur.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "support/frames.h"

namespace {

using Fill = std::function<uint8_t(uint64_t x, uint64_t y)>;

class Blur : public ::testing::Test {
protected:
};

// Rows of 0 up to column 9, then 64, 128, 192 and 255 from column 13 on.
uint8_t risingRamp(uint64_t x) {
    if (x < 10) {
        return 0;
    }
    return x < 13 ? static_cast<uint8_t>(64 * (x - 9)) : 255;
}

// A row profile: level 0 from column 0, then each piece's level from its column on.
struct Piece {
    uint64_t from;
    uint8_t level;
};

uint8_t levelAt(const std::vector<Piece>& pieces, uint64_t x) {
    uint8_t level = 0;
    for (const Piece& p : pieces) {
        if (x >= p.from) {
            level = p.level;
        }
    }
    return level;
}

// Every row the same profile: gy is 0 from row 1 on.
Fill columns(std::vector<Piece> pieces) {
    return [pieces](uint64_t x, uint64_t) { return levelAt(pieces, x); };
}

// Steps 200 -> 190 -> 180 at columns 18 and 19, a fall of 100 at column 20 and a rise of 100 at
// column 21: g2 is 100, 100, 10000, 10000 there. Column 21 is a rising edge of width 1 (the step
// at 20 falls). Column 20 has an equal right neighbour, so only the vertical test can take it; as
// a falling edge it counts the three falling steps at 20, 19 and 18 and none to its right.
const std::vector<Piece> DIP = {{0, 200}, {18, 190}, {19, 180}, {20, 80}, {21, 180}};

// Rows 0 to 7 flat at `upper`; row 8 reads 0, then 100 at column 20 and 130 from 21; the rows below
// hold a step of 100 at column 20. In row 8, column 20 has g2 10000 above its neighbours (0 and
// 900) and gy = 100 - upper; the row below holds the same g2, so the vertical test fails there.
Fill underFlatRows(uint8_t upper) {
    return [upper](uint64_t x, uint64_t y) {
        if (y < 8) {
            return upper;
        }
        if (y == 8) {
            return levelAt({{20, 100}, {21, 130}}, x);
        }
        return levelAt({{20, 100}}, x);
    };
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
        EXPECT_EQ(blur(frame.get()), c.expected);
    }
}

// Each frame sits at the limit of one condition of the edge scan: a fault in that condition
// changes the value.
TEST_F(Blur, FramesAtTheLimitOfEachCondition) {
    struct Case {
        const char* name;
        uint64_t w, h;
        Fill fill;
        double expected;
    };
    const Case cases[] = {
        // Steps of 200, 20, 20 at columns 29 to 31 of 32: g2 40000, 400, 400 against a threshold of
        // 16 * 31 * 40800 / 1024 = 19762.5. The edge at 29 counts its own step and the one at 30;
        // the step at 31, beyond column W - 2, is not counted.
        {"ramp reaching the last column", 32, 32, columns({{29, 200}, {30, 220}, {31, 240}}), 2.0},
        // Steps of 20, 20, 200 at columns 1 to 3: the edge at 3 counts the steps at 3 and 2; the step
        // at 1 (between columns 0 and 1) is not counted.
        {"ramp from the first column", 32, 32, columns({{1, 20}, {2, 40}, {3, 240}}), 2.0},
        // DIP in rows 0 to 3 only, threshold 16 * 3 * 20200 / 1024 = 946.875. Rows 1 to 3 give the
        // width-1 edge at column 21; in row 3, column 20 equals the pixel above and exceeds the
        // flat row below, an edge of width 3. (1 + 1 + 1 + 3) / 4.
        {"equal to the pixel above, above the pixel below", 32, 32,
         [](uint64_t x, uint64_t y) { return y < 4 ? levelAt(DIP, x) : uint8_t{180}; }, 1.5},
        // DIP in every row, threshold 16 * 31 * 20200 / 1024 = 9784.375: column 20 equals its right
        // neighbour and the pixels above and below, so only the width-1 edges at column 21 count.
        {"equal to the right neighbour", 32, 32, columns(DIP), 1.0},
        // Threshold 16 * (10900 + 23 * 10000) / 1024 = 3764.0625. Rows 9 to 30 give width-1 edges;
        // row 8, with |gx| = |gy| = 100, adds an edge of width 2 (steps of 100 and 30). 24 / 23.
        {"|gx| equal to |gy|", 32, 32, underFlatRows(200), 24.0 / 23.0},
        // |gy| = 155 > |gx| = 100 in row 8: only the width-1 edges of rows 9 to 30.
        {"|gx| below |gy|", 32, 32, underFlatRows(255), 1.0},
        // g2 per row 3600 + 196 + 36 + 4 + 4 = 3840 (steps 60, 14, 6, 2, 2), 15 rows: the threshold is
        // 57600 / 256 * 16 = 3600, equal to the strongest step, which is therefore no edge.
        {"strongest step equal to the threshold", 16, 16,
         columns({{5, 60}, {8, 74}, {10, 80}, {12, 82}, {14, 84}}), 0.0},
        // Steps 60, 14, 6, 2, 1: the threshold 3837 * 15 / 256 * 16 = 3597.1875 lies just below the
        // strongest step's 3600, an edge of width 1.
        {"strongest step just above the threshold", 16, 16,
         columns({{5, 60}, {8, 74}, {10, 80}, {12, 82}, {14, 83}}), 1.0},
        // Steps of 100 at column 10 and 60, 10 at columns 20, 21: mean g2 31 * 13700 / 1024 =
        // 414.7, so 3600 lies between 8 and 16 times it. Only the sharp step is an edge.
        {"step between 8 and 16 times the mean", 32, 32, columns({{10, 100}, {20, 160}, {21, 170}}), 1.0},
        // Steps of 1 then 100: the edge counts the step of 1, inside whole blocks (the run threshold is
        // a block deviation / 1024, below 1) and outside them (right of the last whole block column;
        // in a frame lower than one block).
        {"step of 1 within whole blocks", 32, 32, columns({{20, 1}, {21, 101}}), 2.0},
        {"step of 1 right of the last whole block", 40, 32, columns({{36, 1}, {37, 101}}), 2.0},
        {"step of 1 in a frame lower than a block", 40, 10, columns({{20, 1}, {21, 101}}), 2.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedImage frame(c.w, c.h);
        fillWith(frame.get(), c.fill);
        EXPECT_EQ(blur(frame.get()), c.expected);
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
        EXPECT_EQ(blur(frame.get()), 0.0);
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
