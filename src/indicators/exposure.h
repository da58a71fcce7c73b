#pragma once

#include <cstdint>

#include "tools/definitions.h"

// Number of smallest and of largest 8x8 block sums averaged.
inline constexpr int32_t nBlSum = 4;
// Capacity bound of the two block-sum tables; only nBlSum + 1 entries are ever used.
inline constexpr int32_t TABSIZE = 10000;

// Stores the exposure (brightness) of the frame in Results.exposure: the mean sample level of the
// four darkest and the four brightest 8x8 blocks of the grid.
int32_t exposure(const Image* frame);
