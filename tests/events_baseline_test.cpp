// Detectors judged against the programme's own recent frames: the rolling baseline, hysteresis,
// merging across short gaps, the extra evidence they read and each event's confidence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "report/baseline.h"
#include "report/events.h"
#include "support/eventRows.h"

namespace {

std::function<void(Row&)> blur(double v) {
    return [v](Row& r) { r.value[COL_BLUR] = v; };
}

// The whole picture swinging by 20 levels every frame: Exposure and the mean luma together.
void flickerSwings(Row& r) {
    r.value[COL_EXPOSURE] = r.frame % 2 != 0 ? 140.0 : 120.0;
    r.extra[EXTRA_MEAN_LUMA] = r.frame % 2 != 0 ? 120.0 : 100.0;
}

TEST(EventBaseline, MedianAndMadOverTheLastValues) {
    RollingBaseline b(4);
    EXPECT_TRUE(std::isnan(b.median()));
    for (double v : {10.0, 1.0, 2.0, std::nan(""), 4.0, 3.0}) {
        b.push(v);  // NaN is skipped; 10 falls out of the window of 4
    }
    EXPECT_EQ(b.size(), 4);
    EXPECT_DOUBLE_EQ(b.median(), 2.5);  // 1 2 3 4
    EXPECT_DOUBLE_EQ(b.mad(), 1.0);     // deviations 1.5 0.5 0.5 1.5
}

// Against a sorted copy of the window, at every size up to the capacity and past it (odd and even
// counts, ties from rounded values): the same median and MAD to the bit.
TEST(EventBaseline, MedianAndMadEqualThoseOfASortedWindow) {
    const auto middle = [](std::vector<double> s) {
        std::sort(s.begin(), s.end());
        const size_t n = s.size();
        return n % 2 == 1 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2.0;
    };
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> value(-3.0, 40.0);
    RollingBaseline b(25);
    std::deque<double> window;
    for (int i = 0; i < 200; i++) {
        const double v = i % 7 == 0 ? std::round(value(gen)) : value(gen);
        b.push(v);
        window.push_back(v);
        if (window.size() > 25) {
            window.pop_front();
        }
        const std::vector<double> held(window.begin(), window.end());
        const double median = middle(held);
        std::vector<double> deviations;
        for (double x : held) {
            deviations.push_back(std::fabs(x - median));
        }
        ASSERT_EQ(b.median(), median) << "after " << i + 1 << " values";
        ASSERT_EQ(b.mad(), middle(deviations)) << "after " << i + 1 << " values";
    }
}

// Blur on footage at 5: opening level 7.5 (the 50% least departure), held down to 6.25.
TEST(EventBaseline, DeparturesHysteresisAndGaps) {
    struct Case {
        const char* name;
        std::function<void(std::vector<Row>&)> impair;
        std::vector<Span> expected;
    };
    const std::vector<Case> cases = {
        {"a section of blur", [](auto& r) { set(r, 40, 49, blur(9.0)); }, {{"blur", 40, 49}}},
        {"too small a rise", [](auto& r) { set(r, 40, 49, blur(7.0)); }, {}},
        {"held while halfway up", [](auto& r) {
             set(r, 40, 49, blur(9.0));
             set(r, 50, 54, blur(6.5));
         }, {{"blur", 40, 54}}},
        {"closed below halfway", [](auto& r) {
             set(r, 40, 49, blur(9.0));
             set(r, 50, 54, blur(6.0));
         }, {{"blur", 40, 49}}},
        {"a short gap merged", [](auto& r) {
             set(r, 40, 44, blur(9.0));
             set(r, 48, 52, blur(9.0));
         }, {{"blur", 40, 52}}},
        {"a long gap kept apart", [](auto& r) {
             set(r, 40, 44, blur(9.0));
             set(r, 52, 56, blur(9.0));
         }, {{"blur", 40, 44}, {"blur", 52, 56}}},
        {"a run too short to join", [](auto& r) {
             set(r, 40, 44, blur(9.0));
             set(r, 48, 49, blur(9.0));
         }, {{"blur", 40, 44}}},
        {"too early for a baseline", [](auto& r) { set(r, 2, 8, blur(9.0)); }, {}},
        {"a soft programme is its own normal", [](auto& r) { set(r, 0, 119, blur(15.0)); }, {}},
        {"a fixed threshold still applies", [](auto& r) { set(r, 0, 119, blur(25.0)); }, {{"blur", 0, 119}}},
        {"black frames are not judged", [](auto& r) {
             set(r, 40, 49, [](Row& x) {
                 x.value[COL_BLUR] = 1.0;
                 x.value[COL_BLACKOUT] = 1.0;
             });
         }, {{"blackout", 40, 49}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Row> rows = footage();
        c.impair(rows);
        EXPECT_EQ(spans(findEvents(rows, defaultEventOptions())), c.expected);
    }
}

// A lasting change of level never comes back: the programme's new normal, which the baseline learns,
// and no event (the fixed threshold aside).
TEST(EventBaseline, ALastingChangeBecomesTheNewNormal) {
    std::vector<Row> rows = footage(400);
    set(rows, 100, 399, blur(10.0));
    EXPECT_TRUE(findEvents(rows, defaultEventOptions()).empty());
    // Against the new level, a rise to 14 is short of the 50% the rule needs; against the old it was not.
    set(rows, 300, 309, blur(14.0));
    EXPECT_TRUE(findEvents(rows, defaultEventOptions()).empty());
    set(rows, 300, 309, blur(25.0));
    EXPECT_EQ(spans(findEvents(rows, defaultEventOptions())), (std::vector<Span>{{"blur", 300, 309}}));
}

// An impairment stays out of the baseline: a second section after a long first one is judged against
// the clean level, not against one the first section dragged halfway up.
TEST(EventBaseline, ImpairedFramesDoNotMoveTheBaseline) {
    std::vector<Row> rows = footage();
    set(rows, 30, 69, blur(9.0));
    set(rows, 80, 87, blur(9.0));
    const std::vector<Span> expected = {{"blur", 30, 69}, {"blur", 80, 87}};
    EXPECT_EQ(spans(findEvents(rows, defaultEventOptions())), expected);
}

// Each detector's own evidence, on the faults coded footage shows.
TEST(EventBaseline, DetectorsReadTheirEvidence) {
    struct Case {
        const char* name;
        std::function<void(std::vector<Row>&)> impair;
        std::vector<Span> expected;
    };
    const auto comb = [](double fieldComb, double interlace) {
        return [=](Row& r) {
            r.extra[EXTRA_FIELD_COMB] = fieldComb;
            r.value[COL_INTERLACE] = interlace;
        };
    };
    const std::vector<Case> cases = {
        {"noisy black in pieces is one event", [](auto& r) {
             for (int i = 40; i <= 60; i++) {
                 r[static_cast<size_t>(i)].value[COL_BLACKOUT] = i % 4 != 3 ? 1.0 : 0.0;
             }
         }, {{"blackout", 40, 60}}},
        // Its first new frame jumps by the motion of the frozen frames.
        {"a coded freeze with refreshes is one event", [](auto& r) {
             set(r, 40, 64, [](Row& x) { x.value[COL_TEMPORAL_ACT] = 0.3; });
             set(r, 48, 48, [](Row& x) { x.value[COL_TEMPORAL_ACT] = 3.6; });
             set(r, 60, 60, [](Row& x) { x.value[COL_TEMPORAL_ACT] = 3.6; });
             set(r, 65, 65, [](Row& x) { x.value[COL_TEMPORAL_ACT] = 30.0; });
         }, {{"freeze", 39, 64}}},
        // A frame that moves as the programme does (a screencast's blink) is no refresh: two stills.
        {"a change between two stills", [](auto& r) {
             set(r, 40, 60, [](Row& x) { x.value[COL_TEMPORAL_ACT] = 0.02; });
             set(r, 50, 50, [](Row& x) { x.value[COL_TEMPORAL_ACT] = 8.5; });
         }, {{"freeze", 39, 49}, {"freeze", 50, 60}}},
        // The Freezing column's runs, broken by refreshes, lie inside the freeze event: one event.
        {"the Freezing column inside a freeze", [](auto& r) {
             set(r, 40, 55, [](Row& x) { x.value[COL_TEMPORAL_ACT] = 0.0; });
             set(r, 48, 48, [](Row& x) { x.value[COL_TEMPORAL_ACT] = 3.6; });
             set(r, 42, 47, [](Row& x) { x.value[COL_FREEZING] = 1.0; });
             set(r, 51, 55, [](Row& x) { x.value[COL_FREEZING] = 1.0; });
         }, {{"freeze", 39, 55}}},
        {"a freeze read above the tolerance on a busy programme", [](auto& r) {
             set(r, 40, 41, [](Row& x) { x.value[COL_TEMPORAL_ACT] = 0.7; });
             set(r, 42, 42, [](Row& x) { x.value[COL_TEMPORAL_ACT] = 20.0; });
         }, {{"freeze", 39, 41}}},
        {"glints move Exposure, not the mean", [](auto& r) {
             for (int i = 40; i <= 60; i++) {
                 r[static_cast<size_t>(i)].value[COL_EXPOSURE] = i % 2 != 0 ? 160.0 : 130.0;
                 r[static_cast<size_t>(i)].extra[EXTRA_MEAN_LUMA] = i % 2 != 0 ? 111.5 : 110.0;
             }
         }, {}},
        {"flicker moves the mean", [](auto& r) { set(r, 40, 60, flickerSwings); },
         {{"flicker", 40, 61}}},  // the swing back to normal on 61 ends it
        // Exposure averages the darkest and brightest blocks: with the highlights clipped at white only
        // the dark end moves, a little less than half the mean's swing after coding.
        {"flicker with the highlights clipped", [](auto& r) {
             for (int i = 40; i <= 60; i++) {
                 r[static_cast<size_t>(i)].value[COL_EXPOSURE] = i % 2 != 0 ? 139.6 : 130.0;
                 r[static_cast<size_t>(i)].extra[EXTRA_MEAN_LUMA] = i % 2 != 0 ? 130.0 : 110.0;
             }
         }, {{"flicker", 41, 60}}},
        {"the mean swinging with Exposure nearly still", [](auto& r) {
             for (int i = 40; i <= 60; i++) {
                 r[static_cast<size_t>(i)].value[COL_EXPOSURE] = i % 2 != 0 ? 136.0 : 130.0;
                 r[static_cast<size_t>(i)].extra[EXTRA_MEAN_LUMA] = i % 2 != 0 ? 130.0 : 110.0;
             }
         }, {}},
        {"combing where only part of the picture moves", [=](auto& r) { set(r, 40, 49, comb(0.2, 0.012)); },
         {{"interlace", 40, 49}}},
        // Coarse coding softens the comb below what Interlace sees; the moving samples still comb.
        {"combing of the moving samples, Interlace at its level", [=](auto& r) { set(r, 40, 49, comb(0.2, 0.004)); },
         {{"interlace", 40, 49}}},
        // Coded flashes of screen content raise Interlace past its threshold with nothing moving combed.
        {"Interlace past its threshold, hardly a moving sample combed", [=](auto& r) { set(r, 40, 49, comb(0.002, 0.2)); },
         {}},
        {"Interlace past its threshold, a hundredth of the moving samples combed", [=](auto& r) {
             set(r, 0, 119, comb(0.01, 0.004));
             set(r, 40, 49, comb(0.01, 0.2));
         }, {{"interlace", 40, 49}}},
        {"Interlace past its threshold, nothing moving", [=](auto& r) { set(r, 40, 49, comb(std::nan(""), 0.2)); },
         {}},
        // Woven fields of a fixed camera with a small moving subject comb a few per cent of the moving
        // samples.
        {"subtle combing in the moving samples", [=](auto& r) { set(r, 40, 49, comb(0.02, 0.004)); },
         {{"interlace", 40, 49}}},
        {"too little combing in the moving samples", [=](auto& r) { set(r, 40, 49, comb(0.005, 0.012)); }, {}},
        // A still shot gives no baseline: combing past the fixed level is judged without one, less is not.
        {"combing after a still shot", [=](auto& r) {
             set(r, 0, 39, comb(std::nan(""), 0.004));
             set(r, 40, 49, comb(0.2, 0.004));
         }, {{"interlace", 40, 49}}},
        {"weak combing after a still shot", [=](auto& r) {
             set(r, 0, 39, comb(std::nan(""), 0.004));
             set(r, 40, 49, comb(0.03, 0.004));
         }, {}},
        // A cut inside woven fields already reported is no new shot combing by itself: one event.
        {"woven fields across a cut", [=](auto& r) {
             set(r, 40, 55, comb(0.2, 0.004));
             set(r, 46, 46, [](Row& x) { x.value[COL_TEMPORAL_ACT] = 60.0; });
         }, {{"interlace", 40, 55}}},
        // Noise and coarse blocks comb the moving blocks too: their detectors' events, not interlace.
        {"noise combs the moving blocks", [=](auto& r) {
             set(r, 40, 49, comb(0.05, 0.02));
             set(r, 40, 49, [](Row& x) { x.value[COL_NOISE] = 6.0; });
         }, {{"noise", 40, 49}}},
        // Noise too weak for an event of its own, Noise halfway to one: the samples it moves comb.
        {"weak noise combs the moving samples", [=](auto& r) {
             set(r, 40, 49, comb(0.05, 0.004));
             set(r, 40, 49, [](Row& x) { x.value[COL_NOISE] = 3.0; });
         }, {}},
        // Brightness swings move every sample in place, and the coder's fine detail combs with them.
        {"a flicker combs the moving samples", [=](auto& r) {
             for (int i = 40; i <= 60; i++) {
                 r[static_cast<size_t>(i)].value[COL_EXPOSURE] = i % 2 != 0 ? 140.0 : 120.0;
                 r[static_cast<size_t>(i)].extra[EXTRA_MEAN_LUMA] = i % 2 != 0 ? 120.0 : 100.0;
             }
             set(r, 42, 49, comb(0.2, 0.004));
         }, {{"flicker", 40, 61}}},
        // A screen that blinks now and then, swinging in brightness for a while: the swings' frames
        // read the coder's fine detail, and the blinks after them are what they were before.
        {"blinks after a flicker", [=](auto& r) {
             set(r, 0, 119, comb(std::nan(""), 0.004));
             for (int i = 0; i < 40; i += 4) {
                 set(r, i, i, comb(0.03, 0.004));
             }
             set(r, 40, 79, flickerSwings);
             set(r, 40, 79, comb(0.008, 0.004));
             set(r, 90, 91, comb(0.03, 0.004));
         }, {{"flicker", 40, 80}}},
        // Woven fields of a still screen comb only the frame the picture changes on (the next one
        // catches up in both fields): each such frame is an event by itself.
        {"woven fields of a still screen", [=](auto& r) {
             set(r, 0, 119, comb(std::nan(""), 0.004));
             set(r, 46, 46, comb(0.55, 0.02));
             set(r, 47, 47, comb(0.015, 0.004));
             set(r, 54, 54, comb(0.55, 0.02));
             set(r, 55, 55, comb(0.003, 0.004));
         }, {{"interlace", 46, 46}, {"interlace", 54, 54}}},
        // Woven fields go on combing; a dissolve of screen detail combs two frames and stops.
        {"two frames combing, none after them", [=](auto& r) {
             set(r, 0, 119, comb(std::nan(""), 0.004));
             set(r, 46, 47, comb(0.09, 0.02));
             set(r, 48, 50, comb(0.005, 0.004));
         }, {}},
        {"a blink combing a tenth of the moving samples", [=](auto& r) {
             set(r, 0, 119, comb(std::nan(""), 0.004));
             set(r, 46, 46, comb(0.1, 0.02));
         }, {}},
        {"blocks comb the moving blocks", [=](auto& r) {
             set(r, 40, 49, comb(0.05, 0.02));
             set(r, 40, 49, [](Row& x) { x.extra[EXTRA_GRID_STEPS] = 2.5; });
         }, {{"blockiness", 40, 49}}},
        // A source filmed interlaced combs a little all along; a shot of it that combs more from its cut
        // on, with a few still frames, is its own normal. Once it has read normal for longer than the
        // event gap, woven fields are judged again.
        {"a shot that combs from its cut on", [=](auto& r) {
             set(r, 0, 119, comb(0.012, 0.004));
             set(r, 40, 40, [](Row& x) { x.value[COL_TEMPORAL_ACT] = 60.0; });
             set(r, 40, 79, comb(0.04, 0.012));
             set(r, 60, 64, comb(0.0, 0.004));
             set(r, 100, 109, comb(0.04, 0.012));
         }, {{"interlace", 100, 109}}},
        // A progressive programme does not turn interlaced at a cut: combing from there is woven fields.
        {"combing from a cut in a progressive programme", [=](auto& r) {
             set(r, 0, 119, comb(0.002, 0.004));
             set(r, 40, 40, [](Row& x) { x.value[COL_TEMPORAL_ACT] = 60.0; });
             set(r, 40, 59, comb(0.03, 0.012));
         }, {{"interlace", 40, 59}}},
        // Noise hides the shot's combing for a while: frames it makes unreadable are not normal ones.
        {"noise inside a shot that combs", [=](auto& r) {
             set(r, 0, 119, comb(0.012, 0.004));
             set(r, 40, 40, [](Row& x) { x.value[COL_TEMPORAL_ACT] = 60.0; });
             set(r, 40, 99, comb(0.04, 0.012));
             set(r, 60, 79, comb(0.0, 0.004));
             set(r, 60, 79, [](Row& x) { x.value[COL_NOISE] = 6.0; });
         }, {{"noise", 60, 79}}},
        // A picture starting to move from rest: its first moving samples are its steepest detail, which
        // combs by its shape, less and less as more of it moves. Woven fields go on combing.
        {"a picture starting to move from rest", [=](auto& r) {
             set(r, 0, 119, comb(0.002, 0.004));
             set(r, 60, 79, comb(std::nan(""), 0.004));
             set(r, 80, 80, comb(0.036, 0.004));
             set(r, 81, 81, comb(0.018, 0.004));
             set(r, 82, 82, comb(0.013, 0.004));
         }, {}},
        {"woven fields as a picture starts to move from rest", [=](auto& r) {
             set(r, 0, 119, comb(0.002, 0.004));
             set(r, 60, 79, comb(std::nan(""), 0.004));
             set(r, 80, 99, comb(0.03, 0.004));
         }, {{"interlace", 82, 99}}},
        // A repeated frame of a cadence moves nothing: no rest, its woven neighbours comb from the first.
        {"softened combing two frames in three", [=](auto& r) {
             set(r, 0, 119, comb(0.002, 0.004));
             for (int i = 60; i <= 77; i++) {
                 set(r, i, i, comb((i - 60) % 3 != 0 ? 0.03 : std::nan(""), 0.004));
             }
         }, {{"interlace", 61, 77}}},
        // Woven fields of repeated frames: two combed frames in three.
        {"combing two frames in three", [=](auto& r) {
             for (int i = 40; i <= 57; i++) {
                 if ((i - 40) % 3 != 2) {
                     set(r, i, i, comb(0.9, 0.4));
                 }
             }
         }, {{"interlace", 40, 56}}},
        // Grainy film and murky water read Noise up to about 4.5 after coding, and the level moves with
        // the scene: a rise within that range is the programme's, one past it noise.
        {"Noise rising within the range clean footage reads", [](auto& r) {
             set(r, 40, 59, [](Row& x) { x.value[COL_NOISE] = 4.5; });
         }, {}},
        {"Noise rising past the range clean footage reads", [](auto& r) {
             set(r, 40, 59, [](Row& x) { x.value[COL_NOISE] = 5.5; });
         }, {{"noise", 40, 59}}},
        // Weaker noise, thinned out by coding: Noise well up while the still parts of the picture change
        // too. A texture the mode of block deviations jumps to leaves them still, motion leaves Noise
        // where it was, and woven fields raise both (Noise half its margin up holds their own event
        // back, as noise's combing would).
        {"weak noise changing the still parts", [](auto& r) {
             set(r, 40, 59, [](Row& x) {
                 x.value[COL_NOISE] = 2.8;
                 x.extra[EXTRA_STILL_CHANGE] = 1.6;
             });
         }, {{"noise", 40, 59}}},
        {"the still parts changing, Noise as it was", [](auto& r) {
             set(r, 40, 59, [](Row& x) { x.extra[EXTRA_STILL_CHANGE] = 6.0; });
         }, {}},
        {"Noise doubling, the still parts as still", [](auto& r) {
             set(r, 40, 59, [](Row& x) { x.value[COL_NOISE] = 3.5; });
         }, {}},
        // A coder refreshing the picture after a costly section changes both for a few frames.
        {"the still parts changing right after another detector's event", [](auto& r) {
             set(r, 30, 39, [](Row& x) { x.extra[EXTRA_GRID_STEPS] = 2.5; });
             set(r, 41, 44, [](Row& x) {
                 x.value[COL_NOISE] = 2.8;
                 x.extra[EXTRA_STILL_CHANGE] = 1.6;
             });
         }, {{"blockiness", 30, 39}}},
        // A flat frame keeps the Noise of the frame before: no evidence of its own.
        {"Noise kept on flat frames while the picture moves", [](auto& r) {
             set(r, 40, 59, [](Row& x) {
                 x.value[COL_NOISE] = 2.8;
                 x.kept = static_cast<uint16_t>(1u << COL_NOISE);
                 x.extra[EXTRA_STILL_CHANGE] = 1.6;
             });
         }, {}},
        {"woven fields raising Noise and the change of the still parts", [=](auto& r) {
             set(r, 40, 59, comb(0.2, 0.004));
             set(r, 43, 59, [](Row& x) {
                 x.value[COL_NOISE] = 2.8;
                 x.extra[EXTRA_STILL_CHANGE] = 1.6;
             });
         }, {{"interlace", 40, 42}}},
        {"noise raises Interlace alone", [=](auto& r) {
             set(r, 40, 49, comb(0.0, 0.02));
             set(r, 40, 49, [](Row& x) { x.value[COL_NOISE] = 9.0; });
         }, {{"noise", 40, 49}}},
        {"steps on the 8-pixel grid", [](auto& r) {
             set(r, 40, 49, [](Row& x) { x.extra[EXTRA_GRID_STEPS] = 2.5; });
         }, {{"blockiness", 40, 49}}},
        {"blockiness falling from its own level", [](auto& r) {
             set(r, 40, 49, [](Row& x) { x.value[COL_BLOCKINESS] = 0.45; });
         }, {{"blockiness", 40, 49}}},
        // After deblocking: a quarter down and half up, too little alone, enough together.
        {"blockiness and grid steps moving a little at once", [](auto& r) {
             set(r, 40, 49, [](Row& x) {
                 x.value[COL_BLOCKINESS] = 0.72;
                 x.extra[EXTRA_GRID_STEPS] = 1.45;
             });
         }, {{"blockiness", 40, 49}}},
        {"blockiness moving a little alone", [](auto& r) {
             set(r, 40, 49, [](Row& x) { x.value[COL_BLOCKINESS] = 0.72; });
         }, {}},
        {"grid steps moving a little alone", [](auto& r) {
             set(r, 40, 49, [](Row& x) { x.extra[EXTRA_GRID_STEPS] = 1.45; });
         }, {}},
        {"a coder's blocking for four frames", [](auto& r) {
             set(r, 40, 43, [](Row& x) { x.extra[EXTRA_GRID_STEPS] = 2.5; });
         }, {}},
        // A programme that grows blockier as its content flattens gets there over several frames.
        {"blockiness drifting down", [](auto& r) {
             set(r, 40, 119, [](Row& x) { x.value[COL_BLOCKINESS] = std::max(0.45, 0.95 - 0.06 * (x.frame - 39)); });
         }, {}},
        {"a blocky shot after a cut", [](auto& r) {
             set(r, 40, 40, [](Row& x) { x.value[COL_TEMPORAL_ACT] = 60.0; });
             set(r, 40, 79, [](Row& x) { x.value[COL_BLOCKINESS] = 0.45; });
         }, {}},
        // A coder refreshing a frozen picture puts its blocks into every repeat after the refresh.
        {"a still picture refreshed by its coder", [](auto& r) {
             set(r, 40, 79, [](Row& x) { x.value[COL_TEMPORAL_ACT] = 0.0; });
             set(r, 46, 79, [](Row& x) { x.value[COL_BLOCKINESS] = 0.45; });
         }, {{"freeze", 39, 79}}},
        // A coder starts afresh after black, and cannot predict a picture whose brightness swings.
        {"blocks after a black section", [](auto& r) {
             set(r, 40, 49, [](Row& x) { x.value[COL_BLACKOUT] = 1.0; });
             set(r, 50, 59, [](Row& x) { x.value[COL_BLOCKINESS] = 0.45; });
         }, {{"blackout", 40, 49}}},
        // The frames after another detector's section are judged against a level it changed.
        {"blocks right after noise", [](auto& r) {
             set(r, 30, 39, [](Row& x) { x.value[COL_NOISE] = 12.0; });
             set(r, 42, 60, [](Row& x) { x.value[COL_BLOCKINESS] = 0.45; });
         }, {{"noise", 30, 39}}},
        {"blocks well after noise", [](auto& r) {
             set(r, 30, 39, [](Row& x) { x.value[COL_NOISE] = 12.0; });
             set(r, 50, 60, [](Row& x) { x.value[COL_BLOCKINESS] = 0.45; });
         }, {{"noise", 30, 39}, {"blockiness", 50, 60}}},
        {"blocks while the picture flickers", [](auto& r) {
             set(r, 40, 60, flickerSwings);
             set(r, 46, 60, [](Row& x) { x.value[COL_BLOCKINESS] = 0.45; });
         }, {{"flicker", 40, 61}}},
        {"blocks from the flicker's second swing, before it is known", [](auto& r) {
             set(r, 40, 60, flickerSwings);
             set(r, 41, 60, [](Row& x) { x.value[COL_BLOCKINESS] = 0.45; });
         }, {{"flicker", 40, 61}}},
        {"blocks from the flicker's first swing", [](auto& r) {
             set(r, 40, 60, flickerSwings);
             set(r, 40, 60, [](Row& x) { x.value[COL_BLOCKINESS] = 0.45; });
         }, {{"flicker", 40, 61}}},
        // A GOP's refresh inside a blocky section brings it part of the way back for longer than the gap.
        {"a refresh inside blocking", [](auto& r) {
             set(r, 40, 69, [](Row& x) { x.value[COL_BLOCKINESS] = x.frame >= 50 && x.frame <= 57 ? 0.8 : 0.45; });
         }, {{"blockiness", 40, 69}}},
        // Blur leaves the coder's block edges standing out: the blocking measures depart with it.
        {"blur moves the blocking measures", [](auto& r) {
             set(r, 40, 49, [](Row& x) {
                 x.value[COL_BLUR] = 9.0;
                 x.value[COL_BLOCKINESS] = 0.45;
                 x.extra[EXTRA_GRID_STEPS] = 2.5;
             });
         }, {{"blur", 40, 49}}},
        // A whip pan blurs the picture while the frames keep changing fast: the camera's motion blur.
        {"motion blur of a whip pan", [](auto& r) {
             set(r, 40, 59, blur(12.0));
             set(r, 40, 45, [](Row& x) { x.value[COL_TEMPORAL_ACT] = 30.0; });
         }, {}},
        // A blurred section changes the frames less than before, its first frame aside.
        {"a blurred section after a sharp frame", [](auto& r) {
             set(r, 40, 59, blur(12.0));
             set(r, 40, 40, [](Row& x) { x.value[COL_TEMPORAL_ACT] = 30.0; });
             set(r, 41, 59, [](Row& x) { x.value[COL_TEMPORAL_ACT] = 4.0; });
         }, {{"blur", 40, 59}}},
        // Blur smooths the frame differences of a slow shot to a quarter of its motion, as a coded
        // freeze reads; a freeze inside a whip pan's motion blur is still one.
        {"a blurred slow shot", [](auto& r) {
             set(r, 1, 119, [](Row& x) { x.value[COL_TEMPORAL_ACT] = 3.0 + 0.1 * ((x.frame % 3) - 1.0); });
             set(r, 40, 59, blur(12.0));
             set(r, 40, 59, [](Row& x) { x.value[COL_TEMPORAL_ACT] = 0.7; });
         }, {{"blur", 40, 59}}},
        {"a freeze inside a whip pan", [](auto& r) {
             set(r, 40, 59, blur(12.0));
             set(r, 40, 59, [](Row& x) { x.value[COL_TEMPORAL_ACT] = 30.0; });
             set(r, 50, 51, [](Row& x) { x.value[COL_TEMPORAL_ACT] = 0.07; });
             set(r, 52, 52, [](Row& x) { x.value[COL_TEMPORAL_ACT] = 70.0; });
         }, {{"freeze", 49, 51}}},
        {"blur as a still shot starts to move", [](auto& r) {
             set(r, 1, 39, [](Row& x) { x.value[COL_TEMPORAL_ACT] = 0.2; });
             set(r, 40, 59, blur(12.0));
             set(r, 40, 59, [](Row& x) { x.value[COL_TEMPORAL_ACT] = 2.5; });
         }, {{"blur", 40, 59}}},
        // A blocky source's Blockloss rises and falls tenfold; only the fixed threshold judges it.
        {"block loss rising tenfold below its threshold", [](auto& r) {
             set(r, 40, 49, [](Row& x) { x.value[COL_BLOCK_LOSS] = 40.0; });
         }, {}},
        // Coarse blocks smooth the grain away for 40 frames; the grain after them is the programme's
        // own level, which the noise baseline must not have learnt from the section.
        {"grain after a blocky section", [](auto& r) {
             set(r, 0, 119, [](Row& x) { x.value[COL_NOISE] = 4.0 + 0.05 * ((x.frame % 3) - 1.0); });
             set(r, 30, 69, [](Row& x) {
                 x.value[COL_BLOCKINESS] = 0.4;
                 x.value[COL_NOISE] = 0.5;
             });
         }, {{"blockiness", 30, 69}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Row> rows = footage();
        c.impair(rows);
        EXPECT_EQ(spans(findEvents(rows, defaultEventOptions())), c.expected);
    }
}

// A film scan's exposure swings 5 levels from frame to frame on its own, from its first frame on:
// that is the programme's normal, and only a flicker past it is an event. Until its own swings are
// known, no swing counts.
TEST(EventBaseline, FlickerPastTheProgrammesOwnSwings) {
    std::vector<Row> rows = footage();
    set(rows, 0, 119, [](Row& x) {
        const double own = (x.frame % 2 != 0 ? 1.0 : -1.0) * (2.5 + 0.25 * static_cast<double>(x.frame % 3));
        x.extra[EXTRA_MEAN_LUMA] = 110.0 + own;
        x.value[COL_EXPOSURE] = 130.0 + 2.0 * own;
    });
    EXPECT_EQ(spans(findEvents(rows, defaultEventOptions())), std::vector<Span>{});
    set(rows, 60, 79, [](Row& x) {
        const double flicker = x.frame % 2 != 0 ? 10.0 : -10.0;
        x.extra[EXTRA_MEAN_LUMA] = 110.0 + flicker;
        x.value[COL_EXPOSURE] = 130.0 + 2.0 * flicker;
    });
    const std::vector<Span> expected = {{"flicker", 60, 80}};  // the swing back to the film's level on 80
    EXPECT_EQ(spans(findEvents(rows, defaultEventOptions())), expected);
    // With the baselines off, the fixed level alone judges: the film's own swings are flicker.
    EventOptions fixedOnly = defaultEventOptions();
    fixedOnly.baselineFrames = 0;
    const std::vector<Span> all = {{"flicker", 1, 119}};
    EXPECT_EQ(spans(findEvents(rows, fixedOnly)), all);
}

// A flicker early in a programme that swings a little on its own (0 and 1.6 levels, in turns) is
// judged against those swings alone: its own first swings, far past them, do not raise the level its
// next ones have to pass.
TEST(EventBaseline, AFlickersSwingsStayOutOfTheProgrammesOwn) {
    std::vector<Row> rows = footage();
    set(rows, 0, 119, [](Row& x) {
        x.extra[EXTRA_MEAN_LUMA] = 110.0 + 1.6 * static_cast<double>((x.frame / 2) % 2);
        x.value[COL_EXPOSURE] = 130.0;
    });
    set(rows, 20, 31, [](Row& x) {
        const double flicker = x.frame % 2 != 0 ? 4.5 : -4.5;
        x.extra[EXTRA_MEAN_LUMA] = 110.0 + flicker;
        x.value[COL_EXPOSURE] = 130.0 + flicker;
    });
    const std::vector<Span> expected = {{"flicker", 20, 32}};
    EXPECT_EQ(spans(findEvents(rows, defaultEventOptions())), expected);
}

// Confidence grows with how far past its threshold and how long the value stayed, within 0..1.
TEST(EventBaseline, ConfidenceGrowsWithExcessAndLength) {
    const auto confidenceOf = [](double value, int frames) {
        std::vector<Row> rows = footage();
        set(rows, 40, 40 + frames - 1, blur(value));
        const std::vector<Event> events = findEvents(rows, defaultEventOptions());
        EXPECT_EQ(events.size(), 1u);
        return events.empty() ? -1.0 : events[0].confidence;
    };
    const double weakShort = confidenceOf(8.0, 3);
    const double strongShort = confidenceOf(12.0, 3);
    const double weakLong = confidenceOf(8.0, 12);
    const double strongLong = confidenceOf(19.0, 30);
    EXPECT_GT(weakShort, 0.0);
    EXPECT_LT(weakShort, strongShort);
    EXPECT_LT(weakShort, weakLong);
    EXPECT_DOUBLE_EQ(strongLong, 1.0);

    std::vector<Row> rows = footage();
    set(rows, 50, 51, [](Row& r) { r.value[COL_BLACKOUT] = 1.0; });
    const std::vector<Event> black = findEvents(rows, defaultEventOptions());
    ASSERT_EQ(black.size(), 1u);
    EXPECT_DOUBLE_EQ(black[0].confidence, 0.75);  // a flag is sure; 2 frames of the 4 that make it long
}

}  // namespace
