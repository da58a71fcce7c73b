#pragma once

#include <cstdint>

#include "indicators/indicator.h"

// Block-loss measure of the frame: the mean, over the frame's 256x256 regions, of the product of
// long horizontal and long vertical edge runs on the 16-sample block boundaries; -1.0 for a frame
// narrower or lower than 256. Work images come from scratch (a scratch of its own when null).
// energies, when given, hold the frame's total of squared Roberts cross magnitudes.
double blockLoss(const Image* frame, Scratch* scratch = nullptr, const FrameEnergies* energies = nullptr);

// The value of blockLoss, from full-frame Roberts images (-1.0 for a frame narrower or lower
// than 256): the straightforward definition its one-pass total is compared against in the tests.
double blockLossPlain(const Image* frame);

Measured measureBlockLoss(const FrameInput& in);
