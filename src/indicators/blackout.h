#pragma once

#include <cstdint>

#include "indicators/indicator.h"

// 1 when the frame is flat (a blackout), else 0. Its block sums come from scratch (a scratch of its
// own when null).
// blocks8, when given, are the frame's 8x8 block statistics, whose sums are used.
uint8_t blackout(const Image* frame, Scratch* scratch = nullptr, const BlockStats* blocks8 = nullptr);

// Smallest and largest of size signed values (signed comparisons). size must be at least 1: a
// zero size fails a check that stays on in every build and ends the process.
void minmax(const int32_t* values, uint64_t size, int32_t* min, int32_t* max);

Measured measureBlackout(const FrameInput& in);
