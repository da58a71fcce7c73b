// blockLoss as a plain sequence of full-frame Roberts images: the ground truth for the one-pass total.
#include "reference/reference.h"

// Scores block loss from Roberts edge magnitudes taken on a 16-sample grid of rows and columns.
// The same magnitudes over the full frame give the mean that sets the threshold, so the full-frame
// pass has to finish before the two counting calls. Those fill one horizontal and one vertical
// count per 256 x 256 region, and the score is the mean of their products.
double blockLossReference(const Image* frame) {
    const uint32_t w = static_cast<uint32_t>(frame->w);
    const uint32_t h = static_cast<uint32_t>(frame->h);
    // Below 256 either way there would be no whole region, and the last division would be by zero.
    // Returning here, before the first allocation, leaves nothing to free.
    if (w < 256 || h < 256) {
        return -1.0;
    }
    const uint32_t boundaryRows = h / 16;
    const uint32_t boundaryCols = w / 16;
    // Whole regions only: 720 x 576 gives 2 x 2 regions, 36 boundary rows and 45 boundary columns.
    const uint32_t regionsX = w / 256;
    const uint32_t regionsY = h / 256;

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

    robertsSkip(frame, &rowX, &rowY, 1, 16);
    robertsSkip(frame, &colX, &colY, 16, 1);
    roberts(frame, &fullX, &fullY);
    addSquares32(&rowX, &rowY, &rowMagnitude);
    addSquares32(&colX, &colY, &colMagnitude);
    addSquares32(&fullX, &fullY, &fullMagnitude);

    // Mean over all w x h magnitudes; the pixel count is a 32-bit product.
    const double mean = static_cast<double>(sumPixels32(&fullMagnitude)) / static_cast<double>(w * h);
    const double threshold = 6.0 * mean;

    countSeqsH(&rowMagnitude, &horizontalRuns, 256, 16, 12, threshold);
    countSeqsV(&colMagnitude, &verticalRuns, &columnCounters, 16, 256, 12, threshold);
    // A region adds to the score only if both its counts are nonzero.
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
    return value;
}
