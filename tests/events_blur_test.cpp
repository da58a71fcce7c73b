// Blur's step rule: a weak blur told from the programme's own changes of sharpness by how it starts
// (within a frame, detail lost with it, the frames changing less) and by its end (the picture comes back).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "report/events.h"
#include "support/eventRows.h"

namespace {

// Coded footage whose detail (SpatialAct) sits at 40, wobbling a little.
std::vector<Row> withDetail(int n = 120) {
    std::vector<Row> rows = footage(n);
    for (Row& r : rows) {
        r.value[COL_SPATIAL_ACTIVITY] = 40.0 + 0.5 * ((r.frame % 3) - 1.0);
    }
    return rows;
}

// A weak blur: Blur up by 30% (short of the rolling baseline's 50%), detail down by 15%, the frames
// after the first changing less.
void weakBlur(Row& r) {
    r.value[COL_BLUR] = 6.5;
    r.value[COL_SPATIAL_ACTIVITY] = 34.0;
    r.value[COL_TEMPORAL_ACT] = 6.0;
}

// Each case's changes to the footage and the events expected from them.
struct Case {
    const char* name;
    std::function<void(std::vector<Row>&)> change;
    std::vector<Span> expected;
};

void expectEvents(const std::vector<Case>& cases, int n = 120) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Row> rows = withDetail(n);
        c.change(rows);
        EXPECT_EQ(spans(findEvents(rows, defaultEventOptions())), c.expected);
    }
}

}  // namespace

TEST(EventBlurSteps, AWeakSectionIsToldFromTheProgrammesOwnChanges) {
    const std::vector<Case> cases = {
        {"a weak section that ends", [](auto& r) { set(r, 40, 47, weakBlur); }, {{"blur", 40, 47}}},
        {"its first frame differing from the sharp one before", [](auto& r) {
             set(r, 40, 47, weakBlur);
             r[40].value[COL_TEMPORAL_ACT] = 25.0;
         }, {{"blur", 40, 47}}},
        {"a still shot, its frames differing by the coder's noise", [](auto& r) {
             set(r, 1, 119, [](Row& x) { x.value[COL_TEMPORAL_ACT] = 0.2; });
             set(r, 40, 47, weakBlur);
             set(r, 40, 47, [](Row& x) { x.value[COL_TEMPORAL_ACT] = 0.6; });
         }, {{"blur", 40, 47}}},
        {"back on the last row", [](auto& r) { set(r, 111, 118, weakBlur); }, {{"blur", 111, 118}}},
        {"a cut to a softer, slower shot and back", [](auto& r) {
             set(r, 40, 47, weakBlur);
             r[40].value[COL_TEMPORAL_ACT] = 60.0;
             r[48].value[COL_TEMPORAL_ACT] = 60.0;
         }, {}},
        {"the picture never comes back", [](auto& r) { set(r, 40, 119, weakBlur); }, {}},
        {"too short", [](auto& r) { set(r, 40, 41, weakBlur); }, {}},
        {"Blur alone, the detail as it was", [](auto& r) {
             set(r, 40, 47, weakBlur);
             set(r, 40, 47, [](Row& x) { x.value[COL_SPATIAL_ACTIVITY] = 39.0; });
         }, {}},
        // A coder's softer frames and a camera's motion blur leave the frames changing as fast.
        {"the frames changing as fast as before", [](auto& r) {
             set(r, 40, 47, weakBlur);
             set(r, 40, 47, [](Row& x) { x.value[COL_TEMPORAL_ACT] = 8.0; });
         }, {}},
        {"the block grid standing out with it (coarser coding)", [](auto& r) {
             set(r, 40, 47, weakBlur);
             set(r, 40, 47, [](Row& x) { x.extra[EXTRA_GRID_STEPS] = 1.3; });
         }, {}},
        {"a gradual drift", [](auto& r) {
             for (int i = 40; i < 120; i++) {
                 set(r, i, i, [i](Row& x) { x.value[COL_BLUR] = 5.0 + 0.02 * (i - 40); });
             }
         }, {}},
        // A light switched on: one swing of brightness, no flicker, and no impairment.
        {"just after a lone swing of brightness", [](auto& r) {
             set(r, 36, 119, [](Row& x) {
                 x.value[COL_EXPOSURE] += 12.0;
                 x.extra[EXTRA_MEAN_LUMA] += 12.0;
             });
             set(r, 40, 47, weakBlur);
         }, {{"blur", 40, 47}}},
        // A moving picture frozen on a frame that reads half a step: its copies hold nothing.
        {"a freeze after a soft frame", [](auto& r) {
             set(r, 43, 43, weakBlur);
             set(r, 44, 51, [](Row& x) {
                 x.value[COL_BLUR] = 5.8;
                 x.value[COL_SPATIAL_ACTIVITY] = 37.0;
                 x.value[COL_TEMPORAL_ACT] = x.frame == 44 ? 8.0 : 0.01;
             });
             set(r, 52, 52, weakBlur);
             r[52].value[COL_TEMPORAL_ACT] = 25.0;
         }, {{"freeze", 44, 51}}},
        {"a black frame in the reference", [](auto& r) {
             set(r, 36, 36, [](Row& x) { x.value[COL_BLACKOUT] = 1.0; });
             set(r, 40, 47, weakBlur);
         }, {{"blackout", 36, 36}}},
    };
    expectEvents(cases);
}

