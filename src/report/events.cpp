#include "report/events.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "report/baseline.h"
#include "report/eventsFreeze.h"
#include "report/eventsRun.h"
#include "report/eventsRules.h"
#include "tools/definitions.h"

namespace {

// TemporalAct over its median, as a ratio and in levels, that makes a departing Blur the camera's
// motion blur: fast motion, not a still shot starting to move.
constexpr double MOTION_BLUR = 1.5;
constexpr double MOTION_BLUR_LEVELS = 4.0;

// TemporalAct over its median, as a ratio and in levels, that makes a frame a cut to a new shot.
constexpr double CUT = 3.0;
constexpr double CUT_LEVELS = 20.0;

}  // namespace

EventOptions defaultEventOptions() { return EventOptions{}; }

double runConfidence(double strength, int64_t length, int32_t minFrames) {
    const double far = std::clamp(strength, 0.0, 1.0);
    const double longEnough = std::min(1.0, static_cast<double>(length) / (4.0 * std::max<int32_t>(minFrames, 1)));
    return (far + longEnough) / 2.0;
}

namespace {

double excess(double v, double threshold, bool below) {
    const double d = below ? threshold - v : v - threshold;
    return threshold != 0.0 ? d / std::fabs(threshold) : 1.0;
}

}  // namespace

