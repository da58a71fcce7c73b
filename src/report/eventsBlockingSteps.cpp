/*
 * Detects short sections of coarse blocks by their sharp start and end, and passes them on as
 * blockiness events. Each row goes through `trackBlockingSteps` into `BlockingSteps::add`, which
 * is in one of three states: learning the reference, inside a section, or waiting after one. Rows
 * are learned only outside a section, so the medians and neighbour lists still describe the
 * picture before it when it ends. Rows must come in frame order, since a single unjudged or busy
 * row throws away both the reference and the section in progress.
 */
#include "report/eventsBlockingSteps.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "report/events.h"
#include "report/eventsBlur.h"
#include "tools/definitions.h"

namespace {

std::string percent(double share) { return std::to_string(static_cast<int>(std::lround(share * 100.0))) + "%"; }

}  // namespace

// The smaller of the two shares counts, so both measures must move. Against references 2.0 and
// 1.0, a row of 2.3 and 0.94 gives a rise of 1.5 and a fall of 1.2, hence 1.2. A reference that is
// not positive gives -1, which neither opens nor holds a section.
double BlockingSteps::departure(double grid, double blockiness, double refGrid, double refBlockiness) {
    if (!(refGrid > 0.0) || !(refBlockiness > 0.0)) {
        return -1.0;
    }
    const double rise = (grid / refGrid - 1.0) / GRID_RISE;
    const double fall = (1.0 - blockiness / refBlockiness) / BLOCKINESS_FALL;
    return std::min(rise, fall);
}

std::string BlockingSteps::rule(int32_t minFrames, int32_t maxFrames) {
    return ", or a step within a frame: grid_steps " + percent(GRID_RISE) + " above and the value " +
           percent(BLOCKINESS_FALL) + " below their medians over the last " + std::to_string(LEAST_REFERENCE) + " to " +
           std::to_string(REFERENCE) + " frames of the shot (held at half that), for " + std::to_string(minFrames) +
           " to " + std::to_string(maxFrames) + " frames, each of them " + percent(CLEAR) + " above in grid_steps and " +
           percent(CLEAR / 2.0) + " below in the value against each of the " + std::to_string(NEIGHBOURS) +
           " frames before and after, and its grid_steps' excess over 1 " + percent(EXCESS_RISE) +
           " above the median's (known " + std::to_string(NEIGHBOURS) +
           " frames after the picture comes back, not merged), not on or right after another detector's event";
}

void BlockingSteps::restart() {
    grid_ = RollingBaseline(REFERENCE);
    blockiness_ = RollingBaseline(REFERENCE);
    lastGrid_.clear();
    lastBlockiness_.clear();
    open_ = false;
    waiting_ = false;
}

void BlockingSteps::learn(double grid, double blockiness) {
    grid_.push(grid);
    blockiness_.push(blockiness);
    lastGrid_.push_back(grid);
    lastBlockiness_.push_back(blockiness);
    // Both lists grow and shrink together, so one size check serves both and an index into one is
    // valid in the other.
    if (static_cast<int32_t>(lastGrid_.size()) > NEIGHBOURS) {
        lastGrid_.erase(lastGrid_.begin());
        lastBlockiness_.erase(lastBlockiness_.begin());
    }
}

