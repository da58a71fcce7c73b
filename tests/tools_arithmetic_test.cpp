#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "support/frames.h"
#include "tools/definitions.h"

namespace {

// Runtime zero, so infinities and NaN come from the division under test.
volatile double zero = 0.0;

Image32 image32Of(uint64_t w, uint64_t h, const std::vector<int32_t>& values) {
    Image32 img = callocImage32(w, h);
    for (size_t i = 0; i < values.size(); i++) {
        img.data[i] = values[i];
    }
    return img;
}

TEST(Arithmetic, AddSquaresAndMultiplyElementByElement) {
    const std::vector<int32_t> a = {-255, 255, 0, 3, -7, 46341, 120, 1};
    const std::vector<int32_t> b = {255, 255, -9, -4, 0, 46341, -130, 0};
    // 46341 squared is 2147488281: the product wraps to -2147479015, the sum of two to 9266.
    const std::vector<int32_t> squares = {130050, 130050, 81, 25, 49, 9266, 31300, 1};
    const std::vector<int32_t> products = {-65025, 65025, 0, -12, 0, -2147479015, -15600, 0};
    Image32 srcA = image32Of(4, 2, a);
    Image32 srcB = image32Of(4, 2, b);
    Image32 dest = callocImage32(4, 2);
    addSquares32(&srcA, &srcB, &dest);
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(dest.data[i], squares[i]) << "addSquares32 element " << i;
    }
    multiply(&srcA, &srcB, &dest);
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(dest.data[i], products[i]) << "multiply element " << i;
    }
    // In place: dest may be either operand.
    multiply(&srcA, &srcB, &srcA);
    addSquares32(&srcB, &srcB, &srcB);
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(srcA.data[i], products[i]) << "in-place multiply element " << i;
        EXPECT_EQ(srcB.data[i], static_cast<int32_t>(2u * static_cast<uint32_t>(b[i]) * static_cast<uint32_t>(b[i])))
            << "in-place addSquares32 element " << i;
    }
    freeImage32(&srcA);
    freeImage32(&srcB);
    freeImage32(&dest);
}

TEST(Arithmetic, EmptyOperandWritesNothing) {
    // The count comes from srcA alone; an empty srcA leaves dest untouched.
    for (auto [w, h] : {std::pair<uint64_t, uint64_t>{0, 3}, {3, 0}}) {
        SCOPED_TRACE(::testing::Message() << w << "x" << h);
        Image32 empty = callocImage32(w, h);
        Image32 ones = image32Of(3, 1, {5, 5, 5});
        Image32 dest = image32Of(3, 1, {-1, -1, -1});
        addSquares32(&empty, &ones, &dest);
        multiply(&empty, &ones, &dest);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(dest.data[i], -1);
        }
        ImageDouble emptyD = callocImageDouble(w, h);
        ImageDouble onesD = callocImageDouble(3, 1);
        ImageDouble destD = callocImageDouble(3, 1);
        destD.data[0] = 42.0;
        divideDouble(&emptyD, &onesD, &destD);
        EXPECT_EQ(destD.data[0], 42.0);
        freeImage32(&empty);
        freeImage32(&ones);
        freeImage32(&dest);
        freeImageDouble(&emptyD);
        freeImageDouble(&onesD);
        freeImageDouble(&destD);
    }
}

TEST(Arithmetic, DivideDoubleFollowsIeeeDivision) {
    const double a[] = {1.0, -1.0, 0.0, 1.0, 7.5, -0.0};
    const double b[] = {zero, zero, zero, 3.0, -2.5, 4.0};
    ImageDouble srcA = callocImageDouble(3, 2);
    ImageDouble srcB = callocImageDouble(3, 2);
    ImageDouble dest = callocImageDouble(3, 2);
    for (int i = 0; i < 6; i++) {
        srcA.data[i] = a[i];
        srcB.data[i] = b[i];
    }
    divideDouble(&srcA, &srcB, &dest);
    EXPECT_TRUE(std::isinf(dest.data[0]) && dest.data[0] > 0);
    EXPECT_TRUE(std::isinf(dest.data[1]) && dest.data[1] < 0);
    EXPECT_TRUE(std::isnan(dest.data[2]));
    EXPECT_EQ(std::signbit(dest.data[2]), std::signbit(0.0 / zero));
    EXPECT_EQ(dest.data[3], 1.0 / 3.0);
    EXPECT_EQ(dest.data[4], -3.0);
    EXPECT_EQ(dest.data[5], 0.0);
    EXPECT_TRUE(std::signbit(dest.data[5]));
    freeImageDouble(&srcA);
    freeImageDouble(&srcB);
    freeImageDouble(&dest);
}

