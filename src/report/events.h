// Events: intervals of frames that a user looks for (black, frozen, flickering, blocky, blurred...),
// found after the run from the values the rows print. Finding them never changes a row.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/row.h"
#include "report/baseline.h"
#include "report/eventOptions.h"
#include "report/eventsBlocking.h"
#include "report/eventsBlur.h"

// Default settings, chosen from calibration measurements (see docs/calibration.md).
EventOptions defaultEventOptions();

// A detector's name and the rule it applies with the given settings, for the legend of the report.
struct DetectorInfo {
    std::string name;  // "blackout", "freezing", "freeze", "flicker", "blockiness", ...
    std::string rule;  // one line: what the detector flags
};

struct Event {
    std::string detector;
    int32_t first = 0;  // first frame index of the interval
    int32_t last = 0;   // last frame index, inclusive
    double peak = 0.0;  // the most extreme value the detector read inside the interval (NaN for flags)
    // How sure the detector is, 0..1: the mean of how far past its threshold the value went (the
    // largest excess over the threshold's distance from normal, up to 1; 1 for flags) and how long the
    // event lasted (its frames over four times the detector's minimum, up to 1).
    double confidence = 0.0;
};

// Scans the rows (consecutive frames, in order) with every detector that is switched on. Events come
// out sorted by first frame, then by detector order. Decisions look behind only (a rolling baseline of
// EventOptions::baselineFrames frames); an event is closed once EventOptions::eventGap frames have
// passed after its last frame without a run long enough to join it: at most eventGap plus the
// detector's minimum frames minus one rows later, the only wait before a detector is sure.
std::vector<Event> findEvents(const std::vector<Row>& rows, const EventOptions& options);

class FreezeShape;

// The same detectors fed one row at a time: each event comes out as soon as no later row can change
// it (its run has ended, or a flicker group's gap has passed), in the order they close. Sorted with
// sortEvents, the events of all rows are those findEvents gives.
class EventTracker {
public:
    // field_comb that departs for the interlace detector whatever its baseline (half of it holds an
    // event): clean coded footage and film read at most 0.026, woven fields of moving parts 0.05 to 0.6.
    static constexpr double COMB_LEVEL = 0.04;
    // field_comb that makes a frame an event by itself: a quarter of the moving samples combing, where
    // progressive content reaches a tenth at most (noise, screen content's blinks and dissolves). Woven
    // fields of a still screen comb only the frame on which the picture changes.
    static constexpr double COMB_ALONE = 0.25;

    explicit EventTracker(const EventOptions& options);
    ~EventTracker();
    EventTracker(const EventTracker&) = delete;
    EventTracker& operator=(const EventTracker&) = delete;

    // The next row, in frame order; events closed by it are appended to `out`, and events that it
    // makes certain (their run reached its length; a flicker group its reversals) to `opened`, as
    // they stand so far: first frame, this frame as the last, the peak so far (a blur event, certain
    // when the picture comes back, ends before this frame).
    void add(const Row& row, std::vector<Event>& out, std::vector<Event>* opened = nullptr);
    // After the last row: the events still open are appended to `out`.
    void finish(std::vector<Event>& out);

private:
    struct RunDetector;
    // What the rules read on the current row, before any detector's state moves on.
    struct Judgement {
        bool fixed = false;       // the fixed threshold passes
        bool eligible = false;    // the relative rules judge the row
        double departure = -1.0;  // the largest departure of a rule or joint group (1: the opening level)
        double first = -1.0;      // the departure of the first rule or joint group
        double joint = -1.0;      // the largest departure of a joint group (the least of its rules)
        double contrary = 0.0;    // the largest departure of a rule the other way
        bool suppressed = false;  // the departure neither opens nor holds an event on this row
        bool sustained = false;   // the row holds an open event whatever its departure
        bool alone = false;       // the row is an event by itself, however short its run
    };
    struct Flicker {
        double level = 0.0;  // swing that counts
        bool open = false;
        int32_t firstSwing = 0;  // frame of the group's first swing
        int32_t lastSwing = 0;
        double lastSign = 0.0;
        int32_t reversals = 0;
        double peak = 0.0;
        bool announced = false;  // reported as opened
        bool flash = false;      // the last swing returned the one on the frame before
    };

