// The noise detector's rule beyond its baselines: which of its relative rules may open an event.
#include "report/events.h"
#include "report/eventsRules.h"

void EventTracker::judgeNoise(Judgement& now, const Row& row, bool held) {
    // Grainy film and murky water read Noise up to about NOISE_LEAST, and the frame's most common block
    // deviation can jump between the flat parts and a texture from one frame to the next, so Noise
    // rising alone counts only above that level. Below it, Noise counts together with still_change
    // (the joint group): noise new in every frame changes the still parts of the picture too, where a
    // texture the scene sets leaves them as still as they were, and motion leaves Noise where it was.
    // Not while an interlace run is open or field_comb reads woven fields (noise this weak combs at most
    // 0.04 of the moving samples): woven fields comb flat blocks, and their motion changes the picture.
    // Nor within the event gap after another detector's event (a coder refreshes the picture after a
    // costly section), nor on a frame whose Noise kept the value before (a flat frame: the motion of the
    // moment is all its still parts show).
    if (!(printedValue(row, COL_NOISE) > NOISE_LEAST)) {
        const bool kept = (row.kept & (1u << COL_NOISE)) != 0;
        now.departure = held || kept || row.extra[EXTRA_FIELD_COMB] >= COMB_LEVEL ? -1.0 : now.joint;
    }
}
