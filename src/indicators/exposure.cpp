#include "indicators/exposure.h"
#include "indicators/list.h"

#include <algorithm>
#include <vector>

#include "tools/dsp.h"

namespace {

// Kept entries plus the spill entry that receives the one pushed out of the kept range.
constexpr int32_t TABLE_ENTRIES = nBlSum + 1;
static_assert(TABLE_ENTRIES <= TABSIZE);

// Largest possible block sum, the starting entry of the smallest-sums table.
constexpr double MAX_BLOCK_SUM = 255.0 * BLOCKSIZE * BLOCKSIZE;

// Puts sum in front of the first kept entry e with before(sum, e), shifting the rest back by one.
template <typename Before>
void insertSorted(double* table, double sum, Before before) {
    for (int32_t p = 0; p < nBlSum; p++) {
        if (before(sum, table[p])) {
            for (int32_t q = nBlSum; q > p; q--) {
                table[q] = table[q - 1];
            }
            table[p] = sum;
            return;
        }
    }
}

}  // namespace

// Blocks start every 8 samples with x + 8 < w and y + 8 < h (strict), so the last whole column and
// row of blocks take no part. With fewer than four blocks the untouched starting entries count.
double exposure(const Image* frame, const BlockStats* blocks8) {
    const uint32_t w = static_cast<uint32_t>(frame->w);
    const uint32_t h = static_cast<uint32_t>(frame->h);
    const uint64_t stride = frame->w;

    double smallest[TABLE_ENTRIES];
    double largest[TABLE_ENTRIES];
    for (int32_t i = 0; i < TABLE_ENTRIES; i++) {
        smallest[i] = MAX_BLOCK_SUM;
        largest[i] = 0.0;
    }

    // Block sums one block row at a time. The kept entries are the nBlSum smallest and largest sums
    // in order whatever order the blocks come in, so the rows may be walked before the columns.
    const uint64_t blocksX = w > BLOCKSIZE ? (w - 1) / BLOCKSIZE : 0;  // x + 8 < w
    // Without the frame's shared block statistics, each block row is summed into cells of its own.
    std::vector<int32_t> cells(blocks8 != nullptr ? 0 : blocksX);
    const auto firstOutside32 = dsp().firstOutside32;
    for (uint64_t y = 0; y + BLOCKSIZE < h; y += BLOCKSIZE) {
        const int32_t* rowSums = cells.data();
        if (blocks8 != nullptr) {
            // The grid of whole blocks holds this block row and at least these columns.
            rowSums = blocks8->sums.data + (y / BLOCKSIZE) * blocks8->sums.w;
        } else {
            std::fill(cells.begin(), cells.end(), 0);
            const Image band = makeImage(stride, BLOCKSIZE, frame->data + y * stride);
            Image32 sums = makeImage32(blocksX, 1, cells.data());
            blockSums(&band, &sums, BLOCKSIZE, BLOCKSIZE);
        }
        for (uint64_t bx = 0; bx < blocksX; bx++) {
            // Blocks whose sum lies strictly between the last kept entries (integers, being sums
            // or the starting 0 and MAX_BLOCK_SUM) change neither table: skipped to the next one
            // that may.
            bx += firstOutside32(rowSums + bx, blocksX - bx, static_cast<int32_t>(smallest[nBlSum - 1]),
                                 static_cast<int32_t>(largest[nBlSum - 1]));
            if (bx == blocksX) {
                break;
            }
            const double sum = static_cast<double>(rowSums[bx]);  // at most 16,320: exact
            if (sum <= smallest[nBlSum - 1]) {
                insertSorted(smallest, sum, [](double s, double e) { return e >= s; });
            }
            if (sum >= largest[nBlSum - 1]) {
                insertSorted(largest, sum, [](double s, double e) { return e <= s; });
            }
        }
    }

    double total = 0.0;
    for (int32_t i = 0; i < nBlSum; i++) {
        total += largest[i];
    }
    for (int32_t i = 0; i < nBlSum; i++) {
        total += smallest[i];
    }
    return total / static_cast<double>(2 * nBlSum * BLOCKSIZE * BLOCKSIZE);
}

Measured measureExposure(const FrameInput& in) { return Measured::of(exposure(in.frame, in.blocks8)); }

extern const Indicator EXPOSURE_INDICATOR = {
    .name = "exposure",
    .jsonName = "exposure",
    .kind = ValueKind::Truncated,
    .consoleHeader = "Exposure(bri): \t",
    .logHeader = "Exposure(bri): \t",
    .consoleFormat = "%-6i \t\t",
    .logFormat = "%-6i \t",
    .measure = measureExposure,
    .carryBytes = nullptr,
    .makeState = nullptr,
    .freeState = nullptr,
    .ordered = nullptr,
    .guide =
        {
            .title = "Exposure",
            .unit = "luma level 0–255 (mean of the 4 darkest and 4 brightest 8x8 blocks)",
            .axis = "level",
            .worse = "near 16 (dark) or 235 (bright); swings between frames: brightness flicker",
            .clean = "120 [114 – 138], swings ≤ 3; real coded footage 124 [90 – 137], "
                      "swings 0 [0 – 4], up to 100 at highlights",
            .impaired = "black: 16; brightness flicker of ±15 levels: 98 – 148 with swings of 8 to 30 levels per frame; "
                        "letterbox bars: 80 – 120",
            .blind = "compression, blur, noise",
        },
};
