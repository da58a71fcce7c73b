// Every kernel of the table, at every faster level this CPU runs, against its plain version: the same
// bits on seeded random frames, flat 0 and 255 frames and alternating 0/255, at sizes around the
// block multiples and the 16-byte tails.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "support/dspLevels.h"
#include "support/frames.h"
#include "tools/definitions.h"
#include "tools/dsp.h"

namespace {

// One comparison test below per member: a kernel added to the table without one fails here.
// The extra measures' kernels are compared in dsp_extras_test.cpp; block loss's run kernels, the row
// energies of a band, the differences of a band of two frames, blur's row masks in one call,
// blackout's minimum and maximum, exposure's search and slice's repeat counts in dsp_bands_test.cpp;
// noise's deviation bins and block residuals in dsp_bins_test.cpp.
static_assert(sizeof(DspTable) == 30 * sizeof(void (*)()), "every DspTable member needs a comparison test here");

TEST(Dsp, SettingCapsTheLevel) {
    struct Case {
        const char* setting;
        DspLevel best;
        DspLevel expected;
    };
    const Case cases[] = {
        {nullptr, DspLevel::AVX2, DspLevel::AVX2}, {"c", DspLevel::AVX2, DspLevel::C},
        {"sse2", DspLevel::AVX2, DspLevel::SSE2},  {"avx2", DspLevel::SSE2, DspLevel::SSE2},
        {"C", DspLevel::SSE2, DspLevel::SSE2},     {"", DspLevel::C, DspLevel::C},
        {nullptr, DspLevel::AVX512, DspLevel::AVX512}, {"avx2", DspLevel::AVX512, DspLevel::AVX2},
        {"avx512", DspLevel::AVX2, DspLevel::AVX2}, {"avx512", DspLevel::AVX512, DspLevel::AVX512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting == nullptr ? "(unset)" : c.setting);
        EXPECT_EQ(dspLevelFromSetting(c.setting, c.best), c.expected);
    }
}

TEST(Dsp, ActiveTableFollowsTheEnvironment) {
    const char* setting = std::getenv("LUMAQC_DSP");
    EXPECT_EQ(dspActiveLevel(), dspLevelFromSetting(setting, dspBestLevel()));
    if (setting != nullptr && std::strcmp(setting, "c") == 0) {
        EXPECT_EQ(dsp().blockSums, &blockSums_c);
        EXPECT_EQ(dsp().rowEnergiesRows, &rowEnergiesRows_c);
    } else if (dspBestLevel() >= DspLevel::SSE2) {
        EXPECT_NE(dsp().blockSums, &blockSums_c);
    }
}

// A named way to fill one image. The flat and alternating fills ignore the seed, but all share one
// signature so that a test can loop over them.
struct Fill {
    const char* name;
    std::function<void(Image*, uint32_t seed)> fill;
};

// The list is built on the first call and shared by reference afterwards; callers that want more
// fills copy it, as pixelFills does.
const std::vector<Fill>& edgeFills() {
    static const std::vector<Fill> fills = {
        {"random", [](Image* img, uint32_t seed) { fillRandom(img, seed); }},
        {"all 0", [](Image* img, uint32_t) { fillFlat(img, 0); }},
        {"all 255", [](Image* img, uint32_t) { fillFlat(img, 255); }},
        {"alternating 0 and 255", [](Image* img, uint32_t) { fillCheckerboard(img, 0, 255); }},
    };
    return fills;
}

// Fills two images of the same size together, for kernels that compare one with the other. A fill
// may use both seed and seed + 1.
struct PairFill {
    const char* name;
    std::function<void(Image* a, Image* b, uint32_t seed)> fill;
};

// The pairs cover no difference at all, the largest difference in both signs, and a difference of
// exactly one level, where a lost sign or a saturating subtraction would show.
const std::vector<PairFill>& pairFills() {
    static const std::vector<PairFill> fills = {
        {"random against random",
         [](Image* a, Image* b, uint32_t seed) {
             fillRandom(a, seed);
             fillRandom(b, seed + 1);
         }},
        {"random against itself",
         [](Image* a, Image* b, uint32_t seed) {
             fillRandom(a, seed);
             // The same seed as for the first image, so the two hold the same pixels and every
             // difference is 0.
             fillRandom(b, seed);
         }},
        {"0 against 255",
         [](Image* a, Image* b, uint32_t) {
             fillFlat(a, 0);
             fillFlat(b, 255);
         }},
        {"255 against 0",
         [](Image* a, Image* b, uint32_t) {
             fillFlat(a, 255);
             fillFlat(b, 0);
         }},
        {"alternating 0 and 255 in opposition",
         [](Image* a, Image* b, uint32_t) {
             fillCheckerboard(a, 0, 255);
             fillCheckerboard(b, 255, 0);
         }},
        {"random against one level more",
         [](Image* a, Image* b, uint32_t seed) {
             fillRandom(a, seed);
             // Reads the pixels of the first image, so that one must be filled before this line
             // runs.
             fillWith(b, [a](uint64_t x, uint64_t y) {
                 const uint8_t p = a->data[y * a->w + x];
                 // 255 steps down to 254 rather than wrapping to 0, so the difference is one level
                 // at every pixel: 7 becomes 8, 254 becomes 255 and 255 becomes 254.
                 return static_cast<uint8_t>(p == 255 ? 254 : p + 1);
             });
         }},
    };
    return fills;
}

// Widths around multiples of 8 and 16 leave tails for the 16-pixel steps; 1920x1080 and 4096x2160
// pass the points where the 32-bit lanes are emptied.
const std::pair<uint64_t, uint64_t> FAST_SIZES[] = {{0, 0},   {1, 1},    {7, 9},      {8, 8},   {15, 8},
                                                    {16, 16}, {17, 9},   {24, 17},    {31, 31}, {40, 24}, {33, 40},
                                                    {100, 3}, {361, 29}, {1920, 1080}};

TEST(Dsp, BlockSumsMatchThePlainKernel) {
    forEachFastLevel([](const DspTable& t) {
    // Besides the 8- and 16-wide blocks, 3x5 fits no vector width.
    const uint64_t blocks[][2] = {{8, 8}, {8, 1}, {8, 16}, {16, 16}, {3, 5}};
    uint32_t seed = 100;
    for (auto [w, h] : FAST_SIZES) {
        for (const auto& fill : edgeFills()) {
            OwnedImage src(w, h);
            fill.fill(src.get(), seed);
            for (const auto& block : blocks) {
                const uint64_t a = block[0];
                const uint64_t n = block[1];
                SCOPED_TRACE(::testing::Message()
                             << w << "x" << h << " " << fill.name << " seed " << seed << " block " << a << "x" << n);
                // Whole blocks count and the remainder is dropped: 17x9 in 8x8 blocks gives 2x1
                // cells, leaving out the last column and the last row. An image smaller than a
                // block gives no cells.
                const uint64_t cols = w / a;
                const uint64_t rows = h / n;
                // Cells start from seeded values, some near the 32-bit limits, to check adding on.
                std::vector<int32_t> fast(cols * rows);
                std::mt19937 gen(seed);
                for (auto& cell : fast) {
                    cell = static_cast<int32_t>(gen());
                }
                // Copied before either kernel runs, since both add to their cells and must start
                // from the same values.
                std::vector<int32_t> plain = fast;
                Image32 fastSums = makeImage32(cols, rows, fast.data());
                Image32 plainSums = makeImage32(cols, rows, plain.data());
                t.blockSums(src.get(), &fastSums, a, n);
                blockSums_c(src.get(), &plainSums, a, n);
                ASSERT_EQ(fast, plain);
            }
            // The seed moves on once all block sizes have used the same picture, so the seed in a
            // failure's trace rebuilds both the image and the starting cells.
            seed++;
        }
    }
    });
}

TEST(Dsp, SumAndSquareSumMatchesThePlainKernel) {
    forEachFastLevel([](const DspTable& t) {
    uint32_t seed = 200;
    for (auto [w, h] : FAST_SIZES) {
        for (const auto& fill : edgeFills()) {
            SCOPED_TRACE(::testing::Message() << w << "x" << h << " " << fill.name << " seed " << seed);
            OwnedImage src(w, h);
            fill.fill(src.get(), seed++);
            // The outputs start at different values for the two versions, so a kernel that leaves
            // one unwritten fails the comparison below instead of matching by chance.
            int64_t sum = -1;
            int64_t squareSum = -1;
            int64_t plainSum = -2;
            int64_t plainSquareSum = -2;
            // Both calls happen inside this comparison of the return values; the sums they write
            // through the pointers are compared after it.
            EXPECT_EQ(t.sumAndSquareSum(src.get(), &sum, &squareSum),
                      sumAndSquareSum_c(src.get(), &plainSum, &plainSquareSum));
            EXPECT_EQ(sum, plainSum);
            EXPECT_EQ(squareSum, plainSquareSum);
        }
    }
    });
}

TEST(Dsp, CalculateStdDevsMatchesThePlainKernel) {
    forEachFastLevel([](const DspTable& t) {
    const uint64_t blocks[][2] = {{8, 8}, {16, 16}, {8, 3}, {16, 1}, {5, 2}};
    uint32_t seed = 500;
    for (auto [w, h] : FAST_SIZES) {
        for (const auto& fill : edgeFills()) {
            OwnedImage src(w, h);
            fill.fill(src.get(), seed);
            for (const auto& block : blocks) {
                const uint64_t a = block[0];
                const uint64_t n = block[1];
                SCOPED_TRACE(::testing::Message()
                             << w << "x" << h << " " << fill.name << " seed " << seed << " block " << a << "x" << n);
                const uint64_t cells = (w / a) * (h / n);
                // Zero cells as the callers pass them, then seeded cells to check adding on and wrapping.
                for (bool seeded : {false, true}) {
                    std::vector<int32_t> fastSums(cells);
                    std::vector<int32_t> fastSquares(cells);
                    std::mt19937 gen(seed);
                    for (uint64_t k = 0; seeded && k < cells; k++) {
                        fastSums[k] = static_cast<int32_t>(gen());
                        fastSquares[k] = static_cast<int32_t>(gen());
                    }
                    std::vector<int32_t> plainSums = fastSums;
                    std::vector<int32_t> plainSquares = fastSquares;
                    std::vector<int32_t> bareSums = fastSums;
                    std::vector<int32_t> bareSquares = fastSquares;
                    std::vector<double> fastDevs(cells, -1.0);
                    std::vector<double> plainDevs(cells, -2.0);
                    Image32 fs = makeImage32(w / a, h / n, fastSums.data());
                    Image32 fq = makeImage32(w / a, h / n, fastSquares.data());
                    ImageDouble fd = makeImageDouble(w / a, h / n, fastDevs.data());
                    Image32 ps = makeImage32(w / a, h / n, plainSums.data());
                    Image32 pq = makeImage32(w / a, h / n, plainSquares.data());
                    ImageDouble pd = makeImageDouble(w / a, h / n, plainDevs.data());
                    t.calculateStdDevs(src.get(), &fs, &fq, &fd, a, n);
                    calculateStdDevs_c(src.get(), &ps, &pq, &pd, a, n);
                    ASSERT_EQ(fastSums, plainSums);
                    ASSERT_EQ(fastSquares, plainSquares);
                    // Bitwise, so NaN deviations from seeded cells compare too.
                    for (uint64_t k = 0; k < cells; k++) {
                        ASSERT_EQ(std::bit_cast<uint64_t>(fastDevs[k]), std::bit_cast<uint64_t>(plainDevs[k]))
                            << "cell " << k;
                    }
                    // Without deviations to write: the same sums and square sums.
                    Image32 bs = makeImage32(w / a, h / n, bareSums.data());
                    Image32 bq = makeImage32(w / a, h / n, bareSquares.data());
                    t.calculateStdDevs(src.get(), &bs, &bq, nullptr, a, n);
                    ASSERT_EQ(bareSums, plainSums);
                    ASSERT_EQ(bareSquares, plainSquares);
                }
            }
            seed++;
        }
    }
    });
}

TEST(Dsp, TemporalActMatchesThePlainKernel) {
    forEachFastLevel([](const DspTable& t) {
    uint32_t seed = 300;
    for (auto [w, h] : FAST_SIZES) {
        for (const auto& fill : pairFills()) {
            SCOPED_TRACE(::testing::Message() << w << "x" << h << " " << fill.name << " seed " << seed);
            OwnedImage a(w, h);
            OwnedImage b(w, h);
            fill.fill(a.get(), b.get(), seed);
            // Two steps, because a pair fill may use seed and seed + 1; with one step the next
            // random pair would share a picture with this one.
            seed += 2;
            EXPECT_EQ(t.temporalAct(a.get(), b.get()), temporalAct_c(a.get(), b.get()));
        }
    }
    });
}

TEST(Dsp, BlockAbsDiffsMatchThePlainKernel) {
    forEachFastLevel([](const DspTable& t) {
        // The side 3 fits no vector width, while 8 and 16 do.
        const int32_t sides[] = {8, 3, 16};
        uint32_t seed = 400;
        for (auto [w, h] : FAST_SIZES) {
            for (const auto& fill : pairFills()) {
                OwnedImage cur(w, h);
                OwnedImage prev(w, h);
                fill.fill(cur.get(), prev.get(), seed);
                for (int32_t bs : sides) {
                    SCOPED_TRACE(::testing::Message()
                                 << w << "x" << h << " " << fill.name << " seed " << seed << " block " << bs);
                    // Partial blocks at the right and bottom have no cell: 361x29 with a side of
                    // 16 gives 22x1.
                    const uint64_t cw = w / static_cast<uint64_t>(bs);
                    const uint64_t ch = h / static_cast<uint64_t>(bs);
                    std::vector<double> fastValues(cw * ch, 0.0);
                    std::vector<double> plainValues(cw * ch, 0.0);
                    ImageDouble fv = makeImageDouble(cw, ch, fastValues.data());
                    ImageDouble pv = makeImageDouble(cw, ch, plainValues.data());
                    t.blockAbsDiffs(cur.get(), prev.get(), &fv, bs);
                    blockAbsDiffs_c(cur.get(), prev.get(), &pv, bs);
                    // The doubles must be equal exactly, with no tolerance.
                    ASSERT_EQ(fastValues, plainValues);
                }
                seed++;
            }
        }
    });
}

// Fills for the per-pixel kernels beyond the edge fills: horizontal stripes comb every 4x4 block, a few
// levels make equal neighbours (which never alternate), and a near-stripe breaks single columns.
const std::vector<Fill>& pixelFills() {
    // Built once by a lambda called on the spot. It starts from a copy of the edge fills, so the
    // list that edgeFills shares is not changed.
    static const std::vector<Fill> fills = [] {
        std::vector<Fill> all = edgeFills();
        all.push_back({"row stripes", [](Image* img, uint32_t seed) {
                           fillWith(img, [seed](uint64_t x, uint64_t y) {
                               // Odd rows stay within 151 to 200 and even rows within 10 to 49, so
                               // neighbouring rows differ by at least 102 in every column while
                               // the values still vary along the row.
                               return static_cast<uint8_t>(y % 2 ? 200 - (x * seed) % 50 : 10 + (x + seed) % 40);
                           });
                       }});
        all.push_back({"three levels", [](Image* img, uint32_t seed) {
                           fillRandom(img, seed);
                           for (uint64_t i = 0; i < img->w * img->h; i++) {
                               // Leaves the values 0, 1 and 2, so equal neighbours are common.
                               img->data[i] = static_cast<uint8_t>(img->data[i] % 3);
                           }
                       }});
        all.push_back({"stripes with random breaks", [](Image* img, uint32_t seed) {
                           fillRandom(img, seed);
                           for (uint64_t i = 0; i < img->w * img->h; i++) {
                               const uint64_t y = i / img->w;
                               // The random byte decides before it is overwritten: values 0 to 7,
                               // about one pixel in 32, become 128 and interrupt the stripes of 0
                               // and 255 in that column.
                               const bool broken = img->data[i] < 8;
                               img->data[i] = static_cast<uint8_t>(broken ? 128 : (y % 2 ? 255 : 0));
                           }
                       }});
        return all;
    }();
    return fills;
}

// Frame sizes for the whole-frame kernels: the fast sizes plus widths around the 16- and 32-column
// steps and the 8-edge strips of the block-edge kernel.
std::vector<std::pair<uint64_t, uint64_t>> frameSizes() {
    std::vector<std::pair<uint64_t, uint64_t>> sizes(std::begin(FAST_SIZES), std::end(FAST_SIZES));
    // With w / 8 - 1 block edges per row, 64 columns give 7 edges, 72 give 8 and 80 give 9, around
    // one strip of 8; 135, 136 and 144 give 15, 16 and 17, around two strips.
    for (uint64_t w : {4, 5, 12, 20, 32, 36, 47, 48, 63, 64, 65, 72, 73, 80, 88, 135, 136, 144, 152, 159}) {
        sizes.push_back({w, 9});
    }
    return sizes;
}

TEST(Dsp, CombedBlocksMatchesThePlainKernel) {
    forEachFastLevel([](const DspTable& t) {
        uint32_t seed = 700;
        for (auto [w, h] : frameSizes()) {
            for (const auto& fill : pixelFills()) {
                SCOPED_TRACE(::testing::Message() << w << "x" << h << " " << fill.name << " seed " << seed);
                OwnedImage src(w, h);
                fill.fill(src.get(), seed++);
                EXPECT_EQ(t.combedBlocks(src.get()->data, w, w, h), combedBlocks_c(src.get()->data, w, w, h));
                // A narrower window of the same rows: the stride differs from the width.
                if (w > 5) {
                    // The window starts at column 1 and is w - 5 wide, so four columns to its
                    // right must not count. The guard above keeps the unsigned w - 5 from wrapping
                    // and the window at least one column wide.
                    EXPECT_EQ(t.combedBlocks(src.get()->data + 1, w, w - 5, h),
                              combedBlocks_c(src.get()->data + 1, w, w - 5, h));
                }
            }
        }
    });
}

TEST(Dsp, EdgeColumnStepsMatchThePlainKernel) {
    forEachFastLevel([](const DspTable& t) {
        uint32_t seed = 800;
        for (auto [w, h] : frameSizes()) {
            // Below two whole blocks there is no edge between blocks. Without the test, a width
            // under 8 would compute 0 - 1 in unsigned arithmetic and ask for a huge buffer. For
            // example, 40 columns give 4 edges and 15 give none.
            const uint64_t edges = w / 8 >= 2 ? w / 8 - 1 : 0;
            for (const auto& fill : pixelFills()) {
                SCOPED_TRACE(::testing::Message() << w << "x" << h << " " << fill.name << " seed " << seed);
                OwnedImage src(w, h);
                fill.fill(src.get(), seed++);
                // One buffer holds both outputs, the first `edges` values and then the second. The
                // fillers 7 and 9 differ, so a value that is not overwritten fails the comparison.
                std::vector<uint64_t> fast(2 * edges, 7);
                std::vector<uint64_t> plain(2 * edges, 9);
                t.edgeColumnSteps(src.get()->data, w, h, edges, fast.data(), fast.data() + edges);
                edgeColumnSteps_c(src.get()->data, w, h, edges, plain.data(), plain.data() + edges);
                ASSERT_EQ(fast, plain);
            }
        }
    });
}

// Row lengths around the 16- and 32-column steps and past the points where the 32-bit lanes of
// each version are emptied (4096, 8192, 65536 and 131072 columns).
const uint64_t ROW_LENGTHS[] = {0,    1,    2,    3,    15,   16,    17,    18,    31,     32,     33,    34,
                                100,  4096, 4113, 4114, 8193, 8210,  65537, 65554, 131073, 131090, 140000};

TEST(Dsp, RowKernelsMatchThePlainKernels) {
    forEachFastLevel([](const DspTable& t) {
        uint32_t seed = 900;
        for (uint64_t n : ROW_LENGTHS) {
            for (const auto& fill : pixelFills()) {
                SCOPED_TRACE(::testing::Message() << n << " columns " << fill.name << " seed " << seed);
                // Three rows: up, middle, down.
                OwnedImage rows(n, 3);
                fill.fill(rows.get(), seed++);
                const uint8_t* up = rows.get()->data;
                const uint8_t* mid = up + n;
                const uint8_t* down = mid + n;
                EXPECT_EQ(t.sobelRowEnergy(up, mid, down, n), sobelRowEnergy_c(up, mid, down, n));
                EXPECT_EQ(t.robertsRowEnergy(up, mid, n), robertsRowEnergy_c(up, mid, n));
                EXPECT_EQ(t.squaredStepSum(mid, n), squaredStepSum_c(mid, n));
                EXPECT_EQ(t.sumAbsDiff(up, mid, n), sumAbsDiff_c(up, mid, n));
                // rowEnergies computes the three totals in one pass and must agree with the
                // separate plain kernels. It has to overwrite these 7s, not add to them.
                uint64_t energies[3] = {7, 7, 7};
                t.rowEnergies(up, mid, down, n, energies);
                EXPECT_EQ(energies[0], sobelRowEnergy_c(up, mid, down, n));
                EXPECT_EQ(energies[1], robertsRowEnergy_c(up, mid, n));
                EXPECT_EQ(energies[2], squaredStepSum_c(mid, n));
                // Column 0 and the two past the row keep their guard values.
                std::vector<int32_t> fast(n + 2, -7);
                std::vector<int32_t> plain(n + 2, -7);
                // Unlike the energies, this writes one value per column, so the whole arrays are
                // compared and a misplaced write shows as well as a wrong value.
                t.robertsRowMagnitudes(up, mid, n, fast.data());
                robertsRowMagnitudes_c(up, mid, n, plain.data());
                EXPECT_EQ(fast, plain);
            }
        }
    });
}

TEST(Dsp, KernelRow3x3MatchesThePlainKernelBitForBit) {
    // Kernels of the noise filter's kind (a Gaussian scaled by 1 / (r² 6.28)) and awkward ones:
    // negative weights, whose zero sums may come out as -0.0, and tiny and huge weights.
    std::vector<std::array<double, 9>> kernels;
    for (int r : {1, 2, 7, 40}) {
        std::array<double, 9> k{};
        // The divisor is r² * 6.28, so r = 1 gives a gain of about 0.159 and r = 2 about 0.040.
        const double gain = 1.0 / (static_cast<double>(r * r) * 6.28);
        for (int i = 0; i < 9; i++) {
            // The nine weights are stored row by row: i = 5 gives dy = 0 and dx = 1, the middle
            // row's right neighbour. For r = 1 the centre weight is about 0.159 and a corner about
            // 0.159 * exp(-1) = 0.059.
            const int dy = i / 3 - 1;
            const int dx = i % 3 - 1;
            k[static_cast<size_t>(i)] = std::exp(static_cast<double>(-(dx * dx + dy * dy)) / (2.0 * r * r)) * gain;
        }
        kernels.push_back(k);
    }
    // With weights this far apart in size, rounding depends on the order of the additions, so a
    // fast version that sums the nine products in another order can be caught here.
    kernels.push_back({-1.0, 0.5, -0.25, 1e-300, -1e300, 3.0, 0.1, -0.1, 1.0 / 3.0});
    // Each product is -0.0, so the sign of the result depends on how the sum is started: beginning
    // from +0.0 gives +0.0, beginning from the first product keeps -0.0.
    kernels.push_back({-0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0});
    forEachFastLevel([&](const DspTable& t) {
        uint32_t seed = 1300;
        for (uint64_t n : ROW_LENGTHS) {
            for (const auto& fill : pixelFills()) {
                for (const auto& k : kernels) {
                    SCOPED_TRACE(::testing::Message() << n << " columns " << fill.name << " seed " << seed);
                    // Three rows with a column on either side of the n outputs.
                    OwnedImage rows(n + 2, 3);
                    fill.fill(rows.get(), seed++);
                    // Points at the second column of the middle row, so the neighbours at x - 1
                    // and x + 1 lie inside the row for each output x from 0 to n - 1. Adding or
                    // subtracting n + 2 moves one row.
                    const uint8_t* mid = rows.get()->data + (n + 2) + 1;
                    // One value more than the n outputs; if the fast version writes past its end,
                    // the spare 7.0 no longer matches.
                    std::vector<double> fast(n + 1, 7.0);
                    std::vector<double> plain(n + 1, 7.0);
                    t.kernelRow3x3(mid - (n + 2), mid, mid + (n + 2), k.data(), fast.data(), n);
                    kernelRow3x3_c(mid - (n + 2), mid, mid + (n + 2), k.data(), plain.data(), n);
                    // Compares bytes, because == would accept 0.0 for -0.0.
                    ASSERT_EQ(std::memcmp(fast.data(), plain.data(), (n + 1) * sizeof(double)), 0);
                }
            }
        }
    });
}

TEST(Dsp, EdgeCandidatesMatchThePlainKernel) {
    // Rows around the 16- and 32-column groups and the 8-column mask bytes; thresholds at both ends,
    // around the sign bit of a byte and in the range of the few-level fills.
    const uint64_t lengths[] = {0,  1,  2,  3,  4,  9,  15, 16, 17, 18,  19,   31,  32,
                                33, 34, 47, 48, 49, 50, 63, 64, 65, 66, 100, 1920, 4097};
    const uint8_t floorSteps[] = {0, 1, 2, 3, 60, 127, 128, 129, 254, 255};
    forEachFastLevel([&](const DspTable& t) {
        uint32_t seed = 1000;
        for (uint64_t n : lengths) {
            for (const auto& fill : pixelFills()) {
                // Five rows: up, row and down steps, then the samples of the row and of the row above.
                OwnedImage rows(n, 5);
                fill.fill(rows.get(), seed++);
                const uint8_t* up = rows.get()->data;
                for (uint8_t floorStep : floorSteps) {
                    // The seed was already advanced when the rows were filled, so the trace prints
                    // the one that was used.
                    SCOPED_TRACE(::testing::Message() << n << " columns " << fill.name << " seed " << seed - 1
                                                      << " floor " << int{floorStep});
                    // Bytes set beforehand must be cleared.
                    std::vector<uint8_t> fast((n + 7) / 8, 0xA5);
                    // 0x5A has every bit of 0xA5 inverted, so a bit that either kernel leaves as
                    // it was cannot match by accident. The mask takes one bit per column, rounded
                    // up to whole bytes: 17 columns need 3.
                    std::vector<uint8_t> plain((n + 7) / 8, 0x5A);
                    t.edgeCandidates(up, up + n, up + 2 * n, up + 3 * n, up + 4 * n, n, floorStep, fast.data());
                    edgeCandidates_c(up, up + n, up + 2 * n, up + 3 * n, up + 4 * n, n, floorStep, plain.data());
                    ASSERT_EQ(fast, plain);
                }
            }
        }
    });
}

TEST(Dsp, DirectedStepsMatchThePlainKernel) {
    const uint64_t lengths[] = {0, 1, 2, 3, 4, 9, 15, 16, 17, 18, 31, 32, 33, 34, 63, 64, 65, 66, 100, 1920, 4097};
    // The floors a block's run threshold can give, with those the fast versions pass to the plain one.
    const int32_t floors[] = {-256, -255, -1, 0, 1, 2, 127, 128, 253, 254, 255, 256};
    // Steps between two bytes lie between -255 and 255, so the floors -256 and 256 fall outside
    // that range on either side.
    forEachFastLevel([&](const DspTable& t) {
        uint32_t seed = 1100;
        for (uint64_t n : lengths) {
            for (const auto& fill : pixelFills()) {
                OwnedImage px(n, 1);
                fill.fill(px.get(), seed++);
                for (int32_t floor : floors) {
                    SCOPED_TRACE(::testing::Message()
                                 << n << " columns " << fill.name << " seed " << seed - 1 << " floor " << floor);
                    // Room for two masks of (n + 7) / 8 bytes each, which n / 4 + 2 covers: 17
                    // columns need 2 * 3 = 6 bytes and get 6, while 16 need 4 and get 6.
                    std::vector<uint8_t> fast(n / 4 + 2, 0xA5);
                    std::vector<uint8_t> plain(n / 4 + 2, 0x5A);
                    const uint64_t bytes = (n + 7) / 8;
                    // The second mask follows directly after the first, so one vector comparison
                    // checks both.
                    t.directedSteps(px.get()->data, n, floor, fast.data(), fast.data() + bytes);
                    directedSteps_c(px.get()->data, n, floor, plain.data(), plain.data() + bytes);
                    // Drops the spare bytes past the two masks. They still hold the different
                    // fillers, and comparing them would fail for correct results.
                    fast.resize(2 * bytes);
                    plain.resize(2 * bytes);
                    ASSERT_EQ(fast, plain);
                }
            }
        }
    });
}

TEST(Dsp, AbsStepsMatchThePlainKernel) {
    // Around the 16- and 32-byte vectors, with the stepped columns n ending before the row w does.
    const uint64_t lengths[] = {0, 1, 2, 15, 16, 17, 18, 31, 32, 33, 34, 48, 49, 50, 63, 64, 65, 100, 1920, 4097};
    forEachFastLevel([&](const DspTable& t) {
        uint32_t seed = 1200;
        for (uint64_t w : lengths) {
            for (const auto& fill : pixelFills()) {
                OwnedImage px(w, 1);
                fill.fill(px.get(), seed++);
                // For 100 columns this steps 100, 67, 50, 1 and 0 of them.
                for (uint64_t n : {w, w - w / 3, w / 2, uint64_t{1}, uint64_t{0}}) {
                    // An empty row still meets n = 1 in the list; it is skipped because the
                    // stepped columns must fit in the row.
                    if (n > w) {
                        continue;
                    }
                    SCOPED_TRACE(::testing::Message() << w << " columns, " << n << " stepped, " << fill.name);
                    // Both buffers start from the same filler and have 8 bytes beyond the row, so
                    // bytes that neither version touches compare equal and a write past the end by
                    // one of them shows.
                    std::vector<uint8_t> fast(w + 8, 0xA5);
                    std::vector<uint8_t> plain(w + 8, 0xA5);
                    t.absSteps(px.get()->data, n, w, fast.data());
                    absSteps_c(px.get()->data, n, w, plain.data());
                    ASSERT_EQ(fast, plain);
                }
            }
        }
    });
}

TEST(Dsp, RowKernelsAtTheirLargestTerms) {
    // Rows of 0 above 255 and alternating columns give the largest terms every kernel can meet, so
    // the lanes come closest to wrapping; the plain sums are checked against closed forms too.
    const uint64_t n = 140000;
    std::vector<uint8_t> up(n, 0);
    std::vector<uint8_t> mid(n);
    std::vector<uint8_t> down(n, 255);
    for (uint64_t x = 0; x < n; x++) {
        mid[x] = x % 2 ? 255 : 0;
    }
    // Each of the n - 1 neighbouring pairs differs by 255, and 255² is 65025. The total,
    // 9,103,434,975, does not fit in 32 bits.
    EXPECT_EQ(squaredStepSum_c(mid.data(), n), (n - 1) * 65025);
    EXPECT_EQ(sumAbsDiff_c(up.data(), down.data(), n), n * 255);
    // The largest Sobel term: a middle row of 0, 0, 255, 255 gives |gx| = 510 and |gy| = 1020 at
    // every pixel, 1,300,500, while alternating columns give gx = 0.
    std::vector<uint8_t> pairs(n);
    for (uint64_t x = 0; x < n; x++) {
        pairs[x] = x % 4 < 2 ? 0 : 255;
    }
    // The flat rows above and below cancel out of gx, leaving twice the difference of the middle
    // row's columns x - 1 and x + 1. Two columns apart, this pattern is always opposite, hence 510
    // everywhere. The first and last columns lack a neighbour, which leaves n - 2 terms.
    EXPECT_EQ(sobelRowEnergy_c(up.data(), pairs.data(), down.data(), n), (n - 2) * 1300500);
    forEachFastLevel([&](const DspTable& t) {
        EXPECT_EQ(t.sobelRowEnergy(up.data(), mid.data(), down.data(), n),
                  sobelRowEnergy_c(up.data(), mid.data(), down.data(), n));
        EXPECT_EQ(t.sobelRowEnergy(up.data(), pairs.data(), down.data(), n), (n - 2) * 1300500);
        EXPECT_EQ(t.robertsRowEnergy(mid.data(), down.data(), n), robertsRowEnergy_c(mid.data(), down.data(), n));
        EXPECT_EQ(t.squaredStepSum(mid.data(), n), squaredStepSum_c(mid.data(), n));
        EXPECT_EQ(t.sumAbsDiff(up.data(), down.data(), n), sumAbsDiff_c(up.data(), down.data(), n));
        // The three row totals together at their largest Sobel, then Roberts, terms.
        uint64_t energies[3];
        t.rowEnergies(up.data(), pairs.data(), down.data(), n, energies);
        EXPECT_EQ(energies[0], (n - 2) * 1300500);
        EXPECT_EQ(energies[1], robertsRowEnergy_c(up.data(), pairs.data(), n));
        // The middle row changes value between its pairs but not within them. There are n / 2
        // pairs and so n / 2 - 1 steps: eight columns 0 0 255 255 0 0 255 255 have three.
        EXPECT_EQ(energies[2], (n / 2 - 1) * 65025);
        t.rowEnergies(up.data(), down.data(), mid.data(), n, energies);
        EXPECT_EQ(energies[0], sobelRowEnergy_c(up.data(), down.data(), mid.data(), n));
        // With a row of 0 above a row of 255, both diagonal differences are 255 in size, so each
        // of the n - 1 columns adds 2 * 65025 = 130050.
        EXPECT_EQ(energies[1], (n - 1) * 130050);
        // The middle row is flat in this call, so it has no steps to square.
        EXPECT_EQ(energies[2], 0u);
        // Above 0 and below 255, every magnitude is the largest, 2 * 255².
        std::vector<int32_t> magnitudes(n, 0);
        t.robertsRowMagnitudes(up.data(), down.data(), n, magnitudes.data());
        // Column 0 is left out of the count because the kernel does not write it, so n - 1 values
        // remain. The cast matches the signed type that std::count returns.
        EXPECT_EQ(std::count(magnitudes.begin() + 1, magnitudes.end(), 130050), static_cast<std::ptrdiff_t>(n - 1));
    });
}

}  // namespace
