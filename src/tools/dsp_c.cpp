// Plain versions of the kernels: the readable definition of each result, and the versions used when
// the CPU has nothing faster or LUMAQC_DSP=c asks for them.
#include <cmath>
#include <cstdlib>

#include "tools/dsp.h"

// Adds each a-wide, n-high block's samples to the value its cell already holds, so the caller must
// zero the cells to get plain sums. The grid size comes from sums, not src: src needs at least
// sums->w * a columns and sums->h * n rows, and samples beyond the grid are ignored.
void blockSums_c(const Image* src, Image32* sums, uint64_t a, uint64_t n) {
    const uint64_t cols = sums->w;
    for (uint64_t by = 0; by < sums->h; by++) {
        int32_t* cells = sums->data + by * cols;
        for (uint64_t j = 0; j < n; j++) {
            const uint8_t* row = src->data + (by * n + j) * src->w;
            for (uint64_t bx = 0; bx < cols; bx++) {
                const uint8_t* px = row + bx * a;
                // The running total is unsigned because unsigned overflow wraps with a defined
                // result, where int32_t overflow would be undefined.
                uint32_t cell = static_cast<uint32_t>(cells[bx]);
                for (uint64_t i = 0; i < a; i++) {
                    cell += px[i];
                }
                cells[bx] = static_cast<int32_t>(cell);
            }
        }
    }
}

// Accumulates sums and squares into the existing cells in one pass, then derives each deviation
// from the finished totals. Cells that don't start at zero therefore also shift the deviations.
// squareSums and devs are indexed with sums' width.
void calculateStdDevs_c(const Image* src, Image32* sums, Image32* squareSums, ImageDouble* devs, uint64_t a,
                               uint64_t n) {
    const uint64_t cols = sums->w;
    const double area = static_cast<double>(a * n);
    for (uint64_t by = 0; by < sums->h; by++) {
        int32_t* sumRow = sums->data + by * cols;
        int32_t* sqRow = squareSums->data + by * cols;
        for (uint64_t j = 0; j < n; j++) {
            const uint8_t* row = src->data + (by * n + j) * src->w;
            for (uint64_t bx = 0; bx < cols; bx++) {
                const uint8_t* px = row + bx * a;
                uint32_t s = static_cast<uint32_t>(sumRow[bx]);
                // One sample adds at most 255² = 65025, so a cell that starts at zero stays within
                // int32_t for blocks of up to 33025 samples.
                uint32_t q = static_cast<uint32_t>(sqRow[bx]);
                for (uint64_t i = 0; i < a; i++) {
                    const uint32_t p = px[i];
                    s += p;
                    q += p * p;
                }
                sumRow[bx] = static_cast<int32_t>(s);
                sqRow[bx] = static_cast<int32_t>(q);
            }
        }
        // Without devs the call only accumulates. The check comes after the row of blocks is
        // summed, so both sum images are still filled.
        if (devs == nullptr) {
            continue;
        }
        double* devRow = devs->data + by * cols;
        for (uint64_t bx = 0; bx < cols; bx++) {
            devRow[bx] = blockDeviation(sumRow[bx], sqRow[bx], area);
        }
    }
}

int64_t sumAndSquareSum_c(const Image* src, int64_t* sum, int64_t* squareSum) {
    *sum = 0;
    *squareSum = 0;
    // The multiplication is unsigned to keep it defined. If the count comes out zero or negative
    // as int32_t, the function leaves with both outputs already set to zero.
    const int32_t count = static_cast<int32_t>(static_cast<uint32_t>(src->w) * static_cast<uint32_t>(src->h));
    if (count <= 0) {
        return 0;
    }
    int64_t s = 0;
    int64_t sq = 0;
    for (int32_t i = 0; i < count; i++) {
        const int64_t p = src->data[i];
        s += p;
        sq += p * p;
    }
    *sum = s;
    *squareSum = sq;
    return s;
}

