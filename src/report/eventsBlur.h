// The blur detector's step rule: a sudden, short loss of detail across the whole picture, told from
// the programme's own changes of sharpness (a focus pull, murkier water, a coder running out of bits)
// by how it starts and ends: within a frame, against the frames just before, and back again.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "analysis/row.h"
#include "report/baseline.h"

struct Event;

// How sure a run detector is of an event (see Event::confidence).
double runConfidence(double strength, int64_t length, int32_t minFrames);

// Blur rising and SpatialAct falling at once, within a frame, against their medians over the last
// REFERENCE frames; held while both stay half that far. Or the detail collapsing for the picture's
// contrast (grain wiped out), held while it stays collapsed. The event is certain only when the picture
// comes back: a step that lasts more than `maxFrames` is a change of the programme (its frames then
// become the reference), one shorter than `minFrames` is a coder's wobble.
class BlurSteps {
public:
    static constexpr int32_t REFERENCE = 8;
    static constexpr double BLUR_RISE = 0.25;      // Blur over its median, as a share
    static constexpr double DETAIL_LOSS = 0.1;     // SpatialAct below its median, as a share
    // Or SpatialAct over Contrast below its median by this share, Blur over the step at least its median.
    static constexpr double DETAIL_COLLAPSE = 0.5;
    static constexpr double GRID_RISE = 1.1;       // grid steps over their median that make it coarser coding
    // TemporalAct over the step (its first frame aside) at most this share of its median, or at most
    // this many levels (a still shot, whose frames differ by the coder's noise alone): blur smooths the
    // differences between frames as it smooths the picture, where a camera's motion blur or a coder's
    // softer frames leave them as they were.
    static constexpr double MOTION_FALL = 0.9;
    static constexpr double STILL_LEVELS = 1.0;
    // The step's strength: 1 at the opening level, 0.5 where it stops holding.
    // `texture`: SpatialAct over Contrast.
    static double departure(double blur, double detail, double texture, double refBlur, double refDetail,
                            double refTexture);
    // The longest section the rule takes: twice the frames after which a departure from the rolling
    // baseline is the programme's new level.
    static int32_t longest(int32_t baselineFrames) { return 2 * std::max<int32_t>(baselineFrames / 5, 1); }
    // The legend's words for the rule.
    static std::string rule(int32_t minFrames, int32_t maxFrames);

    BlurSteps(int32_t minFrames, int32_t maxFrames)
        : minFrames_(minFrames), maxFrames_(std::max(maxFrames, minFrames)), stepMotion_(maxFrames_ + 1) {}

    // The next row. `judged`: consecutive, not black, measured; `busy`: another detector's impairment
    // lies on it, whose frames are no reference and whose recovery is no step; `repeated`: a freeze
    // event holds it, a copy of the frame before that neither holds nor ends a step. A step that ends
    // on this row is appended to `confirmed`, unless `covered` says the detector's other rules hold an
    // event over some of its frames (first, last).
    void add(const Row& row, bool judged, bool busy, bool repeated,
             const std::function<bool(int32_t, int32_t)>& covered, std::vector<Event>& confirmed);

private:
    void restart();
    void learn(const Row& row);

    int32_t minFrames_;
    int32_t maxFrames_;
    RollingBaseline blur_{REFERENCE};
    RollingBaseline detail_{REFERENCE};
    RollingBaseline texture_{REFERENCE};
    RollingBaseline grid_{REFERENCE};
    RollingBaseline motion_{REFERENCE};
    // The step in progress, against the reference as it stood on its first frame.
    bool open_ = false;
    RollingBaseline stepMotion_;  // TemporalAct on its frames after the first
    RollingBaseline stepBlur_{1};  // Blur on its frames
    int32_t first_ = 0;
    int32_t last_ = 0;
    int32_t length_ = 0;
    double peak_ = 0.0;
    double strength_ = 0.0;
    double refBlur_ = 0.0;
    double refDetail_ = 0.0;
    double refTexture_ = 0.0;
    double refMotion_ = 0.0;
};

// The relative rule's event is certain when the picture comes back, as an inserted blur ends: a frame
// after it reads Blur within RETURN of its rise over the level before the event (the baseline's median
// as it opened, the rise the median of the frames it held), within `longest` frames of its first. A
// drift of the programme's sharpness (murkier water, a focus pull) does not come back so soon. An event
// the fixed threshold takes on some frame is certain at once.
class BlurReturn {
public:
    static constexpr double RETURN = 0.5;

    // The legend's words for the wait.
    static std::string rule(int32_t longest);

    explicit BlurReturn(int32_t longest) : longest_(longest), held_(longest + 1) {}

    // A frame of the event in progress (not black): its first (`opening`, against the median Blur
    // `reference`), one it holds (the fixed threshold passing on it or not), or one after it.
    void follow(int32_t frame, double blur, bool opening, bool held, bool fixed, double reference);
    // The step rule saw the picture come back within the event.
    void confirm() { confirmed_ = true; }
    bool confirmed() const { return confirmed_; }

private:
    int32_t longest_;
    RollingBaseline held_;  // Blur on the frames the event held
    int32_t first_ = 0;
    double reference_ = 0.0;
    bool confirmed_ = false;
};

