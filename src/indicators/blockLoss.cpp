#include "indicators/blockLoss.h"
#include "indicators/list.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "tools/dsp.h"

// Edge runs are counted per region of REGION_SIZE x REGION_SIZE samples.
constexpr uint32_t REGION_SIZE = 256;
// Spacing of the block boundaries probed for edges.
constexpr uint32_t BOUNDARY_SPACING = 16;
// A run counts once it covers this many consecutive edge samples.
constexpr int32_t MIN_RUN_LENGTH = 12;
// Edge samples exceed this many times the frame's mean squared Roberts magnitude.
constexpr double THRESHOLD_FACTOR = 6.0;


namespace {

// Elements a magnitude image is filled over as a flat array: the signed 32-bit product of its sizes,
// none when that is 0 or negative; past them it is 0.
uint64_t flatLimit(uint64_t w, uint64_t h) {
    const int32_t count = static_cast<int32_t>(static_cast<uint32_t>(w) * static_cast<uint32_t>(h));
    return count > 0 ? static_cast<uint64_t>(count) : 0;
}

// Squared Roberts magnitude of the cross whose lower right sample is row[v], up being the row above:
// (up[v - 1] - row[v])² + (up[v] - row[v - 1])², at most 130050.
inline int32_t crossMagnitude(const uint8_t* up, const uint8_t* row, uint64_t v) {
    const int32_t a = up[v - 1] - row[v];
    const int32_t b = up[v] - row[v - 1];
    return a * a + b * b;
}

// Squared magnitudes of row y of the boundary columns: out[x] = the cross between frame columns
// 16x - 1 and 16x on rows y - 1 and y, for x from 1 to n - 1; 0 in column 0 and from n to w - 1.
void boundaryColumnRow(const uint8_t* up, const uint8_t* row, uint64_t n, uint64_t w, int32_t* out) {
    out[0] = 0;
    for (uint64_t x = 1; x < n; x++) {
        out[x] = crossMagnitude(up, row, x * BOUNDARY_SPACING);
    }
    std::fill(out + std::max<uint64_t>(n, 1), out + w, 0);
}

// In one pass over the frame's rows, while each row is in cache: the total of the squared Roberts
// magnitudes over the frame's first w * h elements in storage order (a signed 32-bit count; row 0
// and column 0 have none), returned, and the squared magnitudes on the boundary columns into
// colMagnitude of (w / 16) x h: column x >= 1 holds the cross between frame columns 16x - 1 and 16x
// at every row y >= 1; every other element is 0.
int64_t magnitudeSumAndColumns(const Image* frame, uint32_t w, uint32_t h, Image32* colMagnitude) {
    const uint64_t count = flatLimit(w, h);
    const uint64_t cw = colMagnitude->w;
    const uint64_t colCount = flatLimit(cw, colMagnitude->h);
    std::fill_n(colMagnitude->data, cw, 0);
    int64_t total = 0;
    for (uint64_t r = 1; r < h; r++) {
        const uint8_t* row = frame->data + r * frame->w;
        const uint8_t* up = row - frame->w;
        total += static_cast<int64_t>(dsp().robertsRowEnergy(up, row, columnsWithin(r, w, count)));
        boundaryColumnRow(up, row, columnsWithin(r, cw, colCount), cw, colMagnitude->data + r * cw);
    }
    return total;
}

// Squared magnitudes on the boundary rows into dest of w x (h / 16): row y >= 1 holds the cross
// between frame rows 16y - 1 and 16y at every column x >= 1; every other element is 0.
void boundaryRowMagnitudes(const Image* frame, Image32* dest) {
    const uint64_t w = dest->w;
    const uint64_t count = flatLimit(dest->w, dest->h);
    std::fill_n(dest->data, w, 0);
    for (uint64_t y = 1; y < dest->h; y++) {
        const uint8_t* row = frame->data + y * BOUNDARY_SPACING * frame->w;
        const uint8_t* up = row - frame->w;
        int32_t* out = dest->data + y * w;
        const uint64_t n = columnsWithin(y, w, count);
        out[0] = 0;
        dsp().robertsRowMagnitudes(up, row, n, out);
        std::fill(out + std::max<uint64_t>(n, 1), out + w, 0);
    }
}


// Largest squared Roberts magnitude of 8-bit samples, 2 * 255².
constexpr double MAX_MAGNITUDE = 130050.0;
static_assert(REGION_SIZE % 64 == 0 && MIN_RUN_LENGTH >= 1);

// Runs of at least MIN_RUN_LENGTH set bits in the REGION_SIZE bits of mask from word `first` on, a
// run ending at either end of them. Shifting the bits down and keeping those set in both doubles
// the length a bit vouches for, until a set bit marks the start of MIN_RUN_LENGTH set bits; every
// run long enough leaves one stretch of such marks, counted by its first bit.
uint32_t longRuns(const uint8_t* mask, uint64_t first) {
    constexpr uint64_t WORDS = REGION_SIZE / 64;
    uint64_t t[WORDS];
    for (uint64_t i = 0; i < WORDS; i++) {
        t[i] = maskWord(mask, first + i);
    }
    for (int32_t have = 1; have < MIN_RUN_LENGTH;) {
        const int32_t shift = std::min(have, MIN_RUN_LENGTH - have);
        for (uint64_t i = 0; i < WORDS; i++) {
            const uint64_t next = i + 1 < WORDS ? t[i + 1] << (64 - shift) : 0;
            t[i] &= (t[i] >> shift) | next;
        }
        have += shift;
    }
    uint32_t runs = 0;
    for (uint64_t i = 0; i < WORDS; i++) {
        const uint64_t before = (t[i] << 1) | (i > 0 ? t[i - 1] >> 63 : 0);
        runs += static_cast<uint32_t>(std::popcount(t[i] & ~before));
    }
    return runs;
}

// The run counts of countSeqsH and countSeqsV on the boundary magnitudes, judged as the frame's rows
// are read instead of from the magnitude images: a frame of fewer than 2^31 samples, whose images
// hold every cross, and an integer magnitude exceeds the threshold exactly when it exceeds its floor.
void countRunsFromRows(const Image* frame, double threshold, Image32* horizontalRuns, Image32* verticalRuns,
                       Scratch& memory) {
    if (!(threshold < MAX_MAGNITUDE)) {
        return;  // no magnitude exceeds it, nor a NaN
    }
    const int32_t above = static_cast<int32_t>(std::floor(threshold));  // threshold is at least 0
    const uint64_t stride = frame->w;
    const uint64_t regionsX = horizontalRuns->w;
    const uint64_t n = regionsX * REGION_SIZE;
    constexpr uint64_t SPAN = REGION_SIZE / BOUNDARY_SPACING;  // boundary rows or columns per region
    const auto at = [&](uint64_t r) { return frame->data + r * stride; };

    // Along the boundary rows 16y, y >= 1 (row 0 has no cross).
    uint8_t* mask = memory.imageRaw(n / 8, 1).data;
    for (uint64_t y = 1; y < horizontalRuns->h * SPAN; y++) {
        dsp().robertsAboveMask(at(BOUNDARY_SPACING * y - 1), at(BOUNDARY_SPACING * y), n, above, mask);
        int32_t* cells = horizontalRuns->data + (y / SPAN) * regionsX;
        for (uint64_t bx = 0; bx < regionsX; bx++) {
            cells[bx] = static_cast<int32_t>(static_cast<uint32_t>(cells[bx]) + longRuns(mask, bx * (REGION_SIZE / 64)));
        }
    }

    // Down the boundary columns 16x, x >= 1, row by row; a run stops at the bottom of its region.
    const uint64_t cols = regionsX * SPAN;
    uint32_t* counters = reinterpret_cast<uint32_t*>(memory.image32(cols, 1).data);
    uint32_t* hits = reinterpret_cast<uint32_t*>(memory.image32(cols, 1).data);
    for (uint64_t r = 1; r < verticalRuns->h * REGION_SIZE; r++) {
        dsp().crossRunsDown(at(r - 1), at(r), cols, above, MIN_RUN_LENGTH, counters, hits);
        if (r % REGION_SIZE == REGION_SIZE - 1) {
            int32_t* cells = verticalRuns->data + (r / REGION_SIZE) * regionsX;
            for (uint64_t bx = 0; bx < regionsX; bx++) {
                uint32_t total = static_cast<uint32_t>(cells[bx]);
                for (uint64_t i = 0; i < SPAN; i++) {
                    total += hits[bx * SPAN + i];
                }
                cells[bx] = static_cast<int32_t>(total);
            }
            std::fill_n(counters, cols, 0u);
            std::fill_n(hits, cols, 0u);
        }
    }
}

}  // namespace

