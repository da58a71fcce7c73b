// How a departure of the blocking measures began. Blocking that a coder adds (a drop of its rate, a
// coarser quantiser for a stretch of the programme) starts on one frame. A programme that grows
// blockier as its content flattens gets there over several frames; a new shot brings its own level;
// a coder that refreshes a still picture puts its blocks into every repeat after it, and one that
// cannot predict a flickering picture codes it coarsely, from its first swings on.
#include <algorithm>
#include <cmath>

#include "report/events.h"
#include "report/eventsBlur.h"
#include "report/eventsRules.h"
#include "report/eventsRun.h"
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
// judged against, in a fade that takes detail away), is the programme's own:
// its departure neither opens nor holds an event, nor, when it began on a still picture, the fixed
// threshold (a frozen picture's repeats carry the blocks of the coder's refresh). An event open
// when a stretch begins keeps it. Through a stretch that began with a step, an event already long
// enough holds (`sustained`) across the refreshes of the coder's GOP.
void EventTracker::judgeBlockingOnset(Judgement& now, bool open, bool frozen, int32_t frame) {
    const double departure = now.eligible ? now.departure : -1.0;
    blockingBlurred_ = now.suppressed;  // only blur has set it so far
    const bool still = started_ && printedValue(previous_, COL_TEMPORAL_ACT) < options_.freezeTolerance;
    blockingFrozen_ = frozen ? blockingFrozen_ + 1 : 0;
    // The flicker detector's state is the row before's: it moves on after the run detectors.
    const bool flattening = fade_.flattening();
    const bool explained = still || sinceCut_ <= 1 || (started_ && printedValue(previous_, COL_BLACKOUT) != 0.0) ||
                           flicker_.open || otherEvent() || flattening;
    if (blockingStretch_ && !blockingDrift_ && refreshed(blockingFirst_, frame)) {
        blockingDrift_ = true;
        blockingStill_ = true;
    }
    blockingExplained_ = explained;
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
        blockingFirst_ = frame;
    }
    // A fade takes the fixed threshold, and one that takes detail away the stretch it lies in, from a run
    // not yet long enough to be an event: the coder's blocking in a fade comes and goes with it, and a
    // fade from or to a flat picture passes through frames with hardly a step inside the blocks.
    const bool young = !blockiness_->isEvent();
    if (flattening && young && blockingStretch_) {
        blockingDrift_ = true;
        blockingStill_ = true;
    }
    now.fixed = now.fixed && !(fade_.fading() && young);
    blockingDrift_ = blockingDrift_ && blockingStretch_;
    blockingPrevious_ = departure;
    now.suppressed = now.suppressed || blockingDrift_;
    now.fixed = now.fixed && !(blockingDrift_ && blockingStill_);
    now.sustained = blockingStretch_ && !blockingDrift_;
}

// A coded freeze reads more than the tolerance, and a coder's refresh just before it or inside it
// (TemporalAct up for a frame) puts its blocks into every repeat after it: blocks from `first` on are a
// refresh's once the freeze detector has read the rows from the one after `first` on as frozen, as many
// as a freeze takes (a single repeat is a rate conversion's cadence). A still moment of the programme
// before blocks arrive, or one that begins after them, leaves them blocks.
bool EventTracker::refreshed(int32_t first, int32_t frame) const {
    return blockingFrozen_ >= std::max<int32_t>(options_.freezeFrames, 2) && first >= frame - blockingFrozen_;
}

// The flicker detector moves on after the run detectors: a stretch that began on the frame a group of
// brightness swings opens on began among them, and is the programme's from this row on (an event it
// opened is then too short to be one).
void EventTracker::reviewBlockingOnset(int32_t frame) {
    if (blockingBegan_ && flicker_.open && flicker_.firstSwing == frame) {
        blockingDrift_ = true;
    }
}

