// Plain versions of the kernels behind the extra per-frame measures (indicators/extraMeasures.cpp).
#include <algorithm>
#include <cstdlib>

#include "tools/dsp.h"

namespace {

constexpr int VOTE_ZIGZAG = 2;
constexpr int VOTE_MARGIN = 8;
constexpr int VOTE_MOTION = 8;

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

namespace {

// Whether sample c stands out from the other field's lines a and b next to it (more than 2 levels above
// both or below both), and not from its own field's lines a2 and b2: further from a and b's mean,
// rounded up, than twice its distance from a2 and b2's, plus 8.
inline bool combs(int c, int a, int b, int a2, int b2) {
    const int across = std::abs(c - ((a + b + 1) >> 1));
    const int within = std::abs(c - ((a2 + b2 + 1) >> 1));
    return std::max(std::min(c - a, c - b), std::min(a - c, b - c)) > VOTE_ZIGZAG && across > 2 * within + VOTE_MARGIN;
}

}  // namespace

void fieldVotesRow_c(const uint8_t* row, const uint8_t* previous, uint64_t stride, uint64_t w, uint32_t* counts) {
    const uint8_t* up = row - stride;
    const uint8_t* down = row + stride;
    const uint8_t* up2 = row - 2 * stride;
    const uint8_t* down2 = row + 2 * stride;
    uint32_t votes = 0;
    uint32_t moving = 0;
    for (uint64_t x = 0; x < w; x++) {
        const bool moves = std::abs(row[x] - previous[x]) > VOTE_MOTION;
        moving += moves;
        votes += moves && combs(row[x], up[x], down[x], up2[x], down2[x]);
    }
    counts[0] += votes;
    counts[1] += moving;
}
