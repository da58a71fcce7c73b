// Kernels: the loops where the time goes, each with a plain C++ version (name_c, the readable
// definition of its result) and faster versions (name_sse2, name_avx2, name_avx512) that give the
// same bits on every input. One table, filled once at start-up from the CPU's features, says which
// version runs; the toolkit operations call through it.
//
// Setting the environment variable LUMAQC_DSP caps the level: `c` forces the plain versions,
// `sse2` stops at SSE2, `avx2` at AVX2, `avx512` at AVX-512; an unknown value leaves the best one in
// use, and a level the CPU lacks the best it has. The AVX-512 level (F and BW) replaces a few of the
// AVX2 versions and keeps the others.
//
// Adding a kernel: declare name_c and its fast versions here, add a member to DspTable, fill it in
// dspTableFor, and add its comparison to tests/dsp_test.cpp (which fails until every member has one).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "tools/definitions.h"

enum class DspLevel { C, SSE2, AVX2, AVX512 };

// Block sums of a x n blocks added into 32-bit cells (wrapping); see blockSums.
void blockSums_c(const Image* src, Image32* sums, uint64_t a, uint64_t n);
void blockSums_sse2(const Image* src, Image32* sums, uint64_t a, uint64_t n);

// Frame sum and square sum; see sumAndSquareSum.
int64_t sumAndSquareSum_c(const Image* src, int64_t* sum, int64_t* squareSum);
int64_t sumAndSquareSum_sse2(const Image* src, int64_t* sum, int64_t* squareSum);
int64_t sumAndSquareSum_avx2(const Image* src, int64_t* sum, int64_t* squareSum);

// Block sums, square sums and sample deviations; see calculateStdDevs.
void calculateStdDevs_c(const Image* src, Image32* sums, Image32* squareSums, ImageDouble* devs, uint64_t a,
                        uint64_t n);
void calculateStdDevs_sse2(const Image* src, Image32* sums, Image32* squareSums, ImageDouble* devs, uint64_t a,
                           uint64_t n);
void calculateStdDevs_avx2(const Image* src, Image32* sums, Image32* squareSums, ImageDouble* devs, uint64_t a,
                           uint64_t n);
void calculateStdDevs_avx512(const Image* src, Image32* sums, Image32* squareSums, ImageDouble* devs, uint64_t a,
                             uint64_t n);

// Root of the summed squared differences of two images; see temporalAct.
double temporalAct_c(const Image* a, const Image* b);
double temporalAct_sse2(const Image* a, const Image* b);
double temporalAct_avx2(const Image* a, const Image* b);

// Adds to each cell of values (its w and h give the grid of bs x bs blocks) the sum of the absolute
// differences between current and previous over that block, as a double; the row length is
// current's width. Partial blocks at the right and bottom are not read. The fast versions total
// block rows (SSE2) or whole 8x8 blocks (AVX2) in integers first: the same bits while the cells hold
// integers, as they do when zero-filled.
void blockAbsDiffs_c(const Image* current, const Image* previous, ImageDouble* values, int32_t bs);
void blockAbsDiffs_sse2(const Image* current, const Image* previous, ImageDouble* values, int32_t bs);
void blockAbsDiffs_avx2(const Image* current, const Image* previous, ImageDouble* values, int32_t bs);

// One band of `rows` rows of two frames w wide (rows w bytes apart): squares gains the sum of
// (cur - prev)² over all rows * w samples, and sads[b] is set to the sum of |cur - prev| over the
// 8x8 block at columns 8b to 8b + 7, for b below blocks (rows must be 8 when blocks > 0, and 8 *
// blocks at most w).
void blockDiffs8_c(const uint8_t* cur, const uint8_t* prev, uint64_t w, uint64_t rows, uint64_t blocks,
                   uint32_t* sads, uint64_t* squares);
void blockDiffs8_sse2(const uint8_t* cur, const uint8_t* prev, uint64_t w, uint64_t rows, uint64_t blocks,
                      uint32_t* sads, uint64_t* squares);
void blockDiffs8_avx2(const uint8_t* cur, const uint8_t* prev, uint64_t w, uint64_t rows, uint64_t blocks,
                      uint32_t* sads, uint64_t* squares);
void blockDiffs8_avx512(const uint8_t* cur, const uint8_t* prev, uint64_t w, uint64_t rows, uint64_t blocks,
                        uint32_t* sads, uint64_t* squares);