// Returns the root of the total squared difference, not divided by the sample count: two
// differences of 3 and 4 give 5. Both images are read with one linear index, so b needs a's width
// and at least as many samples. The total stays an exact integer until the final conversion.
double temporalAct_c(const Image* a, const Image* b) {
    const uint64_t n = a->w * a->h;
    uint64_t sum = 0;
    for (uint64_t k = 0; k < n; k++) {
        const int32_t d = static_cast<int32_t>(a->data[k]) - static_cast<int32_t>(b->data[k]);
        sum += static_cast<uint64_t>(d * d);
    }
    return std::sqrt(static_cast<double>(sum));
}

void blockAbsDiffs_c(const Image* current, const Image* previous, ImageDouble* values, int32_t bs) {
    const uint64_t cw = values->w;
    const uint64_t ch = values->h;
    // A zero or negative bs becomes a side of 0, so the inner loops don't run and values stays
    // unchanged.
    const uint64_t side = bs > 0 ? static_cast<uint64_t>(bs) : 0;
    // Every absolute difference is converted and added to its block value on its own.
    for (uint64_t by = 0; by < ch; by++) {
        for (uint64_t py = 0; py < side; py++) {
            const uint64_t y = by * side + py;
            for (uint64_t bx = 0; bx < cw; bx++) {
                for (uint64_t px = 0; px < side; px++) {
                    const uint64_t x = bx * side + px;
                    const int32_t d = static_cast<int32_t>(current->data[y * current->w + x]) -
                                      static_cast<int32_t>(previous->data[y * current->w + x]);
                    // Adds to what values already holds, so the caller decides the starting point.
                    // previous is indexed with current's width and must share its row layout.
                    values->data[by * cw + bx] += static_cast<double>(std::abs(d));
                }
            }
        }
    }
}

// Counts the 4x4 blocks in which each column alternates strictly from row to row: 10, 50, 10, 50
// passes, while 10, 50, 50, 10 fails on the equal pair. Columns of one block may alternate in
// opposite directions. Leftover columns and rows that don't fill a block are skipped.
uint64_t combedBlocks_c(const uint8_t* data, uint64_t stride, uint64_t w, uint64_t h) {
    uint64_t count = 0;
    for (uint64_t y = 0; y + 4 <= h; y += 4) {
        const uint8_t* r0 = data + y * stride;
        const uint8_t* r1 = r0 + stride;
        const uint8_t* r2 = r1 + stride;
        const uint8_t* r3 = r2 + stride;
        for (uint64_t x = 0; x + 4 <= w; x += 4) {
            bool all = true;
            for (uint64_t c = x; c < x + 4; c++) {
                const bool downUpDown = r0[c] > r1[c] && r1[c] < r2[c] && r2[c] > r3[c];
                const bool upDownUp = r0[c] < r1[c] && r1[c] > r2[c] && r2[c] < r3[c];
                all = all && (downUpDown || upDownUp);
            }
            count += all ? 1 : 0;
        }
    }
    return count;
}

uint64_t sobelRowEnergy_c(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint64_t w) {
    uint64_t total = 0;
    // Both gradients read columns x - 1 and x + 1, so the two border columns are left out and
    // widths below 3 give 0. Writing x + 1 < w avoids the unsigned wrap that w - 1 would have at w
    // = 0.
    for (uint64_t x = 1; x + 1 < w; x++) {
        const int64_t gx = (up[x + 1] + 2 * mid[x + 1] + down[x + 1]) - (up[x - 1] + 2 * mid[x - 1] + down[x - 1]);
        const int64_t gy = (down[x - 1] + 2 * down[x] + down[x + 1]) - (up[x - 1] + 2 * up[x] + up[x + 1]);
        total += static_cast<uint64_t>(gx * gx + gy * gy);
    }
    return total;
}

// Sums the squares of the two diagonal differences in each 2x2 square whose lower right sample is
// row[x]. Column 0 has no left neighbour, so n below 2 gives 0.
uint64_t robertsRowEnergy_c(const uint8_t* up, const uint8_t* row, uint64_t n) {
    uint64_t total = 0;
    for (uint64_t x = 1; x < n; x++) {
        const int64_t a = up[x - 1] - row[x];
        const int64_t b = up[x] - row[x - 1];
        total += static_cast<uint64_t>(a * a + b * b);
    }
    return total;
}

