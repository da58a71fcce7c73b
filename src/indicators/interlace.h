#pragma once

#include <cstdint>

#include "indicators/indicator.h"

// Side of the square blocks tested for line-to-line alternation.
inline constexpr int32_t INTERLACE_BLOCKSIZE = 4;

// The fraction of whole 4x4 blocks whose four columns all alternate strictly from row to row
// (down-up-down or up-down-up); NaN when the frame has no whole block.
double interlace(const Image* frame);

Measured measureInterlace(const FrameInput& in);
