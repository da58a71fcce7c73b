// AVX2 version of noise's deviation bins: the same bins as dsp_bins_c.cpp. Compiled for AVX2 only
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

#pragma GCC pop_options

#endif  // x86
