#pragma once

#include <cstdint>

#include "indicators/indicator.h"

// Noise of the frame: the mean deviation of the residual left after smoothing up to 1000 blocks at
// the most common block deviation. Keep (the last value) for a frame without an 8x8 block or whose
// most common deviation rounds to 0; failed when the smoothing fails. Work images come from
// scratch (a scratch of its own when null).
// blocks8, when given, are the frame's 8x8 block statistics, used instead of computing them.
Measured noise(const Image* frame, Scratch* scratch = nullptr, const BlockStats* blocks8 = nullptr);

// Ascending order of two doubles for qsort: -1, 1, or 0 when equal or either is NaN.
int32_t compare(const void* a, const void* b);

Measured measureNoise(const FrameInput& in);
