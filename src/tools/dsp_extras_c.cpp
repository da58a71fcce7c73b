// Plain versions of the kernels behind the extra per-frame measures (indicators/extraMeasures.cpp).
#include <cstdlib>

#include "tools/dsp.h"

namespace {

// These integer kernels total absolute byte differences and count pixels that stand out from both
// vertical neighbours. They keep no state and check no bounds, so callers provide the readable
// margins. The step sums accumulate into the caller's array, while the block counts are
// overwritten.
constexpr int ZIGZAG_LEVEL = 8;

// Branch-free so that the block loops vectorise.
uint32_t zigzag(int c, int a, int b) {
    const int d1 = c - a;
    const int d2 = c - b;
    // Both differences must pass the level on the same side: c = 20 with a = 11, b = 10 gives 1,
    // but a = 12 gives 0.
    return static_cast<uint32_t>((d1 > ZIGZAG_LEVEL) & (d2 > ZIGZAG_LEVEL)) |
           static_cast<uint32_t>((d1 < -ZIGZAG_LEVEL) & (d2 < -ZIGZAG_LEVEL));
}

}  // namespace

void stepsByPhase8_c(const uint8_t* row, uint64_t w, uint32_t* sums) {
    uint64_t x = 1;
    for (; x < 8 && x < w; x++) {
        sums[x] += static_cast<uint32_t>(std::abs(row[x] - row[x - 1]));
    }
    for (; x + 8 <= w; x += 8) {  // x is a multiple of 8 here: lane k is offset k
        for (uint64_t k = 0; k < 8; k++) {
            sums[k] += static_cast<uint32_t>(std::abs(row[x + k] - row[x + k - 1]));
        }
    }
    // With w = 20 this starts at x = 16 and adds to phases 0 to 3.
    for (; x < w; x++) {
        sums[x & 7] += static_cast<uint32_t>(std::abs(row[x] - row[x - 1]));
    }
}

uint64_t evenColumnAbsDiff_c(const uint8_t* a, const uint8_t* b, uint64_t w) {
    uint64_t s = 0;
    for (uint64_t x = 0; x < w; x += 2) {
        s += static_cast<uint64_t>(std::abs(a[x] - b[x]));
    }
    return s;
}

void zigzagBlock16_c(const uint8_t* block, const uint8_t* previous, uint64_t stride, uint32_t* counts) {
    uint32_t cross = 0;
    uint32_t within = 0;
    uint32_t motion = 0;
    for (uint64_t y = 0; y < 16; y++) {
        const uint8_t* r = block + y * stride;
        const uint8_t* up = r - stride;
        const uint8_t* down = r + stride;
        // Rows -2 to 17 relative to block must be readable.
        const uint8_t* up2 = r - 2 * stride;
        const uint8_t* down2 = r + 2 * stride;
        const uint8_t* p = previous + y * stride;
        for (uint64_t x = 0; x < 16; x++) {
            motion += static_cast<uint32_t>(std::abs(r[x] - p[x]));
            cross += zigzag(r[x], up[x], down[x]);
            // Rows two apart share parity, whereas cross compares rows of opposite parity.
            within += zigzag(r[x], up2[x], down2[x]);
        }
    }
    counts[0] = cross;
    counts[1] = within;
    counts[2] = motion;
}
