// Noise: most common block deviation, selection of up to 1000 blocks, Gaussian residual deviation.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "indicators/noise.h"
#include "support/frames.h"

namespace {

using Block = std::array<uint8_t, 64>;

// 8x8 block in a one-pixel checkerboard of lo and hi, lo at the top-left corner.
Block checkerBlock(uint8_t lo, uint8_t hi) {
    Block b{};
    for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 8; x++) {
            b[y * 8 + x] = ((x + y) & 1) ? hi : lo;
        }
    }
    return b;
}

// The residual deviation of one block, worked out on its own: the Gaussian mask of level r, its
// response at the inner 6x6 pixels, and the sample deviation (divisor 35) of pixel minus response.
double residualDeviation(const Block& b, int32_t r) {
    double mask[9];
    const double gain = 1.0 / (static_cast<double>(r * r) * 6.28);
    for (int i = -1; i <= 1; i++) {
        for (int j = -1; j <= 1; j++) {
            mask[(i + 1) * 3 + j + 1] = std::exp(static_cast<double>(-(i * i + j * j)) / static_cast<double>(2 * r * r)) * gain;
        }
    }
    double s = 0.0;
    double q = 0.0;
    for (int y = 1; y <= 6; y++) {
        for (int x = 1; x <= 6; x++) {
            double response = 0.0;
            for (int ky = 0; ky < 3; ky++) {
                for (int kx = 0; kx < 3; kx++) {
                    response += static_cast<double>(b[(y - 1 + ky) * 8 + x - 1 + kx]) * mask[ky * 3 + kx];
                }
            }
            const double v = static_cast<double>(b[y * 8 + x]) - response;
            s += v;
            q += v * v;
        }
    }
    return std::sqrt((q - (s * s) / 36.0) / 35.0);
}

// Mean residual deviation of the selected blocks, added in selection order.
double expectedNoise(const std::vector<Block>& selected, int32_t r) {
    double total = 0.0;
    for (const auto& b : selected) {
        total += residualDeviation(b, r);
    }
    return total / static_cast<double>(selected.size());
}

constexpr double SENTINEL = -3.5;

struct NoiseRun {
    int32_t status;
    double value;
    std::string out;
};

NoiseRun runNoise(const Image* frame) {
    testing::internal::CaptureStdout();
    const Measured m = noise(frame);
    const int32_t status = m.status == Measured::Status::Failed ? -1 : 0;
    // A kept value shows as the sentinel, standing for whatever the last value was.
    const double value = m.status == Measured::Status::Keep ? SENTINEL : m.value;
    return {status, value, testing::internal::GetCapturedStdout()};
}

// 0.0 / 0.0 on x86-64 gives the negative default NaN, printed as "-nan".
void expectRuntimeNaN(double v) {
    EXPECT_TRUE(std::isnan(v)) << v;
#if defined(__x86_64__)
    EXPECT_TRUE(std::signbit(v));
#endif
}

// A frame of checkerboard blocks 0/amplitude, blocksX across, laid out in scan order.
void fillBlocks(Image* img, uint64_t blocksX, const std::vector<uint8_t>& amplitudes) {
    fillWith(img, [&](uint64_t x, uint64_t y) -> uint8_t {
        const uint8_t a = amplitudes[(y / 8) * blocksX + x / 8];
        return ((x + y) & 1) ? a : 0;
    });
}

// The blocks a frame of fillBlocks should contribute: those whose amplitude is picked, first 1000.
std::vector<Block> pick(const std::vector<uint8_t>& amplitudes, const std::set<uint8_t>& picked) {
    std::vector<Block> out;
    for (uint8_t a : amplitudes) {
        if (picked.count(a) != 0 && out.size() < 1000) {
            out.push_back(checkerBlock(0, a));
        }
    }
    return out;
}

