#include "indicators/exposure.h"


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
double exposure(const Image* frame) {
    const uint32_t w = static_cast<uint32_t>(frame->w);
    const uint32_t h = static_cast<uint32_t>(frame->h);
    const uint64_t stride = frame->w;

    double smallest[TABLE_ENTRIES];
    double largest[TABLE_ENTRIES];
    for (int32_t i = 0; i < TABLE_ENTRIES; i++) {
        smallest[i] = MAX_BLOCK_SUM;
        largest[i] = 0.0;
    }

    for (uint64_t x = 0; x + BLOCKSIZE < w; x += BLOCKSIZE) {
        for (uint64_t y = 0; y + BLOCKSIZE < h; y += BLOCKSIZE) {
            const uint8_t* row = frame->data + y * stride + x;
            uint32_t blockSum = 0;  // at most 16,320: exact as an integer, then as a double
            for (uint32_t j = 0; j < BLOCKSIZE; j++, row += stride) {
                for (uint32_t i = 0; i < BLOCKSIZE; i++) {
                    blockSum += row[i];
                }
            }
            const double sum = static_cast<double>(blockSum);
            insertSorted(smallest, sum, [](double s, double e) { return e >= s; });
            insertSorted(largest, sum, [](double s, double e) { return e <= s; });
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

Measured measureExposure(const FrameInput& in) { return Measured::of(exposure(in.frame)); }
