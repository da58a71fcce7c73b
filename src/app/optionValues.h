// The values of options: numbers as the command line writes them, detector thresholds and frame
// counts, and the live input's settings. Each setter stores a valid value or returns the error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/options.h"

// Longest run of frames an event detector can be asked to wait for: an hour at 1000 fps.
inline constexpr int32_t EVENT_FRAMES_MAX = 3600000;
// Longest rolling baseline: each frame sorts it once per relative rule.
inline constexpr int32_t BASELINE_FRAMES_MAX = 3000;

// Decimal integer with nothing after the number, within the signed 32-bit range.
bool parseInt32(const char* text, int32_t* out);
// A plain decimal number: leading blanks, an optional sign, digits with at most one point, an
// optional decimal exponent. Hexadecimal, inf and nan are not numbers here.
bool parseDecimal(const char* text, double* out);
// An event detector's threshold or tolerance: a plain decimal number, or "off" (stored as NaN).
std::string setThreshold(double& field, const char* option, const char* v);
// An event detector's frame count, from 1 to `max`.
std::string setFrames(int32_t& field, const char* option, const char* v, int32_t max);
std::string setFrameCount(std::optional<int32_t>& field, const char* option, const char* v);
// The live options' values.
std::string setLiveUrl(Options& o, const char* v);
std::string setLossAfter(Options& o, const char* v);
std::string setReconnectLimit(Options& o, const char* v);
