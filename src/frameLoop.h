// Per-frame analysis: the twelve single-frame indicators on threads of their own and the three
// temporal indicators on the calling thread.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "tools/definitions.h"

using IndicatorEntry = int32_t (*)(const Image* frame);

struct IndicatorSlot {
    const char* name;
    IndicatorEntry entry;
};

inline constexpr int INDICATOR_COUNT = 12;

// The single-frame indicators in the order they are started and joined.
extern const IndicatorSlot INDICATORS[INDICATOR_COUNT];

// Signature of pthread_create, so tests can make thread creation fail.
using ThreadCreator = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// Values of the temporal indicators and the flicker block buffers, kept across frames.
struct TemporalState {
    double temporalAct;
    uint8_t freezing;
    double flickering;
    Image flickerCounts;
    Image flickerStates;
};

// Zeroed temporal values and zero-filled flicker buffers of (w / 8) x (h / 8) blocks.
TemporalState makeTemporalState(uint64_t w, uint64_t h);
void freeTemporalState(TemporalState* state);

// Starts every indicator on the frame and waits for all of them. An indicator whose thread
// cannot be created runs on the calling thread instead, so no value is lost.
void runIndicators(const Image* frame, ThreadCreator create = pthread_create);

// Analyses one frame: the indicator threads, then, while they run and unless this is the first
// analysed frame, temporal activity, freezing and flickering against the previous frame.
void analyseFrame(const Image* current, const Image* previous, bool firstFrame, double fps, TemporalState* state,
                  ThreadCreator create = pthread_create);
