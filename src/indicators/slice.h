#pragma once

#include <cstdint>

#include "tools/definitions.h"

// Strip height and comparison distance of the slice measure.
inline constexpr uint8_t SLICE_BLOCKSIZE = 16;

// Stores the slice measure of the frame in Results.slice: over strips of 16 rows, the largest ratio
// of the horizontal to the vertical repetition rate (samples equal to the one 16 columns right,
// respectively 16 rows below). A frame lower than 48 rows or narrower than 16 columns is not
// measured: the field is left unchanged and -1 returned.
int32_t slice(const Image* frame);

// slice from full-frame repetition-flag images summed per strip, storing and returning as slice does:
// the straightforward definition its strip-by-strip counts are compared against in the tests.
int32_t slicePlain(const Image* frame);

// qsort comparison of two doubles, ascending: -1, 1, or 0 for equal values or when either is NaN.
int compare_Double_asc(const void* a, const void* b);
