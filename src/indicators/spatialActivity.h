#pragma once

#include <cstdint>

#include "analysis/indicator.h"

// Spatial activity of the frame: the root of the summed squared Sobel responses over the square
// root of the frame's sample count.
double spatialActivity(const Image* frame);

Measured measureSpatialActivity(const FrameInput& in);

inline constexpr Indicator SPATIAL_ACTIVITY_INDICATOR = {
    "spatialActivity", "spatial_activity", ValueKind::Real, "Spatial Activity: \t", "SA: \t", "%-5.5f \t\t", "%-5.5f \t", measureSpatialActivity, nullptr, nullptr, nullptr, nullptr,
};
