// How a departure of the blocking measures began. Blocking that a coder adds (a drop of its rate, a
// coarser quantiser for a stretch of the programme) starts on one frame. A programme that grows
// blockier as its content flattens gets there over several frames; a new shot brings its own level;
// a coder that refreshes a still picture puts its blocks into every repeat after it, and one that
// cannot predict a flickering picture codes it coarsely, from its first swings on.
#include <algorithm>
#include <cmath>

#include "report/events.h"
#include "tools/definitions.h"

namespace {

// The least rise of the departure, in units of the opening level, from the frame before to the first
// frame of a stretch at half the level or more: a step, not a drift.
constexpr double ONSET_STEP = 0.5;
// A stretch lasts while the departure reads at least this share of the opening level: a GOP's refresh
// brings blocking back towards normal for a frame or two, a coder's own blocking comes and goes further.
constexpr double STRETCH_HOLD = 0.25;

}  // namespace

// A stretch begins on the first frame that the blocking measures read half the opening level away
// from normal and lasts while they read a quarter of it. One that rose less than ONSET_STEP on its
// first frame, or began on a frame where the coder's own blocking changes (a cut or the frame after
// it, a frame after a black or a repeated one, inside a group of brightness swings, before it is
// known to be a flicker, on or right after another detector's event, which changed the level it is
// judged against), is the programme's own:
// its departure neither opens nor holds an event, nor, when it began on a still picture, the fixed
// threshold (a frozen picture's repeats carry the blocks of the coder's refresh). An event open
// when a stretch begins keeps it. Through a stretch that began with a step, an event already long
// enough holds (`sustained`) across the refreshes of the coder's GOP.
void EventTracker::judgeBlockingOnset(Judgement& now, bool open) {
    const double departure = now.eligible ? now.departure : -1.0;
    // The flicker detector's state is the row before's: it moves on after the run detectors.
    const bool still = started_ && printedValue(previous_, COL_TEMPORAL_ACT) < options_.freezeTolerance;
    const bool explained = still || sinceCut_ <= 1 || (started_ && printedValue(previous_, COL_BLACKOUT) != 0.0) ||
                           flicker_.open || otherEvent();
    blockingBegan_ = false;
    if (blockingStretch_ && departure < STRETCH_HOLD) {
        blockingStretch_ = false;
    }
    if (!blockingStretch_ && departure >= 0.5) {
        blockingStretch_ = true;
        blockingDrift_ =
            !open && (departure - std::max(blockingPrevious_, 0.0) < ONSET_STEP || explained);
        blockingStill_ = blockingDrift_ && still;
        blockingBegan_ = !open && !blockingDrift_;
    }
    blockingDrift_ = blockingDrift_ && blockingStretch_;
    blockingPrevious_ = departure;
    now.suppressed = now.suppressed || blockingDrift_;
    now.fixed = now.fixed && !(blockingDrift_ && blockingStill_);
    now.sustained = blockingStretch_ && !blockingDrift_;
}

// The flicker detector moves on after the run detectors: a stretch that began on the frame a group of
// brightness swings opens on began among them, and is the programme's from this row on (an event it
// opened is then too short to be one).
void EventTracker::reviewBlockingOnset(int32_t frame) {
    if (blockingBegan_ && flicker_.open && flicker_.firstSwing == frame) {
        blockingDrift_ = true;
    }
}
