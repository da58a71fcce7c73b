#include "indicators/interlace.h"
#include "indicators/list.h"

#include "tools/dsp.h"

// The combed-block kernel works on 4x4 blocks.
static_assert(INTERLACE_BLOCKSIZE == 4);
constexpr uint32_t SIDE = INTERLACE_BLOCKSIZE;

// Samples in the rightmost w mod 4 columns and bottom h mod 4 rows belong to no block; 0 / 0 gives
// NaN for frames narrower or lower than 4 samples.
double interlace(const Image* frame) {
    const uint32_t w = static_cast<uint32_t>(frame->w);
    const uint32_t h = static_cast<uint32_t>(frame->h);
    const uint64_t stride = frame->w;

    // An integer count converts exactly, as adding 1.0 per block would give.
    const double count = static_cast<double>(dsp().combedBlocks(frame->data, stride, w, h));
    const uint32_t blocks = (w / SIDE) * (h / SIDE);  // whole blocks, counted in 32 bits
    return count / static_cast<double>(blocks);
}

Measured measureInterlace(const FrameInput& in) { return Measured::of(interlace(in.frame)); }

extern const Indicator INTERLACE_INDICATOR = {
    .name = "interlace",
    .jsonName = "interlace",
    .kind = ValueKind::Real,
    .consoleHeader = "Interlace: \t",
    .logHeader = "Interlace: \t",
    .consoleFormat = "%-5.5f \t",
    .logFormat = "%-5.5f \t",
    .measure = measureInterlace,
    .carryBytes = nullptr,
    .makeState = nullptr,
    .freeState = nullptr,
    .ordered = nullptr,
    .guide =
        {
            .title = "Interlace",
            .unit = "share of combed 4x4 blocks (0–1)",
            .axis = "share",
            .worse = "higher",
            .clean = "0.007 [0.0003 – 0.010]; real coded footage 0.0017 [0 – 0.025] "
                      "(after MPEG-2 0.008 [0.0004 – 0.040])",
            .impaired = "woven fields of a 5 px per frame pan: 0.098 [0.073 – 0.38]; noise σ 17: 0.022",
            .blind = "interlaced pictures without motion (no combing)",
        },
};
