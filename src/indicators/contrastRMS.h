#pragma once

#include <cstdint>

#include "analysis/indicator.h"

// RMS contrast of the frame: the sample standard deviation of all luma values (divisor N - 1).
double contrastRMS(const Image* frame);

Measured measureContrastRMS(const FrameInput& in);

inline constexpr Indicator CONTRAST_INDICATOR = {
    "contrast", "contrast", ValueKind::Real, "Contrast: \t", "Contrast: \t", "%-5.5f \t", "%-5.5f \t", measureContrastRMS, nullptr, nullptr, nullptr, nullptr,
};
