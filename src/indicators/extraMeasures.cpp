#include "indicators/extraMeasures.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "tools/dsp.h"

namespace {

constexpr uint64_t COMB_BLOCK = 16;
constexpr int COMB_LEVEL = 8;
constexpr uint64_t COMB_MOTION = 2;  // mean absolute difference from the frame before, a pixel, of a moving block
constexpr uint64_t COMB_MIN_MOVING = 2;  // fewer moving blocks (or under 1/50 of those sampled): a still picture

// From the 8x8 block sums the frame's measures share, when given, plus the samples outside whole blocks:
// the same integer total as a pass over every sample.
double meanLuma(const Image* f, const BlockStats* blocks8) {
    const uint64_t w = f->w;
    const uint64_t h = f->h;
    const uint64_t n = w * h;
    if (n == 0) {
        return 0.0;
    }
    uint64_t sum = 0;
    uint64_t coveredW = 0;
    uint64_t coveredH = 0;
    if (blocks8 != nullptr && blocks8->sums.w == w / 8 && blocks8->sums.h == h / 8) {
        const uint64_t cells = blocks8->sums.w * blocks8->sums.h;
        for (uint64_t i = 0; i < cells; i++) {
            sum += static_cast<uint32_t>(blocks8->sums.data[i]);
        }
        coveredW = blocks8->sums.w * 8;
        coveredH = blocks8->sums.h * 8;
    }
    for (uint64_t y = 0; y < h; y++) {
        const uint8_t* r = f->data + y * w;
        for (uint64_t x = y < coveredH ? coveredW : 0; x < w; x++) {
            sum += r[x];
        }
    }
    return static_cast<double>(sum) / static_cast<double>(n);
}

// Blocks on a lattice of every other block in both directions (a quarter of the picture) keep the cost
// low; woven fields of a moving subject span several blocks.
// Combing needs motion: a block must also differ from the previous frame by COMB_MOTION levels a pixel
// on average, so that still fine detail of two-line period is not taken for woven fields.
// A zigzag is a pixel more than COMB_LEVEL levels above both lines it is compared with, or below both.
// The share is of the moving blocks, not of all: woven fields comb only what moves, and a small subject
// moving on a still background combs as surely as a pan. Too few moving blocks read 0 (a still picture).
double fieldComb(const Image* f, const Image* previous) {
    static_assert(COMB_BLOCK == 16 && COMB_LEVEL == 8, "the block kernel counts 16x16 blocks at level 8");
    const uint64_t w = f->w;
    const uint64_t h = f->h;
    if (w < COMB_BLOCK || h < COMB_BLOCK + 4) {
        return 0.0;
    }
    const auto block16 = dsp().zigzagBlock16;
    uint64_t blocks = 0;
    uint64_t moving = 0;
    uint64_t combed = 0;
    for (uint64_t by = 2; by + COMB_BLOCK + 2 <= h; by += 2 * COMB_BLOCK) {
        for (uint64_t bx = 0; bx + COMB_BLOCK <= w; bx += 2 * COMB_BLOCK) {
            const uint8_t* r = f->data + by * w + bx;
            // Without a frame before, the block is compared with itself: no motion.
            const uint8_t* p = previous != nullptr ? previous->data + by * w + bx : r;
            uint32_t counts[3];  // zigzags across the fields, within a field (noise and fine detail make both), motion
            block16(r, p, w, counts);
            const uint64_t cross = counts[0];
            const uint64_t within = counts[1];
            const uint64_t motion = counts[2];
            blocks++;
            if (motion < COMB_MOTION * COMB_BLOCK * COMB_BLOCK) {
                continue;
            }
            moving++;
            // A sixteenth of the block's pixels (slow motion combs only the edges), and twice as many as
            // within the fields.
            combed += cross * 16 >= COMB_BLOCK * COMB_BLOCK && within * 2 < cross;
        }
    }
    if (moving < COMB_MIN_MOVING || moving * 50 < blocks) {
        return 0.0;
    }
    return static_cast<double>(combed) / static_cast<double>(moving);
}

// Sums of absolute steps by position modulo 8: horizontal steps on every fourth row, vertical steps on
// every other column of the rows of every other 8-row band (all eight phases), an eighth of the steps
// in all: blocking repeats over the whole picture, a sample of it shows the grid as well.
double gridSteps(const Image* f) {
    const uint64_t w = f->w;
    const uint64_t h = f->h;
    const DspTable& k = dsp();
    uint64_t sum[8] = {};
    uint64_t count[8] = {};
    for (uint64_t y = 0; y < h; y++) {
        const uint8_t* r = f->data + y * w;
        if (y % 4 == 0) {
            uint32_t row[8] = {};
            k.stepsByPhase8(r, w, row);
            for (uint64_t j = 0; j < 8; j++) {
                sum[j] += row[j];
                count[j] += (w > j ? (w - 1 - j) / 8 + (j == 0 ? 0 : 1) : 0);
            }
        }
        if (y >= 1 && (y / 8) % 2 == 0) {
            sum[y & 7] += k.evenColumnAbsDiff(r, r - w, w);
            count[y & 7] += (w + 1) / 2;
        }
    }
    if (count[0] == 0) {
        return std::nan("");
    }
    uint64_t otherSum = 0;
    uint64_t otherCount = 0;
    for (int k = 1; k < 8; k++) {
        otherSum += sum[k];
        otherCount += count[k];
    }
    if (otherSum == 0 || otherCount == 0) {
        return std::nan("");
    }
    const double grid = static_cast<double>(sum[0]) / static_cast<double>(count[0]);
    const double other = static_cast<double>(otherSum) / static_cast<double>(otherCount);
    return grid / other;
}

}  // namespace

std::array<double, EXTRA_COUNT> measureExtras(const Image* frame, const Image* previous, const BlockStats* blocks8) {
    std::array<double, EXTRA_COUNT> out{};
    out[EXTRA_MEAN_LUMA] = meanLuma(frame, blocks8);
    out[EXTRA_FIELD_COMB] = fieldComb(frame, previous);
    out[EXTRA_GRID_STEPS] = gridSteps(frame);
    return out;
}
