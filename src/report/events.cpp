#include "report/events.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>

#include "report/baseline.h"
#include "tools/definitions.h"

namespace {

bool isBlack(const Row& row) { return printedValue(row, COL_BLACKOUT) != 0.0; }

std::string formatNumber(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

struct ThresholdDetector {
    const char* name;
    Column column;
    bool below;
    double EventOptions::*threshold;
};

const ThresholdDetector THRESHOLDS[] = {
    {"blockiness", COL_BLOCKINESS, true, &EventOptions::blockinessBelow},
    {"blur", COL_BLUR, false, &EventOptions::blurAbove},
    {"interlace", COL_INTERLACE, false, &EventOptions::interlaceAbove},
    {"noise", COL_NOISE, false, &EventOptions::noiseAbove},
    {"block_loss", COL_BLOCK_LOSS, false, &EventOptions::blockLossAbove},
    {"slice", COL_SLICE, false, &EventOptions::sliceAbove},
};

// The relative rules of the threshold detectors: the column itself (extra -1) or an extra measure,
// the direction of the impairment, and the least departure from the median that counts, absolute and
// as a share of the median. A rule marked joint departs only together with the rule before it (each
// alone is weak evidence); the detector opens when any rule or joint group departs. Chosen on real
// coded footage (docs/calibration.md).
struct RelativeRule {
    const char* detector;
    int extra;
    double direction;
    double floorAbs;
    double floorRel;
    bool joint;
};

const RelativeRule RELATIVE_RULES[] = {
    {"blockiness", -1, -1.0, 0.15, 0.4, false},
    {"blockiness", EXTRA_GRID_STEPS, 1.0, 0.5, 0.8, false},
    // Smaller departures of both at once: coarse quantisation after deblocking (x264 at low rates)
    // lowers Blockiness by a quarter and raises the grid's steps by a half.
    {"blockiness", -1, -1.0, 0.1, 0.2, false},
    {"blockiness", EXTRA_GRID_STEPS, 1.0, 0.3, 0.35, true},
    {"blur", -1, 1.0, 2.0, 0.5, false},
    // Woven fields comb the moving parts: field_comb doubles at least, where coarse coding has
    // softened the comb too (clean footage varies by a few thousandths about its own level).
    {"interlace", EXTRA_FIELD_COMB, 1.0, 0.01, 1.0, false},
    {"noise", -1, 1.0, 3.0, 0.5, false},
};

// field_comb with which Interlace past its fixed threshold is woven fields: a hundredth of the moving
// samples combing, where a coder's flashes of screen content comb a thousandth.
constexpr double COMB_SOME = 0.01;

// TemporalAct over its median, as a ratio and in levels, that makes a departing Blur the camera's
// motion blur: fast motion, not a still shot starting to move.
constexpr double MOTION_BLUR = 1.5;
constexpr double MOTION_BLUR_LEVELS = 4.0;

// TemporalAct over its median, as a ratio and in levels, that makes a frame a cut to a new shot.
constexpr double CUT = 3.0;
constexpr double CUT_LEVELS = 20.0;

}  // namespace

EventOptions defaultEventOptions() { return EventOptions{}; }

namespace {

// Frames in a row a threshold detector needs.
// Woven fields of a source with repeated frames (a 2:3 cadence) comb two frames in three: runs of two,
// joined across the clean third.
// Blocking from coarse quantisation lasts: a coder's own blocking comes and goes with its frame types (a
// few frames at a time), which the relative rules see, so with them Blockiness needs five frames in a row.
int32_t runFrames(Column column, const EventOptions& o) {
    if (column == COL_INTERLACE) {
        return std::min<int32_t>(o.thresholdFrames, 2);
    }
    return column == COL_BLOCKINESS && o.baselineFrames > 0 ? std::max<int32_t>(o.thresholdFrames, 5) : o.thresholdFrames;
}

// The legend's words for a detector's relative rules.
std::string relativeRule(const EventOptions& o, const std::string& name) {
    if (o.baselineFrames <= 0) {
        return "";
    }
    const std::string base = " over the last " + std::to_string(o.baselineFrames) + " frames";
    if (name == "freeze") {
        return std::isnan(o.freezeRatio) ? ""
                                         : ", or below " + formatNumber(o.freezeRatio) + " times its median" + base +
                                               " (at most " + formatNumber(o.freezeRatioCap) + "), not during a blur event";
    }
    std::string text;
    for (const RelativeRule& r : RELATIVE_RULES) {
        if (name != r.detector) {
            continue;
        }
        const std::string what = r.extra >= 0 ? EXTRA_NAMES[static_cast<size_t>(r.extra)] : "the value";
        text += (text.empty() ? ", or " : r.joint ? " and " : " or ") + what + (r.direction > 0 ? " above" : " below") +
                " its median" + base + " by " + formatNumber(o.baselineMargin) + " deviations and at least " +
                formatNumber(r.floorAbs) + (r.floorRel > 0.0 ? " and " + formatNumber(r.floorRel * 100.0) + "%" : "");
    }
    if (!text.empty() && name == "blur") {
        text += ", not when it comes with fast motion (a camera's motion blur)";
    } else if (!text.empty() && name == "blockiness") {
        text += ", not during a blur event";
    } else if (!text.empty() && name == "interlace") {
        text += " or at " + formatNumber(EventTracker::COMB_LEVEL) + " or more whatever the median" +
                ", not during a noise, blocking or flicker event nor with Noise half its margin above its median, nor on a shot"
                " that combs from its cut on (unless an event is open)";
    }
    return text + (text.empty() ? "" : "; events up to " + std::to_string(o.eventGap) + " frames apart merged");
}

}  // namespace

std::vector<DetectorInfo> detectors(const EventOptions& o) {
    std::vector<DetectorInfo> list;
    list.push_back({"blackout", "Blackout column is 1"});
    list.push_back({"freezing", std::isnan(o.freezeTolerance) ? "Freezing column is 1"
                                                              : "Freezing column is 1, outside freeze events"});
    if (!std::isnan(o.freezeTolerance)) {
        list.push_back({"freeze", "TemporalAct below " + formatNumber(o.freezeTolerance) + " on at least " +
                                      std::to_string(o.freezeFrames) +
                                      " frame(s) in a row (not black), with the frame they repeat" + relativeRule(o, "freeze")});
    }
    if (!std::isnan(o.flickerSwing)) {
        const std::string swing =
            std::isnan(o.flickerMeanSwing)
                ? "Exposure jumps by at least " + formatNumber(o.flickerSwing) + " levels"
                : "mean luma jumps by at least " + formatNumber(o.flickerMeanSwing) + " levels" +
                      (o.flickerSwing > 0.0 ? " (Exposure by " + formatNumber(o.flickerSwing) + ")" : "");
        const std::string own = o.baselineFrames > 0 ? " and by more than their median over the last " +
                                                           std::to_string(o.baselineFrames) + " frames and " +
                                                           formatNumber(o.baselineMargin) + " deviations"
                                                     : "";
        list.push_back({"flicker", swing + own + " between frames, jumps at most " + std::to_string(o.flickerGap) +
                                       " frames apart changing direction at least " +
                                       std::to_string(o.flickerReversals) + " times"});
    }
    for (const ThresholdDetector& t : THRESHOLDS) {
        const double threshold = o.*t.threshold;
        if (std::isnan(threshold)) {
            continue;
        }
        list.push_back({t.name, std::string(COLUMNS[static_cast<size_t>(t.column)].jsonName) +
                                    (t.below ? " below " : " above ") + formatNumber(threshold) +
                                    (t.column == COL_INTERLACE ? " while field_comb is " + formatNumber(COMB_SOME) + " or more" : "") +
                                    " on at least " +
                                    std::to_string(runFrames(t.column, o)) + " frame(s) in a row (not black)" +
                                    relativeRule(o, t.name)});
    }
    return list;
}

// A value a detector judges against the programme's own recent level: either a departure from the
// baseline's median by more than `margin` robust deviations, `floorAbs` and `floorRel` times the median
// (Departure), or a value below `ratio` times the median, at most `cap` (Ratio, for freezes).
struct RelativeValue {
    enum class Kind { Departure, Ratio };
    Kind kind;
    std::function<double(const Row&)> value;
    double direction;  // +1: the value rises with the impairment, -1: it falls
    double floorAbs;
    double floorRel;
    RollingBaseline baseline;