// A long section: the programme moves on under it (its motion, its sharpness, a cut to another shot),
// so it is judged by how it starts and by the step back, whatever the frames between read.
TEST(EventBlurSteps, ALongSectionIsJudgedByItsEnds) {
    const auto contrast = [](Row& x) { x.value[COL_CONTRAST] = 45.0; };
    // Soft from frame 40 to `last`, then back to the level before over the next 8 frames.
    const auto softThenBack = [](std::vector<Row>& r, int last) {
        set(r, 40, last, weakBlur);
        for (int i = last + 1; i <= last + 8; i++) {
            set(r, i, i, [i, last](Row& x) {
                const double t = (i - last) / 9.0;
                x.value[COL_BLUR] = 6.5 - 1.5 * t;
                x.value[COL_SPATIAL_ACTIVITY] = 34.0 + 6.0 * t;
            });
        }
    };
    const std::vector<Case> cases = {
        {"60 frames", [](auto& r) { set(r, 40, 99, weakBlur); }, {{"blur", 40, 99}}},
        {"longer than the baseline's window", [](auto& r) { set(r, 40, 170, weakBlur); }, {}},
        // A soft passage of the programme comes back over several frames.
        {"60 frames, back over 8", [&](auto& r) { softThenBack(r, 99); }, {}},
        {"40 frames, back over 8", [&](auto& r) { softThenBack(r, 79); }, {{"blur", 40, 84}}},
        {"the programme's motion picking up after its first frames", [](auto& r) {
             set(r, 40, 99, weakBlur);
             set(r, 50, 99, [](Row& x) { x.value[COL_TEMPORAL_ACT] = 14.0; });
         }, {{"blur", 40, 99}}},
        {"the motion as fast from its start", [](auto& r) {
             set(r, 40, 99, weakBlur);
             set(r, 41, 99, [](Row& x) { x.value[COL_TEMPORAL_ACT] = 14.0; });
         }, {}},
        // Softening on under the blur, the picture steps back sharper than the section's last frames
        // but not to the level before it.
        {"back by a step, not to the level before", [](auto& r) {
             for (int i = 40; i < 80; i++) {
                 set(r, i, i, [i](Row& x) {
                     weakBlur(x);
                     x.value[COL_BLUR] = 6.5 + 0.02 * (i - 40);
                     x.value[COL_SPATIAL_ACTIVITY] = 34.0 - 0.1 * (i - 40);
                 });
             }
             set(r, 80, 159, [](Row& x) {
                 x.value[COL_BLUR] = 5.7;
                 x.value[COL_SPATIAL_ACTIVITY] = 35.0;
             });
         }, {{"blur", 40, 79}}},
        {"a cut inside it to a softer shot, blurred too", [](auto& r) {
             set(r, 40, 99, weakBlur);
             set(r, 70, 99, [](Row& x) {
                 x.value[COL_BLUR] = 7.0;
                 x.value[COL_SPATIAL_ACTIVITY] = 30.0;
             });
             r[70].value[COL_TEMPORAL_ACT] = 60.0;
         }, {{"blur", 40, 99}}},
        {"ending on a cut", [](auto& r) {
             set(r, 40, 59, weakBlur);
             r[60].value[COL_TEMPORAL_ACT] = 60.0;
         }, {}},
        {"the cut coming just as it opens", [](auto& r) {
             set(r, 40, 99, weakBlur);
             r[41].value[COL_TEMPORAL_ACT] = 60.0;
         }, {}},
        // Another detector's run too short to be an event neither holds nor ends the step; its event
        // ends it.
        {"two noisy frames inside it", [](auto& r) {
             set(r, 40, 79, weakBlur);
             set(r, 60, 61, [](Row& x) { x.value[COL_NOISE] = 12.0; });
         }, {{"blur", 40, 79}}},
        {"a noise event inside it", [](auto& r) {
             set(r, 40, 79, weakBlur);
             set(r, 60, 65, [](Row& x) { x.value[COL_NOISE] = 12.0; });
         }, {{"noise", 60, 65}}},
        // Blur lowers a picture's variance, never raises it: a step with Contrast up is a cut to
        // another picture that the motion did not show.
        {"Contrast up by a tenth as it opens", [&](auto& r) {
             set(r, 0, 159, contrast);
             set(r, 40, 47, weakBlur);
             set(r, 40, 47, [](Row& x) { x.value[COL_CONTRAST] = 49.5; });
         }, {}},
        {"Contrast down by a tenth as it opens", [&](auto& r) {
             set(r, 0, 159, contrast);
             set(r, 40, 47, weakBlur);
             set(r, 40, 47, [](Row& x) { x.value[COL_CONTRAST] = 40.5; });
         }, {{"blur", 40, 47}}},
    };
    expectEvents(cases, 180);
}

