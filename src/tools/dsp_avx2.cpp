// AVX2 versions of the kernels: the same results as the plain versions in dsp_c.cpp, 32 bytes at a
// time. Only the functions below are compiled for AVX2 (the build stays x86-64 baseline); the table
// picks them only on CPUs that have it.
#include "tools/dsp.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <bit>
#include <cmath>
#include <cstring>

#pragma GCC push_options
#pragma GCC target("avx2")

#include "tools/dsp_avx2_lanes.h"

namespace {

using namespace dsp_avx2;

// Whether column c of the four rows alternates strictly, as the plain kernel tests it.
inline bool alternatesAt(const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3, uint64_t c) {
    return (r0[c] > r1[c] && r1[c] < r2[c] && r2[c] > r3[c]) || (r0[c] < r1[c] && r1[c] > r2[c] && r2[c] < r3[c]);
}

}  // namespace

uint64_t combedBlocks_avx2(const uint8_t* data, uint64_t stride, uint64_t w, uint64_t h) {
    // Unsigned byte order through the signed comparison: flip the top bit of both sides.
    const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
    uint64_t count = 0;
    for (uint64_t y = 0; y + 4 <= h; y += 4) {
        const uint8_t* r0 = data + y * stride;
        const uint8_t* r1 = r0 + stride;
        const uint8_t* r2 = r1 + stride;
        const uint8_t* r3 = r2 + stride;
        uint64_t x = 0;
        // Eight whole blocks per 32 columns; a block counts when all four of its mask bits are set.
        for (; x + 32 <= w; x += 32) {
            const __m256i s0 = _mm256_xor_si256(load32(r0 + x), bias);
            const __m256i s1 = _mm256_xor_si256(load32(r1 + x), bias);
            const __m256i s2 = _mm256_xor_si256(load32(r2 + x), bias);
            const __m256i s3 = _mm256_xor_si256(load32(r3 + x), bias);
            const __m256i downUpDown = _mm256_and_si256(
                _mm256_and_si256(_mm256_cmpgt_epi8(s0, s1), _mm256_cmpgt_epi8(s2, s1)), _mm256_cmpgt_epi8(s2, s3));
            const __m256i upDownUp = _mm256_and_si256(
                _mm256_and_si256(_mm256_cmpgt_epi8(s1, s0), _mm256_cmpgt_epi8(s1, s2)), _mm256_cmpgt_epi8(s3, s2));
            uint32_t m = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(downUpDown, upDownUp)));
            m &= m >> 1;
            m &= m >> 2;  // bit 4k: all four columns of block k alternate
            count += static_cast<uint64_t>(std::popcount(m & 0x11111111u));
        }
        for (; x + 4 <= w; x += 4) {
            bool all = true;
            for (uint64_t c = x; c < x + 4; c++) {
                all = all && alternatesAt(r0, r1, r2, r3, c);
            }
            count += all ? 1 : 0;
        }
    }
    return count;
}

// The row kernels below end a row of 17 or more columns with one step over its last 16 columns
// that keeps only those not yet counted, instead of a plain loop over them.

uint64_t sobelRowEnergy_avx2(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint64_t w) {
    // A 32-bit lane gains at most 2 terms of 1,300,500 per 16 columns (|gx| = 510 with |gy| = 1020;
    // both cannot reach 1020 at once): 1,651 steps would fit, and it is emptied every 512.
    constexpr uint64_t STEPS = 512;
    const __m256i all = _mm256_set1_epi16(-1);
    uint64_t total = 0;
    uint64_t x = 1;
    while (x + 17 <= w) {
        __m256i acc = _mm256_setzero_si256();
        for (uint64_t step = 0; step < STEPS && x + 17 <= w; step++, x += 16) {
            acc = _mm256_add_epi32(acc, sobelStep<false>(up, mid, down, x, all));
        }
        total += sumLanes32(acc);
    }
    // Columns x to w - 2 are left.
    if (x > 1 && x + 1 < w) {
        return total + sumLanes32(sobelStep<true>(up, mid, down, w - 17, lastColumns(w - 1 - x)));
    }
    return total + sobelRowEnergy_c(up + x - 1, mid + x - 1, down + x - 1, w - (x - 1));
}