// A box opens on a row whose departure rises by STEP to OPEN or more after BEFORE rows that read normal,
// on which the coder's own blocking is not explained (see judgeBlockingOnset), blur does not open or hold
// an event and SpatialAct does not rise (coarse blocks flatten detail; a coder's intra frame often
// sharpens it). It holds while the departure reads HOLD or more, and is an event when the departure then
// steps back by STEP below NORMAL and within RETURN of the box's rise, after thresholdFrames rows (LEAST
// at least) and at most a fifth of the baseline's frames (longer, the baseline takes it for the programme's
// level), unless the other rules hold an event. A cut, a gap in the frames, an unjudged row, blur or a
// freeze on the way ends a box with no event. The event is known on the row after its last, reported
// opened on that row and closed on the next.
void EventTracker::trackBlockBox(const Row& row, bool consecutive, const Judgement& now, bool held,
                                 std::vector<Event>& out) {
    closeBlockBox(out);
    const double departure = now.eligible ? now.joint : -1.0;
    const bool judged = consecutive && departure != -1.0;
    BlockBox& b = box_;
    if (b.open) {
        const int32_t length = b.last - b.first + 1;
        if (!judged || sinceCut_ == 0 || blockingBlurred_ || fade_.flattening() || refreshed(b.first, row.frame)) {
            b.open = false;
        } else if (departure >= BlockBox::HOLD) {
            b.last = row.frame;
            b.sum += departure;
            b.top = std::max(b.top, departure);
            b.peak = std::min(b.peak, printedValue(row, COL_BLOCKINESS));
            b.open = length < std::max<int32_t>(options_.baselineFrames / 5, 1);
        } else {
            b.open = false;
            const bool back = departure < BlockBox::NORMAL && b.previous - departure >= BlockBox::STEP &&
                              departure - b.before <= BlockBox::RETURN * (b.sum / length - b.before);
            if (back && length >= std::max(options_.thresholdFrames, BlockBox::LEAST) && !held) {
                Event e{"blockiness", b.first, b.last, b.peak};
                e.confidence = runConfidence((b.top - BlockBox::OPEN) / BlockBox::OPEN, length,
                                             runFrames(COL_BLOCKINESS, options_));
                if (opened_ != nullptr) {
                    opened_->push_back(e);
                }
                heldBox_ = e;
            }
        }
    } else if (judged && departure >= BlockBox::OPEN && b.normal >= BlockBox::BEFORE &&
               departure - std::max(b.previous, 0.0) >= BlockBox::STEP && !blockingExplained_ && !blockingBlurred_ &&
               printedValue(row, COL_SPATIAL_ACTIVITY) <= printedValue(previous_, COL_SPATIAL_ACTIVITY)) {
        b = BlockBox{true, row.frame, row.frame, 0, departure, b.previous, departure, departure,
                     printedValue(row, COL_BLOCKINESS)};
    }
    b.normal = judged && departure < BlockBox::NORMAL ? std::min(b.normal + 1, BlockBox::BEFORE) : 0;
    b.previous = judged ? departure : -1.0;
}

void EventTracker::closeBlockBox(std::vector<Event>& out) {
    if (heldBox_.has_value()) {
        out.push_back(*heldBox_);
        heldBox_.reset();
    }
}

namespace {

// +1 when a, b, c rise by `step` of their value each time, -1 when they fall so, 0 otherwise (or unmeasured).
int steadily(double a, double b, double c, double step) {
    if (!(a > 0.0 && b > 0.0 && c > 0.0)) {
        return 0;
    }
    if (b <= (1.0 - step) * a && c <= (1.0 - step) * b) {
        return -1;
    }
    return (1.0 - step) * b >= a && (1.0 - step) * c >= b ? 1 : 0;
}

}  // namespace

void FadeWatch::push(double contrast, double spatial, bool consecutive) {
    count_ = consecutive ? std::min<int32_t>(count_ + 1, 5) : 1;
    std::copy(contrast_.begin() + 1, contrast_.end(), contrast_.begin());
    std::copy(spatial_.begin() + 1, spatial_.end(), spatial_.begin());
    contrast_[4] = contrast;
    spatial_[4] = spatial;
    const int c = steadily(contrast_[0], contrast_[2], contrast_[4], STEP);
    direction_ = count_ == 5 && c == steadily(spatial_[0], spatial_[2], spatial_[4], STEP) ? c : 0;
}

std::string BlockBox::rule(int32_t minFrames, int32_t maxFrames) {
    return "; or a box: Blockiness and grid_steps together stepping within a frame by " + formatNumber(STEP) +
           " of that opening level to " + formatNumber(OPEN) + " of it or more after " + std::to_string(BEFORE) +
           " frames below " + formatNumber(NORMAL) + ", SpatialAct not rising, held at " + formatNumber(HOLD) +
           ", and back below " + formatNumber(NORMAL) + " within a frame, within " + formatNumber(RETURN * 100.0) +
           "% of its rise over the frame before it, after " + std::to_string(minFrames) + " to " +
           std::to_string(std::max(minFrames, maxFrames)) +
           " frames (known on the frame after; not on a cut, nor with blur, a freeze or a fade that takes detail away on"
           " the way, nor where the coder's own blocking explains the departure)";
}
