// The fan-out runs every indicator, with or without threads, and leaves the same record.
#include <gtest/gtest.h>

#include <cstring>

#include "frameLoop.h"
#include "main.h"
#include "support/frames.h"

namespace {

// Never starts fn nor writes the thread handle, so with this creator the records can match only if
// runIndicators does the work on its own.
int failingCreate(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return 11; }  // EAGAIN

// Fails for every other indicator, so threaded and inline runs mix within one frame.
int alternatingCreate(pthread_t* t, const pthread_attr_t* attr, void* (*fn)(void*), void* arg) {
    // The count carries over from one frame to the next, so calls 0, 2, 4 start real threads and
    // calls 1, 3, 5 fail.
    static thread_local int calls = 0;
    return (calls++ % 2) ? 11 : pthread_create(t, attr, fn, arg);
}

// Covers the bytes from the start of the record through blackout; fields laid out after it are not
// compared.
bool sameRecord(const FrameResults& a, const FrameResults& b) {
    // Bitwise, so NaN fields compare equal to themselves.
    return std::memcmp(&a, &b, offsetof(FrameResults, blackout) + sizeof(a.blackout)) == 0;
}

TEST(FrameLoop, IndicatorTableHoldsTheTwelveEntriesInStartOrder) {
    // If INDICATOR_COUNT grows, the missing names here are null and EXPECT_STREQ fails for them.
    const char* expected[INDICATOR_COUNT] = {"blockiness", "spatialActivity", "letterbox", "pillarbox",
                                             "blockLoss",  "blur",            "exposure",  "interlace",
                                             "noise",      "slice",           "blackout",  "contrastRMS"};
    for (int k = 0; k < INDICATOR_COUNT; k++) {
        EXPECT_STREQ(INDICATORS[k].name, expected[k]);
        EXPECT_NE(INDICATORS[k].entry, nullptr);
    }
}

TEST(FrameLoop, ThreadedAndInlineRunsGiveTheSameRecord) {
    struct Case {
        const char* name;
        uint64_t w, h;
        uint32_t seed;
    };
    // 352x288 divides evenly into 8x8 blocks, 300x300 leaves 4 columns and rows over, and 5x3 is
    // smaller than one block.
    const Case cases[] = {{"random 352x288", 352, 288, 1}, {"random 300x300", 300, 300, 7}, {"tiny 5x3", 5, 3, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedImage frame(c.w, c.h);
        fillRandom(frame.get(), c.seed);

        // Results is shared by all four runs; without a reset, a field that one run failed to
        // write would keep the previous run's value and still compare equal.
        Results = FrameResults{};
        runIndicators(frame.get());
        const FrameResults threaded = Results;

        Results = FrameResults{};
        runIndicators(frame.get(), failingCreate);
        const FrameResults inlineRun = Results;

        Results = FrameResults{};
        runIndicators(frame.get(), alternatingCreate);
        const FrameResults mixed = Results;

        // The same frame analysed directly, one entry after another.
        Results = FrameResults{};
        for (const auto& slot : INDICATORS) {
            slot.entry(frame.get());
        }
        EXPECT_TRUE(sameRecord(threaded, Results));
        EXPECT_TRUE(sameRecord(inlineRun, Results));
        EXPECT_TRUE(sameRecord(mixed, Results));
    }
    Results = FrameResults{};
}

TEST(FrameLoop, FirstFrameLeavesTemporalValuesAtRest) {
    OwnedImage a(64, 64);
    OwnedImage b(64, 64);
    fillRandom(a.get(), 1);
    fillRandom(b.get(), 2);
    TemporalState t = makeTemporalState(64, 64);
    EXPECT_EQ(t.flickerCounts.w, 8u);
    EXPECT_EQ(t.flickerStates.h, 8u);
    // The two frames have different seeds, so zero activity below cannot come from identical
    // pictures.
    analyseFrame(a.get(), b.get(), true, 25.0, &t);
    EXPECT_EQ(t.temporalAct, 0.0);
    EXPECT_EQ(t.freezing, 0);
    EXPECT_EQ(t.flickering, 0.0);
    freeTemporalState(&t);
    Results = FrameResults{};
}

}  // namespace
