#pragma once

#include <cstdint>

#include "indicators/indicator.h"

// 1 when column i of the w x h samples equals column i + 1 in rows 0 to h/2 - 1 and in rows
// h - h/2 to h - 1 (every row but the middle one of an odd height), else 0.
int32_t checkPillarBar(const uint8_t* data, int32_t w, int32_t h, int32_t i);

// The number of leading columns equal to their right neighbour, counted from the left edge up to
// the first that is not, over w / 2 (NaN when w < 2).
double pillarbox(const Image* frame);

Measured measurePillarbox(const FrameInput& in);
