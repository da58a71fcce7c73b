// The events' shared helpers: values as printed, the detectors' order and times of frames.
#include "report/events.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "tools/definitions.h"

namespace {

// The position in this table is the rank sortEvents uses for events that begin on the same frame,
// so moving an entry changes the listed order.
const char* const DETECTOR_ORDER[] = {"blackout", "freezing", "freeze",    "flicker",    "blockiness",
                                      "blur",     "interlace", "noise",    "block_loss", "slice"};

int detectorRank(const std::string& name) {
    for (size_t i = 0; i < std::size(DETECTOR_ORDER); i++) {
        if (name == DETECTOR_ORDER[i]) {
            return static_cast<int>(i);
        }
    }
    // A name outside the table ranks 10, after every listed detector.
    return static_cast<int>(std::size(DETECTOR_ORDER));
}

}  // namespace

std::string formatNumber(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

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
    // NaN and infinities have no printed digits to round to, so they pass through unchanged.
    if (!std::isfinite(v)) {
        return v;
    }
    char text[512];
    const int n = std::snprintf(text, sizeof text, info.logFormat, v);
    if (n < 0 || static_cast<size_t>(n) >= sizeof text) {
        return v;  // only values beyond 1e500 digits would not fit; they compare the same
    }
    // Reading the text back gives the rounded number: under a format with two decimals, 0.0349
    // becomes 0.03.
    return std::strtod(text, nullptr);
}

void sortEvents(std::vector<Event>& events) {
    // The stable sort keeps the incoming order of events that share both first frame and rank.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        if (a.first != b.first) {
            return a.first < b.first;
        }
        return detectorRank(a.detector) < detectorRank(b.detector);
    });
}

std::string timecode(int64_t frame, double fps) {
    // Rounding to whole milliseconds comes first, so the fields below need only integer division:
    // frame 90061 at 25 fps is 3602440 ms, printed as 01:00:02.440.
    const long long ms = std::llround(static_cast<double>(frame) * 1000.0 / fps);
    const long long sign = ms < 0 ? -1 : 1;
    const long long a = ms * sign;
    char text[64];
    std::snprintf(text, sizeof text, "%s%02lld:%02lld:%02lld.%03lld", sign < 0 ? "-" : "", a / 3600000,
                  a / 60000 % 60, a / 1000 % 60, a % 1000);
    return text;
}

double eventStart(const Event& e, double fps) { return e.first / fps; }

// `last` is inclusive, so an event ends where the next frame starts: frames 10 to 34 at 25 fps run
// from 0.4 s to 1.4 s and last 1 s.
double eventEnd(const Event& e, double fps) { return (static_cast<double>(e.last) + 1.0) / fps; }

double eventDuration(const Event& e, double fps) {
    return (static_cast<double>(e.last) - e.first + 1.0) / fps;
}
