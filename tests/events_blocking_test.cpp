// Blockiness's step rule: a short section of blocks that a later coder smoothed, told from the
// programme's own coarser coding by its start and end within a frame and the frames on both sides.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "report/events.h"
#include "support/eventRows.h"

namespace {

// What deblocking leaves of coarse blocks: grid_steps up by a quarter, Blockiness down by a tenth,
// too little for the rolling baseline's rules.
void smoothedBlocks(Row& r) {
    r.extra[EXTRA_GRID_STEPS] = 1.25;
    r.value[COL_BLOCKINESS] = 0.85;
}

struct Case {
    const char* name;
    std::function<void(std::vector<Row>&)> change;
    std::vector<Span> expected;
};

}  // namespace

TEST(EventBlockingSteps, ASmoothedSectionIsToldFromTheProgrammesOwnCoding) {
    const std::vector<Case> cases = {
        {"a section that comes back", [](auto& r) { set(r, 40, 46, smoothedBlocks); }, {{"blockiness", 40, 46}}},
        {"back four frames before the end", [](auto& r) { set(r, 108, 115, smoothedBlocks); },
         {{"blockiness", 108, 115}}},
        {"three frames into a shot", [](auto& r) {
             r[36].value[COL_TEMPORAL_ACT] = 60.0;  // a cut: the shot's frames from the one after it
             set(r, 40, 46, smoothedBlocks);
         }, {{"blockiness", 40, 46}}},
        {"two frames into a shot", [](auto& r) {
             r[37].value[COL_TEMPORAL_ACT] = 60.0;
             set(r, 40, 46, smoothedBlocks);
         }, {}},
        {"the picture never comes back", [](auto& r) { set(r, 40, 119, smoothedBlocks); }, {}},
        {"back too close to the end", [](auto& r) { set(r, 110, 116, smoothedBlocks); }, {}},
        {"longer than a section", [](auto& r) { set(r, 40, 100, smoothedBlocks); }, {}},
        {"too short", [](auto& r) { set(r, 40, 43, smoothedBlocks); }, {}},
        {"grid steps alone", [](auto& r) {
             set(r, 40, 46, [](Row& x) { x.extra[EXTRA_GRID_STEPS] = 1.25; });
         }, {}},
        {"Blockiness alone", [](auto& r) {
             set(r, 40, 46, [](Row& x) { x.value[COL_BLOCKINESS] = 0.85; });
         }, {}},
        // The programme's own coarser coding comes and goes over several frames.
        {"rising over a frame before it", [](auto& r) {
             set(r, 39, 39, [](Row& x) {
                 x.extra[EXTRA_GRID_STEPS] = 1.07;
                 x.value[COL_BLOCKINESS] = 0.92;
             });
             set(r, 40, 46, smoothedBlocks);
         }, {}},
        {"grid steps falling back over frames after it", [](auto& r) {
             set(r, 40, 46, smoothedBlocks);
             set(r, 47, 48, [](Row& x) {
                 x.extra[EXTRA_GRID_STEPS] = 1.21;
                 x.value[COL_BLOCKINESS] = 0.94;
             });
         }, {}},
        // A source blocky before coding: its grid_steps of 3 move by a share of its own blocks.
        {"a blocky source's own change", [](auto& r) {
             set(r, 0, 119, [](Row& x) { x.extra[EXTRA_GRID_STEPS] = 3.0 + 0.01 * ((x.frame % 3) - 1.0); });
             set(r, 40, 46, [](Row& x) {
                 x.extra[EXTRA_GRID_STEPS] = 3.35;
                 x.value[COL_BLOCKINESS] = 0.85;
             });
         }, {}},
        {"blocks twice the source's own", [](auto& r) {
             set(r, 0, 119, [](Row& x) { x.extra[EXTRA_GRID_STEPS] = 1.3 + 0.01 * ((x.frame % 3) - 1.0); });
             set(r, 40, 46, [](Row& x) {
                 x.extra[EXTRA_GRID_STEPS] = 1.6;
                 x.value[COL_BLOCKINESS] = 0.85;
             });
         }, {{"blockiness", 40, 46}}},
        // Another detector's frames are no reference, nor is its recovery a step.
        {"right after noise", [](auto& r) {
             set(r, 30, 39, [](Row& x) { x.value[COL_NOISE] = 12.0; });
             set(r, 42, 48, smoothedBlocks);
         }, {{"noise", 30, 39}}},
        {"after a freeze", [](auto& r) {
             set(r, 30, 37, [](Row& x) { x.value[COL_TEMPORAL_ACT] = 0.0; });
             set(r, 38, 44, smoothedBlocks);
         }, {{"freeze", 29, 37}}},
        // One frame that barely moves is no freeze.
        {"its first frame nearly repeating the one before", [](auto& r) {
             set(r, 40, 46, smoothedBlocks);
             r[40].value[COL_TEMPORAL_ACT] = 1.0;
         }, {{"blockiness", 40, 46}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Row> rows = footage();
        c.change(rows);
        EXPECT_EQ(spans(findEvents(rows, defaultEventOptions())), c.expected);
    }
}

// A section the other rules take is theirs alone; one only the step takes is certain four frames
// after the picture comes back: reported opened then, and closed on the next row.
TEST(EventBlockingSteps, OneEventKnownOnceThePictureIsBack) {
    std::vector<Row> rows = footage();
    set(rows, 40, 46, [](Row& x) {
        x.extra[EXTRA_GRID_STEPS] = 2.5;
        x.value[COL_BLOCKINESS] = 0.85;
    });
    EXPECT_EQ(spans(findEvents(rows, defaultEventOptions())), (std::vector<Span>{{"blockiness", 40, 46}}));

    rows = footage();
    set(rows, 40, 46, smoothedBlocks);
    EventTracker tracker(defaultEventOptions());
    std::vector<Event> closed;
    std::vector<Event> opened;
    for (const Row& r : rows) {
        tracker.add(r, closed, &opened);
        if (r.frame < 50) {
            ASSERT_TRUE(closed.empty() && opened.empty()) << "frame " << r.frame;
        } else if (r.frame == 50) {
            ASSERT_EQ(spans(opened), (std::vector<Span>{{"blockiness", 40, 46}}));
            EXPECT_TRUE(closed.empty());
            EXPECT_GT(opened[0].confidence, 0.0);
            EXPECT_LE(opened[0].confidence, 1.0);
            EXPECT_DOUBLE_EQ(opened[0].peak, 0.85);
        } else if (r.frame == 51) {
            ASSERT_EQ(spans(closed), spans(opened));
        }
    }
    tracker.finish(closed);
    EXPECT_EQ(closed.size(), 1u);
}
