#include "indicators/temporalActivity.h"
#include "indicators/list.h"

#include <cmath>

// Root mean square of the pixel differences, taken as the quotient of two square roots; an empty
// image gives 0 / 0, a NaN.
double temporalActivity(const Image* current, const Image* previous) {
    const double s = temporalAct(current, previous);
    const double n = static_cast<double>(current->w * current->h);
    return s / std::sqrt(n);
}

Measured measureTemporalActivity(const FrameInput& in) { return Measured::of(in.previous == nullptr ? 0.0 : temporalActivity(in.frame, in.previous)); }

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
};
