// Lane helpers shared by the AVX2 kernel files. Include only from a file compiled for AVX2, after
// its `#pragma GCC target("avx2")`, so these inline functions are compiled for AVX2 as well.
#ifndef LUMAQC_TOOLS_DSP_AVX2_LANES_H
#define LUMAQC_TOOLS_DSP_AVX2_LANES_H

#include <immintrin.h>

#include <cstdint>

namespace dsp_avx2 {

inline __m256i load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// 16 bytes from p widened to 16-bit lanes.
inline __m256i widen16(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

inline __m256i absDiff8(__m256i a, __m256i b) {
    return _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
}

// Totals of the eight unsigned 32-bit lanes and of the four 64-bit lanes of v.
inline uint64_t sumLanes32(__m256i v) {
    uint32_t lanes[8];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), v);
    uint64_t total = 0;
    for (uint32_t lane : lanes) {
        total += lane;
    }
    return total;
}

inline uint64_t sumLanes64(__m256i v) {
    uint64_t lanes[4];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), v);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

}  // namespace dsp_avx2

#endif
