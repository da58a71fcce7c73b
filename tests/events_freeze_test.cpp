// Freezes told from still moments of the programme by their shape, and black frames that coding
// left not quite flat.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "report/events.h"
#include "support/eventSpans.h"

namespace {

// The black and freeze detectors' events.
std::vector<Span> stillAndBlack(const std::vector<Event>& events) {
    return spansOf(events, {"freeze", "freezing", "blackout"});
}

// 120 rows of a fixed camera on a moving subject, coded: TemporalAct about 8, mean luma 110.
std::vector<Row> footage() {
    std::vector<Row> rows(120);
    for (int i = 0; i < 120; i++) {
        Row& r = rows[static_cast<size_t>(i)];
        const double wobble = (i % 3) - 1.0;
        r.frame = i;
        r.value[COL_BLOCKINESS] = 0.95 + 0.01 * wobble;
        r.value[COL_SPATIAL_ACTIVITY] = 50.0 + wobble;
        r.value[COL_BLUR] = 5.0 + 0.1 * wobble;
        r.value[COL_TEMPORAL_ACT] = i == 0 ? 0.0 : 8.0 + wobble;
        r.value[COL_EXPOSURE] = 130.0 + wobble;
        r.value[COL_INTERLACE] = 0.004;
        r.value[COL_NOISE] = 1.0 + 0.05 * wobble;
        r.value[COL_FLICKERING] = -1.0;
        r.extra[EXTRA_MEAN_LUMA] = 110.0 + 0.1 * wobble;
        r.extra[EXTRA_GRID_STEPS] = 1.0 + 0.01 * wobble;
    }
    return rows;
}

// TemporalAct from frame `first` on, one value a frame.
void motion(std::vector<Row>& rows, int first, const std::vector<double>& values) {
    for (size_t k = 0; k < values.size(); k++) {
        rows[static_cast<size_t>(first) + k].value[COL_TEMPORAL_ACT] = values[k];
    }
}

void still(std::vector<Row>& rows, int first, int last, double v = 0.4) {
    for (int i = first; i <= last; i++) {
        rows[static_cast<size_t>(i)].value[COL_TEMPORAL_ACT] = v;
    }
}

// Animation on twos from frame 1: a new drawing on every other frame (TemporalAct 8), the frames
// between repeating it as coded (0.4); the drawing of `from - 1` is held through `to`, the next
// drawings alternating from there on.
void onTwos(std::vector<Row>& rows, int from, int to) {
    for (int i = 1; i < static_cast<int>(rows.size()); i++) {
        const bool drawn = i < from ? (i - from) % 2 != 0 : i > to && (i - to) % 2 == 1;
        rows[static_cast<size_t>(i)].value[COL_TEMPORAL_ACT] = drawn ? 8.0 : 0.4;
    }
}

// Black frames from `first` to `last` as coding leaves them: mean luma 16, nearly flat; `column`:
// what the Blackout column reads.
void black(std::vector<Row>& rows, int first, int last, double column) {
    for (int i = first; i <= last; i++) {
        Row& r = rows[static_cast<size_t>(i)];
        r.value[COL_BLACKOUT] = column;
        r.value[COL_SPATIAL_ACTIVITY] = 0.9;
        r.value[COL_TEMPORAL_ACT] = i == first ? 100.0 : 0.0;
        r.value[COL_EXPOSURE] = 16.0;
        r.extra[EXTRA_MEAN_LUMA] = 16.0;
    }
    rows[static_cast<size_t>(last) + 1].value[COL_TEMPORAL_ACT] = 100.0;
}

TEST(EventFreeze, TheShapeTellsAFreezeFromAStillMoment) {
    struct Case {
        const char* name;
        std::function<void(std::vector<Row>&)> change;
        std::vector<Span> expected;
    };
    const std::vector<Case> cases = {
        {"motion stops at once and the first new frame jumps", [](auto& r) {
             still(r, 40, 45);
             motion(r, 46, {20.0});
         }, {{"freeze", 39, 45}}},
        {"two frozen frames", [](auto& r) {
             motion(r, 40, {0.7, 0.4, 14.0});
         }, {{"freeze", 39, 41}}},
        {"a subject slowing to rest and moving off again", [](auto& r) {
             motion(r, 36, {6.0, 4.0, 1.5});
             still(r, 39, 50);
             motion(r, 51, {1.5, 3.0, 5.0, 7.0});
         }, {}},
        // A turntable stops within a frame and starts slowly: no jump at its end.
        {"a stop at once, moving off slowly", [](auto& r) {
             still(r, 40, 50);
             motion(r, 51, {2.5, 4.0, 6.0});
         }, {}},
        // A small subject moving more than its size a frame changes as many pixels over several frames
        // as over one: motion that stops and comes back at once, at its speed, is a freeze.
        {"a stop at once, moving off at once", [](auto& r) {
             still(r, 40, 50);
             motion(r, 51, {7.0, 9.0});
         }, {{"freeze", 39, 50}}},
        // The first moving frame is closer to normal now than the one after, but still gathering speed.
        {"a stop at once, moving off quickly", [](auto& r) {
             still(r, 40, 50);
             motion(r, 51, {5.5, 9.0});
         }, {}},
        {"a fade into the same shape", [](auto& r) {
             motion(r, 37, {6.0, 4.0, 1.5});
             still(r, 40, 50);
             motion(r, 51, {7.0, 9.0});
         }, {}},
        {"exact repeats whatever their shape", [](auto& r) {
             motion(r, 36, {6.0, 4.0, 1.5});
             still(r, 39, 44, 0.01);
             motion(r, 45, {3.0, 5.0});
         }, {{"freeze", 38, 44}}},
        // A coder's intra frame re-codes the frozen picture (3 against motion of 8): the jump comes a
        // frame later. A still moment picking up speed has no such jump after its slow first frame.
        {"a refresh before the first new frame", [](auto& r) {
             still(r, 40, 45);
             motion(r, 46, {3.0, 20.0});
         }, {{"freeze", 39, 45}}},
        {"a slow first moving frame", [](auto& r) {
             still(r, 40, 45);
             motion(r, 46, {3.0, 6.0});
         }, {}},
        // An animation's hold moving off: the frame after the slow one reads about the motion around.
        {"a slow first moving frame, then full speed", [](auto& r) {
             still(r, 40, 45);
             motion(r, 46, {3.0, 9.0});
         }, {}},
        // A cut carries no motion of frozen frames: it confirms a freeze only after a stop within a
        // frame, not after a shot that came to rest.
        {"a freeze ended by a cut", [](auto& r) {
             still(r, 40, 45);
             motion(r, 46, {60.0});
         }, {{"freeze", 39, 45}}},
        {"a shot come to rest, cut to the next", [](auto& r) {
             motion(r, 36, {4.0, 3.0, 2.0, 1.5});
             still(r, 40, 45, 0.9);
             motion(r, 46, {60.0});
         }, {}},
        // A sudden stop read before the relative rule's baseline is known, which that rule goes on
        // with once it is.
        {"a freeze at the start, the baseline known halfway", [](auto& r) { still(r, 9, 11); motion(r, 12, {20.0}); },
         {{"freeze", 8, 11}}},
        // Before the programme's motion is known, a frame changing the picture as much as the motion
        // before the freeze ends it, as it would against the median later: two stills, not one.
        {"a change between two stills at the start", [](auto& r) {
             still(r, 2, 8, 0.01);
             motion(r, 9, {8.5});
             still(r, 10, 16, 0.01);
         }, {{"freeze", 1, 8}, {"freeze", 9, 16}}},
        // A programme slowing to rest, then standing still: the repeats are the freeze, not the slowing.
        {"repeats after the programme came to rest", [](auto& r) {
             motion(r, 36, {6.0, 4.0, 1.5});
             still(r, 39, 50, 0.6);
             still(r, 51, 55, 0.01);
             motion(r, 56, {3.0, 5.0});
         }, {{"freeze", 50, 55}}},
        // A cut to black ends a still moment as suddenly as a freeze ends.
        {"a still moment cut to black", [](auto& r) {
             still(r, 40, 50);
             black(r, 51, 55, 1.0);
         }, {{"blackout", 51, 55}}},
        // The refreshes of an MPEG-2 freeze, a fraction of the programme's motion, do not split it.
        {"a freeze with refreshes", [](auto& r) {
             still(r, 40, 70, 0.2);
             motion(r, 52, {2.4, 1.2, 0.4});
             motion(r, 64, {2.4, 1.2, 0.4});
             motion(r, 71, {30.0});
         }, {{"freeze", 39, 70}}},
        // Exact repeats on the first frozen frame raise the Freezing column before the freeze event is
        // open: it lies inside the event, one freeze.
        {"the Freezing column on a freeze's first frame", [](auto& r) {
             still(r, 40, 45, 0.3);
             still(r, 40, 40, 0.0);
             r[40].value[COL_FREEZING] = 1.0;
             motion(r, 46, {20.0});
         }, {{"freeze", 39, 45}}},
        {"a long stretch after an abrupt stop, without a jump", [](auto& r) {
             still(r, 40, 99);
             motion(r, 100, {3.0, 5.0});
         }, {{"freeze", 39, 99}}},
        {"a long stretch faded into", [](auto& r) {
             motion(r, 36, {6.0, 4.0, 1.5});
             still(r, 39, 99);
             motion(r, 100, {3.0, 5.0});
         }, {}},
        {"a freeze whose first new frame is the last row", [](auto& r) {
             still(r, 112, 118);
             motion(r, 119, {25.0});
         }, {{"freeze", 111, 118}}},
        {"a stop at the end of the input", [](auto& r) { still(r, 112, 119); }, {}},
        // Without a frame after it, a jump on the last row confirms only a run that stopped as a frozen
        // picture does: a slow shot's last frames reading a third of the motion before them do not.
        {"a slowed shot whose last row jumps", [](auto& r) {
             motion(r, 108, {5.0, 4.0, 2.0, 2.0});
             still(r, 112, 118, 0.9);
             motion(r, 119, {25.0});
         }, {}},
        // Animation on twos: every other frame holds the drawing before. A drawing held for three
        // frames is followed by the usual step; a picture held for five is more than drawings are held.
        // Camera footage whose coder moved the frame before the run twice as far as the one before it
        // (a P-frame after B-frames): no hold, the jump confirms it.
        {"a larger coded frame before two frozen frames", [](auto& r) {
             motion(r, 38, {4.0, 9.0, 0.3, 0.2, 18.0});
         }, {{"freeze", 39, 41}}},
        // A programme moving at 5 slows to 2 for two frames, barely moves for one and moves a third of
        // that on the next: a frozen picture keeps at most 0.4 of the motion before it, this one more.
        {"a slow passage whose run keeps some motion", [](auto& r) {
             for (int i = 1; i < 120; i++) {
                 r[static_cast<size_t>(i)].value[COL_TEMPORAL_ACT] = 5.0 + 0.1 * ((i % 3) - 1.0);
             }
             motion(r, 38, {2.0, 2.0, 0.3, 0.95, 4.0});
         }, {}},
        {"animation holding a drawing for three frames", [](auto& r) {
             onTwos(r, 60, 61);
         }, {}},
        {"animation held for five frames", [](auto& r) {
             onTwos(r, 60, 63);
         }, {{"freeze", 59, 63}}},
        // A still shot reads its coder's noise, a few tenths: a dip in it and a rise back are no freeze.
        {"coding noise of a still shot", [](auto& r) {
             for (int i = 1; i < 120; i++) {
                 r[static_cast<size_t>(i)].value[COL_TEMPORAL_ACT] = 0.25 + 0.05 * ((i % 3) - 1.0);
             }
             still(r, 40, 45, 0.05);
             motion(r, 46, {0.6});
         }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Row> rows = footage();
        c.change(rows);
        EXPECT_EQ(stillAndBlack(findEvents(rows, defaultEventOptions())), c.expected);
    }
}

// A freeze read against the motion of the moment: in a programme that mostly stands still (its median
// a coder's noise, which the relative rule cannot go below), or with frozen frames whose coding reads
// above the relative rule's cap. The first new frame carries the motion of the frozen frames and its
// own; a still moment of the programme ends with one frame of motion.
TEST(EventFreeze, ASuddenStopAgainstTheMotionOfTheMoment) {
    // A still scene (TemporalAct 0.25, the coder's noise) whose subject moves from frame 40 to 79.
    const auto quiet = [] {
        std::vector<Row> rows = footage();
        for (int i = 1; i < 120; i++) {
            const double wobble = (i % 3) - 1.0;
            rows[static_cast<size_t>(i)].value[COL_TEMPORAL_ACT] = i >= 40 && i < 80 ? 5.0 + 0.5 * wobble : 0.25 + 0.05 * wobble;
        }
        return rows;
    };
    struct Case {
        const char* name;
        bool moving;  // the footage moving throughout (TemporalAct 8) rather than the still scene
        std::function<void(std::vector<Row>&)> change;
        std::vector<Span> expected;
    };
    const std::vector<Case> cases = {
        {"two frozen frames in a scene that mostly stands still", false, [](auto& r) {
             motion(r, 60, {0.4, 0.45, 11.0});
         }, {{"freeze", 59, 61}}},
        {"the subject pausing for two frames", false, [](auto& r) {
             motion(r, 60, {0.4, 0.45, 5.5});
         }, {}},
        // Frames 38 and 39 read 9 and 7: the frozen frames' 2.5 is above the cap and 0.3 of the median.
        {"frozen frames that coding leaves above the cap", true, [](auto& r) {
             still(r, 40, 43, 2.5);
             motion(r, 44, {14.0});
         }, {{"freeze", 39, 43}}},
        {"the picture still again after the first new frame", true, [](auto& r) {
             still(r, 40, 43, 2.5);
             motion(r, 44, {14.0, 3.0, 3.0});
         }, {}},
        // A cut changes the picture by far more than the programme moves: the shot after it is judged
        // against that, and its end is no jump past it.
        {"a short still shot between two cuts", true, [](auto& r) {
             motion(r, 39, {60.0});
             still(r, 40, 43, 2.5);
             motion(r, 44, {50.0});
         }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Row> rows = c.moving ? footage() : quiet();
        c.change(rows);
        EXPECT_EQ(stillAndBlack(findEvents(rows, defaultEventOptions())), c.expected);
    }
}

// The jump is a change of the picture: a flicker's swings move the brightness of the whole frame
// (TemporalAct rises with the mean luma's change) and neither end nor confirm a still moment.
TEST(EventFreeze, BrightnessSwingsAreNoJump) {
    std::vector<Row> rows = footage();
    still(rows, 40, 64);
    motion(rows, 65, {2.5, 4.0, 6.0});
    for (int i = 44; i <= 56; i += 3) {
        for (int k = i; k < 120; k++) {
            rows[static_cast<size_t>(k)].extra[EXTRA_MEAN_LUMA] += (i / 3) % 2 != 0 ? 12.0 : -12.0;
            rows[static_cast<size_t>(k)].value[COL_EXPOSURE] += (i / 3) % 2 != 0 ? 12.0 : -12.0;
        }
        rows[static_cast<size_t>(i)].value[COL_TEMPORAL_ACT] = 12.01;
    }
    const std::vector<Event> events = findEvents(rows, defaultEventOptions());
    EXPECT_EQ(stillAndBlack(events), std::vector<Span>{});
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].detector, "flicker");
}

// Without a jump to confirm it yet, a freeze read against the programme's motion is told to a live
// watch once it is long; a short one once its first new frame and the frame after it are in.
TEST(EventFreeze, AWatchHearsOfALongFreezeWhileItLasts) {
    const auto openedAt = [](std::vector<Row> rows) {
        EventTracker tracker(defaultEventOptions());
        std::vector<Event> closed;
        for (const Row& r : rows) {
            std::vector<Event> opened;
            tracker.add(r, closed, &opened);
            if (!opened.empty()) {
                EXPECT_EQ(opened[0].detector, "freeze");
                return r.frame;
            }
        }
        return -1;
    };
    std::vector<Row> rows = footage();
    still(rows, 40, 110);
    EXPECT_EQ(openedAt(rows), 39 + 50);
    rows = footage();
    still(rows, 40, 45);
    motion(rows, 46, {20.0});
    EXPECT_EQ(openedAt(rows), 47);
}

// A freeze takes over the Freezing flags on its frames, so a watch hears of the freeze alone; flags of
// their own are heard of once their run can no longer be a freeze's, and close as they opened.
TEST(EventFreeze, AWatchHearsOfTheFreezingRunsThatTheFreezeLeaves) {
    const auto watch = [](const std::vector<Row>& rows, std::vector<Span>& heard) {
        EventTracker tracker(defaultEventOptions());
        std::vector<Event> closed;
        std::vector<Event> opened;
        for (const Row& r : rows) {
            tracker.add(r, closed, &opened);
        }
        tracker.finish(closed);
        sortEvents(opened);
        sortEvents(closed);
        heard = spansOf(opened);
        return stillAndBlack(closed);
    };
    const auto flag = [](std::vector<Row>& rows, int first, int last) {
        for (int i = first; i <= last; i++) {
            rows[static_cast<size_t>(i)].value[COL_FREEZING] = 1.0;
        }
    };
    std::vector<Row> rows = footage();
    still(rows, 40, 45, 0.01);
    motion(rows, 46, {20.0});
    flag(rows, 40, 45);
    std::vector<Span> heard;
    EXPECT_EQ(watch(rows, heard), (std::vector<Span>{{"freeze", 39, 45}}));
    EXPECT_EQ(heard, (std::vector<Span>{{"freeze", 39, 41}}));

    rows = footage();
    flag(rows, 40, 40);
    flag(rows, 60, 63);
    EXPECT_EQ(watch(rows, heard), (std::vector<Span>{{"freezing", 40, 40}, {"freezing", 60, 63}}));
    EXPECT_EQ(heard, (std::vector<Span>{{"freezing", 40, 40}, {"freezing", 60, 61}}));
}

// Coded noisy black whose blotches spread the block means past the Blackout column's tolerance is
// still black, and a run of its repeats is black, not a freeze; a dark frame with detail is neither.
TEST(EventFreeze, DarkFlatFramesAreBlack) {
    std::vector<Row> rows = footage();
    black(rows, 50, 57, 0.0);
    for (int i = 53; i <= 57; i++) {
        rows[static_cast<size_t>(i)].value[COL_FREEZING] = 1.0;
    }
    const std::vector<Span> expected = {{"blackout", 50, 57}};
    EXPECT_EQ(stillAndBlack(findEvents(rows, defaultEventOptions())), expected);

    rows = footage();
    for (int i = 50; i <= 57; i++) {
        rows[static_cast<size_t>(i)].extra[EXTRA_MEAN_LUMA] = 20.0;
        rows[static_cast<size_t>(i)].value[COL_SPATIAL_ACTIVITY] = 12.0;  // a night shot: dark, with detail
    }
    EXPECT_EQ(stillAndBlack(findEvents(rows, defaultEventOptions())), std::vector<Span>{});
}

}  // namespace
