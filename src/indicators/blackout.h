#pragma once

#include <cstdint>

#include "tools/definitions.h"

// Stores 1 in Results.blackout when the frame is flat (a blackout), else 0.
int32_t blackout(const Image* frame);

// Smallest and largest of size signed values (signed comparisons). size must be at least 1: a
// zero size fails a check that stays on in every build and ends the process.
void minmax(const int32_t* values, uint64_t size, int32_t* min, int32_t* max);
