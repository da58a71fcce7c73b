// Plain loops kept as ground truth for the optimised operations and indicators.
#pragma once

#include <cstdint>

#include "tools/definitions.h"

// The blur value of the frame, from full-frame gx, gy and g2 images; what blur stores in Results.blur.
double blurReference(const Image* frame);

// The block-loss value of the frame, from full-frame Roberts images; what blockLoss stores in
// Results.blockLoss (-1.0 for a frame narrower or lower than 256).
double blockLossReference(const Image* frame);

// spatialAct with one double addition per interior sample.
double spatialActReference(const Image* src);

// slice from full-frame repetition-flag images summed per strip; writes Results.slice and returns
// the status exactly as slice does.
int32_t sliceReference(const Image* frame);
