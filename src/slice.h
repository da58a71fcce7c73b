#pragma once

#include <cstdint>

#include "tools/definitions.h"

// Stores the slice measure of the frame in Results.slice.
int32_t slice(const Image* frame);
