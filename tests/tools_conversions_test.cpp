// Copies, comparisons, conversions, element-wise arithmetic, debug printers and run counters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/frames.h"
#include "tools/definitions.h"

namespace {

TEST(OnlyCopy, WritesOneRunFromTheFirstElement) {
    OwnedImage src(3, 2);
    fillRandom(src.get(), 11);
    OwnedImage dest(4, 4);  // shape ignored: only the first 6 bytes are written
    fillFlat(dest.get(), 0xEE);
    onlyCopy(src.get(), dest.get());
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(dest.get()->data[i], src.get()->data[i]) << i;
    }
    // The remaining 10 bytes must keep their fill, which shows that the copy length comes from the
    // source.
    for (int i = 6; i < 16; i++) {
        EXPECT_EQ(dest.get()->data[i], 0xEE) << i;
    }

    uint8_t sentinel = 0xEE;
    // A null buffer is acceptable here because a width of 0 leaves nothing to read.
    const Image empty = makeImage(0, 3, nullptr);
    Image target = makeImage(1, 1, &sentinel);
    onlyCopy(&empty, &target);
    EXPECT_EQ(sentinel, 0xEE);
}

TEST(AreEqual, Cases) {
    uint8_t a[] = {1, 2, 3, 4, 5, 6};
    uint8_t b[] = {1, 2, 3, 4, 5, 6};
    uint8_t c[] = {1, 2, 3, 9, 5, 6};
    // The containers wrap three arrays in different shapes, so shape, contents and buffer identity
    // can be varied separately.
    const Image a22 = makeImage(2, 2, a), b22 = makeImage(2, 2, b), c22 = makeImage(2, 2, c);
    const Image a23 = makeImage(2, 3, a), a32 = makeImage(3, 2, a), b32 = makeImage(3, 2, b);
    const Image c32 = makeImage(3, 2, c), a21 = makeImage(2, 1, a), aAlias = makeImage(2, 2, a);
    const Image c21 = makeImage(2, 1, c), b24 = makeImage(2, 4, b);
    const Image noWidthA = makeImage(0, 1, nullptr), noWidthB = makeImage(0, 1, a);
    const Image noWidthTaller = makeImage(0, 2, a);
    struct Case {
        const char* name;
        const Image* x;
        const Image* y;
        int32_t expected;
    };
    // The 2x3 and 3x2 images share one buffer and still differ, so the sides count and not just
    // the bytes. The 2x1 prefixes are equal because the differing fourth sample lies outside them.
    // With a width of 0 the heights decide, and the null buffer is not read.
    const std::vector<Case> cases = {
        {"itself", &a22, &a22, 1},
        {"equal samples, other buffer", &a22, &b22, 1},
        {"same buffer, other container", &a22, &aAlias, 1},
        {"last sample differs", &a22, &c22, 0},
        {"3x2 equal", &a32, &b32, 1},
        {"3x2 one differs", &a32, &c32, 0},
        {"2x3 against 3x2", &a23, &a32, 0},
        {"prefix of longer buffer", &a21, &c21, 1},
        {"same width, other height", &a22, &b24, 0},
        {"width 0, equal height", &noWidthA, &noWidthB, 1},
        {"width 0, other height", &noWidthA, &noWidthTaller, 0},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        // Equality is checked in both directions, so the result cannot depend on which image comes
        // first.
        EXPECT_EQ(areEqual(t.x, t.y), t.expected);
        EXPECT_EQ(areEqual(t.y, t.x), t.expected);
    }
}

