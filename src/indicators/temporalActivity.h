#pragma once

#include "analysis/indicator.h"

// Temporal activity between the current and the previous frame (same size).
double temporalActivity(const Image* current, const Image* previous);

Measured measureTemporalActivity(const FrameInput& in);

inline constexpr Indicator TEMPORAL_ACT_INDICATOR = {
    "temporalActivity", "temporal_activity", ValueKind::Real, "TemporalAct: \t", "TA: \t", "%-5.5f \t", "%-5.5f \t", measureTemporalActivity, nullptr, nullptr, nullptr, nullptr,
};
