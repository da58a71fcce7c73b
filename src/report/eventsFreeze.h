// What the freeze and black detectors read beyond a single threshold: black frames that coding left
// not quite flat, and the temporal shape that tells an inserted freeze from a still moment of the
// programme.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis/row.h"
#include "report/events.h"

// A black frame for the detectors: the Blackout column is 1, or the frame is dark and flat (mean
// luma at most BLACK_MEAN_LUMA and SpatialAct below BLACK_SPATIAL). Coding smears noisy black into
// smooth blotches whose 8x8 block means spread by a few levels, which the Blackout column counts as
// detail; the blotches are too smooth to raise SpatialAct.
inline constexpr double BLACK_MEAN_LUMA = 24.0;
inline constexpr double BLACK_SPATIAL = 4.0;
bool blackFrame(const Row& row);

// The legend of the blackout, freezing and freeze detectors, the first of detectors().
std::vector<DetectorInfo> blackAndFreezeDetectors(const EventOptions& o);

// A freeze stops the motion from one frame to the next, and its first new frame jumps by the motion
// accumulated over the frozen frames; a still moment of the programme (a subject coming to rest)
// fades out and in. After strong coding both read a few tenths, so a freeze read only against the
// programme's median motion is confirmed by its shape:
//  - its run contains `minFrames` near-exact repeats in a row (below the fixed tolerance), or
//  - its first new frame changes the picture more than the relative rule's cap and more than the two
//    frames before the run and the frame after it do (the change beyond a shift of the whole frame's
//    brightness), or, after an abrupt stop and a run whose frames all changed the picture by at most
//    FREEZE_STOP of the larger of the two frames before it (as a frozen picture does), at least two
//    thirds as much, or
//  - it stopped abruptly and has lasted FREEZE_LONG_FRAMES frames.
// An abrupt stop: the frame before the run changed the picture at least half as much as the one before
// it (or that one is not known), and the run's first frame by at most the relative rule's ratio of
// that (motion stopped within a frame, not fading out).
// A programme that holds its pictures (animation on twos and threes) stops abruptly all the time, and
// its next drawing steps as far as any other, by an amount that varies from drawing to drawing: when
// the frame two before the run held the picture (it changed it by at most FREEZE_STOP of each frame
// around it), no jump confirms a run that repeats FREEZE_HOLD_REPEATS frames or fewer (a drawing held
// on threes). A first new frame on the last row, with no frame after it to compare, confirms only a
// run whose frames all changed the picture by at most FREEZE_STOP of the larger of the two before it.
// Repeats and length are known as soon as the run has them, the jump on the row after the first new
// frame: a freeze closing on its first new frame is decided on the row after.
inline constexpr int32_t FREEZE_LONG_FRAMES = 50;
inline constexpr int32_t FREEZE_HOLD_REPEATS = 2;

// A frozen picture after coding keeps only the coder's refreshes, a share of the programme's motion
// that the median of a programme moving little, or a fixed cap, does not see. A sudden stop reads the
// motion of the moment instead: frames changing the picture by at most FREEZE_STOP of each of the two
// frames before the run open and hold a freeze. Such a run is a freeze only when the frame after its
// first new frame moves again, by more than the run's frames over FREEZE_STOP, and its first new frame
// changes the picture FREEZE_STOP_JUMP times as much as that frame and the two before the run: it
// carries the motion of the frozen frames and its own, three frames of it at least (a texture's
// differences saturate, so a quarter more is what remains of that), where a still moment of the
// programme ends with a single frame of motion: on real coded footage, at most 1.16 times the frames
// around it.
inline constexpr double FREEZE_STOP = 0.4;
inline constexpr double FREEZE_STOP_JUMP = 1.25;

class FreezeShape {
public:
    // `stops`: the sudden-stop rule is on (with the relative rules).
    FreezeShape(int32_t minFrames, double ratio, double cap, bool stops)
        : minFrames_(minFrames > 0 ? minFrames : 1), ratio_(ratio), floor_(std::isnan(cap) ? 0.0 : std::max(cap, 0.0)),
          stops_(stops) {}

