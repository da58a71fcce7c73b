#pragma once

#include <cstdint>

#include "indicators/indicator.h"

// Edge of the square blocks whose deviations set the edge-width run threshold.
inline constexpr int32_t BLUR_BLOCKSIZE = 16;

// Mean width in pixels of the frame's horizontal edges; 0 when the frame has no edge (or fewer than 3
// rows or columns). Work images come from scratch (a scratch of its own when null).
// energies, when given, hold the frame's total of squared horizontal steps.
double blur(const Image* frame, Scratch* scratch = nullptr, const FrameEnergies* energies = nullptr);

// The same value from full-frame gradient images and a plain scan: the straightforward definition the
// row-by-row scan of blur is compared against in the tests.
double blurPlain(const Image* frame);

// Maps a blur value to a score from 0 to 5 (about 4.96 at 0, falling towards 0 as blur grows).
double blurToMOS(double x);

Measured measureBlur(const FrameInput& in);
