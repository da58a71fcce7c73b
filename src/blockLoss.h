#pragma once

#include <cstdint>

#include "tools/definitions.h"

// Stores the block-loss measure of the frame in Results.blockLoss.
int32_t blockLoss(const Image* frame);
