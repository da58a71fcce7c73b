#include "indicators/extraMeasures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "tools/dsp.h"

namespace {

// Fewer moving samples are too few to judge: a still picture. A count, not a share of the picture: a
// small subject moving before a fixed camera moves a few hundred samples of those sampled.
constexpr uint64_t COMB_MIN_MOVING = 128;

// Bins of still_change's histogram: a block's sum of absolute differences up to 2046 in its own
// (a mean of 32 levels: far past any noise), the rest in the last.
constexpr uint32_t STILL_BINS = 2048;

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

// What one walk down the frame gathers for fieldComb and gridSteps.
struct RowTotals {
    uint64_t votes = 0;
    uint64_t moving = 0;
    uint64_t sum[8] = {};
    uint64_t count[8] = {};
};

// The rows fieldComb and gridSteps read, in one walk from the top, so the rows each one reads around
// row y are still in cache for the other (integer totals: the order of the additions does not
// matter). Combing is counted only when `comb`.
RowTotals walkRows(const Image* f, const Image* previous, bool comb) {
    const uint64_t w = f->w;
    const uint64_t h = f->h;
    const DspTable& k = dsp();
    RowTotals t;
    for (uint64_t y = 0; y < h; y++) {
        const uint8_t* r = f->data + y * w;
        if (y % 4 == 0) {
            uint32_t row[8] = {};
            k.stepsByPhase8(r, w, row);
            for (uint64_t j = 0; j < 8; j++) {
                t.sum[j] += row[j];
                t.count[j] += (w > j ? (w - 1 - j) / 8 + (j == 0 ? 0 : 1) : 0);
            }
        }
        if (y >= 1 && (y / 8) % 2 == 0) {
            t.sum[y & 7] += k.evenColumnAbsDiff(r, r - w, w);
            t.count[y & 7] += (w + 1) / 2;
        }
        if (comb && y >= 2 && y + 2 < h && (y % 8 == 2 || y % 8 == 7)) {
            uint32_t counts[2] = {};
            k.fieldVotesRow(r, previous->data + y * w, w, w, counts);
            t.votes += counts[0];
            t.moving += counts[1];
        }
    }
    return t;
}

// Woven fields from two instants comb every moving edge: a sample of one field stands out from the
// lines of the other field next to it, above both or below both, while it matches its own field's
// lines two away. Progressive pictures rarely do: an edge or a ramp differs less from the lines next to
// it than from those two away, a single thin line differs from both as much, and noise either way as
// often. The share is of the samples that moved since the frame before (by more than 8 levels), not
// of all: still detail of two-line period is left out, and a small subject moving on a still
// background combs as surely as a pan. Too little motion to judge (fewer than COMB_MIN_MOVING samples
// moved, or no frame before) reads NaN.
// Rows 2 and 7 of every 8 (both fields, a quarter of the picture), every column, keep the cost low.
bool combs(const Image* f, const Image* previous) { return previous != nullptr && f->w != 0 && f->h >= 5; }

double fieldComb(const RowTotals& t, bool comb) {
    if (!comb || t.moving < COMB_MIN_MOVING) {
        return std::nan("");
    }
    return static_cast<double>(t.votes) / static_cast<double>(t.moving);
}

// Sums of absolute steps by position modulo 8: horizontal steps on every fourth row, vertical steps on
// every other column of the rows of every other 8-row band (all eight phases), an eighth of the steps
// in all: blocking repeats over the whole picture, a sample of it shows the grid as well.
double gridSteps(const RowTotals& t) {
    if (t.count[0] == 0) {
        return std::nan("");
    }
    uint64_t otherSum = 0;
    uint64_t otherCount = 0;
    for (int k = 1; k < 8; k++) {
        otherSum += t.sum[k];
        otherCount += t.count[k];
    }
    if (otherSum == 0 || otherCount == 0) {
        return std::nan("");
    }
    const double grid = static_cast<double>(t.sum[0]) / static_cast<double>(t.count[0]);
    const double other = static_cast<double>(otherSum) / static_cast<double>(otherCount);
    return grid / other;
}

// Noise new in every frame changes the still parts of the picture as well as the moving ones, where a
// texture (water, grain that the scene sets) or a shot's own detail leaves them as still as before:
// the 25th percentile of the blocks' mean absolute difference from the frame before reads the still
// parts, whatever moves elsewhere. Blocks on every other row and column of the 8x8 grid (a quarter)
// keep the cost low; a histogram of the integer sums gives the percentile exactly.
double stillChange(const FrameDifferences& d) {
    const uint64_t bw = d.blockSads.w;
    const uint64_t bh = d.blockSads.h;
    uint32_t counts[STILL_BINS] = {};
    uint64_t n = 0;
    for (uint64_t by = 0; by < bh; by += 2) {
        const int32_t* row = d.blockSads.data + by * bw;
        for (uint64_t bx = 0; bx < bw; bx += 2) {
            counts[std::min<uint32_t>(static_cast<uint32_t>(row[bx]), STILL_BINS - 1)]++;
        }
        n += (bw + 1) / 2;
    }
    if (n == 0) {
        return std::nan("");
    }
    const uint64_t rank = (n + 3) / 4;  // the ceil(n / 4)-th smallest sum
    uint64_t seen = 0;
    uint32_t sad = 0;
    while (sad < STILL_BINS - 1 && (seen += counts[sad]) < rank) {
        sad++;
    }
    return static_cast<double>(sad) / 64.0;
}

}  // namespace

std::array<double, EXTRA_COUNT> measureExtras(const Image* frame, const Image* previous, const BlockStats* blocks8,
                                              const FrameDifferences* differences) {
    std::array<double, EXTRA_COUNT> out{};
    out[EXTRA_MEAN_LUMA] = meanLuma(frame, blocks8);
    const bool comb = combs(frame, previous);
    const RowTotals totals = walkRows(frame, previous, comb);
    out[EXTRA_FIELD_COMB] = fieldComb(totals, comb);
    out[EXTRA_GRID_STEPS] = gridSteps(totals);
    out[EXTRA_STILL_CHANGE] = std::nan("");
    if (differences != nullptr) {
        out[EXTRA_STILL_CHANGE] = stillChange(*differences);
    } else if (previous != nullptr) {
        Scratch scratch;
        out[EXTRA_STILL_CHANGE] = stillChange(frameDifferences(frame, previous, &scratch));
    }
    return out;
}
