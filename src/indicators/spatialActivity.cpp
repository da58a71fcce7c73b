/*
 * Computes the RMS Sobel gradient of one frame, either from an energy sum the caller already has
 * or by filtering the frame itself. measureSpatialActivity passes on whatever energies the frame
 * input carries, possibly null, so both routes must yield the same scale.
 */
#include "indicators/spatialActivity.h"
#include "indicators/list.h"

#include <cmath>


// Normalises by the full sample count w * h, not by the interior that contributed. A frame
// without samples gives 0.0, like every other frame without an interior.
double spatialActivity(const Image* frame, const FrameEnergies* energies) {
    // energies->sobel is a sum of squares, so its root is taken here; spatialAct's result is used
    // as it comes. A sum of 1600 on a 4 x 4 frame gives 40 / 4 = 10.
    const double act = energies != nullptr ? std::sqrt(energies->sobel) : spatialAct(frame);
    const uint64_t n = frame->w * frame->h;
    return n == 0 ? 0.0 : act / std::sqrt(static_cast<double>(n));
}

Measured measureSpatialActivity(const FrameInput& in) { return Measured::of(spatialActivity(in.frame, in.energies)); }

extern const Indicator SPATIAL_ACTIVITY_INDICATOR = {
    .name = "spatialActivity",
    .jsonName = "spatial_activity",
    .kind = ValueKind::Real,
    .consoleHeader = "Spatial Activity: \t",
    .logHeader = "SA: \t",
    .consoleFormat = "%-5.5f \t\t",
    .logFormat = "%-5.5f \t",
    .measure = measureSpatialActivity,
    .carryBytes = nullptr,
    .makeState = nullptr,
    .freeState = nullptr,
    .ordered = nullptr,
    .guide =
        {
            .title = "Spatial activity",
            .unit = "luma levels (RMS Sobel gradient)",
            .axis = "levels",
            .worse = "lower when blurred, higher when noisy (content sets the level)",
            .clean = "76 [32 – 104]; real coded footage 54 [10 – 159]",
            .impaired = "blur σ 1 / 2 / 4: 52 / 34 / 23; noise σ 17: 113; black: 0",
            .blind = "compression (x264 CRF 43 still 57), freezes, flicker",
        },
};
