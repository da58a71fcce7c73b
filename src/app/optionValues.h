// The values of the program's own options: frame counts and the live input's settings (numbers are
// parsed by text/numbers.h, the event detectors' values by the library). Each setter stores a valid
// value or returns the error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/options.h"

std::string setFrameCount(std::optional<int32_t>& field, const char* option, const char* v);
// The live options' values.
std::string setLiveUrl(Options& o, const char* v);
std::string setLossAfter(Options& o, const char* v);
std::string setReconnectLimit(Options& o, const char* v);
