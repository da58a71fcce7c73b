// Report headers and rows, for the console and the log file.
#pragma once

#include <cstdint>
#include <cstdio>

#include "frameLoop.h"
#include "main.h"

// Header line of the console report, written with a trailing newline.
void writeConsoleHeader(FILE* out);
// Header of the log file: exactly 163 bytes, ending in a newline, no terminating zero.
void writeLogHeader(FILE* out);

// One row of sixteen tab-separated values; the console and log formats differ in their spacing and
// in the precision of Blur and Noise.
void writeConsoleRow(FILE* out, int32_t frame, const FrameResults& r, const TemporalState& t);
void writeLogRow(FILE* out, int32_t frame, const FrameResults& r, const TemporalState& t);
