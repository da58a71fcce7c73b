// SSE2 versions of the per-column row kernels, which write one output per column: the same results
// as the plain versions in dsp_c.cpp, 8 or 16 columns at a time.
#include "tools/dsp.h"

#if defined(__SSE2__)

#include <emmintrin.h>

// Columns 1 to n - 1 get the absolute difference from the left neighbour; column 0 and columns n
// to w - 1 get 0.
void absSteps_sse2(const uint8_t* row, uint64_t n, uint64_t w, uint8_t* out) {
    uint64_t c = 1;
    for (; c + 16 <= n; c += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + c));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + c - 1));
        // Saturated subtraction leaves 0 in one direction, so the OR is the distance: 10 and 250
        // give 0 | 240 = 240.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c), _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)));
    }
    for (; c < n; c++) {
        out[c] = static_cast<uint8_t>(row[c] > row[c - 1] ? row[c] - row[c - 1] : row[c - 1] - row[c]);
    }
    for (; c < w; c++) {
        out[c] = 0;
    }
    // Column 0 has no left neighbour; the check keeps an empty row from being written.
    if (w > 0) {
        out[0] = 0;
    }
}

void robertsRowMagnitudes_sse2(const uint8_t* up, const uint8_t* row, uint64_t n, int32_t* out) {
    const __m128i zero = _mm_setzero_si128();
    const auto widen8 = [&zero](const uint8_t* p) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    };
    uint64_t x = 1;
    for (; x + 8 <= n; x += 8) {
        const __m128i a = _mm_sub_epi16(widen8(up + x - 1), widen8(row + x));
        const __m128i b = _mm_sub_epi16(widen8(up + x), widen8(row + x - 1));
        // Pairing both diagonal differences per column lets madd return a * a + b * b, at most 2 *
        // 255^2 = 130050.
        const __m128i lo = _mm_unpacklo_epi16(a, b);
        const __m128i hi = _mm_unpackhi_epi16(a, b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_madd_epi16(lo, lo));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 4), _mm_madd_epi16(hi, hi));
    }
    // The tail starts one column early to include the left neighbour: n = 20 leaves x = 17 and
    // passes 4 columns from 16.
    if (x < n) {
        robertsRowMagnitudes_c(up + x - 1, row + x - 1, n - (x - 1), out + x - 1);
    }
}

void edgeCandidatesAndSteps_sse2(const uint8_t* up, const uint8_t* row, const uint8_t* down, const uint8_t* px,
                                 const uint8_t* above, uint64_t w, uint8_t floorStep, uint8_t* mask, uint8_t* rising,
                                 uint8_t* falling) {
    edgeCandidates_sse2(up, row, down, px, above, w, floorStep, mask);
    // Floor 0 here, whatever floorStep is: a step of 1 already counts, equal neighbours set
    // neither mask.
    directedSteps_sse2(px, w, 0, rising, falling);
}

#endif  // __SSE2__
