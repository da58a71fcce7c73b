// AVX-512 (F and BW) versions of the busiest row kernels: the same results as the plain versions,
// 32 or 64 columns per step. Compiled for AVX-512 only here; the table picks them only on CPUs that
// have it. Helpers stay in this file, so nothing compiled for AVX-512 is shared with other files.
#include "tools/dsp.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstring>

#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512bw")

namespace {

// 32 bytes from p widened to 16-bit lanes.
inline __m512i widen32(const uint8_t* p) {
    return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

inline uint64_t sumLanes32(__m512i v) {
    uint32_t lanes[16];
    _mm512_storeu_si512(lanes, v);
    uint64_t total = 0;
    for (uint32_t lane : lanes) {
        total += lane;
    }
    return total;
}

// 32-bit lanes of the row totals are emptied every this many 32-column steps: a lane gains at most
// two Sobel terms of 1,300,500, four squared Roberts differences or two squared steps of 255² per
// step, so none can pass 2^32.
constexpr uint64_t STEPS = 512;

// A row's horizontal Sobel parts at columns x to x + 31: right minus left neighbour (dx) and
// left + 2 * centre + right (sx).
inline void sobelParts(const uint8_t* p, uint64_t x, __m512i* dx, __m512i* sx) {
    const __m512i l = widen32(p + x - 1), c = widen32(p + x), r = widen32(p + x + 1);
    *dx = _mm512_sub_epi16(r, l);
    *sx = _mm512_add_epi16(_mm512_add_epi16(l, r), _mm512_slli_epi16(c, 1));
}

}  // namespace

void rowEnergiesRows_avx512(const uint8_t* top, uint64_t stride, uint64_t w, uint64_t rows, uint64_t* energies,
                            int16_t* work) {
    if (w < 34 || rows == 0) {
        rowEnergiesRows_avx2(top, stride, w, rows, energies, work);
        return;
    }
    // As rowEnergiesRows_avx2, 32 columns per step: each row's dx and sx are taken once, when it is
    // the row below, and kept in a ring of three rows for the two rows after it. The columns the
    // steps leave (from 2 to 33 of them at the end of the row) go to rowEnergies_avx2.
    const uint64_t groups = (w - 34) / 32 + 1;  // steps from column 1 while column x + 33 lies in the row
    const auto slot = [&](uint64_t row) { return reinterpret_cast<__m512i*>(work) + (row % 3) * 2 * groups; };
    for (uint64_t row = 0; row < 2; row++) {
        __m512i* parts = slot(row);
        for (uint64_t g = 0; g < groups; g++) {
            __m512i dx, sx;
            sobelParts(top + row * stride, 1 + 32 * g, &dx, &sx);
            _mm512_storeu_si512(parts + 2 * g, dx);
            _mm512_storeu_si512(parts + 2 * g + 1, sx);
        }
    }
    const uint64_t done = 32 * groups;  // columns 1 to done are covered by the steps
    for (uint64_t r = 0; r < rows; r++) {
        const uint8_t* up = top + r * stride;
        const uint8_t* mid = up + stride;
        const uint8_t* down = mid + stride;
        const __m512i* upParts = slot(r);
        const __m512i* midParts = slot(r + 1);
        __m512i* downParts = slot(r + 2);
        uint64_t sobel = 0;
        uint64_t roberts = 0;
        uint64_t steps = 0;
        for (uint64_t g0 = 0; g0 < groups; g0 += STEPS) {
            __m512i sobelAcc = _mm512_setzero_si512();
            __m512i robertsAcc = sobelAcc;
            __m512i stepsAcc = sobelAcc;
            const uint64_t g1 = g0 + STEPS < groups ? g0 + STEPS : groups;
            for (uint64_t g = g0; g < g1; g++) {
                const uint64_t x = 1 + 32 * g;
                __m512i dx, sx;
                sobelParts(down, x, &dx, &sx);
                _mm512_storeu_si512(downParts + 2 * g, dx);
                _mm512_storeu_si512(downParts + 2 * g + 1, sx);
                const __m512i midDx = _mm512_loadu_si512(midParts + 2 * g);
                const __m512i gx = _mm512_add_epi16(_mm512_add_epi16(_mm512_loadu_si512(upParts + 2 * g), dx),
                                                    _mm512_slli_epi16(midDx, 1));
                const __m512i gy = _mm512_sub_epi16(sx, _mm512_loadu_si512(upParts + 2 * g + 1));
                sobelAcc = _mm512_add_epi32(sobelAcc,
                                            _mm512_add_epi32(_mm512_madd_epi16(gx, gx), _mm512_madd_epi16(gy, gy)));
                const __m512i ul = widen32(up + x - 1), uc = widen32(up + x);
                const __m512i ml = widen32(mid + x - 1), mc = widen32(mid + x);
                const __m512i a = _mm512_sub_epi16(ul, mc);
                const __m512i b = _mm512_sub_epi16(uc, ml);
                robertsAcc = _mm512_add_epi32(robertsAcc,
                                              _mm512_add_epi32(_mm512_madd_epi16(a, a), _mm512_madd_epi16(b, b)));
                const __m512i d = _mm512_sub_epi16(mc, ml);
                stepsAcc = _mm512_add_epi32(stepsAcc, _mm512_madd_epi16(d, d));
            }
            sobel += sumLanes32(sobelAcc);
            roberts += sumLanes32(robertsAcc);
            steps += sumLanes32(stepsAcc);
        }
        uint64_t rest[3];
        rowEnergies_avx2(up + done, mid + done, down + done, w - done, rest);
        energies[3 * r] = sobel + rest[0];
        energies[3 * r + 1] = roberts + rest[1];
        energies[3 * r + 2] = steps + rest[2];
    }
}

#pragma GCC pop_options

#endif  // x86
