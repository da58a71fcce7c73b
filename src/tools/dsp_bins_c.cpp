// Plain versions of noise's deviation bins and block residuals, and the steps of M at which the rounded and floored
// deviations change: the readable definition of each result.
#include <cmath>

#include "tools/dsp.h"

namespace {

// The deviation of a block of 64 samples whose M is m: blockDeviation's q - s² / 64 is m / 64.
double deviationAt(int32_t m) { return std::sqrt((static_cast<double>(m) / 64.0) / 63.0); }

// std::round of a deviation (not negative) as an integer, without a library call: the truncating
// conversion and d - t are exact, so the comparison decides as rounding half away from zero does.
int32_t roundedDeviation(double d) {
    const int32_t t = static_cast<int32_t>(d);
    return t + static_cast<int32_t>(d - static_cast<double>(t) >= 0.5);
}

int32_t flooredDeviation(double d) { return static_cast<int32_t>(d); }

// The least m from 0 to 2^28 with valueOf(deviationAt(m)) >= k, by bisection: the value never falls
// as m grows. 2^28 lies beyond every deviation below 131.
template <typename Value>
int32_t leastReaching(int32_t k, Value valueOf) {
    int32_t lo = 0;
    int32_t hi = int32_t{1} << 28;
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (valueOf(deviationAt(mid)) >= k) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}

DeviationSteps makeSteps() {
    DeviationSteps steps{};
    for (int32_t k = 0; k < DEVIATION_STEPS; k++) {
        steps.rounded[k] = leastReaching(k, roundedDeviation);
        steps.floored[k] = leastReaching(k, flooredDeviation);
    }
    return steps;
}

}  // namespace

const DeviationSteps& deviationSteps8() {
    static const DeviationSteps steps = makeSteps();
    return steps;
}

void deviationBins8_c(const int32_t* sums, const int32_t* squareSums, uint64_t n, uint8_t* bins) {
    for (uint64_t i = 0; i < n; i++) {
        bins[i] = static_cast<uint8_t>(roundedDeviation(blockDeviation(sums[i], squareSums[i], 64.0)));
    }
}

void blockResiduals8_c(const uint8_t* strip, uint64_t stride, uint64_t count, const double* k, double* sums,
                       double* squareSums) {
    for (uint64_t b = 0; b < count; b++) {
        const uint8_t* block = strip + 8 * b;
        double s = 0.0;
        double q = 0.0;
        for (uint64_t y = 1; y < 7; y++) {
            for (uint64_t x = 1; x < 7; x++) {
                double smooth = 0.0;
                for (uint64_t ky = 0; ky < 3; ky++) {
                    for (uint64_t kx = 0; kx < 3; kx++) {
                        smooth += static_cast<double>(block[(y + ky - 1) * stride + x + kx - 1]) * k[ky * 3 + kx];
                    }
                }
                const double v = static_cast<double>(block[y * stride + x]) - smooth;
                s += v;
                q += v * v;
            }
        }
        sums[b] = s;
        squareSums[b] = q;
    }
}
