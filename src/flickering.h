#pragma once

#include <cstdint>

#include "tools/definitions.h"

// Flicker measure at the end of each period of frames, -1.0 on the other calls. Updates the
// counts and states block buffers (W / 8 x H / 8) owned by the driver; main thread only.
double flickering(const Image* current, const Image* previous, Image* counts, Image* states);

// Per block of bs x bs pixels: adds the absolute differences between current and previous into
// values (zero-filled on entry), turns them into means, and steps each block's state (0 still,
// 1 changing), counting every change. The grid comes from counts, the row length from current;
// all five images must match the grid of the current frame.
void calculateFlickering(const Image* current, const Image* previous, Image* counts, Image* states, ImageDouble* values,
                         int32_t bs, double threshold);

// qsort comparison of two 8-bit counts: b - a, so the largest come first.
int compareElements(const void* a, const void* b);
