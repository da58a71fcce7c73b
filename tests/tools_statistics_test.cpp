// Frame and block statistics: integer widths, partial blocks, accumulation into outputs and the
// order of the deviation arithmetic.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "support/frames.h"
#include "tools/definitions.h"

namespace {

// Block totals and square totals counted directly from the pixel coordinates.
struct BlockTotals {
    // One entry per block in row order, at by * cols + bx. 64 bits keep these reference totals
    // from wrapping where the tested 32-bit cells might.
    std::vector<int64_t> sums;
    std::vector<int64_t> squares;
};

// Serves as the slow reference for the tested functions: a is the block width, n the block height,
// and pixels outside the cols x rows grid are skipped. Nothing is checked against the frame, so
// cols * a must not exceed its width nor rows * n its height. With a = 8, block column 1 covers x
// from 8 to 15.
BlockTotals directTotals(const Image* src, uint64_t cols, uint64_t rows, uint64_t a, uint64_t n) {
    BlockTotals t{std::vector<int64_t>(cols * rows, 0), std::vector<int64_t>(cols * rows, 0)};
    for (uint64_t by = 0; by < rows; by++) {
        for (uint64_t bx = 0; bx < cols; bx++) {
            for (uint64_t y = by * n; y < by * n + n; y++) {
                for (uint64_t x = bx * a; x < bx * a + a; x++) {
                    const int64_t p = src->data[y * src->w + x];
                    t.sums[by * cols + bx] += p;
                    t.squares[by * cols + bx] += p * p;
                }
            }
        }
    }
    return t;
}

// Negative elements must lower the total, and three times INT32_MAX, 6,442,450,941, must come back
// whole, so each element has to be widened before it is added.
TEST(SumPixels32, SignExtendsIntoA64BitTotal) {
    struct Case {
        const char* name;
        uint64_t w, h;
        std::vector<int32_t> values;
        int64_t expected;
    };
    const std::vector<Case> cases = {
        {"zero width", 0, 3, {}, 0},
        {"zero height", 3, 0, {}, 0},
        {"minus one and one", 2, 1, {-1, 1}, 0},
        {"negatives reduce", 1, 3, {5, -7, 1}, -1},
        {"beyond 32 bits up", 3, 1, {INT32_MAX, INT32_MAX, INT32_MAX}, 3 * int64_t{INT32_MAX}},
        {"beyond 32 bits down", 2, 1, {INT32_MIN, INT32_MIN}, 2 * int64_t{INT32_MIN}},
    };
    // Each case is copied because makeImage32 is given a pointer to writable elements, which a
    // const reference into the table would not provide.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        const Image32 img = makeImage32(c.w, c.h, c.values.data());
        EXPECT_EQ(sumPixels32(&img), c.expected);
    }
}