uint64_t robertsRowEnergy_avx2(const uint8_t* up, const uint8_t* row, uint64_t n) {
    // A 32-bit lane gains at most 4 squares of 255 per 16 columns: emptied every 8192 steps.
    constexpr uint64_t STEPS = 8192;
    const __m256i all = _mm256_set1_epi16(-1);
    uint64_t total = 0;
    uint64_t x = 1;
    while (x + 16 <= n) {
        __m256i acc = _mm256_setzero_si256();
        for (uint64_t step = 0; step < STEPS && x + 16 <= n; step++, x += 16) {
            acc = _mm256_add_epi32(acc, robertsStep(up, row, x, all));
        }
        total += sumLanes32(acc);
    }
    // Columns x to n - 1 are left.
    if (x > 1 && x < n) {
        return total + sumLanes32(robertsStep(up, row, n - 16, lastColumns(n - x)));
    }
    return total + robertsRowEnergy_c(up + x - 1, row + x - 1, n - (x - 1));
}

uint64_t squaredStepSum_avx2(const uint8_t* row, uint64_t n) {
    // A 32-bit lane gains at most 2 squares of 255 per 16 columns: emptied every 8192 steps.
    constexpr uint64_t STEPS = 8192;
    const __m256i all = _mm256_set1_epi16(-1);
    uint64_t total = 0;
    uint64_t x = 1;
    while (x + 16 <= n) {
        __m256i acc = _mm256_setzero_si256();
        for (uint64_t step = 0; step < STEPS && x + 16 <= n; step++, x += 16) {
            acc = _mm256_add_epi32(acc, squaredStep(row, x, all));
        }
        total += sumLanes32(acc);
    }
    // Columns x to n - 1 are left.
    if (x > 1 && x < n) {
        return total + sumLanes32(squaredStep(row, n - 16, lastColumns(n - x)));
    }
    return total + squaredStepSum_c(row + x - 1, n - (x - 1));
}

uint64_t sumAbsDiff_avx2(const uint8_t* a, const uint8_t* b, uint64_t n) {
    __m256i acc = _mm256_setzero_si256();
    uint64_t x = 0;
    for (; x + 32 <= n; x += 32) {
        acc = _mm256_add_epi64(acc, _mm256_sad_epu8(load32(a + x), load32(b + x)));
    }
    return sumLanes64(acc) + sumAbsDiff_c(a + x, b + x, n - x);
}

void edgeColumnSteps_avx2(const uint8_t* data, uint64_t stride, uint64_t h, uint64_t edges, uint64_t* inside,
                          uint64_t* across) {
    // Eight edges per strip of 64 columns (8e to 8e + 64, within the 8 * edges + 8 columns the caller
    // guarantees), band by band of rows; the remaining edges by the SSE2 version. In each 32-column
    // chunk |p[i] - p[i + 1]| has the inside step of an edge in byte 6 of each 64-bit lane and the
    // across step in byte 7.
    static_assert(EDGE_BAND_ROWS * 255 < 65536, "a band's steps fit 16-bit lanes");
    const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
    const uint64_t stripEdges = edges - edges % 8;
    for (uint64_t e = 0; e < stripEdges; e++) {
        inside[e] = 0;
        across[e] = 0;
    }
    for (uint64_t y0 = 0; y0 < h; y0 += EDGE_BAND_ROWS) {
        const uint64_t y1 = y0 + EDGE_BAND_ROWS < h ? y0 + EDGE_BAND_ROWS : h;
        for (uint64_t e = 0; e < stripEdges; e += 8) {
            __m256i in0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(inside + e));
            __m256i in1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(inside + e + 4));
            __m256i ac0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(across + e));
            __m256i ac1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(across + e + 4));
            // The band's steps in 16-bit lanes (64 rows of at most 255 each fit): the second chunk's
            // pairs moved beside the first's, in 16-bit lane 2 of each 64-bit lane (the first's in
            // lane 3), inside steps in the low bytes, across steps in the high ones.
            __m256i bandInside = _mm256_setzero_si256();
            __m256i bandAcross = bandInside;
            const uint8_t* row = data + y0 * stride + 8 * e;
            for (uint64_t y = y0; y < y1; y++, row += stride) {
                const __m256i d0 = absDiff8(load32(row), load32(row + 1));
                const __m256i d1 = absDiff8(load32(row + 32), load32(row + 33));
                const __m256i pairs = _mm256_blend_epi16(d0, _mm256_srli_epi64(d1, 16), 0x44);
                bandInside = _mm256_add_epi16(bandInside, _mm256_and_si256(pairs, lowBytes));
                bandAcross = _mm256_add_epi16(bandAcross, _mm256_srli_epi16(pairs, 8));
            }
            in0 = _mm256_add_epi64(in0, _mm256_srli_epi64(bandInside, 48));
            ac0 = _mm256_add_epi64(ac0, _mm256_srli_epi64(bandAcross, 48));
            in1 = _mm256_add_epi64(in1, _mm256_srli_epi64(_mm256_slli_epi64(bandInside, 16), 48));
            ac1 = _mm256_add_epi64(ac1, _mm256_srli_epi64(_mm256_slli_epi64(bandAcross, 16), 48));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(inside + e), in0);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(inside + e + 4), in1);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(across + e), ac0);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(across + e + 4), ac1);
        }
    }
    if (stripEdges < edges) {
        edgeColumnSteps_sse2(data + 8 * stripEdges, stride, h, edges - stripEdges, inside + stripEdges,
                             across + stripEdges);
    }
}

