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

TEST(DspExtras, FieldVotesRowMatchesThePlainOne) {
    // Widths around the 32-byte vectors; random pictures, woven lines near the byte limits (the
    // saturating sums) and levels within a few steps of each test's edge, against a moving or a still
    // frame before.
    const uint64_t widths[] = {1, 31, 32, 33, 64, 95, 720, 1921};
    forEachFastLevel([&](const DspTable& t) {
        uint32_t seed = 90;
        for (uint64_t w : widths) {
            const uint64_t n = w * 5;
            std::vector<uint8_t> woven = randomBytes(n, seed++);
            std::vector<uint8_t> near = randomBytes(n, seed++);
            for (uint64_t i = 0; i < n; i++) {
                woven[i] = static_cast<uint8_t>((i / w) % 2 ? 230 + woven[i] % 26 : woven[i] % 26);
                near[i] = static_cast<uint8_t>(120 + near[i] % 12);
            }
            const std::vector<std::vector<uint8_t>> frames = {randomBytes(n, seed++), woven, near};
            const std::vector<uint8_t> before = randomBytes(n, seed++);
            for (size_t f = 0; f < frames.size(); f++) {
                const uint8_t* row = frames[f].data() + 2 * w;
                for (const uint8_t* previous : {before.data() + 2 * w, frames[(f + 1) % 3].data() + 2 * w, row}) {
                    SCOPED_TRACE(::testing::Message() << w << " columns, frame " << f);
                    uint32_t fast[2] = {3, 4};  // the kernels add to what is there
                    uint32_t plain[2] = {3, 4};
                    t.fieldVotesRow(row, previous, w, w, fast);
                    fieldVotesRow_c(row, previous, w, w, plain);
                    ASSERT_EQ(fast[0], plain[0]);
                    ASSERT_EQ(fast[1], plain[1]);
                }
            }
        }
    });
    // Lines of 0 and 255 against a frame before of the opposite lines: every sample moved and stands
    // out from the other field while matching its own; with a still frame before, none moved.
    const uint64_t w = 40;
    std::vector<uint8_t> lines(w * 5);
    std::vector<uint8_t> opposite(w * 5);
    for (uint64_t i = 0; i < lines.size(); i++) {
        lines[i] = (i / w) % 2 ? 255 : 0;
        opposite[i] = static_cast<uint8_t>(255 - lines[i]);
    }
    for (DspLevel level : {DspLevel::C, DspLevel::SSE2, DspLevel::AVX2, DspLevel::AVX512}) {
        if (level > dspBestLevel()) {
            break;
        }
        const DspTable t = dspTableFor(level);
        uint32_t counts[2] = {};
        t.fieldVotesRow(lines.data() + 2 * w, opposite.data() + 2 * w, w, w, counts);
        EXPECT_EQ(counts[0], w);
        EXPECT_EQ(counts[1], w);
        uint32_t still[2] = {};
        t.fieldVotesRow(lines.data() + 2 * w, lines.data() + 2 * w, w, w, still);
        EXPECT_EQ(still[0], 0u);
        EXPECT_EQ(still[1], 0u);
    }
}

}  // namespace
