#pragma once

#include <cstdint>

#include "indicators/indicator.h"

// RMS contrast of the frame: the sample standard deviation of all luma values (divisor N - 1).
double contrastRMS(const Image* frame);

Measured measureContrastRMS(const FrameInput& in);
