// AVX2 row kernels that read a row's neighbourhood once for several results: the same results as
// the plain versions in dsp_c.cpp. Compiled for AVX2 only here; the table picks them only on CPUs
// that have it.
#include "tools/dsp.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstring>

#pragma GCC push_options
#pragma GCC target("avx2")

#include "tools/dsp_avx2_lanes.h"

namespace {

using namespace dsp_avx2;

// Four samples from p as doubles.
inline __m256d fourSamples(const uint8_t* p) {
    int32_t bytes;
    std::memcpy(&bytes, p, sizeof bytes);
    return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(bytes)));
}

}  // namespace

void kernelRow3x3_avx2(const uint8_t* up, const uint8_t* mid, const uint8_t* down, const double* k, double* out,
                       uint64_t n) {
    // Four neighbouring outputs per step, each lane doing the plain version's multiplications and
    // additions in its order (no fused multiply-add: the target adds AVX2 only). The samples of a
    // chunk of columns are converted to doubles once (exactly) and read at all three offsets.
    constexpr uint64_t CHUNK = 256;
    const uint8_t* const rows[3] = {up, mid, down};
    __m256d weights[9];
    for (int i = 0; i < 9; i++) {
        weights[i] = _mm256_set1_pd(k[i]);
    }
    double samples[3][CHUNK + 2];
    uint64_t x0 = 0;
    while (x0 + 4 <= n) {
        const uint64_t m = (n - x0 < CHUNK ? n - x0 : CHUNK) / 4 * 4;
        // Columns x0 - 1 to x0 + m, all readable.
        for (int r = 0; r < 3; r++) {
            const uint8_t* in = rows[r] + x0 - 1;
            uint64_t i = 0;
            for (; i + 4 <= m + 2; i += 4) {
                _mm256_storeu_pd(samples[r] + i, fourSamples(in + i));
            }
            for (; i < m + 2; i++) {
                samples[r][i] = static_cast<double>(in[i]);
            }
        }
        for (uint64_t x = 0; x < m; x += 4) {
            __m256d acc = _mm256_setzero_pd();
            for (int ky = 0; ky < 3; ky++) {
                const double* in = samples[ky] + x;
                acc = _mm256_add_pd(acc, _mm256_mul_pd(_mm256_loadu_pd(in), weights[ky * 3]));
                acc = _mm256_add_pd(acc, _mm256_mul_pd(_mm256_loadu_pd(in + 1), weights[ky * 3 + 1]));
                acc = _mm256_add_pd(acc, _mm256_mul_pd(_mm256_loadu_pd(in + 2), weights[ky * 3 + 2]));
            }
            _mm256_storeu_pd(out + x0 + x, acc);
        }
        x0 += m;
    }
    kernelRow3x3_sse2(up + x0, mid + x0, down + x0, k, out + x0, n - x0);
}

namespace {

// 32-bit lanes of the step totals are emptied every this many 16-column steps: a lane gains at most
// two Sobel terms of 1,300,500, four squared Roberts differences or two squared steps of 255² per
// step, so none can pass 2^32.
constexpr uint64_t STEPS = 512;

// Roberts and step terms of columns x to x + 15 of mid (up above it), added to their lanes.
inline void robertsAndSteps(const uint8_t* up, const uint8_t* mid, uint64_t x, __m256i* roberts, __m256i* steps) {
    const __m256i ul = widen16(up + x - 1), uc = widen16(up + x);
    const __m256i ml = widen16(mid + x - 1), mc = widen16(mid + x);
    const __m256i a = _mm256_sub_epi16(ul, mc);
    const __m256i b = _mm256_sub_epi16(uc, ml);
    *roberts = _mm256_add_epi32(*roberts, _mm256_add_epi32(_mm256_madd_epi16(a, a), _mm256_madd_epi16(b, b)));
    const __m256i d = _mm256_sub_epi16(mc, ml);
    *steps = _mm256_add_epi32(*steps, _mm256_madd_epi16(d, d));
}

// The row totals once the 16-column steps have covered columns 1 to x - 1 (x > 1): one more step over
// the last 16 columns keeps only those not yet counted.
void finishRow(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint64_t w, uint64_t x, uint64_t sobel,
               uint64_t roberts, uint64_t steps, uint64_t* energies) {
    if (x + 1 < w) {
        sobel += sumLanes32(sobelStep<true>(up, mid, down, w - 17, lastColumns(w - 1 - x)));
    }
    if (x < w) {
        roberts += sumLanes32(robertsStep(up, mid, w - 16, lastColumns(w - x)));
        steps += sumLanes32(squaredStep(mid, w - 16, lastColumns(w - x)));
    }
    energies[0] = sobel;
    energies[1] = roberts;
    energies[2] = steps;
}

// A row's horizontal Sobel parts at columns x to x + 15: right minus left neighbour (dx) and
// left + 2 * centre + right (sx).
inline void sobelParts(const uint8_t* p, uint64_t x, __m256i* dx, __m256i* sx) {
    const __m256i l = widen16(p + x - 1), c = widen16(p + x), r = widen16(p + x + 1);
    *dx = _mm256_sub_epi16(r, l);
    *sx = _mm256_add_epi16(_mm256_add_epi16(l, r), _mm256_slli_epi16(c, 1));
}

}  // namespace

