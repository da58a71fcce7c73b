// AVX-512 (F and BW) versions of the busiest row kernels: the same results as the plain versions,
// 32 or 64 columns per step. Compiled for AVX-512 only here; the table picks them only on CPUs that
// have it. Helpers stay in this file, so nothing compiled for AVX-512 is shared with other files.
#include "tools/dsp.h"

#if defined(__x86_64__) || defined(__i386__)

// GCC 12 takes the undefined vectors its AVX-512 headers hand to masked builtins for uninitialised
// values once the intrinsics are inlined here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512bw")

namespace {

// 32 bytes from p widened to 16-bit lanes.
inline __m512i widen32(const uint8_t* p) {
    return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

inline uint64_t sumLanes32(__m512i v) {
    uint32_t lanes[16];
    _mm512_storeu_si512(lanes, v);
    uint64_t total = 0;
    for (uint32_t lane : lanes) {
        total += lane;
    }
    return total;
}

// 32-bit lanes of the row totals are emptied every this many 32-column steps: a lane gains at most
// two Sobel terms of 1,300,500, four squared Roberts differences or two squared steps of 255² per
// step, so none can pass 2^32.
constexpr uint64_t STEPS = 512;

// A row's horizontal Sobel parts at columns x to x + 31: right minus left neighbour (dx) and
// left + 2 * centre + right (sx).
inline void sobelParts(const uint8_t* p, uint64_t x, __m512i* dx, __m512i* sx) {
    const __m512i l = widen32(p + x - 1), c = widen32(p + x), r = widen32(p + x + 1);
    *dx = _mm512_sub_epi16(r, l);
    *sx = _mm512_add_epi16(_mm512_add_epi16(l, r), _mm512_slli_epi16(c, 1));
}

}  // namespace

void rowEnergiesRows_avx512(const uint8_t* top, uint64_t stride, uint64_t w, uint64_t rows, uint64_t* energies,
                            int16_t* work) {
    if (w < 34 || rows == 0) {
        rowEnergiesRows_avx2(top, stride, w, rows, energies, work);
        return;
    }
    // As rowEnergiesRows_avx2, 32 columns per step: each row's dx and sx are taken once, when it is
    // the row below, and kept in a ring of three rows for the two rows after it. The columns the
    // steps leave (from 2 to 33 of them at the end of the row) go to rowEnergies_avx2.
    const uint64_t groups = (w - 34) / 32 + 1;  // steps from column 1 while column x + 33 lies in the row
    const auto slot = [&](uint64_t row) { return reinterpret_cast<__m512i*>(work) + (row % 3) * 2 * groups; };
    for (uint64_t row = 0; row < 2; row++) {
        __m512i* parts = slot(row);
        for (uint64_t g = 0; g < groups; g++) {
            __m512i dx, sx;
            sobelParts(top + row * stride, 1 + 32 * g, &dx, &sx);
            _mm512_storeu_si512(parts + 2 * g, dx);
            _mm512_storeu_si512(parts + 2 * g + 1, sx);
        }
    }
    const uint64_t done = 32 * groups;  // columns 1 to done are covered by the steps
    for (uint64_t r = 0; r < rows; r++) {
        const uint8_t* up = top + r * stride;
        const uint8_t* mid = up + stride;
        const uint8_t* down = mid + stride;
        const __m512i* upParts = slot(r);
        const __m512i* midParts = slot(r + 1);
        __m512i* downParts = slot(r + 2);
        uint64_t sobel = 0;
        uint64_t roberts = 0;
        uint64_t steps = 0;
        for (uint64_t g0 = 0; g0 < groups; g0 += STEPS) {
            __m512i sobelAcc = _mm512_setzero_si512();
            __m512i robertsAcc = sobelAcc;
            __m512i stepsAcc = sobelAcc;
            const uint64_t g1 = g0 + STEPS < groups ? g0 + STEPS : groups;
            for (uint64_t g = g0; g < g1; g++) {
                const uint64_t x = 1 + 32 * g;
                __m512i dx, sx;
                sobelParts(down, x, &dx, &sx);
                _mm512_storeu_si512(downParts + 2 * g, dx);
                _mm512_storeu_si512(downParts + 2 * g + 1, sx);
                const __m512i midDx = _mm512_loadu_si512(midParts + 2 * g);
                const __m512i gx = _mm512_add_epi16(_mm512_add_epi16(_mm512_loadu_si512(upParts + 2 * g), dx),
                                                    _mm512_slli_epi16(midDx, 1));
                const __m512i gy = _mm512_sub_epi16(sx, _mm512_loadu_si512(upParts + 2 * g + 1));
                sobelAcc = _mm512_add_epi32(sobelAcc,
                                            _mm512_add_epi32(_mm512_madd_epi16(gx, gx), _mm512_madd_epi16(gy, gy)));
                const __m512i ul = widen32(up + x - 1), uc = widen32(up + x);
                const __m512i ml = widen32(mid + x - 1), mc = widen32(mid + x);
                const __m512i a = _mm512_sub_epi16(ul, mc);
                const __m512i b = _mm512_sub_epi16(uc, ml);
                robertsAcc = _mm512_add_epi32(robertsAcc,
                                              _mm512_add_epi32(_mm512_madd_epi16(a, a), _mm512_madd_epi16(b, b)));
                const __m512i d = _mm512_sub_epi16(mc, ml);
                stepsAcc = _mm512_add_epi32(stepsAcc, _mm512_madd_epi16(d, d));
            }
            sobel += sumLanes32(sobelAcc);
            roberts += sumLanes32(robertsAcc);
            steps += sumLanes32(stepsAcc);
        }
        uint64_t rest[3];
        rowEnergies_avx2(up + done, mid + done, down + done, w - done, rest);
        energies[3 * r] = sobel + rest[0];
        energies[3 * r + 1] = roberts + rest[1];
        energies[3 * r + 2] = steps + rest[2];
    }
}

namespace {

inline __m512i absDiff(__m512i a, __m512i b) { return _mm512_sub_epi8(_mm512_max_epu8(a, b), _mm512_min_epu8(a, b)); }

// The squares of the 64 bytes of d in sixteen 32-bit lanes, four to a lane.
inline __m512i squaresOf(__m512i d) {
    const __m512i lo = _mm512_unpacklo_epi8(d, _mm512_setzero_si512());
    const __m512i hi = _mm512_unpackhi_epi8(d, _mm512_setzero_si512());
    return _mm512_add_epi32(_mm512_madd_epi16(lo, lo), _mm512_madd_epi16(hi, hi));
}

}  // namespace

void absSteps_avx512(const uint8_t* row, uint64_t n, uint64_t w, uint8_t* out) {
    uint64_t c = 1;
    for (; c + 64 <= n; c += 64) {
        const __m512i a = _mm512_loadu_si512(row + c);
        const __m512i b = _mm512_loadu_si512(row + c - 1);
        _mm512_storeu_si512(out + c, absDiff(a, b));
    }
    if (c < n) {
        const __mmask64 keep = ~uint64_t{0} >> (64 - (n - c));
        const __m512i a = _mm512_maskz_loadu_epi8(keep, row + c);
        const __m512i b = _mm512_maskz_loadu_epi8(keep, row + c - 1);
        _mm512_mask_storeu_epi8(out + c, keep, absDiff(a, b));
        c = n;
    }
    if (c < w) {
        std::memset(out + c, 0, w - c);
    }
    if (w > 0) {
        out[0] = 0;
    }
}

void blockDiffs8_avx512(const uint8_t* cur, const uint8_t* prev, uint64_t w, uint64_t rows, uint64_t blocks,
                        uint32_t* sads, uint64_t* squares) {
    // As blockDiffs8_avx2, eight blocks per 64 columns: |cur - prev| per byte, summed per 8 bytes by
    // vpsadbw (one block per 64-bit lane) and squared in 16-bit pairs. A 32-bit square lane gains at
    // most 4 * 255² per row of a group; emptied every 32 groups of 8 rows, it cannot wrap.
    const __m512i zero = _mm512_setzero_si512();
    const uint64_t groups = rows == 8 ? blocks / 8 : 0;
    uint64_t total = 0;
    constexpr uint64_t GROUPS = 32;
    __m512i sadAcc[GROUPS];
    for (uint64_t k0 = 0; k0 < groups; k0 += GROUPS) {
        const uint64_t count = groups - k0 < GROUPS ? groups - k0 : GROUPS;
        __m512i sq = zero;
        for (uint64_t k = 0; k < count; k++) {
            sadAcc[k] = zero;
        }
        for (uint64_t j = 0; j < 8; j++) {
            const uint8_t* a = cur + j * w + 64 * k0;
            const uint8_t* b = prev + j * w + 64 * k0;
            for (uint64_t k = 0; k < count; k++) {
                const __m512i d = absDiff(_mm512_loadu_si512(a + 64 * k), _mm512_loadu_si512(b + 64 * k));
                sadAcc[k] = _mm512_add_epi64(sadAcc[k], _mm512_sad_epu8(d, zero));
                sq = _mm512_add_epi32(sq, squaresOf(d));
            }
        }
        total += sumLanes32(sq);
        for (uint64_t k = 0; k < count; k++) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(sads + 8 * (k0 + k)), _mm512_maskz_cvtepi64_epi32(0xFF, sadAcc[k]));
        }
    }
    // The blocks and columns past the groups, and every column of a band of fewer than 8 rows, as the
    // AVX2 version takes them.
    *squares += total;
    blockDiffs8From_avx2(cur, prev, w, rows, blocks, 64 * groups, sads, squares);
}

