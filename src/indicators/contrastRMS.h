#pragma once

#include <cstdint>

#include "tools/definitions.h"

// Stores the RMS contrast of the frame in Results.contrast.
int32_t contrastRMS(const Image* frame);
