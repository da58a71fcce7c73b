// The blockiness detector's box of blocks (a short section cut in from a coarser coding, told by its
// steps in and out) and the blocks of a coder's refresh carried into a frozen picture's repeats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "report/events.h"
#include "support/eventRows.h"

namespace {

// Both blocking measures moving a little at once, as a section of blocks does after a later coder's
// deblocking: two thirds of the way to the level of their joint rule, too little to open it.
void blocks(Row& r) {
    r.value[COL_BLOCKINESS] = 0.83;
    r.extra[EXTRA_GRID_STEPS] = 1.22;
}

TEST(EventBlocking, BoxesOfBlocks) {
    struct Case {
        const char* name;
        std::function<void(std::vector<Row>&)> impair;
        std::vector<Span> expected;
    };
    const std::vector<Case> cases = {
        {"three frames of blocks, in and out within a frame", [](auto& r) { set(r, 40, 42, blocks); },
         {{"blockiness", 40, 42}}},
        {"twenty frames of blocks", [](auto& r) { set(r, 40, 59, blocks); }, {{"blockiness", 40, 59}}},
        // Fewer frames than a run of the detector takes are a coder's wobble.
        {"two frames of blocks", [](auto& r) { set(r, 40, 41, blocks); }, {}},
        // Longer than a fifth of the baseline, the programme's level has changed.
        {"blocks for longer than a fifth of the baseline", [](auto& r) { set(r, 40, 79, blocks); }, {}},
        {"Blockiness alone", [](auto& r) { set(r, 40, 42, [](Row& x) { x.value[COL_BLOCKINESS] = 0.83; }); }, {}},
        {"grid steps alone", [](auto& r) { set(r, 40, 42, [](Row& x) { x.extra[EXTRA_GRID_STEPS] = 1.22; }); }, {}},
        // The programme's own blocking fades out, or comes and goes with a normal frame between.
        {"blocks fading out", [](auto& r) {
             set(r, 40, 42, blocks);
             set(r, 43, 43, [](Row& x) {
                 x.value[COL_BLOCKINESS] = 0.9;
                 x.extra[EXTRA_GRID_STEPS] = 1.1;
             });
         }, {}},
        {"blocks fading in", [](auto& r) {
             set(r, 39, 39, [](Row& x) {
                 x.value[COL_BLOCKINESS] = 0.89;
                 x.extra[EXTRA_GRID_STEPS] = 1.11;
             });
             set(r, 40, 42, blocks);
         }, {}},
        {"a normal frame between blocky ones", [](auto& r) {
             set(r, 36, 38, blocks);
             set(r, 40, 42, blocks);
         }, {{"blockiness", 36, 38}}},
        // Coarse blocks flatten detail; a coder's intra frame often sharpens it.
        {"blocks with more detail", [](auto& r) {
             set(r, 0, 119, [](Row& x) { x.value[COL_SPATIAL_ACTIVITY] = 40.0; });
             set(r, 40, 42, blocks);
             set(r, 40, 42, [](Row& x) { x.value[COL_SPATIAL_ACTIVITY] = 44.0; });
         }, {}},
        {"blocks with less detail", [](auto& r) {
             set(r, 0, 119, [](Row& x) { x.value[COL_SPATIAL_ACTIVITY] = 40.0; });
             set(r, 40, 42, blocks);
             set(r, 40, 42, [](Row& x) { x.value[COL_SPATIAL_ACTIVITY] = 36.0; });
         }, {{"blockiness", 40, 42}}},
        // Rate conversion repeats single frames in a steady cadence: no freeze, the blocks still count.
        {"blocks in a source that repeats every third frame", [](auto& r) {
             set(r, 1, 119, [](Row& x) { x.value[COL_TEMPORAL_ACT] = x.frame % 3 == 0 ? 0.3 : 8.0; });
             set(r, 40, 42, blocks);
         }, {{"blockiness", 40, 42}}},
        {"blocks of a new shot", [](auto& r) {
             set(r, 40, 40, [](Row& x) { x.value[COL_TEMPORAL_ACT] = 60.0; });
             set(r, 40, 42, blocks);
         }, {}},
        {"blocks up to a cut", [](auto& r) {
             set(r, 40, 42, blocks);
             set(r, 43, 43, [](Row& x) { x.value[COL_TEMPORAL_ACT] = 60.0; });
         }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Row> rows = footage();
        c.impair(rows);
        EXPECT_EQ(spans(findEvents(rows, defaultEventOptions())), c.expected);
    }
}

// A coder's intra frame and the frame predicted from it read as blocky as a section: even with single
// frames asked for, a box takes three.
TEST(EventBlocking, ABoxTakesThreeFramesWhateverTheRun) {
    EventOptions o = defaultEventOptions();
    o.thresholdFrames = 1;
    for (int last : {41, 42}) {
        std::vector<Row> rows = footage();
        set(rows, 40, last, blocks);
        const std::vector<Span> expected =
            last == 42 ? std::vector<Span>{{"blockiness", 40, 42}} : std::vector<Span>{};
        EXPECT_EQ(spans(findEvents(rows, o)), expected) << last;
    }
}

// A box is known on the row after its last frame: reported opened there, closed on the next row.
TEST(EventBlocking, ABoxIsKnownWhenThePictureComesBack) {
    std::vector<Row> rows = footage();
    set(rows, 40, 42, blocks);
    EventTracker tracker(defaultEventOptions());
    std::vector<Event> closed;
    std::vector<Event> opened;
    for (const Row& row : rows) {
        tracker.add(row, closed, &opened);
        const std::vector<Span> none;
        const std::vector<Span> box = {{"blockiness", 40, 42}};
        EXPECT_EQ(spans(opened), row.frame < 43 ? none : box) << row.frame;
        EXPECT_EQ(spans(closed), row.frame < 44 ? none : box) << row.frame;
    }
}

// A coder's intra frame just before a coded freeze, or inside it, puts its blocks into every repeat
// after it; when the picture moves again, they go. The freeze is the event, not the blocks.
TEST(EventBlocking, ARefreshCarriedIntoAFreezeIsNoBlocking) {
    const auto frozen = [](Row& x) { x.value[COL_TEMPORAL_ACT] = 0.3; };
    const auto coarse = [](Row& x) {
        x.value[COL_BLOCKINESS] = 0.45;
        x.extra[EXTRA_GRID_STEPS] = 2.5;
    };
    struct Case {
        const char* name;
        int refresh;
        int boxed;  // last frame of the blocks, before the freeze ends at 50
    };
    for (const Case& c : {Case{"on the frame the freeze repeats", 40, 50}, Case{"inside the freeze", 44, 50},
                          Case{"a short freeze's", 40, 43}}) {
        SCOPED_TRACE(c.name);
        std::vector<Row> rows = footage();
        const int last = c.boxed;
        set(rows, 41, last, frozen);
        set(rows, last + 1, last + 1, [](Row& x) { x.value[COL_TEMPORAL_ACT] = 20.0; });
        set(rows, c.refresh, last, coarse);
        const std::vector<Span> expected = {{"freeze", 40, last}};
        EXPECT_EQ(spans(findEvents(rows, defaultEventOptions())), expected);
    }
}

// A turntable coming to rest reads as still as a coded freeze; blocks that arrive during the still
// moment, changing the picture as they do, are blocks.
TEST(EventBlocking, BlocksInAStillMomentOfTheProgramme) {
    std::vector<Row> rows = footage();
    set(rows, 32, 70, [](Row& x) { x.value[COL_TEMPORAL_ACT] = 0.4 + 0.1 * ((x.frame % 3) - 1.0); });
    set(rows, 40, 41, [](Row& x) { x.value[COL_TEMPORAL_ACT] = 3.0; });
    set(rows, 40, 58, [](Row& x) {
        x.value[COL_BLOCKINESS] = 0.45;
        x.extra[EXTRA_GRID_STEPS] = 2.5;
    });
    const std::vector<Span> expected = {{"blockiness", 40, 58}};
    EXPECT_EQ(spansOf(findEvents(rows, defaultEventOptions()), {"blockiness"}), expected);
}

// A fade of the picture from frame 36 to 60: Contrast and SpatialAct scaled by `rate` every frame (below 1
// the detail goes, above 1 it comes up), then steady.
void fade(std::vector<Row>& rows, double rate) {
    for (Row& x : rows) {
        const double k = std::pow(rate, std::clamp<int64_t>(static_cast<int64_t>(x.frame) - 35, 0, 25));
        x.value[COL_CONTRAST] = 50.0 * k;
        x.value[COL_SPATIAL_ACTIVITY] = 40.0 * k;
    }
}

// Blockiness stepping down at frame 42 and falling on to `floor` at frame 60, grid_steps rising with it,
// then back where it was (the fade ends on a cut): the coder's blocking of a fade to a flat picture, or
// blocks.
void falling(std::vector<Row>& rows, double floor) {
    set(rows, 42, 60, [floor](Row& x) {
        const double t = std::min(1.0, static_cast<double>(x.frame - 42) / 18.0);
        x.value[COL_BLOCKINESS] = 0.6 + (floor - 0.6) * t;
        x.extra[EXTRA_GRID_STEPS] = 1.8 + 3.0 * t;
    });
}

// A fade that takes detail away lowers Blockiness over frames as blocks do, and the coder codes it
// coarsely: neither the relative rules nor the fixed level make it an event. Blocks that come with the
// contrast kept, or in a fade that brings detail up (which raises Blockiness), are blocks.
TEST(EventBlocking, FadesAndBlocks) {
    struct Case {
        const char* name;
        double rate;      // of the fade (1: none)
        double contrast;  // above 0: Contrast held at this level throughout
        bool baselines;  // known (false: before the baselines have their least frames, only the fixed level)
        bool event;
    };
    for (const Case& c : {Case{"a fade to a flat picture", 0.95, 0.0, true, false},
                          Case{"the same steps with no fade", 1.0, 0.0, true, true},
                          Case{"detail falling, the contrast kept", 0.95, 50.0, true, true},
                          Case{"a fade bringing detail up", 1.05, 0.0, true, true},
                          Case{"the fixed level in a fade", 0.95, 0.0, false, false},
                          Case{"the fixed level with no fade", 1.0, 0.0, false, true}}) {
        SCOPED_TRACE(c.name);
        std::vector<Row> rows = footage();
        fade(rows, c.rate);
        if (c.contrast > 0.0) {
            set(rows, 0, 119, [&c](Row& x) { x.value[COL_CONTRAST] = c.contrast; });
        }
        falling(rows, 0.0);
        EventOptions o = defaultEventOptions();
        o.baselineMin = c.baselines ? o.baselineMin : 1000;
        const std::vector<Event> events = findEvents(rows, o);
        EXPECT_EQ(!spansOf(events, {"blockiness"}).empty(), c.event);
    }
}

}  // namespace
