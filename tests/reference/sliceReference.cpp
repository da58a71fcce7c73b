// slice from two full-frame repetition-flag images summed per strip: the ground truth for the
// strip-by-strip counts.
#include <cmath>
#include <cstdlib>
#include <utility>

#include "main.h"
#include "reference/reference.h"
#include "slice.h"

namespace {

// Moves the numeric ratios to the front, in their order, and the NaN ratios behind them; returns
// how many numbers there are.
int32_t setNaNsAside(double* ratios, int32_t n) {
    int32_t numbers = 0;
    for (int32_t i = 0; i < n; i++) {
        if (!std::isnan(ratios[i])) {
            std::swap(ratios[numbers], ratios[i]);
            numbers++;
        }
    }
    return numbers;
}

}  // namespace

int32_t sliceReference(const Image* frame) {
    const uint64_t w = frame->w;
    const uint64_t h = frame->h;
    if (h < 48 || w < SLICE_BLOCKSIZE) {
        return -1;
    }
    const uint64_t strip = SLICE_BLOCKSIZE;

    Image verticalFlags = callocImage(w, h - strip);
    Image horizontalFlags = callocImage(w - strip, h);
    Image32 verticalCounts = callocImage32(1, (h - strip) / strip);
    Image32 horizontalCounts = callocImage32(1, h / strip);
    ImageDouble verticalRates = callocImageDouble(1, (h - strip) / strip);
    ImageDouble horizontalRates = callocImageDouble(1, h / strip);
    ImageDouble ratios = callocImageDouble(1, (h - strip) / strip);

    // 16 rows down: the shift is a 32-bit product of the low 32 bits of w.
    compareShifted(frame, &verticalFlags, static_cast<int32_t>(SLICE_BLOCKSIZE * static_cast<uint32_t>(w)));
    compareShifted(frame, &horizontalFlags, SLICE_BLOCKSIZE);
    blockSums(&verticalFlags, &verticalCounts, verticalFlags.w, strip);
    blockSums(&horizontalFlags, &horizontalCounts, horizontalFlags.w, strip);

    // Rates: repetitions over the comparisons of one strip, 16 times the flag image's width as a
    // signed 32-bit count.
    const int32_t nV = static_cast<int32_t>(static_cast<uint32_t>(verticalCounts.w) *
                                            static_cast<uint32_t>(verticalCounts.h));
    const int32_t nH = static_cast<int32_t>(static_cast<uint32_t>(horizontalCounts.w) *
                                            static_cast<uint32_t>(horizontalCounts.h));
    const double verticalComparisons =
        static_cast<double>(static_cast<int32_t>(SLICE_BLOCKSIZE * static_cast<uint32_t>(verticalFlags.w)));
    const double horizontalComparisons =
        static_cast<double>(static_cast<int32_t>(SLICE_BLOCKSIZE * static_cast<uint32_t>(horizontalFlags.w)));
    for (int32_t i = 0; i < nV; i++) {
        verticalRates.data[i] = static_cast<double>(verticalCounts.data[i]) / verticalComparisons;
    }
    for (int32_t i = 0; i < nH; i++) {
        horizontalRates.data[i] = static_cast<double>(horizontalCounts.data[i]) / horizontalComparisons;
    }

    // Per strip: vertical over horizontal rate (the last horizontal rate has no vertical partner).
    divideDouble(&verticalRates, &horizontalRates, &ratios);
    const int32_t numbers = setNaNsAside(ratios.data, nV);
    std::qsort(ratios.data, static_cast<size_t>(numbers), sizeof(double), compare_Double_asc);
    const double value = 1.0 / ratios.data[0];

    freeImage(&verticalFlags);
    freeImage(&horizontalFlags);
    freeImage32(&verticalCounts);
    freeImage32(&horizontalCounts);
    freeImageDouble(&verticalRates);
    freeImageDouble(&horizontalRates);
    freeImageDouble(&ratios);
    Results.slice = value;
    return 0;
}
