#pragma once

#include <cstdint>

#include "tools/definitions.h"

// Stores the blockiness of the frame in Results.blockiness.
int32_t blockiness(const Image* frame);
