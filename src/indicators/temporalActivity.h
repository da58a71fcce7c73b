#pragma once

#include "indicators/indicator.h"

// Temporal activity between the current and the previous frame (same size).
double temporalActivity(const Image* current, const Image* previous);

Measured measureTemporalActivity(const FrameInput& in);
