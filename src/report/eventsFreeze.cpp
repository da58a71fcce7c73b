#include "report/eventsFreeze.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "tools/definitions.h"

bool blackFrame(const Row& row) {
    return printedValue(row, COL_BLACKOUT) != 0.0 ||
           (row.extra[EXTRA_MEAN_LUMA] <= BLACK_MEAN_LUMA && printedValue(row, COL_SPATIAL_ACTIVITY) < BLACK_SPATIAL);
}

std::vector<DetectorInfo> blackAndFreezeDetectors(const EventOptions& o) {
    const std::string black = " (not black)";
    std::vector<DetectorInfo> list;
    list.push_back({"blackout", "Blackout column is 1, or the frame is dark and flat (mean luma at most " +
                                    formatNumber(BLACK_MEAN_LUMA) + " and SpatialAct below " +
                                    formatNumber(BLACK_SPATIAL) + ")"});
    list.push_back({"freezing", "Freezing column is 1" + black +
                                    (std::isnan(o.freezeTolerance) ? "" : ", outside freeze events")});
    if (std::isnan(o.freezeTolerance)) {
        return list;
    }
    const std::string exact = "TemporalAct below " + formatNumber(o.freezeTolerance) + " on at least " +
                              std::to_string(o.freezeFrames) + " frame(s) in a row";
    std::string rule = exact + black + ", with the frame they repeat";
    if (o.baselineFrames > 0 && !std::isnan(o.freezeRatio)) {
        rule += ", or below " + formatNumber(o.freezeRatio) + " times its median over the last " +
                std::to_string(o.baselineFrames) + " frames (at most " + formatNumber(o.freezeRatioCap) +
                "), not during a blur event, when its shape confirms it: " + exact +
                " (from the frame they repeat, after a run that did not stop abruptly), " +
                std::to_string(FREEZE_LONG_FRAMES) +
                " frames long after an abrupt stop, or its first new frame changing the picture more than " +
                formatNumber(o.freezeRatioCap) +
                " and than the two frames before and the one after (after an abrupt stop and a run changing the "
                "picture by at most " +
                formatNumber(FREEZE_STOP) +
                " of the larger of the two frames before it, two thirds as much; confirmed then, a frame after "
                "the freeze; on the last frame only after such a run; after a frame two before the run that "
                "changed the picture by at most " +
                formatNumber(FREEZE_STOP) + " of each frame around it, only a run of more than " +
                std::to_string(FREEZE_HOLD_REPEATS) + " frames); or changing the picture by at most " +
                formatNumber(FREEZE_STOP) +
                " times each of the two frames before the run, not during a blur event, when its first new frame "
                "changes it more than " +
                formatNumber(o.freezeRatioCap) + " and " + formatNumber(FREEZE_STOP_JUMP) +
                " times as much as those two and the one after, and that one more than the run's frames over " +
                formatNumber(FREEZE_STOP) +
                " (confirmed a frame after the freeze); the first new frame is the one after a refresh (a frame "
                "changing the picture more than the run's frames, less than the two before it and by at most " +
                formatNumber(FREEZE_STOP) +
                " of the frame after it; that one then changing it more than the frames around the run, confirmed two "
                "frames after the freeze), and a cut "
                "is one only after a run of frames changing the picture by at most " +
                formatNumber(FREEZE_STOP) + " of the larger of the two before it";
    }
    list.push_back({"freeze", rule});
    return list;
}

// TemporalAct is the root mean square of the differences from the frame before, whose mean is the
// change of the mean luma: what is left without it is their spread, the change of the picture. A
// flicker or a fade moves the brightness of the whole frame and leaves it.
double FreezeShape::change(const Row& row) const {
    const double all = printedValue(row, COL_TEMPORAL_ACT);
    const double shift = row.extra[EXTRA_MEAN_LUMA] - mean_;
    return std::isfinite(shift) ? std::sqrt(std::max(0.0, all * all - shift * shift)) : all;
}