void calculateStdDevs_avx2(const Image* src, Image32* sums, Image32* squareSums, ImageDouble* devs, uint64_t a,
                           uint64_t n) {
    if (a != 8 && a != 16) {
        calculateStdDevs_sse2(src, sums, squareSums, devs, a, n);
        return;
    }
    const uint64_t cols = sums->w;
    const double area = static_cast<double>(a * n);
    const uint64_t step = 32 / a;  // blocks per 32-byte column
    for (uint64_t by = 0; by < sums->h; by++) {
        int32_t* sumRow = sums->data + by * cols;
        int32_t* sqRow = squareSums->data + by * cols;
        const uint8_t* firstRow = src->data + by * n * src->w;
        // Blocks summed by the 32-byte column; each 8-byte group's sum lands in its own 64-bit lane
        // and its squares in two 32-bit lanes. Cells add in 32-bit arithmetic modulo 2^32, where the
        // order of the additions does not matter.
        uint64_t bx = 0;
        for (; bx + step <= cols; bx += step) {
            __m256i s = _mm256_setzero_si256();
            __m256i qLo = s;
            __m256i qHi = s;
            const uint8_t* column = firstRow + bx * a;
            for (uint64_t j = 0; j < n; j++) {
                const uint8_t* p = column + j * src->w;
                s = _mm256_add_epi64(s, _mm256_sad_epu8(load32(p), _mm256_setzero_si256()));
                const __m256i lo = widen16(p);
                const __m256i hi = widen16(p + 16);
                qLo = _mm256_add_epi32(qLo, _mm256_madd_epi16(lo, lo));
                qHi = _mm256_add_epi32(qHi, _mm256_madd_epi16(hi, hi));
            }
            if (a == 8) {
                // Four blocks: their sums from the low halves of the 64-bit lanes, their squares by two
                // pairwise additions (lanes 4g to 4g + 3 end up in one lane), added to the cells.
                const __m256i sums4 = _mm256_permutevar8x32_epi32(s, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6));
                const __m256i pairs = _mm256_hadd_epi32(qLo, qHi);  // g0 g0 g2 g2 | g1 g1 g3 g3
                const __m256i quads = _mm256_hadd_epi32(pairs, pairs);  // g0 g2 g0 g2 | g1 g3 g1 g3
                const __m256i squares4 =
                    _mm256_permutevar8x32_epi32(quads, _mm256_setr_epi32(0, 4, 1, 5, 0, 4, 1, 5));
                __m128i* sumCells = reinterpret_cast<__m128i*>(sumRow + bx);
                __m128i* sqCells = reinterpret_cast<__m128i*>(sqRow + bx);
                _mm_storeu_si128(sumCells,
                                 _mm_add_epi32(_mm_loadu_si128(sumCells), _mm256_castsi256_si128(sums4)));
                _mm_storeu_si128(sqCells,
                                 _mm_add_epi32(_mm_loadu_si128(sqCells), _mm256_castsi256_si128(squares4)));
                continue;
            }
            uint64_t groupSums[4];
            uint32_t squares[16];
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(groupSums), s);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(squares), qLo);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(squares + 8), qHi);
            // 8-byte group g has its squares in lanes 4g to 4g + 3.
            for (uint64_t k = 0; k < step; k++) {
                const uint64_t groups = a / 8;
                uint32_t sum = 0;
                uint32_t square = 0;
                for (uint64_t g = k * groups; g < (k + 1) * groups; g++) {
                    sum += static_cast<uint32_t>(groupSums[g]);
                    square += squares[4 * g] + squares[4 * g + 1] + squares[4 * g + 2] + squares[4 * g + 3];
                }
                sumRow[bx + k] = static_cast<int32_t>(static_cast<uint32_t>(sumRow[bx + k]) + sum);
                sqRow[bx + k] = static_cast<int32_t>(static_cast<uint32_t>(sqRow[bx + k]) + square);
            }
        }
        for (uint64_t j = 0; j < n && bx < cols; j++) {
            const uint8_t* row = firstRow + j * src->w;
            for (uint64_t c = bx; c < cols; c++) {
                const uint8_t* px = row + c * a;
                uint32_t s = static_cast<uint32_t>(sumRow[c]);
                uint32_t q = static_cast<uint32_t>(sqRow[c]);
                for (uint64_t i = 0; i < a; i++) {
                    const uint32_t v = px[i];
                    s += v;
                    q += v * v;
                }
                sumRow[c] = static_cast<int32_t>(s);
                sqRow[c] = static_cast<int32_t>(q);
            }
        }
        if (devs == nullptr) {
            continue;
        }
        double* devRow = devs->data + by * cols;
        // The deviations four at a time. The plain formula converts the exact 64-bit square of each
        // sum to double, one rounding of s²; squaring the sum as a double (exact, being 32-bit) rounds
        // the same exact product once, to the same bits. Subtraction, division and square root are
        // the correctly rounded IEEE operations of the plain formula, so every lane gives the plain
        // bits. Dividing by an area that is a power of two (8x8, 16x16 blocks) is multiplying by its
        // inverse, exactly.
        const bool powerOfTwo = a * n != 0 && ((a * n) & (a * n - 1)) == 0;
        const __m256d areaV = _mm256_set1_pd(area);
        const __m256d inverseAreaV = _mm256_set1_pd(1.0 / area);
        const __m256d divisorV = _mm256_set1_pd(area - 1.0);
        uint64_t c = 0;
        for (; c + 4 <= cols; c += 4) {
            const __m256d sd = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sumRow + c)));
            const __m256d q = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sqRow + c)));
            const __m256d squares = _mm256_mul_pd(sd, sd);
            const __m256d mean2 =
                powerOfTwo ? _mm256_mul_pd(squares, inverseAreaV) : _mm256_div_pd(squares, areaV);
            const __m256d v = _mm256_div_pd(_mm256_sub_pd(q, mean2), divisorV);
            _mm256_storeu_pd(devRow + c, _mm256_sqrt_pd(v));
        }
        for (; c < cols; c++) {
            const int64_t s = sumRow[c];
            const double s2 = static_cast<double>(s * s);
            const double q = static_cast<double>(sqRow[c]);
            devRow[c] = std::sqrt((q - s2 / area) / (area - 1.0));
        }
    }
}

