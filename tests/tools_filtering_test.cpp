// Block-wise kernel filtering and the inner-area block deviations that go with it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/frames.h"
#include "tools/definitions.h"

namespace {

// A double image that releases its buffer when it goes out of scope.
class OwnedDouble {
public:
    // Each element gets the fill value, so a test can choose a marker for destinations or a
    // constant for sources and kernels.
    OwnedDouble(uint64_t w, uint64_t h, double fill) : img_(allocImageDouble(w, h)) {
        for (uint64_t i = 0; i < w * h; i++) {
            img_.data[i] = fill;
        }
    }
    // Delegates to the filling constructor, so elements beyond the given values stay 0.0. The
    // values are copied in row order and must not outnumber w * h, as nothing checks the length.
    OwnedDouble(uint64_t w, uint64_t h, const std::vector<double>& values) : OwnedDouble(w, h, 0.0) {
        std::memcpy(img_.data, values.data(), values.size() * sizeof(double));
    }
    ~OwnedDouble() { freeImageDouble(&img_); }
    // A copy would share the data pointer, and both destructors would then release the same
    // buffer.
    OwnedDouble(const OwnedDouble&) = delete;
    OwnedDouble& operator=(const OwnedDouble&) = delete;

    ImageDouble* get() { return &img_; }
    double& at(uint64_t x, uint64_t y) { return img_.data[y * img_.w + x]; }

private:
    ImageDouble img_;
};

// The value is exact in binary and none of the expected responses equals it, so it can be compared
// bit by bit.
constexpr double UNTOUCHED = -7.25;
constexpr double TWO_53 = 9007199254740992.0;  // 2^53: adding 1 to it rounds back to it

// Compares representations because == treats +0.0 and -0.0 as equal, and one filter case depends
// on telling them apart.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every output of filter: the expected value at (x, y), or UNTOUCHED where nothing may be written.
struct FilterCase {
    std::string name;
    uint64_t w, h;
    std::function<uint8_t(uint64_t, uint64_t)> pixel;
    uint64_t kw, kh;
    std::vector<double> kernel;
    // Signed, so that a negative block count can be passed as well as 0.
    int32_t count;
    uint32_t bw, bh;
    // Also receives the source image, for cases whose expected value is computed from its pixels.
    std::function<double(uint64_t, uint64_t, const Image*)> expected;
};

TEST(filter, WritesTheKernelResponseAtInnerPositionsOnly) {
    // True for the positions where a 3x3 window stays inside its own 8x8 block: columns 1 to 6 of
    // each counted block and rows 1 to 6. Columns 7 and 8 on either side of a block seam are
    // therefore not written, even though the image has pixels around them.
    auto inner3x3 = [](uint64_t x, uint64_t y, uint64_t blocks) {
        return y >= 1 && y <= 6 && x < blocks * 8 && x % 8 >= 1 && x % 8 <= 6;
    };
    const std::vector<double> ones(9, 1.0);
    // In the 1x1 case no border is lost, so all of the three blocks is written, while columns 24
    // to 26 and row 8 lie outside them and stay untouched. In the case of blocks 2 wide, a border
    // of 1 on each side leaves no column at all.
    const FilterCase cases[] = {
        {"3x3 ones on a uniform 10 block", 8, 8, [](uint64_t, uint64_t) -> uint8_t { return 10; }, 3, 3, ones, 1, 8,
         8, [&](uint64_t x, uint64_t y, const Image*) { return inner3x3(x, y, 1) ? 90.0 : UNTOUCHED; }},
        {"1x1 kernel scales every pixel of the counted blocks", 27, 9,
         [](uint64_t x, uint64_t y) { return static_cast<uint8_t>(x * 7 + y * 31); }, 1, 1, {0.5}, 3, 8, 8,
         [](uint64_t x, uint64_t y, const Image* s) { return x < 24 && y < 8 ? s->data[y * s->w + x] * 0.5 : UNTOUCHED; }},
        {"block count 0 writes nothing", 16, 8, [](uint64_t, uint64_t) -> uint8_t { return 3; }, 3, 3, ones, 0, 8, 8,
         [](uint64_t, uint64_t, const Image*) { return UNTOUCHED; }},
        {"negative block count writes nothing", 16, 8, [](uint64_t, uint64_t) -> uint8_t { return 3; }, 3, 3, ones, -2,
         8, 8, [](uint64_t, uint64_t, const Image*) { return UNTOUCHED; }},
        // Only the top-right element is set: the output takes the pixel one row up and one column right.
        {"kernel is not mirrored", 16, 8, [](uint64_t x, uint64_t y) { return static_cast<uint8_t>(10 * y + x); }, 3, 3,
         {0, 0, 1, 0, 0, 0, 0, 0, 0}, 2, 8, 8,
         [&](uint64_t x, uint64_t y, const Image* s) {
             // At (1, 1) this is pixel (2, 0), which holds 2. A mirrored kernel would pick pixel
             // (0, 2) and give 20.
             return inner3x3(x, y, 2) ? static_cast<double>(s->data[(y - 1) * s->w + x + 1]) : UNTOUCHED;
         }},
        // Row by row: 2^53 - 2^53 + 1 = 1; column by column the 1 would vanish into 2^53 first.
        {"products add in kernel row order", 8, 8, [](uint64_t, uint64_t) -> uint8_t { return 1; }, 3, 3,
         {TWO_53, 0, -TWO_53, 1, 0, 0, 0, 0, 0}, 1, 8, 8,
         [&](uint64_t x, uint64_t y, const Image*) { return inner3x3(x, y, 1) ? 1.0 : UNTOUCHED; }},
        {"sum starts at +0.0", 8, 8, [](uint64_t, uint64_t) -> uint8_t { return 0; }, 3, 3, std::vector<double>(9, -1.0),
         1, 8, 8, [&](uint64_t x, uint64_t y, const Image*) { return inner3x3(x, y, 1) ? 0.0 : UNTOUCHED; }},
        {"5x5 kernel keeps a border of 2", 8, 8, [](uint64_t, uint64_t) -> uint8_t { return 2; }, 5, 5,
         std::vector<double>(25, 1.0), 1, 8, 8,
         [](uint64_t x, uint64_t y, const Image*) { return x >= 2 && x <= 5 && y >= 2 && y <= 5 ? 50.0 : UNTOUCHED; }},
        {"blocks no wider than the borders have no inner area", 8, 8, [](uint64_t, uint64_t) -> uint8_t { return 2; }, 3,
         3, ones, 4, 2, 8, [](uint64_t, uint64_t, const Image*) { return UNTOUCHED; }},
        // Block 2 reaches past the 20 columns: only columns 17 and 18 have a full window.
        {"blocks past the right edge stop at the image", 20, 8, [](uint64_t, uint64_t) -> uint8_t { return 1; }, 3, 3,
         ones, 5, 8, 8,
         [&](uint64_t x, uint64_t y, const Image*) { return inner3x3(x, y, 3) && x <= 18 ? 9.0 : UNTOUCHED; }},
        {"blocks taller than the image stop at its last full window", 8, 6,
         [](uint64_t, uint64_t) -> uint8_t { return 1; }, 3, 3, ones, 1, 8, 8,
         [&](uint64_t x, uint64_t y, const Image*) { return inner3x3(x, y, 1) && y <= 4 ? 9.0 : UNTOUCHED; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedImage src(c.w, c.h);
        fillWith(src.get(), c.pixel);
        OwnedDouble dest(c.w, c.h, UNTOUCHED);
        OwnedDouble kernel(c.kw, c.kh, c.kernel);
        // Standard output is captured around the call because filter reports errors there; a
        // successful run must print nothing.
        testing::internal::CaptureStdout();
        EXPECT_EQ(filter(src.get(), dest.get(), kernel.get(), c.count, c.bw, c.bh), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        for (uint64_t y = 0; y < c.h; y++) {
            for (uint64_t x = 0; x < c.w; x++) {
                const double want = c.expected(x, y, src.get());
                // In the zero-pixel case each product is 0 * -1 = -0.0. Added to a start of +0.0
                // the sum stays +0.0, whereas a sum begun with the first product would end as -0.0
                // and fail this check.
                ASSERT_TRUE(sameBits(dest.at(x, y), want)) << "at (" << x << ", " << y << "): " << dest.at(x, y)
                                                           << " instead of " << want;
            }
        }
    }
}

TEST(filter, SizeErrorsPrintOneLineAndLeaveTheDestination) {
    // The texts are compared character by character, line end included, so a change to the wording
    // in filter has to be made here too.
    const std::string mismatch = "Source and destination images do not match with their size!\n";
    const std::string tooSmall = "Source image is to small for that kernel!\n";
    struct Case {
        const char* name;
        uint64_t srcW, srcH, destW, destH, kw, kh;
        std::string message;
    };
    // The 1x5 kernel fits the width of 16 but not the height of 4, so testing the kernel's width
    // alone would miss it. The last case breaks both rules, and the size message must win.
    const Case cases[] = {
        {"destination narrower", 16, 8, 15, 8, 3, 3, mismatch},
        {"destination shorter", 16, 8, 16, 7, 3, 3, mismatch},
        {"source of 2 rows, 3x3 kernel", 16, 2, 16, 2, 3, 3, tooSmall},
        {"kernel taller than wide", 16, 4, 16, 4, 1, 5, tooSmall},
        {"size check comes first", 16, 2, 16, 3, 3, 3, mismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedImage src(c.srcW, c.srcH);
        // Non-zero pixels and an all-ones kernel would give non-zero responses, so nothing written
        // by mistake could pass for the marker.
        fillFlat(src.get(), 9);
        OwnedDouble dest(c.destW, c.destH, UNTOUCHED);
        OwnedDouble kernel(c.kw, c.kh, 1.0);
        testing::internal::CaptureStdout();
        EXPECT_EQ(filter(src.get(), dest.get(), kernel.get(), 1, 8, 8), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        // Runs over the destination's own size, which differs from the source in the mismatch
        // cases.
        for (uint64_t i = 0; i < c.destW * c.destH; i++) {
            ASSERT_EQ(dest.get()->data[i], UNTOUCHED) << "element " << i;
        }
    }
}

// A 16x8 source of two 8x8 blocks whose borders hold large values that must not count.
struct DeviationFixture {
    // The result images have one cell per block, hence 2x1 for two blocks side by side. The kernel
    // is all zeros because the expected sums depend on its size alone: 3x3 means a border of 1 in
    // each block.
    OwnedDouble src{16, 8, 1.0e6};
    OwnedDouble sums{2, 1, 0.0};
    OwnedDouble squareSums{2, 1, 0.0};
    OwnedDouble devs{2, 1, UNTOUCHED};
    OwnedDouble kernel3x3{3, 3, 0.0};

    DeviationFixture() {
        for (uint64_t y = 1; y <= 6; y++) {
            for (uint64_t x = 1; x <= 6; x++) {
                // Leaves 36 inner elements per block. The rest keeps 1.0e6, so a single border
                // element counted by mistake would swamp the sum.
                src.at(x, y) = 4.0;                                           // uniform inner area
                src.at(8 + x, y) = static_cast<double>((y - 1) * 6 + x - 1);  // 0 to 35
            }
        }
    }
};

TEST(calculateStdDevsDouble_ommitZeros, InnerAreaOfEachBlockWithDivisor35) {
    DeviationFixture f;
    testing::internal::CaptureStdout();
    calculateStdDevsDouble_ommitZeros(f.src.get(), f.sums.get(), f.squareSums.get(), f.devs.get(), f.kernel3x3.get(), 8,
                                      8);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The uniform block sums to 36 * 4 = 144 and its squares to 36 * 16 = 576. The deviation is 0
    // because 144 * 144 / 36 is 576 as well.
    EXPECT_EQ(f.sums.at(0, 0), 144.0);
    EXPECT_EQ(f.squareSums.at(0, 0), 576.0);
    EXPECT_EQ(f.devs.at(0, 0), 0.0);
    // 0..35: sum 630, square sum 14910; (14910 - 630 * 630 / 36) / 35 = 111 exactly.
    EXPECT_EQ(f.sums.at(1, 0), 630.0);
    EXPECT_EQ(f.squareSums.at(1, 0), 14910.0);
    EXPECT_EQ(f.devs.at(1, 0), std::sqrt(111.0));
}

TEST(calculateStdDevsDouble_ommitZeros, AddsOntoTheCellsRowByRow) {
    DeviationFixture f;
    // Prior contents show that the function adds to the cells instead of resetting them: 10 + 144
    // = 154 and 1000 + 576 = 1576. Callers who want plain block sums have to pass zeroed cells.
    f.sums.at(0, 0) = 10.0;
    f.squareSums.at(0, 0) = 1000.0;
    f.sums.at(1, 0) = 0.0;
    // Block 1: first inner row starts with 2^53 and ends with -2^53, the next starts with 1.
    for (uint64_t y = 1; y <= 6; y++) {
        for (uint64_t x = 1; x <= 6; x++) {
            f.src.at(8 + x, y) = 0.0;
        }
    }
    // Row by row the large values cancel before the 1 arrives, so the sum is 1. Column by column
    // the 1 would be added to 2^53, be rounded away, and leave 0.
    f.src.at(9, 1) = TWO_53;
    f.src.at(14, 1) = -TWO_53;
    f.src.at(9, 2) = 1.0;
    calculateStdDevsDouble_ommitZeros(f.src.get(), f.sums.get(), f.squareSums.get(), f.devs.get(), f.kernel3x3.get(), 8,
                                      8);
    EXPECT_EQ(f.sums.at(0, 0), 154.0);
    EXPECT_EQ(f.squareSums.at(0, 0), 1576.0);
    // The deviation comes from the cell totals, prior values included.
    EXPECT_EQ(f.devs.at(0, 0), std::sqrt((1576.0 - (154.0 * 154.0) / 36.0) / 35.0));
    EXPECT_EQ(f.sums.at(1, 0), 1.0);  // column order would lose the 1 in 2^53
}

TEST(calculateStdDevsDouble_ommitZeros, AsymmetricKernelPrintsWithoutLineEndAndChangesNothing) {
    DeviationFixture f;
    // Two columns by three rows: the message depends on the kernel's width and height being
    // different, not on its values, which are all 1.
    OwnedDouble kernel2x3(2, 3, 1.0);
    testing::internal::CaptureStdout();
    calculateStdDevsDouble_ommitZeros(f.src.get(), f.sums.get(), f.squareSums.get(), f.devs.get(), kernel2x3.get(), 8, 8);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Provided kernel is not symmetric!");
    // All three result images must keep their initial values, so the kernel check has to come
    // before any accumulation.
    for (uint64_t bx = 0; bx < 2; bx++) {
        EXPECT_EQ(f.sums.at(bx, 0), 0.0);
        EXPECT_EQ(f.squareSums.at(bx, 0), 0.0);
        EXPECT_EQ(f.devs.at(bx, 0), UNTOUCHED);
    }
}

TEST(calculateStdDevsDouble_ommitZeros, BlocksWithOneOrNoInnerElementGiveNaN) {
    // 3x3 kernel: a 3x3 block has one inner element (0 / 0), a 2x2 and a 1x1 block none.
    for (uint64_t size : {3u, 2u, 1u}) {
        SCOPED_TRACE(size);
        // Two blocks side by side, each size by size, to match the 2x1 result grid.
        OwnedDouble src(size * 2, size, 5.0);
        OwnedDouble sums(2, 1, 0.0);
        OwnedDouble squareSums(2, 1, 0.0);
        OwnedDouble devs(2, 1, UNTOUCHED);
        OwnedDouble kernel(3, 3, 1.0);
        calculateStdDevsDouble_ommitZeros(src.get(), sums.get(), squareSums.get(), devs.get(), kernel.get(), size, size);
        // For size 3 the single inner element is the centre with value 5, so the sum is written
        // even though the deviation has a divisor of 0.
        EXPECT_EQ(sums.at(0, 0), size == 3 ? 5.0 : 0.0);
        // NaN is not equal to anything, itself included, so it needs isnan rather than an equality
        // check.
        EXPECT_TRUE(std::isnan(devs.at(0, 0)));
        EXPECT_TRUE(std::isnan(devs.at(1, 0)));
    }
}

TEST(calculateStdDevsDouble_ommitZeros, SecondBlockRowReadsItsOwnRows) {
    // 8x16 source, grid 1x2: the lower block's inner area starts at row 9.
    OwnedDouble src(8, 16, 0.0);
    // Rows 9 to 14 are rows 1 to 6 of the lower block. The upper block stays at 0, so reading its
    // rows for the second cell would give 0 instead of 72.
    for (uint64_t y = 9; y <= 14; y++) {
        for (uint64_t x = 1; x <= 6; x++) {
            src.at(x, y) = 2.0;
        }
    }
    OwnedDouble sums(1, 2, 0.0);
    OwnedDouble squareSums(1, 2, 0.0);
    OwnedDouble devs(1, 2, UNTOUCHED);
    OwnedDouble kernel(3, 3, 1.0);
    calculateStdDevsDouble_ommitZeros(src.get(), sums.get(), squareSums.get(), devs.get(), kernel.get(), 8, 8);
    EXPECT_EQ(sums.at(0, 0), 0.0);
    // 36 elements of 2 give 72, and their squares give 36 * 4 = 144. As 72 * 72 / 36 is also 144,
    // the deviation is exactly 0.
    EXPECT_EQ(sums.at(0, 1), 72.0);
    EXPECT_EQ(squareSums.at(0, 1), 144.0);
    EXPECT_EQ(devs.at(0, 1), 0.0);
}

}  // namespace
