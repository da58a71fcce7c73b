// Events found from rows: runs of flags, tolerant freeze, brightness flicker and thresholds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "report/events.h"

namespace {

// Rows of a steady moving picture starting at `firstFrame`: nothing here is an event by default.
std::vector<Row> steadyRows(int n, int32_t firstFrame = 0) {
    std::vector<Row> rows(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        Row& r = rows[static_cast<size_t>(i)];
        r.frame = firstFrame + i;
        // Clean values of a slow pan over a photograph, swinging a little from frame to frame.
        const double wobble = (i % 3) - 1.0;
        r.value[COL_BLOCKINESS] = 1.0 + 0.01 * wobble;
        r.value[COL_BLUR] = 3.7 + wobble;
        r.value[COL_TEMPORAL_ACT] = i == 0 ? 0.0 : 15.9 + 5.0 * wobble;
        r.value[COL_EXPOSURE] = 120.0 + 2.0 * wobble;
        r.extra[EXTRA_MEAN_LUMA] = 100.0 + wobble;
        r.value[COL_INTERLACE] = 0.007;
        r.value[COL_NOISE] = 1.2;
        r.value[COL_BLOCK_LOSS] = 0.0;
        r.value[COL_SLICE] = 14.0;
        r.value[COL_FLICKERING] = -1.0;
    }
    return rows;
}

// Options with every tolerant detector off, so a test sees only what it switches on.
EventOptions allOff() {
    EventOptions o = defaultEventOptions();
    const double off = std::nan("");
    o.freezeTolerance = off;
    o.flickerSwing = off;
    o.blockinessBelow = off;
    o.blurAbove = off;
    o.interlaceAbove = off;
    o.noiseAbove = off;
    o.blockLossAbove = off;
    o.sliceAbove = off;
    // Fixed thresholds alone, on the frames they pass, as the first detectors had them.
    o.flickerMeanSwing = off;
    o.baselineFrames = 0;
    o.eventGap = 0;
    return o;
}

struct Span {
    std::string detector;
    int32_t first;
    int32_t last;
    bool operator==(const Span&) const = default;
};

std::vector<Span> spans(const std::vector<Event>& events) {
    std::vector<Span> out;
    for (const Event& e : events) {
        out.push_back({e.detector, e.first, e.last});
    }
    return out;
}

void PrintTo(const Span& s, std::ostream* os) { *os << s.detector << "[" << s.first << ".." << s.last << "]"; }

TEST(Timecode, FrameIndexOverFpsToTheNearestMillisecond) {
    struct Case {
        int64_t frame;
        double fps;
        const char* text;
    };
    const Case cases[] = {
        {0, 25.0, "00:00:00.000"},          {1, 25.0, "00:00:00.040"},     {25, 25.0, "00:00:01.000"},
        {1, 30.0, "00:00:00.033"},          {2, 30.0, "00:00:00.067"},     {2997, 29.97, "00:01:40.000"},
        {270000, 25.0, "03:00:00.000"},     {1499, 25.0, "00:00:59.960"},  {9000000, 25.0, "100:00:00.000"},
        {3, 0.5, "00:00:06.000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        EXPECT_EQ(timecode(c.frame, c.fps), c.text);
    }
    const Event e{"blackout", 50, 74, std::nan("")};
    EXPECT_DOUBLE_EQ(eventStart(e, 25.0), 2.0);
    EXPECT_DOUBLE_EQ(eventEnd(e, 25.0), 3.0);
    EXPECT_DOUBLE_EQ(eventDuration(e, 25.0), 1.0);
}

TEST(Events, BlackoutAndFreezingRunsFollowTheFlagsWithInputFrameNumbers) {
    std::vector<Row> rows = steadyRows(12, 100);
    for (int i : {3, 4, 5, 9}) {
        rows[static_cast<size_t>(i)].value[COL_BLACKOUT] = 1;
    }
    for (int i : {6, 7, 11}) {
        rows[static_cast<size_t>(i)].value[COL_FREEZING] = 1;
    }
    const std::vector<Span> expected = {
        {"blackout", 103, 105}, {"freezing", 106, 107}, {"blackout", 109, 109}, {"freezing", 111, 111}};
    EXPECT_EQ(spans(findEvents(rows, allOff())), expected);
}

TEST(Events, ToleratedFreezeCoversTheRepeatedFrameAndIgnoresTheFirstAndBlackFrames) {
    EventOptions o = allOff();
    o.freezeTolerance = 0.5;
    o.freezeFrames = 1;
    std::vector<Row> rows = steadyRows(20);
    // Frames 4..6 repeat frame 3 with coding noise; frame 10 repeats frame 9 once; frames 14..16 are
    // black (flat, so their difference is 0 too) and belong to the blackout detector.
    for (int i : {4, 5, 6, 10, 14, 15, 16}) {
        rows[static_cast<size_t>(i)].value[COL_TEMPORAL_ACT] = 0.3;
    }
    for (int i : {14, 15, 16}) {
        rows[static_cast<size_t>(i)].value[COL_BLACKOUT] = 1;
    }
    rows[5].value[COL_TEMPORAL_ACT] = 0.499994;  // prints as 0.49999: still below
    const std::vector<Span> expected = {{"freeze", 3, 6}, {"freeze", 9, 10}, {"blackout", 14, 16}};
    const std::vector<Event> events = findEvents(rows, o);
    EXPECT_EQ(spans(events), expected);
    EXPECT_DOUBLE_EQ(events[0].peak, 0.49999);

    // At least two still frames: the single repeat is no longer an event.
    o.freezeFrames = 2;
    const std::vector<Span> stricter = {{"freeze", 3, 6}, {"blackout", 14, 16}};
    EXPECT_EQ(spans(findEvents(rows, o)), stricter);

    // A value printing as the tolerance itself is not below it.
    rows[5].value[COL_TEMPORAL_ACT] = 0.499996;
    o.freezeFrames = 1;
    const std::vector<Span> split = {{"freeze", 3, 4}, {"freeze", 5, 6}, {"freeze", 9, 10}, {"blackout", 14, 16}};
    EXPECT_EQ(spans(findEvents(rows, o)), split);
}

TEST(Events, BrightnessFlickerNeedsSwingsThatChangeDirection) {
    EventOptions o = allOff();
    o.flickerSwing = 8.0;
    o.flickerReversals = 2;
    o.flickerGap = 4;
    struct Case {
        const char* name;
        std::vector<double> exposure;  // from frame 0 on
        std::vector<Span> expected;
    };
    const Case cases[] = {
        {"square wave", {120, 120, 105, 105, 135, 135, 105, 105, 135, 135, 120, 120}, {{"flicker", 2, 10}}},
        {"cut", {120, 120, 120, 60, 60, 60, 60}, {}},
        {"fade", {120, 110, 100, 90, 80, 70, 60}, {}},
        {"flash", {120, 120, 200, 120, 120, 120}, {}},
        // A strobe: the brightness back at its level for five frames between one-frame flashes.
        {"flashes every sixth frame", {120, 200, 120, 120, 120, 120, 120, 200, 120, 120}, {{"flicker", 1, 8}}},
        {"flashes too far apart", {120, 200, 120, 120, 120, 120, 120, 120, 120, 120, 120, 200, 120}, {}},
        {"swings too small", {120, 113, 120, 113, 120, 113}, {}},
        {"swings of truncated levels", {120.1, 112.9, 120.1, 112.9, 120.1}, {{"flicker", 1, 4}}},
        {"swings too far apart", {120, 105, 105, 105, 105, 105, 130, 130, 130, 130, 130, 100}, {}},
        {"swings exactly the gap apart", {120, 135, 135, 135, 135, 120, 120, 120, 120, 135}, {{"flicker", 1, 9}}},
        {"sine", {120, 130, 136, 130, 120, 110, 104, 110, 120, 120}, {{"flicker", 1, 8}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Row> rows = steadyRows(static_cast<int>(c.exposure.size()));
        for (size_t i = 0; i < c.exposure.size(); i++) {
            rows[i].value[COL_EXPOSURE] = c.exposure[i];
        }
        EXPECT_EQ(spans(findEvents(rows, o)), c.expected);
    }
    // A black frame between jumps is a blackout, not a flicker: the jumps around it do not count.
    std::vector<Row> rows = steadyRows(8);
    const double exposure[] = {120, 135, 120, 16, 120, 135, 120, 120};
    for (size_t i = 0; i < 8; i++) {
        rows[i].value[COL_EXPOSURE] = exposure[i];
    }
    rows[3].value[COL_BLACKOUT] = 1;
    const std::vector<Span> blackOnly = {{"blackout", 3, 3}};
    EXPECT_EQ(spans(findEvents(rows, o)), blackOnly);
}

TEST(Events, ThresholdsCompareTheValuesAsPrintedAndSkipUnmeasuredAndBlackFrames) {
    EventOptions o = allOff();
    o.blockinessBelow = 0.8;
    o.blurAbove = 5.0;
    o.blockLossAbove = 2.0;
    o.thresholdFrames = 1;
    const double nan = std::nan("");
    std::vector<Row> rows = steadyRows(10);
    rows[1].value[COL_BLUR] = 5.0004;  // prints 5.000: not above
    rows[2].value[COL_BLUR] = 5.0006;  // prints 5.001
    rows[3].value[COL_BLUR] = 7.0;
    rows[5].value[COL_BLUR] = nan;
    rows[6].value[COL_BLUR] = 9.0;
    rows[6].value[COL_BLACKOUT] = 1;
    rows[1].value[COL_BLOCKINESS] = -1.0;  // not measured, though below the threshold
    rows[7].value[COL_BLOCKINESS] = 0.5;
    rows[8].value[COL_BLOCKINESS] = nan;
    rows[4].value[COL_BLOCK_LOSS] = -1.0;
    rows[9].value[COL_BLOCK_LOSS] = std::numeric_limits<double>::infinity();
    const std::vector<Span> expected = {
        {"blur", 2, 3}, {"blackout", 6, 6}, {"blockiness", 7, 7}, {"block_loss", 9, 9}};
    const std::vector<Event> events = findEvents(rows, o);
    EXPECT_EQ(spans(events), expected);
    EXPECT_DOUBLE_EQ(events[0].peak, 7.0);
    EXPECT_DOUBLE_EQ(events[2].peak, 0.5);

    o.thresholdFrames = 2;
    const std::vector<Span> longer = {{"blur", 2, 3}, {"blackout", 6, 6}};
    EXPECT_EQ(spans(findEvents(rows, o)), longer);
}

TEST(Events, AGapInTheFrameNumbersEndsARun) {
    std::vector<Row> rows = steadyRows(6);
    for (size_t i = 3; i < rows.size(); i++) {
        rows[i].frame += 10;
    }
    for (Row& r : rows) {
        r.value[COL_BLACKOUT] = 1;
    }
    const std::vector<Span> expected = {{"blackout", 0, 2}, {"blackout", 13, 15}};
    EXPECT_EQ(spans(findEvents(rows, allOff())), expected);
}

TEST(Events, DefaultsFindNothingOnASteadyPicture) {
    EXPECT_TRUE(findEvents(steadyRows(50), defaultEventOptions()).empty());
    EXPECT_TRUE(findEvents({}, defaultEventOptions()).empty());
}

// With the default settings a freeze is a sudden stop of a moving programme: a coded two-frame
// freeze is one, a repeated frame in a steady cadence is not, nor is a still shot from the start.
TEST(Events, DefaultFreezeIsAStopOfMotionNotACadenceOrAStillShot) {
    const EventOptions o = defaultEventOptions();
    std::vector<Row> rows = steadyRows(80);
    // Every third frame repeats the one before (16.7 fps played at 25), as x264 codes it.
    for (size_t i = 3; i < 40; i += 3) {
        rows[i].value[COL_TEMPORAL_ACT] = 0.02;
    }
    // Two frames repeat frame 59 after coding: well above the tolerance, far below the motion; the
    // frame after them moves by three frames' motion at once.
    rows[60].value[COL_TEMPORAL_ACT] = 0.7;
    rows[61].value[COL_TEMPORAL_ACT] = 0.4;
    rows[62].value[COL_TEMPORAL_ACT] = 40.0;
    const std::vector<Span> expected = {{"freeze", 59, 61}};
    EXPECT_EQ(spans(findEvents(rows, o)), expected);

    // A still shot of coded camera footage from the first frame on: nothing to compare it with.
    std::vector<Row> still = steadyRows(40);
    for (size_t i = 1; i < 30; i++) {
        still[i].value[COL_TEMPORAL_ACT] = 0.15 + 0.01 * static_cast<double>(i % 4);
    }
    EXPECT_TRUE(findEvents(still, o).empty());
    // Near-exact repeats are a freeze even then.
    for (size_t i = 5; i < 8; i++) {
        still[i].value[COL_TEMPORAL_ACT] = 0.01;
    }
    const std::vector<Span> repeats = {{"freeze", 4, 7}};
    EXPECT_EQ(spans(findEvents(still, o)), repeats);
}

}  // namespace

namespace {

// Rows with runs of black, frozen, blurred and flickering frames at random, and a gap in the numbers.
std::vector<Row> eventfulRows(uint32_t seed) {
    std::vector<Row> rows = steadyRows(400);
    uint32_t state = seed;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (size_t i = 0; i < rows.size(); i++) {
        Row& r = rows[i];
        if (i >= 200) {
            r.frame += 5;
        }
        const uint32_t kind = (next() % 40);
        const size_t span = 1 + next() % 6;
        for (size_t k = i; k < std::min(rows.size(), i + span); k++) {
            Row& t = rows[k];
            switch (kind) {
                case 0: t.value[COL_BLACKOUT] = 1.0; break;
                case 1: t.value[COL_TEMPORAL_ACT] = k + 1 < i + span ? 0.1 : 60.0; break;  // and its first new frame
                case 2: t.value[COL_BLUR] = 25.0; break;
                case 3:
                    t.value[COL_EXPOSURE] = (k % 2) != 0 ? 150.0 : 100.0;
                    t.extra[EXTRA_MEAN_LUMA] = (k % 2) != 0 ? 130.0 : 80.0;
                    break;
                case 4: t.value[COL_FREEZING] = 1.0; break;
                default: break;
            }
        }
    }
    return rows;
}

}  // namespace

// Fed one row at a time, the detectors give each event once no later row can change it: a run with
// the row after its last one, a flicker group once its gap has passed; together, sorted, they are
// the events of all rows.
TEST(Events, TheTrackerGivesEachEventAsItsIntervalCloses) {
    for (const uint32_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        const std::vector<Row> rows = eventfulRows(seed);
        const EventOptions o = defaultEventOptions();
        EventTracker tracker(o);
        std::vector<Event> streamed;
        std::vector<Event> opened;
        for (size_t i = 0; i < rows.size(); i++) {
            const size_t before = streamed.size();
            const size_t openedBefore = opened.size();
            tracker.add(rows[i], streamed, &opened);
            for (size_t k = openedBefore; k < opened.size(); k++) {
                // Opened as it stands at this row; a freeze confirmed by its first new frame and the frame
                // after that two rows after its last (three when a refresh came first); a Freezing run,
                // which a freeze may take over up to the row after its first, from then on, once no
                // freeze run holds it.
                if (opened[k].detector == "freezing") {
                    EXPECT_LE(opened[k].last, rows[i].frame);
                    EXPECT_LT(opened[k].first, rows[i].frame);
                } else if (opened[k].detector != "freeze" || opened[k].last == rows[i].frame) {
                    EXPECT_EQ(opened[k].last, rows[i].frame);
                } else {
                    EXPECT_TRUE(opened[k].last + 2 == rows[i].frame || opened[k].last + 3 == rows[i].frame)
                        << opened[k].last << " at " << rows[i].frame;
                }
            }
            for (size_t k = before; k < streamed.size(); k++) {
                const Event& e = streamed[k];
                // The row before this one was still inside the interval (or its flicker gap, twice as
                // long after a one-frame flash). A run in an event's gap may delay its close until the
                // run is long enough to join it.
                const int32_t slack = e.detector == "flicker" ? 2 * o.flickerGap - 1
                                                              : o.eventGap + std::max(o.thresholdFrames, o.freezeFrames) - 1;
                ASSERT_GT(i, 0u);
                EXPECT_LE(rows[i - 1].frame, e.last + slack) << e.detector << " " << e.first << "-" << e.last;
            }
        }
        EXPECT_GT(streamed.size(), 10u);  // before the end of the rows
        tracker.finish(streamed);
        std::vector<std::string> kinds;
        for (const Event& e : streamed) {
            kinds.push_back(e.detector);
        }
        for (const char* kind : {"blackout", "freeze", "blur", "flicker", "freezing"}) {
            EXPECT_NE(std::find(kinds.begin(), kinds.end(), kind), kinds.end()) << kind;
        }
        sortEvents(streamed);
        const std::vector<Event> all = findEvents(rows, o);
        EXPECT_EQ(spans(streamed), spans(all));
        // Every event was opened once, on the row that made it certain: the run's minimum length in,
        // or for flicker the swing that made its last needed reversal.
        ASSERT_EQ(opened.size(), all.size());
        sortEvents(opened);
        for (size_t k = 0; k < all.size(); k++) {
            EXPECT_EQ(opened[k].detector, all[k].detector);
            EXPECT_EQ(opened[k].first, all[k].first);
            EXPECT_LE(opened[k].last, all[k].last);
            if (all[k].detector == "blur" || all[k].detector == "blackout") {
                const int32_t length = all[k].detector == "blur" ? o.thresholdFrames : 1;
                EXPECT_EQ(opened[k].last, all[k].first + length - 1) << all[k].detector << " " << all[k].first;
            }
        }
    }
}
