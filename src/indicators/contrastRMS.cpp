#include "indicators/contrastRMS.h"
#include "indicators/list.h"

#include <cmath>

namespace {

// The frame's sum and square sum from its 8x8 block totals plus the samples outside whole blocks:
// exact integers, so the same as one pass over the samples. Only for a frame whose pixel count is
// its w * h (below 2^31), the count the plain pass covers.
void sumsFromBlocks(const Image* frame, const BlockStats* blocks8, int64_t* sum, int64_t* squareSum) {
    const uint64_t w = frame->w;
    const uint64_t cells = blocks8->sums.w * blocks8->sums.h;
    int64_t s = 0;
    int64_t q = 0;
    for (uint64_t i = 0; i < cells; i++) {
        s += static_cast<uint32_t>(blocks8->sums.data[i]);
        q += static_cast<uint32_t>(blocks8->squareSums.data[i]);
    }
    // Columns right of the last whole block, down the block rows.
    const uint64_t blockRows = blocks8->sums.h * STATS_BLOCK;
    for (uint64_t y = 0; y < blockRows; y++) {
        const uint8_t* row = frame->data + y * w;
        for (uint64_t x = blocks8->sums.w * STATS_BLOCK; x < w; x++) {
            s += row[x];
            q += static_cast<int64_t>(row[x]) * row[x];
        }
    }
    // Whole rows below the last block row.
    const Image below = makeImage(w, frame->h - blockRows, frame->data + blockRows * w);
    int64_t belowSum = 0;
    int64_t belowSquares = 0;
    sumAndSquareSum(&below, &belowSum, &belowSquares);
    *sum = s + belowSum;
    *squareSum = q + belowSquares;
}

}  // namespace

// An empty frame, a 1x1 frame or a variance that rounds below zero gives NaN.
double contrastRMS(const Image* frame, const BlockStats* blocks8) {
    // Pixel count from the low 32 bits of w and h, as a signed 32-bit product.
    const uint32_t count = static_cast<uint32_t>(frame->h) * static_cast<uint32_t>(frame->w);
    const int32_t n = static_cast<int32_t>(count);
    int64_t sum = 0;
    int64_t squareSum = 0;
    const uint64_t limit = uint64_t{1} << 31;
    if (blocks8 != nullptr && frame->w < limit && frame->h < limit && frame->w * frame->h < limit) {
        sumsFromBlocks(frame, blocks8, &sum, &squareSum);
    } else {
        sumAndSquareSum(frame, &sum, &squareSum);
    }

    // This order of operations decides the value for uniform frames: a rounded 1 / N can leave a
    // tiny negative variance, whose square root is NaN.
    const double r = 1.0 / static_cast<double>(n);
    const double mean = r * static_cast<double>(sum);
    const double p = static_cast<double>(sum) * mean;
    const double d = static_cast<double>(squareSum) - p;
    const double k = 1.0 / static_cast<double>(static_cast<int32_t>(count - 1u));  // N - 1 wraps in 32 bits
    const double v = k * d;
    return std::sqrt(v);
}

Measured measureContrastRMS(const FrameInput& in) { return Measured::of(contrastRMS(in.frame, in.blocks8)); }

extern const Indicator CONTRAST_INDICATOR = {
    .name = "contrast",
    .jsonName = "contrast",
    .kind = ValueKind::Real,
    .consoleHeader = "Contrast: \t",
    .logHeader = "Contrast: \t",
    .consoleFormat = "%-5.5f \t",
    .logFormat = "%-5.5f \t",
    .measure = measureContrastRMS,
    .carryBytes = nullptr,
    .makeState = nullptr,
    .freeState = nullptr,
    .ordered = nullptr,
    .guide =
        {
            .title = "Contrast",
            .unit = "luma levels (standard deviation)",
            .axis = "levels",
            .worse = "lower: flat or washed out",
            .clean = "47 [22 – 56]; real coded footage 45 [11 – 65]",
            .impaired = "black: 0; bars raise it to 63; blur σ 4: 45; noise σ 17: 50",
            .blind = "compression, freezes, flicker",
        },
};
