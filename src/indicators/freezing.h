#pragma once

#include <cstdint>

// Freezing flag (0 or 1) from the blackout flag, the temporal activity and the frame rate.
// Keeps a counter of still frames across calls; main thread only.
uint8_t freezing(uint8_t blackoutFlag, double temporalAct, double fps);
