#pragma once

#include <cstdint>

#include "tools/definitions.h"

// Stores the spatial activity of the frame in Results.spatialActivity.
int32_t spatialActivity(const Image* frame);
