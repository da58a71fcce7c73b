// The noise detector's evidence beyond its own column: frames with no reading of their own, and a
// camera that starts moving over texture, against noise itself.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "report/events.h"
#include "support/eventRows.h"

namespace {

TEST(NoiseEvents, MotionAndKeptFramesAgainstNoise) {
    struct Case {
        const char* name;
        std::function<void(std::vector<Row>&)> impair;
        std::vector<Span> expected;
    };
    // A shot that barely moves: the coder's noise alone changes it.
    const auto still = [](Row& r) { r.value[COL_TEMPORAL_ACT] = 0.5 + 0.05 * ((r.frame % 3) - 1.0); };
    // That shot's camera moving over texture from frame 40 to 99, Noise reading `noise` of the frame.
    const auto pan = [=](std::vector<Row>& r, const std::function<double(int64_t)>& noise) {
        set(r, 1, 119, still);
        set(r, 40, 99, [&](Row& x) {
            x.value[COL_TEMPORAL_ACT] = 35.0;
            x.extra[EXTRA_STILL_CHANGE] = 8.0;
            x.value[COL_NOISE] = noise(x.frame);
        });
    };
    const std::vector<Case> cases = {
        // A flat frame after noise keeps its Noise too: the event ends with the noise.
        {"Noise kept on flat frames after noise", [](auto& r) {
             set(r, 40, 49, [](Row& x) { x.value[COL_NOISE] = 12.0; });
             set(r, 50, 79, [](Row& x) {
                 x.value[COL_NOISE] = 12.0;
                 x.kept = static_cast<uint16_t>(1u << COL_NOISE);
             });
         }, {{"noise", 40, 49}}},
        // A still shot whose camera starts to move over texture: the frame changes four times as much
        // as its stillest quarter, and the commonest block deviation jumps between the flat parts and
        // the texture, past the relative rules' levels and past the fixed threshold.
        {"a still camera starting to move over texture", [=](auto& r) {
             pan(r, [](int64_t f) { return std::array<double, 3>{6.0, 3.0, 7.0}[static_cast<size_t>(f % 3)]; });
         }, {}},
        {"a still camera starting to move, Noise past the fixed threshold", [=](auto& r) {
             pan(r, [](int64_t f) { return 9.0 + 3.0 * static_cast<double>(f % 3); });
         }, {}},
        // Noise itself changes the still parts about as much as the frame: on a still shot, and added
        // while the camera that started moving still moves.
        {"weak noise on a still shot", [=](auto& r) {
             set(r, 1, 119, still);
             set(r, 60, 79, [](Row& x) {
                 x.value[COL_TEMPORAL_ACT] = 5.0;
                 x.extra[EXTRA_STILL_CHANGE] = 4.0;
                 x.value[COL_NOISE] = 3.0;
             });
         }, {{"noise", 60, 79}}},
        {"noise while a camera that started moving still moves", [=](auto& r) {
             pan(r, [](int64_t) { return 1.0; });
             set(r, 60, 79, [](Row& x) {
                 x.value[COL_TEMPORAL_ACT] = 38.0;
                 x.extra[EXTRA_STILL_CHANGE] = 16.0;
                 x.value[COL_NOISE] = 12.0;
             });
         }, {{"noise", 60, 79}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Row> rows = footage();
        c.impair(rows);
        EXPECT_EQ(spans(findEvents(rows, defaultEventOptions())), c.expected);
    }
}

}  // namespace