namespace {

// The number of columns x below n with a[x] == b[x], 64 per step.
inline uint64_t matches(const uint8_t* a, const uint8_t* b, uint64_t n) {
    uint64_t count = 0;
    uint64_t x = 0;
    for (; x + 64 <= n; x += 64) {
        count += static_cast<uint64_t>(
            __builtin_popcountll(_mm512_cmpeq_epi8_mask(_mm512_loadu_si512(a + x), _mm512_loadu_si512(b + x))));
    }
    if (x < n) {
        const __mmask64 keep = ~uint64_t{0} >> (64 - (n - x));
        count += static_cast<uint64_t>(__builtin_popcountll(
            _mm512_mask_cmpeq_epi8_mask(keep, _mm512_maskz_loadu_epi8(keep, a + x), _mm512_maskz_loadu_epi8(keep, b + x))));
    }
    return count;
}

}  // namespace

void repeatCounts16_avx512(const uint8_t* row, const uint8_t* down, uint64_t w, uint64_t rows, uint64_t* counts) {
    if (w < 16) {
        repeatCounts16_c(row, down, w, rows, counts);
        return;
    }
    for (uint64_t r = 0; r < rows; r++) {
        const uint8_t* p = row + r * w;
        counts[0] += matches(p, p + 16, w - 16);
        if (down != nullptr) {
            counts[1] += matches(p, down + r * w, w);
        }
    }
}

