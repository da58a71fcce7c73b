// AVX2 version of noise's deviation bins: the same bins as dsp_bins_c.cpp. Compiled for AVX2 only
// here; the table picks it only on CPUs that have it.
#include "tools/dsp.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx2")

void deviationBins8_avx2(const int32_t* sums, const int32_t* squareSums, uint64_t n, uint8_t* bins) {
    // Eight blocks at a time. A single-precision root of M / 4032 (M below 2^27, so converting,
    // scaling and the root each err by at most 2^-24 relative) lies within 3e-5 of the deviation,
    // so k0, the nearest integer to it, is the rounded deviation or one off. The steps of M
    // settle it exactly: the bin is k0 - 1 below rounded[k0], k0 + 1 from rounded[k0 + 1] on and
    // k0 between.
    const int32_t* rounded = deviationSteps8().rounded;
    const __m256 scale = _mm256_set1_ps(1.0f / 4032.0f);
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256i highest = _mm256_set1_epi32(DEVIATION_STEPS - 2);
    const __m256i one = _mm256_set1_epi32(1);
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + i));
        const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(squareSums + i));
        const __m256i m = _mm256_sub_epi32(_mm256_slli_epi32(q, 6), _mm256_mullo_epi32(s, s));
        const __m256 root = _mm256_sqrt_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(m), scale));
        __m256i k0 = _mm256_cvttps_epi32(_mm256_add_ps(root, half));
        k0 = _mm256_min_epi32(_mm256_max_epi32(k0, _mm256_setzero_si256()), highest);
        const __m256i lo = _mm256_i32gather_epi32(rounded, k0, 4);
        const __m256i hi = _mm256_i32gather_epi32(rounded + 1, k0, 4);
        // k0 + 1, less one where M < hi and one more where M < lo (the comparisons give -1).
        const __m256i k = _mm256_add_epi32(_mm256_add_epi32(k0, one),
                                           _mm256_add_epi32(_mm256_cmpgt_epi32(hi, m), _mm256_cmpgt_epi32(lo, m)));
        const __m128i words =
            _mm_packs_epi32(_mm256_castsi256_si128(k), _mm256_extracti128_si256(k, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(bins + i), _mm_packus_epi16(words, words));
    }
    deviationBins8_c(sums + i, squareSums + i, n - i, bins + i);
}

#pragma GCC pop_options

#endif  // x86
