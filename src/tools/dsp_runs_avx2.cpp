// AVX2 versions of block loss's run kernels, of blackout's minimum and maximum, of exposure's search
// for the sums it keeps and of slice's repeat counts: the same results as dsp_runs_c.cpp. Compiled for AVX2
// only here; the table picks them only on CPUs that have it.
#include "tools/dsp.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <array>
#include <bit>
#include <cstring>

#pragma GCC push_options
#pragma GCC target("avx2")

#include "tools/dsp_avx2_lanes.h"

namespace {

using namespace dsp_avx2;

inline int32_t crossMagnitude(const uint8_t* up, const uint8_t* row, uint64_t v) {
    const int32_t a = up[v - 1] - row[v];
    const int32_t b = up[v] - row[v - 1];
    return a * a + b * b;
}

// All ones in the 16-bit lanes of columns x to x + 15 whose cross magnitude exceeds above (as
// 32-bit lanes, packed back to 16 bits in column order).
inline __m256i aboveStep(const uint8_t* up, const uint8_t* row, uint64_t x, __m256i above) {
    const __m256i a = _mm256_sub_epi16(widen16(up + x - 1), widen16(row + x));
    const __m256i b = _mm256_sub_epi16(widen16(up + x), widen16(row + x - 1));
    // Columns 0-3 and 8-11, then 4-7 and 12-15, as (a, b) pairs; packing the two per 128-bit lane
    // restores the column order.
    const __m256i lo = _mm256_unpacklo_epi16(a, b);
    const __m256i hi = _mm256_unpackhi_epi16(a, b);
    return _mm256_packs_epi32(_mm256_cmpgt_epi32(_mm256_madd_epi16(lo, lo), above),
                              _mm256_cmpgt_epi32(_mm256_madd_epi16(hi, hi), above));
}

// The byte pairs (16c - 1, 16c) of p for the eight boundary columns c from x, widened to 16-bit
// lanes, one pair per 32-bit lane in the order x, x + 2, x + 4, x + 6, x + 1, x + 3, x + 5, x + 7.
// Reads up to column 16x + 126.
inline __m256i boundaryPairs(const uint8_t* p, uint64_t x) {
    // Each load holds the pair of column x + 2k in its low 128-bit lane, of x + 2k + 1 in its high one.
    const __m256i l0 = load32(p + 16 * x - 1);
    const __m256i l1 = load32(p + 16 * (x + 2) - 1);
    const __m256i l2 = load32(p + 16 * (x + 4) - 1);
    const __m256i l3 = load32(p + 16 * (x + 6) - 1);
    const __m256i pairs = _mm256_unpacklo_epi32(_mm256_unpacklo_epi16(l0, l1), _mm256_unpacklo_epi16(l2, l3));
    const __m256i low = _mm256_permute4x64_epi64(pairs, _MM_SHUFFLE(3, 1, 2, 0));
    return _mm256_cvtepu8_epi16(_mm256_castsi256_si128(low));
}

}  // namespace

void robertsAboveMask_avx2(const uint8_t* up, const uint8_t* row, uint64_t n, int32_t above, uint8_t* mask) {
    std::memset(mask, 0, (n + 7) / 8);
    const __m256i aboveV = _mm256_set1_epi32(above);
    uint64_t x = 1;
    for (; x + 32 <= n; x += 32) {
        // Bytes of columns 0-7, 16-23, 8-15, 24-31 after packing the halves; reordered by quarters.
        const __m256i bytes = _mm256_packs_epi16(aboveStep(up, row, x, aboveV), aboveStep(up, row, x + 16, aboveV));
        const __m256i ordered = _mm256_permute4x64_epi64(bytes, _MM_SHUFFLE(3, 1, 2, 0));
        orMaskBits(mask, x, 32, static_cast<uint32_t>(_mm256_movemask_epi8(ordered)));
    }
    for (; x < n; x++) {
        if (crossMagnitude(up, row, x) > above) {
            mask[x / 8] = static_cast<uint8_t>(mask[x / 8] | (1u << (x % 8)));
        }
    }
}

void crossRunsDown_avx2(const uint8_t* up, const uint8_t* row, uint64_t cols, int32_t above, uint32_t L,
                        uint32_t* counters, uint32_t* hits) {
    const __m256i aboveV = _mm256_set1_epi32(above);
    const __m256i lengthV = _mm256_set1_epi32(static_cast<int32_t>(L));
    const __m256i one = _mm256_set1_epi32(1);
    // (r1, r0) from (r0, r1) in every 32-bit lane.
    const __m256i swap = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7, 4,
                                          5, 10, 11, 8, 9, 14, 15, 12, 13);
    // Lane of column x + i in the order of boundaryPairs.
    const __m256i columnOrder = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    uint64_t x = 1;
    for (; x + 8 <= cols; x += 8) {
        // (up[16c - 1] - row[16c], up[16c] - row[16c - 1]) per lane, squared and added.
        const __m256i d = _mm256_sub_epi16(boundaryPairs(up, x), _mm256_shuffle_epi8(boundaryPairs(row, x), swap));
        const __m256i exceeds = _mm256_permutevar8x32_epi32(
            _mm256_cmpgt_epi32(_mm256_madd_epi16(d, d), aboveV), columnOrder);
        __m256i* counterCells = reinterpret_cast<__m256i*>(counters + x);
        __m256i* hitCells = reinterpret_cast<__m256i*>(hits + x);
        const __m256i c = _mm256_and_si256(_mm256_add_epi32(_mm256_loadu_si256(counterCells), one), exceeds);
        _mm256_storeu_si256(counterCells, c);
        const __m256i reached = _mm256_and_si256(_mm256_cmpeq_epi32(c, lengthV), exceeds);
        _mm256_storeu_si256(hitCells, _mm256_sub_epi32(_mm256_loadu_si256(hitCells), reached));
    }
    // The columns left, as columns 1 on of the rows from column 16 (x - 1).
    if (x < cols) {
        const uint64_t shift = x - 1;
        crossRunsDown_c(up + 16 * shift, row + 16 * shift, cols - shift, above, L, counters + shift, hits + shift);
    }
}

