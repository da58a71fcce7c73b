#include "indicators/blur.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "tools/dsp.h"

// Edge pixels have a squared horizontal step above this many times the frame's mean.
constexpr double EDGE_THRESHOLD_FACTOR = 16.0;
// Scales a block's deviation into the run threshold (2^-10).
constexpr double RUN_THRESHOLD_FACTOR = 0.0009765625;

// Largest squared step between two 8-bit samples.
constexpr int32_t MAX_SQUARED_STEP = 255 * 255;
// Columns taken together by the vectorisable inner loops; each group sums in 32 bits.
constexpr uint64_t LANES = 16;

namespace {

struct EdgeTotals {
    uint32_t edges;   // E: edge pixels found
    uint32_t widths;  // L: sum of their left and right widths
};

// The integer k0 with k > k0 exactly when double(k) > t, for every step k (-255 to 255): floor(t)
// for a finite t, clamped just outside the step range; a NaN t is never exceeded.
int32_t stepsAbove(double t) {
    if (t != t) {
        return 256;
    }
    const double f = std::floor(t);
    return f < -256.0 ? -256 : f > 256.0 ? 256 : static_cast<int32_t>(f);
}

// One row of g2: out[c] = (row[c] - row[c - 1])² for c from 1 to n - 1, 0 in column 0 and from
// column n to w - 1.
void squaredSteps(const uint8_t* __restrict row, uint64_t n, uint64_t w, int32_t* __restrict out) {
    out[0] = 0;
    uint64_t c = 1;
    for (; c + LANES <= n; c += LANES) {
        for (uint64_t k = 0; k < LANES; k++) {
            const int32_t d = row[c + k] - row[c + k - 1];
            out[c + k] = d * d;
        }
    }
    for (; c < n; c++) {
        const int32_t d = row[c] - row[c - 1];
        out[c] = d * d;
    }
    for (; c < w; c++) {
        out[c] = 0;
    }
}

// Scans the interior pixels (rows and columns 1 to size - 2) for edge pixels and adds up their widths.
// g2 is kept for three rows at a time (above, current, below), gx and gy are read off the frame.
// The counters are 32-bit and wrap like the signed counters they stand for.
EdgeTotals scanEdges(const Image* frame, uint64_t w, uint64_t h, uint64_t limit, const ImageDouble* devs, double T,
                     Scratch* scratch) {
    EdgeTotals totals{0, 0};
    // g2 is at most MAX_SQUARED_STEP and T is never negative: with T at or above the largest step,
    // or NaN, no pixel passes the strength test.
    if (h < 3 || w < 3 || !(T < static_cast<double>(MAX_SQUARED_STEP))) {
        return totals;
    }
    // For an integer g2, g2 > T exactly when g2 > floor(T): groups of columns with no g2 above
    // floorT are skipped whole.
    const int32_t floorT = static_cast<int32_t>(T);
    const uint64_t stride = frame->w;
    Image32 rows = scratch->image32Raw(w, 3);
    int32_t* up = rows.data;
    int32_t* row = up + w;
    int32_t* down = row + w;
    squaredSteps(frame->data, 0, w, up);  // row 0 of g2 is 0
    squaredSteps(frame->data + stride, columnsWithin(1, w, limit), w, row);
    for (uint64_t r = 1; r + 1 < h; r++) {
        squaredSteps(frame->data + (r + 1) * stride, columnsWithin(r + 1, w, limit), w, down);
        const uint8_t* px = frame->data + r * stride;
        const uint8_t* above = px - stride;
        // Pixels below the last whole block row have no deviation.
        const double* devRow = r / BLUR_BLOCKSIZE < devs->h ? devs->data + (r / BLUR_BLOCKSIZE) * devs->w : nullptr;
        for (uint64_t c0 = 1; c0 + 1 < w; c0 += LANES) {
            const uint64_t end = std::min(c0 + LANES, w - 1);
            if (end - c0 == LANES) {
                uint32_t strong = 0;
                for (uint64_t k = 0; k < LANES; k++) {
                    strong |= row[c0 + k] > floorT ? 1u : 0u;
                }
                if (strong == 0) {
                    continue;
                }
            }
            for (uint64_t c = c0; c < end; c++) {
                const int32_t V = row[c];
                if (V <= floorT || !(static_cast<double>(V) > T)) {
                    continue;
                }
                const int32_t dx = px[c] - px[c - 1];
                const int32_t dy = px[c] - above[c];
                const bool horizontalMax = V > row[c + 1] && V >= row[c - 1] && std::abs(dx) >= std::abs(dy);
                const bool verticalMax = V >= up[c] && V > down[c];
                if (!horizontalMax && !verticalMax) {
                    continue;
                }
                // Outside whole blocks the threshold is 0: any t below 1 gives the same runs on integer steps.
                const uint64_t block = c / BLUR_BLOCKSIZE;
                const double t = devRow != nullptr && block < devs->w ? devRow[block] * RUN_THRESHOLD_FACTOR : 0.0;
                const int32_t stepFloor = stepsAbove(t);
                const int32_t s = (dx < 0 || px[c + 1] - px[c] < 0) ? -1 : 1;
                totals.edges++;
                // Steps in the edge's direction, rightwards from c + 1 up to column w - 2 and leftwards from c
                // down to column 2.
                uint32_t width = 0;
                for (uint64_t q = c + 1; q + 1 < w && s * (px[q] - px[q - 1]) > stepFloor; q++) {
                    width++;
                }
                for (uint64_t q = c; q >= 2 && s * (px[q] - px[q - 1]) > stepFloor; q--) {
                    width++;
                }
                totals.widths += width;
            }
        }
        int32_t* oldest = up;
        up = row;
        row = down;
        down = oldest;
    }
    return totals;
}

}  // namespace