EventTracker::EventTracker(const EventOptions& o)
    : options_(o),
      motion_(std::max<int32_t>(o.baselineFrames, 0)),
      shots_(std::max<int32_t>(o.baselineFrames, 0)),
      swings_(std::max<int32_t>(o.baselineFrames, 0)),
      blurSteps_(runFrames(COL_BLUR, o), BlurSteps::longestStep(o.baselineFrames), BlurSteps::longest(o.baselineFrames)),
      blurReturn_(BlurSteps::longest(o.baselineFrames)) {
    const auto nan = [](const Row&) { return std::nan(""); };
    const auto never = [](double, double) { return false; };
    runs_.emplace_back("blackout", 1, false, [](const Row& r, bool) { return blackFrame(r); }, nan, never);
    runs_.emplace_back("freezing", 1, false,
                     [](const Row& r, bool) { return printedValue(r, COL_FREEZING) != 0.0 && !blackFrame(r); }, nan, never);
    const int32_t baseline = std::max<int32_t>(o.baselineFrames, 0);
    if (!std::isnan(o.freezeTolerance)) {
        // The first analysed frame has no previous frame: its TemporalAct of 0 says nothing.
        const double tolerance = o.freezeTolerance;
        RunDetector& d = runs_.emplace_back(
            "freeze", o.freezeFrames, true,
            [tolerance](const Row& r, bool consecutive) {
                return consecutive && !blackFrame(r) && printedValue(r, COL_TEMPORAL_ACT) < tolerance;
            },
            [](const Row& r) { return printedValue(r, COL_TEMPORAL_ACT); }, [](double v, double peak) { return v > peak; });
        d.fixedExcess = [tolerance](const Row& r) { return excess(printedValue(r, COL_TEMPORAL_ACT), tolerance, true); };
        d.eligible = [](const Row& r, bool consecutive) { return consecutive && !blackFrame(r); };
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
                if (v == -1.0 || blackFrame(r)) {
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
        d.minSpan = spanFrames(t.column, o);
        d.eligible = [](const Row& r, bool) { return !blackFrame(r); };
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
    if (freeze_ != nullptr) {
        freezeShape_ = std::make_unique<FreezeShape>(freeze_->minFrames, o.freezeRatio, o.freezeRatioCap,
                                                     !freeze_->relatives.empty());
    }
}

EventTracker::~EventTracker() = default;

void EventTracker::closeRun(RunDetector& d, std::vector<Event>& out, const Row* row) {
    if (d.isEvent()) {
        d.event.confidence = runConfidence(d.strength, d.length, d.minFrames);
        // A freeze not yet confirmed by its shape is confirmed by this row, waits for the row after its
        // first new frame, or is none; the Freezing column's runs inside freeze events are left to them.
        const bool keep = (&d != freeze_ || freezeShape_->confirmed(row == nullptr) ||
                           (row != nullptr && freezeShape_->closes(*row, d.event))) &&
                          (&d != blur_ || blurReturn_.confirmed());
        if (keep && !(&d == freezing_ && freezeShape_ != nullptr && freezeShape_->covers(d.event))) {
            if (!d.announced && opened_ != nullptr) {
                opened_->push_back(d.event);  // confirmed as it closes
            }
            out.push_back(d.event);
        }
    }
    d.open = false;
}

void EventTracker::judge(RunDetector& d, const Row& row, bool consecutive) const {
    Judgement& j = d.now;
    j.fixed = d.fixed(row, consecutive);
    j.eligible = d.eligible(row, consecutive);
    j.departure = -1.0;
    j.first = -1.0;
    j.joint = -1.0;
    j.contrary = 0.0;
    j.suppressed = false;
    j.sustained = false;
    j.alone = false;
    if (!j.eligible) {
        return;
    }
    // The largest departure of a rule or a joint group (the least of its rules).
    double group = -1.0;
    bool joint = false;
    bool first = true;
    for (size_t i = 0; i <= d.relatives.size(); i++) {
        const bool joins = i > 0 && i < d.relatives.size() && d.joint[i];
        if (!joins) {
            if (i > 0 && first) {
                j.first = group;
                first = false;
            }
            j.departure = std::max(j.departure, group);
            j.joint = joint ? std::max(j.joint, group) : j.joint;
            joint = false;
        }
        if (i < d.relatives.size()) {
            const double v = d.relatives[i].departure(row, options_);
            group = joins ? std::min(group, v) : v;
            joint = joint || joins;
        }
    }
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
    if (&d == freeze_ && d.open && freezeShape_->yields(fixed, d.now.suppressed)) {
        // The sudden stop's run goes on as the relative rule's when this row follows it at once: the
        // same frozen frames, judged against the motion before the stop. After a gap, or to near-exact
        // repeats (which date a freeze by themselves), it gives way to the run this row opens below;
        // one its shape confirmed is an event, ending here.
        if (d.gap == 0 && !fixed) {
            freezeShape_->adopt();
        } else {
            if (d.isEvent() && freezeShape_->confirmed(false)) {
                closeRun(d, out, &row);
            }
            d.open = false;
        }
    }
    const double departure = d.now.departure;
    const double contrary = d.now.contrary;
    const bool opens = fixed || (departure >= 1.0 && !d.now.suppressed);
    const bool alone = opens && d.now.alone;
    const int32_t minFrames = std::max<int32_t>(d.minFrames, 1);
    // A sustained row carries an event that is already long enough across a dip of its departure.
    const bool sustained = d.now.sustained && d.open && d.length >= minFrames;
    const bool holds = fixed || ((departure >= 0.5 || sustained) && !d.now.suppressed);
    const double strength = std::max(fixed ? d.fixedExcess(row) : 0.0, departure - 1.0);
    // A frame that changes the picture as much as the programme normally moves (before that is known,
    // as much as before the freeze) ends a freeze at once: the gap joins a coder's refreshes (a
    // fraction of the programme's motion) and a flicker's swings (the brightness of the whole frame),
    // not a change of the picture.
    if (d.open && !holds && &d == freeze_ && !d.relatives.empty() && eligible &&
        freezeShape_->moves(row, d.relatives[0].judged(row, options_) ? d.relatives[0].baseline.median() : -1.0)) {
        closeRun(d, out, &row);
    }
    if (d.open && !consecutive) {
        closeRun(d, out, &row);
    }
    bool opening = false;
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
        if (opens && (d.resume >= minFrames || alone)) {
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
                closeRun(d, out, &row);
            }
        }
    } else if (d.open) {
        if (holds) {
            d.length += 1;
            d.proven = d.proven || alone;
            d.event.last = row.frame;
            const double v = d.value(row);
            if (d.better(v, d.event.peak)) {
                d.event.peak = v;
            }
            d.strength = std::max(d.strength, strength);
        } else if ((d.length < minFrames && !d.proven) || ++d.gap > std::max<int32_t>(options_.eventGap, 0)) {
            // A run too short to be an event ends at once; an event once the gap has passed.
            closeRun(d, out, &row);
        }
    } else if (opens) {
        d.open = true;
        d.announced = false;
        d.length = 1;
        d.proven = alone;
        d.gap = 0;
        d.resume = 0;
        d.strength = strength;
        d.event = Event{d.name, d.extendBack && consecutive ? previous_.frame : row.frame, row.frame, d.value(row)};
        opening = true;
    }
    if (&d == freeze_ && opening) {
        freezeShape_->open(row, d.event, fixed);
    } else if (&d == freeze_ && d.open) {
        freezeShape_->follow(row, d.event, d.length, fixed);
    } else if (&d == blur_ && d.open && eligible) {
        blurReturn_.follow(row.frame, d.value(row), opening, d.event.last == row.frame, fixed,
                           d.relatives[0].baseline.median());
    }
    // The run is long enough to be an event from this row on (a freeze: confirmed by its shape, its
    // first new frame two rows before this one; blur: by the picture coming back).
    if (opened_ != nullptr && d.open && (d.gap == 0 || &d == freeze_ || &d == blur_) && !d.announced &&
        (&d != freezing_ || freezeShape_ == nullptr) && d.isEvent() && (&d != freeze_ || freezeShape_->confirmed(false)) &&
        (&d != blur_ || blurReturn_.confirmed())) {
        announce(d);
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
    // Brightness swings move every sample in place: field_comb then reads the coder's fine detail, not
    // the programme's motion, and would lower the level woven fields are judged against.
    if (!d.judged || d.relatives.empty() || (&d == interlace_ && flicker_.open)) {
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

// Another detector opens or holds an event on the row, or its gap runs: a freeze aside (blur slows the
// frames), and a lone swing of brightness (a flash, a light switched on) until it is a flicker event.
bool EventTracker::busyForBlur(bool& noiseAlone) const {
    bool busy = flickerEvent();
    bool noise = false;
    for (const RunDetector& e : runs_) {
        const bool running = &e != blur_ && &e != freeze_ && &e != freezing_ &&
                             (e.open || e.now.fixed || (e.now.departure >= 1.0 && !e.now.suppressed));
        const bool noiseRun = running && &e == noise_ && !e.isEvent();
        noise = noise || noiseRun;
        busy = busy || (running && !noiseRun);
    }
    noiseAlone = noise && !busy;
    return busy || noise;
}

// Another detector's event lies on the row, or its gap runs: a flicker known as one, a freeze once its
// shape confirms it.
bool EventTracker::otherEvent() const {
    bool busy = flickerEvent();
    for (const RunDetector& e : runs_) {
        busy = busy || (&e != blockiness_ && e.isEvent() &&
                        (&e != freeze_ || freezeShape_->confirmed(false)));
    }
    return busy;
}

void EventTracker::add(const Row& row, std::vector<Event>& out, std::vector<Event>* opened) {
    opened_ = opened;
    const bool consecutive = started_ && row.frame == static_cast<int64_t>(previous_.frame) + 1;
    for (RunDetector& d : runs_) {
        judge(d, row, consecutive);
    }
    if (freezeShape_ != nullptr) {
        freezeShape_->judge(row, freeze_->now.eligible, freeze_->now.fixed, freeze_->open, freeze_->now.departure);
    }
    // Blur smooths the picture inside the blocks and leaves the coder's block edges standing out: while
    // the blur detector opens or holds an event, or its step rule holds a step, a departure of the
    // blocking measures neither opens nor holds one.
    if (blockiness_ != nullptr && blur_ != nullptr &&
        (blur_->open || blur_->now.fixed || blur_->now.departure >= 1.0 || blurSteps_.holding())) {
        blockiness_->now.suppressed = true;
    }
    if (noise_ != nullptr) {
        bool others = flickerEvent();
        for (const RunDetector& e : runs_) {
            others = others || (&e != noise_ && e.isEvent());
        }
        sinceOthers_ = others ? 0 : sinceOthers_ + 1;
        const double motionMedian = shots_.size() >= std::max<int32_t>(options_.baselineMin, 1) ? shots_.median() : NAN;
        judgeNoise(noise_->now, row, (interlace_ != nullptr && interlace_->open) || sinceOthers_ <= options_.eventGap,
                   motionMedian);
    }
    // A cut: TemporalAct far above its median between frames that are not black.
    const double motion = printedValue(row, COL_TEMPORAL_ACT);
    const bool cut = consecutive && !blackFrame(row) && !blackFrame(previous_) &&
                     shots_.size() >= std::max<int32_t>(options_.baselineMin, 1) &&
                     motion >= std::max(CUT * shots_.median(), shots_.median() + CUT_LEVELS);
    if (consecutive && !blackFrame(row)) {
        shots_.push(motion);
    }
    sinceCut_ = cut ? 0 : sinceCut_ + 1;
    if (freezeShape_ != nullptr) {
        freezeShape_->cut(cut);
    }
    if (blockiness_ != nullptr) {
        const bool frozen = freeze_ != nullptr && consecutive &&
                            (freeze_->now.fixed || (freeze_->now.departure >= 1.0 && !freeze_->now.suppressed));
        fade_.push(printedValue(row, COL_CONTRAST), printedValue(row, COL_SPATIAL_ACTIVITY), consecutive);
        judgeBlockingOnset(blockiness_->now, blockiness_->open, frozen, row.frame);
        trackBlockBox(row, consecutive, blockiness_->now, blockiness_->isEvent(), out);
    }
    if (interlace_ != nullptr) {
        // Noise and coarse blocks comb the moving samples across the fields as woven fields do, and
        // Noise half its margin above normal already does (woven fields leave it where it was), alone
        // at any level or with the still parts changing.
        bool combers = false;
        for (const RunDetector* d : {noise_, blockiness_}) {
            combers = combers || (d != nullptr && (d->open || d->now.fixed ||
                                                   (d == noise_ ? std::max(d->now.first, d->now.departure) >= 0.5
                                                                : d->now.departure >= 1.0)));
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
        // Nor does it open while another impairment lies on the frame, or within a fifth of the window
        // after its event: woven fields double moving edges, and a coder takes about a second to
        // settle after a costly section (its rate control, a new group of pictures).
        bool impaired = flickerEvent();
        for (const RunDetector& e : runs_) {
            impaired = impaired || (&e != blur_ && &e != freeze_ && &e != freezing_ && e.isEvent());
        }
        sinceImpairment_ = impaired ? 0 : sinceImpairment_ + 1;
        const bool settling = sinceImpairment_ <= BlurSteps::longest(options_.baselineFrames) / 2;
        blur_->now.suppressed = blur_->now.suppressed || motionBlur_ || (!blur_->open && (busyForBlur() || settling));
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
    if (freezeShape_ != nullptr) {
        freezeShape_->settle(&row, out, opened_);
    }
    for (RunDetector& d : runs_) {
        trackRun(d, row, consecutive, out);
    }
    if (freezing_ != nullptr && freezeShape_ != nullptr) {
        announceFreezing(row);
    }
    // Rows that only the sudden stop reads as frozen count as the programme's motion for the
    // baselines, as the relative rule reads them: most such stops are the programme's own.
    if (freezeShape_ != nullptr && freezeShape_->stopAlone(freeze_->open)) {
        const double relative = freezeShape_->relativeDeparture();
        freeze_->departing = freeze_->now.fixed || relative >= 1.0;
        freeze_->deviant = freeze_->departing || relative >= 0.5 || freeze_->now.contrary >= 0.5;
    }
    if (!std::isnan(options_.flickerSwing) && started_) {
        trackFlicker(row, consecutive, out);
    }
    if (blockiness_ != nullptr) {
        reviewBlockingOnset(row.frame);
    }
    for (RunDetector& d : runs_) {
        bool others = flicker_.open;
        for (const RunDetector& e : runs_) {
            others = others || (&e != &d && e.departing);
        }
        learn(d, row, others);
    }
    if (blur_ != nullptr) {
        BlurSteps::Flags flags;
        flags.judged = consecutive && blur_->now.eligible && printedValue(row, COL_BLUR) != -1.0;
        flags.cut = sinceCut_ == 0;
        flags.busy = busyForBlur(flags.noisy);
        flags.impaired = sinceImpairment_ == 0;
        flags.repeated = freeze_ != nullptr && freeze_->isEvent() && freeze_->event.last == row.frame;
        trackBlurSteps(row, flags, blur_->open ? &blur_->event : nullptr, blur_->isEvent(), out);
    }
    if (freezeShape_ != nullptr) {
        freezeShape_->remember(row, consecutive);
    }
    previous_ = row;
    started_ = true;
}

// A freeze event takes over the Freezing runs it spans, even one that began on the frame before the
// freeze's run (which opens from that frame). A Freezing run is therefore certain from its second row
// on, once no freeze run holds it or can still grow over it; otherwise it is reported as it closes.
void EventTracker::announceFreezing(const Row& row) {
    RunDetector& d = *freezing_;
    if (opened_ == nullptr || d.announced || row.frame == d.event.first || !d.isEvent() ||
        freezeShape_->covers(d.event) || (freeze_->open && freeze_->event.first <= d.event.first)) {
        return;
    }
    announce(d);
}

void EventTracker::announce(RunDetector& d) {
    d.announced = true;
    Event e = d.event;
    e.confidence = runConfidence(d.strength, d.length, d.minFrames);
    opened_->push_back(e);
}

void EventTracker::finish(std::vector<Event>& out) {
    opened_ = nullptr;  // events confirmed only now close unannounced
    for (RunDetector& d : runs_) {
        closeRun(d, out, nullptr);
    }
    if (freezeShape_ != nullptr) {
        freezeShape_->settle(nullptr, out, nullptr);
    }
    closeBlurStep(out);
    closeBlockBox(out);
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

