#include "indicators/noise.h"
#include "indicators/list.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "indicators/slice.h"
#include "tools/dsp.h"

// Bins of the block-deviation histogram below the high-contrast range.
constexpr int32_t HISTOGRAM_ENTRIES = 128;
// Edge of the Gaussian smoothing mask.
constexpr int32_t GAUSSIAN_MASK_SIZE = 3;
// Most blocks gathered side by side for smoothing.
constexpr int32_t MAX_CONTAINER_WIDTH = 1000;

namespace {

constexpr uint32_t NOISE_BLOCK = 8;
// The deviation of an 8x8 block of 8-bit pixels is at most 128.51 (half 0, half 255), so it
// rounds to 0..129: two bins beyond HISTOGRAM_ENTRIES hold the high-contrast blocks.
constexpr int32_t HISTOGRAM_BINS = HISTOGRAM_ENTRIES + 2;

using Histogram = std::array<uint32_t, HISTOGRAM_BINS>;

// Count of bin k; a neighbour beyond the last bin counts as empty.
int64_t binCount(const Histogram& histogram, int32_t k) {
    return k < HISTOGRAM_BINS ? histogram[static_cast<size_t>(k)] : 0;
}

}  // namespace

// Keeps the last value when the frame has no 8x8 block or the most common deviation rounds
// to 0 (a mostly flat frame); NaN when no block lies at that level.
Measured noise(const Image* frame, Scratch* scratch, const BlockStats* blocks8) {
    Scratch own;
    Scratch& memory = scratch != nullptr ? *scratch : own;
    // 8x8 grid from the low 32 bits of w and h; partial blocks at the right and bottom are skipped.
    const uint32_t blocksX = static_cast<uint32_t>(frame->w) / NOISE_BLOCK;
    const uint32_t blocksY = static_cast<uint32_t>(frame->h) / NOISE_BLOCK;
    static_assert(NOISE_BLOCK == STATS_BLOCK);
    Image32 blockSums;
    Image32 blockSquareSums;
    if (blocks8 != nullptr) {
        blockSums = blocks8->sums;
        blockSquareSums = blocks8->squareSums;
    } else {
        blockSums = memory.image32(blocksX, blocksY);
        blockSquareSums = memory.image32(blocksX, blocksY);
        calculateStdDevs(frame, &blockSums, &blockSquareSums, nullptr, NOISE_BLOCK, NOISE_BLOCK);
    }

    const uint64_t blockCount = static_cast<uint64_t>(blocksX) * blocksY;
    if (blockCount == 0) {
        return Measured::keep();
    }

    // Each block's deviation rounded, taken from its sum and square sum (no cell wraps for 8x8
    // blocks of 8-bit samples); the deviations themselves are not needed.
    uint8_t* bins = memory.imageRaw(blocksX, blocksY).data;
    dsp().deviationBins8(blockSums.data, blockSquareSums.data, blockCount, bins);

    // Histogram of rounded deviations; the peak is the first bin, in scan order, to reach the top
    // count. Four partial histograms let neighbouring blocks of the same bin count independently.
    std::array<Histogram, 4> partial{};
    uint64_t i = 0;
    for (; i + 4 <= blockCount; i += 4) {
        for (uint64_t j = 0; j < 4; j++) {
            partial[j][bins[i + j]]++;
        }
    }
    for (; i < blockCount; i++) {
        partial[0][bins[i]]++;
    }
    Histogram histogram{};
    uint32_t top = 0;
    int32_t tied = 0;
    int32_t peak = 0;
    for (int32_t k = 0; k < HISTOGRAM_BINS; k++) {
        const size_t b = static_cast<size_t>(k);
        histogram[b] = partial[0][b] + partial[1][b] + partial[2][b] + partial[3][b];
        if (histogram[b] > top) {
            top = histogram[b];
            peak = k;
            tied = 1;
        } else if (histogram[b] == top) {
            tied++;
        }
    }
    if (tied > 1) {
        // Several bins end at the top count: the one that reached it first is the peak.
        Histogram running{};
        for (i = 0; i < blockCount; i++) {
            const int32_t k = bins[i];
            if (++running[static_cast<size_t>(k)] == top) {
                peak = k;
                break;
            }
        }
    }

    // Centroid of the three bins around the peak (bins 0 to 2 when the peak is bin 0). The sums fit in
    // 32 bits for any frame of fewer than 2^31 bytes; 64 bits keep larger ones exact.
    const int32_t p = peak == 0 ? 1 : peak;
    const int64_t below = binCount(histogram, p - 1);
    const int64_t at = binCount(histogram, p);
    const int64_t above = binCount(histogram, p + 1);
    const int64_t weighted = (p - 1) * below + p * at + (p + 1) * above;
    const double centroid = static_cast<double>(weighted) / static_cast<double>(below + at + above);
    const int32_t level = static_cast<int32_t>(std::floor(centroid));
    const int32_t rounded = static_cast<int32_t>(std::round(centroid));
    if (rounded == 0) {
        return Measured::keep();
    }

    // Gather up to 1000 blocks at the noise level, in scan order, side by side in one 8-row strip.
    // With a centroid fraction below one half the level is [f, f + 1), otherwise [r - 0.5, r + 0.5).
    // Only the gathered columns are read, so the strip is not zeroed first.
    Image container = memory.imageRaw(static_cast<uint64_t>(MAX_CONTAINER_WIDTH) * NOISE_BLOCK, NOISE_BLOCK);
    // A block's deviation floors to level when its M lies from floored[level] to floored[level + 1].
    const DeviationSteps& steps = deviationSteps8();
    const int32_t levelFrom = steps.floored[level];
    const int32_t levelTo = steps.floored[level + 1];
    int32_t selected = 0;
    for (uint32_t by = 0; by < blocksY && selected < MAX_CONTAINER_WIDTH; by++) {
        const uint64_t row = static_cast<uint64_t>(by) * blocksX;
        for (uint32_t bx = 0; bx < blocksX && selected < MAX_CONTAINER_WIDTH; bx++) {
            const uint64_t b = row + bx;
            const int32_t m = deviationRank8(blockSums.data[b], blockSquareSums.data[b]);
            const bool match = level == rounded ? levelFrom <= m && m < levelTo : bins[b] == rounded;
            if (!match) {
                continue;
            }
            for (uint32_t y = 0; y < NOISE_BLOCK; y++) {
                const uint8_t* in = frame->data + (static_cast<uint64_t>(by) * NOISE_BLOCK + y) * frame->w +
                                    static_cast<uint64_t>(bx) * NOISE_BLOCK;
                uint8_t* out = container.data + y * container.w + static_cast<uint64_t>(selected) * NOISE_BLOCK;
                std::memcpy(out, in, NOISE_BLOCK);
            }
            selected++;
        }
    }

    // Unnormalised Gaussian mask whose spread follows the noise level.
    ImageDouble mask = memory.imageDoubleRaw(GAUSSIAN_MASK_SIZE, GAUSSIAN_MASK_SIZE);
    const int32_t r2 = rounded * rounded;
    const double gain = 1.0 / (static_cast<double>(r2) * 6.28);
    for (int32_t i = -1; i <= 1; i++) {
        for (int32_t j = -1; j <= 1; j++) {
            const double exponent = static_cast<double>(-(i * i + j * j)) / static_cast<double>(2 * r2);
            mask.data[(i + 1) * GAUSSIAN_MASK_SIZE + (j + 1)] = std::exp(exponent) * gain;
        }
    }

    // Residual of each gathered block's inner 6x6 samples against their smoothed values, and the
    // sample deviation of each block's 36 residuals; the residuals are not stored. The buffers are
    // taken at their largest size whatever the count, so the worker's scratch is sized by the first
    // frame whose noise is measured and never grows after it.
    double* sums = memory.imageDoubleRaw(MAX_CONTAINER_WIDTH, 1).data;
    double* squareSums = memory.imageDoubleRaw(MAX_CONTAINER_WIDTH, 1).data;
    dsp().blockResiduals8(container.data, container.w, static_cast<uint64_t>(selected), mask.data, sums, squareSums);
    constexpr uint64_t HALF = GAUSSIAN_MASK_SIZE / 2;
    constexpr uint64_t INNER = NOISE_BLOCK - 2 * HALF;
    const double count = static_cast<double>(INNER * INNER);
    double total = 0.0;
    for (int32_t k = 0; k < selected; k++) {
        const double sum = sums[k];
        total += std::sqrt((squareSums[k] - (sum * sum) / count) / (count - 1.0));
    }
    return Measured::of(total / static_cast<double>(selected));
}

int32_t compare(const void* a, const void* b) { return compare_Double_asc(a, b); }

Measured measureNoise(const FrameInput& in) { return noise(in.frame, in.scratch, in.blocks8); }

extern const Indicator NOISE_INDICATOR = {
    .name = "noise",
    .jsonName = "noise",
    .kind = ValueKind::Real,
    .consoleHeader = "Noise: \t\t",
    .logHeader = "Noise: \t",
    .consoleFormat = "%-8.2f \t",
    .logFormat = "%-8.4f \t",
    .measure = measureNoise,
    .carryBytes = nullptr,
    .makeState = nullptr,
    .freeState = nullptr,
    .ordered = nullptr,
    .guide =
        {
            .title = "Noise",
            .unit = "luma levels (deviation of block residue, close to the noise σ)",
            .axis = "levels",
            .worse = "higher",
            .clean = "1.2 [0.5 – 7.4]; real coded footage 0.39 [0 – 4.3]",
            .impaired = "added noise σ 3.5 / 8.7 / 17: 3.6 / 8.8 / 17.7; compression lowers it (x264 CRF 43: 0.43)",
            .blind = "blur, blocking; keeps its previous value on mostly flat frames",
        },
};
