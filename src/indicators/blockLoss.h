#pragma once

#include <cstdint>

#include "tools/definitions.h"

// Stores the block-loss measure of the frame in Results.blockLoss: the mean, over the frame's
// 256x256 regions, of the product of long horizontal and long vertical edge runs on the 16-sample
// block boundaries. A frame narrower or lower than 256 stores -1.0 and returns -1.
int32_t blockLoss(const Image* frame);

// The value blockLoss stores, from full-frame Roberts images (-1.0 for a frame narrower or lower
// than 256): the straightforward definition its one-pass total is compared against in the tests.
double blockLossPlain(const Image* frame);
