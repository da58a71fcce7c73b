#pragma once

#include <cstdint>

#include "indicators/indicator.h"

// Strip height and comparison distance of the slice measure.
inline constexpr uint8_t SLICE_BLOCKSIZE = 16;

// Slice measure of the frame: over strips of 16 rows, the largest ratio of the horizontal to the
// vertical repetition rate (samples equal to the one 16 columns right, respectively 16 rows below).
// A frame lower than 48 rows or narrower than 16 columns is not measured: keep the last value.
// Work images come from scratch (a scratch of its own when null).
Measured slice(const Image* frame, Scratch* scratch = nullptr);

// slice from full-frame repetition-flag images summed per strip: the straightforward definition its
// strip-by-strip counts are compared against in the tests.
Measured slicePlain(const Image* frame);

// qsort comparison of two doubles, ascending: -1, 1, or 0 for equal values or when either is NaN.
int compare_Double_asc(const void* a, const void* b);

Measured measureSlice(const FrameInput& in);
