// Feeds the event detectors settings the command line accepts and rows of odd values: NaN, infinities,
// -1 (unmeasured), huge and tiny numbers, raw doubles, frame numbers that repeat or skip. The tracker
// fed row by row and findEvents must agree, and every event must be well formed:
//   - first <= last, both within the rows' frames; a finite confidence in [0, 1];
//   - the tracker's events after finish(), sorted, are findEvents' (detector, first, last);
//   - an opening is reported on a row at or after its first frame with the frame of the row or an earlier
//     one as its last, and names an event the tracker closes later (same detector and first frame,
//     no earlier last), each event once (a repeated frame number may begin two of one detector);
//   - an event closed by a row was reported opened on that row or before; only those closed by
//     finish() may close unannounced (confirmed by the end of the rows alone).
//
// Input: 26 bytes of settings (see decodeOptions), 4 bytes of start frame, then records of rows. A record
// is a control byte (bits 0-2: the step to the next frame number, bits 3-7: how many rows it emits)
// and a count byte of changes, each a target (a column, an extra measure or the kept mask) and a value
// code. Changes hold until changed again; untouched columns follow a clean, slightly wobbling programme.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/row.h"
#include "report/events.h"

namespace {

void check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    double raw() {
        uint64_t bits = 0;
        for (int i = 0; i < 8; i++) {
            bits = bits << 8 | byte();
        }
        double v = 0.0;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    uint32_t word() {
        uint32_t w = 0;
        for (int i = 0; i < 4; i++) {
            w = w << 8 | byte();
        }
        return w;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// Settings as plain decimals may give them: signed, finite, from tiny to huge.
constexpr double SETTINGS[] = {0.0,  0.001, 0.01, 0.03, 0.04, 0.1,   0.15,   0.25,  0.3,    0.5,   1.0,    2.0,
                               3.0,  4.0,   6.0,  8.0,  12.0, 20.0,  50.0,   255.0, 1000.0, 1e300, -0.001, -1.0,
                               -4.0, -20.0, -1e300};
// Values a row may hold: the detectors' levels and both sides of them, unmeasured, non-finite, extremes.
constexpr double VALUES[] = {NOT_A_NUMBER, INF,   -INF, -1.0, -0.0, 0.0,  1.0,   0.001, 0.01, 0.03,  0.04,
                             0.05,         0.1,   0.12, 0.15, 0.2,  0.25, 0.3,   0.5,   0.6,  0.9,   2.0,
                             3.0,          5.0,   8.0,  10.0, 15.9, 20.0, 25.0,  40.0,  60.0, 100.0, 130.0,
                             150.0,        255.0, 1e6,  1e300, -1e300, std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::max()};
constexpr size_t VALUE_COUNT = std::size(VALUES);

double setting(uint8_t code, double fallback) {
    if (code < 96) {
        return fallback;
    }
    if (code < 128) {
        return NOT_A_NUMBER;  // "off"
    }
    return SETTINGS[(code - 128) % std::size(SETTINGS)];
}

int32_t frames(uint8_t code, int32_t least, int32_t fallback) {
    constexpr int32_t COUNTS[] = {0, 1, 2, 3, 4, 5, 6, 8, 10, 16, 30, 125, 3000, 3600000};
    if (code < 96) {
        return fallback;
    }
    return std::max(least, COUNTS[(code - 96) % std::size(COUNTS)]);
}

EventOptions decodeOptions(Input& in) {
    EventOptions o = defaultEventOptions();
    o.freezeTolerance = setting(in.byte(), o.freezeTolerance);
    o.freezeRatio = setting(in.byte(), o.freezeRatio);
    o.flickerSwing = setting(in.byte(), o.flickerSwing);
    o.flickerMeanSwing = setting(in.byte(), o.flickerMeanSwing);
    o.blockinessBelow = setting(in.byte(), o.blockinessBelow);
    o.blurAbove = setting(in.byte(), o.blurAbove);
    o.interlaceAbove = setting(in.byte(), o.interlaceAbove);
    o.noiseAbove = setting(in.byte(), o.noiseAbove);
    o.blockLossAbove = setting(in.byte(), o.blockLossAbove);
    o.sliceAbove = setting(in.byte(), o.sliceAbove);
    const double margin = setting(in.byte(), o.baselineMargin);
    if (margin >= 0.0) {  // 0 or more, never off
        o.baselineMargin = margin;
    }
    o.freezeFrames = frames(in.byte(), 1, o.freezeFrames);
    o.flickerReversals = frames(in.byte(), 1, o.flickerReversals);
    o.flickerGap = frames(in.byte(), 1, o.flickerGap);
    o.thresholdFrames = frames(in.byte(), 1, o.thresholdFrames);
    o.eventGap = frames(in.byte(), 0, o.eventGap);
    o.baselineFrames = std::min(frames(in.byte(), 0, o.baselineFrames), 3000);
    for (int i = 0; i < 9; i++) {  // room for later settings
        (void)in.byte();
    }
    return o;
}

// A clean programme's row at index i, as the tests' steady rows.
Row steadyRow(int64_t i) {
    Row r;
    const double wobble = static_cast<double>(i % 3) - 1.0;
    r.value[COL_BLOCKINESS] = 1.0 + 0.01 * wobble;
    r.value[COL_BLUR] = 3.7 + wobble;
    r.value[COL_TEMPORAL_ACT] = i == 0 ? 0.0 : 15.9 + 5.0 * wobble;
    r.value[COL_EXPOSURE] = 120.0 + 2.0 * wobble;
    r.extra[EXTRA_MEAN_LUMA] = 100.0 + wobble;
    r.extra[EXTRA_FIELD_COMB] = 0.01;
    r.extra[EXTRA_GRID_STEPS] = 1.0;
    r.value[COL_INTERLACE] = 0.007;
    r.value[COL_NOISE] = 1.2;
    r.value[COL_SLICE] = 14.0;
    r.value[COL_FLICKERING] = -1.0;
    return r;
}

constexpr size_t TARGETS = size_t{COLUMN_COUNT} + size_t{EXTRA_COUNT} + 1;  // the columns, the extras, the kept mask
constexpr size_t MAX_ROWS = 6000;

std::vector<Row> decodeRows(Input& in) {
    const uint32_t start = in.word();
    int64_t frame = start % 4 == 0 ? 0 : start % 4 == 1 ? 1000 : start % 4 == 2 ? INT32_MAX - 4000 : start >> 2;
    std::vector<Row> rows;
    bool held[TARGETS] = {};
    double value[TARGETS] = {};
    uint16_t kept = 0;
    while (!in.empty() && rows.size() < MAX_ROWS) {
        const uint8_t control = in.byte();
        const uint8_t changes = in.byte() % 8;
        for (uint8_t c = 0; c < changes; c++) {
            const size_t target = in.byte() % TARGETS;
            const uint8_t code = in.byte();
            if (target == TARGETS - 1) {
                kept = static_cast<uint16_t>(code << 8 | in.byte());
            } else if (code == 255) {
                held[target] = false;  // back to the clean programme
            } else {
                held[target] = true;
                value[target] = code >= 224 ? in.raw() : VALUES[code % VALUE_COUNT];
            }
        }
        const int count = 1 + (control >> 3);
        for (int n = 0; n < count && rows.size() < MAX_ROWS; n++) {
            if (!rows.empty()) {
                const int step = control & 7;
                frame += step < 5 ? 1 : step == 5 ? 0 : step == 6 ? 2 : 3 + in.byte();
            }
            if (frame > INT32_MAX) {
                return rows;
            }
            Row r = steadyRow(static_cast<int64_t>(rows.size()));
            r.frame = static_cast<int32_t>(frame);
            r.kept = kept;
            for (size_t t = 0; t < COLUMN_COUNT; t++) {
                if (held[t]) {
                    r.value[t] = value[t];
                }
            }
            for (size_t t = 0; t < EXTRA_COUNT; t++) {
                if (held[COLUMN_COUNT + t]) {
                    r.extra[t] = value[COLUMN_COUNT + t];
                }
            }
            rows.push_back(r);
        }
    }
    return rows;
}

using Key = std::tuple<std::string, int32_t>;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const EventOptions options = decodeOptions(in);
    const std::vector<Row> rows = decodeRows(in);
    if (rows.empty()) {
        return 0;
    }
    const int32_t lowest = rows.front().frame;
    const int32_t highest = rows.back().frame;

    EventTracker tracker(options);
    std::vector<Event> closed;
    std::vector<Event> opened;
    const bool print = std::getenv("EVENTS_FUZZ_PRINT") != nullptr;  // to read what a finding gives
    // Opened, not yet closed: the opening's last frame. A repeated frame number may begin two events of a
    // detector on one frame.
    std::multimap<Key, int32_t> announced;
    for (const Row& row : rows) {
        const size_t closedBefore = closed.size();
        const size_t openedBefore = opened.size();
        tracker.add(row, closed, &opened);
        for (size_t k = openedBefore; k < opened.size() && print; k++) {
            std::fprintf(stderr, "%d: opened %s %d-%d\n", row.frame, opened[k].detector.c_str(), opened[k].first, opened[k].last);
        }
        for (size_t k = closedBefore; k < closed.size() && print; k++) {
            std::fprintf(stderr, "%d: closed %s %d-%d\n", row.frame, closed[k].detector.c_str(), closed[k].first, closed[k].last);
        }
        for (size_t k = openedBefore; k < opened.size(); k++) {
            const Event& e = opened[k];
            check(e.first <= e.last && e.last <= row.frame && e.first >= lowest);
            announced.emplace(Key{e.detector, e.first}, e.last);
        }
        for (size_t k = closedBefore; k < closed.size(); k++) {
            const Event& e = closed[k];
            const auto it = announced.find(Key{e.detector, e.first});
            check(it != announced.end() && it->second <= e.last);
            announced.erase(it);
        }
    }
    const size_t closedByRows = closed.size();
    tracker.finish(closed);
    for (size_t k = closedByRows; k < closed.size(); k++) {
        const auto it = announced.find(Key{closed[k].detector, closed[k].first});
        if (it != announced.end()) {
            check(it->second <= closed[k].last);
            announced.erase(it);
        }
    }
    check(announced.empty());  // every opening closed

    sortEvents(closed);
    const std::vector<Event> all = findEvents(rows, options);
    check(closed.size() == all.size());
    for (size_t k = 0; k < all.size(); k++) {
        const Event& e = all[k];
        check(closed[k].detector == e.detector && closed[k].first == e.first && closed[k].last == e.last);
        check(lowest <= e.first && e.first <= e.last && e.last <= highest);
        check(std::isfinite(e.confidence) && e.confidence >= 0.0 && e.confidence <= 1.0);
        check(closed[k].confidence == e.confidence);
    }
    return 0;
}
