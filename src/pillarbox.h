#pragma once

#include <cstdint>

#include "tools/definitions.h"

// Stores the pillarbox measure of the frame in Results.pillarbox.
int32_t pillarbox(const Image* frame);
