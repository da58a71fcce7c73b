// Exposure: mean level of the four darkest and four brightest 8x8 blocks on the strict grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "indicators/exposure.h"
#include "support/frames.h"

namespace {

class Exposure : public ::testing::Test {
protected:

    static double run(const Image* frame) {
        return exposure(frame);
    }
};

TEST_F(Exposure, WorkedFrames) {
    struct Case {
        const char* name;
        uint64_t w, h;
        std::function<uint8_t(uint64_t, uint64_t)> fill;
        double expected;
    };
    auto flat = [](uint8_t v) { return [v](uint64_t, uint64_t) { return v; }; };
    auto noise = [](uint64_t x, uint64_t y) { return static_cast<uint8_t>((x * 89 + y * 31 + x * y) % 256); };
    const std::vector<Case> cases = {
        {"flat 100, four blocks", 17, 17, flat(100), 100.0},
        {"flat 37, eight blocks", 33, 20, flat(37), 37.0},
        {"flat 0", 24, 24, flat(0), 0.0},
        {"flat 255", 1920, 1080, flat(255), 255.0},
        // No block on the grid: 4 x 16320 / 512.
        {"8 wide", 8, 100, noise, 127.5},
        {"8 high", 100, 8, noise, 127.5},
        {"empty", 0, 0, noise, 127.5},
        // One block, in both tables; the three untouched entries of each table count.
        {"16x16 black", 16, 16, flat(0), 95.625},
        {"16x16 white", 16, 16, flat(255), 159.375},
        // Four blocks at 0, 50, 100, 200; the last column and row of blocks (255) take no part.
        {"24x24, four grid blocks", 24, 24,
         [](uint64_t x, uint64_t y) {
             if (x >= 16 || y >= 16) {
                 return uint8_t{255};
             }
             const uint8_t levels[2][2] = {{0, 50}, {100, 200}};
             return levels[y / 8][x / 8];
         },
         87.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
        OwnedImage frame(c.w, c.h);
        fillWith(frame.get(), c.fill);
        EXPECT_EQ(run(frame.get()), c.expected);
    }
}

// Sorts every grid block sum; missing blocks contribute 16320 to the smallest four and 0 to the
// largest four.
double sortedExtremes(const Image* f) {
    std::vector<int64_t> sums;
    for (uint64_t x = 0; x + 8 < f->w; x += 8) {
        for (uint64_t y = 0; y + 8 < f->h; y += 8) {
            int64_t s = 0;
            for (uint64_t j = 0; j < 8; j++) {
                for (uint64_t i = 0; i < 8; i++) {
                    s += f->data[(y + j) * f->w + x + i];
                }
            }
            sums.push_back(s);
        }
    }
    std::sort(sums.begin(), sums.end());
    const size_t kept = std::min<size_t>(4, sums.size());
    int64_t total = static_cast<int64_t>(4 - kept) * 16320;
    for (size_t i = 0; i < kept; i++) {
        total += sums[i] + sums[sums.size() - 1 - i];
    }
    return static_cast<double>(total) / 512.0;
}

TEST_F(Exposure, MatchesSortedBlockSums) {
    struct Case {
        const char* name;
        uint64_t w, h;
        uint32_t seed;
        bool twoLevels;  // blocks at one of two levels: many equal sums
    };
    const Case cases[] = {
        {"random", 17, 17, 1, false},   {"random", 20, 33, 2, false},    {"random", 100, 75, 3, false},
        {"random", 1920, 1080, 4, false}, {"random, one block column", 9, 40, 5, false},
        {"random, two blocks", 16, 24, 6, false}, {"random", 64, 48, 7, false},
        {"two levels", 64, 48, 8, true}, {"two levels", 57, 41, 9, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(c.seed) + " " + std::to_string(c.w) + "x" +
                     std::to_string(c.h));
        OwnedImage frame(c.w, c.h);
        fillRandom(frame.get(), c.seed);
        if (c.twoLevels) {
            const Image* f = frame.get();
            fillWith(frame.get(), [f](uint64_t x, uint64_t y) {
                return f->data[(y / 8 * 8) * f->w + x / 8 * 8] < 128 ? uint8_t{20} : uint8_t{220};
            });
        }
        EXPECT_EQ(run(frame.get()), sortedExtremes(frame.get()));
    }
}

}  // namespace
