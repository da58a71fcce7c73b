// The blur detector's step rule: a sudden, short loss of detail across the whole picture, told from
// the programme's own changes of sharpness (a focus pull, murkier water, a coder running out of bits)
// by how it starts and ends: within a frame, against the frames just before, and back again.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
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
// comes back: back within half the opening level of the reference, or, once it has held REFERENCE
// frames, sharper in one frame than its last REFERENCE frames by as much as a step opens (the programme
// moved on under the blur), the only way back for a step longer than `gradualFrames`. A step
// that lasts more than `maxFrames` is a change of the programme (its frames then become the reference),
// one shorter than `minFrames` is a coder's wobble.
class BlurSteps {
public:
    static constexpr int32_t REFERENCE = 8;
    static constexpr double BLUR_RISE = 0.25;      // Blur over its median, as a share
    static constexpr double DETAIL_LOSS = 0.1;     // SpatialAct below its median, as a share
    // Or SpatialAct over Contrast below its median by this share, Blur over the step at least its median.
    static constexpr double DETAIL_COLLAPSE = 0.5;
    static constexpr double GRID_RISE = 1.1;       // grid steps over their median that make it coarser coding
    static constexpr double CONTRAST_RISE = 1.03;  // Contrast over the frame before's that makes another picture
    // Blur takes the fine detail that SpatialAct reads far more than the spread of light that Contrast
    // reads: a step opens only with SpatialAct over Contrast TEXTURE_LOSS below its median too, and
    // Contrast above CONTRAST_KEPT of its median. Where both fall alike, or Contrast falls by more than
    // blur takes, the light or the view changed (a fade, a dip, the camera turning to a plainer view).
    static constexpr double TEXTURE_LOSS = 0.05;
    static constexpr double CONTRAST_KEPT = 0.7;
    // TemporalAct over the step's first REFERENCE frames after its first at most this share of its
    // median, or at most this many levels (a still shot, whose frames differ by the coder's noise
    // alone): blur smooths the differences between frames as it smooths the picture, where a camera's
    // motion blur or a coder's softer frames leave them as they were. Later frames move as the
    // programme does.
    static constexpr double MOTION_FALL = 0.9;
    static constexpr double STILL_LEVELS = 1.0;
    // The step's strength: 1 at the opening level, 0.5 where it stops holding.
    // `texture`: SpatialAct over Contrast.
    static double departure(double blur, double detail, double texture, double refBlur, double refDetail,
                            double refTexture);
    // The longest section the relative rule takes: twice the frames after which a departure from the
    // rolling baseline is the programme's new level.
    static int32_t longest(int32_t baselineFrames) { return 2 * std::max<int32_t>(baselineFrames / 5, 1); }
    // The longest section the step rule takes: the baseline's window. Its reference is fixed where the
    // step opens, so it can wait for the picture to come back that long.
    static int32_t longestStep(int32_t baselineFrames) { return std::max<int32_t>(baselineFrames, 1); }
    // The legend's words for the rule; `settling`: the frames after another detector's event in which
    // the relative rule opens nothing.
    static std::string rule(int32_t minFrames, int32_t maxFrames, int32_t gradualFrames, int32_t settling);

    // `gradualFrames`: the longest step that may come back gradually, within half its opening level;
    // never shorter than the step back needs.
    BlurSteps(int32_t minFrames, int32_t maxFrames, int32_t gradualFrames)
        : minFrames_(minFrames),
          maxFrames_(std::max(maxFrames, minFrames)),
          gradualFrames_(std::max(gradualFrames, REFERENCE)),
          stepMotion_(REFERENCE) {}

    // What the tracker knows of a row besides its values.
    struct Flags {
        bool judged = false;    // consecutive, not black, measured
        bool cut = false;       // the first frame of a new shot
        bool busy = false;      // another detector opens or holds a run, or its gap runs
        bool noisy = false;     // busy with the noise detector's run alone, no event yet
        bool impaired = false;  // another detector's event lies on the row
        bool repeated = false;  // a freeze event holds it
    };
    // The next row. No step opens on a row another detector is busy on, whose frames are no reference
    // and whose recovery is no step; within a step such a row neither holds nor ends it, unless that
    // detector's run is an event (the step then ends unreported). A freeze of a moving picture ends a
    // step too; a still shot's copies are its own normal. A cut starts the reference afresh, except
    // inside a step at least `minFrames` long, which the section may go on over: the old shot's
    // reference then tells nothing, and only the step back ends it (a new shot that reads as sharp
    // as the old one ends it unreported: the section cannot be told from the cut). A step that ends on this row is
    // appended to `confirmed`, unless `covered` says the detector's other rules hold an event over some
    // of its frames (first, last).
    void add(const Row& row, const Flags& flags, const std::function<bool(int32_t, int32_t)>& covered,
             std::vector<Event>& confirmed);
    // A step is in progress (opened on an earlier row, not yet back).
    bool holding() const { return open_; }

private:
    // Medians of the last REFERENCE frames a step is judged against.
    struct Reference {
        RollingBaseline blur{REFERENCE};
        RollingBaseline detail{REFERENCE};
        RollingBaseline texture{REFERENCE};
        RollingBaseline grid{REFERENCE};
        RollingBaseline contrast{REFERENCE};
        double lastContrast = std::nan("");  // Contrast on the last frame learnt
        RollingBaseline motion{REFERENCE};
        void learn(const Row& row);
        bool full() const { return blur.size() >= REFERENCE && detail.size() >= REFERENCE; }
        // The departure of a frame from these frames, or of these frames from a sharper one (`back`).
        double departure(double blur, double detail, double texture, bool back) const;
        // Coarser coding softens the picture and makes its blocks stand out; a blurred source makes
        // them fainter. NaN (a flat picture) says neither.
        bool coarser(const Row& row) const;
        // Blur never adds to the picture's variance: Contrast up by more than CONTRAST_RISE over the
        // frame before is another picture (a cut the shot detector missed), not a blurred one, and its
        // frames are the reference from then on.
        bool newPicture(const Row& row) const;
        // The detail falls for the picture's contrast, and the contrast by no more than blur takes.
        bool detailAlone(const Row& row) const;
    };
    void restart();
    void open(const Row& row, double departure, const Reference& reference);
    void hold(const Row& row, double departure);
    void remember(const Row& row);  // keeps the step's last REFERENCE rows
    // The picture is back, `sudden`ly (by a step back) or not.
    void close(bool sudden, const std::function<bool(int32_t, int32_t)>& covered, std::vector<Event>& confirmed);

    int32_t minFrames_;
    int32_t maxFrames_;
    int32_t gradualFrames_;
    Reference before_;  // the frames before a step
    // The step in progress, against the reference as it stood on its first frame.
    bool open_ = false;
    Reference within_;     // its frames since it opened or since a cut inside it
    bool cutInside_ = false;
    bool lastCut_ = false;  // the row before was a cut
    std::deque<Row> stepRows_;  // its last REFERENCE rows
    RollingBaseline stepMotion_;  // TemporalAct on its first frames after the first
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