// Blur takes fine detail, not light: SpatialAct falls for the picture's contrast. What blur does to the
// other measures (Noise lifted, the frames changing so little they read as repeats) does not stop a
// step, nor does a camera starting to move, which the shot detector reads as cut after cut.
TEST(EventBlurSteps, WhatBlurDoesAndWhatItDoesNot) {
    const auto contrast = [](Row& x) { x.value[COL_CONTRAST] = 45.0; };
    const std::vector<Case> cases = {
        {"the detail falling with the contrast (the light changing)", [&](auto& r) {
             set(r, 0, 119, contrast);
             set(r, 40, 47, weakBlur);
             set(r, 40, 47, [](Row& x) { x.value[COL_CONTRAST] = 38.25; });
         }, {}},
        {"a dip to dark, Contrast down by a third", [&](auto& r) {
             set(r, 0, 119, contrast);
             set(r, 40, 47, weakBlur);
             set(r, 40, 47, [](Row& x) {
                 x.value[COL_SPATIAL_ACTIVITY] = 20.0;
                 x.value[COL_CONTRAST] = 30.0;
             });
         }, {}},
        {"Noise lifted on its first frames", [](auto& r) {
             set(r, 40, 47, weakBlur);
             set(r, 40, 41, [](Row& x) { x.value[COL_NOISE] = 12.0; });
         }, {{"blur", 40, 47}}},
        {"a short freeze inside it", [](auto& r) {
             set(r, 40, 59, weakBlur);
             set(r, 50, 51, [](Row& x) { x.value[COL_TEMPORAL_ACT] = 0.01; });
         }, {{"blur", 40, 59}, {"freeze", 49, 51}}},
        // Every moving frame reads as a cut until the shot's median motion catches up.
        {"the camera starting to move before it", [](auto& r) {
             set(r, 1, 29, [](Row& x) { x.value[COL_TEMPORAL_ACT] = 0.2; });
             set(r, 30, 119, [](Row& x) { x.value[COL_TEMPORAL_ACT] = 40.0; });
             set(r, 40, 47, weakBlur);
             set(r, 40, 47, [](Row& x) { x.value[COL_TEMPORAL_ACT] = 30.0; });
         }, {{"blur", 40, 47}}},
    };
    expectEvents(cases);
}

