// The kernels that take a band of rows at every faster level this CPU runs (block loss's runs, the
// row energies, the differences of two frames, blur's row masks, slice's repeat counts), blackout's
// minimum and maximum and exposure's search,
// against their plain versions: the same masks,
// counters, hits, totals and block sums on random rows, rows of long edge runs and the largest
// terms, at widths around the vector steps, with thresholds around the magnitudes' range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "support/dspLevels.h"
#include "tools/dsp.h"

namespace {

// Thresholds below every magnitude, around the typical ones and at the top of the range (130050).
const int32_t THRESHOLDS[] = {std::numeric_limits<int32_t>::min(), -1, 0, 1, 99, 2500, 20000, 130049, 130050};

// Rows of random samples; with `edges`, each stretch of 16 columns is either flat or a step of
// 100 or more into its first column, so the crosses there come in long runs.
std::vector<uint8_t> makeRows(uint64_t w, uint64_t rows, uint32_t seed, bool edges) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> px(w * rows);
    for (uint64_t y = 0; y < rows; y++) {
        for (uint64_t x = 0; x < w; x++) {
            uint8_t& p = px[y * w + x];
            if (!edges) {
                p = static_cast<uint8_t>(gen());
            } else if (x % 16 == 0) {
                p = gen() % 5 == 0 ? 120 : static_cast<uint8_t>(230 + gen() % 20);
            } else {
                p = static_cast<uint8_t>(10 + gen() % 8);
            }
        }
    }
    return px;
}

TEST(DspBands, RobertsAboveMaskMatchesThePlainKernel) {
    const uint64_t widths[] = {0, 1, 2, 3, 31, 32, 33, 34, 63, 64, 65, 66, 97, 256, 1918, 1920};
    forEachFastLevel([&](const DspTable& t) {
        uint32_t seed = 70;
        for (uint64_t n : widths) {
            for (int kind = 0; kind < 3; kind++) {
                std::vector<uint8_t> rows = makeRows(n, 2, seed++, kind == 1);
                if (kind == 2) {
                    // 0 and 255 in turn, the row below shifted by one: every cross is 2 * 255².
                    for (uint64_t x = 0; x < n; x++) {
                        rows[x] = (x % 2) != 0 ? 255 : 0;
                        rows[n + x] = (x % 2) != 0 ? 0 : 255;
                    }
                }
                for (int32_t above : THRESHOLDS) {
                    SCOPED_TRACE(::testing::Message() << n << " columns, kind " << kind << ", above " << above);
                    // One guard byte past the mask stays as it was.
                    std::vector<uint8_t> fast((n + 7) / 8 + 1, 0xA5);
                    std::vector<uint8_t> plain((n + 7) / 8 + 1, 0xA5);
                    t.robertsAboveMask(rows.data(), rows.data() + n, n, above, fast.data());
                    robertsAboveMask_c(rows.data(), rows.data() + n, n, above, plain.data());
                    ASSERT_EQ(fast, plain);
                }
            }
        }
    });
}