void BlockingSteps::add(const Row& row, bool judged, bool busy, const std::function<bool(int32_t, int32_t)>& covered,
                        std::vector<Event>& confirmed) {
    const double grid = row.extra[EXTRA_GRID_STEPS];
    const double blockiness = printedValue(row, COL_BLOCKINESS);
    if (!judged || busy || !std::isfinite(grid) || !std::isfinite(blockiness) || blockiness == -1.0) {
        restart();
        return;
    }
    // Every frame of the section against a frame beside it: clear of it in both measures.
    const auto clear = [this](double g, double b) {
        // Comparing the section's weakest readings covers all its frames at once. Beside a frame
        // of 2.0 and 1.0, the lowest grid_steps must reach 2.08 and the highest Blockiness stay at
        // 0.98 or less.
        return leastGrid_ >= (1.0 + CLEAR) * g && mostBlockiness_ <= (1.0 - CLEAR / 2.0) * b;
    };
    if (waiting_) {
        waiting_ = clear(grid, blockiness);
        learn(grid, blockiness);
        // The frame that came back already counted as the first, so the third clear row after it
        // confirms. A row that is not clear ends the wait with no event, yet is learned like the
        // others.
        if (waiting_ && ++after_ == NEIGHBOURS) {
            waiting_ = false;
            if (!covered(first_, last_)) {
                confirmed.push_back(
                    Event{"blockiness", first_, last_, peak_, runConfidence(strength_, length_, minFrames_)});
            }
        }
        return;
    }
    if (!open_) {
        // The size test comes first: it also ensures that the lists read by `back()` below are not
        // empty.
        if (grid_.size() >= LEAST_REFERENCE &&
            departure(grid, blockiness, grid_.median(), blockiness_.median()) >= 1.0 &&
            departure(lastGrid_.back(), lastBlockiness_.back(), grid_.median(), blockiness_.median()) <= BEFORE) {
            open_ = true;
            first_ = last_ = row.frame;
            length_ = 1;
            peak_ = blockiness;
            strength_ = departure(grid, blockiness, grid_.median(), blockiness_.median()) - 1.0;
            refGrid_ = grid_.median();
            refBlockiness_ = blockiness_.median();
            leastGrid_ = grid;
            mostBlockiness_ = blockiness;
            return;
        }
        learn(grid, blockiness);
        return;
    }
    const double d = departure(grid, blockiness, refGrid_, refBlockiness_);
    if (d >= 0.5) {
        length_++;
        last_ = row.frame;
        peak_ = std::min(peak_, blockiness);
        strength_ = std::max(strength_, d - 1.0);
        leastGrid_ = std::min(leastGrid_, grid);
        mostBlockiness_ = std::max(mostBlockiness_, blockiness);
        // Too long for a section: the programme's own new level, which the reference learns afresh.
        if (length_ > maxFrames_) {
            restart();
        }
        return;
    }
    // The picture is back: the section stands clear of the frames before it, and of this one and the
    // next ones.
    open_ = false;
    // With a median of 3.0 the excess is 2.0, so every frame must read about 3.5 or more, well
    // over the 3.12 that CLEAR alone would ask.
    bool before = length_ >= std::max<int32_t>(minFrames_, 1) && leastGrid_ - 1.0 >= (1.0 + EXCESS_RISE) * (refGrid_ - 1.0);
    for (size_t i = 0; before && i < lastGrid_.size(); i++) {
        before = clear(lastGrid_[i], lastBlockiness_[i]);
    }
    waiting_ = before && clear(grid, blockiness);
    after_ = 1;
    learn(grid, blockiness);
}

void EventTracker::trackBlockingSteps(const Row& row, bool judged, bool busy, const Event* run, bool runIsEvent,
                                      std::vector<Event>& out) {
    // Remembered because the run may have ended by the time a section it overlapped is confirmed,
    // some rows later.
    if (run != nullptr && runIsEvent) {
        blockingEventFirst_ = run->first;
        blockingEventLast_ = run->last;
    }
    const auto covered = [this, run](int32_t first, int32_t last) {
        return (blockingEventLast_ >= first && blockingEventFirst_ <= last) ||
               (run != nullptr && run->first <= last && run->last >= first);
    };
    // Known on this row: reported opened now, closed on the next row (or at the end).
    if (heldBlockingStep_.has_value()) {
        // Emptied before `add` runs, so a section confirmed on this row waits for the next one.
        // One slot is enough, as `add` confirms at most one section a row.
        out.push_back(*heldBlockingStep_);
        heldBlockingStep_.reset();
    }
    std::vector<Event> known;
    blockingSteps_.add(row, judged, busy, covered, known);
    for (const Event& e : known) {
        if (opened_ != nullptr) {
            opened_->push_back(e);
        }
        heldBlockingStep_ = e;
    }
}