// The sudden stop's level is set by the two frames before the run and kept while an event it opened
// lasts. Rows the relative rule or a near-exact repeat takes are left to them.
void FreezeShape::judge(const Row& row, bool eligible, bool exact, bool open, double& departure) {
    rowRatio_ = departure;
    rowStop_ = -1.0;
    if (!stops_ || !eligible || exact || departure >= 1.0 || (open && !run_.stop)) {
        return;
    }
    const double level = open ? stopLevel_ : FREEZE_STOP * std::min(before_[0], before_[1]);
    const double c = change(row);
    if (level > 0.0 && c <= level) {
        rowStop_ = level / std::max(c, level * 1e-3);
        departure = rowStop_;
    }
}

void FreezeShape::open(const Row& row, const Event& event, bool exact) {
    run_.stop = rowStop_ >= 1.0;
    run_.lead = std::max(before_[0], before_[1]);
    run_.least = std::min(before_[0], before_[1]);
    run_.refreshed = false;
    run_.abrupt = before_[0] >= 0.0 && before_[0] >= 0.5 * before_[1] && change(row) <= ratio_ * before_[0];
    run_.repeats = 0;
    run_.held = before_[1] >= 0.0 && before_[2] >= 0.0 && before_[1] <= FREEZE_STOP * std::min(before_[0], before_[2]);
    run_.most = change(row);
    stopLevel_ = FREEZE_STOP * std::min(before_[0], before_[1]);
    exactRun_ = exact ? 1 : 0;
    confirmed_ = exactRun_ >= minFrames_;
    first_ = -1.0;
    spanFirst_ = event.first;
    spanLast_ = event.last;
}

void FreezeShape::follow(const Row& row, Event& event, int64_t length, bool exact) {
    exactRun_ = exact ? exactRun_ + 1 : 0;
    run_.repeats = event.last - event.first;
    // Repeats that confirm a run which faded in (a programme coming to rest, then standing still)
    // date the freeze themselves, from the frame they repeat.
    if (!confirmed_ && exactRun_ >= minFrames_ && !run_.abrupt) {
        event.first = row.frame - exactRun_;
        spanFirst_ = event.first;
    }
    confirmed_ = confirmed_ || exactRun_ >= minFrames_ || (!run_.stop && run_.abrupt && length >= FREEZE_LONG_FRAMES);
    spanLast_ = event.last;
    const int64_t frame = row.frame;
    const int64_t next = static_cast<int64_t>(event.last) + 1;
    if (frame == next - 1) {
        run_.most = std::max(run_.most, change(row));
    } else if (frame == next) {
        first_ = newFrame(row, run_);
        firstAt_ = frame;
        return;
    } else if (first_ >= 0.0 && frame == firstAt_ + 1) {
        confirmed_ = confirmed_ || jumped(run_, first_, change(row));
        if (!confirmed_ && firstAt_ == next && refresh(run_, first_, newFrame(row, run_))) {
            run_.refreshed = true;
            first_ = newFrame(row, run_);
            firstAt_ = frame;
            return;
        }
    }
    first_ = -1.0;  // the run goes on, or its first new frame has been judged
}

bool FreezeShape::confirmed(bool atEnd) const {
    return confirmed_ || (atEnd && first_ >= 0.0 && jumped(run_, first_, -1.0));
}

bool FreezeShape::closes(const Row& row, const Event& event) {
    const int64_t next = static_cast<int64_t>(event.last) + 1;
    run_.repeats = event.last - event.first;
    held_ = false;
    if (first_ >= 0.0 && row.frame == firstAt_ + 1) {
        if (jumped(run_, first_, change(row))) {
            return true;
        }
        // The row after a refresh is the first new frame: it is judged on the next row.
        held_ = firstAt_ == next && refresh(run_, first_, newFrame(row, run_));
        run_.refreshed = run_.refreshed || held_;
    }
    held_ = held_ || row.frame == next;
    if (!held_) {
        spanLast_ = spanFirst_ - 1;
        return false;
    }
    heldEvent_ = event;
    heldRun_ = run_;
    heldFirst_ = newFrame(row, run_);
    heldNext_ = row.frame + 1;
    return false;
}

