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
    // additions in its order (no fused multiply-add: the target adds AVX2 only).
    const uint8_t* const rows[3] = {up, mid, down};
    __m256d weights[9];
    for (int i = 0; i < 9; i++) {
        weights[i] = _mm256_set1_pd(k[i]);
    }
    uint64_t x = 0;
    for (; x + 4 <= n; x += 4) {
        __m256d acc = _mm256_setzero_pd();
        for (int ky = 0; ky < 3; ky++) {
            // Columns x - 1 to x + 5; column n is readable, so with x + 4 <= n all are.
            const uint8_t* in = rows[ky] + x - 1;
            acc = _mm256_add_pd(acc, _mm256_mul_pd(fourSamples(in), weights[ky * 3]));
            acc = _mm256_add_pd(acc, _mm256_mul_pd(fourSamples(in + 1), weights[ky * 3 + 1]));
            acc = _mm256_add_pd(acc, _mm256_mul_pd(fourSamples(in + 2), weights[ky * 3 + 2]));
        }
        _mm256_storeu_pd(out + x, acc);
    }
    kernelRow3x3_sse2(up + x, mid + x, down + x, k, out + x, n - x);
}

void rowEnergies_avx2(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint64_t w, uint64_t* energies) {
    // 16 columns per step from one set of loads. A 32-bit lane gains at most two Sobel terms of
    // 1,300,500, four squared Roberts differences or two squared steps of 255² per step: emptied
    // every 512 steps, none can pass 2^32.
    constexpr uint64_t STEPS = 512;
    uint64_t sobel = 0;
    uint64_t roberts = 0;
    uint64_t steps = 0;
    uint64_t x = 1;
    while (x + 17 <= w) {
        __m256i sobelAcc = _mm256_setzero_si256();
        __m256i robertsAcc = sobelAcc;
        __m256i stepsAcc = sobelAcc;
        for (uint64_t step = 0; step < STEPS && x + 17 <= w; step++, x += 16) {
            const __m256i ul = widen16(up + x - 1), uc = widen16(up + x), ur = widen16(up + x + 1);
            const __m256i ml = widen16(mid + x - 1), mc = widen16(mid + x), mr = widen16(mid + x + 1);
            const __m256i dl = widen16(down + x - 1), dc = widen16(down + x), dr = widen16(down + x + 1);
            const __m256i gx = _mm256_sub_epi16(_mm256_add_epi16(_mm256_add_epi16(ur, dr), _mm256_slli_epi16(mr, 1)),
                                                _mm256_add_epi16(_mm256_add_epi16(ul, dl), _mm256_slli_epi16(ml, 1)));
            const __m256i gy = _mm256_sub_epi16(_mm256_add_epi16(_mm256_add_epi16(dl, dr), _mm256_slli_epi16(dc, 1)),
                                                _mm256_add_epi16(_mm256_add_epi16(ul, ur), _mm256_slli_epi16(uc, 1)));
            sobelAcc = _mm256_add_epi32(sobelAcc, _mm256_add_epi32(_mm256_madd_epi16(gx, gx), _mm256_madd_epi16(gy, gy)));
            const __m256i a = _mm256_sub_epi16(ul, mc);
            const __m256i b = _mm256_sub_epi16(uc, ml);
            robertsAcc = _mm256_add_epi32(robertsAcc, _mm256_add_epi32(_mm256_madd_epi16(a, a), _mm256_madd_epi16(b, b)));
            const __m256i d = _mm256_sub_epi16(mc, ml);
            stepsAcc = _mm256_add_epi32(stepsAcc, _mm256_madd_epi16(d, d));
        }
        sobel += sumLanes32(sobelAcc);
        roberts += sumLanes32(robertsAcc);
        steps += sumLanes32(stepsAcc);
    }
    // Columns x to w - 1 are left (to w - 2 for the Sobel terms). After at least one step, one more
    // over the last 16 columns keeps only those not yet counted; a row too short for a step goes to
    // the single kernels, which start at their column 1, so they are handed the rows from column x - 1.
    if (x > 1) {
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
        return;
    }
    const uint64_t done = x - 1;
    energies[0] = sobel + sobelRowEnergy_avx2(up + done, mid + done, down + done, w - done);
    energies[1] = roberts + robertsRowEnergy_avx2(up + done, mid + done, w - done);
    energies[2] = steps + squaredStepSum_avx2(mid + done, w - done);
}

#pragma GCC pop_options

#endif  // x86
