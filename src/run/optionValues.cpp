/*
 * Turns option texts into fields of EventOptions. Each table entry joins a name and its help to a
 * function that parses and stores the value, mostly through setThreshold or setFrames; the options
 * that accept other ranges parse for themselves. An empty string returned means the value was
 * stored, and any other text is the error message. A refused value leaves the field as it was.
 */
#include "run/optionValues.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

// An event detector's threshold or tolerance: a plain decimal number, or "off" (stored as NaN).
std::string setThreshold(double& field, const char* option, const char* v) {
    // The match is exact, so "Off" goes on to the number parser. Every ordered comparison with NaN
    // is false, which means a rule of the form "value above threshold" cannot hold once the
    // threshold is off.
    if (std::strcmp(v, "off") == 0) {
        field = std::nan("");
        return {};
    }
    double x = 0.0;
    if (!parseDecimal(v, &x)) {
        return std::string("invalid --") + option + " '" + v + "': expected a decimal number or 'off'";
    }
    // The parser writes to a local first, so the field changes only once the whole text has been
    // accepted.
    field = x;
    return {};
}

// An event detector's frame count, from 1 to `max`.
std::string setFrames(int32_t& field, const char* option, const char* v, int32_t max) {
    int32_t n = 0;
    // The range is tested only after a successful parse. For example, "0" for freeze-frames is
    // refused with "expected a whole number from 1 to 3600000".
    if (!parseInt32(v, &n) || n < 1 || n > max) {
        return std::string("invalid --") + option + " '" + v + "': expected a whole number from 1 to " +
               std::to_string(max);
    }
    field = n;
    return {};
}


namespace {

// Each entry spells its option name twice: the first is the name looked up, the second goes into
// error messages, so rename both together. The defaults quoted in the help are plain text and do
// not follow a change of the EventOptions initialisers. The lambdas must stay free of captures, or
// they no longer convert to the function pointer in `apply`.
const EventOptionEntry EVENT_OPTIONS[] = {
    {"freeze-tolerance", "X", "freeze event: TemporalAct below X (default 0.03)",
     [](EventOptions& e, const char* v) { return setThreshold(e.freezeTolerance, "freeze-tolerance", v); }},
    {"freeze-ratio", "X",
     "freeze event also: TemporalAct below X times its recent median, at most 1 (default 0.3)",
     [](EventOptions& e, const char* v) { return setThreshold(e.freezeRatio, "freeze-ratio", v); }},
    {"freeze-frames", "N", "freeze event: on at least N frames in a row (default 2)",
     [](EventOptions& e, const char* v) {
         return setFrames(e.freezeFrames, "freeze-frames", v, EVENT_FRAMES_MAX);
     }},
    {"flicker-swing", "X", "flicker event: Exposure jumps of at least X levels (default 0)",
     [](EventOptions& e, const char* v) { return setThreshold(e.flickerSwing, "flicker-swing", v); }},
    {"flicker-mean-swing", "X",
     "flicker event: the frame's mean luma jumps by at least X levels too (default 4; off: Exposure alone)",
     [](EventOptions& e, const char* v) { return setThreshold(e.flickerMeanSwing, "flicker-mean-swing", v); }},
    {"flicker-reversals", "N", "flicker event: the jumps change direction at least N times (default 2)",
     [](EventOptions& e, const char* v) {
         return setFrames(e.flickerReversals, "flicker-reversals", v, EVENT_FRAMES_MAX);
     }},
    {"flicker-gap", "N", "flicker event: jumps at most N frames apart (default 4)",
     [](EventOptions& e, const char* v) { return setFrames(e.flickerGap, "flicker-gap", v, EVENT_FRAMES_MAX); }},
    {"blockiness-below", "X", "blockiness event: Blockiness below X (default 0.15)",
     [](EventOptions& e, const char* v) { return setThreshold(e.blockinessBelow, "blockiness-below", v); }},
    {"blur-above", "X", "blur event: Blur above X (default 20)",
     [](EventOptions& e, const char* v) { return setThreshold(e.blurAbove, "blur-above", v); }},
    {"interlace-above", "X", "interlace event: Interlace above X (default 0.1)",
     [](EventOptions& e, const char* v) { return setThreshold(e.interlaceAbove, "interlace-above", v); }},
    {"noise-above", "X", "noise event: Noise above X (default 8)",
     [](EventOptions& e, const char* v) { return setThreshold(e.noiseAbove, "noise-above", v); }},
    {"block-loss-above", "X", "block loss event: Blockloss above X (default off)",
     [](EventOptions& e, const char* v) { return setThreshold(e.blockLossAbove, "block-loss-above", v); }},
    {"slice-above", "X", "slice event: Slice above X (default off)",
     [](EventOptions& e, const char* v) { return setThreshold(e.sliceAbove, "slice-above", v); }},
    {"event-frames", "N", "threshold events: on at least N frames in a row (default 3)",
     [](EventOptions& e, const char* v) {
         return setFrames(e.thresholdFrames, "event-frames", v, EVENT_FRAMES_MAX);
     }},
    {"baseline-frames", "N",
     "threshold and freeze events also fire on departures from the median of the last N frames, flicker only "
     "past the swings there, 0 to 3000 (default 125; 0: fixed thresholds only)",
     [](EventOptions& e, const char* v) {
         int32_t n = 0;
         // setFrames cannot serve here because it refuses 0, which this option takes to mean fixed
         // thresholds only.
         if (!parseInt32(v, &n) || n < 0 || n > BASELINE_FRAMES_MAX) {
             return "invalid --baseline-frames '" + std::string(v) + "': expected a whole number from 0 to " +
                    std::to_string(BASELINE_FRAMES_MAX);
         }
         e.baselineFrames = n;
         // The return type is deduced from the first return, a std::string, so the success path
         // has to name the same type; a bare {} would not compile.
         return std::string();
     }},
    {"baseline-margin", "X",
     "a departure counts past X robust deviations of the baseline and the detector's least step (default 6)",
     [](EventOptions& e, const char* v) {
         double x = 0.0;
         // Written as !(x >= 0.0), the test also refuses NaN, which x < 0.0 would let through.
         // Zero is accepted: in RelativeValue::departure it leaves the absolute and relative
         // floors alone to set the distance.
         if (!parseDecimal(v, &x) || !(x >= 0.0)) {
             return "invalid --baseline-margin '" + std::string(v) + "': expected a decimal number of 0 or more";
         }
         e.baselineMargin = x;
         return std::string();
     }},
    {"event-gap", "N", "events of one detector at most N frames apart are one event (default 6)",
     [](EventOptions& e, const char* v) {
         int32_t n = 0;
         // As with the baseline length, 0 is a valid answer, so the lower bound differs from the
         // one in setFrames.
         if (!parseInt32(v, &n) || n < 0 || n > EVENT_FRAMES_MAX) {
             return "invalid --event-gap '" + std::string(v) + "': expected a whole number from 0 to " +
                    std::to_string(EVENT_FRAMES_MAX);
         }
         e.eventGap = n;
         return std::string();
     }},
};

// Adding or removing an entry without changing the constant in the header stops the build here;
// the constant is also the fixed length of the span returned below.
static_assert(std::size(EVENT_OPTIONS) == EVENT_OPTION_COUNT, "EVENT_OPTION_COUNT counts the event options");

}  // namespace

// The span points into the table itself, which has static storage, so callers may keep it for the
// life of the program.
std::span<const EventOptionEntry, EVENT_OPTION_COUNT> eventOptionTable() { return EVENT_OPTIONS; }
