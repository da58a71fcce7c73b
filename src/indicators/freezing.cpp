#include "indicators/freezing.h"
#include "indicators/list.h"

// 1 once the picture has stood still (temporal activity exactly 0, not a blackout) for at least a
// tenth of a second of frames; the threshold is compared on every call, also right after a reset.
uint8_t freezing(FreezingState* state, uint8_t blackoutFlag, double temporalAct, double fps) {
    if (temporalAct == 0.0 && blackoutFlag == 0) {
        // Saturates instead of overflowing; no run has that many frames.
        if (state->still < INT32_MAX) {
            state->still++;
        }
    } else {
        state->still = 0;
    }
    return static_cast<double>(state->still) >= fps * 0.1 ? 1 : 0;
}

void* makeFreezingState(const RunParams&) { return new FreezingState; }

void freeFreezingState(void* state) { delete static_cast<FreezingState*>(state); }

// The blackout flag is the previous row's: a still frame is identical to the previous one, so its
// flag is the same, and every other frame resets the count whatever the flag. 0 on the first frame
// of the run, which leaves the count alone.
double orderedFreezing(void* state, const OrderedInput& in, const RunParams& run) {
    if (in.first) {
        return 0.0;
    }
    const uint8_t blackoutFlag = in.previous[COL_BLACKOUT] != 0.0 ? 1 : 0;
    return freezing(static_cast<FreezingState*>(state), blackoutFlag, in.current[COL_TEMPORAL_ACT], run.fps);
}

extern const Indicator FREEZING_INDICATOR = {
    .name = "freezing",
    .jsonName = "freezing",
    .kind = ValueKind::Flag,
    .consoleHeader = "Freezing: \t",
    .logHeader = "Freezing: \t",
    .consoleFormat = "%-d \t\t",
    .logFormat = "%-d \t",
    .measure = nullptr,
    .carryBytes = nullptr,
    .makeState = makeFreezingState,
    .freeState = freeFreezingState,
    .ordered = orderedFreezing,
    .guide =
        {
            .title = "Freezing",
            .unit = "flag: TemporalAct exactly 0 on FPS x 0.1 frame pairs in a row",
            .axis = "flag",
            .worse = "1",
            .clean = "0",
            .impaired = "uncoded frozen section: 1 from the third repeat at 25 fps",
            .blind = "any freeze after lossy coding (x264, MPEG-2: 0 on every frozen frame); freezes shorter than FPS x 0.1",
        },
};
