#pragma once

#include <cstdint>

#include "indicators/indicator.h"

// Blockiness of the frame: the weighted sum of the luma steps just inside the 8x8 block edges over
// the weighted sum of the steps across them (1.0 when both are 0).
double blockiness(const Image* frame);

// Maps a blockiness value to a score: (v * 17.86 - 10.38) * 0.5 when positive, else 0.0 (also for NaN).
double blockToMOS(double v);

Measured measureBlockiness(const FrameInput& in);
