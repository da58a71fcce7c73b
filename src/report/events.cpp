#include "report/events.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>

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

const char* const DETECTOR_ORDER[] = {"blackout", "freezing", "freeze",    "flicker",    "blockiness",
                                      "blur",     "interlace", "noise",    "block_loss", "slice"};

int detectorRank(const std::string& name) {
    for (size_t i = 0; i < std::size(DETECTOR_ORDER); i++) {
        if (name == DETECTOR_ORDER[i]) {
            return static_cast<int>(i);
        }
    }
    return static_cast<int>(std::size(DETECTOR_ORDER));
}

}  // namespace

// Events read the values as printed so that they agree with the numbers the user reads.
double printedValue(const Row& row, Column c) {
    const double v = row.value[static_cast<size_t>(c)];
    const ColumnInfo& info = COLUMNS[static_cast<size_t>(c)];
    switch (info.kind) {
        case ValueKind::Flag:
            return v != 0.0 ? 1.0 : 0.0;
        case ValueKind::Truncated:
            return truncateToInt32(v);
        case ValueKind::Real:
            break;
    }
    if (!std::isfinite(v)) {
        return v;
    }
    char text[512];
    const int n = std::snprintf(text, sizeof text, info.logFormat, v);
    if (n < 0 || static_cast<size_t>(n) >= sizeof text) {
        return v;  // only values beyond 1e500 digits would not fit; they compare the same
    }
    return std::strtod(text, nullptr);
}

EventOptions defaultEventOptions() { return EventOptions{}; }

std::vector<DetectorInfo> detectors(const EventOptions& o) {
    std::vector<DetectorInfo> list;
    list.push_back({"blackout", "Blackout column is 1"});
    list.push_back({"freezing", "Freezing column is 1"});
    if (!std::isnan(o.freezeTolerance)) {
        list.push_back({"freeze", "TemporalAct below " + formatNumber(o.freezeTolerance) + " on at least " +
                                      std::to_string(o.freezeFrames) +
                                      " frame(s) in a row (not black), with the frame they repeat"});
    }
    if (!std::isnan(o.flickerSwing)) {
        list.push_back({"flicker", "Exposure jumps by at least " + formatNumber(o.flickerSwing) +
                                       " levels between frames, jumps at most " + std::to_string(o.flickerGap) +
                                       " frames apart changing direction at least " +
                                       std::to_string(o.flickerReversals) + " times"});
    }
    for (const ThresholdDetector& t : THRESHOLDS) {
        const double threshold = o.*t.threshold;
        if (std::isnan(threshold)) {
            continue;
        }
        list.push_back({t.name, std::string(COLUMNS[static_cast<size_t>(t.column)].jsonName) +
                                    (t.below ? " below " : " above ") + formatNumber(threshold) + " on at least " +
                                    std::to_string(o.thresholdFrames) + " frame(s) in a row (not black)"});
    }
    return list;
}

// A detector of runs of consecutive frames on which `pass` holds, of at least `minFrames` frames.
// `extendBack` adds the frame before the run to the interval. The peak is the value `better`
// prefers among `value` over the run.
struct EventTracker::RunDetector {
    using Pass = std::function<bool(const Row& row, bool consecutive)>;
    using Value = std::function<double(const Row& row)>;
    using Better = std::function<bool(double v, double peak)>;
    RunDetector(const char* n, int32_t m, bool e, Pass p, Value v, Better b)
        : name(n), minFrames(m), extendBack(e), pass(std::move(p)), value(std::move(v)), better(std::move(b)) {}

    const char* name;
    int32_t minFrames;
    bool extendBack;
    Pass pass;
    Value value;
    Better better;
    // The run in progress.
    bool open = false;
    Event event;
    int64_t length = 0;
};

EventTracker::EventTracker(const EventOptions& o) : options_(o) {
    const auto nan = [](const Row&) { return std::nan(""); };
    const auto never = [](double, double) { return false; };
    runs_.emplace_back("blackout", 1, false, [](const Row& r, bool) { return isBlack(r); }, nan, never);
    runs_.emplace_back("freezing", 1, false,
                     [](const Row& r, bool) { return printedValue(r, COL_FREEZING) != 0.0; }, nan, never);
    if (!std::isnan(o.freezeTolerance)) {
        // The first analysed frame has no previous frame: its TemporalAct of 0 says nothing.
        const double tolerance = o.freezeTolerance;
        runs_.emplace_back("freeze", o.freezeFrames, true,
                         [tolerance](const Row& r, bool consecutive) {
                             return consecutive && !isBlack(r) && printedValue(r, COL_TEMPORAL_ACT) < tolerance;
                         },
                         [](const Row& r) { return printedValue(r, COL_TEMPORAL_ACT); },
                         [](double v, double peak) { return v > peak; });
    }
    for (const ThresholdDetector& t : THRESHOLDS) {
        const double threshold = o.*t.threshold;
        if (std::isnan(threshold)) {
            continue;
        }
        // -1 marks a frame the indicator does not measure; NaN never passes a comparison.
        const Column column = t.column;
        const bool below = t.below;
        runs_.emplace_back(t.name, o.thresholdFrames, false,
                         [column, below, threshold](const Row& r, bool) {
                             const double v = printedValue(r, column);
                             if (v == -1.0 || isBlack(r)) {
                                 return false;
                             }
                             return below ? v < threshold : v > threshold;
                         },
                         [column](const Row& r) { return printedValue(r, column); },
                         [below](double v, double peak) { return below ? v < peak : v > peak; });
    }
}