TEST(BlockSums, MatchDirectTotalsAndSkipPartialBlocks) {
    struct Case {
        const char* name;
        uint64_t w, h, a, n;
        uint32_t seed;
    };
    // 17x9 gives a 2x1 grid with one column and one row left over; 23x15 gives the same grid with
    // seven of each left over. The strips are as wide as the frame, so there the grid is a single
    // column of three cells.
    const Case cases[] = {
        {"8x8 blocks, exact grid", 64, 40, 8, 8, 1},
        {"8x8 blocks, one column and row over", 17, 9, 8, 8, 2},
        {"8x8 blocks, one short of a third block", 23, 15, 8, 8, 3},
        {"4x3 blocks", 30, 20, 4, 3, 4},
        {"whole-width strips", 37, 48, 37, 16, 5},
        {"1x1 blocks", 5, 4, 1, 1, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedImage src(c.w, c.h);
        fillRandom(src.get(), c.seed);
        // Integer division drops partial blocks, so the grid covers whole blocks only and the
        // reference never reads past the frame.
        const uint64_t cols = c.w / c.a;
        const uint64_t rows = c.h / c.n;
        Image32 sums = callocImage32(cols, rows);
        blockSums(src.get(), &sums, c.a, c.n);
        const BlockTotals t = directTotals(src.get(), cols, rows, c.a, c.n);
        for (uint64_t i = 0; i < cols * rows; i++) {
            EXPECT_EQ(sums.data[i], t.sums[i]) << "cell " << i;
        }
        freeImage32(&sums);
    }
}

TEST(BlockSums, IgnoreColumnsBeyondTheGrid) {
    // 17 wide, two cells across: column 16 is never read, whatever it holds.
    OwnedImage src(17, 8);
    // Each block holds 64 pixels of 1 and totals 64. A single pixel taken from column 16 would add
    // 255 and stand out.
    fillWith(src.get(), [](uint64_t x, uint64_t) { return static_cast<uint8_t>(x == 16 ? 255 : 1); });
    Image32 sums = callocImage32(2, 1);
    blockSums(src.get(), &sums, 8, 8);
    EXPECT_EQ(sums.data[0], 64);
    EXPECT_EQ(sums.data[1], 64);
    freeImage32(&sums);
}

TEST(BlockSums, AddOntoExistingCellsIn32Bits) {
    OwnedImage src(16, 8);
    fillFlat(src.get(), 255);
    // A white 8x8 block adds 64 * 255 = 16320. The first cell shows that old content is kept; the
    // second starts at the top of the range and must end at -2,147,467,329.
    int32_t cells[2] = {100, INT32_MAX};
    Image32 sums = makeImage32(2, 1, cells);
    blockSums(src.get(), &sums, 8, 8);
    EXPECT_EQ(cells[0], 100 + 16320);
    // The cell arithmetic is 32-bit and wraps.
    EXPECT_EQ(cells[1], static_cast<int32_t>(uint32_t{INT32_MAX} + 16320u));

    // No pixel is read with a zero block width or height.
    blockSums(src.get(), &sums, 0, 8);
    blockSums(src.get(), &sums, 8, 0);
    // Both calls with a zero size would have added to this cell, so its unchanged value covers the
    // two of them.
    EXPECT_EQ(cells[0], 100 + 16320);
}

TEST(BlockSums, FlatWhiteFrameGives16320PerBlock) {
    OwnedImage src(1920, 1080);
    fillFlat(src.get(), 255);
    Image32 sums = callocImage32(240, 135);
    blockSums(src.get(), &sums, 8, 8);
    for (uint64_t i = 0; i < 240 * 135; i++) {
        ASSERT_EQ(sums.data[i], 16320) << "cell " << i;
    }
    freeImage32(&sums);
}

TEST(SumAndSquareSum, TotalsEveryPixelWith64BitSums) {
    struct Case {
        const char* name;
        uint64_t w, h;
        uint8_t a, b;  // alternating pixel values
        int64_t sum, squareSum;
    };
    // 8,847,360 and 33,177,600 pixels. The counts are 64-bit so that the products in the table,
    // such as 65025 * n4k, are also computed in 64 bits.
    const int64_t n4k = 4096 * 2160;
    const int64_t n8k = 7680 * 4320;
    const std::vector<Case> cases = {
        {"zero width", 0, 5, 9, 9, 0, 0},
        {"zero height", 5, 0, 9, 9, 0, 0},
        {"2x1 of 1 and 2", 2, 1, 1, 2, 3, 5},
        {"2x1 of 0 and 255", 2, 1, 0, 255, 255, 65025},
        // Above 8,421,504 pixels of 255 a 32-bit sum would wrap.
        {"4K white", 4096, 2160, 255, 255, 255 * n4k, 65025 * n4k},
        {"8K of 254 and 255", 7680, 4320, 254, 255, (254 + 255) * (n8k / 2), (64516 + 65025) * (n8k / 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedImage src(c.w, c.h);
        // Even indices take a and odd ones b. Every non-empty case has an even pixel count, so
        // each value fills exactly half the frame, as the 8K totals assume.
        for (uint64_t i = 0; i < c.w * c.h; i++) {
            src.get()->data[i] = (i & 1) ? c.b : c.a;
        }
        // Starting at -7 shows that the outputs are overwritten and not added to, and that a frame
        // without pixels still gets 0 stored in both. The return value has to repeat the sum.
        int64_t sum = -7;
        int64_t squareSum = -7;
        EXPECT_EQ(sumAndSquareSum(src.get(), &sum, &squareSum), c.sum);
        EXPECT_EQ(sum, c.sum);
        EXPECT_EQ(squareSum, c.squareSum);
    }
}

TEST(SumAndSquareSum, MatchDirectTotalsOnRandomFrames) {
    const std::pair<uint64_t, uint64_t> sizes[] = {{1, 1}, {7, 3}, {176, 144}, {1920, 1080}};
    uint32_t seed = 11;
    for (auto [w, h] : sizes) {
        SCOPED_TRACE(::testing::Message() << w << "x" << h << " seed " << seed);
        OwnedImage src(w, h);
        fillRandom(src.get(), seed++);
        // One block as large as the frame turns the block reference into whole-frame totals.
        const BlockTotals t = directTotals(src.get(), 1, 1, w, h);
        int64_t sum = 0;
        int64_t squareSum = 0;
        sumAndSquareSum(src.get(), &sum, &squareSum);
        EXPECT_EQ(sum, t.sums[0]);
        EXPECT_EQ(squareSum, t.squares[0]);
    }
}

TEST(CalculateStdDevs, MatchDirectTotalsAndSampleDeviation) {
    struct Case {
        const char* name;
        uint64_t w, h, a, n;
        uint32_t seed;
    };
    const Case cases[] = {
        {"8x8 blocks with partial edge blocks", 43, 30, 8, 8, 21},
        {"16x16 blocks", 64, 48, 16, 16, 22},
        {"16x16 blocks, one pixel short", 47, 31, 16, 16, 23},
        {"5x2 blocks", 20, 9, 5, 2, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedImage src(c.w, c.h);
        fillRandom(src.get(), c.seed);
        const uint64_t cols = c.w / c.a;
        const uint64_t rows = c.h / c.n;
        Image32 sums = callocImage32(cols, rows);
        Image32 squares = callocImage32(cols, rows);
        // Left unset on purpose of the contract: the call overwrites deviations, whereas the two
        // integer grids are added to and must start at zero.
        ImageDouble devs = allocImageDouble(cols, rows);
        calculateStdDevs(src.get(), &sums, &squares, &devs, c.a, c.n);
        const BlockTotals t = directTotals(src.get(), cols, rows, c.a, c.n);
        const double area = static_cast<double>(c.a * c.n);
        for (uint64_t i = 0; i < cols * rows; i++) {
            EXPECT_EQ(sums.data[i], t.sums[i]) << "cell " << i;
            EXPECT_EQ(squares.data[i], t.squares[i]) << "cell " << i;
            const double s = static_cast<double>(t.sums[i]);
            const double q = static_cast<double>(t.squares[i]);
            // The comparison is exact, so the order of operations matters: s * s is divided by the
            // area first, then subtracted from q, then divided by area - 1. An algebraically equal
            // form may round differently in the last bits and fail.
            EXPECT_EQ(devs.data[i], std::sqrt((q - s * s / area) / (area - 1.0))) << "cell " << i;
        }
        freeImage32(&sums);
        freeImage32(&squares);
        freeImageDouble(&devs);
    }
}

TEST(CalculateStdDevs, WorkedBlocks) {
    struct Case {
        const char* name;
        uint64_t side;
        uint8_t a, b;  // checkerboard levels
        int32_t sum, squareSum;
        double dev;
    };
    // For the 255 block, 65280 squared is 4,261,478,400, too large for a signed 32-bit product;
    // divided by 256 it gives 16,646,400, the square total, hence deviation 0. The checkerboard
    // has eight pixels of 255: sum 2040, squares 520,200, and 2040 * 2040 / 16 = 260,100.
    const std::vector<Case> cases = {
        // The squared sum exceeds 32 bits from a 16x16 mean above 181.
        {"16x16 of 255", 16, 255, 255, 65280, 16646400, 0.0},
        {"16x16 of 200", 16, 200, 200, 51200, 10240000, 0.0},
        {"8x8 of 0", 8, 0, 0, 0, 0, 0.0},
        {"4x4 checkerboard", 4, 0, 255, 2040, 520200, std::sqrt((520200.0 - 260100.0) / 15.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedImage src(c.side, c.side);
        fillCheckerboard(src.get(), c.a, c.b);
        int32_t sum = 0;
        int32_t squareSum = 0;
        // No deviation can be negative, so -1 left in place would reveal a cell that was not
        // written.
        double dev = -1.0;
        Image32 sums = makeImage32(1, 1, &sum);
        Image32 squares = makeImage32(1, 1, &squareSum);
        ImageDouble devs = makeImageDouble(1, 1, &dev);
        calculateStdDevs(src.get(), &sums, &squares, &devs, c.side, c.side);
        EXPECT_EQ(sum, c.sum);
        EXPECT_EQ(squareSum, c.squareSum);
        EXPECT_EQ(dev, c.dev);
    }
    // About 131.68 for the checkerboard.
    EXPECT_NEAR(std::sqrt((520200.0 - 260100.0) / 15.0), 131.68, 0.005);
}

// One pixel makes both the numerator and area - 1 zero, and an empty block already divides 0 by 0
// inside the formula. Either way the result is NaN, not 0, so code that uses these deviations has
// to expect it for such block sizes.
TEST(CalculateStdDevs, SinglePixelAndEmptyBlocksGiveNaN) {
    OwnedImage src(4, 2);
    fillRandom(src.get(), 5);
    const std::pair<uint64_t, uint64_t> blocks[] = {{1, 1}, {0, 1}, {1, 0}, {0, 0}};
    for (auto [a, n] : blocks) {
        SCOPED_TRACE(::testing::Message() << "block " << a << "x" << n);
        Image32 sums = callocImage32(2, 2);
        Image32 squares = callocImage32(2, 2);
        // The cells start at 0, so NaN can only be there if the call stored it. The check needs
        // isnan because NaN compares unequal even to itself.
        ImageDouble devs = callocImageDouble(2, 2);
        calculateStdDevs(src.get(), &sums, &squares, &devs, a, n);
        for (int i = 0; i < 4; i++) {
            EXPECT_TRUE(std::isnan(devs.data[i])) << "cell " << i;
        }
        freeImage32(&sums);
        freeImage32(&squares);
        freeImageDouble(&devs);
    }
}

// The deviation is taken from the accumulated cells, not from this block's pixels alone. A flat
// block by itself would give 0, but with 36 and 30000 already present the totals are 676 and
// 36400. Callers who want the deviation of one frame must therefore clear both integer grids
// first.
TEST(CalculateStdDevs, AddsOntoExistingCellsAndOverwritesDeviations) {
    OwnedImage src(8, 8);
    fillFlat(src.get(), 10);
    int32_t sum = 36;
    int32_t squareSum = 30000;
    double dev = 99.0;
    Image32 sums = makeImage32(1, 1, &sum);
    Image32 squares = makeImage32(1, 1, &squareSum);
    ImageDouble devs = makeImageDouble(1, 1, &dev);
    calculateStdDevs(src.get(), &sums, &squares, &devs, 8, 8);
    EXPECT_EQ(sum, 36 + 640);
    EXPECT_EQ(squareSum, 30000 + 6400);
    const double s = 676.0;
    // 676 * 676 / 64 is 7140.25, leaving 29,259.75 to divide by 63, so the deviation is about
    // 21.55 and replaces the 99 stored before.
    EXPECT_EQ(dev, std::sqrt((36400.0 - s * s / 64.0) / 63.0));
}

}  // namespace
