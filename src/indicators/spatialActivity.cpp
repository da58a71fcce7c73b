#include "indicators/spatialActivity.h"

#include <cmath>

#include "main.h"

// Normalises by the full sample count w * h, not by the interior that contributed. A frame
// without samples stores 0.0, like every other frame without an interior; never exits early.
int32_t spatialActivity(const Image* frame) {
    const double act = spatialAct(frame);
    const uint64_t n = frame->w * frame->h;
    Results.spatialActivity = n == 0 ? 0.0 : act / std::sqrt(static_cast<double>(n));
    return 0;
}