TEST(DspBands, CrossRunsDownMatchesThePlainKernel) {
    // Around the 8-column groups; the rows are exactly 16 * cols - 1 columns long.
    const uint64_t columns[] = {1, 2, 8, 9, 10, 16, 17, 23, 112, 121};
    const uint32_t lengths[] = {0, 1, 3, 12};
    forEachFastLevel([&](const DspTable& t) {
        uint32_t seed = 90;
        for (uint64_t cols : columns) {
            const uint64_t w = 16 * cols - 1;
            for (bool edges : {false, true}) {
                const uint64_t rows = 40;
                const std::vector<uint8_t> px = makeRows(w, rows, seed++, edges);
                for (uint32_t L : lengths) {
                    for (int32_t above : {0, 2500, 20000}) {
                        SCOPED_TRACE(::testing::Message() << cols << " columns, edges " << edges << ", L " << L
                                                          << ", above " << above);
                        // Counters start anywhere, some about to wrap or to reach L.
                        std::mt19937 gen(seed);
                        std::vector<uint32_t> counters(cols + 1);
                        std::vector<uint32_t> hits(cols + 1);
                        for (uint64_t x = 0; x <= cols; x++) {
                            const uint32_t pick = gen() % 4;
                            counters[x] = pick == 0 ? UINT32_MAX : pick == 1 ? L - 1 : gen() % 20;
                            hits[x] = gen() % 3 == 0 ? UINT32_MAX : gen() % 9;
                        }
                        std::vector<uint32_t> fastCounters = counters;
                        std::vector<uint32_t> fastHits = hits;
                        for (uint64_t r = 1; r < rows; r++) {
                            const uint8_t* up = px.data() + (r - 1) * w;
                            t.crossRunsDown(up, up + w, cols, above, L, fastCounters.data(), fastHits.data());
                            crossRunsDown_c(up, up + w, cols, above, L, counters.data(), hits.data());
                            ASSERT_EQ(fastCounters, counters) << "row " << r;
                            ASSERT_EQ(fastHits, hits) << "row " << r;
                        }
                    }
                }
            }
        }
    });
}

TEST(DspBands, RowEnergiesOfABandMatchThePlainKernel) {
    // Around the 16-column steps and the 512 steps after which the 32-bit lanes are emptied.
    const uint64_t widths[] = {0, 1, 2, 3, 15, 16, 17, 18, 19, 33, 34, 100, 1920, 8193, 8209, 8210, 16403};
    forEachFastLevel([&](const DspTable& t) {
        uint32_t seed = 120;
        for (uint64_t w : widths) {
            for (uint64_t pad : {0, 5}) {
                for (int kind = 0; kind < 3; kind++) {
                    const uint64_t stride = w + pad;
                    const uint64_t rows = 7;
                    std::vector<uint8_t> px = makeRows(stride, rows + 2, seed++, false);
                    if (kind > 0) {
                        // Rows of 0 and 255 and of 0, 0, 255, 255: the largest Sobel and Roberts terms.
                        for (uint64_t y = 0; y < rows + 2; y++) {
                            for (uint64_t x = 0; x < stride; x++) {
                                const bool high = kind == 1 ? (x % 4 < 2) != (y % 2 == 0) : y % 3 == 1;
                                px[y * stride + x] = high ? 255 : 0;
                            }
                        }
                    }
                    for (uint64_t n : {uint64_t{0}, uint64_t{1}, uint64_t{2}, rows}) {
                        SCOPED_TRACE(::testing::Message() << w << " columns, stride " << stride << ", kind " << kind
                                                          << ", " << n << " rows");
                        std::vector<int16_t> work(6 * w);
                        std::vector<uint64_t> fast(3 * n + 1, 7);
                        std::vector<uint64_t> plain(3 * n + 1, 7);
                        t.rowEnergiesRows(px.data(), stride, w, n, fast.data(), work.data());
                        for (uint64_t r = 0; r < n; r++) {
                            const uint8_t* up = px.data() + r * stride;
                            rowEnergies_c(up, up + stride, up + 2 * stride, w, plain.data() + 3 * r);
                        }
                        ASSERT_EQ(fast, plain);
                    }
                }
            }
        }
    });
}

