#pragma once

#include <cstdint>

#include "indicators/indicator.h"

// Spatial activity of the frame: the root of the summed squared Sobel responses over the square
// root of the frame's sample count. energies, when given, hold the frame's summed Sobel energy.
double spatialActivity(const Image* frame, const FrameEnergies* energies = nullptr);

Measured measureSpatialActivity(const FrameInput& in);