    // How far past the opening level the value is: 1 at the level, 0.5 halfway from the median.
    // -1 while the baseline is too short or the value unmeasured.
    bool judged(const Row& row, const EventOptions& o) const {
        const double v = value(row);
        return baseline.size() >= std::max<int32_t>(o.baselineMin, 1) && std::isfinite(v) && v != -1.0;
    }
    double departure(const Row& row, const EventOptions& o) const {
        if (!judged(row, o)) {
            return -1.0;
        }
        const double v = value(row);
        const double median = baseline.median();
        if (kind == Kind::Ratio) {
            const double level = std::min(floorRel * median, floorAbs);
            return level > 0.0 ? level / std::max(v, level * 1e-3) : -1.0;
        }
        const double distance = std::max({o.baselineMargin * 1.4826 * baseline.mad(), floorAbs, floorRel * std::fabs(median)});
        return distance > 0.0 ? direction * (v - median) / distance : -1.0;
    }
};

// A detector of runs of frames on which its rule holds, of at least `minFrames` frames; runs at most
// EventOptions::eventGap frames apart are one event. `extendBack` adds the frame before the run to the
// interval. The rule: `fixed` (a fixed threshold) or any relative value departing from its baseline;
// once open, half the departure keeps it open. The peak is the value `better` prefers among `value`.
struct EventTracker::RunDetector {
    using Pass = std::function<bool(const Row& row, bool consecutive)>;
    using Value = std::function<double(const Row& row)>;
    using Better = std::function<bool(double v, double peak)>;
    RunDetector(const char* n, int32_t m, bool e, Pass p, Value v, Better b)
        : name(n), minFrames(m), extendBack(e), fixed(std::move(p)), value(std::move(v)), better(std::move(b)) {}

