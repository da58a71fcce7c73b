#include "indicators/spatialActivity.h"

#include <cmath>


// Normalises by the full sample count w * h, not by the interior that contributed. A frame
// without samples gives 0.0, like every other frame without an interior.
double spatialActivity(const Image* frame) {
    const double act = spatialAct(frame);
    const uint64_t n = frame->w * frame->h;
    return n == 0 ? 0.0 : act / std::sqrt(static_cast<double>(n));
}

Measured measureSpatialActivity(const FrameInput& in) { return Measured::of(spatialActivity(in.frame)); }