// Blur that wipes out grain: the detail collapses for the picture's contrast while Blur, reading the
// edges left, moves either way. A fade to dark lowers detail and contrast together.
TEST(EventBlurSteps, DetailCollapsingForItsContrast) {
    const auto grain = [](Row& x) {
        x.value[COL_CONTRAST] = 40.0;
        x.value[COL_SPATIAL_ACTIVITY] = 80.0 + (x.frame % 3);
    };
    const auto wiped = [](Row& x) {
        x.value[COL_SPATIAL_ACTIVITY] = 30.0;
        x.value[COL_BLUR] = x.frame % 2 == 0 ? 4.0 : 6.5;
        x.value[COL_TEMPORAL_ACT] = 6.0;
    };
    const std::vector<Case> cases = {
        {"grain wiped out", [&](auto& r) {
             set(r, 0, 119, grain);
             set(r, 40, 59, wiped);
         }, {{"blur", 40, 59}}},
        {"a fade", [&](auto& r) {
             set(r, 0, 119, grain);
             set(r, 40, 59, wiped);
             set(r, 40, 59, [](Row& x) { x.value[COL_CONTRAST] = 15.0; });
         }, {}},
        {"Blur lower over the section", [&](auto& r) {
             set(r, 0, 119, grain);
             set(r, 40, 59, wiped);
             set(r, 40, 59, [](Row& x) { x.value[COL_BLUR] = 4.5; });
         }, {}},
    };
    expectEvents(cases);
}

// The frames after another detector's section are judged against a level it changed: neither blur
// rule opens on them (the relative rule for a second after), nor while woven fields double the
// moving edges.
TEST(EventBlurSteps, NoBlurOnOrJustAfterAnotherImpairment) {
    const auto noise = [](Row& r) { r.value[COL_NOISE] = 12.0; };
    const std::vector<Case> cases = {
        {"weak, right after noise", [&](auto& r) {
             set(r, 30, 39, noise);
             set(r, 42, 49, weakBlur);
         }, {{"noise", 30, 39}}},
        {"strong, within the noise event's gap", [&](auto& r) {
             set(r, 30, 39, noise);
             set(r, 42, 45, [](Row& x) { x.value[COL_BLUR] = 9.0; });
         }, {{"noise", 30, 39}}},
        // A coder settles for about a second after a costly section.
        {"strong, within a second after the noise", [&](auto& r) {
             set(r, 30, 39, noise);
             set(r, 55, 62, [](Row& x) { x.value[COL_BLUR] = 9.0; });
         }, {{"noise", 30, 39}}},
        {"strong, well after the noise", [&](auto& r) {
             set(r, 30, 39, noise);
             set(r, 75, 82, [](Row& x) { x.value[COL_BLUR] = 9.0; });
         }, {{"noise", 30, 39}, {"blur", 75, 82}}},
        {"weak, well after noise", [&](auto& r) {
             set(r, 30, 39, noise);
             set(r, 60, 67, weakBlur);
         }, {{"noise", 30, 39}, {"blur", 60, 67}}},
        {"during woven fields", [](auto& r) {
             set(r, 40, 49, [](Row& x) {
                 x.extra[EXTRA_FIELD_COMB] = 0.2;
                 x.value[COL_INTERLACE] = 0.3;
                 x.value[COL_BLUR] = 9.0;
             });
         }, {{"interlace", 40, 49}}},
        // Two combing frames are too short to be an interlace event: nothing to settle after.
        {"strong, after combing too short to be an event", [](auto& r) {
             set(r, 60, 61, [](Row& x) { x.extra[EXTRA_FIELD_COMB] = 0.12; });
             set(r, 70, 77, [](Row& x) { x.value[COL_BLUR] = 9.0; });
         }, {{"blur", 70, 77}}},
    };
    expectEvents(cases);
}