double blockLoss(const Image* frame, Scratch* scratch, const FrameEnergies* energies) {
    // Low 32 bits of the frame size.
    const uint32_t w = static_cast<uint32_t>(frame->w);
    const uint32_t h = static_cast<uint32_t>(frame->h);
    if (w < REGION_SIZE || h < REGION_SIZE) {
        return -1.0;
    }
    // The cross is taken at the low 32 bits of the size: a frame of 2^32 or more columns or rows
    // stops at roberts's size check instead. The probe has no buffer and is never written.
    if (frame->w != w || frame->h != h) {
        Image32 probe = makeImage32(w, h, nullptr);
        roberts(frame, &probe, &probe);
    }
    const uint32_t boundaryRows = h / BOUNDARY_SPACING;
    const uint32_t boundaryCols = w / BOUNDARY_SPACING;
    const uint32_t regionsX = w / REGION_SIZE;
    const uint32_t regionsY = h / REGION_SIZE;

    Scratch own;
    Scratch& memory = scratch != nullptr ? *scratch : own;
    Image32 horizontalRuns = memory.image32(regionsX, regionsY);
    Image32 verticalRuns = memory.image32(regionsX, regionsY);
    Image32 product = memory.image32(regionsX, regionsY);
    // Mean over all w x h magnitudes (zero borders included); the pixel count is a 32-bit product.
    const auto thresholdOf = [&](int64_t magnitudeSum) {
        return THRESHOLD_FACTOR * (static_cast<double>(magnitudeSum) / static_cast<double>(w * h));
    };

    if (energies != nullptr) {
        countRunsFromRows(frame, thresholdOf(energies->roberts), &horizontalRuns, &verticalRuns, memory);
    } else {
        Image32 rowMagnitude = memory.image32Raw(w, boundaryRows);
        Image32 colMagnitude = memory.image32Raw(boundaryCols, h);
        Image32 columnCounters = memory.image32(w, 1);
        boundaryRowMagnitudes(frame, &rowMagnitude);
        const double threshold = thresholdOf(magnitudeSumAndColumns(frame, w, h, &colMagnitude));
        // Each region holds 16 boundary rows of rowMagnitude and 16 boundary columns of colMagnitude.
        countSeqsH(&rowMagnitude, &horizontalRuns, REGION_SIZE, REGION_SIZE / BOUNDARY_SPACING, MIN_RUN_LENGTH,
                   threshold);
        countSeqsV(&colMagnitude, &verticalRuns, &columnCounters, REGION_SIZE / BOUNDARY_SPACING, REGION_SIZE,
                   MIN_RUN_LENGTH, threshold);
    }
    multiply(&horizontalRuns, &verticalRuns, &product);
    const double value =
        static_cast<double>(sumPixels32(&product)) / static_cast<double>(product.w * product.h);

    return value;
}

