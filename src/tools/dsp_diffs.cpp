// Plain and SSE2 versions of the shared pass over two frames' differences (temporal activity and the
// flicker block sums); the AVX2 one is in dsp_diffs_avx2.cpp.
#include <cstdlib>

#include "tools/dsp.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Squared differences of n samples.
uint64_t squaredDiffs(const uint8_t* a, const uint8_t* b, uint64_t n) {
    uint64_t sum = 0;
    for (uint64_t k = 0; k < n; k++) {
        const int32_t d = static_cast<int32_t>(a[k]) - static_cast<int32_t>(b[k]);
        sum += static_cast<uint64_t>(d * d);
    }
    return sum;
}

// Absolute differences of the 8x8 block at cur and prev, rows w apart.
uint32_t blockSad(const uint8_t* cur, const uint8_t* prev, uint64_t w) {
    uint32_t sad = 0;
    for (uint64_t j = 0; j < 8; j++) {
        for (uint64_t i = 0; i < 8; i++) {
            sad += static_cast<uint32_t>(std::abs(cur[j * w + i] - prev[j * w + i]));
        }
    }
    return sad;
}

}  // namespace

void blockDiffs8_c(const uint8_t* cur, const uint8_t* prev, uint64_t w, uint64_t rows, uint64_t blocks,
                   uint32_t* sads, uint64_t* squares) {
    *squares += squaredDiffs(cur, prev, rows * w);
    for (uint64_t b = 0; b < blocks; b++) {
        sads[b] = blockSad(cur + 8 * b, prev + 8 * b, w);
    }
}

#if defined(__SSE2__)

void blockDiffs8_sse2(const uint8_t* cur, const uint8_t* prev, uint64_t w, uint64_t rows, uint64_t blocks,
                      uint32_t* sads, uint64_t* squares) {
    // Two blocks per 16 columns: |cur - prev| per byte, summed per 8 bytes by psadbw and squared in
    // 16-bit pairs. A 32-bit square lane gains at most 4 * 255² per row of a pair; emptied every
    // 1024 pairs of 8 rows, it cannot wrap.
    const __m128i zero = _mm_setzero_si128();
    const uint64_t pairs = rows == 8 ? blocks / 2 : 0;
    uint64_t total = 0;
    __m128i sq = zero;
    for (uint64_t k = 0; k < pairs; k++) {
        __m128i sad = zero;
        for (uint64_t j = 0; j < 8; j++) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + j * w + 16 * k));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + j * w + 16 * k));
            const __m128i d = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
            sad = _mm_add_epi64(sad, _mm_sad_epu8(d, zero));
            const __m128i lo = _mm_unpacklo_epi8(d, zero);
            const __m128i hi = _mm_unpackhi_epi8(d, zero);
            sq = _mm_add_epi32(sq, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
        }
        sads[2 * k] = static_cast<uint32_t>(_mm_cvtsi128_si32(sad));
        sads[2 * k + 1] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(sad, 8)));
        if (k % 1024 == 1023) {
            uint32_t lanes[4];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), sq);
            total += uint64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
            sq = zero;
        }
    }
    uint32_t lanes[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), sq);
    total += uint64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
    for (uint64_t b = 2 * pairs; b < blocks; b++) {
        sads[b] = blockSad(cur + 8 * b, prev + 8 * b, w);
    }
    const uint64_t done = 16 * pairs;
    for (uint64_t j = 0; j < rows; j++) {
        total += squaredDiffs(cur + j * w + done, prev + j * w + done, w - done);
    }
    *squares += total;
}

#endif