// blockDiffs8_avx2 for the columns from first (a multiple of 64) on only: the blocks from first / 8
// and the squares of those columns, for the wider versions' rest.
void blockDiffs8From_avx2(const uint8_t* cur, const uint8_t* prev, uint64_t w, uint64_t rows, uint64_t blocks,
                          uint64_t first, uint32_t* sads, uint64_t* squares);

// Number of whole 4x4 blocks (starting every 4 rows and columns of the w x h area; rows stride bytes
// apart) in which every column goes strictly down-up-down or up-down-up.
uint64_t combedBlocks_c(const uint8_t* data, uint64_t stride, uint64_t w, uint64_t h);
uint64_t combedBlocks_sse2(const uint8_t* data, uint64_t stride, uint64_t w, uint64_t h);
uint64_t combedBlocks_avx2(const uint8_t* data, uint64_t stride, uint64_t w, uint64_t h);

// Sum of Gx² + Gy² of the 3x3 Sobel responses at columns 1 to w - 2 of mid, an exact integer.
uint64_t sobelRowEnergy_c(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint64_t w);
uint64_t sobelRowEnergy_sse2(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint64_t w);
uint64_t sobelRowEnergy_avx2(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint64_t w);

// Sum over columns x = 1 to n - 1 of (up[x - 1] - row[x])² + (up[x] - row[x - 1])², the squared
// Roberts cross magnitudes of a row.
uint64_t robertsRowEnergy_c(const uint8_t* up, const uint8_t* row, uint64_t n);
uint64_t robertsRowEnergy_sse2(const uint8_t* up, const uint8_t* row, uint64_t n);
uint64_t robertsRowEnergy_avx2(const uint8_t* up, const uint8_t* row, uint64_t n);

// Sum over x = 1 to n - 1 of (row[x] - row[x - 1])².
uint64_t squaredStepSum_c(const uint8_t* row, uint64_t n);
uint64_t squaredStepSum_sse2(const uint8_t* row, uint64_t n);
uint64_t squaredStepSum_avx2(const uint8_t* row, uint64_t n);

// The three row totals above for row mid at once, up and down being the rows around it:
// energies[0] = sobelRowEnergy(up, mid, down, w), [1] = robertsRowEnergy(up, mid, w) and
// [2] = squaredStepSum(mid, w).
void rowEnergies_c(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint64_t w, uint64_t* energies);
void rowEnergies_sse2(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint64_t w, uint64_t* energies);
void rowEnergies_avx2(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint64_t w, uint64_t* energies);

// rowEnergies for `rows` rows in a row: energies[3r] to [3r + 2] for row mid = top + (r + 1) * stride,
// with up and down the rows stride bytes above and below it. work holds 6 * w values the fast
// versions keep between rows.
void rowEnergiesRows_c(const uint8_t* top, uint64_t stride, uint64_t w, uint64_t rows, uint64_t* energies,
                       int16_t* work);
void rowEnergiesRows_sse2(const uint8_t* top, uint64_t stride, uint64_t w, uint64_t rows, uint64_t* energies,
                          int16_t* work);
void rowEnergiesRows_avx2(const uint8_t* top, uint64_t stride, uint64_t w, uint64_t rows, uint64_t* energies,
                          int16_t* work);
void rowEnergiesRows_avx512(const uint8_t* top, uint64_t stride, uint64_t w, uint64_t rows, uint64_t* energies,
                            int16_t* work);

// Sum over x < n of |a[x] - b[x]|.
uint64_t sumAbsDiff_c(const uint8_t* a, const uint8_t* b, uint64_t n);
uint64_t sumAbsDiff_sse2(const uint8_t* a, const uint8_t* b, uint64_t n);
uint64_t sumAbsDiff_avx2(const uint8_t* a, const uint8_t* b, uint64_t n);

// Steps beside the vertical 8x8 block edges, summed down h rows (stride bytes apart): for edge e
// below `edges`, at column c = 8e + 7, inside[e] totals |p[c] - p[c - 1]| and across[e] totals
// |p[c] - p[c + 1]|. Every row must hold at least 8 * edges + 8 columns.
// Rows per band of the fast versions, which cross a band with every strip of columns before the next.
inline constexpr uint64_t EDGE_BAND_ROWS = 64;
void edgeColumnSteps_c(const uint8_t* data, uint64_t stride, uint64_t h, uint64_t edges, uint64_t* inside,
                       uint64_t* across);
