#include "indicators/contrastRMS.h"
#include "indicators/list.h"

#include <cmath>

// An empty frame, a 1x1 frame or a variance that rounds below zero gives NaN.
double contrastRMS(const Image* frame) {
    // Pixel count from the low 32 bits of w and h, as a signed 32-bit product.
    const uint32_t count = static_cast<uint32_t>(frame->h) * static_cast<uint32_t>(frame->w);
    const int32_t n = static_cast<int32_t>(count);
    int64_t sum = 0;
    int64_t squareSum = 0;
    sumAndSquareSum(frame, &sum, &squareSum);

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

Measured measureContrastRMS(const FrameInput& in) { return Measured::of(contrastRMS(in.frame)); }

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