// A section both rules take is one event; one only the step takes is certain on the row where the
// picture comes back: reported opened then, and closed on the next row.
TEST(EventBlurSteps, OneEventKnownWhenThePictureComesBack) {
    std::vector<Row> rows = withDetail();
    set(rows, 40, 49, weakBlur);
    set(rows, 40, 49, [](Row& x) { x.value[COL_BLUR] = 9.0; });
    EXPECT_EQ(spans(findEvents(rows, defaultEventOptions())), (std::vector<Span>{{"blur", 40, 49}}));

    rows = withDetail();
    set(rows, 40, 47, weakBlur);
    EventTracker tracker(defaultEventOptions());
    std::vector<Event> closed;
    std::vector<Event> opened;
    for (const Row& r : rows) {
        tracker.add(r, closed, &opened);
        if (r.frame < 48) {
            ASSERT_TRUE(closed.empty() && opened.empty()) << "frame " << r.frame;
        } else if (r.frame == 48) {
            ASSERT_EQ(spans(opened), (std::vector<Span>{{"blur", 40, 47}}));
            EXPECT_TRUE(closed.empty());
            EXPECT_GT(opened[0].confidence, 0.0);
            EXPECT_LE(opened[0].confidence, 1.0);
            EXPECT_DOUBLE_EQ(opened[0].peak, 6.5);
        } else if (r.frame == 49) {
            ASSERT_EQ(spans(closed), spans(opened));
        }
    }
    tracker.finish(closed);
    EXPECT_EQ(closed.size(), 1u);
}

// The relative rule's event (Blur alone up by 80%, the detail as it was) is certain when the picture
// comes back, within 50 frames of its first: reported opened on the row that shows it, closed after
// the event's gap. One that lasts longer, or never ends, is a drift of the programme.
TEST(EventBlurSteps, TheRelativeRuleWaitsForThePictureToComeBack) {
    const auto blurred = [](Row& x) { x.value[COL_BLUR] = 9.0; };
    const std::vector<Case> cases = {
        {"back after 40 frames", [&](auto& r) { set(r, 40, 79, blurred); }, {{"blur", 40, 79}}},
        {"back after 60 frames", [&](auto& r) { set(r, 40, 99, blurred); }, {}},
        {"never back", [&](auto& r) { set(r, 90, 119, blurred); }, {}},
    };
    expectEvents(cases);

    std::vector<Row> rows = withDetail();
    set(rows, 40, 49, blurred);
    EventTracker tracker(defaultEventOptions());
    std::vector<Event> closed;
    std::vector<Event> opened;
    for (const Row& r : rows) {
        tracker.add(r, closed, &opened);
        if (r.frame < 50) {
            ASSERT_TRUE(opened.empty()) << "frame " << r.frame;
        } else if (r.frame == 50) {
            ASSERT_EQ(spans(opened), (std::vector<Span>{{"blur", 40, 49}}));
        }
    }
    tracker.finish(closed);
    EXPECT_EQ(spans(closed), (std::vector<Span>{{"blur", 40, 49}}));
    EXPECT_EQ(opened.size(), 1u);
}

// Short settings leave the step rule working: its longest section is never shorter than its shortest,
// and a one-frame step is judged without frames after its first.
TEST(EventBlurSteps, ShortSettingsLeaveTheRuleWorking) {
    struct Setting {
        int32_t baselineFrames;
        int32_t thresholdFrames;
        int32_t first;
        int32_t last;
    };
    for (const Setting& s : {Setting{5, 3, 40, 42}, Setting{125, 1, 40, 40}}) {
        SCOPED_TRACE(::testing::Message() << "baseline " << s.baselineFrames << ", frames " << s.thresholdFrames);
        EventOptions o = defaultEventOptions();
        o.baselineFrames = s.baselineFrames;
        o.thresholdFrames = s.thresholdFrames;
        std::vector<Row> rows = withDetail();
        set(rows, s.first, s.last, weakBlur);
        EXPECT_EQ(spansOf(findEvents(rows, o), {"blur"}), (std::vector<Span>{{"blur", s.first, s.last}}));
    }
}