void edgeColumnSteps_sse2(const uint8_t* data, uint64_t stride, uint64_t h, uint64_t edges, uint64_t* inside,
                          uint64_t* across);
void edgeColumnSteps_avx2(const uint8_t* data, uint64_t stride, uint64_t h, uint64_t edges, uint64_t* inside,
                          uint64_t* across);
void edgeColumnSteps_avx512(const uint8_t* data, uint64_t stride, uint64_t h, uint64_t edges, uint64_t* inside,
                            uint64_t* across);

// The 3x3 kernel k (row-major) around columns 0 to n - 1 of mid, with up and down the rows above and
// below (column -1 and n of all three are read): out[x] = 0.0, plus in * k over the kernel's rows
// top to bottom and, within a row, columns x - 1 to x + 1, one double addition after another.
void kernelRow3x3_c(const uint8_t* up, const uint8_t* mid, const uint8_t* down, const double* k, double* out,
                    uint64_t n);
void kernelRow3x3_sse2(const uint8_t* up, const uint8_t* mid, const uint8_t* down, const double* k, double* out,
                       uint64_t n);
void kernelRow3x3_avx2(const uint8_t* up, const uint8_t* mid, const uint8_t* down, const double* k, double* out,
                       uint64_t n);

// A row of absolute horizontal steps: out[c] = |row[c] - row[c - 1]| for c from 1 to n - 1, 0 in
// column 0 and from column n to w - 1 (n <= w; with w = 0 nothing is written).
void absSteps_c(const uint8_t* row, uint64_t n, uint64_t w, uint8_t* out);
void absSteps_sse2(const uint8_t* row, uint64_t n, uint64_t w, uint8_t* out);
void absSteps_avx2(const uint8_t* row, uint64_t n, uint64_t w, uint8_t* out);
void absSteps_avx512(const uint8_t* row, uint64_t n, uint64_t w, uint8_t* out);

// Squared Roberts cross magnitudes of a row: out[x] = (up[x - 1] - row[x])² + (up[x] - row[x - 1])²
// for x from 1 to n - 1; out[0] and everything past n - 1 are left alone.
void robertsRowMagnitudes_c(const uint8_t* up, const uint8_t* row, uint64_t n, int32_t* out);
void robertsRowMagnitudes_sse2(const uint8_t* up, const uint8_t* row, uint64_t n, int32_t* out);
void robertsRowMagnitudes_avx2(const uint8_t* up, const uint8_t* row, uint64_t n, int32_t* out);

// Kernels of block loss's run counting (dsp_runs_*.cpp; the SSE2 level uses the plain ones).
// The columns of a row whose squared Roberts cross magnitude (robertsRowMagnitudes) exceeds above: bit
// x % 8 of mask[x / 8] set for such x from 1 to n - 1; every other bit of the (n + 7) / 8 bytes is 0.
void robertsAboveMask_c(const uint8_t* up, const uint8_t* row, uint64_t n, int32_t above, uint8_t* mask);
void robertsAboveMask_avx2(const uint8_t* up, const uint8_t* row, uint64_t n, int32_t above, uint8_t* mask);
// One row of the runs down the boundary columns 16x (x from 1 to cols - 1; every row 16 * cols - 1
// columns or longer): where the squared Roberts cross between columns 16x - 1 and 16x of up and row
// exceeds above, counters[x] gains 1 (wrapping) and hits[x] gains 1 when it reaches L; elsewhere
// counters[x] returns to 0. Column 0 is left alone.
void crossRunsDown_c(const uint8_t* up, const uint8_t* row, uint64_t cols, int32_t above, uint32_t L,
                     uint32_t* counters, uint32_t* hits);
void crossRunsDown_avx2(const uint8_t* up, const uint8_t* row, uint64_t cols, int32_t above, uint32_t L,
                        uint32_t* counters, uint32_t* hits);

// Slice's repeats over `rows` rows of w samples each (rows w bytes apart), row r at row + r * w:
// counts[0] gains the number of columns x < w - 16 where row r holds the same sample at x and at x +
// 16, and, when down is not null, counts[1] the number of x < w where it equals row r of down (at
// down + r * w). w is at least 16.
void repeatCounts16_c(const uint8_t* row, const uint8_t* down, uint64_t w, uint64_t rows, uint64_t* counts);
void repeatCounts16_avx2(const uint8_t* row, const uint8_t* down, uint64_t w, uint64_t rows, uint64_t* counts);
void repeatCounts16_avx512(const uint8_t* row, const uint8_t* down, uint64_t w, uint64_t rows, uint64_t* counts);