double blur(const Image* frame, Scratch* scratch, const BlockStats* blocks8) {
    // Low 32 bits of the frame size.
    const uint32_t w = static_cast<uint32_t>(frame->w);
    const uint32_t h = static_cast<uint32_t>(frame->h);
    // gx and gy are taken at the low 32 bits of the size: a frame of 2^32 or more columns or rows
    // stops at gradient's size check instead. The probe has no buffer and is never written.
    if (frame->w != w || frame->h != h) {
        Image32 probe = makeImage32(w, h, nullptr);
        gradient(frame, &probe, &probe);
    }
    const uint32_t blocksX = w / BLUR_BLOCKSIZE;
    const uint32_t blocksY = h / BLUR_BLOCKSIZE;

    Scratch own;
    Scratch& memory = scratch != nullptr ? *scratch : own;
    ImageDouble devs = memory.imageDouble(blocksX, blocksY);
    Image32 sums = memory.image32(blocksX, blocksY);
    Image32 squareSums = memory.image32(blocksX, blocksY);
    static_assert(BLUR_BLOCKSIZE == 2 * STATS_BLOCK);
    if (blocks8 != nullptr) {
        combineBlockQuads(&blocks8->sums, &blocks8->squareSums, STATS_BLOCK * STATS_BLOCK, &sums, &squareSums, &devs);
    } else {
        calculateStdDevs(frame, &sums, &squareSums, &devs, BLUR_BLOCKSIZE, BLUR_BLOCKSIZE);
    }

    // g2 = gx² over the first w * h elements in storage order, the count a 32-bit product; row 0
    // and column 0 are 0.
    const uint32_t count = w * h;
    int64_t total = 0;
    for (uint64_t r = 1; r < h; r++) {
        total += static_cast<int64_t>(dsp().squaredStepSum(frame->data + r * frame->w, columnsWithin(r, w, count)));
    }

    // 16 times the mean of g2 over the whole frame, its zero row 0 and column 0 included.
    const double G = static_cast<double>(total);
    const double T = (G / (static_cast<double>(h) * static_cast<double>(w))) * EDGE_THRESHOLD_FACTOR;

    const EdgeTotals totals = scanEdges(frame, w, h, count, &devs, T, &memory);
    const int32_t E = static_cast<int32_t>(totals.edges);
    const int32_t L = static_cast<int32_t>(totals.widths);
    const double value = L != 0 ? static_cast<double>(L) / static_cast<double>(E) : 0.0;

    return value;
}