TEST(noise, WorkedFrames) {
    enum class Outcome { NoStore, Value, NaN };
    struct Case {
        const char* name;
        uint64_t w, h;
        std::function<void(Image*)> fill;
        Outcome outcome;
        double about;  // the figure to four decimals
        uint8_t lo, hi;  // the 64 selected blocks of a Value case
        int32_t level;
    };
    const auto checker = [](uint8_t lo, uint8_t hi) { return [=](Image* img) { fillCheckerboard(img, lo, hi); }; };
    const Case cases[] = {
        {"checkerboard 100/110", 64, 64, checker(100, 110), Outcome::Value, 5.0411, 100, 110, 5},
        {"checkerboard 0/2", 64, 64, checker(0, 2), Outcome::Value, 1.0069, 0, 2, 1},
        // Bin 1 with c = 1.0, but every deviation (about 0.504) has floor 0.
        {"checkerboard 0/1", 64, 64, checker(0, 1), Outcome::NaN, 0, 0, 0, 0},
        // Partial blocks at the right and bottom hold random pixels that must not count.
        {"checkerboard 100/110 with partial edge blocks", 70, 69,
         [](Image* img) {
             fillRandom(img, 5);
             for (uint64_t y = 0; y < 64; y++) {
                 for (uint64_t x = 0; x < 64; x++) {
                     img->data[y * img->w + x] = ((x + y) & 1) ? 110 : 100;
                 }
             }
         },
         Outcome::Value, 5.0411, 100, 110, 5},
        {"uniform", 64, 64, [](Image* img) { fillFlat(img, 128); }, Outcome::NoStore, 0, 0, 0, 0},
        // Ten flat blocks and one in bin 1: c = 1 / 11 rounds to 0.
        {"mostly flat", 88, 8, [](Image* img) { fillBlocks(img, 11, {0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0}); },
         Outcome::NoStore, 0, 0, 0, 0},
        {"7 pixels wide", 7, 64, [](Image* img) { fillRandom(img, 1); }, Outcome::NoStore, 0, 0, 0, 0},
        {"7 rows", 64, 7, [](Image* img) { fillRandom(img, 2); }, Outcome::NoStore, 0, 0, 0, 0},
        {"empty", 0, 0, [](Image*) {}, Outcome::NoStore, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedImage frame(c.w, c.h);
        c.fill(frame.get());
        const NoiseRun run = runNoise(frame.get());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "");
        switch (c.outcome) {
            case Outcome::NoStore:
                EXPECT_EQ(run.value, SENTINEL);
                break;
            case Outcome::NaN:
                expectRuntimeNaN(run.value);
                break;
            case Outcome::Value:
                EXPECT_NEAR(run.value, c.about, 0.00005);
                EXPECT_EQ(run.value, expectedNoise(std::vector<Block>(64, checkerBlock(c.lo, c.hi)), c.level));
                break;
        }
    }
}

// Checkerboard amplitudes and their block deviations (amplitude x 0.50395):
// 2 -> 1.008, 4 -> 2.016, 8 -> 4.032, 10 -> 5.040, 11 -> 5.543, 12 -> 6.047, 254 -> 128.004, 255 -> 128.508.
TEST(noise, PeakCentroidAndSelectionRule) {
    struct Case {
        const char* name;
        uint64_t blocksX;
        std::vector<uint8_t> amplitudes;  // scan order
        std::set<uint8_t> picked;         // amplitudes of the blocks the level selects; none gives NaN
        int32_t level;                    // r, which sets the mask
    };
    const Case cases[] = {
        // Bins 5: 7, 6: 3 -> c = 5.3: floor rule, 5 <= d < 6.
        {"centroid 5.3 keeps floor 5", 5, {10, 10, 11, 10, 12, 10, 10, 10, 11, 10}, {10, 11}, 5},
        // Bins 5: 3, 6: 7 -> c = 5.7: rounding rule, 5.5 <= d < 6.5.
        {"centroid 5.7 keeps round 6", 5, {11, 10, 12, 11, 10, 12, 11, 10, 12, 11}, {11, 12}, 6},
        // Bins 5 and 6 tie at 5 -> c = 5.5 exactly: a fraction of one half rounds.
        {"centroid 5.5 keeps round 6", 5, {10, 11, 10, 12, 10, 11, 10, 12, 10, 11}, {11, 12}, 6},
        // Bins 2 and 5 both end at 3; bin 2 gets there first: c = 2.0.
        {"tie goes to bin 2, first to reach 3", 7, {4, 10, 4, 10, 4, 10, 8}, {4}, 2},
        // Bin 5 gets there first: window 4..6 holds the 8, c = 19 / 4 = 4.75.
        {"tie goes to bin 5, first to reach 3", 7, {10, 4, 10, 4, 10, 4, 8}, {10}, 5},
        // Peak at bin 0 takes bins 0..2: c = (2 + 2) / 8 = 0.5, rounded half away to 1.
        {"peak at bin 0 uses bins 0 to 2", 4, {0, 2, 0, 4, 0, 2, 0, 0}, {2}, 1},
        // Peak at bin 129, window 128..130 with bin 130 empty: c = 128.75.
        {"deviation 128.51 counts in bin 129", 4, {255, 254, 255, 255}, {255}, 129},
        // Peak at bin 128 reads bin 129: c = 128.25, floor 128 keeps both.
        {"peak at bin 128 reads bin 129", 4, {254, 255, 254, 254}, {254, 255}, 128},
        // c = 129.0, but no deviation has floor 129.
        {"all in bin 129 selects nothing", 2, {255, 255, 255, 255}, {}, 129},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t blocksY = c.amplitudes.size() / c.blocksX;
        OwnedImage frame(c.blocksX * 8, blocksY * 8);
        fillBlocks(frame.get(), c.blocksX, c.amplitudes);
        const NoiseRun run = runNoise(frame.get());
        EXPECT_EQ(run.status, 0);
        if (c.picked.empty()) {
            expectRuntimeNaN(run.value);
        } else {
            EXPECT_EQ(run.value, expectedNoise(pick(c.amplitudes, c.picked), c.level));
        }
    }
}