TEST(AddSquares, Cases) {
    uint8_t a[] = {3, 255, 0, 1, 200};
    uint8_t b[] = {4, 255, 0, 0, 100};
    // One element longer than the image, so a write past the end would replace the last -7.
    int32_t out[6] = {-7, -7, -7, -7, -7, -7};
    const Image srcA = makeImage(5, 1, a), srcB = makeImage(5, 1, b);
    Image32 dest = makeImage32(5, 1, out);
    addSquares(&srcA, &srcB, &dest);
    // The largest sum is 2 * 255 * 255 = 130050, which needs more than 16 bits.
    const int32_t expected[] = {25, 130050, 0, 1, 50000, -7};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(out[i], expected[i]) << i;
    }

    // Zero width or a 32-bit count that is negative: nothing is written.
    for (auto [w, h] : {std::pair<uint64_t, uint64_t>{0, 5}, {65536, 32768}}) {
        // 65536 * 32768 is 2^31, which becomes negative as a 32-bit count. The declared size far
        // exceeds the five-byte inputs and the single output element, so the case relies on the
        // loop not running at all.
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        int32_t sentinel = -7;
        const Image x = makeImage(w, h, a), y = makeImage(w, h, b);
        Image32 d = makeImage32(w, h, &sentinel);
        addSquares(&x, &y, &d);
        EXPECT_EQ(sentinel, -7);
    }
}

TEST(Conversions, LowBytesAndWidening) {
    struct Case {
        int32_t wide;
        uint8_t narrow;
    };
    // Narrowing keeps the low 8 bits instead of clamping: 300 - 256 = 44, 1000 - 3 * 256 = 232 and
    // -255 + 256 = 1.
    const std::vector<Case> cases = {{255, 255}, {256, 0},   {300, 44},     {-1, 255},      {0, 0},
                                     {-256, 0},  {-255, 1},  {INT32_MAX, 255}, {INT32_MIN, 0}, {1000, 232}};
    // 2x5 source into a 5x2 destination: only element counts must agree.
    Image32 wide = allocImage32(2, 5);
    Image32Guard wideGuard(&wide);
    OwnedImage narrow(5, 2);
    for (size_t i = 0; i < cases.size(); i++) {
        wide.data[i] = cases[i].wide;
    }
    convI32toU8(&wide, narrow.get());
    for (size_t i = 0; i < cases.size(); i++) {
        EXPECT_EQ(narrow.get()->data[i], cases[i].narrow) << "from " << cases[i].wide;
    }

    OwnedImage bytes(4, 1);
    const uint8_t values[] = {200, 0, 255, 1};
    std::memcpy(bytes.get()->data, values, 4);
    Image32 back = allocImage32(2, 2);
    Image32Guard backGuard(&back);
    // Samples are widened as unsigned values, so 200 and 255 must not come back as -56 and -1.
    convU8toI32(bytes.get(), &back);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(back.data[i], values[i]);
    }
}

TEST(Conversions, ImageSqrt) {
    // The root of a negative number is NaN, but IEEE defines the root of -0.0 as -0.0.
    double src[] = {2.25, -1.0, 0.0, -0.0, 1e300, 2.0};
    double out[6] = {};
    // Source and destination have different shapes with six elements each; the conversion depends
    // on the count alone.
    const ImageDouble s = makeImageDouble(3, 2, src);
    ImageDouble d = makeImageDouble(6, 1, out);
    imageSqrt(&s, &d);
    EXPECT_EQ(out[0], 1.5);
    EXPECT_TRUE(std::isnan(out[1]));
    EXPECT_EQ(out[2], 0.0);
    EXPECT_FALSE(std::signbit(out[2]));
    EXPECT_EQ(out[3], 0.0);
    // 0.0 and -0.0 compare equal, so the sign has to be checked separately.
    EXPECT_TRUE(std::signbit(out[3]));
    EXPECT_EQ(out[4], 1e150);
    EXPECT_EQ(out[5], std::sqrt(2.0));
}

TEST(Conversions, DivideFollowsIeee) {
    // INT32_MIN / -1 does not fit in 32 bits, so the operands must become double before the
    // division. The zero divisors then give infinities or NaN instead of an integer fault.
    int32_t a[] = {7, -7, 1, -1, 0, 0, INT32_MIN, 1};
    int32_t b[] = {2, 2, 0, 0, 0, 5, -1, 3};
    double out[9];
    // The ninth element lies past the destination and must still hold 42 after the eight quotients
    // are written.
    for (double& v : out) {
        v = 42.0;
    }
    const Image32 srcA = makeImage32(4, 2, a), srcB = makeImage32(8, 1, b);
    ImageDouble dest = makeImageDouble(4, 2, out);
    divide(&srcA, &srcB, &dest);
    EXPECT_EQ(out[0], 3.5);
    EXPECT_EQ(out[1], -3.5);
    EXPECT_TRUE(std::isinf(out[2]) && out[2] > 0);
    EXPECT_TRUE(std::isinf(out[3]) && out[3] < 0);
    EXPECT_TRUE(std::isnan(out[4]));
    EXPECT_EQ(out[5], 0.0);
    EXPECT_EQ(out[6], 2147483648.0);
    EXPECT_EQ(out[7], 1.0 / 3.0);
    EXPECT_EQ(out[8], 42.0);

    // The element count comes from the first operand. With a width of 0 there, the quotient from
    // the previous call stays in place.
    const Image32 none = makeImage32(0, 3, a);
    divide(&none, &srcB, &dest);
    EXPECT_EQ(out[0], 3.5);
}

