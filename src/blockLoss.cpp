#include "blockLoss.h"

#include "main.h"

// Edge runs are counted per region of REGION_SIZE x REGION_SIZE samples.
constexpr uint32_t REGION_SIZE = 256;
// Spacing of the block boundaries probed for edges.
constexpr uint32_t BOUNDARY_SPACING = 16;
// A run counts once it covers this many consecutive edge samples.
constexpr int32_t MIN_RUN_LENGTH = 12;
// Edge samples exceed this many times the frame's mean squared Roberts magnitude.
constexpr double THRESHOLD_FACTOR = 6.0;

int32_t blockLoss(const Image* frame) {
    // Low 32 bits of the frame size.
    const uint32_t w = static_cast<uint32_t>(frame->w);
    const uint32_t h = static_cast<uint32_t>(frame->h);
    if (w < REGION_SIZE || h < REGION_SIZE) {
        Results.blockLoss = -1.0;
        return -1;
    }
    const uint32_t boundaryRows = h / BOUNDARY_SPACING;
    const uint32_t boundaryCols = w / BOUNDARY_SPACING;
    const uint32_t regionsX = w / REGION_SIZE;
    const uint32_t regionsY = h / REGION_SIZE;

    Image32 rowX = callocImage32(w, boundaryRows);
    Image32 rowY = callocImage32(w, boundaryRows);
    Image32 rowMagnitude = callocImage32(w, boundaryRows);
    Image32 colX = callocImage32(boundaryCols, h);
    Image32 colY = callocImage32(boundaryCols, h);
    Image32 colMagnitude = callocImage32(boundaryCols, h);
    Image32 fullY = callocImage32(w, h);
    Image32 fullX = callocImage32(w, h);
    Image32 fullMagnitude = callocImage32(w, h);
    Image32 horizontalRuns = callocImage32(regionsX, regionsY);
    Image32 verticalRuns = callocImage32(regionsX, regionsY);
    Image32 columnCounters = callocImage32(w, 1);
    Image32 product = callocImage32(regionsX, regionsY);

    // Row y >= 1 of rowX/rowY: the cross between frame rows 16y - 1 and 16y; column x >= 1 of
    // colX/colY: the cross between frame columns 16x - 1 and 16x.
    robertsSkip(frame, &rowX, &rowY, 1, BOUNDARY_SPACING);
    robertsSkip(frame, &colX, &colY, BOUNDARY_SPACING, 1);
    roberts(frame, &fullX, &fullY);
    addSquares32(&rowX, &rowY, &rowMagnitude);
    addSquares32(&colX, &colY, &colMagnitude);
    addSquares32(&fullX, &fullY, &fullMagnitude);

    // Mean over all w x h magnitudes (zero borders included); the pixel count is a 32-bit product.
    const double mean = static_cast<double>(sumPixels32(&fullMagnitude)) / static_cast<double>(w * h);
    const double threshold = THRESHOLD_FACTOR * mean;

    // Each region holds 16 boundary rows of rowMagnitude and 16 boundary columns of colMagnitude.
    countSeqsH(&rowMagnitude, &horizontalRuns, REGION_SIZE, REGION_SIZE / BOUNDARY_SPACING, MIN_RUN_LENGTH,
               threshold);
    countSeqsV(&colMagnitude, &verticalRuns, &columnCounters, REGION_SIZE / BOUNDARY_SPACING, REGION_SIZE,
               MIN_RUN_LENGTH, threshold);
    multiply(&horizontalRuns, &verticalRuns, &product);
    const double value =
        static_cast<double>(sumPixels32(&product)) / static_cast<double>(product.w * product.h);

    freeImage32(&rowX);
    freeImage32(&rowY);
    freeImage32(&rowMagnitude);
    freeImage32(&colX);
    freeImage32(&colY);
    freeImage32(&colMagnitude);
    freeImage32(&fullY);
    freeImage32(&fullX);
    freeImage32(&fullMagnitude);
    freeImage32(&horizontalRuns);
    freeImage32(&verticalRuns);
    freeImage32(&columnCounters);
    freeImage32(&product);
    Results.blockLoss = value;
    return 0;
}
