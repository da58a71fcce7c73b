// The threshold detectors and their relative rules: the tables the tracker runs and the legend
// describes.
#pragma once

#include <algorithm>
#include <cstdint>

#include "report/eventOptions.h"
#include "tools/definitions.h"

struct ThresholdDetector {
    const char* name;
    Column column;
    bool below;
    double EventOptions::*threshold;
};

inline constexpr ThresholdDetector THRESHOLDS[] = {
    {"blockiness", COL_BLOCKINESS, true, &EventOptions::blockinessBelow},
    {"blur", COL_BLUR, false, &EventOptions::blurAbove},
    {"interlace", COL_INTERLACE, false, &EventOptions::interlaceAbove},
    {"noise", COL_NOISE, false, &EventOptions::noiseAbove},
    {"block_loss", COL_BLOCK_LOSS, false, &EventOptions::blockLossAbove},
    {"slice", COL_SLICE, false, &EventOptions::sliceAbove},
};

// The relative rules of the threshold detectors: the column itself (extra -1) or an extra measure,
// the direction of the impairment, and the least departure from the median that counts, absolute and
// as a share of the median. A rule marked joint departs only together with the rule before it (each
// alone is weak evidence); the detector opens when any rule or joint group departs. Chosen on real
// coded footage (docs/calibration.md).
struct RelativeRule {
    const char* detector;
    int extra;
    double direction;
    double floorAbs;
    double floorRel;
    bool joint;
};

inline constexpr RelativeRule RELATIVE_RULES[] = {
    {"blockiness", -1, -1.0, 0.15, 0.4, false},
    {"blockiness", EXTRA_GRID_STEPS, 1.0, 0.5, 0.8, false},
    // Smaller departures of both at once: coarse quantisation after deblocking (x264 at low rates)
    // lowers Blockiness by a quarter and raises the grid's steps by a half.
    {"blockiness", -1, -1.0, 0.1, 0.2, false},
    {"blockiness", EXTRA_GRID_STEPS, 1.0, 0.3, 0.35, true},
    {"blur", -1, 1.0, 2.0, 0.5, false},
    // Woven fields comb the moving parts: field_comb doubles at least, where coarse coding has
    // softened the comb too, and rises by 0.02 (clean footage varies by a few thousandths about its own
    // level; fine horizontal stripes moving into view lift it by up to 0.02).
    {"interlace", EXTRA_FIELD_COMB, 1.0, 0.02, 1.0, false},
    {"noise", -1, 1.0, 3.0, 0.5, false},
    // Weaker noise, which coding thins out, at any level: Noise up by a quarter (half a level at least)
    // together with the stillest quarter of the picture changing twice as much between frames as
    // before, by a level at least (clean coded footage keeps its still parts within a few tenths of a
    // level from frame to frame, and its Noise where it was when they move).
    {"noise", -1, 1.0, 0.5, 0.25, false},
    {"noise", EXTRA_STILL_CHANGE, 1.0, 1.0, 1.0, true},
};

// field_comb with which Interlace past its fixed threshold is woven fields: a hundredth of the moving
// samples combing, where a coder's flashes of screen content comb a thousandth.
inline constexpr double COMB_SOME = 0.01;

// Clean coded footage reads Noise up to about 4.5 (film grain, murky water), and that level moves with
// the scene: the relative rule of Noise alone takes it only above this level.
inline constexpr double NOISE_LEAST = 5.0;

// Added noise raises TemporalAct above its median by at most about twice still_change (in quadrature
// with the motion: 1.3 times on a still picture, up to 3 where a coder keeps some blocks still); a
// camera starting to move over texture raises it four times and more.
inline constexpr double NOISE_MOTION = 3.0;

// Frames an event of a threshold detector spans at least, the run that opens it included (0: that run).
// Woven fields last: they comb frame after frame, two in three with repeated frames. Two frames combing
// and none after them are a change of screen content (a dissolve of fine detail), not woven fields.
inline int32_t spanFrames(Column column, const EventOptions& o) {
    return column == COL_INTERLACE ? std::min<int32_t>(o.thresholdFrames, 3) : 0;
}

// Frames in a row a threshold detector needs.
// Woven fields of a source with repeated frames (a 2:3 cadence) comb two frames in three: runs of two,
// joined across the clean third.
// Blocking from coarse quantisation lasts: a coder's own blocking comes and goes with its frame types (a
// few frames at a time), which the relative rules see, so with them Blockiness needs five frames in a row.
inline int32_t runFrames(Column column, const EventOptions& o) {
    if (column == COL_INTERLACE) {
        return std::min<int32_t>(o.thresholdFrames, 2);
    }
    return column == COL_BLOCKINESS && o.baselineFrames > 0 ? std::max<int32_t>(o.thresholdFrames, 5) : o.thresholdFrames;
}

