#pragma once

#include <cstdint>

#include "indicators/indicator.h"

// The flicker state of one run: per 8x8 block whether it is changing and how often its state
// changed in the current period, and how many frames of the period have been stepped.
struct FlickerState {
    Image counts;  // W / 8 x H / 8 state changes, wrapping at 256
    Image states;  // W / 8 x H / 8 blocks: 0 still, 1 changing
    int32_t frameCount = 0;
};

// Block means of absolute differences between current and previous into values (its w and h give
// the grid of bs x bs blocks; its cells must be 0 on entry); the row length is current's width.
void flickerBlockMeans(const Image* current, const Image* previous, ImageDouble* values, int32_t bs);

// Steps each block's state from its mean: a still block starts changing at a mean of threshold or
// more, a changing block is still again only at a mean of 0; a NaN mean changes nothing. Every
// change is counted. The grid is counts'; all three images must match it.
void flickerStepStates(const ImageDouble* values, Image* counts, Image* states, double threshold);

// Both of the above in one call: values (0 on entry) receive the block means.
void calculateFlickering(const Image* current, const Image* previous, Image* counts, Image* states, ImageDouble* values,
                         int32_t bs, double threshold);

// The in-order part given this frame's 8x8 block means: steps the states, and every eighth call
// returns the mean changes per call of the 3% of blocks that changed most (0 / 0, a NaN, when 3% of
// the blocks is less than one block) and starts a new period with all blocks still and uncounted;
// the other calls return -1.0.
double flickerPeriodStep(FlickerState* state, const ImageDouble* means);

// The whole step against the previous frame, with means of its own.
double flickering(const Image* current, const Image* previous, FlickerState* state);

// qsort comparison of two 8-bit counts: b - a, so the largest come first.
int compareElements(const void* a, const void* b);

Measured measureFlickering(const FrameInput& in);
uint64_t flickerCarryBytes(const RunParams& run);
void* makeFlickerState(const RunParams& run);
void freeFlickerState(void* state);
double orderedFlickering(void* state, const OrderedInput& in, const RunParams& run);
