#pragma once

#include <cstdint>

#include "tools/definitions.h"

// Stores the noise of the frame in Results.noise: the mean deviation of the residual left after
// smoothing up to 1000 blocks at the most common block deviation. Returns 0, or -1 when the
// smoothing fails.
int32_t noise(const Image* frame);

// Ascending order of two doubles for qsort: -1, 1, or 0 when equal or either is NaN.
int32_t compare(const void* a, const void* b);
