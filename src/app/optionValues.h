// The values of the program's own options: frame counts and the live input's settings (numbers and
// the event detectors' values are parsed in run/optionValues.h). Each setter stores a valid value or
// returns the error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/options.h"
#include "run/optionValues.h"

std::string setFrameCount(std::optional<int32_t>& field, const char* option, const char* v);
// The live options' values.
std::string setLiveUrl(Options& o, const char* v);
std::string setLossAfter(Options& o, const char* v);
std::string setReconnectLimit(Options& o, const char* v);
