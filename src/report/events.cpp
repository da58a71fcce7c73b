#include "report/events.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "tools/definitions.h"

namespace {

bool consecutive(const std::vector<Row>& rows, size_t i) { return i > 0 && rows[i].frame == rows[i - 1].frame + 1; }

bool isBlack(const Row& row) { return printedValue(row, COL_BLACKOUT) != 0.0; }

// Collects runs of consecutive rows for which `pass` holds (and the rows are consecutive frames) of at
// least `minFrames` rows. `extendBack` adds the row before the run to the interval. The peak is the
// value `better` prefers among `value` over the run.
void collectRuns(const std::vector<Row>& rows, const char* name, int32_t minFrames, bool extendBack,
                 const std::function<bool(size_t)>& pass, const std::function<double(size_t)>& value,
                 const std::function<bool(double, double)>& better, std::vector<Event>& out) {
    size_t i = 0;
    while (i < rows.size()) {
        if (!pass(i)) {
            i++;
            continue;
        }
        size_t j = i;
        double peak = value(i);
        while (j + 1 < rows.size() && consecutive(rows, j + 1) && pass(j + 1)) {
            j++;
            const double v = value(j);
            if (better(v, peak)) {
                peak = v;
            }
        }
        if (static_cast<int64_t>(j - i + 1) >= std::max<int32_t>(minFrames, 1)) {
            Event e;
            e.detector = name;
            e.first = (extendBack && consecutive(rows, i)) ? rows[i - 1].frame : rows[i].frame;
            e.last = rows[j].frame;
            e.peak = peak;
            out.push_back(e);
        }
        i = j + 1;
    }
}

// Brightness flicker: swings of the printed exposure between consecutive frames, grouped while each
// lies within the gap of the one before; a group that changes direction often enough is an event.
// A black frame or a gap in the frame numbers ends the group.
void findFlicker(const std::vector<Row>& rows, const EventOptions& o, std::vector<Event>& out) {
    struct Group {
        size_t firstSwing = 0;
        size_t lastSwing = 0;
        double lastSign = 0.0;
        int32_t reversals = 0;
        double peak = 0.0;
    };
    bool open = false;
    Group g;
    auto close = [&]() {
        if (open && g.reversals >= o.flickerReversals) {
            out.push_back(Event{"flicker", rows[g.firstSwing].frame, rows[g.lastSwing].frame, g.peak});
        }
        open = false;
    };
    for (size_t i = 1; i < rows.size(); i++) {
        // A black frame is the blackout detector's: the jumps into and out of it are no flicker.
        if (!consecutive(rows, i) || isBlack(rows[i]) || isBlack(rows[i - 1])) {
            close();
            continue;
        }
        const double swing = printedValue(rows[i], COL_EXPOSURE) - printedValue(rows[i - 1], COL_EXPOSURE);
        if (!(std::fabs(swing) >= o.flickerSwing)) {
            continue;
        }
        const double sign = swing > 0 ? 1.0 : -1.0;
        if (open && static_cast<int64_t>(rows[i].frame) - rows[g.lastSwing].frame <= o.flickerGap) {
            if (sign != g.lastSign) {
                g.reversals++;
            }
        } else {
            close();
            open = true;
            g = Group{i, i, sign, 0, 0.0};
        }
        g.lastSwing = i;
        g.lastSign = sign;
        g.peak = std::max(g.peak, std::fabs(swing));
    }
    close();
}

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

std::vector<Event> findEvents(const std::vector<Row>& rows, const EventOptions& o) {
    std::vector<Event> events;
    const auto nan = [](size_t) { return std::nan(""); };
    const auto never = [](double, double) { return false; };
    collectRuns(rows, "blackout", 1, false, [&](size_t i) { return isBlack(rows[i]); }, nan, never, events);
    collectRuns(
        rows, "freezing", 1, false, [&](size_t i) { return printedValue(rows[i], COL_FREEZING) != 0.0; }, nan, never,
        events);
    if (!std::isnan(o.freezeTolerance)) {
        // The first analysed frame has no previous frame: its TemporalAct of 0 says nothing.
        const auto still = [&](size_t i) {
            return consecutive(rows, i) && !isBlack(rows[i]) &&
                   printedValue(rows[i], COL_TEMPORAL_ACT) < o.freezeTolerance;
        };
        collectRuns(
            rows, "freeze", o.freezeFrames, true, still,
            [&](size_t i) { return printedValue(rows[i], COL_TEMPORAL_ACT); },
            [](double v, double peak) { return v > peak; }, events);
    }
    if (!std::isnan(o.flickerSwing)) {
        findFlicker(rows, o, events);
    }
    for (const ThresholdDetector& t : THRESHOLDS) {
        const double threshold = o.*t.threshold;
        if (std::isnan(threshold)) {
            continue;
        }
        // -1 marks a frame the indicator does not measure; NaN never passes a comparison.
        const auto passes = [&](size_t i) {
            const double v = printedValue(rows[i], t.column);
            if (v == -1.0 || isBlack(rows[i])) {
                return false;
            }
            return t.below ? v < threshold : v > threshold;
        };
        collectRuns(
            rows, t.name, o.thresholdFrames, false, passes, [&](size_t i) { return printedValue(rows[i], t.column); },
            [&](double v, double peak) { return t.below ? v < peak : v > peak; }, events);
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        if (a.first != b.first) {
            return a.first < b.first;
        }
        return detectorRank(a.detector) < detectorRank(b.detector);
    });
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
