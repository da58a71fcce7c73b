// The event options apart from an analyser: their names and help lines, a set of them changed by
// name as an analyser's are, the legend of the detectors a set switches on and their colours.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "api/analyserState.h"
#include "report/events.h"
#include "run/optionValues.h"

// Holds a set of event options that can be changed by name without an analyser, together with the
// legend of detectors that set switches on. A change goes through lumaqcSetEventOption, which the
// analyser's own setter also calls, and an accepted one rebuilds the legend that callers then read
// by index. Error, name and rule texts are handed out as pointers into the handle, so they must be
// copied to outlive the next set call or the free.
struct lumaqc_event_options {
    EventOptions options;
    std::string error;
    // Members are initialised in declaration order, so options must stay above legend, which is
    // worked out from it.
    std::vector<DetectorInfo> legend = detectors(options);
};

namespace {

// Each pair is a detector name and its colour. A detector missing from the table still gets the
// grey fallback of lumaqc_detector_colour.
const char* const DETECTOR_COLOURS[][2] = {
    {"blackout", "#202020"}, {"freezing", "#1f6fd1"}, {"freeze", "#5aa0f0"},     {"flicker", "#e0a000"},
    {"blockiness", "#c03030"}, {"blur", "#8a4fd0"},   {"interlace", "#d04fa0"}, {"noise", "#3a9a3a"},
    {"block_loss", "#a06020"}, {"slice", "#20a0a0"},
};

}  // namespace

std::string lumaqcSetEventOption(EventOptions& events, const char* name, const char* value) {
    // The program's option table holds these same rows, so both accept and refuse the same texts.
    for (const EventOptionEntry& entry : eventOptionTable()) {
        if (std::strcmp(entry.longName, name) == 0) {
            // The entry writes to a copy, so a value refused partway through leaves the caller's
            // options as they were.
            EventOptions changed = events;
            if (std::string error = entry.apply(changed, value); !error.empty()) {
                return error;
            }
            events = changed;
            return {};
        }
    }
    return std::string("unknown option '") + name + "'";
}

extern "C" {

int lumaqc_event_option_count(void) { return static_cast<int>(EVENT_OPTION_COUNT); }

lumaqc_status lumaqc_event_option_describe(int index, lumaqc_option_info* info, size_t size) {
    if (index < 0 || index >= lumaqc_event_option_count() || info == nullptr) {
        return LUMAQC_ERROR_ARGUMENT;
    }
    const EventOptionEntry& entry = eventOptionTable()[static_cast<size_t>(index)];
    const lumaqc_option_info o{entry.longName, entry.valueName, entry.help};
    // Copies no more than the caller's size, so a shorter struct gets only the leading fields and
    // a longer one keeps its tail untouched. With 8-byte pointers, a size of 16 fills the two
    // names but not the help.
    std::memcpy(info, &o, std::min(size, sizeof o));
    return LUMAQC_OK;
}

lumaqc_status lumaqc_event_options_create(lumaqc_event_options** out) {
    if (out == nullptr) {
        return LUMAQC_ERROR_ARGUMENT;
    }
    *out = new (std::nothrow) lumaqc_event_options;
    return *out != nullptr ? LUMAQC_OK : LUMAQC_ERROR_MEMORY;
}

lumaqc_status lumaqc_event_options_free(lumaqc_event_options* options) {
    // Deleting null does nothing, so a null handle also returns LUMAQC_OK.
    delete options;
    return LUMAQC_OK;
}

lumaqc_status lumaqc_event_options_set(lumaqc_event_options* options, const char* name, const char* value) {
    if (options == nullptr) {
        return LUMAQC_ERROR_ARGUMENT;
    }
    if (name == nullptr || value == nullptr) {
        options->error = "the option's name and value must not be NULL";
        return LUMAQC_ERROR_ARGUMENT;
    }
    try {
        // Success yields an empty string, so this also clears the error left by an earlier
        // refusal.
        options->error = lumaqcSetEventOption(options->options, name, value);
        if (!options->error.empty()) {
            return LUMAQC_ERROR_ARGUMENT;
        }
        options->legend = detectors(options->options);
    } catch (const std::bad_alloc&) {
        return LUMAQC_ERROR_MEMORY;
    }
    return LUMAQC_OK;
}

const char* lumaqc_event_options_error(const lumaqc_event_options* options) {
    return options != nullptr ? options->error.c_str() : "";
}

const char* lumaqc_detector_colour(const char* detector) {
    for (const auto& pair : DETECTOR_COLOURS) {
        // The match is exact and case-sensitive: "freeze" gives #5aa0f0, while "Freeze" or null
        // falls through to the grey.
        if (detector != nullptr && std::strcmp(detector, pair[0]) == 0) {
            return pair[1];
        }
    }
    return "#808080";
}

lumaqc_status lumaqc_event_options_detector(const lumaqc_event_options* options, int index, lumaqc_detector_info* info,
                                            size_t size) {
    // A caller can walk the legend by raising index from 0 until this returns
    // LUMAQC_ERROR_ARGUMENT.
    if (options == nullptr || info == nullptr || index < 0 || static_cast<size_t>(index) >= options->legend.size()) {
        return LUMAQC_ERROR_ARGUMENT;
    }
    const DetectorInfo& d = options->legend[static_cast<size_t>(index)];
    const lumaqc_detector_info o{d.name.c_str(), d.rule.c_str(), lumaqc_detector_colour(d.name.c_str())};
    std::memcpy(info, &o, std::min(size, sizeof o));
    return LUMAQC_OK;
}

}  // extern "C"