    void closeRun(RunDetector& d, std::vector<Event>& out, const Row* row);
    void announce(RunDetector& d);  // reports the run as opened, as it stands
    void announceFreezing(const Row& row);  // when a freeze detector may take the Freezing run over
    void judge(RunDetector& d, const Row& row, bool consecutive) const;
    void trackRun(RunDetector& d, const Row& row, bool consecutive, std::vector<Event>& out);
    void learn(RunDetector& d, const Row& row, bool othersImpaired);
    // Judges how the blockiness detector's departure on this row began (eventsBlocking.cpp).
    // `frozen`: the freeze detector reads the row as frozen.
    void judgeBlockingOnset(Judgement& now, bool open, bool frozen, int32_t frame);
    // The interlace detector's rules beyond its baselines (eventsInterlace.cpp), once the row's cut is known;
    // `open`: its event is open; `combers`: noise or blocking comb the moving samples on this row.
    void judgeInterlace(Judgement& now, const Row& row, bool open, bool combers);
    // The noise detector's rule beyond its baselines (eventsNoise.cpp); `held`: an interlace run is
    // open, or another detector's event lies within the event gap.
    void judgeNoise(Judgement& now, const Row& row, bool held, double motionMedian);
    void reviewBlockingOnset(int32_t frame);  // after the flicker detector has read the row
    bool refreshed(int32_t first, int32_t frame) const;  // blocks from `first` on are a refresh's, on `frame`
    // A short section of blocks told by its steps in and out (eventsBlocking.cpp), after judgeBlockingOnset;
    // `held`: the other rules hold a blockiness event.
    void trackBlockBox(const Row& row, bool consecutive, const Judgement& now, bool held, std::vector<Event>& out);
    void closeBlockBox(std::vector<Event>& out);
    void closeFlicker(std::vector<Event>& out);
    int64_t flickerGap() const;  // frames a group waits for its next swing
    // The group of brightness swings open is a flicker event: it has changed direction often enough.
    bool flickerEvent() const { return flicker_.open && flicker_.reversals >= options_.flickerReversals; }
    void trackFlicker(const Row& row, bool consecutive, std::vector<Event>& out);
    // Another detector opens or holds an event on this row (not a freeze): no blur rule opens.
    // `noiseAlone`: only the noise detector's run, not yet an event.
    bool busyForBlur(bool& noiseAlone) const;
    bool busyForBlur() const {
        bool noiseAlone = false;
        return busyForBlur(noiseAlone);
    }
    // `run`: the blur detector's run in progress (null when none), an event already when `runIsEvent`.
    void trackBlurSteps(const Row& row, const BlurSteps::Flags& flags, const Event* run, bool runIsEvent,
                        std::vector<Event>& out);
    void closeBlurStep(std::vector<Event>& out);
    // Another detector's event lies on the row or its gap runs.
    bool otherEvent() const;

    EventOptions options_;
    std::vector<RunDetector> runs_;
    RunDetector* blur_ = nullptr;        // the detectors whose relative rules interact, when on
    RunDetector* blockiness_ = nullptr;
    RunDetector* interlace_ = nullptr;
    RunDetector* noise_ = nullptr;
    RunDetector* freezing_ = nullptr;
    RunDetector* freeze_ = nullptr;
    std::unique_ptr<FreezeShape> freezeShape_;  // the freeze detector's shape, when it is on
    RollingBaseline motion_;   // TemporalAct on the frames the blur baseline learnt
    int32_t blurRun_ = 0;      // rows in a row with Blur half its margin from normal or more
    bool motionBlur_ = false;  // that run began with fast motion
    int64_t sinceImpairment_ = std::numeric_limits<int32_t>::max();  // rows since another detector's event
    RollingBaseline shots_;    // TemporalAct of consecutive frames that are not black, to tell cuts
    int64_t sinceCut_ = 2;     // rows since the last cut
    int64_t sinceOthers_ = std::numeric_limits<int32_t>::max();  // rows since a detector's event but noise's
    double stillMotion_ = NAN;  // TemporalAct's median before the camera started moving, while it moves
    bool shotCombs_ = false;   // Interlace departed from the shot's first frames on
    int32_t shotNormal_ = 0;   // rows in a row Interlace has read normal since
    int32_t stillRows_ = 0;    // rows in a row up to this one on which too little moved to read field_comb
    int64_t sinceRest_ = std::numeric_limits<int32_t>::max();  // rows since the picture was at rest
    double blockingPrevious_ = -1.0;  // the blockiness detector's departure on the row before
    bool blockingStretch_ = false;     // it reads away from normal
    bool blockingDrift_ = false;       // since a gradual start or one the coder explains
    bool blockingStill_ = false;       // that start came after a repeated frame
    bool blockingBegan_ = false;       // a stretch with a step began on this row
    bool blockingExplained_ = false;   // the coder's own blocking may change on this row
    bool blockingBlurred_ = false;     // blur opens or holds an event on this row
    int32_t blockingFrozen_ = 0;       // rows in a row up to this one the freeze detector reads as frozen
    int32_t blockingFirst_ = 0;        // the frame the stretch began on
    FadeWatch fade_;                   // the picture fades on this row
    BlockBox box_;                     // its box of blocks
    std::optional<Event> heldBox_;  // known on the last row, closed on this one
    Flicker flicker_;
    RollingBaseline swings_;  // the size of the brightness swings outside flicker events
    int32_t swingsUnlearned_ = 0;  // swings in a row kept out of them
    BlurSteps blurSteps_;          // blur's step rule, and the last event of its other rules
    BlurReturn blurReturn_;        // whether the picture came back after the relative rule's event
    int32_t blurEventFirst_ = 0;
    int32_t blurEventLast_ = -1;
    std::optional<Event> heldStep_;  // known on the last row, closed on this one
    std::vector<Event>* opened_ = nullptr;  // where add() reports openings
    Row previous_{};
    bool started_ = false;
};

// Sorts events by first frame, then by detector order.
void sortEvents(std::vector<Event>& events);

// The detectors that are switched on, in the order events of one start frame are listed.
std::vector<DetectorInfo> detectors(const EventOptions& options);

// A column's value as the log prints it: flags as 0 or 1, exposure truncated to an integer, reals
// read back from their printed text (NaN and infinity as they are).
double printedValue(const Row& row, Column column);

// A setting as the legend writes it (printf's %g).
std::string formatNumber(double v);

// Time of a frame boundary as HH:MM:SS.mmm: `frame` / fps seconds, to the nearest millisecond.
std::string timecode(int64_t frame, double fps);

// Start of the interval (first / fps), its end (the end of the last frame, (last + 1) / fps) and its
// duration in seconds.
double eventStart(const Event& e, double fps);
double eventEnd(const Event& e, double fps);
double eventDuration(const Event& e, double fps);
