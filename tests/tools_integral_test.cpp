// Plain totals (sumPixels, sumH, sumV), integral images and block sums taken from them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/frames.h"
#include "tools/definitions.h"

namespace {

// Stored in a destination before a call that must write nothing; finding it unchanged afterwards
// proves no store took place.
constexpr int32_t UNWRITTEN32 = -12345;

TEST(SumPixels, TotalsAllSamples) {
    OwnedImage small(2, 2);
    const uint8_t values[] = {1, 2, 3, 4};
    for (int i = 0; i < 4; i++) {
        small.get()->data[i] = values[i];
    }
    EXPECT_EQ(sumPixels(small.get()), 10u);

    // Both shapes hold no samples, yet the data pointer leads to a real byte of 200, so a loop
    // that ran even once would return 200 instead of 0.
    for (auto [w, h] : {std::pair<uint64_t, uint64_t>{0, 3}, {3, 0}}) {
        uint8_t sentinel = 200;
        const Image empty = makeImage(w, h, &sentinel);
        EXPECT_EQ(sumPixels(&empty), 0u);
    }

    // 37 * 19 is 703 samples, an odd count, so code that adds samples in groups of 2, 4, 8 or 16
    // is left with a remainder it must still add.
    OwnedImage odd(37, 19);
    fillRandom(odd.get(), 5);
    uint64_t expected = 0;
    for (uint64_t i = 0; i < 37 * 19; i++) {
        expected += odd.get()->data[i];
    }
    EXPECT_EQ(sumPixels(odd.get()), expected);
}

// Samples 1, 2, 4, ..., 128: the total tells exactly which samples were read.
TEST(SumHV, TotalsTheRequestedSamplesOnly) {
    const uint8_t data[8] = {1, 2, 4, 8, 16, 32, 64, 128};
    struct Case {
        int32_t width, height;
        uint32_t expectedH, expectedV;
    };
    // sumH counts width * height as a signed product, so two negative sizes read samples; sumV
    // reads nothing unless both sizes are positive.
    const std::vector<Case> cases = {
        {3, 2, 63, 63}, {2, 3, 63, 63}, {6, 1, 63, 63}, {1, 6, 63, 63}, {1, 3, 7, 7},  {2, 2, 15, 15},
        {8, 1, 255, 255}, {1, 1, 1, 1}, {-1, 2, 0, 0},  {2, -1, 0, 0},  {3, 0, 0, 0},  {0, 3, 0, 0},
        {-1, -3, 7, 0},  {-2, -4, 255, 0}, {-1, -1, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("width " + std::to_string(c.width) + " height " + std::to_string(c.height));
        // For width -1 and height -3 the product is 3, so sumH adds 1 + 2 + 4 = 7 while sumV
        // returns 0. With -2 and -4 the product is 8 and the whole array is read, giving 255.
        EXPECT_EQ(sumH(data, c.width, c.height), c.expectedH);
        EXPECT_EQ(sumV(data, c.width, c.height), c.expectedV);
    }
}

// 16,843,009 samples of 255 total 2^32 - 1; one sample more wraps to 254.
TEST(SumHV, TotalsWrapModulo2To32) {
    // 16,843,010 * 255 is 4,294,967,550, which is 254 above 2^32.
    const uint64_t n = 16843010;
    OwnedImage img(n, 1);
    fillFlat(img.get(), 255);
    const uint8_t* data = img.get()->data;
    EXPECT_EQ(sumPixels(img.get()), 254u);
    // The same samples are passed as one long row and as one long column, so both the width and
    // the height loop of each function have to cope with the large count. The last two calls leave
    // out one sample and reach the largest 32-bit total without wrapping.
    EXPECT_EQ(sumH(data, 16843010, 1), 254u);
    EXPECT_EQ(sumV(data, 1, 16843010), 254u);
    EXPECT_EQ(sumH(data, 1, 16843009), 4294967295u);
    EXPECT_EQ(sumV(data, 16843009, 1), 4294967295u);
}

// Each output element is the total of the rectangle from the top left corner to that element, both
// ends included. In the 3x2 case the second row 2, 3, 4 has running totals 2, 5, 9; adding the row
// above, 255, 255, 256, gives 257, 260, 265.
TEST(Integrate, WorkedCases) {
    struct Case {
        const char* name;
        uint64_t w, h;
        std::vector<uint8_t> src;
        std::vector<int32_t> expected;
    };
    const std::vector<Case> cases = {
        {"2x2", 2, 2, {1, 2, 3, 4}, {1, 3, 4, 10}},
        {"one row", 4, 1, {1, 2, 3, 250}, {1, 3, 6, 256}},
        {"one column", 1, 4, {1, 2, 3, 250}, {1, 3, 6, 256}},
        {"3x2", 3, 2, {255, 0, 1, 2, 3, 4}, {255, 255, 256, 257, 260, 265}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedImage src(c.w, c.h);
        for (size_t i = 0; i < c.src.size(); i++) {
            src.get()->data[i] = c.src[i];
        }
        Owned32 dest(c.w, c.h);
        integrate(src.get(), &dest.img);
        EXPECT_EQ(dest.values(), c.expected);
    }

    // No rows: nothing is read or written, even with a non-zero width.
    int32_t sentinel = UNWRITTEN32;
    // The pixel pointer is null, so even one read from the source would go through a null pointer.
    const Image noRows = makeImage(5, 0, nullptr);
    Image32 dest = makeImage32(5, 0, &sentinel);
    integrate(&noRows, &dest);
    EXPECT_EQ(sentinel, UNWRITTEN32);
}

TEST(Integrate, LargeFramesOfWhite) {
    // 3840x2160 of 255 stays below 2^31 in the last element.
    {
        OwnedImage src(3840, 2160);
        fillFlat(src.get(), 255);
        Owned32 dest(3840, 2160);
        integrate(src.get(), &dest.img);
        // 8,294,400 pixels of 255 total 2,115,072,000, just under the limit of 2,147,483,647. The
        // next check takes the end of the first row, which covers that row alone.
        EXPECT_EQ(dest.img.data[3840 * 2160 - 1], 2115072000);
        EXPECT_EQ(dest.img.data[3840 - 1], 3840 * 255);
    }
    // Past 2^31 the integral wraps, yet block sums taken from it stay exact.
    {
        // 2901 is 3 * 967, so three blocks fill the width exactly, while 2903 leaves two rows
        // below the grid. The area is just large enough to push the last element past 2^31.
        const uint64_t w = 2901, h = 2903;  // 255 * w * h = 2,147,508,765
        OwnedImage src(w, h);
        fillFlat(src.get(), 255);
        Owned32 dest(w, h);
        integrate(src.get(), &dest.img);
        EXPECT_EQ(dest.img.data[w * h - 1], static_cast<int32_t>(2147508765LL - 4294967296LL));
        Owned32 blocks(3, 3);
        // A block total is a combination of four corner elements, and wraps of 2^32 cancel in it
        // modulo 2^32. The result is exact as long as the true total fits in 32 signed bits; here
        // it is 967 * 967 * 255 = 238,447,695.
        blockSumsInteg(&dest.img, &blocks.img, 967, 967);
        for (int32_t v : blocks.values()) {
            EXPECT_EQ(v, 967 * 967 * 255);
        }
    }
}

// With the integral 1, 3, 4, 10 of the samples 1, 2, 3, 4, a block is its bottom right corner
// minus the element above the block, minus the one to its left, plus the one diagonally before it.
// The last 1x1 block is 10 - 3 - 4 + 1 = 4; blocks on the top or left edge have fewer terms.
TEST(BlockSumsInteg, WorkedCases) {
    int32_t integral[] = {1, 3, 4, 10};
    const Image32 src = makeImage32(2, 2, integral);
    uint8_t integral8[] = {1, 3, 4, 10};
    const Image src8 = makeImage(2, 2, integral8);
    // Unsigned bytes combined in signed arithmetic: differences may be negative.
    uint8_t descending8[] = {200, 10, 5, 0};
    const Image desc8 = makeImage(2, 2, descending8);

    struct Case {
        const char* name;
        const Image* bytes;  // blockSumsInteg2 input, or null for blockSumsInteg on src
        uint64_t gridW, gridH, a, b;
        std::vector<int32_t> expected;
    };
    const std::vector<Case> cases = {
        {"1x1 blocks", nullptr, 2, 2, 1, 1, {1, 2, 3, 4}},
        {"one 2x2 block", nullptr, 1, 1, 2, 2, {10}},
        {"2x1 blocks", nullptr, 1, 2, 2, 1, {3, 7}},
        {"1x2 blocks", nullptr, 2, 1, 1, 2, {4, 6}},
        {"first cell only", nullptr, 1, 1, 1, 1, {1}},
        {"zero block width", nullptr, 2, 2, 0, 1, {0, 0, 0, 0}},
        {"zero block height", nullptr, 2, 1, 1, 0, {0, 0}},
        {"8-bit 1x1 blocks", &src8, 2, 2, 1, 1, {1, 2, 3, 4}},
        {"8-bit one 2x2 block", &src8, 1, 1, 2, 2, {10}},
        {"8-bit unsigned reads", &desc8, 2, 2, 1, 1, {200, -190, -195, 185}},
        {"8-bit zero block size", &src8, 1, 1, 0, 0, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Owned32 dest(c.gridW, c.gridH);
        if (c.bytes == nullptr) {
            blockSumsInteg(&src, &dest.img, c.a, c.b);
        } else {
            blockSumsInteg2(c.bytes, &dest.img, c.a, c.b);
        }
        EXPECT_EQ(dest.values(), c.expected);
    }
}

// blockSumsInteg over integrate gives blockSums' totals; blockSumsInteg2 over the low bytes of the
// integral gives them modulo 256.
TEST(BlockSumsInteg, MatchesBlockSumsOnRandomFrames) {
    struct Case {
        uint64_t w, h, a, b;
    };
    const std::vector<Case> cases = {{16, 16, 8, 8},  {17, 9, 8, 8},   {1, 1, 1, 1},    {7, 5, 1, 1},
                                     {33, 20, 4, 16}, {40, 23, 13, 3}, {64, 64, 64, 64}, {97, 61, 16, 16},
                                     {352, 288, 8, 8}, {5, 40, 5, 7}};
    uint32_t seed = 300;
    for (const auto& c : cases) {
        for (int fill : {-1, 0, 255, -2}) {
            // The seed advances for flat and checkerboard fills too, so each combination has its
            // own number in the trace: the first case uses 301 to 304 and the second starts at
            // 305.
            seed++;
            SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " blocks " + std::to_string(c.a) + "x" +
                         std::to_string(c.b) + " fill " + std::to_string(fill) + " seed " + std::to_string(seed));
            OwnedImage src(c.w, c.h);
            if (fill == -1) {
                fillRandom(src.get(), seed);
            } else if (fill == -2) {
                fillCheckerboard(src.get(), 0, 255);
            } else {
                fillFlat(src.get(), static_cast<uint8_t>(fill));
            }
            const uint64_t gw = c.w / c.a, gh = c.h / c.b;
            // blockSums adds onto what the cells hold, so the expected grid has to start at zero.
            Image32 expected = callocImage32(gw, gh);
            // ASSERT_EQ below leaves the test body on failure, so a free placed after the loop
            // would be skipped; the cells are tied to this scope instead.
            Image32Guard expectedGuard(&expected);
            blockSums(src.get(), &expected, c.a, c.b);

            Owned32 integral(c.w, c.h), fromIntegral(gw, gh), fromBytes(gw, gh);
            integrate(src.get(), &integral.img);
            blockSumsInteg(&integral.img, &fromIntegral.img, c.a, c.b);
            OwnedImage bytes(c.w, c.h);
            for (uint64_t i = 0; i < c.w * c.h; i++) {
                bytes.get()->data[i] = static_cast<uint8_t>(integral.img.data[i] & 0xFF);
            }
            blockSumsInteg2(bytes.get(), &fromBytes.img, c.a, c.b);

            // The byte result may lie below the true total, and % keeps the sign of a negative
            // difference, but a multiple of 256 still leaves 0. For a total of 300 and a byte
            // result of 44, -256 % 256 is 0.
            for (uint64_t i = 0; i < gw * gh; i++) {
                ASSERT_EQ(fromIntegral.img.data[i], expected.data[i]) << "cell " << i;
                ASSERT_EQ((fromBytes.img.data[i] - expected.data[i]) % 256, 0) << "cell " << i;
            }
        }
    }
}

}  // namespace
