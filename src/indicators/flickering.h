#pragma once

#include <cstdint>

#include "tools/definitions.h"

// Flicker measure at the end of each period of frames, -1.0 on the other calls. Updates the
// counts and states block buffers (W / 8 x H / 8) owned by the driver; main thread only.
double flickering(const Image* current, const Image* previous, Image* counts, Image* states);

// qsort comparison of two 8-bit counts: b - a, so the largest come first.
int compareElements(const void* a, const void* b);
