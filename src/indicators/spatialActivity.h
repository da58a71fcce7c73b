#pragma once

#include <cstdint>

#include "tools/definitions.h"

// Stores the spatial activity of the frame in Results.spatialActivity: the root of the summed
// squared Sobel responses over the square root of the frame's sample count.
int32_t spatialActivity(const Image* frame);
