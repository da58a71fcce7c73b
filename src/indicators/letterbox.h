#pragma once

#include <cstdint>

#include "indicators/indicator.h"

// 1 when row i and row h - 1 - i of the w x h samples are both flat (all samples equal), else 0.
// Rows of at most one sample are flat.
int32_t checkLetterBar(const uint8_t* data, int32_t w, int32_t h, int32_t i);

// The number of flat row pairs counted inwards from the top and bottom edges, up to the first pair
// that is not flat, over h / 2 (NaN when h < 2).
double letterbox(const Image* frame);

Measured measureLetterbox(const FrameInput& in);