TEST(ConversionsDeathTest, ElementCountMismatchAborts) {
    // Must match the text of the checked condition character for character, including the uneven
    // spacing around the last asterisk.
    const std::string cond = "src->w * src->h == dest->w *dest->h";
    uint8_t bytes[6] = {};
    int32_t ints[6] = {};
    double doubles[6] = {};
    const Image b23 = makeImage(2, 3, bytes);
    Image b5 = makeImage(5, 1, bytes);
    const Image32 i23 = makeImage32(2, 3, ints);
    Image32 i22 = makeImage32(2, 2, ints);
    const ImageDouble d23 = makeImageDouble(2, 3, doubles);
    ImageDouble d7 = makeImageDouble(7, 1, doubles);
    // The mismatches are 6 elements against 4, 5 and 7, so destinations both too small and too
    // large are refused. EXPECT_DEATH runs each call in a child process, so the abort does not end
    // the test run.
    EXPECT_DEATH(convU8toI32(&b23, &i22), toolkitCheckMessage("convU8toI32", cond));
    EXPECT_DEATH(convI32toU8(&i23, &b5), toolkitCheckMessage("convI32toU8", cond));
    EXPECT_DEATH(imageSqrt(&d23, &d7), toolkitCheckMessage("imageSqrt", cond));
}

// The bounds are inclusive, and the expected text is compared whole, trailing spaces and newlines
// included.
struct PrintCase {
    const char* name;
    int32_t firstCol, lastCol, firstRow, lastRow;
    std::string expected;
};

TEST(PrintRange, PrintsConsecutiveElements) {
    uint8_t data[] = {1, 2, 3, 4, 5, 6, 7, 255};
    const Image img = makeImage(4, 2, data);
    // Bounds set how many values go on a line and how many lines there are, while printing starts
    // at element 0 and runs on. Columns 2 to 3 with row 5 to 5 therefore print the first two
    // values. Rows 0 to 3 with three columns ask for 12 values, so the eight present fill two
    // lines and part of a third, and the fourth is empty. Reversed columns still give one newline
    // per row.
    const std::vector<PrintCase> cases = {
        {"whole image", 0, 3, 0, 1, "001 002 003 004 \n005 006 007 255 \n"},
        {"two by two", 0, 1, 0, 1, "001 002 \n003 004 \n"},
        {"bounds give only counts", 2, 3, 5, 5, "001 002 \n"},
        {"negative bounds", -1, 1, -3, -3, "001 002 003 \n"},
        {"one line of eight", 0, 7, 0, 0, "001 002 003 004 005 006 007 255 \n"},
        {"rows reversed", 0, 3, 1, 0, ""},
        {"columns reversed", 3, 0, 0, 1, "\n\n"},
        {"past the last element", 0, 2, 0, 3, "001 002 003 \n004 005 006 \n007 255 \n\n"},
        {"widest bounds", INT32_MIN, INT32_MAX, 0, 0, "001 002 003 004 005 006 007 255 \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Capture has to start before the call and be collected after it; GetCapturedStdout also
        // ends the capture, so the next case starts with none active.
        testing::internal::CaptureStdout();
        printRange(&img, c.firstCol, c.lastCol, c.firstRow, c.lastRow);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected);
    }
}

