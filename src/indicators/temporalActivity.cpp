#include "indicators/temporalActivity.h"

#include <cmath>

// Root mean square of the pixel differences, taken as the quotient of two square roots; an empty
// image gives 0 / 0, a NaN.
double temporalActivity(const Image* current, const Image* previous) {
    const double s = temporalAct(current, previous);
    const double n = static_cast<double>(current->w * current->h);
    return s / std::sqrt(n);
}

Measured measureTemporalActivity(const FrameInput& in) { return Measured::of(in.previous == nullptr ? 0.0 : temporalActivity(in.frame, in.previous)); }
