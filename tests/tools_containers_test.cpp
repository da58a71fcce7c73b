/*
 * Checks how the image containers and the Scratch pool obtain, lay out and give up memory. The
 * image tests allocate or wrap a buffer, inspect elements and fields, then release heap buffers
 * with the free function of the same type. The Scratch test replays lists of sizes on one pool,
 * resetting it before each list.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "tools/definitions.h"

namespace {

TEST(Containers, CallocGivesZeroFilledElementsOfEachType) {
    Image32 a = callocImage32(3, 2);
    EXPECT_EQ(a.w, 3u);
    EXPECT_EQ(a.h, 2u);
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(a.data[i], 0);
    }
    freeImage32(&a);

    ImageDouble d = callocImageDouble(4, 5);
    for (int i = 0; i < 20; i++) {
        EXPECT_EQ(d.data[i], 0.0);
    }
    freeImageDouble(&d);

    Image b = callocImage(7, 1);
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(b.data[i], 0);
    }
    freeImage(&b);
}

TEST(Containers, RowMajorLayoutWithStrideW) {
    Image img = allocImage(3, 2);
    for (int i = 0; i < 6; i++) {
        img.data[i] = static_cast<uint8_t>(i);
    }
    // element (x 2, y 1) of a width-3 image is data[5]
    EXPECT_EQ(img.data[1 * img.w + 2], 5);
    freeImage(&img);
}

TEST(Containers, EmptyImagesAreHarmless) {
    // A zero in either dimension makes the element count zero, so no element is read; the
    // dimensions must still be kept as given.
    for (auto [w, h] : {std::pair<uint64_t, uint64_t>{0, 0}, {0, 5}, {5, 0}}) {
        Image a = allocImage(w, h);
        Image b = callocImage(w, h);
        Image32 c = callocImage32(w, h);
        ImageDouble d = allocImageDouble(w, h);
        EXPECT_EQ(a.w, w);
        EXPECT_EQ(b.h, h);
        freeImage(&a);
        freeImage(&b);
        freeImage32(&c);
        freeImageDouble(&d);
    }
    Image none{0, 0, nullptr};
    freeImage(&none);
}

TEST(Containers, MakeWrapsWithoutCopyAndFreeLeavesFieldsUnchanged) {
    // Comes from malloc because freeImage below releases it; the arrays wrapped at the end live on
    // the stack and must not be freed.
    auto* buf = static_cast<uint8_t*>(std::malloc(4));
    Image img = makeImage(2, 2, buf);
    EXPECT_EQ(img.data, buf);
    buf[3] = 42;
    EXPECT_EQ(img.data[3], 42);
    Image copy = img;  // a copy shares the buffer
    copy.data[0] = 9;
    EXPECT_EQ(buf[0], 9);
    freeImage(&img);  // releases the wrapped buffer
    EXPECT_EQ(img.w, 2u);
    EXPECT_EQ(img.h, 2u);
    EXPECT_EQ(img.data, buf);

    int32_t ints[2] = {1, 2};
    Image32 i32 = makeImage32(2, 1, ints);
    EXPECT_EQ(i32.data[1], 2);
    double ds[1] = {0.5};
    ImageDouble id = makeImageDouble(1, 1, ds);
    EXPECT_EQ(id.data[0], 0.5);
}

// Frames asking for buffers in changing orders and sizes: within a frame the buffers never overlap,
// are zero-filled when asked, whatever blocks had to be inserted before; once a frame's requests
// repeat, nothing more is allocated.
TEST(Containers, ScratchBuffersOfAFrameAreDisjointAndItStopsGrowing) {
    const std::vector<std::vector<uint64_t>> frames = {
        {100000, 100000},
        {100000, 300000, 50000},  // a block too small for the second request: one goes before it
        {10, 700000, 10, 10, 200000},
        {100000, 300000, 50000},
    };
    Scratch scratch;
    // Round 0 lets the pool grow through the four lists; round 1 replays them and must leave the
    // allocation count unchanged.
    for (int round = 0; round < 2; round++) {
        const uint64_t before = scratch.allocations();
        for (const auto& sizes : frames) {
            scratch.reset();
            std::vector<std::pair<uint8_t*, uint64_t>> taken;
            for (uint64_t n : sizes) {
                Image b = scratch.image(n, 1);
                for (uint64_t i = 0; i < n; i++) {
                    ASSERT_EQ(b.data[i], 0) << n;
                }
                for (const auto& [p, m] : taken) {
                    ASSERT_TRUE(b.data + n <= p || p + m <= b.data);
                }
                // Dirties the buffer, so a later frame given the same memory fails the zero check
                // above unless it was cleared again.
                std::memset(b.data, 0xAB, n);
                taken.emplace_back(b.data, n);
            }
        }
        if (round == 1) {
            EXPECT_EQ(scratch.allocations(), before);
        }
    }
}

TEST(ContainersDeathTest, SizeOverflowExitsWithOneLineAndStatus255) {
    // Each request comes to exactly 2^64 bytes, which wraps to 0 in 64 bits: 2^62 x 4 elements of
    // one byte, 2^62 of four, 2^61 of eight. An unchecked product would pass for an empty image.
    const uint64_t huge = uint64_t{1} << 62;
    EXPECT_EXIT(allocImage(huge, 4), ::testing::ExitedWithCode(255), "lumaqc: out of memory");
    EXPECT_EXIT(callocImage32(huge, 1), ::testing::ExitedWithCode(255), "lumaqc: out of memory");
    EXPECT_EXIT(allocImageDouble(uint64_t{1} << 61, 1), ::testing::ExitedWithCode(255), "lumaqc: out of memory");
}

}  // namespace