// Squares the step between horizontal neighbours: samples 10, 13, 9 give 9 + 16 = 25.
uint64_t squaredStepSum_c(const uint8_t* row, uint64_t n) {
    uint64_t total = 0;
    for (uint64_t x = 1; x < n; x++) {
        const int64_t d = row[x] - row[x - 1];
        total += static_cast<uint64_t>(d * d);
    }
    return total;
}

// The order of the three results is fixed: Sobel, Roberts, squared steps. Only Sobel reads down;
// the other two treat mid as the current row.
void rowEnergies_c(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint64_t w, uint64_t* energies) {
    energies[0] = sobelRowEnergy_c(up, mid, down, w);
    energies[1] = robertsRowEnergy_c(up, mid, w);
    energies[2] = squaredStepSum_c(mid, w);
}

// Slides the three-row window down one row per result, so rows + 2 rows must be readable from top.
// energies takes 3 * rows values: r = 1 reads rows 1 to 3 and fills entries 3 to 5. The unnamed
// last pointer is not used here.
void rowEnergiesRows_c(const uint8_t* top, uint64_t stride, uint64_t w, uint64_t rows, uint64_t* energies,
                       int16_t*) {
    for (uint64_t r = 0; r < rows; r++) {
        const uint8_t* up = top + r * stride;
        rowEnergies_c(up, up + stride, up + 2 * stride, w, energies + 3 * r);
    }
}

uint64_t sumAbsDiff_c(const uint8_t* a, const uint8_t* b, uint64_t n) {
    uint64_t total = 0;
    for (uint64_t x = 0; x < n; x++) {
        // The samples promote to int before the subtraction, so a negative difference survives
        // until std::abs.
        total += static_cast<uint64_t>(std::abs(a[x] - b[x]));
    }
    return total;
}

// Compares the step into each 8-column block's last column with the step over its right border.
// For e = 0, inside sums |row[7] - row[6]| and across sums |row[7] - row[8]|. Each row must
// therefore hold at least 8 * edges + 1 samples.
void edgeColumnSteps_c(const uint8_t* data, uint64_t stride, uint64_t h, uint64_t edges, uint64_t* inside,
                       uint64_t* across) {
    for (uint64_t e = 0; e < edges; e++) {
        const uint64_t c = 8 * e + 7;
        uint64_t in = 0;
        uint64_t ac = 0;
        for (uint64_t y = 0; y < h; y++) {
            const uint8_t* row = data + y * stride;
            in += static_cast<uint64_t>(std::abs(row[c] - row[c - 1]));
            ac += static_cast<uint64_t>(std::abs(row[c] - row[c + 1]));
        }
        inside[e] = in;
        across[e] = ac;
    }
}

// Weights are applied unflipped: k[0] goes with the sample up and to the left. Each row pointer
// needs one readable sample before index 0 and one after index n - 1.
void kernelRow3x3_c(const uint8_t* up, const uint8_t* mid, const uint8_t* down, const double* k, double* out,
                    uint64_t n) {
    const uint8_t* rows[3] = {up, mid, down};
    for (uint64_t x = 0; x < n; x++) {
        double acc = 0.0;
        for (int ky = 0; ky < 3; ky++) {
            const uint8_t* in = rows[ky] + x - 1;
            for (int kx = 0; kx < 3; kx++) {
                // Terms are added row by row, left to right. Floating-point addition depends on
                // order, so reordering can change the last bits of out.
                acc += static_cast<double>(in[kx]) * k[ky * 3 + kx];
            }
        }
        out[x] = acc;
    }
}

