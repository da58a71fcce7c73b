// AVX2 versions of the kernels behind the extra per-frame measures: the same results as
// dsp_extras_c.cpp. Compiled for AVX2 only here; the table picks them only on CPUs that have it.
#include "tools/dsp.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <bit>

#pragma GCC push_options
#pragma GCC target("avx2")

#include "tools/dsp_avx2_lanes.h"

namespace {

using namespace dsp_avx2;

inline uint32_t countNonzero(__m256i v) {
    const uint32_t zero = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
    return 32 - static_cast<uint32_t>(std::popcount(zero));
}

// Adds the 16-bit lanes of lo and hi to sums by lane modulo 8 (lane j holds offsets of phase j % 8).
inline void flushPhases(__m256i lo, __m256i hi, uint32_t* sums) {
    uint16_t a[16];
    uint16_t b[16];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(a), lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(b), hi);
    for (int j = 0; j < 16; j++) {
        sums[j & 7] += static_cast<uint32_t>(a[j]) + b[j];
    }
}

}  // namespace

void stepsByPhase8_avx2(const uint8_t* row, uint64_t w, uint32_t* sums) {
    uint64_t x = 1;
    for (; x < 8 && x < w; x++) {
        sums[x] += static_cast<uint32_t>(row[x] > row[x - 1] ? row[x] - row[x - 1] : row[x - 1] - row[x]);
    }
    // From x = 8 on, 32 steps at a time. The unpacks keep bytes j and j + 16 (low) or j + 8 and j + 24
    // (high) in 16-bit lane j, all of phase j % 8; 256 steps of at most 255 fit a lane.
    const __m256i zero = _mm256_setzero_si256();
    __m256i lo = zero;
    __m256i hi = zero;
    int pending = 0;
    for (; x + 32 <= w; x += 32) {
        const __m256i d = absDiff8(load32(row + x), load32(row + x - 1));
        lo = _mm256_add_epi16(lo, _mm256_unpacklo_epi8(d, zero));
        hi = _mm256_add_epi16(hi, _mm256_unpackhi_epi8(d, zero));
        if (++pending == 256) {
            flushPhases(lo, hi, sums);
            lo = zero;
            hi = zero;
            pending = 0;
        }
    }
    if (pending > 0) {
        flushPhases(lo, hi, sums);
    }
    for (; x < w; x++) {
        sums[x & 7] += static_cast<uint32_t>(row[x] > row[x - 1] ? row[x] - row[x - 1] : row[x - 1] - row[x]);
    }
}

uint64_t evenColumnAbsDiff_avx2(const uint8_t* a, const uint8_t* b, uint64_t w) {
    const __m256i even = _mm256_set1_epi16(0x00FF);
    __m256i acc = _mm256_setzero_si256();
    uint64_t x = 0;
    for (; x + 32 <= w; x += 32) {
        const __m256i d = _mm256_and_si256(absDiff8(load32(a + x), load32(b + x)), even);
        acc = _mm256_add_epi64(acc, _mm256_sad_epu8(d, _mm256_setzero_si256()));
    }
    uint64_t lanes[4];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), acc);
    uint64_t s = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    for (; x < w; x += 2) {
        s += static_cast<uint64_t>(a[x] > b[x] ? a[x] - b[x] : b[x] - a[x]);
    }
    return s;
}

void fieldVotesRow_avx2(const uint8_t* row, const uint8_t* previous, uint64_t stride, uint64_t w, uint32_t* counts) {
    const uint8_t* up = row - stride;
    const uint8_t* down = row + stride;
    const uint8_t* up2 = row - 2 * stride;
    const uint8_t* down2 = row + 2 * stride;
    const __m256i zigzag = _mm256_set1_epi8(2);
    const __m256i margin = _mm256_set1_epi8(8);
    const __m256i motion = _mm256_set1_epi8(8);
    uint32_t votes = 0;
    uint32_t moving = 0;
    uint64_t x = 0;
    for (; x + 32 <= w; x += 32) {
        const __m256i c = load32(row + x);
        const __m256i a = load32(up + x);
        const __m256i b = load32(down + x);
        // Saturating byte arithmetic is exact here: a difference that saturates at 0 is no rise, and
        // twice the distance plus the margin saturating at 255 is never exceeded, as in the plain sum.
        const __m256i across = absDiff8(c, _mm256_avg_epu8(a, b));
        const __m256i within = absDiff8(c, _mm256_avg_epu8(load32(up2 + x), load32(down2 + x)));
        const __m256i rise = _mm256_min_epu8(_mm256_subs_epu8(c, a), _mm256_subs_epu8(c, b));
        const __m256i fall = _mm256_min_epu8(_mm256_subs_epu8(a, c), _mm256_subs_epu8(b, c));
        const __m256i zig = _mm256_subs_epu8(_mm256_max_epu8(rise, fall), zigzag);
        const __m256i apart = _mm256_subs_epu8(across, _mm256_adds_epu8(_mm256_adds_epu8(within, within), margin));
        const __m256i moves = _mm256_subs_epu8(absDiff8(c, load32(previous + x)), motion);
        moving += countNonzero(moves);
        votes += countNonzero(_mm256_min_epu8(moves, _mm256_min_epu8(zig, apart)));
    }
    uint32_t tail[2] = {votes, moving};
    if (x < w) {
        fieldVotesRow_c(row + x, previous + x, stride, w - x, tail);
    }
    counts[0] += tail[0];
    counts[1] += tail[1];
}

#pragma GCC pop_options

#endif
