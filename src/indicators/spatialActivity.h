#pragma once

#include <cstdint>

#include "indicators/indicator.h"

// Spatial activity of the frame: the root of the summed squared Sobel responses over the square
// root of the frame's sample count.
double spatialActivity(const Image* frame);

Measured measureSpatialActivity(const FrameInput& in);
