// Edge operators: sobel, sobel2 and absGradient, and their agreement with spatialAct.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/frames.h"
#include "tools/definitions.h"

namespace {

// Garbage that no operation writes, so an element left unwritten shows up.
constexpr int32_t UNWRITTEN32 = -12345;
constexpr uint8_t UNWRITTEN8 = 0xA5;

// Returns its argument so that the fill can be written inside an operator call. The caller keeps
// ownership of the image.
OwnedImage* garbage8(OwnedImage* img) {
    fillFlat(img->get(), UNWRITTEN8);
    return img;
}

// Copies the values in row order from the first element and does no bounds check, so the image
// must have room for all of them.
void fillValues(Image* img, const std::vector<uint8_t>& values) {
    for (size_t i = 0; i < values.size(); i++) {
        img->data[i] = values[i];
    }
}

// Integer square root, floor(sqrt(n)), without floating point.
int64_t isqrt(int64_t n) {
    // Counts up one by one, which is fast enough for the sums of two squared bytes used here: 255
    // * 255 * 2 = 130050 ends at 360. An input of 2 gives 1.
    int64_t r = 0;
    while ((r + 1) * (r + 1) <= n) {
        r++;
    }
    return r;
}

// Sobel components by correlating with the kernel tables, independent of the operator's loops.
constexpr int KX[3][3] = {{-1, 0, 1}, {-2, 0, 2}, {-1, 0, 1}};
// KX is positive on the right and KY is positive at the bottom, so brightness rising rightwards or
// downwards gives positive components. The weights of each table add up to 0, which is why flat
// areas give 0.
constexpr int KY[3][3] = {{-1, -2, -1}, {0, 0, 0}, {1, 2, 1}};

// The position must be interior, because the neighbours are read without a bounds check. The table
// is applied as it stands, not mirrored. With byte input the result stays within -1020 to 1020,
// that is 4 * 255 either way.
int32_t correlate(const Image* src, const int (&k)[3][3], uint64_t x, uint64_t y) {
    int32_t acc = 0;
    for (int dy = -1; dy <= 1; dy++) {
        for (int dx = -1; dx <= 1; dx++) {
            acc += k[dy + 1][dx + 1] * src->data[(y + dy) * src->w + (x + dx)];
        }
    }
    return acc;
}

bool isInterior(uint64_t x, uint64_t y, uint64_t w, uint64_t h) {
    // Written as x + 1 < w rather than x < w - 1, since the unsigned subtraction would wrap to a
    // huge number for a width of 0.
    return x >= 1 && y >= 1 && x + 1 < w && y + 1 < h;
}

// 3x3 worked cases: expected elements of every destination, row by row.
struct Case3x3 {
    // The vectors hold nine elements each in row order. The two results are the return values of
    // sobel and sobel2, which differ because sobel2 works on components cut to a byte.
    const char* name;
    std::vector<uint8_t> src;
    std::vector<int32_t> sobelX, sobelY;
    double sobelResult;
    std::vector<uint8_t> sobel2X, sobel2Y;
    int32_t sobel2Result;
    std::vector<int32_t> absX, absY;
};

TEST(EdgeOperators, WorkedThreeByThreeCases) {
    const std::vector<int32_t> zero32(9, 0);
    const std::vector<uint8_t> zero8(9, 0);
    const std::vector<Case3x3> cases = {
        {"right column 255",
         {0, 0, 255, 0, 0, 255, 0, 0, 255},
         {0, 0, 0, 0, 1020, 0, 0, 0, 0},
         zero32,
         1020.0,
         {0, 0, 0, 0, 252, 0, 0, 0, 0},
         zero8,
         252,
         {0, 0, 0, 0, 0, 255, 0, 0, 255},
         zero32},
        {"left column 255",
         {255, 0, 0, 255, 0, 0, 255, 0, 0},
         {0, 0, 0, 0, -1020, 0, 0, 0, 0},
         zero32,
         1020.0,
         {0, 0, 0, 0, 4, 0, 0, 0, 0},
         zero8,
         4,
         {0, 0, 0, 0, 255, 0, 0, 255, 0},
         zero32},
        {"bottom row 255",
         {0, 0, 0, 0, 0, 0, 255, 255, 255},
         zero32,
         {0, 0, 0, 0, 1020, 0, 0, 0, 0},
         1020.0,
         zero8,
         {0, 0, 0, 0, 252, 0, 0, 0, 0},
         252,
         zero32,
         {0, 0, 0, 0, 0, 0, 0, 255, 255}},
        {"top row 255",
         {255, 255, 255, 0, 0, 0, 0, 0, 0},
         zero32,
         {0, 0, 0, 0, -1020, 0, 0, 0, 0},
         1020.0,
         zero8,
         {0, 0, 0, 0, 4, 0, 0, 0, 0},
         4,
         zero32,
         {0, 0, 0, 0, 255, 255, 0, 0, 0}},
        {"1 in the lower right corner",
         {0, 0, 0, 0, 0, 0, 0, 0, 1},
         {0, 0, 0, 0, 1, 0, 0, 0, 0},
         {0, 0, 0, 0, 1, 0, 0, 0, 0},
         std::sqrt(2.0),
         {0, 0, 0, 0, 1, 0, 0, 0, 0},
         {0, 0, 0, 0, 1, 0, 0, 0, 0},
         1,
         {0, 0, 0, 0, 0, 0, 0, 0, 1},
         {0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"255 in the centre only",
         {0, 0, 0, 0, 255, 0, 0, 0, 0},
         zero32,
         zero32,
         0.0,
         zero8,
         zero8,
         0,
         {0, 0, 0, 0, 255, 255, 0, 0, 0},
         {0, 0, 0, 0, 255, 0, 0, 255, 0}},
    };
    // With the right column at 255 the centre gives 255 * (1 + 2 + 1) = 1020, whose low byte is
    // 1020 - 3 * 256 = 252. With the left column at 255 it gives -1020, whose low byte is -1020 +
    // 4 * 256 = 4. The sign is therefore lost in sobel2 and its total is 4, not 1020.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedImage src(3, 3);
        fillValues(src.get(), c.src);

        Owned32 sx(3, 3), sy(3, 3);
        // The doubles are compared exactly. With a single interior pixel the result is one square
        // root, such as sqrt(1020 * 1020) = 1020, with no accumulated rounding.
        EXPECT_EQ(sobel(src.get(), &sx.img, &sy.img), c.sobelResult);
        OwnedImage bx(3, 3), by(3, 3);
        // Both components are 1 in the corner case, so the magnitude is sqrt(2) and sobel2 returns
        // the integer part 1 where sobel returns the full value.
        EXPECT_EQ(sobel2(src.get(), garbage8(&bx)->get(), garbage8(&by)->get()), c.sobel2Result);
        Owned32 ax(3, 3), ay(3, 3);
        // absGradient takes the absolute difference to the left pixel for X and to the upper pixel
        // for Y, and leaves row 0 and column 0 at 0. That is why the right-column case has 255 in
        // rows 1 and 2 only, although row 0 has the same step.
        absGradient(src.get(), &ax.img, &ay.img);

        for (int i = 0; i < 9; i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(sx.img.data[i], c.sobelX[i]);
            EXPECT_EQ(sy.img.data[i], c.sobelY[i]);
            EXPECT_EQ(bx.get()->data[i], c.sobel2X[i]);
            EXPECT_EQ(by.get()->data[i], c.sobel2Y[i]);
            EXPECT_EQ(ax.img.data[i], c.absX[i]);
            EXPECT_EQ(ay.img.data[i], c.absY[i]);
        }
    }
}

// Sources with no interior (sobel, sobel2) or no neighbour pairs (absGradient), and flat sources:
// every element of every destination is written as 0.
TEST(EdgeOperators, FlatAndThinSourcesGiveAllZeroDestinations) {
    struct Size {
        uint64_t w, h;
        bool random;  // random content still gives zeros for these sizes
        bool absZero; // absGradient also gives zeros
    };
    // Sizes with a side of 2 have no interior for the 3x3 kernels, yet element (1, 1) has a left
    // and an upper neighbour, so absGradient may give non-zero values there. The sizes from 3x3 up
    // have an interior and are zero only for flat content.
    const std::vector<Size> sizes = {{1, 1, true, true},  {1, 6, true, true},  {6, 1, true, true},
                                     {2, 2, true, false}, {2, 7, true, false}, {7, 2, true, false},
                                     {3, 3, false, true}, {9, 4, false, true}, {4, 9, false, true}};
    for (const auto& s : sizes) {
        // The value -1 stands for random content. It is skipped for sizes with an interior, where
        // zeros could not be expected.
        for (int fill : {0, 77, 255, -1}) {
            if (fill < 0 && !s.random) {
                continue;
            }
            SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " fill " + std::to_string(fill));
            OwnedImage src(s.w, s.h);
            if (fill < 0) {
                fillRandom(src.get(), 7);
            } else {
                fillFlat(src.get(), static_cast<uint8_t>(fill));
            }
            Owned32 sx(s.w, s.h), sy(s.w, s.h), ax(s.w, s.h), ay(s.w, s.h);
            OwnedImage bx(s.w, s.h), by(s.w, s.h);
            EXPECT_EQ(sobel(src.get(), &sx.img, &sy.img), 0.0);
            EXPECT_EQ(sobel2(src.get(), garbage8(&bx)->get(), garbage8(&by)->get()), 0);
            absGradient(src.get(), &ax.img, &ay.img);
            for (uint64_t i = 0; i < s.w * s.h; i++) {
                EXPECT_EQ(sx.img.data[i], 0);
                EXPECT_EQ(sy.img.data[i], 0);
                EXPECT_EQ(bx.get()->data[i], 0);
                EXPECT_EQ(by.get()->data[i], 0);
                // A flat fill gives zero differences at any size, so absZero matters only for
                // random content.
                if (s.absZero || fill >= 0) {
                    EXPECT_EQ(ax.img.data[i], 0);
                    EXPECT_EQ(ay.img.data[i], 0);
                } else {
                    // Random content has no fixed expected value here, so the check is only that
                    // the element was written. An absolute difference of two bytes lies in 0 to
                    // 255 and cannot equal the marker.
                    EXPECT_NE(ax.img.data[i], UNWRITTEN32);
                    EXPECT_NE(ay.img.data[i], UNWRITTEN32);
                }
            }
        }
    }
}