void rowEnergies_avx2(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint64_t w, uint64_t* energies) {
    // 16 columns per step from one set of loads.
    uint64_t sobel = 0;
    uint64_t roberts = 0;
    uint64_t steps = 0;
    uint64_t x = 1;
    while (x + 17 <= w) {
        __m256i sobelAcc = _mm256_setzero_si256();
        __m256i robertsAcc = sobelAcc;
        __m256i stepsAcc = sobelAcc;
        for (uint64_t step = 0; step < STEPS && x + 17 <= w; step++, x += 16) {
            sobelAcc = _mm256_add_epi32(sobelAcc, sobelStep<false>(up, mid, down, x, _mm256_setzero_si256()));
            robertsAndSteps(up, mid, x, &robertsAcc, &stepsAcc);
        }
        sobel += sumLanes32(sobelAcc);
        roberts += sumLanes32(robertsAcc);
        steps += sumLanes32(stepsAcc);
    }
    // A row too short for a step goes to the single kernels, which start at their column 1, so they
    // are handed the rows from column x - 1.
    if (x > 1) {
        finishRow(up, mid, down, w, x, sobel, roberts, steps, energies);
        return;
    }
    const uint64_t done = x - 1;
    energies[0] = sobel + sobelRowEnergy_avx2(up + done, mid + done, down + done, w - done);
    energies[1] = roberts + robertsRowEnergy_avx2(up + done, mid + done, w - done);
    energies[2] = steps + squaredStepSum_avx2(mid + done, w - done);
}

void rowEnergiesRows_avx2(const uint8_t* top, uint64_t stride, uint64_t w, uint64_t rows, uint64_t* energies,
                          int16_t* work) {
    if (w < 18 || rows == 0) {
        for (uint64_t r = 0; r < rows; r++) {
            const uint8_t* up = top + r * stride;
            rowEnergies_avx2(up, up + stride, up + 2 * stride, w, energies + 3 * r);
        }
        return;
    }
    // The Sobel terms are separable: Gx = dx(up) + 2 dx(mid) + dx(down) and Gy = sx(down) - sx(up).
    // Each row's dx and sx are taken once, when it is the row below, and kept for the two rows after
    // it in a ring of three rows of them; the values and the lanes they land in are those of
    // rowEnergies_avx2.
    const uint64_t groups = (w - 18) / 16 + 1;  // steps from column 1 while column x + 17 lies in the row
    const auto slot = [&](uint64_t row) {
        return reinterpret_cast<__m256i*>(work) + (row % 3) * 2 * groups;
    };
    for (uint64_t row = 0; row < 2; row++) {
        __m256i* parts = slot(row);
        for (uint64_t g = 0; g < groups; g++) {
            __m256i dx, sx;
            sobelParts(top + row * stride, 1 + 16 * g, &dx, &sx);
            _mm256_storeu_si256(parts + 2 * g, dx);
            _mm256_storeu_si256(parts + 2 * g + 1, sx);
        }
    }
    for (uint64_t r = 0; r < rows; r++) {
        const uint8_t* up = top + r * stride;
        const uint8_t* mid = up + stride;
        const uint8_t* down = mid + stride;
        const __m256i* upParts = slot(r);
        const __m256i* midParts = slot(r + 1);
        __m256i* downParts = slot(r + 2);
        uint64_t sobel = 0;
        uint64_t roberts = 0;
        uint64_t steps = 0;
        for (uint64_t g0 = 0; g0 < groups; g0 += STEPS) {
            __m256i sobelAcc = _mm256_setzero_si256();
            __m256i robertsAcc = sobelAcc;
            __m256i stepsAcc = sobelAcc;
            const uint64_t g1 = g0 + STEPS < groups ? g0 + STEPS : groups;
            for (uint64_t g = g0; g < g1; g++) {
                const uint64_t x = 1 + 16 * g;
                __m256i dx, sx;
                sobelParts(down, x, &dx, &sx);
                _mm256_storeu_si256(downParts + 2 * g, dx);
                _mm256_storeu_si256(downParts + 2 * g + 1, sx);
                const __m256i midDx = _mm256_loadu_si256(midParts + 2 * g);
                const __m256i gx = _mm256_add_epi16(_mm256_add_epi16(_mm256_loadu_si256(upParts + 2 * g), dx),
                                                    _mm256_slli_epi16(midDx, 1));
                const __m256i gy = _mm256_sub_epi16(sx, _mm256_loadu_si256(upParts + 2 * g + 1));
                sobelAcc = _mm256_add_epi32(sobelAcc,
                                            _mm256_add_epi32(_mm256_madd_epi16(gx, gx), _mm256_madd_epi16(gy, gy)));
                robertsAndSteps(up, mid, x, &robertsAcc, &stepsAcc);
            }
            sobel += sumLanes32(sobelAcc);
            roberts += sumLanes32(robertsAcc);
            steps += sumLanes32(stepsAcc);
        }
        finishRow(up, mid, down, w, 1 + 16 * groups, sobel, roberts, steps, energies + 3 * r);
    }
}

#pragma GCC pop_options

#endif  // x86