    const char* name;
    int32_t minFrames;
    bool extendBack;
    Pass fixed;
    Value value;
    Better better;
    Value fixedExcess = [](const Row&) { return 1.0; };  // how far past the fixed threshold, 1 = its distance
    Pass eligible = [](const Row&, bool) { return true; };  // frames the relative rules judge and learn from
    std::vector<RelativeValue> relatives;
    std::vector<bool> joint;  // per relative: departs only together with the one before
    // The event in progress.
    bool open = false;
    bool announced = false;
    Event event;
    int64_t length = 0;  // frames from the first to the last passing frame
    int32_t gap = 0;     // frames since the last frame of the event, outside a joining run
    int32_t resume = 0;  // frames of a run in the gap that may join the event, its peak and strength
    double resumePeak = 0.0;
    double resumeStrength = 0.0;
    double strength = 0.0;
    Judgement now;          // the current row, as judge() read it
    int32_t unlearned = 0;  // judged frames in a row kept out of the baselines (departing or in an event)
    bool judged = false;     // the last row was judged by the relative rules
    bool departing = false;  // the last row opened an event or lay in one
    bool deviant = false;    // the last row read half the margin away from normal, either way
};

namespace {

double confidence(double strength, int64_t length, int32_t minFrames) {
    const double far = std::clamp(strength, 0.0, 1.0);
    const double longEnough = std::min(1.0, static_cast<double>(length) / (4.0 * std::max<int32_t>(minFrames, 1)));
    return (far + longEnough) / 2.0;
}

double excess(double v, double threshold, bool below) {
    const double d = below ? threshold - v : v - threshold;
    return threshold != 0.0 ? d / std::fabs(threshold) : 1.0;
}

}  // namespace

EventTracker::EventTracker(const EventOptions& o)
    : options_(o),
      motion_(std::max<int32_t>(o.baselineFrames, 0)),
      shots_(std::max<int32_t>(o.baselineFrames, 0)),
      swings_(std::max<int32_t>(o.baselineFrames, 0)) {
    const auto nan = [](const Row&) { return std::nan(""); };
    const auto never = [](double, double) { return false; };
    runs_.emplace_back("blackout", 1, false, [](const Row& r, bool) { return isBlack(r); }, nan, never);
    runs_.emplace_back("freezing", 1, false,
                     [](const Row& r, bool) { return printedValue(r, COL_FREEZING) != 0.0; }, nan, never);
    const int32_t baseline = std::max<int32_t>(o.baselineFrames, 0);
    if (!std::isnan(o.freezeTolerance)) {
        // The first analysed frame has no previous frame: its TemporalAct of 0 says nothing.
        const double tolerance = o.freezeTolerance;
        RunDetector& d = runs_.emplace_back(
            "freeze", o.freezeFrames, true,
            [tolerance](const Row& r, bool consecutive) {
                return consecutive && !isBlack(r) && printedValue(r, COL_TEMPORAL_ACT) < tolerance;
            },
            [](const Row& r) { return printedValue(r, COL_TEMPORAL_ACT); }, [](double v, double peak) { return v > peak; });
        d.fixedExcess = [tolerance](const Row& r) { return excess(printedValue(r, COL_TEMPORAL_ACT), tolerance, true); };
        d.eligible = [](const Row& r, bool consecutive) { return consecutive && !isBlack(r); };
        if (baseline > 0 && !std::isnan(o.freezeRatio)) {
            d.relatives.push_back({RelativeValue::Kind::Ratio, [](const Row& r) { return printedValue(r, COL_TEMPORAL_ACT); },
                                   -1.0, o.freezeRatioCap, o.freezeRatio, RollingBaseline(baseline)});
        }
    }
    for (const ThresholdDetector& t : THRESHOLDS) {
        const double threshold = o.*t.threshold;
        if (std::isnan(threshold)) {
            continue;
        }
        // -1 marks a frame the indicator does not measure; NaN never passes a comparison.
        const Column column = t.column;
        const bool below = t.below;
        const int32_t frames = runFrames(t.column, o);
        RunDetector& d = runs_.emplace_back(
            t.name, frames, false,
            [column, below, threshold](const Row& r, bool) {
                const double v = printedValue(r, column);
                if (v == -1.0 || isBlack(r)) {
                    return false;
                }
                // Woven fields comb what moves: Interlace high while hardly a moving sample combs across
                // the fields (coding of flashing screen content, still fine lines) is no interlace.
                if (column == COL_INTERLACE && !(r.extra[EXTRA_FIELD_COMB] >= COMB_SOME)) {
                    return false;
                }
                return below ? v < threshold : v > threshold;
            },
            [column](const Row& r) { return printedValue(r, column); },
            [below](double v, double peak) { return below ? v < peak : v > peak; });
        d.fixedExcess = [column, below, threshold](const Row& r) { return excess(printedValue(r, column), threshold, below); };
        d.eligible = [](const Row& r, bool) { return !isBlack(r); };
        if (baseline == 0) {
            continue;
        }
        for (const RelativeRule& rule : RELATIVE_RULES) {
            if (std::string(rule.detector) != t.name) {
                continue;
            }
            RelativeValue rel{RelativeValue::Kind::Departure, nullptr, rule.direction, rule.floorAbs, rule.floorRel,
                         RollingBaseline(baseline)};
            if (rule.extra >= 0) {
                const size_t x = static_cast<size_t>(rule.extra);
                rel.value = [x](const Row& r) { return r.extra[x]; };
            } else {
                rel.value = [column](const Row& r) { return printedValue(r, column); };
            }
            d.relatives.push_back(std::move(rel));
            d.joint.push_back(rule.joint);
        }
    }
    for (RunDetector& d : runs_) {
        const std::string name = d.name;
        blur_ = name == "blur" && !d.relatives.empty() ? &d : blur_;
        blockiness_ = name == "blockiness" && !d.relatives.empty() ? &d : blockiness_;
        interlace_ = name == "interlace" && !d.relatives.empty() ? &d : interlace_;
        noise_ = name == "noise" ? &d : noise_;
        freezing_ = name == "freezing" ? &d : freezing_;
        freeze_ = name == "freeze" ? &d : freeze_;
    }
}

EventTracker::~EventTracker() = default;

void EventTracker::closeRun(RunDetector& d, std::vector<Event>& out) {
    if (d.open && d.length >= std::max<int32_t>(d.minFrames, 1)) {
        d.event.confidence = confidence(d.strength, d.length, d.minFrames);
        out.push_back(d.event);
    }
    d.open = false;
}

void EventTracker::judge(RunDetector& d, const Row& row, bool consecutive) const {
    Judgement& j = d.now;
    j.fixed = d.fixed(row, consecutive);
    j.eligible = d.eligible(row, consecutive);
    j.departure = -1.0;
    j.contrary = 0.0;
    j.suppressed = false;
    if (!j.eligible) {
        return;
    }
    // The largest departure of a rule or a joint group (the least of its rules).
    double group = -1.0;
    for (size_t i = 0; i < d.relatives.size(); i++) {
        const double v = d.relatives[i].departure(row, options_);
        if (i > 0 && d.joint[i]) {
            group = std::min(group, v);
        } else {
            j.departure = std::max(j.departure, group);
            group = v;
        }
    }
    j.departure = std::max(j.departure, group);
    // How far any rule reads the other way from the impairment (0 when none does, or unjudged).
    for (const RelativeValue& r : d.relatives) {
        if (r.kind == RelativeValue::Kind::Departure && r.judged(row, options_)) {
            j.contrary = std::max(j.contrary, -r.departure(row, options_));
        }
    }
}

void EventTracker::trackRun(RunDetector& d, const Row& row, bool consecutive, std::vector<Event>& out) {
    const bool fixed = d.now.fixed;
    const bool eligible = d.now.eligible;
    const double departure = d.now.departure;
    const double contrary = d.now.contrary;
    const bool opens = fixed || (departure >= 1.0 && !d.now.suppressed);
    const bool holds = fixed || (departure >= 0.5 && !d.now.suppressed);
    const double strength = std::max(fixed ? d.fixedExcess(row) : 0.0, departure - 1.0);
    const int32_t minFrames = std::max<int32_t>(d.minFrames, 1);
    // A frame that moves as much as the programme normally does ends a freeze at once: the gap joins
    // a coder's refreshes (a fraction of the programme's motion), not a change of the picture.
    if (d.open && !holds && !d.relatives.empty() && d.relatives[0].kind == RelativeValue::Kind::Ratio && eligible &&
        d.relatives[0].judged(row, options_) && d.value(row) >= d.relatives[0].baseline.median()) {
        closeRun(d, out);
    }
    if (d.open && !consecutive) {
        closeRun(d, out);
    }
    if (d.open && d.gap > 0) {
        // In the gap after an event: a new run joins it once it is long enough to be an event itself.
        const double v = d.value(row);
        if (opens && d.resume++ == 0) {
            d.resumePeak = v;
            d.resumeStrength = strength;
        } else if (opens) {
            d.resumePeak = d.better(v, d.resumePeak) ? v : d.resumePeak;
            d.resumeStrength = std::max(d.resumeStrength, strength);
        }
        if (opens && d.resume >= minFrames) {
            d.length += d.gap + d.resume;
            d.gap = 0;
            d.resume = 0;
            d.event.last = row.frame;
            d.event.peak = d.better(d.resumePeak, d.event.peak) ? d.resumePeak : d.event.peak;
            d.strength = std::max(d.strength, d.resumeStrength);
        } else if (!opens) {
            d.gap += d.resume + 1;
            d.resume = 0;
            if (d.gap > std::max<int32_t>(options_.eventGap, 0)) {
                closeRun(d, out);
            }
        }
    } else if (d.open) {
        if (holds) {
            d.length += 1;
            d.event.last = row.frame;
            const double v = d.value(row);
            if (d.better(v, d.event.peak)) {
                d.event.peak = v;
            }
            d.strength = std::max(d.strength, strength);
        } else if (d.length < minFrames || ++d.gap > std::max<int32_t>(options_.eventGap, 0)) {
            // A run too short to be an event ends at once; an event once the gap has passed.
            closeRun(d, out);
        }
    } else if (opens) {
        d.open = true;
        d.announced = false;
        d.length = 1;
        d.gap = 0;
        d.resume = 0;
        d.strength = strength;
        d.event = Event{d.name, d.extendBack && consecutive ? previous_.frame : row.frame, row.frame, d.value(row)};
    }
    // The run is long enough to be an event from this row on.
    if (opened_ != nullptr && d.open && d.gap == 0 && !d.announced && d.length >= minFrames) {
        d.announced = true;
        Event e = d.event;
        e.confidence = confidence(d.strength, d.length, d.minFrames);
        opened_->push_back(e);
    }
    d.judged = eligible;
    d.departing = d.open || departure >= 1.0;
    d.deviant = d.departing || departure >= 0.5 || contrary >= 0.5;
}

// Frames that would open an event or lie in one stay out of the baseline, so that an impairment never
// becomes the level the frames after it are judged against. So do frames that another detector's
// event holds and that this detector reads half its margin away from normal, either way: blocking
// smooths the noise away, blur lowers the blocking measures, and the level after the section is what
// it was before it. Frames that read normal join, so that a source that drifts while another detector
// fires is still followed. A departure that lasts a fifth of the window is a change of the
// programme's level (a drift or a new scene): its frames join then.
void EventTracker::learn(RunDetector& d, const Row& row, bool othersImpaired) {
    if (!d.judged || d.relatives.empty()) {
        return;
    }
    const bool impaired = d.departing || (othersImpaired && d.deviant);
    d.unlearned = impaired ? d.unlearned + 1 : 0;
    if (!impaired || d.unlearned > std::max<int32_t>(options_.baselineFrames / 5, 0)) {
        for (RelativeValue& r : d.relatives) {
            r.baseline.push(r.value(row));
        }
        if (&d == blur_) {
            motion_.push(printedValue(row, COL_TEMPORAL_ACT));
        }
    }
}

void EventTracker::add(const Row& row, std::vector<Event>& out, std::vector<Event>* opened) {
    opened_ = opened;
    const bool consecutive = started_ && row.frame == static_cast<int64_t>(previous_.frame) + 1;
    for (RunDetector& d : runs_) {
        judge(d, row, consecutive);
    }
    // Blur smooths the picture inside the blocks and leaves the coder's block edges standing out: while
    // the blur detector opens or holds an event, a departure of the blocking measures neither opens nor
    // holds one.
    if (blockiness_ != nullptr && blur_ != nullptr && (blur_->open || blur_->now.fixed || blur_->now.departure >= 1.0)) {
        blockiness_->now.suppressed = true;
    }
    // A cut: TemporalAct far above its median between frames that are not black.
    const double motion = printedValue(row, COL_TEMPORAL_ACT);
    const bool cut = consecutive && !isBlack(row) && !isBlack(previous_) &&
                     shots_.size() >= std::max<int32_t>(options_.baselineMin, 1) &&
                     motion >= std::max(CUT * shots_.median(), shots_.median() + CUT_LEVELS);
    if (consecutive && !isBlack(row)) {
        shots_.push(motion);
    }
    sinceCut_ = cut ? 0 : sinceCut_ + 1;
    if (interlace_ != nullptr) {
        // Noise and coarse blocks comb the moving samples across the fields as woven fields do, and
        // Noise half its margin above normal already does (woven fields leave it where it was).
        bool combers = false;
        for (const RunDetector* d : {noise_, blockiness_}) {
            combers = combers || (d != nullptr && (d->open || d->now.fixed ||
                                                   d->now.departure >= (d == noise_ ? 0.5 : 1.0)));
        }
        judgeInterlace(interlace_->now, row, interlace_->open, combers);
    }
    // Motion blur is the camera's: a whip pan blurs the picture while the frames keep changing fast,
    // where a blurred section changes them less than before (its first frame aside, which differs from
    // the sharp one before it). Blur that departs while TemporalAct, on its second frame, is still well
    // above its median opens no event until Blur is back within half the margin.
    if (blur_ != nullptr) {
        blurRun_ = blur_->now.departure >= 0.5 ? blurRun_ + 1 : 0;
        if (blurRun_ == 0) {
            motionBlur_ = false;
        } else if (blurRun_ == 2 && motion_.size() >= std::max<int32_t>(options_.baselineMin, 1) &&
                   printedValue(row, COL_TEMPORAL_ACT) >= std::max(MOTION_BLUR * motion_.median(),
                                                                   motion_.median() + MOTION_BLUR_LEVELS)) {
            motionBlur_ = true;
        }
        blur_->now.suppressed = blur_->now.suppressed || motionBlur_;
    }
    // Blur smooths the differences between frames too: a blurred shot that moved slowly reads a
    // fraction of its motion, as a coded freeze does. While the blur detector opens or holds an event
    // (a camera's motion blur opens none), only the fixed tolerance (near-exact repeats) takes a freeze.
    if (freeze_ != nullptr && blur_ != nullptr &&
        (blur_->open || blur_->now.fixed || (blur_->now.departure >= 1.0 && !blur_->now.suppressed))) {
        freeze_->now.suppressed = true;
    }
    // A freeze is one event: the Freezing column's runs inside a freeze event are left to it (after
    // lossy coding, refreshes break the column's runs into pieces that the freeze event spans).
    if (freezing_ != nullptr && freeze_ != nullptr && freeze_->open && freeze_->length + 1 >= freeze_->minFrames &&
        (freeze_->now.fixed || (freeze_->now.departure >= 1.0 && !freeze_->now.suppressed))) {
        freezing_->now.fixed = false;
    }
    for (RunDetector& d : runs_) {
        trackRun(d, row, consecutive, out);
    }
    if (!std::isnan(options_.flickerSwing) && started_) {
        trackFlicker(row, consecutive, out);
    }
    for (RunDetector& d : runs_) {
        bool others = flicker_.open;
        for (const RunDetector& e : runs_) {
            others = others || (&e != &d && e.departing);
        }
        learn(d, row, others);
    }
    previous_ = row;
    started_ = true;
}

void EventTracker::finish(std::vector<Event>& out) {
    for (RunDetector& d : runs_) {
        closeRun(d, out);
    }
    closeFlicker(out);
}

std::vector<Event> findEvents(const std::vector<Row>& rows, const EventOptions& o) {
    std::vector<Event> events;
    EventTracker tracker(o);
    for (const Row& row : rows) {
        tracker.add(row, events);
    }
    tracker.finish(events);
    sortEvents(events);
    return events;
}