TEST(DspBands, BlockDiffs8MatchesThePlainKernel) {
    // Around the 16- and 32-column groups of 2 and 4 blocks and the 64 groups of a block's sums at a
    // time; 32800 columns pass the 1024 pairs after which the SSE2 square lanes are emptied, 262200
    // columns of a short band the 8192 steps of a row.
    const uint64_t widths[] = {0, 1, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 40, 63, 64, 65, 1918, 1920, 32800};
    forEachFastLevel([&](const DspTable& t) {
        uint32_t seed = 150;
        const auto check = [&](uint64_t w, uint64_t rows, int kind) {
            std::vector<uint8_t> cur = makeRows(w, rows, seed++, false);
            std::vector<uint8_t> prev = makeRows(w, rows, seed++, kind == 1);
            if (kind == 2) {
                // 0 against 255 everywhere: the largest differences.
                std::fill(cur.begin(), cur.end(), 0);
                std::fill(prev.begin(), prev.end(), 255);
            }
            const uint64_t blocks = rows == 8 ? w / 8 : 0;
            SCOPED_TRACE(::testing::Message() << w << " columns, " << rows << " rows, kind " << kind);
            // Squares add to what is there; the cell past the blocks keeps its guard.
            uint64_t fastSquares = 12345;
            uint64_t plainSquares = 12345;
            std::vector<uint32_t> fast(blocks + 1, 7);
            std::vector<uint32_t> plain(blocks + 1, 7);
            t.blockDiffs8(cur.data(), prev.data(), w, rows, blocks, fast.data(), &fastSquares);
            blockDiffs8_c(cur.data(), prev.data(), w, rows, blocks, plain.data(), &plainSquares);
            ASSERT_EQ(fast, plain);
            ASSERT_EQ(fastSquares, plainSquares);
            if (kind == 2) {
                ASSERT_EQ(plainSquares, 12345 + rows * w * 65025);
            }
        };
        for (uint64_t w : widths) {
            for (uint64_t rows : {1, 3, 7, 8}) {
                for (int kind = 0; kind < 3; kind++) {
                    check(w, rows, kind);
                }
            }
        }
        check(262200, 1, 2);
        check(262200, 2, 0);
    });
}

TEST(DspBands, EdgeCandidatesAndStepsMatchThePlainKernels) {
    // Around the 32-column groups of both masks, where their first and last groups meet the others.
    const uint64_t lengths[] = {0, 1, 2, 3, 33, 34, 63, 64, 65, 66, 67, 95, 96, 97, 98, 128, 129, 130, 1918, 1920};
    const uint8_t floorSteps[] = {0, 1, 3, 60, 128, 255};
    forEachFastLevel([&](const DspTable& t) {
        uint32_t seed = 170;
        for (uint64_t n : lengths) {
            for (int kind = 0; kind < 3; kind++) {
                // Five rows: up, row and down steps, then the samples of the row and of the row above;
                // few levels give ties, which the comparisons must break as the plain ones do.
                std::vector<uint8_t> rows = makeRows(n, 5, seed++, false);
                for (uint8_t& b : rows) {
                    b = kind == 1 ? static_cast<uint8_t>(b % 3 * 60) : kind == 2 ? static_cast<uint8_t>(b % 2) : b;
                }
                const uint8_t* up = rows.data();
                for (uint8_t floorStep : floorSteps) {
                    SCOPED_TRACE(::testing::Message() << n << " columns, kind " << kind << ", floor " << int{floorStep});
                    // Bytes set beforehand must be cleared.
                    const uint64_t bytes = (n + 7) / 8;
                    std::vector<uint8_t> fast(3 * bytes, 0xA5);
                    std::vector<uint8_t> plain(3 * bytes, 0x5A);
                    t.edgeCandidatesAndSteps(up, up + n, up + 2 * n, up + 3 * n, up + 4 * n, n, floorStep, fast.data(),
                                             fast.data() + bytes, fast.data() + 2 * bytes);
                    edgeCandidates_c(up, up + n, up + 2 * n, up + 3 * n, up + 4 * n, n, floorStep, plain.data());
                    directedSteps_c(up + 3 * n, n, 0, plain.data() + bytes, plain.data() + 2 * bytes);
                    ASSERT_EQ(fast, plain);
                }
            }
        }
    });
}

