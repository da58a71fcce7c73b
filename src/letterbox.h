#pragma once

#include <cstdint>

#include "tools/definitions.h"

// Stores the letterbox measure of the frame in Results.letterbox.
int32_t letterbox(const Image* frame);
