#pragma once

#include <cstdint>

#include "tools/definitions.h"

// Stores the blur of the frame in Results.blur.
int32_t blur(const Image* frame);