TEST(Arithmetic, CompareShiftedFlagsEqualPartners) {
    struct Case {
        const char* name;
        uint64_t w, h;
        std::function<uint8_t(uint64_t, uint64_t)> fill;
        bool down;           // shift 16 rows (else 16 columns)
        uint8_t expected;    // every flag
    };
    const Case cases[] = {
        {"constant, right", 40, 20, [](uint64_t, uint64_t) { return uint8_t{9}; }, false, 1},
        {"constant, down", 40, 20, [](uint64_t, uint64_t) { return uint8_t{9}; }, true, 1},
        {"p = x, right", 40, 20, [](uint64_t x, uint64_t) { return static_cast<uint8_t>(x); }, false, 0},
        {"p = x, down", 40, 20, [](uint64_t x, uint64_t) { return static_cast<uint8_t>(x); }, true, 1},
        {"p = y, right", 40, 20, [](uint64_t, uint64_t y) { return static_cast<uint8_t>(y); }, false, 1},
        {"p = y, down", 40, 20, [](uint64_t, uint64_t y) { return static_cast<uint8_t>(y); }, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedImage src(c.w, c.h);
        fillWith(src.get(), c.fill);
        // The destinations slice uses: w x (h - 16) looking down, (w - 16) x h looking right.
        OwnedImage dest(c.down ? c.w : c.w - 16, c.down ? c.h - 16 : c.h);
        fillFlat(dest.get(), 200);
        compareShifted(src.get(), dest.get(), c.down ? static_cast<int32_t>(16 * c.w) : 16);
        for (uint64_t i = 0; i < dest.get()->w * dest.get()->h; i++) {
            EXPECT_EQ(dest.get()->data[i], c.expected) << "element " << i;
        }
    }
}

TEST(Arithmetic, CompareShiftedStepsTheSourceByItsOwnWidth) {
    // Even rows repeat every 16 columns, odd rows never do; a destination narrower than the source
    // must still start each row at the source's row start.
    OwnedImage src(40, 6);
    fillWith(src.get(), [](uint64_t x, uint64_t y) { return static_cast<uint8_t>(y % 2 == 0 ? x % 16 : x + 100); });
    OwnedImage dest(24, 6);
    compareShifted(src.get(), dest.get(), 16);
    for (uint64_t y = 0; y < 6; y++) {
        for (uint64_t x = 0; x < 24; x++) {
            EXPECT_EQ(dest.at(x, y), y % 2 == 0 ? 1 : 0) << x << "," << y;
        }
    }
    // A shift of 0 compares every sample with itself.
    fillRandom(src.get(), 3);
    compareShifted(src.get(), dest.get(), 0);
    for (uint64_t i = 0; i < 24 * 6; i++) {
        EXPECT_EQ(dest.get()->data[i], 1);
    }
    // A negative shift is sign-extended and looks back: with p = x % 3, 3 back always matches and
    // 1 back never does.
    OwnedImage ramp(13, 1);
    fillWith(ramp.get(), [](uint64_t x, uint64_t) { return static_cast<uint8_t>(x % 3); });
    Image inside = *ramp.get();
    inside.w = 10;
    inside.data += 3;  // start 3 samples in, so looking back stays inside the buffer
    OwnedImage back(10, 1);
    compareShifted(&inside, back.get(), -3);
    for (uint64_t x = 0; x < 10; x++) {
        EXPECT_EQ(back.at(x, 0), 1) << x;
    }
    compareShifted(&inside, back.get(), -1);
    for (uint64_t x = 0; x < 10; x++) {
        EXPECT_EQ(back.at(x, 0), 0) << x;
    }
}

}  // namespace
