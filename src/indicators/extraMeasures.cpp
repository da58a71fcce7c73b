#include "indicators/extraMeasures.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr uint64_t COMB_BLOCK = 16;
constexpr int COMB_LEVEL = 8;
constexpr uint64_t COMB_MOTION = 4;  // a zigzag counts when both neighbours differ by more than this many levels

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

// Branch-free so that the block loops vectorise.
uint32_t zigzag(int c, int a, int b) {
    const int d1 = c - a;
    const int d2 = c - b;
    return static_cast<uint32_t>((d1 > COMB_LEVEL) & (d2 > COMB_LEVEL)) |
           static_cast<uint32_t>((d1 < -COMB_LEVEL) & (d2 < -COMB_LEVEL));
}

// Blocks on a lattice of every other block in both directions (a quarter of the picture) keep the cost
// low; woven fields of a moving subject span several blocks.
// Combing needs motion: a block must also differ from the previous frame by COMB_MOTION levels a pixel
// on average, so that still fine detail of two-line period is not taken for woven fields.
double fieldComb(const Image* f, const Image* previous) {
    const uint64_t w = f->w;
    const uint64_t h = f->h;
    if (w < COMB_BLOCK || h < COMB_BLOCK + 4) {
        return 0.0;
    }
    uint64_t blocks = 0;
    uint64_t combed = 0;
    for (uint64_t by = 2; by + COMB_BLOCK + 2 <= h; by += 2 * COMB_BLOCK) {
        for (uint64_t bx = 0; bx + COMB_BLOCK <= w; bx += 2 * COMB_BLOCK) {
            uint64_t cross = 0;  // zigzags across the fields
            uint64_t within = 0; // zigzags within a field: noise and fine detail make both
            uint64_t motion = 0;
            for (uint64_t y = by; y < by + COMB_BLOCK; y++) {
                const uint8_t* r = f->data + y * w + bx;
                const uint8_t* up = r - w;
                const uint8_t* down = r + w;
                const uint8_t* up2 = r - 2 * w;
                const uint8_t* down2 = r + 2 * w;
                const uint8_t* p = previous != nullptr ? previous->data + y * w + bx : r;
                for (uint64_t x = 0; x < COMB_BLOCK; x++) {
                    motion += static_cast<uint64_t>(std::abs(r[x] - p[x]));
                    cross += zigzag(r[x], up[x], down[x]);
                    within += zigzag(r[x], up2[x], down2[x]);
                }
            }
            blocks++;
            // An eighth of the block's pixels, and twice as many as within the fields.
            combed += cross * 8 >= COMB_BLOCK * COMB_BLOCK && within * 2 < cross &&
                      motion >= COMB_MOTION * COMB_BLOCK * COMB_BLOCK;
        }
    }
    return blocks == 0 ? 0.0 : static_cast<double>(combed) / static_cast<double>(blocks);
}

// Sums of absolute steps by position modulo 8: horizontal steps on every other row, vertical steps
// on every other column pair, a quarter of the steps in all.
double gridSteps(const Image* f) {
    const uint64_t w = f->w;
    const uint64_t h = f->h;
    uint64_t sum[8] = {};
    uint64_t count[8] = {};
    for (uint64_t y = 0; y < h; y += 2) {
        const uint8_t* r = f->data + y * w;
        uint32_t row[8] = {};
        uint64_t x = 1;
        for (; x < 8 && x < w; x++) {
            row[x] += static_cast<uint32_t>(std::abs(r[x] - r[x - 1]));
        }
        for (; x + 8 <= w; x += 8) {  // x is a multiple of 8 here: lane k is offset k
            for (uint64_t k = 0; k < 8; k++) {
                row[k] += static_cast<uint32_t>(std::abs(r[x + k] - r[x + k - 1]));
            }
        }
        for (; x < w; x++) {
            row[x & 7] += static_cast<uint32_t>(std::abs(r[x] - r[x - 1]));
        }
        for (uint64_t k = 0; k < 8; k++) {
            sum[k] += row[k];
            count[k] += (w > k ? (w - 1 - k) / 8 + (k == 0 ? 0 : 1) : 0);
        }
    }
    for (uint64_t y = 1; y < h; y++) {
        const uint8_t* r = f->data + y * w;
        const uint8_t* up = r - w;
        uint64_t s = 0;
        for (uint64_t x = 0; x < w; x += 2) {
            s += static_cast<uint64_t>(std::abs(r[x] - up[x]));
        }
        sum[y & 7] += s;
        count[y & 7] += (w + 1) / 2;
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
