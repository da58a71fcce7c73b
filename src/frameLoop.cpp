/*
 * Fans one frame out to a thread per table entry and collects the threads again before returning.
 * startAll fills one Launch per indicator and joinAll waits for those that got a thread.
 * runIndicators does only this, while analyseFrame fits the frame-to-frame measures in between and
 * keeps their values in the caller's TemporalState.
 */
#include "frameLoop.h"

#include "indicators/blackout.h"
#include "indicators/blockLoss.h"
#include "indicators/blockiness.h"
#include "indicators/blur.h"
#include "indicators/contrastRMS.h"
#include "indicators/exposure.h"
#include "indicators/flickering.h"
#include "indicators/freezing.h"
#include "indicators/interlace.h"
#include "indicators/letterbox.h"
#include "main.h"
#include "indicators/noise.h"
#include "indicators/pillarbox.h"
#include "indicators/slice.h"
#include "indicators/spatialActivity.h"
#include "indicators/temporalActivity.h"

FrameResults Results;

// The list needs INDICATOR_COUNT entries: a missing one would be a null pointer that startAll
// still calls.
const IndicatorSlot INDICATORS[INDICATOR_COUNT] = {
    {"blockiness", blockiness},   {"spatialActivity", spatialActivity},
    {"letterbox", letterbox},     {"pillarbox", pillarbox},
    {"blockLoss", blockLoss},     {"blur", blur},
    {"exposure", exposure},       {"interlace", interlace},
    {"noise", noise},             {"slice", slice},
    {"blackout", blackout},       {"contrastRMS", contrastRMS},
};

namespace {

// Each thread reads its own record through a pointer, so the array must stay alive until joinAll
// returns.
struct Launch {
    IndicatorEntry entry;
    const Image* frame;
    pthread_t thread;
    bool started;
};

void* runEntry(void* arg) {
    const Launch* launch = static_cast<const Launch*>(arg);
    launch->entry(launch->frame);
    return nullptr;
}

void startAll(Launch* launches, const Image* frame, ThreadCreator create) {
    for (int k = 0; k < INDICATOR_COUNT; k++) {
        Launch& l = launches[k];
        l.entry = INDICATORS[k].entry;
        l.frame = frame;
        // entry and frame are set before this call because the new thread may read them at once; 0
        // means the thread was created.
        l.started = create(&l.thread, nullptr, runEntry, &l) == 0;
        if (!l.started) {
            l.entry(frame);
        }
    }
}

void joinAll(Launch* launches) {
    for (int k = 0; k < INDICATOR_COUNT; k++) {
        // After a failed creation thread holds no usable handle and must not be joined.
        if (launches[k].started) {
            pthread_join(launches[k].thread, nullptr);
        }
    }
}

}  // namespace

TemporalState makeTemporalState(uint64_t w, uint64_t h) {
    TemporalState s{};
    // Whole blocks only: with 8-pixel blocks a width of 1366 gives 170, leaving out the last 6
    // columns.
    s.flickerCounts = callocImage(w / BLOCKSIZE, h / BLOCKSIZE);
    s.flickerStates = callocImage(s.flickerCounts.w, s.flickerCounts.h);
    return s;
}

void freeTemporalState(TemporalState* state) {
    freeImage(&state->flickerCounts);
    freeImage(&state->flickerStates);
}

void runIndicators(const Image* frame, ThreadCreator create) {
    Launch launches[INDICATOR_COUNT];
    startAll(launches, frame, create);
    joinAll(launches);
}

void analyseFrame(const Image* current, const Image* previous, bool firstFrame, double fps, TemporalState* state,
                  ThreadCreator create) {
    // The blackout flag is read before this frame's blackout thread starts, so it is the flag of
    // the previous frame; freezing only counts frames identical to the previous one, whose flag
    // is the same.
    const uint8_t blackoutFlag = Results.blackout;
    Launch launches[INDICATOR_COUNT];
    startAll(launches, current, create);
    // On the first frame previous goes unused and the temporal values stay as they were.
    if (!firstFrame) {
        state->temporalAct = temporalActivity(current, previous);
        // Takes the temporalAct of this same frame, so temporalActivity has to run first.
        state->freezing = freezing(blackoutFlag, state->temporalAct, fps);
        state->flickering = flickering(current, previous, &state->flickerCounts, &state->flickerStates);
    }
    joinAll(launches);
}
