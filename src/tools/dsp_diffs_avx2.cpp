// AVX2 version of the shared pass over two frames' differences: the same results as blockDiffs8_c.
// Compiled for AVX2 only here; the table picks it only on CPUs that have it.
#include "tools/dsp.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <algorithm>
#include <cstdlib>

#pragma GCC push_options
#pragma GCC target("avx2")

#include "tools/dsp_avx2_lanes.h"

using namespace dsp_avx2;

void blockDiffs8From_avx2(const uint8_t* cur, const uint8_t* prev, uint64_t w, uint64_t rows, uint64_t blocks,
                          uint64_t first, uint32_t* sads, uint64_t* squares) {
    // Four blocks per 32 columns: |cur - prev| per byte, summed per 8 bytes by vpsadbw (one block per
    // 64-bit lane) and squared in 16-bit pairs. A 32-bit square lane gains at most 4 * 255² per row
    // of a group; emptied every 64 groups of 8 rows, it cannot wrap.
    const __m256i zero = _mm256_setzero_si256();
    const uint64_t groups = rows == 8 ? blocks / 4 : 0;
    uint64_t total = 0;
    // The band is read row by row, each row from left to right, the groups' sums kept in blocks of
    // GROUPS at a time.
    constexpr uint64_t GROUPS = 64;
    __m256i sadAcc[GROUPS];
    for (uint64_t k0 = first / 32; k0 < groups; k0 += GROUPS) {
        const uint64_t count = groups - k0 < GROUPS ? groups - k0 : GROUPS;
        __m256i sq = zero;
        for (uint64_t k = 0; k < count; k++) {
            sadAcc[k] = zero;
        }
        for (uint64_t j = 0; j < 8; j++) {
            const uint8_t* a = cur + j * w + 32 * k0;
            const uint8_t* b = prev + j * w + 32 * k0;
            for (uint64_t k = 0; k < count; k++) {
                const __m256i d = absDiff8(load32(a + 32 * k), load32(b + 32 * k));
                sadAcc[k] = _mm256_add_epi64(sadAcc[k], _mm256_sad_epu8(d, zero));
                const __m256i lo = _mm256_unpacklo_epi8(d, zero);
                const __m256i hi = _mm256_unpackhi_epi8(d, zero);
                sq = _mm256_add_epi32(sq, _mm256_add_epi32(_mm256_madd_epi16(lo, lo), _mm256_madd_epi16(hi, hi)));
            }
        }
        total += sumLanes32(sq);
        for (uint64_t k = 0; k < count; k++) {
            const __m256i four = _mm256_permutevar8x32_epi32(sadAcc[k], _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(sads + 4 * (k0 + k)), _mm256_castsi256_si128(four));
        }
    }
    // The blocks and columns past the groups, and every column of a band of fewer than 8 rows.
    for (uint64_t b = std::max(4 * groups, first / 8); b < blocks; b++) {
        uint32_t s = 0;
        for (uint64_t j = 0; j < 8; j++) {
            for (uint64_t i = 8 * b; i < 8 * b + 8; i++) {
                s += static_cast<uint32_t>(std::abs(cur[j * w + i] - prev[j * w + i]));
            }
        }
        sads[b] = s;
    }
    const uint64_t done = std::max(32 * groups, first);
    for (uint64_t j = 0; j < rows; j++) {
        const uint8_t* a = cur + j * w;
        const uint8_t* b = prev + j * w;
        uint64_t x = done;
        __m256i rowSq = zero;
        // At most 2^31 / 260100 steps per row before a lane could wrap: emptied every 8192.
        for (uint64_t step = 0; x + 32 <= w; x += 32, step++) {
            const __m256i d = absDiff8(load32(a + x), load32(b + x));
            const __m256i lo = _mm256_unpacklo_epi8(d, zero);
            const __m256i hi = _mm256_unpackhi_epi8(d, zero);
            rowSq = _mm256_add_epi32(rowSq, _mm256_add_epi32(_mm256_madd_epi16(lo, lo), _mm256_madd_epi16(hi, hi)));
            if (step % 8192 == 8191) {
                total += sumLanes32(rowSq);
                rowSq = zero;
            }
        }
        total += sumLanes32(rowSq);
        for (; x < w; x++) {
            const int32_t d = static_cast<int32_t>(a[x]) - static_cast<int32_t>(b[x]);
            total += static_cast<uint64_t>(d * d);
        }
    }
    *squares += total;
}

void blockDiffs8_avx2(const uint8_t* cur, const uint8_t* prev, uint64_t w, uint64_t rows, uint64_t blocks,
                      uint32_t* sads, uint64_t* squares) {
    blockDiffs8From_avx2(cur, prev, w, rows, blocks, 0, sads, squares);
}

#pragma GCC pop_options

#endif  // x86
