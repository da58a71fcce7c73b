// The kernels of the extra per-frame measures at every faster level this CPU runs, against their plain
// versions: the same results on random rows and frames of odd sizes and on the largest terms.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "support/dspLevels.h"
#include "tools/dsp.h"

namespace {

std::vector<uint8_t> randomBytes(uint64_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) {
        b = static_cast<uint8_t>(gen());
    }
    return v;
}

TEST(DspExtras, RowStepKernelsMatchThePlainOnes) {
    // Around the 8-column phases and 32-byte vectors, and past 8 + 32 * 256 columns, where the 16-bit
    // lanes of the phase sums are emptied.
    const uint64_t widths[] = {0, 1, 2, 7, 8, 9, 31, 33, 39, 40, 41, 63, 65, 71, 1921, 8199, 8231, 9001};
    forEachFastLevel([&](const DspTable& t) {
        uint32_t seed = 40;
        for (uint64_t w : widths) {
            std::vector<uint8_t> alternating(w);
            for (uint64_t x = 0; x < w; x++) {
                alternating[x] = x % 2 ? 255 : 0;
            }
            const std::vector<std::vector<uint8_t>> rows = {randomBytes(w, seed), randomBytes(w, seed + 1), alternating,
                                                            std::vector<uint8_t>(w, 255)};
            seed += 2;
            for (size_t i = 0; i < rows.size(); i++) {
                SCOPED_TRACE(::testing::Message() << w << " columns, row " << i);
                uint32_t fast[8] = {1, 2, 3, 4, 5, 6, 7, 8};  // the kernels add to what is there
                uint32_t plain[8] = {1, 2, 3, 4, 5, 6, 7, 8};
                t.stepsByPhase8(rows[i].data(), w, fast);
                stepsByPhase8_c(rows[i].data(), w, plain);
                for (int k = 0; k < 8; k++) {
                    EXPECT_EQ(fast[k], plain[k]) << "phase " << k;
                }
                const std::vector<uint8_t>& other = rows[(i + 1) % rows.size()];
                EXPECT_EQ(t.evenColumnAbsDiff(rows[i].data(), other.data(), w),
                          evenColumnAbsDiff_c(rows[i].data(), other.data(), w));
            }
            // Every step of the alternating row is 255: phase k holds 255 for each x in 1..w-1 of that phase.
            uint32_t sums[8] = {};
            t.stepsByPhase8(alternating.data(), w, sums);
            for (uint64_t k = 0; k < 8; k++) {
                const uint64_t steps = w > k ? (w - 1 - k) / 8 + (k == 0 ? 0 : 1) : 0;
                EXPECT_EQ(sums[k], 255 * steps) << w << " columns, phase " << k;
            }
            EXPECT_EQ(t.evenColumnAbsDiff(alternating.data(), std::vector<uint8_t>(w, 255).data(), w), 255 * ((w + 1) / 2));
        }
    });
}

TEST(DspExtras, ZigzagBlockMatchesThePlainOneAtEveryPosition) {
    // Odd frame sizes, every block position with two rows above and below; random pictures, woven
    // lines (the most zigzags) and moving or still frames before.
    struct Size {
        uint64_t w;
        uint64_t h;
    };
    const Size sizes[] = {{16, 20}, {37, 41}, {53, 23}};
    forEachFastLevel([&](const DspTable& t) {
        uint32_t seed = 90;
        for (const Size& s : sizes) {
            const uint64_t n = s.w * s.h;
            std::vector<uint8_t> woven = randomBytes(n, seed++);
            for (uint64_t i = 0; i < n; i++) {
                woven[i] = static_cast<uint8_t>((i / s.w) % 2 ? 230 + woven[i] % 26 : woven[i] % 26);
            }
            const std::vector<std::vector<uint8_t>> frames = {randomBytes(n, seed++), woven};
            const std::vector<uint8_t> before = randomBytes(n, seed++);
            for (size_t f = 0; f < frames.size(); f++) {
                for (uint64_t by = 2; by + 18 <= s.h; by++) {
                    for (uint64_t bx = 0; bx + 16 <= s.w; bx++) {
                        SCOPED_TRACE(::testing::Message() << s.w << "x" << s.h << " frame " << f << " at " << bx << ","
                                                          << by);
                        const uint8_t* block = frames[f].data() + by * s.w + bx;
                        for (const uint8_t* previous : {before.data() + by * s.w + bx, block}) {
                            uint32_t fast[3] = {};
                            uint32_t plain[3] = {};
                            t.zigzagBlock16(block, previous, s.w, fast);
                            zigzagBlock16_c(block, previous, s.w, plain);
                            ASSERT_EQ(fast[0], plain[0]);
                            ASSERT_EQ(fast[1], plain[1]);
                            ASSERT_EQ(fast[2], plain[2]);
                        }
                    }
                }
            }
        }
    });
    // Woven lines of 0 and 255 against a frame before of the opposite lines: every pixel zigzags
    // across the fields, none within, and every difference is 255.
    std::vector<uint8_t> lines(16 * 20);
    std::vector<uint8_t> opposite(16 * 20);
    for (uint64_t i = 0; i < lines.size(); i++) {
        lines[i] = (i / 16) % 2 ? 255 : 0;
        opposite[i] = static_cast<uint8_t>(255 - lines[i]);
    }
    uint32_t counts[3] = {};
    zigzagBlock16_c(lines.data() + 2 * 16, opposite.data() + 2 * 16, 16, counts);
    EXPECT_EQ(counts[0], 256u);
    EXPECT_EQ(counts[1], 0u);
    EXPECT_EQ(counts[2], 256u * 255);
}

}  // namespace