TEST(noise, UsesOnlyTheFirst1000MatchingBlocks) {
    // 1500 blocks, all with floor(d) = 5 (c = 5.4): every tenth of the first 1000 and all of the
    // last 500 are the 11 pattern, so the mean over 1500 differs from that over the first 1000.
    std::vector<uint8_t> amplitudes(1500);
    for (size_t i = 0; i < amplitudes.size(); i++) {
        amplitudes[i] = (i >= 1000 || i % 10 == 0) ? 11 : 10;
    }
    OwnedImage frame(60 * 8, 25 * 8);
    fillBlocks(frame.get(), 60, amplitudes);
    const NoiseRun run = runNoise(frame.get());
    EXPECT_EQ(run.status, 0);
    const std::vector<Block> first = pick(amplitudes, {10, 11});
    ASSERT_EQ(first.size(), 1000u);
    EXPECT_EQ(run.value, expectedNoise(first, 5));

    std::vector<Block> all;
    for (uint8_t a : amplitudes) {
        all.push_back(checkerBlock(0, a));
    }
    EXPECT_NE(run.value, expectedNoise(all, 5));  // the frame tells the two apart
}

TEST(noise, CountsBinsBeyond65535Blocks) {
    // 66,816 blocks: 65,540 in bin 5, then 1,276 in bin 2. A 16-bit counter would wrap bin 5
    // to 4 and hand the peak to bin 2.
    const uint64_t blocksX = 256;
    const uint64_t blocksY = 261;
    std::vector<uint8_t> amplitudes(blocksX * blocksY, 4);
    std::fill(amplitudes.begin(), amplitudes.begin() + 65540, 10);
    OwnedImage frame(blocksX * 8, blocksY * 8);
    fillBlocks(frame.get(), blocksX, amplitudes);
    const NoiseRun run = runNoise(frame.get());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.value, expectedNoise(std::vector<Block>(1000, checkerBlock(0, 10)), 5));
}

TEST(compare, OrdersAscendingAndTreatsNaNAsEqual) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double a, b;
        int32_t expected;
    };
    const Case cases[] = {{1.0, 2.0, -1}, {2.0, 1.0, 1},  {3.5, 3.5, 0},  {-0.0, 0.0, 0},
                          {nan, 1.0, 0},  {1.0, nan, 0},  {-1e300, 1e-300, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
        EXPECT_EQ(compare(&c.a, &c.b), c.expected);
    }
    double values[] = {3.0, -1.0, 2.5, 0.0, -7.0};
    std::qsort(values, 5, sizeof(double), compare);
    EXPECT_EQ(std::vector<double>(values, values + 5), (std::vector<double>{-7.0, -1.0, 0.0, 2.5, 3.0}));
}

}  // namespace