namespace {

// All ones in each byte where x <= y as unsigned bytes.
inline __m256i atMost8(__m256i x, __m256i y) {
    return _mm256_cmpeq_epi8(_mm256_subs_epu8(x, y), _mm256_setzero_si256());
}

// The edge candidates among columns c to c + 31 (see edgeCandidates_c), p holding the samples there.
inline uint32_t candidateBits(const uint8_t* up, const uint8_t* row, const uint8_t* down, __m256i p,
                              const uint8_t* above, uint64_t c, __m256i floorV) {
    const auto load = [c](const uint8_t* q) { return load32(q + c); };
    const __m256i a = load(row);
    const __m256i q = load(above);
    const __m256i dy = _mm256_or_si256(_mm256_subs_epu8(p, q), _mm256_subs_epu8(q, p));
    const __m256i horizontal =
        _mm256_andnot_si256(atMost8(a, load(row + 1)), _mm256_and_si256(atMost8(load(row - 1), a), atMost8(dy, a)));
    const __m256i vertical = _mm256_andnot_si256(atMost8(a, load(down)), atMost8(load(up), a));
    const __m256i candidate = _mm256_andnot_si256(atMost8(a, floorV), _mm256_or_si256(horizontal, vertical));
    return static_cast<uint32_t>(_mm256_movemask_epi8(candidate));
}

// The steps into columns q to q + 31 above floorV, rising and falling (see directedSteps_c), a
// holding the samples there.
inline void stepBits(const uint8_t* px, uint64_t q, __m256i a, __m256i floorV, uint32_t* up, uint32_t* down) {
    const __m256i b = load32(px + q - 1);
    *up = ~static_cast<uint32_t>(_mm256_movemask_epi8(atMost8(_mm256_subs_epu8(a, b), floorV)));
    *down = ~static_cast<uint32_t>(_mm256_movemask_epi8(atMost8(_mm256_subs_epu8(b, a), floorV)));
}

}  // namespace