// The straightforward block loss: full-frame Roberts images, one operation after another, the
// definition the one-pass total above is compared against.
double blockLossPlain(const Image* frame) {
    const uint32_t w = static_cast<uint32_t>(frame->w);
    const uint32_t h = static_cast<uint32_t>(frame->h);
    if (w < 256 || h < 256) {
        return -1.0;
    }
    const uint32_t boundaryRows = h / 16;
    const uint32_t boundaryCols = w / 16;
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

Measured measureBlockLoss(const FrameInput& in) { return Measured::of(blockLoss(in.frame, in.scratch, in.energies)); }

extern const Indicator BLOCK_LOSS_INDICATOR = {
    .name = "blockLoss",
    .jsonName = "block_loss",
    .kind = ValueKind::Real,
    .consoleHeader = "Blockloss: \t",
    .logHeader = "Blockloss: \t",
    .consoleFormat = "%-5.5f \t",
    .logFormat = "%-5.5f \t",
    .measure = measureBlockLoss,
    .carryBytes = nullptr,
    .makeState = nullptr,
    .freeState = nullptr,
    .ordered = nullptr,
    .guide =
        {
            .title = "Block loss",
            .unit = "mean product of long edge runs on the 16-pixel grid per 256x256 region",
            .axis = "product",
            .worse = "higher",
            .clean = "0 [0 – 0.62]; real coded footage 1 [0 – 15]",
            .impaired = "MPEG-2 q 16 / 31: 95th pct 7.8 / 41; blur σ 4: 2.8 [0 – 18]; damaged MPEG-2 packets: 95th pct 1.8; "
                        "-1 below 256x256",
            .blind = "noise, interlacing, x264 (95th pct 2 at CRF 43); concealed packet damage mostly",
        },
};