void minMax32_avx2(const int32_t* values, uint64_t n, int32_t* lo, int32_t* hi) {
    int32_t least = values[0];
    int32_t greatest = values[0];
    uint64_t i = 0;
    if (n >= 8) {
        __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values));
        __m256i high = low;
        // The last 8 values overlap the others; the least and greatest stay the same.
        for (i = 8; i + 8 <= n; i += 8) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i));
            low = _mm256_min_epi32(low, v);
            high = _mm256_max_epi32(high, v);
        }
        const __m256i last = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + n - 8));
        low = _mm256_min_epi32(low, last);
        high = _mm256_max_epi32(high, last);
        int32_t lows[8];
        int32_t highs[8];
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(lows), low);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(highs), high);
        for (int k = 0; k < 8; k++) {
            least = lows[k] < least ? lows[k] : least;
            greatest = highs[k] > greatest ? highs[k] : greatest;
        }
        i = n;
    }
    for (; i < n; i++) {
        least = values[i] < least ? values[i] : least;
        greatest = values[i] > greatest ? values[i] : greatest;
    }
    *lo = least;
    *hi = greatest;
}

uint64_t firstOutside32_avx2(const int32_t* values, uint64_t n, int32_t lo, int32_t hi) {
    // Eight values at a time: lo < v < hi in every lane skips them, otherwise the first lane that is
    // not is the answer.
    const __m256i low = _mm256_set1_epi32(lo);
    const __m256i high = _mm256_set1_epi32(hi);
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i));
        const __m256i inside = _mm256_and_si256(_mm256_cmpgt_epi32(v, low), _mm256_cmpgt_epi32(high, v));
        const uint32_t outside = ~static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(inside))) & 0xFFu;
        if (outside != 0) {
            return i + static_cast<uint64_t>(std::countr_zero(outside));
        }
    }
    return i + firstOutside32_c(values + i, n - i, lo, hi);
}

namespace {

// 32 zero bytes, then 32 all-ones bytes: 32 bytes from ramp + r select the last r lanes.
constexpr std::array<uint8_t, 64> RAMP = [] {
    std::array<uint8_t, 64> ramp{};
    for (size_t i = 32; i < 64; i++) {
        ramp[i] = 0xFF;
    }
    return ramp;
}();

// All ones in the byte lanes of columns x to x + 31 where a and b hold the same sample.
inline __m256i equalAt(const uint8_t* a, const uint8_t* b, uint64_t x) {
    return _mm256_cmpeq_epi8(load32(a + x), load32(b + x));
}

// The matches of a and b over columns 0 to n - 1 (n at least 32) as byte lanes, each lane gaining one
// per match (subtracting cmpeq's all-ones) to at most n / 32 + 1: whole vectors from 0, then the
// last 32 columns with the lanes already counted masked off.
inline __m256i matchLanes(const uint8_t* a, const uint8_t* b, uint64_t n) {
    __m256i lanes = _mm256_setzero_si256();
    uint64_t x = 0;
    for (; x + 32 <= n; x += 32) {
        lanes = _mm256_sub_epi8(lanes, equalAt(a, b, x));
    }
    if (x < n) {
        const __m256i last = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(RAMP.data() + (n - x)));
        lanes = _mm256_sub_epi8(lanes, _mm256_and_si256(last, equalAt(a, b, n - 32)));
    }
    return lanes;
}

}  // namespace

void repeatCounts16_avx2(const uint8_t* row, const uint8_t* down, uint64_t w, uint64_t rows, uint64_t* counts) {
    // A byte lane holds at most 255 matches, one row's for rows of up to 8,000 columns; the lanes
    // are added up after every row with psadbw. Rows too short for a vector go to the plain kernel.
    if (w < 48 || w > 8000) {
        repeatCounts16_c(row, down, w, rows, counts);
        return;
    }
    const __m256i zero = _mm256_setzero_si256();
    __m256i horizontal = zero;
    __m256i vertical = zero;
    for (uint64_t r = 0; r < rows; r++) {
        const uint8_t* p = row + r * w;
        horizontal = _mm256_add_epi64(horizontal, _mm256_sad_epu8(matchLanes(p, p + 16, w - 16), zero));
        if (down != nullptr) {
            vertical = _mm256_add_epi64(vertical, _mm256_sad_epu8(matchLanes(p, down + r * w, w), zero));
        }
    }
    counts[0] += sumLanes64(horizontal);
    counts[1] += sumLanes64(vertical);
}

#pragma GCC pop_options

#endif  // x86
