#pragma once

#include <cstdint>

#include "tools/definitions.h"

// Stores the noise of the frame in Results.noise.
int32_t noise(const Image* frame);
