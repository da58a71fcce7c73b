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

// 16-bit lanes 16 - r to 15 all ones, the others 0: keeps the last r columns of a step.
inline __m256i lastColumns(uint64_t r) {
    static const int16_t ones[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                     -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ones + r));
}

// Gx² + Gy² of columns x to x + 15 in pairs per 32-bit lane (columns 2i and 2i + 1 share one), the
// columns outside `keep` giving 0.
template <bool Masked>
inline __m256i sobelStep(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint64_t x, __m256i keep) {
    const __m256i ul = widen16(up + x - 1), uc = widen16(up + x), ur = widen16(up + x + 1);
    const __m256i ml = widen16(mid + x - 1), mr = widen16(mid + x + 1);
    const __m256i dl = widen16(down + x - 1), dc = widen16(down + x), dr = widen16(down + x + 1);
    __m256i gx = _mm256_sub_epi16(_mm256_add_epi16(_mm256_add_epi16(ur, dr), _mm256_slli_epi16(mr, 1)),
                                  _mm256_add_epi16(_mm256_add_epi16(ul, dl), _mm256_slli_epi16(ml, 1)));
    __m256i gy = _mm256_sub_epi16(_mm256_add_epi16(_mm256_add_epi16(dl, dr), _mm256_slli_epi16(dc, 1)),
                                  _mm256_add_epi16(_mm256_add_epi16(ul, ur), _mm256_slli_epi16(uc, 1)));
    if constexpr (Masked) {
        gx = _mm256_and_si256(keep, gx);
        gy = _mm256_and_si256(keep, gy);
    }
    return _mm256_add_epi32(_mm256_madd_epi16(gx, gx), _mm256_madd_epi16(gy, gy));
}

// Squared Roberts cross magnitudes of columns x to x + 15, as sobelStep gives its terms.
inline __m256i robertsStep(const uint8_t* up, const uint8_t* row, uint64_t x, __m256i keep) {
    const __m256i a = _mm256_and_si256(keep, _mm256_sub_epi16(widen16(up + x - 1), widen16(row + x)));
    const __m256i b = _mm256_and_si256(keep, _mm256_sub_epi16(widen16(up + x), widen16(row + x - 1)));
    return _mm256_add_epi32(_mm256_madd_epi16(a, a), _mm256_madd_epi16(b, b));
}

// Squared steps into columns x to x + 15, as sobelStep gives its terms.
inline __m256i squaredStep(const uint8_t* row, uint64_t x, __m256i keep) {
    const __m256i d = _mm256_and_si256(keep, _mm256_sub_epi16(widen16(row + x), widen16(row + x - 1)));
    return _mm256_madd_epi16(d, d);
}

}  // namespace dsp_avx2

#endif
