// Interlace: fraction of whole 4x4 blocks whose four columns all alternate strictly.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "indicators/interlace.h"
#include "support/frames.h"

namespace {

class Interlace : public ::testing::Test {
protected:

    static double run(const Image* frame) {
        return interlace(frame);
    }
};

uint8_t comb(uint64_t, uint64_t y) { return y % 2 ? uint8_t{50} : uint8_t{200}; }
uint8_t checker(uint64_t x, uint64_t y) { return (x + y) % 2 ? uint8_t{0} : uint8_t{255}; }

TEST_F(Interlace, WorkedFrames) {
    struct Case {
        const char* name;
        uint64_t w, h;
        std::function<uint8_t(uint64_t, uint64_t)> fill;
        double expected;
    };
    const std::vector<Case> cases = {
        {"flat", 16, 16, [](uint64_t, uint64_t) { return uint8_t{128}; }, 0.0},
        {"monotonic down every column", 16, 16, [](uint64_t x, uint64_t y) { return uint8_t(10 * y + x); }, 0.0},
        {"comb 4x4", 4, 4, comb, 1.0},
        {"comb 16x12", 16, 12, comb, 1.0},
        // Partial columns and rows belong to no block.
        {"comb 7x9", 7, 9, comb, 1.0},
        // Even columns down-up-down, odd columns up-down-up.
        {"checkerboard", 20, 12, checker, 1.0},
        // Column 3 of the only block has two equal neighbours (rows 1 and 2).
        {"three columns alternate", 4, 4, [](uint64_t x, uint64_t y) { return x == 3 && y == 2 ? uint8_t{50} : comb(x, y); },
         0.0},
        {"first column flat in rows 0 and 1", 4, 4,
         [](uint64_t x, uint64_t y) { return x == 0 && y == 0 ? uint8_t{50} : comb(x, y); }, 0.0},
        {"last column flat in rows 2 and 3", 4, 4,
         [](uint64_t x, uint64_t y) { return x == 3 && y == 3 ? uint8_t{200} : comb(x, y); }, 0.0},
        // Column 1 of a checkerboard goes up-down-up; break it at its first and at its last pair.
        {"up-down-up column flat in rows 0 and 1", 4, 4,
         [](uint64_t x, uint64_t y) { return x == 1 && y == 0 ? uint8_t{255} : checker(x, y); }, 0.0},
        {"up-down-up column flat in rows 2 and 3", 4, 4,
         [](uint64_t x, uint64_t y) { return x == 1 && y == 3 ? uint8_t{0} : checker(x, y); }, 0.0},
        // Two whole blocks; columns 4 and 5 never count.
        {"6x8, both blocks comb", 6, 8, [](uint64_t x, uint64_t y) { return x < 4 ? comb(x, y) : uint8_t{9}; }, 1.0},
        {"6x8, top block comb", 6, 8,
         [](uint64_t x, uint64_t y) { return x < 4 && y < 4 ? comb(x, y) : uint8_t{9}; }, 0.5},
        // A single comb block among 480 x 270.
        {"1920x1080, one block", 1920, 1080,
         [](uint64_t x, uint64_t y) { return x >= 400 && x < 404 && y >= 200 && y < 204 ? comb(x, y) : uint8_t{60}; },
         1.0 / 129600.0},
        // The block one column and one row off the grid is not a whole block of it.
        {"comb block off the grid", 12, 12,
         [](uint64_t x, uint64_t y) { return x >= 5 && x < 9 && y >= 5 && y < 9 ? comb(x, y) : uint8_t{60}; }, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
        OwnedImage frame(c.w, c.h);
        fillWith(frame.get(), c.fill);
        EXPECT_EQ(run(frame.get()), c.expected);
    }
}

TEST_F(Interlace, NoWholeBlockGivesNan) {
    volatile double zero = 0.0;
    const double nan = zero / zero;
    for (const auto& [w, h] : std::vector<std::pair<uint64_t, uint64_t>>{{3, 8}, {8, 3}, {3, 3}, {0, 0}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        OwnedImage frame(w, h);
        fillCheckerboard(frame.get(), 0, 255);
        const double value = run(frame.get());
        EXPECT_TRUE(std::isnan(value)) << value;
        EXPECT_EQ(std::signbit(value), std::signbit(nan));  // printed as the hardware's 0 / 0
    }
}

}  // namespace
