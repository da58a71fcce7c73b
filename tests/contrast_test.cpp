// RMS contrast: worked frames, the rounding that makes some uniform frames NaN, and frames whose
// pixel sum does not fit in 32 bits.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "indicators/contrastRMS.h"
#include "support/frames.h"

namespace {

class Contrast : public ::testing::Test {
protected:

    // The value from one pass over the samples, checked bit for bit against the value from the
    // frame's 8x8 block statistics, as the analysis takes it.
    double run(const Image* frame) {
        const double plain = contrastRMS(frame);
        Scratch scratch;
        const BlockStats blocks8 = blockStats8(frame, &scratch);
        EXPECT_EQ(std::bit_cast<uint64_t>(contrastRMS(frame, &blocks8)), std::bit_cast<uint64_t>(plain));
        return plain;
    }
};

TEST_F(Contrast, WorkedFrames) {
    struct Case {
        const char* name;
        uint64_t w, h;
        uint8_t a, b;  // checkerboard levels; equal for a uniform frame
        double expected;
    };
    const std::vector<Case> cases = {
        {"2x1 of 0 and 255", 2, 1, 0, 255, std::sqrt(32512.5)},
        // N - 1 = 15: the reciprocal 1 / 15 is rounded before it scales the 260100.
        {"4x4 checkerboard", 4, 4, 0, 255, std::sqrt((1.0 / 15.0) * 260100.0)},
        {"352x288 of 0", 352, 288, 0, 0, 0.0},
        {"352x288 of 1", 352, 288, 1, 1, 0.0},
        {"352x288 of 2", 352, 288, 2, 2, 0.0},
        {"352x288 of 4", 352, 288, 4, 4, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedImage frame(c.w, c.h);
        fillCheckerboard(frame.get(), c.a, c.b);
        EXPECT_EQ(run(frame.get()), c.expected);
    }
    EXPECT_NEAR(std::sqrt(32512.5), 180.31, 0.005);
    EXPECT_NEAR(std::sqrt((1.0 / 15.0) * 260100.0), 131.68, 0.005);
}

TEST_F(Contrast, NaNFromTheArithmetic) {
    struct Case {
        const char* name;
        uint64_t w, h;
        uint8_t level;
    };
    const Case cases[] = {
        // 1 / 101376 rounds so that Q - S * m is a tiny negative number.
        {"352x288 of 3", 352, 288, 3},
        {"1x1", 1, 1, 77},  // infinite 1 / (N - 1) times a zero difference
        {"zero width", 0, 4, 0},
        {"zero height", 4, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedImage frame(c.w, c.h);
        fillFlat(frame.get(), c.level);
        EXPECT_TRUE(std::isnan(run(frame.get())));
    }
}

TEST_F(Contrast, Uniform1080pIsZeroAtEveryLevel) {
    OwnedImage frame(1920, 1080);
    for (int level = 0; level < 256; level++) {
        SCOPED_TRACE(level);
        std::memset(frame.get()->data, level, 1920 * 1080);
        EXPECT_EQ(run(frame.get()), 0.0);
    }
}

TEST_F(Contrast, FramesAboveThe32BitPixelSum) {
    // Columns alternate 254 and 255: mean 254.5, sample variance 0.25 * N / (N - 1). A 32-bit
    // pixel sum wraps on these frames and gives NaN or a value far off.
    struct Case {
        const char* name;
        uint64_t w, h;
    };
    const Case cases[] = {{"4096x2160", 4096, 2160}, {"7680x4320", 7680, 4320}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedImage frame(c.w, c.h);
        fillWith(frame.get(), [](uint64_t x, uint64_t) { return static_cast<uint8_t>(254 + (x & 1)); });
        const double n = static_cast<double>(c.w * c.h);
        EXPECT_NEAR(run(frame.get()), std::sqrt(0.25 * n / (n - 1.0)), 1e-6);

        fillFlat(frame.get(), 255);
        EXPECT_EQ(run(frame.get()), 0.0);
    }
}

TEST_F(Contrast, RandomFramesMatchTheSampleDeviation) {
    const std::pair<uint64_t, uint64_t> sizes[] = {{3, 5}, {9, 7}, {176, 144}, {1283, 723}, {1920, 1080}};
    uint32_t seed = 31;
    for (auto [w, h] : sizes) {
        SCOPED_TRACE(::testing::Message() << w << "x" << h << " seed " << seed);
        OwnedImage frame(w, h);
        fillRandom(frame.get(), seed++);
        // Two-pass deviation in long double: a different route to the same value.
        const uint64_t n = w * h;
        long double mean = 0;
        for (uint64_t i = 0; i < n; i++) {
            mean += frame.get()->data[i];
        }
        mean /= n;
        long double ss = 0;
        for (uint64_t i = 0; i < n; i++) {
            const long double d = frame.get()->data[i] - mean;
            ss += d * d;
        }
        const double expected = static_cast<double>(std::sqrt(ss / (n - 1)));
        EXPECT_NEAR(run(frame.get()), expected, expected * 1e-12);
    }
}

}  // namespace
