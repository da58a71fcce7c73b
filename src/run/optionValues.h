// What the library knows of options: the limits of the values it takes, and the event detectors'
// options (names, help lines and setters), which its settings by name and the public list of event
// options (the program's option table) come from, so both accept and refuse the same texts.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "lumaqc/lumaqc.h"
#include "report/eventOptions.h"
#include "text/numbers.h"

// Frame rates FPS and --fps accept: below 0.01 the start-up line would print 0.00, above 1000 no
// real video exists. A compressed stream's own rate outside them is not used either.
inline constexpr double FPS_MIN = LUMAQC_FPS_MIN;
inline constexpr double FPS_MAX = LUMAQC_FPS_MAX;

// The largest picture (width x height) analysed unless --max-pixels says otherwise: DCI 8K
// (8192x4320, 35.4 million pixels) and 8K UHD (7680x4320) pass with room to spare, while a file
// declaring 16000x16000 (256 million pixels, gigabytes of frame buffers) is refused before any
// memory is committed to it.
inline constexpr int64_t DEFAULT_MAX_PIXELS = LUMAQC_MAX_PIXELS_DEFAULT;

// Longest run of frames an event detector can be asked to wait for: an hour at 1000 fps.
inline constexpr int32_t EVENT_FRAMES_MAX = 3600000;
// Longest rolling baseline: each frame sorts it once per relative rule.
inline constexpr int32_t BASELINE_FRAMES_MAX = 3000;

// An event detector's threshold or tolerance: a plain decimal number, or "off" (stored as NaN).
std::string setThreshold(double& field, const char* option, const char* v);
// An event detector's frame count, from 1 to `max`.
std::string setFrames(int32_t& field, const char* option, const char* v, int32_t max);

// One event detector option: its long name (without dashes), the name of its value, its help line,
// and the function that stores a value in `EventOptions` or returns the error message.
struct EventOptionEntry {
    const char* longName;
    const char* valueName;
    const char* help;
    std::string (*apply)(EventOptions& events, const char* value);
};

inline constexpr size_t EVENT_OPTION_COUNT = 17;

// The event detectors' options, in the order of the help text.
std::span<const EventOptionEntry, EVENT_OPTION_COUNT> eventOptionTable();
