// The pieces of the event tracker's run detectors: a value judged against the programme's own recent
// level, and a detector of runs of frames (private to the tracker's files).
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "report/baseline.h"
#include "report/events.h"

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
    int32_t minSpan = 0;  // frames the event spans at least, when more than its opening run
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
    bool proven = false;  // a row of the event was one by itself: long enough whatever its length

    // The run is an event: long enough, or proven by a row of its own.
    bool isEvent() const { return open && (length >= std::max({minFrames, minSpan, 1}) || proven); }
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
