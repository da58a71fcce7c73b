// AVX2 versions of noise's deviation bins and block residuals: the same results as dsp_bins_c.cpp. Compiled for AVX2 only
// here; the table picks it only on CPUs that have it.
#include "tools/dsp.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx2")

void deviationBins8_avx2(const int32_t* sums, const int32_t* squareSums, uint64_t n, uint8_t* bins) {
    // Eight blocks at a time. A single-precision root of M / 4032 (M below 2^27, so converting,
    // scaling and the root each err by at most 2^-24 relative, and adding one half by 2^-17) lies
    // within 4e-5 of the deviation. Where the root plus one half is more than 2^-12 away from an
    // integer, the deviation plus one half has the same integer part k0, which is then the rounded
    // deviation; eight blocks with any lane nearer go to the plain formula.
    const __m256 scale = _mm256_set1_ps(1.0f / 4032.0f);
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 margin = _mm256_set1_ps(1.0f / 4096.0f);
    const __m256 farMargin = _mm256_set1_ps(1.0f - 1.0f / 4096.0f);
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + i));
        const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(squareSums + i));
        const __m256i m = _mm256_sub_epi32(_mm256_slli_epi32(q, 6), _mm256_mullo_epi32(s, s));
        const __m256 x = _mm256_add_ps(_mm256_sqrt_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(m), scale)), half);
        const __m256i k0 = _mm256_cvttps_epi32(x);
        // x - k0 is exact: both are multiples of x's last place and the difference is below 1.
        const __m256 fraction = _mm256_sub_ps(x, _mm256_cvtepi32_ps(k0));
        const __m256 near = _mm256_or_ps(_mm256_cmp_ps(fraction, margin, _CMP_LT_OQ),
                                         _mm256_cmp_ps(fraction, farMargin, _CMP_GT_OQ));
        if (_mm256_movemask_ps(near) != 0) {
            deviationBins8_c(sums + i, squareSums + i, 8, bins + i);
            continue;
        }
        const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(k0), _mm256_extracti128_si256(k0, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(bins + i), _mm_packus_epi16(words, words));
    }
    deviationBins8_c(sums + i, squareSums + i, n - i, bins + i);
}

void blockResiduals8_avx2(const uint8_t* strip, uint64_t stride, uint64_t count, const double* k, double* sums,
                          double* squareSums) {
    // Four blocks at a time, one per lane: each lane does the plain version's additions and
    // multiplications in its order (no fused multiply-add: the target adds AVX2 only). A row of four
    // neighbouring blocks is 32 bytes; two rounds of interleaving bytes put each column's four
    // samples, one per block, side by side, and those are converted to doubles once.
    __m256d weights[9];
    for (int i = 0; i < 9; i++) {
        weights[i] = _mm256_set1_pd(k[i]);
    }
    uint64_t b = 0;
    for (; b + 4 <= count; b += 4) {
        __m256d px[8][8];
        for (uint64_t y = 0; y < 8; y++) {
            const uint8_t* row = strip + y * stride + 8 * b;
            const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));        // blocks 0, 1
            const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16));  // blocks 2, 3
            const __m128i even = _mm_unpacklo_epi8(first, second);  // block 0, 2 by column
            const __m128i odd = _mm_unpackhi_epi8(first, second);   // block 1, 3 by column
            int32_t columns[8];  // column x's four samples in columns[x]
            _mm_storeu_si128(reinterpret_cast<__m128i*>(columns), _mm_unpacklo_epi8(even, odd));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(columns + 4), _mm_unpackhi_epi8(even, odd));
            for (uint64_t x = 0; x < 8; x++) {
                px[y][x] = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(columns[x])));
            }
        }
        __m256d s = _mm256_setzero_pd();
        __m256d q = s;
        for (uint64_t y = 1; y < 7; y++) {
            for (uint64_t x = 1; x < 7; x++) {
                __m256d smooth = _mm256_setzero_pd();
                for (uint64_t ky = 0; ky < 3; ky++) {
                    for (uint64_t kx = 0; kx < 3; kx++) {
                        smooth = _mm256_add_pd(smooth, _mm256_mul_pd(px[y + ky - 1][x + kx - 1], weights[ky * 3 + kx]));
                    }
                }
                const __m256d v = _mm256_sub_pd(px[y][x], smooth);
                s = _mm256_add_pd(s, v);
                q = _mm256_add_pd(q, _mm256_mul_pd(v, v));
            }
        }
        _mm256_storeu_pd(sums + b, s);
        _mm256_storeu_pd(squareSums + b, q);
    }
    blockResiduals8_c(strip + 8 * b, stride, count - b, k, sums + b, squareSums + b);
}

#pragma GCC pop_options

#endif  // x86
