#pragma once

#include <cstdint>

#include "indicators/indicator.h"

// RMS contrast of the frame: the sample standard deviation of all luma values (divisor N - 1).
// With the frame's 8x8 block statistics, its totals are taken from them.
double contrastRMS(const Image* frame, const BlockStats* blocks8 = nullptr);

Measured measureContrastRMS(const FrameInput& in);
