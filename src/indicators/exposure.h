#pragma once

#include <cstdint>

#include "indicators/indicator.h"

// Number of smallest and of largest 8x8 block sums averaged.
inline constexpr int32_t nBlSum = 4;
// Capacity bound of the two block-sum tables; only nBlSum + 1 entries are ever used.
inline constexpr int32_t TABSIZE = 10000;

// Exposure (brightness) of the frame: the mean sample level of the four darkest and the four
// brightest 8x8 blocks of the grid.
// blocks8, when given, are the frame's 8x8 block statistics, whose sums are used.
double exposure(const Image* frame, const BlockStats* blocks8 = nullptr);

Measured measureExposure(const FrameInput& in);