namespace {

// Whether column c passes the candidate tests described with edgeCandidates in dsp.h.
bool isEdgeCandidate(const uint8_t* up, const uint8_t* row, const uint8_t* down, const uint8_t* px,
                     const uint8_t* above, uint64_t c, uint8_t floorStep) {
    const uint8_t a = row[c];
    const uint8_t dy = static_cast<uint8_t>(px[c] > above[c] ? px[c] - above[c] : above[c] - px[c]);
    // The strict test on one side and the loose one on the other pick a single column from a
    // plateau: in 5, 9, 9, 4 only the second 9 passes. verticalMax does the same downwards,
    // keeping the lower of two equal rows, but does not compare with dy.
    const bool horizontalMax = a > row[c + 1] && a >= row[c - 1] && a >= dy;
    const bool verticalMax = a >= up[c] && a > down[c];
    return a > floorStep && (horizontalMax || verticalMax);
}

// Sets column c's bit of mask when it is a candidate.
void markEdgeCandidate(const uint8_t* up, const uint8_t* row, const uint8_t* down, const uint8_t* px,
                       const uint8_t* above, uint64_t c, uint8_t floorStep, uint8_t* mask) {
    if (isEdgeCandidate(up, row, down, px, above, c, floorStep)) {
        // Bits run from the lowest upwards, so column 10 is bit 2 of byte 1. This only ever sets
        // bits, so the mask must be cleared beforehand.
        mask[c / 8] = static_cast<uint8_t>(mask[c / 8] | (1u << (c % 8)));
    }
}

}  // namespace

void edgeCandidates_c(const uint8_t* up, const uint8_t* row, const uint8_t* down, const uint8_t* px,
                      const uint8_t* above, uint64_t w, uint8_t floorStep, uint8_t* mask) {
    for (uint64_t i = 0; i < (w + 7) / 8; i++) {
        mask[i] = 0;
    }
    // The first and last columns are never tested, because the tests read c - 1 and c + 1; their
    // bits stay 0.
    for (uint64_t c = 1; c + 1 < w; c++) {
        markEdgeCandidate(up, row, down, px, above, c, floorStep, mask);
    }
}

// Marks column q by the sign of its step from q - 1, with the same bit layout as the candidate
// mask. Columns 0, 1 and w - 1 stay 0. A step equal to floor is not marked; with floor 3, going
// from 10 to 14 sets the rising bit and 10 to 13 sets none.
void directedSteps_c(const uint8_t* px, uint64_t w, int32_t floor, uint8_t* rising, uint8_t* falling) {
    for (uint64_t i = 0; i < (w + 7) / 8; i++) {
        rising[i] = 0;
        falling[i] = 0;
    }
    for (uint64_t q = 2; q + 1 < w; q++) {
        const int32_t step = px[q] - px[q - 1];
        const uint8_t bit = static_cast<uint8_t>(1u << (q % 8));
        if (step > floor) {
            rising[q / 8] = static_cast<uint8_t>(rising[q / 8] | bit);
        }
        if (-step > floor) {
            falling[q / 8] = static_cast<uint8_t>(falling[q / 8] | bit);
        }
    }
}

// Writes all w bytes of out but reads only the first n samples of row; column 0 and the columns
// from n on become 0.
void absSteps_c(const uint8_t* row, uint64_t n, uint64_t w, uint8_t* out) {
    for (uint64_t c = 0; c < w; c++) {
        out[c] = c >= 1 && c < n ? static_cast<uint8_t>(std::abs(row[c] - row[c - 1])) : 0;
    }
}

// Stores per column the terms that robertsRowEnergy_c adds up. out[0] is not written. A value can
// reach 2 * 255² = 130050, too large for 16 bits.
void robertsRowMagnitudes_c(const uint8_t* up, const uint8_t* row, uint64_t n, int32_t* out) {
    for (uint64_t x = 1; x < n; x++) {
        const int32_t a = up[x - 1] - row[x];
        const int32_t b = up[x] - row[x - 1];
        out[x] = a * a + b * b;
    }
}

void edgeCandidatesAndSteps_c(const uint8_t* up, const uint8_t* row, const uint8_t* down, const uint8_t* px,
                              const uint8_t* above, uint64_t w, uint8_t floorStep, uint8_t* mask, uint8_t* rising,
                              uint8_t* falling) {
    edgeCandidates_c(up, row, down, px, above, w, floorStep, mask);
    // The floor here is 0, not floorStep, so every nonzero step from column 2 to w - 2 lands in
    // exactly one of the two masks.
    directedSteps_c(px, w, 0, rising, falling);
}
