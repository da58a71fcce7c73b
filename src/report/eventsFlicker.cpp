// Brightness flicker: swings of the printed exposure (or the mean luma) between consecutive frames,
// grouped while each lies within the gap of the one before; a group that changes direction often
// enough is an event. A black frame or a gap in the frame numbers ends the group.
#include <algorithm>
#include <cmath>

#include "report/events.h"
#include "report/eventsFreeze.h"
#include "tools/definitions.h"

namespace {

double flickerConfidence(double peak, double level, int32_t reversals, int32_t needed) {
    const double far = level > 0.0 ? (peak - level) / level : 1.0;
    const double longEnough = static_cast<double>(reversals) / (2.0 * std::max<int32_t>(needed, 1));
    return (std::clamp(far, 0.0, 1.0) + std::clamp(longEnough, 0.0, 1.0)) / 2.0;
}

}  // namespace

// A one-frame flash (a swing and its return on the next frame) leaves the brightness at its level:
// flashes that repeat at about 3 Hz or faster (every 8 or 9 frames at 25 or 30 fps), a strobe, are a
// flicker, so after one the next swing may come twice the gap later.
int64_t EventTracker::flickerGap() const {
    return flicker_.flash ? 2 * static_cast<int64_t>(options_.flickerGap) : options_.flickerGap;
}

void EventTracker::closeFlicker(std::vector<Event>& out) {
    if (flickerEvent()) {
        out.push_back(Event{"flicker", flicker_.firstSwing, flicker_.lastSwing, flicker_.peak,
                            flickerConfidence(flicker_.peak, flicker_.level, flicker_.reversals,
                                              options_.flickerReversals)});
    }
    flicker_.open = false;
}

void EventTracker::trackFlicker(const Row& row, bool consecutive, std::vector<Event>& out) {
    // A black frame is the blackout detector's: the jumps into and out of it are no flicker.
    if (!consecutive || blackFrame(row) || blackFrame(previous_)) {
        closeFlicker(out);
        return;
    }
    // The swing is the mean luma's when that is judged (its peak is then what the event reports).
    const double exposureSwing = printedValue(row, COL_EXPOSURE) - printedValue(previous_, COL_EXPOSURE);
    const bool byMean = !std::isnan(options_.flickerMeanSwing);
    const double meanSwing = row.extra[EXTRA_MEAN_LUMA] - previous_.extra[EXTRA_MEAN_LUMA];
    const double swing = byMean ? meanSwing : exposureSwing;
    const double level = byMean ? options_.flickerMeanSwing : options_.flickerSwing;
    // A flicker moves the whole picture, its darkest and brightest blocks with it: the mean's swing
    // counts when Exposure moves the same way by at least a third as much. Exposure averages both
    // ends, so where one end stands clipped (highlights at white, shadows at black) it moves half as
    // much as the mean, a little less after coding. Grain, gate weave and motion move the mean with
    // the extremes standing still or going the other way.
    const bool agrees = !byMean || (exposureSwing * meanSwing > 0.0 && 3.0 * std::fabs(exposureSwing) >= std::fabs(meanSwing));
    // A source that flickers on its own (a film scan's uneven exposure) swings that much all along: with
    // the baselines on, a swing counts only past the programme's own swings, more than the margin's
    // robust deviations above their median over the last frames, and only once those are known.
    const bool ownKnown = swings_.size() >= std::max<int32_t>(options_.baselineMin, 1);
    const bool pastOwn = options_.baselineFrames <= 0 ||
                         (ownKnown && std::fabs(swing) > swings_.median() +
                                                            options_.baselineMargin * 1.4826 * swings_.mad());
    const bool counts = std::fabs(exposureSwing) >= options_.flickerSwing &&
                        (!byMean || std::fabs(meanSwing) >= options_.flickerMeanSwing) && agrees && pastOwn;
    if (counts) {
        const double sign = swing > 0 ? 1.0 : -1.0;
        if (flicker_.open && static_cast<int64_t>(row.frame) - flicker_.lastSwing <= flickerGap()) {
            if (sign != flicker_.lastSign) {
                flicker_.reversals++;
            }
            flicker_.flash = sign != flicker_.lastSign && row.frame == flicker_.lastSwing + 1;
        } else {
            closeFlicker(out);
            flicker_ = Flicker{level, true, row.frame, row.frame, sign, 0, 0.0, false};
        }
        flicker_.lastSwing = row.frame;
        flicker_.lastSign = sign;
        flicker_.peak = std::max(flicker_.peak, std::fabs(swing));
        if (opened_ != nullptr && !flicker_.announced && flicker_.reversals >= options_.flickerReversals) {
            flicker_.announced = true;
            opened_->push_back(Event{"flicker", flicker_.firstSwing, flicker_.lastSwing, flicker_.peak,
                                     flickerConfidence(flicker_.peak, flicker_.level, flicker_.reversals,
                                                       options_.flickerReversals)});
        }
    }
    // The swings of a flicker event, and those that count towards one, stay out of the programme's
    // own (a flicker's first swings would raise the level it is judged against), unless they last a
    // fifth of the window (a lasting change of the source is its new normal then).
    const bool inEvent = flickerEvent() || counts;
    swingsUnlearned_ = inEvent ? swingsUnlearned_ + 1 : 0;
    if (!inEvent || swingsUnlearned_ > std::max<int32_t>(options_.baselineFrames / 5, 0)) {
        swings_.push(std::fabs(swing));
    }
    // No later swing can join a group once the gap has passed: it is closed now, as it would be then.
    if (flicker_.open && static_cast<int64_t>(row.frame) - flicker_.lastSwing >= flickerGap()) {
        closeFlicker(out);
    }
}