void edgeColumnSteps_avx512(const uint8_t* data, uint64_t stride, uint64_t h, uint64_t edges, uint64_t* inside,
                            uint64_t* across) {
    // Eight edges per strip of 64 columns (8e to 8e + 64, within the 8 * edges + 8 columns the caller
    // guarantees), band by band of rows; the remaining edges by the AVX2 version. In each strip
    // |p[i] - p[i + 1]| has the inside step of an edge in byte 6 of each 64-bit lane and the across
    // step in byte 7, which shifts bring down to the lane's own total.
    const uint64_t stripEdges = edges - edges % 8;
    for (uint64_t e = 0; e < stripEdges; e++) {
        inside[e] = 0;
        across[e] = 0;
    }
    for (uint64_t y0 = 0; y0 < h; y0 += EDGE_BAND_ROWS) {
        const uint64_t y1 = y0 + EDGE_BAND_ROWS < h ? y0 + EDGE_BAND_ROWS : h;
        for (uint64_t e = 0; e < stripEdges; e += 8) {
            __m512i in = _mm512_loadu_si512(inside + e);
            __m512i ac = _mm512_loadu_si512(across + e);
            const uint8_t* row = data + y0 * stride + 8 * e;
            for (uint64_t y = y0; y < y1; y++, row += stride) {
                const __m512i d = absDiff(_mm512_loadu_si512(row), _mm512_loadu_si512(row + 1));
                in = _mm512_add_epi64(in, _mm512_srli_epi64(_mm512_slli_epi64(d, 8), 56));
                ac = _mm512_add_epi64(ac, _mm512_srli_epi64(d, 56));
            }
            _mm512_storeu_si512(inside + e, in);
            _mm512_storeu_si512(across + e, ac);
        }
    }
    if (stripEdges < edges) {
        edgeColumnSteps_avx2(data + 8 * stripEdges, stride, h, edges - stripEdges, inside + stripEdges,
                             across + stripEdges);
    }
}