void FreezeShape::settle(const Row* row, std::vector<Event>& out, std::vector<Event>* opened) {
    if (!held_) {
        return;
    }
    held_ = false;
    const bool jump = row == nullptr ? jumped(heldRun_, heldFirst_, -1.0)
                                     : row->frame == heldNext_ && jumped(heldRun_, heldFirst_, change(*row));
    if (!jump && row != nullptr && row->frame == heldNext_ && heldNext_ == heldEvent_.last + 2 &&
        refresh(heldRun_, heldFirst_, newFrame(*row, heldRun_))) {
        held_ = true;  // the held first new frame was a refresh: the row is the first new frame
        heldRun_.refreshed = true;
        heldFirst_ = newFrame(*row, heldRun_);
        heldNext_++;
        return;
    }
    if (!jump) {
        // The span is the held event's, unless a new freeze has opened since.
        if (spanFirst_ == heldEvent_.first) {
            spanLast_ = spanFirst_ - 1;
        }
        return;
    }
    if (opened != nullptr) {
        opened->push_back(heldEvent_);
    }
    out.push_back(heldEvent_);
}

// A coder's refresh of the frozen picture (an intra frame of its group of pictures, or a top-up of its
// quality) changes it more than the run's frames did but less than each of the two frames before the
// run moved, and by a fraction of what the first new frame after it changes.
bool FreezeShape::refresh(const Run& run, double first, double after) {
    return first > run.most && first < run.least && first <= FREEZE_STOP * after;
}

// A cut to black ends a still moment as suddenly as a freeze ends: a black first new frame is no jump.
// Nor is a cut to a new shot after a run that kept some of the motion before it (a shot coming to rest
// before the next one): a cut is a jump only after a run whose every frame changed the picture by at
// most FREEZE_STOP of the motion before it, as a frozen picture does.
double FreezeShape::newFrame(const Row& row, const Run& run) const {
    return blackFrame(row) || (cut_ && !(run.most <= FREEZE_STOP * run.lead)) ? 0.0 : change(row);
}

void FreezeShape::remember(const Row& row, bool consecutive) {
    before_[2] = consecutive ? before_[1] : -1.0;
    before_[1] = consecutive ? before_[0] : -1.0;
    before_[0] = consecutive ? change(row) : -1.0;
    mean_ = row.extra[EXTRA_MEAN_LUMA];
}

// The first new frame moves more than the frames around the run, the motion of several frames at
// once, and more than the relative rule takes for a frozen picture (its cap). A still moment that
// ends picks up speed from frame to frame instead.
bool FreezeShape::jumped(const Run& run, double first, double after) const {
    if (!(first > floor_)) {
        return false;
    }
    if (run.stop) {
        return after >= 0.0 && run.most <= FREEZE_STOP * after && first >= FREEZE_STOP_JUMP * std::max(run.lead, after);
    }
    if (run.lead < 0.0 && after < 0.0) {
        return false;
    }
    // With no frame after it, only a run that stopped as a frozen picture does tells the jump from a
    // slow passage's end.
    if (after < 0.0 && !(run.most <= FREEZE_STOP * run.lead)) {
        return false;
    }
    // A programme that holds its pictures steps on by a drawing's motion after a hold, which a jump
    // cannot be told from: only a hold longer than its drawings are held is judged.
    const bool longHold = !run.held || run.repeats > FREEZE_HOLD_REPEATS;
    if (first > run.lead && first > after && longHold) {
        return true;
    }
    // Motion that stopped within a frame comes back at once, at about its speed: a small subject that
    // moves more than its own size a frame changes as many pixels over several frames as over one. A
    // subject that stops and moves off gathers speed over a few frames (its first reads a third to a
    // half of the motion around it on real footage), as a refresh before the first new frame reads:
    // after one, only a jump past the motion around the run tells them apart.
    // Only a run that kept no more than a frozen picture's refreshes: a passage slowing to a crawl
    // keeps some of its motion.
    return run.abrupt && longHold && !run.refreshed && run.most <= FREEZE_STOP * run.lead &&
           3.0 * first >= 2.0 * std::max(run.lead, after);
}
