#include "indicators/slice.h"
#include "indicators/list.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "tools/dsp.h"

// Frames need two strips plus the 16 rows below them.
constexpr uint64_t SLICE_MIN_HEIGHT = 48;
// Narrower frames have no column 16 to the right to compare with. A frame exactly this wide has
// no horizontal comparison either: every rate is 0 / 0 and the value NaN.
constexpr uint64_t SLICE_MIN_WIDTH = SLICE_BLOCKSIZE;

namespace {

// Moves the numeric ratios to the front, in their order, and the NaN ratios (strips with no
// repetition either way) behind them; returns how many numbers there are.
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

// Slice value from the per-strip repetition counts: each count over the comparisons of one strip
// (16 times the compared width, as a signed 32-bit count) gives a rate, each strip's vertical rate
// over its horizontal rate a ratio (the last horizontal rate has no vertical partner), and the value
// is one over the smallest ratio. NaN strips say nothing and would stop the sort from finding the
// smallest ratio; they count only when every strip is NaN.
double sliceFromStripCounts(const Image32& verticalCounts, const Image32& horizontalCounts, uint64_t verticalWidth,
                            uint64_t horizontalWidth, ImageDouble* verticalRates, ImageDouble* horizontalRates,
                            ImageDouble* ratios) {
    const int32_t nV = static_cast<int32_t>(static_cast<uint32_t>(verticalCounts.w) *
                                            static_cast<uint32_t>(verticalCounts.h));
    const int32_t nH = static_cast<int32_t>(static_cast<uint32_t>(horizontalCounts.w) *
                                            static_cast<uint32_t>(horizontalCounts.h));
    const double verticalComparisons =
        static_cast<double>(static_cast<int32_t>(SLICE_BLOCKSIZE * static_cast<uint32_t>(verticalWidth)));
    const double horizontalComparisons =
        static_cast<double>(static_cast<int32_t>(SLICE_BLOCKSIZE * static_cast<uint32_t>(horizontalWidth)));
    for (int32_t i = 0; i < nV; i++) {
        verticalRates->data[i] = static_cast<double>(verticalCounts.data[i]) / verticalComparisons;
    }
    for (int32_t i = 0; i < nH; i++) {
        horizontalRates->data[i] = static_cast<double>(horizontalCounts.data[i]) / horizontalComparisons;
    }
    divideDouble(verticalRates, horizontalRates, ratios);
    const int32_t numbers = setNaNsAside(ratios->data, nV);
    std::qsort(ratios->data, static_cast<size_t>(numbers), sizeof(double), compare_Double_asc);
    return 1.0 / ratios->data[0];
}

}  // namespace

int compare_Double_asc(const void* a, const void* b) {
    const double x = *static_cast<const double*>(a);
    const double y = *static_cast<const double*>(b);
    if (x < y) {
        return -1;
    }
    if (x > y) {
        return 1;
    }
    return 0;
}

Measured slice(const Image* frame, Scratch* scratch) {
    const uint64_t w = frame->w;
    const uint64_t h = frame->h;
    if (h < SLICE_MIN_HEIGHT || w < SLICE_MIN_WIDTH) {
        return Measured::keep();
    }
    Scratch own;
    Scratch& memory = scratch != nullptr ? *scratch : own;
    const uint64_t strip = SLICE_BLOCKSIZE;

    // Per strip of 16 rows: repetition counts, rates and ratios. There is one vertical strip fewer
    // than horizontal ones, as the last strip has no 16 rows below it.
    Image32 verticalCounts = memory.image32(1, (h - strip) / strip);
    Image32 horizontalCounts = memory.image32(1, h / strip);
    ImageDouble verticalRates = memory.imageDouble(1, (h - strip) / strip);
    ImageDouble horizontalRates = memory.imageDouble(1, h / strip);
    ImageDouble ratios = memory.imageDouble(1, (h - strip) / strip);

    // The partner 16 rows down is a buffer offset formed as a signed 32-bit product of the low 32
    // bits of w, sign-extended; it equals 16 * w for any frame that fits in memory.
    const uint64_t below = static_cast<uint64_t>(
        static_cast<int64_t>(static_cast<int32_t>(SLICE_BLOCKSIZE * static_cast<uint32_t>(w))));
    const uint64_t horizontalWidth = w - strip;
    static_assert(SLICE_BLOCKSIZE == 16);
    const auto repeatCounts16 = dsp().repeatCounts16;
    for (uint64_t i = 0; i < horizontalCounts.h; i++) {
        const bool hasVertical = i < verticalCounts.h;
        const uint8_t* top = frame->data + i * strip * w;
        uint64_t counts[2] = {0, 0};  // horizontal, vertical
        repeatCounts16(top, hasVertical ? frame->data + (i * strip * w + below) : nullptr, w, strip, counts);
        // 32-bit counts: strip totals wrap modulo 2^32 like 32-bit cell sums.
        horizontalCounts.data[i] = static_cast<int32_t>(static_cast<uint32_t>(counts[0]));
        if (hasVertical) {
            verticalCounts.data[i] = static_cast<int32_t>(static_cast<uint32_t>(counts[1]));
        }
    }

    return Measured::of(sliceFromStripCounts(verticalCounts, horizontalCounts, w, horizontalWidth, &verticalRates,
                                             &horizontalRates, &ratios));
}

// The straightforward slice: two full-frame repetition-flag images summed per strip, the definition
// the strip-by-strip counts above are compared against.
Measured slicePlain(const Image* frame) {
    const uint64_t w = frame->w;
    const uint64_t h = frame->h;
    if (h < 48 || w < SLICE_BLOCKSIZE) {
        return Measured::keep();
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

    const double value = sliceFromStripCounts(verticalCounts, horizontalCounts, verticalFlags.w, horizontalFlags.w,
                                              &verticalRates, &horizontalRates, &ratios);

    freeImage(&verticalFlags);
    freeImage(&horizontalFlags);
    freeImage32(&verticalCounts);
    freeImage32(&horizontalCounts);
    freeImageDouble(&verticalRates);
    freeImageDouble(&horizontalRates);
    freeImageDouble(&ratios);
    return Measured::of(value);
}

Measured measureSlice(const FrameInput& in) { return slice(in.frame, in.scratch); }

extern const Indicator SLICE_INDICATOR = {
    .name = "slice",
    .jsonName = "slice",
    .kind = ValueKind::Real,
    .consoleHeader = "Slice: \t\t",
    .logHeader = "Slice: \t",
    .consoleFormat = "%-7.3f \t",
    .logFormat = "%-7.3f \t",
    .measure = measureSlice,
    .carryBytes = nullptr,
    .makeState = nullptr,
    .freeState = nullptr,
    .ordered = nullptr,
    .guide =
        {
            .title = "Slice",
            .unit = "ratio of horizontal to vertical repetition in the worst 16-row strip",
            .axis = "ratio",
            .worse = "higher",
            .clean = "14 [1.3 – 138]; real coded footage 2.9 [1.2 – 528]",
            .impaired = "damaged MPEG-2 packets: 33 [1.4 – 120]; letterbox bars: 34 [27 – 148]; black: 1",
            .blind = "no impairment measured here stands out from clean photographs with flat areas",
        },
};