TEST(EdgeOperators, ImagesWithoutElementsAreLeftAlone) {
    // One side of 0 is tried at a time as well as both, because a loop bound such as w - 1 would
    // wrap in unsigned arithmetic and run far past the buffer.
    for (auto [w, h] : {std::pair<uint64_t, uint64_t>{0, 0}, {0, 4}, {4, 0}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        // Each image is backed by a single variable, so a stray write to its first element changes
        // a value checked below.
        uint8_t srcByte = 9;
        int32_t x32 = UNWRITTEN32, y32 = UNWRITTEN32;
        uint8_t x8 = UNWRITTEN8, y8 = UNWRITTEN8;
        const Image src = makeImage(w, h, &srcByte);
        Image32 dx = makeImage32(w, h, &x32), dy = makeImage32(w, h, &y32);
        Image bx = makeImage(w, h, &x8), by = makeImage(w, h, &y8);
        EXPECT_EQ(sobel(&src, &dx, &dy), 0.0);
        EXPECT_EQ(sobel2(&src, &bx, &by), 0);
        absGradient(&src, &dx, &dy);
        EXPECT_EQ(x32, UNWRITTEN32);
        EXPECT_EQ(y32, UNWRITTEN32);
        EXPECT_EQ(x8, UNWRITTEN8);
        EXPECT_EQ(y8, UNWRITTEN8);
    }
}

// Random and edge-fill frames: sobel's components match the kernel tables, sobel2 stores their
// low 8 bits and totals the integer parts of the magnitudes, and sobel returns spatialAct's value.
TEST(EdgeOperators, SobelFamilyAgreesWithKernelsAndSpatialAct) {
    struct Frame {
        uint64_t w, h;
        int fill;  // -1 random, -2 checkerboard 0/255, -3 inverted random, else flat
    };
    const std::vector<Frame> frames = {{3, 3, -1},   {4, 4, -1},    {5, 3, -1},     {3, 5, -1},  {17, 9, -1},
                                       {64, 33, -1}, {321, 241, -1}, {321, 241, -3}, {16, 16, -2}, {15, 17, -2},
                                       {8, 8, 0},    {8, 8, 255},   {1, 9, -1},     {9, 2, -1}};
    // Each frame gets its own seed, and the trace message prints it so that a failing frame can be
    // rebuilt.
    uint32_t seed = 100;
    for (const auto& f : frames) {
        seed++;
        SCOPED_TRACE(std::to_string(f.w) + "x" + std::to_string(f.h) + " fill " + std::to_string(f.fill) +
                     " seed " + std::to_string(seed));
        OwnedImage src(f.w, f.h);
        if (f.fill == -1 || f.fill == -3) {
            fillRandom(src.get(), seed);
            if (f.fill == -3) {
                for (uint64_t i = 0; i < f.w * f.h; i++) {
                    // Inverting the pixels flips the sign of each kernel sum, because the weights
                    // add up to 0 and the constant 255 drops out.
                    src.get()->data[i] = static_cast<uint8_t>(255 - src.get()->data[i]);
                }
            }
        } else if (f.fill == -2) {
            fillCheckerboard(src.get(), 0, 255);
        } else {
            fillFlat(src.get(), static_cast<uint8_t>(f.fill));
        }

        Owned32 sx(f.w, f.h), sy(f.w, f.h);
        OwnedImage bx(f.w, f.h), by(f.w, f.h);
        const double energy = sobel(src.get(), &sx.img, &sy.img);
        const int32_t total = sobel2(src.get(), garbage8(&bx)->get(), garbage8(&by)->get());
        // Compared without a tolerance, so sobel and spatialAct must add up their magnitudes in a
        // way that rounds identically.
        EXPECT_EQ(energy, spatialAct(src.get()));

        int64_t integerMagnitudes = 0;
        for (uint64_t y = 0; y < f.h; y++) {
            for (uint64_t x = 0; x < f.w; x++) {
                // Border positions expect 0 and must not reach correlate, which would read outside
                // the image.
                const int32_t gx = isInterior(x, y, f.w, f.h) ? correlate(src.get(), KX, x, y) : 0;
                const int32_t gy = isInterior(x, y, f.w, f.h) ? correlate(src.get(), KY, x, y) : 0;
                // These are assertions that stop the test, since a broken operator would otherwise
                // report a failure for each pixel of a 321x241 frame.
                ASSERT_EQ(sx.at(x, y), gx) << "x " << x << " y " << y;
                ASSERT_EQ(sy.at(x, y), gy) << "x " << x << " y " << y;
                // Keeps the value modulo 256, so 1020 becomes 252 and -1020 becomes 4.
                const uint8_t lowX = static_cast<uint8_t>(gx & 0xFF);
                const uint8_t lowY = static_cast<uint8_t>(gy & 0xFF);
                ASSERT_EQ(bx.get()->data[y * f.w + x], lowX) << "x " << x << " y " << y;
                ASSERT_EQ(by.get()->data[y * f.w + x], lowY) << "x " << x << " y " << y;
                // The fraction is dropped per pixel, not once at the end: two magnitudes of 1.41
                // add 2, not 2.83 cut to 2 by chance, and three of them add 3 rather than 4. The
                // magnitude uses the byte components, as sobel2 does.
                integerMagnitudes += isqrt(int64_t{lowX} * lowX + int64_t{lowY} * lowY);
            }
        }
        // No frame here can leave the 32-bit range: 321 * 241 pixels of at most 360 each stay
        // below 28 million. The next test covers larger totals.
        EXPECT_EQ(total, integerMagnitudes);
    }
}

// A busy frame whose magnitudes total more than 2^31 - 1: the running total stops at the maximum.
// The exact total comes from sobel's components, which the test above checks against the kernels.
TEST(EdgeOperators, Sobel2TotalPastThe32BitRangeConvertsLikeTheHardware) {
    // The frame has about 12.6 million pixels, so the total passes 2^31 - 1 once the magnitudes
    // average about 171. With byte components a magnitude can reach 360.
    const uint64_t w = 4096, h = 3072;
    OwnedImage src(w, h), bx(w, h), by(w, h);
    fillRandom(src.get(), 2024);
    Owned32 sx(w, h), sy(w, h);
    sobel(src.get(), &sx.img, &sy.img);
    // Running total kept as the x86-64 truncating conversion gives it: an out-of-range sum becomes
    // INT32_MIN and the additions go on from there.
    int64_t exact = 0;
    int32_t converted = 0;
    bool wrapped = false;
    for (uint64_t i = 0; i < w * h; i++) {
        const int64_t lowX = sx.img.data[i] & 0xFF;
        const int64_t lowY = sy.img.data[i] & 0xFF;
        const double m = std::sqrt(static_cast<double>(lowX * lowX + lowY * lowY));
        // Summed in 64 bits alongside the emulated total, only to prove below that this frame
        // really leaves the 32-bit range.
        exact += static_cast<int64_t>(m);
        // The sum is formed in double and cut back to an integer after each pixel. While the total
        // is positive this drops the fraction, but once it is negative the cut goes towards zero:
        // -2147483648 + 100.5 becomes -2147483547, a step of 101. Adding integer parts alone would
        // therefore not reproduce the total.
        const double next = static_cast<double>(converted) + m;
        // The range is tested by hand because converting an out-of-range double to int32_t is
        // undefined in C++. A sum of 2147483647.5 still fits, as it is cut to 2147483647.
        if (next >= 2147483648.0) {
            converted = INT32_MIN;
            wrapped = true;
        } else {
            converted = static_cast<int32_t>(next);
        }
    }
    // Both assertions guard the premise of the test. If the frame did not overflow, the final
    // comparison would say nothing about the conversion.
    ASSERT_GT(exact, int64_t{INT32_MAX});
    ASSERT_TRUE(wrapped);
    // The expected value is tied to the x86-64 conversion. Only the returned total is checked
    // here, so the destinations need no marker fill.
    EXPECT_EQ(sobel2(src.get(), bx.get(), by.get()), converted);
}

TEST(EdgeOperatorsDeathTest, DestinationSizeMismatchAborts) {
    const std::string condX = "src->h == destX->h && src->w == destX->w";
    const std::string condY = "src->h == destY->h && src->w == destY->w";
    // The wide images differ from the source in width only and the tall ones in height only, so
    // each half of the size conditions is exercised on its own.
    OwnedImage src(4, 3), ok8(4, 3), wide8(5, 3), tall8(4, 4);
    Owned32 ok32(4, 3), wide32(5, 3), tall32(4, 4);
    EXPECT_DEATH(sobel(src.get(), &wide32.img, &ok32.img), toolkitCheckMessage("sobel", condX));
    EXPECT_DEATH(sobel(src.get(), &ok32.img, &tall32.img), toolkitCheckMessage("sobel", condY));
    // Both destinations are wrong here and the message must name destX, which fixes the order of
    // the two checks.
    EXPECT_DEATH(sobel(src.get(), &tall32.img, &wide32.img), toolkitCheckMessage("sobel", condX));
    EXPECT_DEATH(sobel2(src.get(), tall8.get(), ok8.get()), toolkitCheckMessage("sobel2", condX));
    EXPECT_DEATH(sobel2(src.get(), ok8.get(), wide8.get()), toolkitCheckMessage("sobel2", condY));
    EXPECT_DEATH(absGradient(src.get(), &wide32.img, &ok32.img), toolkitCheckMessage("absGradient", condX));
    EXPECT_DEATH(absGradient(src.get(), &ok32.img, &tall32.img), toolkitCheckMessage("absGradient", condY));
}

}  // namespace
