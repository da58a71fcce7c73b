#include "indicators/temporalActivity.h"
#include "indicators/list.h"

#include <cmath>

// Root mean square of the pixel differences, taken as the quotient of two square roots; an empty
// image gives 0 / 0, a NaN.
double temporalActivity(const Image* current, const Image* previous) {
    const double s = temporalAct(current, previous);
    // The count comes from current alone, so previous must have the same size. If 16 pixels each
    // differ by 3, the squares sum to 144 and the result is 12 / 4 = 3.
    const double n = static_cast<double>(current->w * current->h);
    return s / std::sqrt(n);
}

// With the shared differences, their sum of squares gives temporalAct's root: the same exact total.
Measured measureTemporalActivity(const FrameInput& in) {
    if (in.previous == nullptr) {
        return Measured::of(0.0);
    }
    if (in.differences != nullptr) {
        const double s = std::sqrt(static_cast<double>(in.differences->squares));
        return Measured::of(s / std::sqrt(static_cast<double>(in.frame->w * in.frame->h)));
    }
    return Measured::of(temporalActivity(in.frame, in.previous));
}

extern const Indicator TEMPORAL_ACT_INDICATOR = {
    .name = "temporalActivity",
    .jsonName = "temporal_activity",
    .kind = ValueKind::Real,
    .consoleHeader = "TemporalAct: \t",
    .logHeader = "TA: \t",
    .consoleFormat = "%-5.5f \t",
    .logFormat = "%-5.5f \t",
    .measure = measureTemporalActivity,
    .carryBytes = nullptr,
    .makeState = nullptr,
    .freeState = nullptr,
    .ordered = nullptr,
    .guide =
        {
            .title = "Temporal activity",
            .unit = "luma levels (RMS difference to the previous frame)",
            .axis = "levels",
            .worse = "0 or near it: the picture stands still; a spike: a cut or a flash",
            .clean = "15.9 [9.5 – 23.2] (4 px per frame pan); real coded footage 6.7 [0.43 – 21]",
            .impaired = "frozen: 0 uncoded, 0.018 / 0.06 after x264 CRF 23 / 33 (95th pct 0.21), 0.14 after MPEG-2 q 8 "
                        "(I-frames up to 3.5); two-frame freeze after x264: 0.06 [0.007 – 0.14]; blur σ 4: 5.7 [3.2 – 6.9]",
            .blind = "spatial defects",
        },
};