void calculateStdDevs_avx512(const Image* src, Image32* sums, Image32* squareSums, ImageDouble* devs, uint64_t a,
                             uint64_t n) {
    if (a != 8 || devs != nullptr) {
        calculateStdDevs_avx2(src, sums, squareSums, devs, a, n);
        return;
    }
    // Eight blocks per 64 columns: each block's sum in its own 64-bit lane (vpsadbw) and its squares
    // in four 32-bit lanes, totalled once per block row. Cells add in 32-bit arithmetic modulo 2^32,
    // where the order of the additions does not matter.
    const uint64_t cols = sums->w;
    const uint64_t stride = src->w;
    const __m512i lowHalves = _mm512_set1_epi64(0xFFFFFFFF);
    const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14);
    for (uint64_t by = 0; by < sums->h; by++) {
        int32_t* sumRow = sums->data + by * cols;
        int32_t* sqRow = squareSums->data + by * cols;
        const uint8_t* firstRow = src->data + by * n * stride;
        uint64_t bx = 0;
        for (; bx + 8 <= cols; bx += 8) {
            __m512i s = _mm512_setzero_si512();
            __m512i qLo = s;
            __m512i qHi = s;
            const uint8_t* column = firstRow + bx * 8;
            for (uint64_t j = 0; j < n; j++) {
                const uint8_t* p = column + j * stride;
                s = _mm512_add_epi64(s, _mm512_sad_epu8(_mm512_loadu_si512(p), _mm512_setzero_si512()));
                const __m512i lo = widen32(p);
                const __m512i hi = widen32(p + 32);
                qLo = _mm512_add_epi32(qLo, _mm512_madd_epi16(lo, lo));
                qHi = _mm512_add_epi32(qHi, _mm512_madd_epi16(hi, hi));
            }
            // Block g of qLo (g < 4) or of qHi (g - 4) is in 32-bit lanes 4g to 4g + 3, a 128-bit lane:
            // the pairs added in 64-bit lanes, then the two of each 128-bit lane, picked in block order.
            const auto blockTotals = [&](__m512i q) {
                const __m512i pairs = _mm512_add_epi64(_mm512_and_si512(q, lowHalves), _mm512_srli_epi64(q, 32));
                return _mm512_add_epi64(pairs, _mm512_shuffle_epi32(pairs, _MM_PERM_BADC));
            };
            const __m512i squares8 = _mm512_permutex2var_epi64(blockTotals(qLo), order, blockTotals(qHi));
            __m256i* sumCells = reinterpret_cast<__m256i*>(sumRow + bx);
            __m256i* sqCells = reinterpret_cast<__m256i*>(sqRow + bx);
            _mm256_storeu_si256(sumCells, _mm256_add_epi32(_mm256_loadu_si256(sumCells),
                                                           _mm512_maskz_cvtepi64_epi32(0xFF, s)));
            _mm256_storeu_si256(sqCells, _mm256_add_epi32(_mm256_loadu_si256(sqCells),
                                                          _mm512_maskz_cvtepi64_epi32(0xFF, squares8)));
        }
        for (uint64_t j = 0; j < n && bx < cols; j++) {
            const uint8_t* row = firstRow + j * stride;
            for (uint64_t c = bx; c < cols; c++) {
                const uint8_t* px = row + c * 8;
                uint32_t sum = static_cast<uint32_t>(sumRow[c]);
                uint32_t q = static_cast<uint32_t>(sqRow[c]);
                for (uint64_t i = 0; i < 8; i++) {
                    const uint32_t v = px[i];
                    sum += v;
                    q += v * v;
                }
                sumRow[c] = static_cast<int32_t>(sum);
                sqRow[c] = static_cast<int32_t>(q);
            }
        }
    }
}

void blockResiduals8_avx512(const uint8_t* strip, uint64_t stride, uint64_t count, const double* k, double* sums,
                            double* squareSums) {
    // Eight blocks at a time, one per lane: each lane does the plain version's additions and
    // multiplications in its order (separate instructions, never fused). A row of eight neighbouring
    // blocks is 64 bytes, one block per 64-bit lane; column x's samples are byte x of every lane,
    // shifted down, narrowed to 32 bits, masked and converted to doubles once.
    __m512d weights[9];
    for (int i = 0; i < 9; i++) {
        weights[i] = _mm512_set1_pd(k[i]);
    }
    const __m256i low = _mm256_set1_epi32(0xFF);
    uint64_t b = 0;
    for (; b + 8 <= count; b += 8) {
        __m512d px[8][8];
        for (uint64_t y = 0; y < 8; y++) {
            const __m512i row = _mm512_loadu_si512(strip + y * stride + 8 * b);
            for (uint64_t x = 0; x < 8; x++) {
                const __m256i column = _mm512_maskz_cvtepi64_epi32(0xFF, _mm512_srli_epi64(row, static_cast<unsigned>(8 * x)));
                px[y][x] = _mm512_cvtepi32_pd(_mm256_and_si256(column, low));
            }
        }
        __m512d sum = _mm512_setzero_pd();
        __m512d square = sum;
        for (uint64_t y = 1; y < 7; y++) {
            for (uint64_t x = 1; x < 7; x++) {
                __m512d smooth = _mm512_setzero_pd();
                for (uint64_t ky = 0; ky < 3; ky++) {
                    for (uint64_t kx = 0; kx < 3; kx++) {
                        smooth = _mm512_add_pd(smooth, _mm512_mul_pd(px[y + ky - 1][x + kx - 1], weights[ky * 3 + kx]));
                    }
                }
                const __m512d v = _mm512_sub_pd(px[y][x], smooth);
                sum = _mm512_add_pd(sum, v);
                square = _mm512_add_pd(square, _mm512_mul_pd(v, v));
            }
        }
        _mm512_storeu_pd(sums + b, sum);
        _mm512_storeu_pd(squareSums + b, square);
    }
    blockResiduals8_avx2(strip + 8 * b, stride, count - b, k, sums + b, squareSums + b);
}

#pragma GCC pop_options
#pragma GCC diagnostic pop

#endif  // x86