TEST(DspBands, MinMax32MatchesThePlainKernel) {
    // Around the 8-value vectors, with the extremes first, last and in the overlapping last vector.
    const uint64_t sizes[] = {1, 2, 7, 8, 9, 15, 16, 17, 100, 32400};
    forEachFastLevel([&](const DspTable& t) {
        std::mt19937 gen(190);
        for (uint64_t n : sizes) {
            for (int where = 0; where < 4; where++) {
                std::vector<int32_t> values(n);
                for (int32_t& v : values) {
                    v = static_cast<int32_t>(gen() % 20001) - 10000;
                }
                const uint64_t at[] = {0, n - 1, n / 2, n > 3 ? n - 3 : 0};
                values[at[where]] = std::numeric_limits<int32_t>::min();
                values[n - 1 - at[where]] = std::numeric_limits<int32_t>::max();
                SCOPED_TRACE(::testing::Message() << n << " values, extremes " << where);
                int32_t fastLo = 1, fastHi = 1, plainLo = 2, plainHi = 2;
                t.minMax32(values.data(), n, &fastLo, &fastHi);
                minMax32_c(values.data(), n, &plainLo, &plainHi);
                EXPECT_EQ(fastLo, plainLo);
                EXPECT_EQ(fastHi, plainHi);
            }
        }
    });
}

TEST(DspBands, FirstOutside32MatchesThePlainKernel) {
    // One value at or beyond a bound (or none) at every place around the 8-value vectors, with bounds
    // that every value passes, none does, and equal to the values themselves.
    struct Bounds {
        int32_t lo, hi;
    };
    const Bounds bounds[] = {{std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()},
                             {99, 200}, {100, 150}, {120, 121}, {0, 16320}, {16320, 0}};
    forEachFastLevel([&](const DspTable& t) {
        std::mt19937 gen(300);
        for (uint64_t n : {0, 1, 7, 8, 9, 16, 17, 239}) {
            for (uint64_t at = 0; at <= n; at++) {
                std::vector<int32_t> values(n);
                for (int32_t& v : values) {
                    v = 101 + static_cast<int32_t>(gen() % 48);
                }
                if (at < n) {
                    values[at] = gen() % 2 != 0 ? 150 : 100;
                }
                for (const Bounds& b : bounds) {
                    SCOPED_TRACE(::testing::Message() << n << " values, outlier at " << at << ", bounds " << b.lo
                                                      << " " << b.hi);
                    EXPECT_EQ(t.firstOutside32(values.data(), n, b.lo, b.hi),
                              firstOutside32_c(values.data(), n, b.lo, b.hi));
                }
            }
        }
    });
}

TEST(DspBands, RepeatCounts16MatchesThePlainKernel) {
    // Widths around the vector steps of both counts and the longest rows the byte lanes take, rows of
    // few levels (many repeats, in no pattern), of one level (every column repeats) and random.
    const uint64_t widths[] = {16, 17, 31, 32, 47, 48, 49, 63, 64, 65, 79, 80, 81, 1918, 1920, 8000, 8001};
    forEachFastLevel([&](const DspTable& t) {
        std::mt19937 gen(280);
        for (uint64_t w : widths) {
            for (int kind = 0; kind < 3; kind++) {
                const uint64_t rows = 16;
                std::vector<uint8_t> px(2 * rows * w);
                for (uint8_t& p : px) {
                    p = kind == 0 ? static_cast<uint8_t>(gen() % 3) : kind == 1 ? 9 : static_cast<uint8_t>(gen());
                }
                for (bool withDown : {false, true}) {
                    SCOPED_TRACE(::testing::Message() << w << " columns, kind " << kind << ", down " << withDown);
                    const uint8_t* down = withDown ? px.data() + rows * w : nullptr;
                    uint64_t fast[2] = {5, 7};
                    uint64_t plain[2] = {5, 7};
                    t.repeatCounts16(px.data(), down, w, rows, fast);
                    repeatCounts16_c(px.data(), down, w, rows, plain);
                    EXPECT_EQ(fast[0], plain[0]);
                    EXPECT_EQ(fast[1], plain[1]);
                }
            }
        }
    });
}

}  // namespace
