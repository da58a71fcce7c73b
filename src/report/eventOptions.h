// The event detectors' settings, apart from the detectors themselves so that the command line can
// hold them without the analysis behind them.
#pragma once

#include <cstdint>
#include <limits>

// Detector settings; the defaults come from `make calibrate` (docs/calibration.md). A threshold or
// tolerance of NaN switches its detector off. Besides its fixed threshold, each threshold detector
// and the freeze detector judge a frame against a rolling baseline of the programme's own recent
// frames (see the baseline settings at the end).
struct EventOptions {
    // Tolerant freeze: TemporalAct below the tolerance on at least `freezeFrames` consecutive frames.
    // The tolerance alone takes only near-exact repeats: a still shot of coded camera footage reads 0.05
    // to 0.7, as much as a frozen picture after x264 or MPEG-2 coding (0.01 to 0.7).
    // Besides the tolerance, a frame whose TemporalAct is below `freezeRatio` times the baseline's
    // median (at most `freezeRatioCap`) counts: a freeze is a sudden stop of a moving programme.
    // Two frames at least: rate conversion repeats single frames in a steady cadence (every third frame
    // of 16.7 fps footage played at 25), which is no freeze.
    double freezeTolerance = 0.03;
    double freezeRatio = 0.3;
    double freezeRatioCap = 1.0;
    int32_t freezeFrames = 2;
    // Brightness flicker: swings of Exposure between consecutive frames of at least `flickerSwing`
    // levels, each within `flickerGap` frames of the one before, that change direction at least
    // `flickerReversals` times (a cut or a fade never does, a flash does once). Clean content swings
    // by 3 levels at most.
    // A swing counts when the frame's mean luma moves by at least `flickerMeanSwing` levels as well
    // (NaN: Exposure alone): Exposure follows the brightest blocks, and a glint moves it alone. With
    // the baseline on, a swing also has to pass the programme's own swings (a film scan's flicker).
    double flickerSwing = 0.0;
    double flickerMeanSwing = 4.0;
    int32_t flickerReversals = 2;
    int32_t flickerGap = 4;
    // Threshold detectors: the value passes its threshold on at least `thresholdFrames` consecutive
    // frames (Interlace on at most 2: woven repeated frames comb two in three; Blockiness on at least
    // 5: a coder's own blocking comes and goes with its frame types). Blockiness falls as blocking grows; the others rise with their impairment. Slice is off:
    // clean photographs already reach values in the hundreds.
    // The fixed thresholds catch what lasts from the first frame on; the baseline what departs from the
    // programme's level (clean coded camera footage reads Blur 3 to 12 and Blockiness 0.25 to 1; a source
    // that is blocky before MPEG-2 coding 0.18 for seconds, so the fixed level lies below that).
    // Block loss is off: Blockloss counts long edges on the 16-pixel grid, which the coarse blocks of a
    // blocky source leave too, hundreds of them on clean footage, and moves with them.
    double blockinessBelow = 0.15;
    double blurAbove = 20.0;
    double interlaceAbove = 0.1;
    double noiseAbove = 8.0;
    double blockLossAbove = std::numeric_limits<double>::quiet_NaN();
    double sliceAbove = std::numeric_limits<double>::quiet_NaN();
    int32_t thresholdFrames = 3;
    // Rolling baseline: the median and MAD of the last `baselineFrames` judged frames (0 switches
    // the relative rules off). A detector opens when its value departs from the median by more than
    // `baselineMargin` robust deviations (1.4826 MAD) and its own minimum departure, and holds until
    // the departure falls below half of that. Needs `baselineMin` frames first. Frames that open or
    // lie in an event join the baseline only after `baselineFrames` / 5 of them in a row.
    int32_t baselineFrames = 125;
    int32_t baselineMin = 10;
    double baselineMargin = 6.0;
    // Events of one detector at most `eventGap` frames apart are one event; an event is closed that
    // many frames after its last frame.
    int32_t eventGap = 6;
};