// Word i of a mask of one bit per column (bit k for column 64 * i + k).
inline uint64_t maskWord(const uint8_t* mask, uint64_t i) {
    uint64_t bits;
    std::memcpy(&bits, mask + 8 * i, 8);
    if constexpr (std::endian::native == std::endian::big) {
        bits = __builtin_bswap64(bits);
    }
    return bits;
}

// ORs count bits (bit k for column c + k) into a mask of one bit per column.
inline void orMaskBits(uint8_t* mask, uint64_t c, uint64_t count, uint32_t bits) {
    const uint64_t shifted = static_cast<uint64_t>(bits) << (c % 8);
    for (uint64_t i = 0; 8 * i < count + c % 8; i++) {
        mask[c / 8 + i] = static_cast<uint8_t>(mask[c / 8 + i] | (shifted >> (8 * i)));
    }
}

// Columns of a row that may hold an edge pixel, from three rows of absolute horizontal steps (each
// the size of the step into its column from the left, as the caller defines it at its borders):
// row is the row scanned, up and down the rows above and below it, px and above the samples of the
// row and of the row above. Column c, for 1 <= c <= w - 2, is a candidate when its step exceeds
// floorStep and is either a horizontal maximum (above the step to its right, at least the step to
// its left and at least |px[c] - above[c]|) or a vertical one (at least the step above, above the
// step below). Bit c % 8 of mask[c / 8] is set for a candidate; every other bit of the (w + 7) / 8
// bytes is 0. Steps compare as their squares do, so these are the tests on squared steps too.
void edgeCandidates_c(const uint8_t* up, const uint8_t* row, const uint8_t* down, const uint8_t* px,
                      const uint8_t* above, uint64_t w, uint8_t floorStep, uint8_t* mask);
void edgeCandidates_sse2(const uint8_t* up, const uint8_t* row, const uint8_t* down, const uint8_t* px,
                         const uint8_t* above, uint64_t w, uint8_t floorStep, uint8_t* mask);
void edgeCandidates_avx2(const uint8_t* up, const uint8_t* row, const uint8_t* down, const uint8_t* px,
                         const uint8_t* above, uint64_t w, uint8_t floorStep, uint8_t* mask);

// The steps of a row of samples that exceed floor, one bit per column for each direction: bit q % 8
// of rising[q / 8] is set when px[q] - px[q - 1] > floor, of falling[q / 8] when px[q - 1] - px[q] >
// floor, for columns q from 2 to w - 2. Every other bit of the (w + 7) / 8 bytes of each is 0.
void directedSteps_c(const uint8_t* px, uint64_t w, int32_t floor, uint8_t* rising, uint8_t* falling);
void directedSteps_sse2(const uint8_t* px, uint64_t w, int32_t floor, uint8_t* rising, uint8_t* falling);
void directedSteps_avx2(const uint8_t* px, uint64_t w, int32_t floor, uint8_t* rising, uint8_t* falling);

// edgeCandidates and directedSteps with floor 0 for the same row at once: mask as edgeCandidates
// gives it for up, row, down, px, above, w and floorStep, rising and falling as directedSteps(px, w,
// 0, rising, falling) gives them.
void edgeCandidatesAndSteps_c(const uint8_t* up, const uint8_t* row, const uint8_t* down, const uint8_t* px,
                              const uint8_t* above, uint64_t w, uint8_t floorStep, uint8_t* mask, uint8_t* rising,
                              uint8_t* falling);
void edgeCandidatesAndSteps_sse2(const uint8_t* up, const uint8_t* row, const uint8_t* down, const uint8_t* px,
                                 const uint8_t* above, uint64_t w, uint8_t floorStep, uint8_t* mask, uint8_t* rising,
                                 uint8_t* falling);
void edgeCandidatesAndSteps_avx2(const uint8_t* up, const uint8_t* row, const uint8_t* down, const uint8_t* px,
                                 const uint8_t* above, uint64_t w, uint8_t floorStep, uint8_t* mask, uint8_t* rising,
                                 uint8_t* falling);

