#pragma once

#include <cstdint>

#include "indicators/indicator.h"

// Consecutive frames, up to the latest, that counted as still.
struct FreezingState {
    int32_t still = 0;
};

// Freezing flag (0 or 1) from the blackout flag, the temporal activity and the frame rate, counting
// still frames in state.
uint8_t freezing(FreezingState* state, uint8_t blackoutFlag, double temporalAct, double fps);

void* makeFreezingState(const RunParams& run);
void freeFreezingState(void* state);
double orderedFreezing(void* state, const OrderedInput& in, const RunParams& run);