void edgeCandidates_avx2(const uint8_t* up, const uint8_t* row, const uint8_t* down, const uint8_t* px,
                         const uint8_t* above, uint64_t w, uint8_t floorStep, uint8_t* mask) {
    if (w < 34) {
        edgeCandidates_sse2(up, row, down, px, above, w, floorStep, mask);
        return;
    }
    std::memset(mask, 0, (w + 7) / 8);
    // Groups of 32 columns: one from column 1, the ones from each multiple of 32 (four whole mask
    // bytes each) while the right neighbour of the group's last column lies in the row, and one
    // ending at column w - 2. Overlapping groups give the same bits.
    const __m256i floorV = _mm256_set1_epi8(static_cast<char>(floorStep));
    const auto group = [&](uint64_t c) { return candidateBits(up, row, down, load32(px + c), above, c, floorV); };
    orMaskBits(mask, 1, 32, group(1));
    for (uint64_t c = 32; c + 32 < w; c += 32) {
        const uint32_t bits = group(c);
        std::memcpy(mask + c / 8, &bits, 4);  // little-endian: column c + k is bit k
    }
    orMaskBits(mask, w - 33, 32, group(w - 33));
}

void directedSteps_avx2(const uint8_t* px, uint64_t w, int32_t floor, uint8_t* rising, uint8_t* falling) {
    if (w < 33 || floor < 0 || floor > 254) {
        directedSteps_sse2(px, w, floor, rising, falling);
        return;
    }
    std::memset(rising, 0, (w + 7) / 8);
    std::memset(falling, 0, (w + 7) / 8);
    // As the SSE2 version, 32 columns at a time.
    const __m256i floorV = _mm256_set1_epi8(static_cast<char>(floor));
    const auto group = [&](uint64_t q, uint32_t* up, uint32_t* down) {
        stepBits(px, q, load32(px + q), floorV, up, down);
    };
    uint32_t up = 0;
    uint32_t down = 0;
    group(1, &up, &down);
    orMaskBits(rising, 1, 32, up);
    orMaskBits(falling, 1, 32, down);
    for (uint64_t q = 32; q + 32 <= w; q += 32) {
        group(q, &up, &down);
        std::memcpy(rising + q / 8, &up, 4);  // little-endian: column q + k is bit k
        std::memcpy(falling + q / 8, &down, 4);
    }
    group(w - 32, &up, &down);
    orMaskBits(rising, w - 32, 32, up);
    orMaskBits(falling, w - 32, 32, down);
    const uint8_t keep = static_cast<uint8_t>(~(1u << ((w - 1) % 8)));
    rising[(w - 1) / 8] &= keep;
    falling[(w - 1) / 8] &= keep;
    rising[0] &= 0xFC;
    falling[0] &= 0xFC;
}