// The least and the greatest of values[0] to values[n - 1], n at least 1.
void minMax32_c(const int32_t* values, uint64_t n, int32_t* lo, int32_t* hi);
void minMax32_avx2(const int32_t* values, uint64_t n, int32_t* lo, int32_t* hi);
// The least i below n with values[i] <= lo or values[i] >= hi; n when there is none.
uint64_t firstOutside32_c(const int32_t* values, uint64_t n, int32_t lo, int32_t hi);
uint64_t firstOutside32_avx2(const int32_t* values, uint64_t n, int32_t lo, int32_t hi);

// Kernels of the extra per-frame measures (dsp_extras_*.cpp; the SSE2 level uses the plain ones).
// Adds |row[x] - row[x - 1]| to sums[x % 8] for x from 1 to w - 1.
void stepsByPhase8_c(const uint8_t* row, uint64_t w, uint32_t* sums);
void stepsByPhase8_avx2(const uint8_t* row, uint64_t w, uint32_t* sums);
// The sum of |a[x] - b[x]| over the even x below w.
uint64_t evenColumnAbsDiff_c(const uint8_t* a, const uint8_t* b, uint64_t w);
uint64_t evenColumnAbsDiff_avx2(const uint8_t* a, const uint8_t* b, uint64_t w);
// Along the w samples of `row` (rows stride apart, two rows above and below readable) against the
// same row of the frame before: adds to counts[1] the samples that moved by more than 8 levels, and to
// counts[0] those of them that stand out from the other field, not from their own: more than 2 levels
// above both lines next to them or below both, and further from those lines' mean (rounded up) than
// twice their distance from the mean of the lines two away, plus 8.
void fieldVotesRow_c(const uint8_t* row, const uint8_t* previous, uint64_t stride, uint64_t w, uint32_t* counts);
void fieldVotesRow_avx2(const uint8_t* row, const uint8_t* previous, uint64_t stride, uint64_t w, uint32_t* counts);

// Kernels of noise's histogram of 8x8 block deviations (dsp_bins_*.cpp; the SSE2 level uses the
// plain one). The deviation of a block of 64 8-bit samples with sum s and square sum q
// (blockDeviation with area 64) depends only on M = 64q - s², an integer from 0 to 66,585,600: q -
// s² / 64 is M / 64 exactly. It never falls as M grows, and nor does its rounded or floored value.
inline constexpr int32_t DEVIATION_STEPS = 131;
// steps.rounded[k] is the least M whose deviation rounds (half away from zero) to k or more, and
// steps.floored[k] the least whose deviation floors to k or more, for k from 0 to 130.
struct DeviationSteps {
    int32_t rounded[DEVIATION_STEPS];
    int32_t floored[DEVIATION_STEPS];
};
const DeviationSteps& deviationSteps8();
// M of a block from its sum and square sum.
inline int32_t deviationRank8(int32_t sum, int32_t squareSum) { return 64 * squareSum - sum * sum; }
// bins[i] = the deviation of block i (sums[i] and squareSums[i] of 64 8-bit samples) rounded half
// away from zero, 0 to 129, for i < n.
void deviationBins8_c(const int32_t* sums, const int32_t* squareSums, uint64_t n, uint8_t* bins);
void deviationBins8_avx2(const int32_t* sums, const int32_t* squareSums, uint64_t n, uint8_t* bins);
// Residuals of 8x8 blocks side by side in an 8-row strip (rows stride bytes apart), block b at columns
// 8b to 8b + 7: at each inner sample (rows and columns 1 to 6 of the block), v is the sample less its
// smoothed value, 0.0 plus sample * k over the 3x3 window (k row-major) added top to bottom and left
// to right, as kernelRow3x3 gives it. sums[b] and squareSums[b] are 0.0 plus v and plus v * v, over
// the 36 inner samples row by row, left to right, for b below count.
void blockResiduals8_c(const uint8_t* strip, uint64_t stride, uint64_t count, const double* k, double* sums,
                       double* squareSums);
void blockResiduals8_avx2(const uint8_t* strip, uint64_t stride, uint64_t count, const double* k, double* sums,
                          double* squareSums);
void blockResiduals8_avx512(const uint8_t* strip, uint64_t stride, uint64_t count, const double* k, double* sums,
                            double* squareSums);

