// Letterbox and pillarbox: flat bands counted inwards from the edges, up to the first that fails.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "indicators/letterbox.h"
#include "indicators/pillarbox.h"
#include "support/frames.h"

namespace {

using Fill = std::function<uint8_t(uint64_t, uint64_t)>;

struct Case {
    const char* name;
    uint64_t w, h;
    Fill fill;
    double expected;  // NaN: the 0 / 0 of a frame without a single step
};

double runtimeNan() {
    volatile double zero = 0.0;
    return zero / zero;
}

// Exact comparison; a NaN must match the sign the hardware gives 0 / 0, which is what gets printed.
void expectSameValue(double actual, double expected) {
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << actual;
        EXPECT_EQ(std::signbit(actual), std::signbit(expected));
    } else {
        EXPECT_EQ(actual, expected);
    }
}

uint8_t noise(uint64_t x, uint64_t y) { return static_cast<uint8_t>((x * 73 + y * 151 + x * y * 11 + 5) % 256); }

template <double (*Entry)(const Image*)>
void runCases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
        OwnedImage frame(c.w, c.h);
        fillWith(frame.get(), c.fill);
        expectSameValue(Entry(frame.get()), c.expected);
    }
}

TEST(Letterbox, CountsOutermostFlatRowPairs) {
    const double nan = runtimeNan();
    const std::vector<Case> cases = {
        {"uniform", 16, 9, [](uint64_t, uint64_t) { return uint8_t{40}; }, 1.0},
        {"uniform 2x2", 2, 2, [](uint64_t, uint64_t) { return uint8_t{0}; }, 1.0},
        // Rows 0, 1, 8, 9 flat at four levels, row 2 not: 2 / 5. Rows 3 and 6 are flat but lie
        // beyond the first failing pair.
        {"10 rows, bars of 2", 12, 10,
         [](uint64_t x, uint64_t y) {
             const uint8_t levels[10] = {16, 40, 0, 90, 0, 0, 90, 0, 200, 90};
             return (y == 0 || y == 1 || y == 3 || y == 6 || y == 8 || y == 9) ? levels[y] : noise(x, y);
         },
         2.0 / 5.0},
        {"flat top band only", 12, 10, [](uint64_t x, uint64_t y) { return y < 3 ? uint8_t{16} : noise(x, y); }, 0.0},
        {"row 0 at 16, last row at 200", 12, 8,
         [](uint64_t x, uint64_t y) { return y == 0 ? uint8_t{16} : y == 7 ? uint8_t{200} : noise(x, y); }, 0.25},
        {"5 rows, middle row never examined", 9, 5,
         [](uint64_t x, uint64_t y) { return y == 2 ? noise(x, y) : static_cast<uint8_t>(10 * y); }, 1.0},
        {"last sample of the top row differs", 8, 4,
         [](uint64_t x, uint64_t y) { return uint8_t(x == 7 && y == 0 ? 1 : 0); }, 0.0},
        {"last sample of the bottom row differs", 8, 4,
         [](uint64_t x, uint64_t y) { return uint8_t(x == 7 && y == 3 ? 1 : 0); }, 0.0},
        {"first sample of the second bottom row differs", 8, 6,
         [](uint64_t x, uint64_t y) { return uint8_t(x == 0 && y == 4 ? 1 : 0); }, 1.0 / 3.0},
        {"1 column", 1, 7, noise, 1.0},
        {"no column", 0, 4, noise, 1.0},
        {"1 row", 9, 1, noise, nan},
        {"no row", 9, 0, noise, nan},
    };
    runCases<letterbox>(cases);
}

TEST(Pillarbox, CountsLeadingColumnsEqualToTheirRightNeighbour) {
    const double nan = runtimeNan();
    const std::vector<Case> cases = {
        {"uniform", 9, 7, [](uint64_t, uint64_t) { return uint8_t{235}; }, 1.0},
        // Columns 0 to 2 black, column 3 white: columns 0 and 1 are bars, 2 / 4.
        {"8 columns, band of 3", 8, 6,
         [](uint64_t x, uint64_t y) { return x < 3 ? uint8_t{0} : x == 3 ? uint8_t{255} : noise(x, y); }, 0.5},
        // Columns need not be uniform down the frame, only equal to their neighbour.
        {"band of non-uniform columns", 10, 6,
         [](uint64_t x, uint64_t y) { return x < 4 ? static_cast<uint8_t>(30 * y) : noise(x, y); }, 3.0 / 5.0},
        {"flat band at the right edge only", 10, 4,
         [](uint64_t x, uint64_t y) { return x >= 6 ? uint8_t{16} : static_cast<uint8_t>(x + y); }, 0.0},
        // Columns 0 to 3 equal: with w / 2 = 3 only the pairs (0,1), (1,2), (2,3) are compared.
        {"columns right of the half take no part", 6, 4,
         [](uint64_t x, uint64_t y) { return x < 4 ? uint8_t{50} : noise(x, y); }, 1.0},
        // Columns 0 and 1 differ only in the middle row of an odd height; column 2 differs.
        {"odd height, middle row ignored", 6, 5,
         [](uint64_t x, uint64_t y) { return x == 0 && y == 2 ? uint8_t{9} : x == 2 ? uint8_t{200} : uint8_t{3}; },
         1.0 / 3.0},
        {"column 0 differs in the last row only", 8, 6,
         [](uint64_t x, uint64_t y) { return uint8_t(x == 0 && y == 5 ? 1 : 0); }, 0.0},
        {"column 0 differs in row h - 2 only", 8, 6,
         [](uint64_t x, uint64_t y) { return uint8_t(x == 0 && y == 4 ? 1 : 0); }, 0.0},
        {"column 0 differs in row h/2 - 1 only", 8, 6,
         [](uint64_t x, uint64_t y) { return uint8_t(x == 0 && y == 2 ? 1 : 0); }, 0.0},
        {"1 row", 7, 1, noise, 1.0},
        {"1 column", 1, 7, noise, nan},
        {"no column", 0, 7, noise, nan},
    };
    runCases<pillarbox>(cases);
}

TEST(CheckBars, TestOnePairOrColumn) {
    // 4x4 frame: rows 0 and 3 flat, rows 1 and 2 not; columns 1 and 2 equal, column 0 differs.
    const uint8_t data[16] = {
        7, 7, 7, 7,  //
        5, 6, 6, 9,  //
        1, 6, 6, 2,  //
        8, 8, 8, 8,  //
    };
    EXPECT_EQ(checkLetterBar(data, 4, 4, 0), 1);
    EXPECT_EQ(checkLetterBar(data, 4, 4, 1), 0);
    EXPECT_EQ(checkLetterBar(data, 4, 3, 0), 0);  // row 0 pairs with row 2
    EXPECT_EQ(checkLetterBar(data, 1, 4, 1), 1);  // one sample per row
    EXPECT_EQ(checkLetterBar(data, 0, 4, 1), 1);  // no sample per row

    EXPECT_EQ(checkPillarBar(data, 4, 4, 0), 0);
    EXPECT_EQ(checkPillarBar(data, 4, 4, 1), 1);
    EXPECT_EQ(checkPillarBar(data, 4, 4, 2), 0);
    EXPECT_EQ(checkPillarBar(data, 4, 1, 0), 1);  // one row: nothing compared
    EXPECT_EQ(checkPillarBar(data, 4, 0, 0), 1);
}

}  // namespace