double blurToMOS(double x) {
    const double y = -1.5 * x + 2.87;
    const double e = std::exp(y);
    const double q = e / (e + 1.0);
    const double m = std::pow(q, 0.14) * 5.0;
    // Also 0 when m is NaN (exp overflowing to inf / inf).
    return m > 0 ? m : 0.0;
}

namespace {


EdgeTotals scanEdgesPlain(const Image32* gx, const Image32* gy, const Image32* g2, const ImageDouble* devs, double T) {
    const uint64_t w = g2->w;
    const uint64_t h = g2->h;
    EdgeTotals totals{0, 0};
    for (uint64_t r = 1; r + 1 < h; r++) {
        const int32_t* up = g2->data + (r - 1) * w;
        const int32_t* row = up + w;
        const int32_t* down = row + w;
        const int32_t* dx = gx->data + r * w;
        const int32_t* dy = gy->data + r * w;
        const double* devRow = r / BLUR_BLOCKSIZE < devs->h ? devs->data + (r / BLUR_BLOCKSIZE) * devs->w : nullptr;
        for (uint64_t c = 1; c + 1 < w; c++) {
            const int32_t V = row[c];
            if (!(static_cast<double>(V) > T)) {
                continue;
            }
            const bool horizontalMax = V > row[c + 1] && V >= row[c - 1] && std::abs(dx[c]) >= std::abs(dy[c]);
            const bool verticalMax = V >= up[c] && V > down[c];
            if (!horizontalMax && !verticalMax) {
                continue;
            }
            const uint64_t block = c / BLUR_BLOCKSIZE;
            // 2^-10 of the block's deviation; 0 outside whole blocks.
            const double t = devRow != nullptr && block < devs->w ? devRow[block] * 0.0009765625 : 0.0;
            const int32_t s = (dx[c] < 0 || dx[c + 1] < 0) ? -1 : 1;
            totals.edges++;
            uint32_t width = 0;
            for (uint64_t q = c + 1; q + 1 < w && static_cast<double>(s * dx[q]) > t; q++) {
                width++;
            }
            for (uint64_t q = c; q >= 2 && static_cast<double>(s * dx[q]) > t; q--) {
                width++;
            }
            totals.widths += width;
        }
    }
    return totals;
}

}  // namespace

// The straightforward blur: full-frame gx, gy and g2 images and one plain scan, the definition the
// row-by-row version above is compared against.
double blurPlain(const Image* frame) {
    const uint32_t w = static_cast<uint32_t>(frame->w);
    const uint32_t h = static_cast<uint32_t>(frame->h);
    const uint32_t blocksX = w / BLUR_BLOCKSIZE;
    const uint32_t blocksY = h / BLUR_BLOCKSIZE;

    ImageDouble devs = callocImageDouble(blocksX, blocksY);
    Image32 sums = callocImage32(blocksX, blocksY);
    Image32 squareSums = callocImage32(blocksX, blocksY);
    calculateStdDevs(frame, &sums, &squareSums, &devs, BLUR_BLOCKSIZE, BLUR_BLOCKSIZE);

    Image32 gx = callocImage32(w, h);
    Image32 gy = callocImage32(w, h);
    Image32 g2 = callocImage32(w, h);
    gradient(frame, &gx, &gy);

    const uint32_t count = w * h;  // 32-bit product
    for (uint32_t i = 0; i < count; i++) {
        g2.data[i] = gx.data[i] * gx.data[i];
    }

    const double G = static_cast<double>(sumPixels32(&g2));
    // 16 times the mean of g2, its zero row 0 and column 0 included.
    const double T = (G / (static_cast<double>(h) * static_cast<double>(w))) * 16.0;

    const EdgeTotals totals = scanEdgesPlain(&gx, &gy, &g2, &devs, T);
    const int32_t E = static_cast<int32_t>(totals.edges);
    const int32_t L = static_cast<int32_t>(totals.widths);
    const double value = L != 0 ? static_cast<double>(L) / static_cast<double>(E) : 0.0;

    freeImage32(&g2);
    freeImage32(&gx);
    freeImage32(&gy);
    freeImage32(&sums);
    freeImage32(&squareSums);
    freeImageDouble(&devs);
    return value;
}

Measured measureBlur(const FrameInput& in) { return Measured::of(blur(in.frame, in.scratch, in.blocks8)); }