EventTracker::~EventTracker() = default;

void EventTracker::closeRun(RunDetector& d, std::vector<Event>& out) {
    if (d.open && d.length >= std::max<int32_t>(d.minFrames, 1)) {
        out.push_back(d.event);
    }
    d.open = false;
}

// Brightness flicker: swings of the printed exposure between consecutive frames, grouped while each
// lies within the gap of the one before; a group that changes direction often enough is an event.
// A black frame or a gap in the frame numbers ends the group.
void EventTracker::closeFlicker(std::vector<Event>& out) {
    if (flicker_.open && flicker_.reversals >= options_.flickerReversals) {
        out.push_back(Event{"flicker", flicker_.firstSwing, flicker_.lastSwing, flicker_.peak});
    }
    flicker_.open = false;
}

void EventTracker::trackFlicker(const Row& row, bool consecutive, std::vector<Event>& out) {
    // A black frame is the blackout detector's: the jumps into and out of it are no flicker.
    if (!consecutive || isBlack(row) || isBlack(previous_)) {
        closeFlicker(out);
        return;
    }
    const double swing = printedValue(row, COL_EXPOSURE) - printedValue(previous_, COL_EXPOSURE);
    if (std::fabs(swing) >= options_.flickerSwing) {
        const double sign = swing > 0 ? 1.0 : -1.0;
        if (flicker_.open && static_cast<int64_t>(row.frame) - flicker_.lastSwing <= options_.flickerGap) {
            if (sign != flicker_.lastSign) {
                flicker_.reversals++;
            }
        } else {
            closeFlicker(out);
            flicker_ = Flicker{true, row.frame, row.frame, sign, 0, 0.0, false};
        }
        flicker_.lastSwing = row.frame;
        flicker_.lastSign = sign;
        flicker_.peak = std::max(flicker_.peak, std::fabs(swing));
        if (opened_ != nullptr && !flicker_.announced && flicker_.reversals >= options_.flickerReversals) {
            flicker_.announced = true;
            opened_->push_back(Event{"flicker", flicker_.firstSwing, flicker_.lastSwing, flicker_.peak});
        }
    }
    // No later swing can join a group once the gap has passed: it is closed now, as it would be then.
    if (flicker_.open && static_cast<int64_t>(row.frame) - flicker_.lastSwing >= options_.flickerGap) {
        closeFlicker(out);
    }
}

void EventTracker::add(const Row& row, std::vector<Event>& out, std::vector<Event>* opened) {
    opened_ = opened;
    const bool consecutive = started_ && row.frame == static_cast<int64_t>(previous_.frame) + 1;
    for (RunDetector& d : runs_) {
        const bool passes = d.pass(row, consecutive);
        if (d.open && consecutive && passes) {
            d.length++;
            d.event.last = row.frame;
            const double v = d.value(row);
            if (d.better(v, d.event.peak)) {
                d.event.peak = v;
            }
        } else {
            closeRun(d, out);
            if (!passes) {
                continue;
            }
            d.open = true;
            d.length = 1;
            d.event = Event{d.name, d.extendBack && consecutive ? previous_.frame : row.frame, row.frame, d.value(row)};
        }
        // The run is long enough to be an event from this row on.
        if (opened != nullptr && d.length == std::max<int32_t>(d.minFrames, 1)) {
            opened->push_back(d.event);
        }
    }
    if (!std::isnan(options_.flickerSwing) && started_) {
        trackFlicker(row, consecutive, out);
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

void sortEvents(std::vector<Event>& events) {
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        if (a.first != b.first) {
            return a.first < b.first;
        }
        return detectorRank(a.detector) < detectorRank(b.detector);
    });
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

std::string timecode(int64_t frame, double fps) {
    const long long ms = std::llround(static_cast<double>(frame) * 1000.0 / fps);
    const long long sign = ms < 0 ? -1 : 1;
    const long long a = ms * sign;
    char text[64];
    std::snprintf(text, sizeof text, "%s%02lld:%02lld:%02lld.%03lld", sign < 0 ? "-" : "", a / 3600000,
                  a / 60000 % 60, a / 1000 % 60, a % 1000);
    return text;
}

double eventStart(const Event& e, double fps) { return e.first / fps; }

double eventEnd(const Event& e, double fps) { return (static_cast<double>(e.last) + 1.0) / fps; }

double eventDuration(const Event& e, double fps) {
    return (static_cast<double>(e.last) - e.first + 1.0) / fps;
}
