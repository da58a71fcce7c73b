// blur as a plain loop over full-frame gx, gy and g2 images: the ground truth for the row-by-row scan.
#include <cstdlib>

#include "blur.h"
#include "reference/reference.h"

namespace {

// Averages the width of strong edges in a frame. blurReference prepares block deviations,
// gradients and a threshold from the mean squared horizontal gradient; scanEdges then visits the
// interior samples, picks local maxima above the threshold and measures each along its row. The
// totals come back in EdgeTotals, and the blur value is widths over edges.
struct EdgeTotals {
    uint32_t edges;
    uint32_t widths;
};

EdgeTotals scanEdges(const Image32* gx, const Image32* gy, const Image32* g2, const ImageDouble* devs, double T) {
    const uint64_t w = g2->w;
    const uint64_t h = g2->h;
    EdgeTotals totals{0, 0};
    // Rows 1 to h - 2, so the rows above and below exist; written as r + 1 < h because h - 1 would
    // wrap for an unsigned h of 0.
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
            // Strict on one side only, so a plateau counts once: in 5 9 9 5 just the right-hand 9
            // passes. The vertical test likewise takes the lowest of equal samples.
            const bool horizontalMax = V > row[c + 1] && V >= row[c - 1] && std::abs(dx[c]) >= std::abs(dy[c]);
            const bool verticalMax = V >= up[c] && V > down[c];
            if (!horizontalMax && !verticalMax) {
                continue;
            }
            const uint64_t block = c / BLUR_BLOCKSIZE;
            // 2^-10 of the block's deviation; 0 outside whole blocks.
            const double t = devRow != nullptr && block < devs->w ? devRow[block] * 0.0009765625 : 0.0;
            // Turns a falling edge positive, so that both walks below can compare with t in one
            // direction.
            const int32_t s = (dx[c] < 0 || dx[c + 1] < 0) ? -1 : 1;
            totals.edges++;
            uint32_t width = 0;
            for (uint64_t q = c + 1; q + 1 < w && static_cast<double>(s * dx[q]) > t; q++) {
                width++;
            }
            // The peak itself is counted in this walk, not the one to the right. With t = 0 and dx
            // = 0 0 3 9 4 0 0, a peak at c = 3 gets 1 from the right and 2 from here: width 3.
            for (uint64_t q = c; q >= 2 && static_cast<double>(s * dx[q]) > t; q--) {
                width++;
            }
            totals.widths += width;
        }
    }
    return totals;
}

}  // namespace

double blurReference(const Image* frame) {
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
        // Only gx is squared; gy serves just the comparison of directions in scanEdges.
        g2.data[i] = gx.data[i] * gx.data[i];
    }

    const double G = static_cast<double>(sumPixels32(&g2));
    // 16 times the mean of g2, its zero row 0 and column 0 included.
    const double T = (G / (static_cast<double>(h) * static_cast<double>(w))) * 16.0;

    const EdgeTotals totals = scanEdges(&gx, &gy, &g2, &devs, T);
    const int32_t E = static_cast<int32_t>(totals.edges);
    const int32_t L = static_cast<int32_t>(totals.widths);
    // A nonzero L means at least one edge was found, so E cannot be 0 in the division.
    const double value = L != 0 ? static_cast<double>(L) / static_cast<double>(E) : 0.0;

    freeImage32(&g2);
    freeImage32(&gx);
    freeImage32(&gy);
    freeImage32(&sums);
    freeImage32(&squareSums);
    freeImageDouble(&devs);
    return value;
}
