#pragma once

#include <cstdint>

#include "tools/definitions.h"

// Stores the interlace measure of the frame in Results.interlace.
int32_t interlace(const Image* frame);
