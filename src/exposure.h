#pragma once

#include <cstdint>

#include "tools/definitions.h"

// Stores the exposure (brightness) of the frame in Results.exposure.
int32_t exposure(const Image* frame);
