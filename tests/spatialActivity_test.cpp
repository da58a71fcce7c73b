// Spatial activity: Sobel energy over the interior, normalised by the full sample count.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "indicators/spatialActivity.h"
#include "support/frames.h"

namespace {

class SpatialActivity : public ::testing::Test {
protected:

    // Gives the normalised result; the tests call spatialAct directly when they want the root of
    // the energy before the division.
    static double run(const Image* frame) {
        return spatialActivity(frame);
    }
};

// Each case pins both stages: act is the root of the summed squared responses, and expected is act
// divided by sqrt(w * h). The frames with fewer than three rows or columns have no interior
// sample, so both are 0 even though their content varies.
TEST_F(SpatialActivity, WorkedFrames) {
    struct Case {
        const char* name;
        uint64_t w, h;
        std::function<uint8_t(uint64_t, uint64_t)> fill;
        double act;       // spatialAct
        double expected;  // stored value
    };
    auto random = [](uint64_t x, uint64_t y) { return static_cast<uint8_t>((x * 97 + y * 193 + x * y * 7) % 256); };
    auto flat = [](uint8_t v) { return [v](uint64_t, uint64_t) { return v; }; };
    const std::vector<Case> cases = {
        {"flat 0", 32, 24, flat(0), 0.0, 0.0},
        {"flat 255", 32, 24, flat(255), 0.0, 0.0},
        {"flat 131, odd size", 33, 17, flat(131), 0.0, 0.0},
        {"1 row", 40, 1, random, 0.0, 0.0},
        {"2 rows", 40, 2, random, 0.0, 0.0},
        {"1 column", 1, 40, random, 0.0, 0.0},
        {"2 columns", 2, 40, random, 0.0, 0.0},
        // Gx = 1020, Gy = 0 at the one interior sample; divided by sqrt(9).
        {"3x3 right column 255", 3, 3, [](uint64_t x, uint64_t) { return uint8_t(x == 2 ? 255 : 0); }, 1020.0, 340.0},
        // The centre has weight 0 in both kernels.
        {"3x3 centre 255", 3, 3, [](uint64_t x, uint64_t y) { return uint8_t(x == 1 && y == 1 ? 255 : 0); }, 0.0, 0.0},
        // Interior terms 0, 260100, 260100 and 130050.
        {"4x4 point at (1, 1)", 4, 4, [](uint64_t x, uint64_t y) { return uint8_t(x == 1 && y == 1 ? 255 : 0); },
         std::sqrt(650250.0), std::sqrt(650250.0) / 4.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
        OwnedImage frame(c.w, c.h);
        fillWith(frame.get(), c.fill);
        // Exact equality works because the energies are whole numbers that a double holds exactly,
        // leaving only the root and the division to round.
        EXPECT_EQ(spatialAct(frame.get()), c.act);
        EXPECT_EQ(run(frame.get()), c.expected);
    }
    // Only one sample is written, so the expected value needs the other fifteen to be 0:
    // sqrt(650250) / 4 is about 201.5952.
    OwnedImage point(4, 4);
    point.at(1, 1) = 255;
    EXPECT_NEAR(run(point.get()), 201.5952, 5e-5);
}

// Squared Sobel responses summed in 64-bit integers, centres 1..w-2 by 1..h-2.
int64_t sobelEnergy(const Image* f) {
    // Samples are widened to a signed type because the kernel differences below can be negative.
    auto p = [&](uint64_t x, uint64_t y) { return static_cast<int64_t>(f->data[y * f->w + x]); };
    int64_t sum = 0;
    // Adding 1 on the left avoids h - 1, which would wrap round for an unsigned height of 0.
    for (uint64_t y = 1; y + 1 < f->h; y++) {
        for (uint64_t x = 1; x + 1 < f->w; x++) {
            const int64_t gx = p(x + 1, y - 1) + 2 * p(x + 1, y) + p(x + 1, y + 1) - p(x - 1, y - 1) -
                               2 * p(x - 1, y) - p(x - 1, y + 1);
            const int64_t gy = p(x - 1, y + 1) + 2 * p(x, y + 1) + p(x + 1, y + 1) - p(x - 1, y - 1) -
                               2 * p(x, y - 1) - p(x + 1, y - 1);
            // One centre adds at most 2 * 1020 * 1020 = 2080800, so a 1920x1080 frame stays near
            // 4.3e12, below 2^53, and the later conversion to double is exact.
            sum += gx * gx + gy * gy;
        }
    }
    return sum;
}

TEST_F(SpatialActivity, RandomFramesMatchIntegerSobelEnergyAndIgnoreInversion) {
    struct Case {
        uint64_t w, h;
        uint32_t seed;
    };
    const Case cases[] = {{3, 3, 1}, {4, 3, 2}, {5, 9, 3}, {17, 8, 4}, {64, 48, 5}, {1920, 1080, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
        OwnedImage frame(c.w, c.h);
        fillRandom(frame.get(), c.seed);
        const double act = std::sqrt(static_cast<double>(sobelEnergy(frame.get())));
        EXPECT_EQ(spatialAct(frame.get()), act);
        const double value = run(frame.get());
        EXPECT_EQ(value, act / std::sqrt(static_cast<double>(c.w * c.h)));

        OwnedImage inverted(c.w, c.h);
        const Image* src = frame.get();
        // Each kernel's weights sum to 0, so replacing p by 255 - p only flips the sign of a
        // response, for example 1020 to -1020, and its square is unchanged.
        fillWith(inverted.get(), [src](uint64_t x, uint64_t y) { return uint8_t(255 - src->data[y * src->w + x]); });
        EXPECT_EQ(run(inverted.get()), value);
    }
}

// With w * h equal to 0 a plain division would be 0 / 0, and the resulting NaN would fail the
// comparison with 0.0.
TEST_F(SpatialActivity, FrameWithoutSamplesStoresZero) {
    for (const auto& [w, h] : std::vector<std::pair<uint64_t, uint64_t>>{{0, 0}, {0, 5}, {5, 0}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        OwnedImage frame(w, h);
        EXPECT_EQ(run(frame.get()), 0.0);
    }
}

}  // namespace
