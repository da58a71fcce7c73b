#pragma once

#include "tools/definitions.h"

// Temporal activity between the current and the previous frame (same size).
double temporalActivity(const Image* current, const Image* previous);