void edgeCandidatesAndSteps_avx2(const uint8_t* up, const uint8_t* row, const uint8_t* down, const uint8_t* px,
                                 const uint8_t* above, uint64_t w, uint8_t floorStep, uint8_t* mask, uint8_t* rising,
                                 uint8_t* falling) {
    if (w < 66) {
        edgeCandidates_avx2(up, row, down, px, above, w, floorStep, mask);
        directedSteps_avx2(px, w, 0, rising, falling);
        return;
    }
    // The groups of both kernels from column 32 on, while both take whole groups there, from one set
    // of loads of the row's samples; their first and last groups as each kernel does them.
    const uint64_t bytes = (w + 7) / 8;
    std::memset(mask, 0, bytes);
    std::memset(rising, 0, bytes);
    std::memset(falling, 0, bytes);
    const __m256i floorV = _mm256_set1_epi8(static_cast<char>(floorStep));
    const __m256i zero = _mm256_setzero_si256();
    const auto candidates = [&](uint64_t c, __m256i p) { return candidateBits(up, row, down, p, above, c, floorV); };
    const auto steps = [&](uint64_t q, __m256i a, uint32_t* upBits, uint32_t* downBits) {
        stepBits(px, q, a, zero, upBits, downBits);
    };
    uint32_t upBits = 0;
    uint32_t downBits = 0;
    orMaskBits(mask, 1, 32, candidates(1, load32(px + 1)));
    steps(1, load32(px + 1), &upBits, &downBits);
    orMaskBits(rising, 1, 32, upBits);
    orMaskBits(falling, 1, 32, downBits);
    uint64_t c = 32;
    for (; c + 32 < w; c += 32) {
        const __m256i p = load32(px + c);
        // Most groups hold no step strong enough for a candidate: their mask bytes stay 0.
        const __m256i strong = _mm256_subs_epu8(load32(row + c), floorV);
        if (!_mm256_testz_si256(strong, strong)) {
            const uint32_t bits = candidates(c, p);
            std::memcpy(mask + c / 8, &bits, 4);  // little-endian: column c + k is bit k
        }
        steps(c, p, &upBits, &downBits);
        std::memcpy(rising + c / 8, &upBits, 4);
        std::memcpy(falling + c / 8, &downBits, 4);
    }
    if (c + 32 == w) {
        steps(c, load32(px + c), &upBits, &downBits);
        std::memcpy(rising + c / 8, &upBits, 4);
        std::memcpy(falling + c / 8, &downBits, 4);
    }
    orMaskBits(mask, w - 33, 32, candidates(w - 33, load32(px + w - 33)));
    steps(w - 32, load32(px + w - 32), &upBits, &downBits);
    orMaskBits(rising, w - 32, 32, upBits);
    orMaskBits(falling, w - 32, 32, downBits);
    const uint8_t keep = static_cast<uint8_t>(~(1u << ((w - 1) % 8)));
    rising[(w - 1) / 8] &= keep;
    falling[(w - 1) / 8] &= keep;
    rising[0] &= 0xFC;
    falling[0] &= 0xFC;
}


int64_t sumAndSquareSum_avx2(const Image* src, int64_t* sum, int64_t* squareSum) {
    *sum = 0;
    *squareSum = 0;
    // Pixel count from the low 32 bits of w and h, as a signed 32-bit product.
    const int32_t count = static_cast<int32_t>(static_cast<uint32_t>(src->w) * static_cast<uint32_t>(src->h));
    if (count <= 0) {
        return 0;
    }
    const uint64_t n = static_cast<uint32_t>(count);
    const uint8_t* px = src->data;
    uint64_t s = 0;
    uint64_t sq = 0;
    uint64_t i = 0;
    // 32 pixels per step. A 32-bit square lane gains at most 4 * 255^2 per step: emptied every
    // 8192 steps, long before it could wrap.
    constexpr uint64_t STEPS = 8192;
    const __m256i zero = _mm256_setzero_si256();
    while (n - i >= 32) {
        __m256i sums = zero;
        __m256i squares = zero;
        for (uint64_t step = 0; step < STEPS && n - i >= 32; step++, i += 32) {
            const __m256i v = load32(px + i);
            sums = _mm256_add_epi64(sums, _mm256_sad_epu8(v, zero));
            const __m256i lo = _mm256_unpacklo_epi8(v, zero);
            const __m256i hi = _mm256_unpackhi_epi8(v, zero);
            squares = _mm256_add_epi32(squares, _mm256_add_epi32(_mm256_madd_epi16(lo, lo), _mm256_madd_epi16(hi, hi)));
        }
        s += sumLanes64(sums);
        sq += sumLanes32(squares);
    }
    for (; i < n; i++) {
        const uint64_t p = px[i];
        s += p;
        sq += p * p;
    }
    *sum = static_cast<int64_t>(s);
    *squareSum = static_cast<int64_t>(sq);
    return *sum;
}

