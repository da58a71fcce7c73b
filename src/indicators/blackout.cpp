#include "indicators/blackout.h"
#include "indicators/list.h"

#include "tools/dsp.h"


// Spread, in luma levels, between the brightest and the darkest 8x8 block mean from which a
// frame is not blank.
constexpr double THRESHOLD_BLACKOUT = 4.0;

void minmax(const int32_t* values, uint64_t size, int32_t* min, int32_t* max) {
    ALWAYS_CHECK(size > 0, "blackout.cpp");
    dsp().minMax32(values, size, min, max);
}

// 1 when every whole 8x8 block has nearly the same mean (spread of the block means below
// THRESHOLD_BLACKOUT), else 0. The level itself does not matter. A frame without a whole block has
// no two blocks that differ and is flagged 1.
uint8_t blackout(const Image* frame, Scratch* scratch, const BlockStats* blocks8) {
    // Block counts from the low 32 bits of w and h.
    const uint32_t bw = static_cast<uint32_t>(frame->w) / BLOCKSIZE;
    const uint32_t bh = static_cast<uint32_t>(frame->h) / BLOCKSIZE;
    const uint64_t n = static_cast<uint64_t>(bw) * bh;
    if (n == 0) {
        return 1;
    }
    static_assert(BLOCKSIZE == STATS_BLOCK);
    Scratch own;
    Image32 sums;
    if (blocks8 != nullptr) {
        sums = blocks8->sums;
    } else {
        sums = (scratch != nullptr ? scratch : &own)->image32(bw, bh);
        blockSums(frame, &sums, BLOCKSIZE, BLOCKSIZE);
    }
    int32_t lo = 0;
    int32_t hi = 0;
    minmax(sums.data, n, &lo, &hi);
    // Block sums are 0..16320, so the range fits; unsigned subtraction keeps it free of overflow.
    const int32_t range = static_cast<int32_t>(static_cast<uint32_t>(hi) - static_cast<uint32_t>(lo));
    const double spread = static_cast<double>(range) / static_cast<double>(BLOCKSIZE * BLOCKSIZE);
    return spread < THRESHOLD_BLACKOUT ? 1 : 0;
}

Measured measureBlackout(const FrameInput& in) {
    return Measured::of(blackout(in.frame, in.scratch, in.blocks8));
}

extern const Indicator BLACKOUT_INDICATOR = {
    .name = "blackout",
    .jsonName = "blackout",
    .kind = ValueKind::Flag,
    .consoleHeader = "Blackout: \t",
    .logHeader = "Blackout: \t",
    .consoleFormat = "%-d \t\t",
    .logFormat = "%-d \t",
    .measure = measureBlackout,
    .carryBytes = nullptr,
    .makeState = nullptr,
    .freeState = nullptr,
    .ordered = nullptr,
    .guide =
        {
            .title = "Blackout",
            .unit = "flag: the frame is flat",
            .axis = "flag",
            .worse = "1",
            .clean = "0",
            .impaired = "black section: 1",
            .blind = "dark but textured frames",
        },
};