struct DspTable {
    void (*blockSums)(const Image* src, Image32* sums, uint64_t a, uint64_t n);
    int64_t (*sumAndSquareSum)(const Image* src, int64_t* sum, int64_t* squareSum);
    void (*calculateStdDevs)(const Image* src, Image32* sums, Image32* squareSums, ImageDouble* devs, uint64_t a,
                             uint64_t n);
    double (*temporalAct)(const Image* a, const Image* b);
    void (*blockAbsDiffs)(const Image* current, const Image* previous, ImageDouble* values, int32_t bs);
    void (*blockDiffs8)(const uint8_t* cur, const uint8_t* prev, uint64_t w, uint64_t rows, uint64_t blocks,
                        uint32_t* sads, uint64_t* squares);
    uint64_t (*combedBlocks)(const uint8_t* data, uint64_t stride, uint64_t w, uint64_t h);
    uint64_t (*sobelRowEnergy)(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint64_t w);
    uint64_t (*robertsRowEnergy)(const uint8_t* up, const uint8_t* row, uint64_t n);
    uint64_t (*squaredStepSum)(const uint8_t* row, uint64_t n);
    uint64_t (*sumAbsDiff)(const uint8_t* a, const uint8_t* b, uint64_t n);
    void (*rowEnergies)(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint64_t w, uint64_t* energies);
    void (*rowEnergiesRows)(const uint8_t* top, uint64_t stride, uint64_t w, uint64_t rows, uint64_t* energies,
                            int16_t* work);
    void (*edgeColumnSteps)(const uint8_t* data, uint64_t stride, uint64_t h, uint64_t edges, uint64_t* inside,
                            uint64_t* across);
    void (*kernelRow3x3)(const uint8_t* up, const uint8_t* mid, const uint8_t* down, const double* k, double* out,
                         uint64_t n);
    void (*edgeCandidates)(const uint8_t* up, const uint8_t* row, const uint8_t* down, const uint8_t* px,
                           const uint8_t* above, uint64_t w, uint8_t floorStep, uint8_t* mask);
    void (*directedSteps)(const uint8_t* px, uint64_t w, int32_t floor, uint8_t* rising, uint8_t* falling);
    void (*edgeCandidatesAndSteps)(const uint8_t* up, const uint8_t* row, const uint8_t* down, const uint8_t* px,
                                   const uint8_t* above, uint64_t w, uint8_t floorStep, uint8_t* mask, uint8_t* rising,
                                   uint8_t* falling);
    void (*absSteps)(const uint8_t* row, uint64_t n, uint64_t w, uint8_t* out);
    void (*robertsRowMagnitudes)(const uint8_t* up, const uint8_t* row, uint64_t n, int32_t* out);
    void (*stepsByPhase8)(const uint8_t* row, uint64_t w, uint32_t* sums);
    uint64_t (*evenColumnAbsDiff)(const uint8_t* a, const uint8_t* b, uint64_t w);
    void (*fieldVotesRow)(const uint8_t* row, const uint8_t* previous, uint64_t stride, uint64_t w, uint32_t* counts);
    void (*minMax32)(const int32_t* values, uint64_t n, int32_t* lo, int32_t* hi);
    void (*robertsAboveMask)(const uint8_t* up, const uint8_t* row, uint64_t n, int32_t above, uint8_t* mask);
    void (*crossRunsDown)(const uint8_t* up, const uint8_t* row, uint64_t cols, int32_t above, uint32_t L,
                          uint32_t* counters, uint32_t* hits);
    void (*deviationBins8)(const int32_t* sums, const int32_t* squareSums, uint64_t n, uint8_t* bins);
    uint64_t (*firstOutside32)(const int32_t* values, uint64_t n, int32_t lo, int32_t hi);
    void (*repeatCounts16)(const uint8_t* row, const uint8_t* down, uint64_t w, uint64_t rows, uint64_t* counts);
    void (*blockResiduals8)(const uint8_t* strip, uint64_t stride, uint64_t count, const double* k, double* sums,
                            double* squareSums);
};

// The versions of one level; a level above what the build and the CPU offer gives the best they do.
DspTable dspTableFor(DspLevel level);

// Highest level this build and this CPU support.
DspLevel dspBestLevel();

// The level a LUMAQC_DSP value selects, given the best available (null or unknown: the best).
DspLevel dspLevelFromSetting(const char* setting, DspLevel best);

const char* dspLevelName(DspLevel level);

// The level and table in use, chosen on first use (before any analysis starts) and fixed after.
DspLevel dspActiveLevel();
const DspTable& dsp();