double temporalAct_avx2(const Image* a, const Image* b) {
    const uint64_t n = a->w * a->h;
    const uint8_t* pa = a->data;
    const uint8_t* pb = b->data;
    uint64_t sum = 0;
    uint64_t k = 0;
    // |a - b| per byte, widened to 16 bits and squared in pairs; 32-bit lanes emptied as in
    // sumAndSquareSum_avx2.
    constexpr uint64_t STEPS = 8192;
    const __m256i zero = _mm256_setzero_si256();
    while (n - k >= 32) {
        __m256i squares = zero;
        for (uint64_t step = 0; step < STEPS && n - k >= 32; step++, k += 32) {
            const __m256i d = absDiff8(load32(pa + k), load32(pb + k));
            const __m256i lo = _mm256_unpacklo_epi8(d, zero);
            const __m256i hi = _mm256_unpackhi_epi8(d, zero);
            squares = _mm256_add_epi32(squares, _mm256_add_epi32(_mm256_madd_epi16(lo, lo), _mm256_madd_epi16(hi, hi)));
        }
        sum += sumLanes32(squares);
    }
    for (; k < n; k++) {
        const int32_t d = static_cast<int32_t>(pa[k]) - static_cast<int32_t>(pb[k]);
        sum += static_cast<uint64_t>(d * d);
    }
    return std::sqrt(static_cast<double>(sum));
}

void blockAbsDiffs_avx2(const Image* current, const Image* previous, ImageDouble* values, int32_t bs) {
    if (bs != 8) {
        blockAbsDiffs_sse2(current, previous, values, bs);
        return;
    }
    const uint64_t cw = values->w;
    const uint64_t stride = current->w;
    // A whole 8x8 block's sum, at most 16,320, is taken in integers and added to its cell at once.
    // The cells start as integers and every partial sum stays an integer far below 2^53, so this
    // equals adding the differences one by one. Four blocks per 32-byte row, one per 64-bit lane.
    for (uint64_t by = 0; by < values->h; by++) {
        double* cells = values->data + by * cw;
        const uint8_t* cur = current->data + by * 8 * stride;
        const uint8_t* prev = previous->data + by * 8 * stride;
        uint64_t bx = 0;
        for (; bx + 4 <= cw; bx += 4) {
            __m256i acc = _mm256_setzero_si256();
            for (uint64_t py = 0; py < 8; py++) {
                const uint64_t at = py * stride + bx * 8;
                acc = _mm256_add_epi64(acc, _mm256_sad_epu8(load32(cur + at), load32(prev + at)));
            }
            uint64_t sad[4];
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(sad), acc);
            for (uint64_t i = 0; i < 4; i++) {
                cells[bx + i] += static_cast<double>(sad[i]);
            }
        }
        for (; bx < cw; bx++) {
            __m128i acc = _mm_setzero_si128();
            for (uint64_t py = 0; py < 8; py++) {
                const uint64_t at = py * stride + bx * 8;
                acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cur + at)),
                                                      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(prev + at))));
            }
            cells[bx] += static_cast<double>(_mm_cvtsi128_si64(acc));
        }
    }
}

void absSteps_avx2(const uint8_t* row, uint64_t n, uint64_t w, uint8_t* out) {
    uint64_t c = 1;
    for (; c + 32 <= n; c += 32) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + c), absDiff8(load32(row + c), load32(row + c - 1)));
    }
    if (c + 16 <= n) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + c));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + c - 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c), _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)));
        c += 16;
    }
    for (; c < n; c++) {
        out[c] = static_cast<uint8_t>(row[c] > row[c - 1] ? row[c] - row[c - 1] : row[c - 1] - row[c]);
    }
    for (; c < w; c++) {
        out[c] = 0;
    }
    if (w > 0) {
        out[0] = 0;
    }
}

void robertsRowMagnitudes_avx2(const uint8_t* up, const uint8_t* row, uint64_t n, int32_t* out) {
    // 16 columns per step; madd leaves columns 0-3 and 8-11 in one vector, 4-7 and 12-15 in the
    // other, put back in order by the lane permutes.
    uint64_t x = 1;
    for (; x + 16 <= n; x += 16) {
        const __m256i a = _mm256_sub_epi16(widen16(up + x - 1), widen16(row + x));
        const __m256i b = _mm256_sub_epi16(widen16(up + x), widen16(row + x - 1));
        const __m256i lo = _mm256_unpacklo_epi16(a, b);
        const __m256i hi = _mm256_unpackhi_epi16(a, b);
        const __m256i mlo = _mm256_madd_epi16(lo, lo);
        const __m256i mhi = _mm256_madd_epi16(hi, hi);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_permute2x128_si256(mlo, mhi, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x + 8), _mm256_permute2x128_si256(mlo, mhi, 0x31));
    }
    if (x < n) {
        robertsRowMagnitudes_c(up + x - 1, row + x - 1, n - (x - 1), out + x - 1);
    }
}

#pragma GCC pop_options

#endif  // x86