    // The freeze detector's judgement of `row` before the tracker takes it: `departure`, the relative
    // rule's, becomes the sudden stop's when the row lies in one and neither the relative rule nor a
    // near-exact repeat (`exact`) takes it. `eligible`: the relative rules judge the row; `open`: the
    // detector has an event open (the stop holds only one it opened).
    void judge(const Row& row, bool eligible, bool exact, bool open, double& departure);
    // Whether the open event is a sudden stop's that the relative rule (unless `suppressed`) or a
    // near-exact repeat takes from the current row on: it is that rule's event from there (adopt()
    // when the run goes on, else opened anew).
    bool yields(bool exact, bool suppressed) const { return run_.stop && (exact || (rowRatio_ >= 1.0 && !suppressed)); }
    // The open sudden stop's run becomes the relative rule's; what it knows of the motion before it stays.
    void adopt() { run_.stop = false; }
    // Whether the sudden stop alone holds the detector's state on the current row (`open`: an event
    // is open after it), and the relative rule's departure on it.
    bool stopAlone(bool open) const { return !open || run_.stop; }
    double relativeDeparture() const { return rowRatio_; }
    // The freeze detector opens `event` on `row`; `exact`: the row is a near-exact repeat.
    void open(const Row& row, const Event& event, bool exact);
    // After the freeze detector has taken a later row of its open event: the event and its length
    // as they stand, and whether the row is a near-exact repeat.
    void follow(const Row& row, Event& event, int64_t length, bool exact);
    // Whether the open event is a freeze by now; `atEnd`: after the last row, when a first new frame
    // with no frame after it is judged against the frames before the run alone.
    bool confirmed(bool atEnd) const;

    // The open event closes unconfirmed on `row`: true when the row, the one after its first new
    // frame, confirms it. When the row is its first new frame, the event waits for the next row
    // (settle); otherwise it is no freeze.
    bool closes(const Row& row, const Event& event);
    // The next row after a held event (null after the last row): the event is appended to `out` (and
    // to `opened`, as it stands) if its first new frame jumped, and dropped either way.
    void settle(const Row* row, std::vector<Event>& out, std::vector<Event>* opened);
    // Whether the freeze detector's latest event (open, held or reported) spans `e`.
    bool covers(const Event& e) const { return spanFirst_ <= spanLast_ && spanFirst_ <= e.first && e.last <= spanLast_; }
    // How much the picture changed from the row before (TemporalAct without the change of the mean).
    double change(const Row& row) const;
    // Whether `row` changes the picture as much as the programme normally moves: its `median` motion,
    // or while that is not known (negative), the motion before the open event's run.
    bool moves(const Row& row, double median) const {
        const double normal = median >= 0.0 ? median : run_.lead;
        return normal >= 0.0 && change(row) >= normal;
    }
    // Whether the current row cuts to a new shot; set before the freeze detector takes the row.
    void cut(bool cut) { cut_ = cut; }
    // Moves the history on; called once per row, after every detector has read it.
    void remember(const Row& row, bool consecutive);

private:
    // What the rules know of an event's run when its first new frame comes.
    struct Run {
        bool stop = false;    // a sudden stop opened it
        double lead = -1.0;   // the motion before the run: the larger of its two frames before
        double least = -1.0;  // the smaller of the two
        bool refreshed = false;  // its first new frame came after a refresh
        bool abrupt = false;  // the motion stopped within a frame
        bool held = false;    // the frame two before the run held the picture
        int32_t repeats = 0;  // its frames after the one they repeat, known at its first new frame
        double most = 0.0;    // the largest change of the picture on its frames
    };
    bool jumped(const Run& run, double first, double after) const;
    static bool refresh(const Run& run, double first, double after);  // `first` re-coded the frozen picture
    double newFrame(const Row& row, const Run& run) const;  // the change a first new frame jumps by

    int32_t minFrames_;
    double ratio_;
    double floor_;  // the least change a first new frame jumps by
    bool stops_;
    bool cut_ = false;                 // the current row cuts to a new shot
    double mean_ = std::nan("");       // mean luma of the row before
    double before_[3] = {-1.0, -1.0, -1.0};  // change of the picture on the last three rows, -1 where unknown
    double rowRatio_ = -1.0;   // the relative rule's departure on the current row
    double rowStop_ = -1.0;    // the sudden stop's departure on the current row
    double stopLevel_ = 0.0;   // the change a frame of the open event's sudden stop reads at most
    Run run_;                  // the open event's
    int32_t exactRun_ = 0;     // near-exact repeats in a row inside the event
    bool confirmed_ = false;
    double first_ = -1.0;      // the change of the event's first new frame, until the next is read
    int64_t firstAt_ = 0;      // that frame: the one after the event's last, or after a refresh
    int32_t spanFirst_ = 0;    // the latest event's interval; empty when it was none
    int32_t spanLast_ = -1;
    bool held_ = false;        // an event waiting for the row after its first new frame
    Event heldEvent_;
    Run heldRun_;
    double heldFirst_ = -1.0;
    int64_t heldNext_ = 0;     // the frame that judges it
};
