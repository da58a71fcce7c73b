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

void fieldVotesRow_c(const uint8_t* row, const uint8_t* previous, uint64_t stride, uint64_t w, uint32_t* counts) {
    const uint8_t* up = row - stride;
    const uint8_t* down = row + stride;
    const uint8_t* up2 = row - 2 * stride;
    const uint8_t* down2 = row + 2 * stride;
    uint32_t votes = 0;
    uint32_t moving = 0;
    for (uint64_t x = 0; x < w; x++) {
        const int c = row[x];
        const int across = std::abs(c - ((up[x] + down[x] + 1) >> 1));
        const int within = std::abs(c - ((up2[x] + down2[x] + 1) >> 1));
        const int rise = std::min(c - up[x], c - down[x]);
        const int fall = std::min(up[x] - c, down[x] - c);
        const uint32_t moves = std::abs(c - previous[x]) > VOTE_MOTION;
        moving += moves;
        votes += moves & static_cast<uint32_t>(std::max(rise, fall) > VOTE_ZIGZAG) &
                 static_cast<uint32_t>(across > 2 * within + VOTE_MARGIN);
    }
    counts[0] += votes;
    counts[1] += moving;
}