TEST(PrintRange, Prints32BitElements) {
    int32_t data[] = {-5, 0, 123456, INT32_MIN, INT32_MAX, 7};
    const Image32 img = makeImage32(3, 2, data);
    // Values are printed without zero padding and followed by two spaces. Column 4 to 4 is a width
    // of one, so it prints element 0, which is -5, and not element 4.
    const std::vector<PrintCase> cases = {
        {"whole image", 0, 2, 0, 1, "-5  0  123456  \n-2147483648  2147483647  7  \n"},
        {"one value", 4, 4, 0, 0, "-5  \n"},
        {"past the last element", 0, 3, 0, 1, "-5  0  123456  -2147483648  \n2147483647  7  \n"},
        {"rows reversed", 0, 2, 2, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        printRange32(&img, c.firstCol, c.lastCol, c.firstRow, c.lastRow);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected);
    }
}

TEST(TempCountSeqsH, CountsRunsPerRow) {
    struct Case {
        const char* name;
        uint64_t w, h;
        std::vector<int32_t> values;
        int32_t threshold;
        int32_t minRunLength;
        int32_t expected;    // tempCountSeqsH
        int32_t expectedAny; // tempCountSeqsH2, runs of any length
    };
    // Row 0: runs of 2 and 3; row 1: one run of 6.
    const std::vector<int32_t> mixed = {5, 5, 0, 5, 5, 5, 5, 5, 5, 5, 5, 5};
    // A run is a stretch of values strictly above the threshold within one row. For the first case
    // the runs of 3 and 6 reach the minimum of 3, giving 2, while counting any length gives 3. Six
    // 9s in two rows of three are two runs of 3, so a minimum of 4 finds none.
    const std::vector<Case> cases = {
        {"runs of 2, 3 and 6, min 3", 6, 2, mixed, 4, 3, 2, 3},
        {"min 1 counts every run", 6, 2, mixed, 4, 1, 3, 3},
        {"min 0 counts every run", 6, 2, mixed, 4, 0, 3, 3},
        {"negative min counts every run", 6, 2, mixed, 4, -5, 3, 3},
        {"min equal to the longest run", 6, 2, mixed, 4, 6, 1, 3},
        {"min longer than every run", 6, 2, mixed, 4, 7, 0, 3},
        {"nothing above a threshold of 5", 6, 2, mixed, 5, 1, 0, 0},
        {"equal to threshold ends a run", 3, 1, {5, 4, 5}, 4, 1, 2, 2},
        {"equal to threshold, min 2", 3, 1, {5, 4, 5}, 4, 2, 0, 2},
        {"runs end at the end of a row", 3, 2, {9, 9, 9, 9, 9, 9}, 0, 4, 0, 2},
        {"each row its own run", 3, 2, {9, 9, 9, 9, 9, 9}, 0, 3, 2, 2},
        {"a run ending at the last element", 4, 1, {0, 1, 1, 1}, 0, 3, 1, 1},
        {"signed comparison", 5, 1, {-1, -3, 0, -2, INT32_MAX}, -2, 1, 3, 3},
        {"nothing above", 3, 1, {INT32_MIN, 0, 7}, 7, 1, 0, 0},
        {"lowest threshold", 3, 1, {INT32_MIN, 0, 7}, INT32_MIN, 2, 1, 1},
        {"alternating", 8, 1, {1, 0, 1, 0, 1, 0, 1, 0}, 0, 1, 4, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A mutable copy is needed because the image wraps a writable pointer and the cases are
        // const.
        std::vector<int32_t> values = c.values;
        const Image32 img = makeImage32(c.w, c.h, values.data());
        EXPECT_EQ(tempCountSeqsH(&img, c.threshold, c.minRunLength), c.expected);
        EXPECT_EQ(tempCountSeqsH2(&img, c.threshold), c.expectedAny);
    }

    // 99 is above the threshold of 0, so reading it by mistake would show up as a run.
    int32_t sentinel = 99;
    for (auto [w, h] : {std::pair<uint64_t, uint64_t>{0, 4}, {4, 0}}) {
        const Image32 empty = makeImage32(w, h, &sentinel);
        EXPECT_EQ(tempCountSeqsH(&empty, 0, 1), 0);
        EXPECT_EQ(tempCountSeqsH2(&empty, 0), 0);
    }
}

}  // namespace
