#pragma once

#include <cstdint>

#include "tools/definitions.h"

// Stores 1 in Results.blackout when the frame is flat (a blackout), else 0.
int32_t blackout(const Image* frame);
