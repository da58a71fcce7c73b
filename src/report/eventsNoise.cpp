// The noise detector's rules beyond its baselines: which of its rules may open an event on a frame.
#include "report/events.h"
#include "report/eventsRules.h"

#include <cmath>

void EventTracker::judgeNoise(Judgement& now, const Row& row, bool held, double motionMedian) {
    // Grainy film and murky water read Noise up to about NOISE_LEAST, and the frame's most common block
    // deviation can jump between the flat parts and a texture from one frame to the next, so Noise
    // rising alone counts only above that level. Below it, Noise counts together with still_change
    // (the joint group): noise new in every frame changes the still parts of the picture too, where a
    // texture the scene sets leaves them as still as they were, and motion leaves Noise where it was.
    // Not while an interlace run is open or field_comb reads woven fields (noise this weak combs at most
    // 0.04 of the moving samples): woven fields comb flat blocks, and their motion changes the picture.
    // Nor within the event gap after another detector's event (a coder refreshes the picture after a
    // costly section).
    //
    // Noise changes every sample by about as much, so the frame's change grows by at most a few times
    // what its stillest quarter changes; a camera starting to move over texture changes the frame many
    // times more than its stillest quarter, and the frame's commonest block deviation then jumps between
    // the flat parts and the texture from frame to frame. While the frame changes more than twice the
    // median before the motion started and by NOISE_MOTION times still_change above it, no noise event
    // opens or holds, the fixed threshold's neither; that median is kept over such frames in a row, which
    // the baseline would soon learn.
    // (Noise in a moving shot raises TemporalAct about as much as still_change: it passes.)
    const double motion = printedValue(row, COL_TEMPORAL_ACT);
    const double before = std::isnan(stillMotion_) ? motionMedian : stillMotion_;
    const bool moving = motion > 2.0 * before && motion - before > NOISE_MOTION * row.extra[EXTRA_STILL_CHANGE];
    stillMotion_ = moving ? before : NAN;
    // A frame whose Noise kept the value before has no reading of its own: it neither opens nor holds
    // an event (a flat frame after noise would carry the event on for as long as the picture is flat).
    const bool kept = (row.kept & (1u << COL_NOISE)) != 0;
    if (moving || kept) {
        now.suppressed = true;
        now.fixed = false;
    }
    if (!(printedValue(row, COL_NOISE) > NOISE_LEAST)) {
        now.departure = held || row.extra[EXTRA_FIELD_COMB] >= COMB_LEVEL ? -1.0 : now.joint;
    }
}
