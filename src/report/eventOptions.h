// The event detectors' settings, apart from the detectors themselves so that the command line can
// hold them without the analysis behind them.
#pragma once

#include <cstdint>
#include <limits>

// Detector settings; the defaults come from `make calibrate` (docs/calibration.md). A threshold or
// tolerance of NaN switches its detector off.
struct EventOptions {
    // Tolerant freeze: TemporalAct below the tolerance on at least `freezeFrames` consecutive frames.
    // Frozen pictures after x264 or MPEG-2 coding measure 0.02 to 0.2, a slow pan 3 and more.
    double freezeTolerance = 0.5;
    int32_t freezeFrames = 1;
    // Brightness flicker: swings of Exposure between consecutive frames of at least `flickerSwing`
    // levels, each within `flickerGap` frames of the one before, that change direction at least
    // `flickerReversals` times (a cut or a fade never does, a flash does once). Clean content swings
    // by 3 levels at most.
    double flickerSwing = 8.0;
    int32_t flickerReversals = 2;
    int32_t flickerGap = 4;
    // Threshold detectors: the value passes its threshold on at least `thresholdFrames` consecutive
    // frames. Blockiness falls as blocking grows; the others rise with their impairment. Slice is off:
    // clean photographs already reach values in the hundreds.
    double blockinessBelow = 0.6;
    double blurAbove = 8.0;
    double interlaceAbove = 0.05;
    double noiseAbove = 8.0;
    double blockLossAbove = 5.0;
    double sliceAbove = std::numeric_limits<double>::quiet_NaN();
    int32_t thresholdFrames = 3;
};
