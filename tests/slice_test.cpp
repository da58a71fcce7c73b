#include "indicators/slice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "support/frames.h"

namespace {

volatile double zero = 0.0;

class Slice : public ::testing::Test {
protected:
};

using Fill = std::function<uint8_t(uint64_t x, uint64_t y)>;

// Strip patterns on a frame 32 wide: Z is flat (repeats both ways), X is p = x (repeats down a
// column only), W is p = x + 100 (never equal to X or Z).
enum Pattern { Z, X, W };

Fill strips(const std::vector<Pattern>& pattern) {
    return [pattern](uint64_t x, uint64_t y) -> uint8_t {
        switch (pattern[y / 16]) {
            case X: return static_cast<uint8_t>(x);
            case W: return static_cast<uint8_t>(x + 100);
            default: return 0;
        }
    };
}

TEST_F(Slice, MeasuredFrames) {
    const double inf = 1.0 / zero;
    struct Case {
        const char* name;
        uint64_t w, h;
        Fill fill;
        double expected;
    };
    const Case cases[] = {
        {"constant, 48 rows", 40, 48, [](uint64_t, uint64_t) { return uint8_t{33}; }, 1.0},
        {"constant, 1920x1080", 1920, 1080, [](uint64_t, uint64_t) { return uint8_t{33}; }, 1.0},
        // Vertical rates 0, horizontal rates 1: the smallest ratio is 0.
        {"p = y, 48 rows", 20, 48, [](uint64_t, uint64_t y) { return uint8_t(y); }, inf},
        {"p = y, 256 rows", 300, 256, [](uint64_t, uint64_t y) { return uint8_t(y); }, inf},
        {"p = y mod 256, 1080 rows", 64, 1080, [](uint64_t, uint64_t y) { return uint8_t(y); }, inf},
        // Vertical rates 1, horizontal rates 0: every ratio is infinite.
        {"p = x, 17 columns", 17, 64, [](uint64_t x, uint64_t) { return uint8_t(x); }, 0.0},
        {"p = x, 256 columns", 256, 64, [](uint64_t x, uint64_t) { return uint8_t(x); }, 0.0},
        // Ratios per strip 1, 1/32 (Z over X matches in column 0 only), inf: the smallest is not the
        // first, so only a sorted list gives 32.
        {"smallest ratio in the middle strip", 32, 64, strips({Z, Z, X, Z}), 32.0},
        // Strips 0 and 1 have no repetition either way (NaN ratios); strip 2 gives 1/32.
        {"NaN strips set aside", 32, 64, strips({X, W, Z, X}), 32.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedImage frame(c.w, c.h);
        fillWith(frame.get(), c.fill);
        const Measured m = slice(frame.get());
        EXPECT_EQ(m.status, Measured::Status::Value);
        EXPECT_EQ(m.value, c.expected);
    }
}

TEST_F(Slice, EveryStripNaNGivesNaN) {
    OwnedImage frame(32, 48);
    fillWith(frame.get(), strips({X, W, X}));
    const Measured m = slice(frame.get());
    EXPECT_EQ(m.status, Measured::Status::Value);
    EXPECT_TRUE(std::isnan(m.value));
    EXPECT_EQ(std::signbit(m.value), std::signbit(0.0 / zero));
}

TEST_F(Slice, FramesTooLowOrNarrowKeepTheLastValue) {
    struct Size {
        uint64_t w, h;
    };
    for (const Size s : {Size{64, 47}, Size{64, 1}, Size{15, 64}, Size{1, 64}, Size{1920, 47}}) {
        SCOPED_TRACE(::testing::Message() << s.w << "x" << s.h);
        OwnedImage frame(s.w, s.h);
        fillRandom(frame.get(), 8);
        EXPECT_EQ(slice(frame.get()).status, Measured::Status::Keep);
    }
}

// Sixteen columns leave no horizontal comparison: every rate is 0 / 0 and the stored value NaN.
TEST_F(Slice, SixteenColumnsGiveNaN) {
    OwnedImage frame(16, 64);
    fillRandom(frame.get(), 9);
    const Measured m = slice(frame.get());
    EXPECT_EQ(m.status, Measured::Status::Value);
    EXPECT_TRUE(std::isnan(m.value));
}

TEST(CompareDoubleAsc, OrdersNumbersAndTreatsNaNAsEqual) {
    const double nan = 0.0 / zero;
    const double inf = 1.0 / zero;
    struct Case {
        double a, b;
        int expected;
    };
    const Case cases[] = {{1.0, 2.0, -1}, {2.0, 1.0, 1},   {2.0, 2.0, 0},    {-0.0, 0.0, 0},    {-inf, inf, -1},
                          {nan, 1.0, 0},  {1.0, nan, 0},   {nan, nan, 0},    {nan, inf, 0},     {0.0, inf, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.a << " vs " << c.b);
        EXPECT_EQ(compare_Double_asc(&c.a, &c.b), c.expected);
    }
}

}  // namespace
