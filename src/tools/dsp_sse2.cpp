// SSE2 versions of the kernels: the same results as the plain versions in dsp_c.cpp, 16 bytes at a time.
#include "tools/dsp.h"

#if defined(__SSE2__)

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace {

// Steps of 16 pixels after which 32-bit lanes of squares (at most 4 * 255^2 per step) are emptied.
constexpr uint32_t SQUARE_STEPS = 8192;

// Totals of the two 64-bit and of the four 32-bit lanes of v.
inline uint64_t sumLanes64(__m128i v) {
    uint64_t lanes[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), v);
    return lanes[0] + lanes[1];
}

inline uint64_t sumLanes32(__m128i v) {
    uint32_t lanes[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), v);
    return uint64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
}

}  // namespace

void blockSums_sse2(const Image* src, Image32* sums, uint64_t a, uint64_t n) {
    const uint64_t cols = sums->w;
    for (uint64_t by = 0; by < sums->h; by++) {
        int32_t* cells = sums->data + by * cols;
        for (uint64_t j = 0; j < n; j++) {
            const uint8_t* row = src->data + (by * n + j) * src->w;
            uint64_t bx = 0;
            if (a == 8) {
                // Two 8-pixel block rows per 16-byte load; the cell sums wrap modulo 2^32 either way.
                for (; bx + 2 <= cols; bx += 2) {
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + bx * 8));
                    uint64_t halves[2];
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), _mm_sad_epu8(v, _mm_setzero_si128()));
                    cells[bx] =
                        static_cast<int32_t>(static_cast<uint32_t>(cells[bx]) + static_cast<uint32_t>(halves[0]));
                    cells[bx + 1] =
                        static_cast<int32_t>(static_cast<uint32_t>(cells[bx + 1]) + static_cast<uint32_t>(halves[1]));
                }
            }
            for (; bx < cols; bx++) {
                const uint8_t* px = row + bx * a;
                // 32-bit cell arithmetic, wrapping like the unsigned counterpart
                uint32_t cell = static_cast<uint32_t>(cells[bx]);
                for (uint64_t i = 0; i < a; i++) {
                    cell += px[i];
                }
                cells[bx] = static_cast<int32_t>(cell);
            }
        }
    }
}

int64_t sumAndSquareSum_sse2(const Image* src, int64_t* sum, int64_t* squareSum) {
    *sum = 0;
    *squareSum = 0;
    // Pixel count from the low 32 bits of w and h, as a signed 32-bit product.
    const int32_t count = static_cast<int32_t>(static_cast<uint32_t>(src->w) * static_cast<uint32_t>(src->h));
    if (count <= 0) {
        return 0;
    }
    const uint32_t n = static_cast<uint32_t>(count);
    const uint8_t* px = src->data;
    uint64_t s = 0;
    uint64_t sq = 0;
    uint32_t i = 0;
    // 16 pixels per step. A 32-bit square lane gains at most 4 * 255^2 per step, so the lanes are
    // emptied into the 64-bit totals every SQUARE_STEPS steps, long before they could wrap.
    const __m128i zero = _mm_setzero_si128();
    while (n - i >= 16) {
        const uint32_t steps = std::min((n - i) / 16, SQUARE_STEPS);
        __m128i sums = zero;
        __m128i squares = zero;
        for (uint32_t k = 0; k < steps; k++, i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + i));
            sums = _mm_add_epi64(sums, _mm_sad_epu8(v, zero));
            const __m128i lo = _mm_unpacklo_epi8(v, zero);
            const __m128i hi = _mm_unpackhi_epi8(v, zero);
            squares = _mm_add_epi32(squares, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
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

void calculateStdDevs_sse2(const Image* src, Image32* sums, Image32* squareSums, ImageDouble* devs, uint64_t a,
                      uint64_t n) {
    const uint64_t cols = sums->w;
    const double area = static_cast<double>(a * n);
    for (uint64_t by = 0; by < sums->h; by++) {
        int32_t* sumRow = sums->data + by * cols;
        int32_t* sqRow = squareSums->data + by * cols;
        const uint8_t* firstRow = src->data + by * n * src->w;
        // Blocks summed by the 16-byte column; the rest pixel row by pixel row below. Both add in
        // 32-bit arithmetic modulo 2^32, where the order of the additions does not matter.
        uint64_t fastCols = 0;
        if (a == 8 || a == 16) {
            const uint64_t step = 16 / a;  // blocks per 16-byte column
            const __m128i zero = _mm_setzero_si128();
            for (; fastCols + step <= cols; fastCols += step) {
                __m128i s = zero;
                __m128i qLo = zero;
                __m128i qHi = zero;
                const uint8_t* column = firstRow + fastCols * a;
                for (uint64_t j = 0; j < n; j++) {
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(column + j * src->w));
                    s = _mm_add_epi64(s, _mm_sad_epu8(v, zero));
                    const __m128i lo = _mm_unpacklo_epi8(v, zero);
                    const __m128i hi = _mm_unpackhi_epi8(v, zero);
                    qLo = _mm_add_epi32(qLo, _mm_madd_epi16(lo, lo));
                    qHi = _mm_add_epi32(qHi, _mm_madd_epi16(hi, hi));
                }
                uint64_t halfSums[2];
                _mm_storeu_si128(reinterpret_cast<__m128i*>(halfSums), s);
                const uint32_t sLo = static_cast<uint32_t>(halfSums[0]);
                const uint32_t sHi = static_cast<uint32_t>(halfSums[1]);
                const uint32_t squaresLo = static_cast<uint32_t>(sumLanes32(qLo));
                const uint32_t squaresHi = static_cast<uint32_t>(sumLanes32(qHi));
                if (step == 2) {
                    sumRow[fastCols] = static_cast<int32_t>(static_cast<uint32_t>(sumRow[fastCols]) + sLo);
                    sqRow[fastCols] = static_cast<int32_t>(static_cast<uint32_t>(sqRow[fastCols]) + squaresLo);
                    sumRow[fastCols + 1] = static_cast<int32_t>(static_cast<uint32_t>(sumRow[fastCols + 1]) + sHi);
                    sqRow[fastCols + 1] = static_cast<int32_t>(static_cast<uint32_t>(sqRow[fastCols + 1]) + squaresHi);
                } else {
                    sumRow[fastCols] = static_cast<int32_t>(static_cast<uint32_t>(sumRow[fastCols]) + sLo + sHi);
                    sqRow[fastCols] =
                        static_cast<int32_t>(static_cast<uint32_t>(sqRow[fastCols]) + squaresLo + squaresHi);
                }
            }
        }
        for (uint64_t j = 0; j < n && fastCols < cols; j++) {
            const uint8_t* row = firstRow + j * src->w;
            for (uint64_t bx = fastCols; bx < cols; bx++) {
                const uint8_t* px = row + bx * a;
                uint32_t s = static_cast<uint32_t>(sumRow[bx]);
                uint32_t q = static_cast<uint32_t>(sqRow[bx]);
                for (uint64_t i = 0; i < a; i++) {
                    const uint32_t p = px[i];
                    s += p;
                    q += p * p;
                }
                sumRow[bx] = static_cast<int32_t>(s);
                sqRow[bx] = static_cast<int32_t>(q);
            }
        }
        if (devs == nullptr) {
            continue;
        }
        double* devRow = devs->data + by * cols;
        for (uint64_t bx = 0; bx < cols; bx++) {
            const int64_t s = sumRow[bx];
            const double s2 = static_cast<double>(s * s);
            const double q = static_cast<double>(sqRow[bx]);
            devRow[bx] = std::sqrt((q - s2 / area) / (area - 1.0));
        }
    }
}

// ---- temporal ----------------------------------------------------------------------------------

double temporalAct_sse2(const Image* a, const Image* b) {
    const uint64_t n = a->w * a->h;
    const uint8_t* pa = a->data;
    const uint8_t* pb = b->data;
    uint64_t sum = 0;
    // 64-bit index, so images of any pixel count are summed in full.
    uint64_t k = 0;
    // |a - b| per byte, widened to 16 bits and squared in pairs; 32-bit lanes emptied as for
    // the square sums of the statistics.
    const __m128i zero = _mm_setzero_si128();
    while (n - k >= 16) {
        const uint64_t steps = std::min<uint64_t>((n - k) / 16, SQUARE_STEPS);
        __m128i squares = zero;
        for (uint64_t step = 0; step < steps; step++, k += 16) {
            const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pa + k));
            const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb + k));
            const __m128i d = _mm_or_si128(_mm_subs_epu8(va, vb), _mm_subs_epu8(vb, va));
            const __m128i lo = _mm_unpacklo_epi8(d, zero);
            const __m128i hi = _mm_unpackhi_epi8(d, zero);
            squares = _mm_add_epi32(squares, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
        }
        sum += sumLanes32(squares);
    }
    for (; k < n; k++) {
        const int32_t d = static_cast<int32_t>(pa[k]) - static_cast<int32_t>(pb[k]);
        sum += static_cast<uint64_t>(d * d);
    }
    return std::sqrt(static_cast<double>(sum));
}

void blockAbsDiffs_sse2(const Image* current, const Image* previous, ImageDouble* values, int32_t bs) {
    const uint64_t cw = values->w;
    const uint64_t ch = values->h;
    const uint64_t side = bs > 0 ? static_cast<uint64_t>(bs) : 0;
    const uint64_t stride = current->w;
    // One pixel row of a block at a time: each block row's sum is exact in integers and added to the
    // block value as a whole. Every partial sum is an integer far below 2^53, so this equals adding
    // the differences one by one.
    for (uint64_t by = 0; by < ch; by++) {
        double* cells = values->data + by * cw;
        for (uint64_t py = 0; py < side; py++) {
            const uint64_t offset = (by * side + py) * stride;
            const uint8_t* cur = current->data + offset;
            const uint8_t* prev = previous->data + offset;
            uint64_t bx = 0;
            if (side == 8) {
                // Two 8-pixel block rows per 16-byte load.
                for (; bx + 2 <= cw; bx += 2) {
                    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + bx * 8));
                    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + bx * 8));
                    uint64_t sad[2];
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(sad), _mm_sad_epu8(c, p));
                    cells[bx] += static_cast<double>(sad[0]);
                    cells[bx + 1] += static_cast<double>(sad[1]);
                }
            }
            for (; bx < cw; bx++) {
                const uint8_t* c = cur + bx * side;
                const uint8_t* p = prev + bx * side;
                uint64_t sad = 0;
                for (uint64_t px = 0; px < side; px++) {
                    const int32_t d = static_cast<int32_t>(c[px]) - static_cast<int32_t>(p[px]);
                    sad += static_cast<uint64_t>(d < 0 ? -d : d);
                }
                cells[bx] += static_cast<double>(sad);
            }
        }
    }
}

namespace {

// |a - b| per byte.
inline __m128i absDiff8(__m128i a, __m128i b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); }

inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Whether column c of the four rows alternates strictly, as the plain kernel tests it.
inline bool alternatesAt(const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3, uint64_t c) {
    return (r0[c] > r1[c] && r1[c] < r2[c] && r2[c] > r3[c]) || (r0[c] < r1[c] && r1[c] > r2[c] && r2[c] < r3[c]);
}

}  // namespace

uint64_t combedBlocks_sse2(const uint8_t* data, uint64_t stride, uint64_t w, uint64_t h) {
    // Unsigned byte order through the signed comparison: flip the top bit of both sides.
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    uint64_t count = 0;
    for (uint64_t y = 0; y + 4 <= h; y += 4) {
        const uint8_t* r0 = data + y * stride;
        const uint8_t* r1 = r0 + stride;
        const uint8_t* r2 = r1 + stride;
        const uint8_t* r3 = r2 + stride;
        uint64_t x = 0;
        // Four whole blocks per 16 columns; a block counts when all four of its mask bits are set.
        for (; x + 16 <= w; x += 16) {
            const __m128i s0 = _mm_xor_si128(load16(r0 + x), bias);
            const __m128i s1 = _mm_xor_si128(load16(r1 + x), bias);
            const __m128i s2 = _mm_xor_si128(load16(r2 + x), bias);
            const __m128i s3 = _mm_xor_si128(load16(r3 + x), bias);
            const __m128i downUpDown =
                _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi8(s0, s1), _mm_cmpgt_epi8(s2, s1)), _mm_cmpgt_epi8(s2, s3));
            const __m128i upDownUp =
                _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi8(s1, s0), _mm_cmpgt_epi8(s1, s2)), _mm_cmpgt_epi8(s3, s2));
            uint32_t m = static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(downUpDown, upDownUp)));
            m &= m >> 1;
            m &= m >> 2;  // bit 4k: all four columns of block k alternate
            count += static_cast<uint64_t>(std::popcount(m & 0x1111u));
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

uint64_t sobelRowEnergy_sse2(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint64_t w) {
    // A 32-bit lane gains at most 4 terms of 2,080,800 per 16 columns: emptied every 256 steps.
    constexpr uint64_t STEPS = 256;
    const __m128i zero = _mm_setzero_si128();
    uint64_t total = 0;
    uint64_t x = 1;
    while (x + 17 <= w) {
        __m128i acc = zero;
        for (uint64_t step = 0; step < STEPS && x + 17 <= w; step++, x += 16) {
            const __m128i uL = load16(up + x - 1), uC = load16(up + x), uR = load16(up + x + 1);
            const __m128i mL = load16(mid + x - 1), mR = load16(mid + x + 1);
            const __m128i dL = load16(down + x - 1), dC = load16(down + x), dR = load16(down + x + 1);
            for (int half = 0; half < 2; half++) {
                auto widen = [&](__m128i v) { return half == 0 ? _mm_unpacklo_epi8(v, zero) : _mm_unpackhi_epi8(v, zero); };
                const __m128i ul = widen(uL), uc = widen(uC), ur = widen(uR);
                const __m128i ml = widen(mL), mr = widen(mR);
                const __m128i dl = widen(dL), dc = widen(dC), dr = widen(dR);
                const __m128i gx = _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(ur, dr), _mm_slli_epi16(mr, 1)),
                                                 _mm_add_epi16(_mm_add_epi16(ul, dl), _mm_slli_epi16(ml, 1)));
                const __m128i gy = _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(dl, dr), _mm_slli_epi16(dc, 1)),
                                                 _mm_add_epi16(_mm_add_epi16(ul, ur), _mm_slli_epi16(uc, 1)));
                const __m128i lo = _mm_unpacklo_epi16(gx, gy);
                const __m128i hi = _mm_unpackhi_epi16(gx, gy);
                acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
            }
        }
        total += sumLanes32(acc);
    }
    return total + sobelRowEnergy_c(up + x - 1, mid + x - 1, down + x - 1, w - (x - 1));
}

uint64_t robertsRowEnergy_sse2(const uint8_t* up, const uint8_t* row, uint64_t n) {
    // A 32-bit lane gains at most 4 squares of 255 twice per 16 columns: emptied every 4096 steps.
    constexpr uint64_t STEPS = 4096;
    const __m128i zero = _mm_setzero_si128();
    uint64_t total = 0;
    uint64_t x = 1;
    while (x + 16 <= n) {
        __m128i acc = zero;
        for (uint64_t step = 0; step < STEPS && x + 16 <= n; step++, x += 16) {
            const __m128i uL = load16(up + x - 1), uC = load16(up + x);
            const __m128i rL = load16(row + x - 1), rC = load16(row + x);
            const __m128i aLo = _mm_sub_epi16(_mm_unpacklo_epi8(uL, zero), _mm_unpacklo_epi8(rC, zero));
            const __m128i aHi = _mm_sub_epi16(_mm_unpackhi_epi8(uL, zero), _mm_unpackhi_epi8(rC, zero));
            const __m128i bLo = _mm_sub_epi16(_mm_unpacklo_epi8(uC, zero), _mm_unpacklo_epi8(rL, zero));
            const __m128i bHi = _mm_sub_epi16(_mm_unpackhi_epi8(uC, zero), _mm_unpackhi_epi8(rL, zero));
            acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(aLo, aLo), _mm_madd_epi16(aHi, aHi)),
                                                   _mm_add_epi32(_mm_madd_epi16(bLo, bLo), _mm_madd_epi16(bHi, bHi))));
        }
        total += sumLanes32(acc);
    }
    return total + robertsRowEnergy_c(up + x - 1, row + x - 1, n - (x - 1));
}

uint64_t squaredStepSum_sse2(const uint8_t* row, uint64_t n) {
    // A 32-bit lane gains at most 4 squares of 255 per 16 columns: emptied every 8192 steps.
    const __m128i zero = _mm_setzero_si128();
    uint64_t total = 0;
    uint64_t x = 1;
    while (x + 16 <= n) {
        __m128i acc = zero;
        for (uint64_t step = 0; step < SQUARE_STEPS && x + 16 <= n; step++, x += 16) {
            const __m128i c = load16(row + x);
            const __m128i l = load16(row + x - 1);
            const __m128i dLo = _mm_sub_epi16(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(l, zero));
            const __m128i dHi = _mm_sub_epi16(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(l, zero));
            acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_madd_epi16(dLo, dLo), _mm_madd_epi16(dHi, dHi)));
        }
        total += sumLanes32(acc);
    }
    return total + squaredStepSum_c(row + x - 1, n - (x - 1));
}

void rowEnergies_sse2(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint64_t w, uint64_t* energies) {
    energies[0] = sobelRowEnergy_sse2(up, mid, down, w);
    energies[1] = robertsRowEnergy_sse2(up, mid, w);
    energies[2] = squaredStepSum_sse2(mid, w);
}

void rowEnergiesRows_sse2(const uint8_t* top, uint64_t stride, uint64_t w, uint64_t rows, uint64_t* energies,
                          int16_t*) {
    for (uint64_t r = 0; r < rows; r++) {
        const uint8_t* up = top + r * stride;
        rowEnergies_sse2(up, up + stride, up + 2 * stride, w, energies + 3 * r);
    }
}

uint64_t sumAbsDiff_sse2(const uint8_t* a, const uint8_t* b, uint64_t n) {
    __m128i acc = _mm_setzero_si128();
    uint64_t x = 0;
    for (; x + 16 <= n; x += 16) {
        acc = _mm_add_epi64(acc, _mm_sad_epu8(load16(a + x), load16(b + x)));
    }
    return sumLanes64(acc) + sumAbsDiff_c(a + x, b + x, n - x);
}

namespace {

// Edges 2 * k and 2 * k + 1 of a strip of K 16-column chunks starting at column x0, over rows y0 to
// y1 - 1, added to inside and across. In each chunk |p[i] - p[i + 1]| has the inside step of an edge
// in byte 6 of each half and the across step in byte 7; shifts move them into 64-bit lanes that
// never wrap.
template <int K>
void edgeStrip(const uint8_t* data, uint64_t stride, uint64_t y0, uint64_t y1, uint64_t x0, uint64_t* inside,
               uint64_t* across) {
    __m128i in[K];
    __m128i ac[K];
    for (int k = 0; k < K; k++) {
        in[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(inside + 2 * k));
        ac[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(across + 2 * k));
    }
    for (uint64_t y = y0; y < y1; y++) {
        const uint8_t* row = data + y * stride + x0;
        for (int k = 0; k < K; k++) {
            const __m128i d = absDiff8(load16(row + 16 * k), load16(row + 16 * k + 1));
            in[k] = _mm_add_epi64(in[k], _mm_srli_epi64(_mm_slli_epi64(d, 8), 56));
            ac[k] = _mm_add_epi64(ac[k], _mm_srli_epi64(d, 56));
        }
    }
    for (int k = 0; k < K; k++) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(inside + 2 * k), in[k]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(across + 2 * k), ac[k]);
    }
}

}  // namespace

void edgeColumnSteps_sse2(const uint8_t* data, uint64_t stride, uint64_t h, uint64_t edges, uint64_t* inside,
                          uint64_t* across) {
    // Edge pairs whose 17 columns (8e to 8e + 16) lie within the 8 * edges + 8 columns the caller
    // guarantees; the rest by the plain kernel. Bands of EDGE_BAND_ROWS rows stay in the cache while
    // every strip crosses them.
    const uint64_t vectorEdges = edges - edges % 2;
    for (uint64_t e = 0; e < vectorEdges; e++) {
        inside[e] = 0;
        across[e] = 0;
    }
    for (uint64_t y0 = 0; y0 < h; y0 += EDGE_BAND_ROWS) {
        const uint64_t y1 = std::min(h, y0 + EDGE_BAND_ROWS);
        uint64_t e = 0;
        for (; e + 8 <= vectorEdges; e += 8) {
            edgeStrip<4>(data, stride, y0, y1, 8 * e, inside + e, across + e);
        }
        for (; e < vectorEdges; e += 2) {
            edgeStrip<1>(data, stride, y0, y1, 8 * e, inside + e, across + e);
        }
    }
    if (vectorEdges < edges) {
        edgeColumnSteps_c(data + 8 * vectorEdges, stride, h, edges - vectorEdges, inside + vectorEdges,
                          across + vectorEdges);
    }
}

void kernelRow3x3_sse2(const uint8_t* up, const uint8_t* mid, const uint8_t* down, const double* k, double* out,
                       uint64_t n) {
    // Two neighbouring outputs per step, each lane doing the plain version's multiplications and
    // additions in its order.
    const uint8_t* const rows[3] = {up, mid, down};
    __m128d weights[9];
    for (int i = 0; i < 9; i++) {
        weights[i] = _mm_set1_pd(k[i]);
    }
    const __m128i zero = _mm_setzero_si128();
    uint64_t x = 0;
    for (; x + 2 <= n; x += 2) {
        __m128d acc = _mm_setzero_pd();
        for (int ky = 0; ky < 3; ky++) {
            // Columns x - 1 to x + 2 as four 32-bit lanes; lanes kx and kx + 1 feed kernel column kx.
            int32_t four;
            std::memcpy(&four, rows[ky] + x - 1, sizeof four);
            const __m128i bytes = _mm_cvtsi32_si128(four);
            const __m128i px = _mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero);
            acc = _mm_add_pd(acc, _mm_mul_pd(_mm_cvtepi32_pd(px), weights[ky * 3]));
            acc = _mm_add_pd(acc, _mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(px, 4)), weights[ky * 3 + 1]));
            acc = _mm_add_pd(acc, _mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(px, 8)), weights[ky * 3 + 2]));
        }
        _mm_storeu_pd(out + x, acc);
    }
    kernelRow3x3_c(up + x, mid + x, down + x, k, out + x, n - x);
}

namespace {

// All ones in each byte where x <= y as unsigned bytes.
inline __m128i atMost8(__m128i x, __m128i y) { return _mm_cmpeq_epi8(_mm_subs_epu8(x, y), _mm_setzero_si128()); }

// The candidate bits of columns c to c + 15; row must reach column c + 16.
inline uint32_t edgeCandidates16(const uint8_t* up, const uint8_t* row, const uint8_t* down, const uint8_t* px,
                                 const uint8_t* above, uint64_t c, __m128i floorV) {
    const auto load = [c](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + c)); };
    const __m128i a = load(row);
    const __m128i p = load(px);
    const __m128i q = load(above);
    const __m128i dy = _mm_or_si128(_mm_subs_epu8(p, q), _mm_subs_epu8(q, p));
    const __m128i horizontal =
        _mm_andnot_si128(atMost8(a, load(row + 1)), _mm_and_si128(atMost8(load(row - 1), a), atMost8(dy, a)));
    const __m128i vertical = _mm_andnot_si128(atMost8(a, load(down)), atMost8(load(up), a));
    const __m128i candidate = _mm_andnot_si128(atMost8(a, floorV), _mm_or_si128(horizontal, vertical));
    return static_cast<uint32_t>(_mm_movemask_epi8(candidate));
}

}  // namespace

void edgeCandidates_sse2(const uint8_t* up, const uint8_t* row, const uint8_t* down, const uint8_t* px,
                         const uint8_t* above, uint64_t w, uint8_t floorStep, uint8_t* mask) {
    // Short rows (an empty one may come with no buffer) take the plain version.
    if (w < 18) {
        edgeCandidates_c(up, row, down, px, above, w, floorStep, mask);
        return;
    }
    std::memset(mask, 0, (w + 7) / 8);
    // Groups of 16 columns: one from column 1, the ones from each multiple of 16 (two whole mask
    // bytes each) while the right neighbour of the group's last column lies in the row, and one
    // ending at column w - 2. Overlapping groups give the same bits.
    const __m128i floorV = _mm_set1_epi8(static_cast<char>(floorStep));
    orMaskBits(mask, 1, 16, edgeCandidates16(up, row, down, px, above, 1, floorV));
    for (uint64_t c = 16; c + 16 < w; c += 16) {
        const uint32_t bits = edgeCandidates16(up, row, down, px, above, c, floorV);
        mask[c / 8] = static_cast<uint8_t>(bits);
        mask[c / 8 + 1] = static_cast<uint8_t>(bits >> 8);
    }
    orMaskBits(mask, w - 17, 16, edgeCandidates16(up, row, down, px, above, w - 17, floorV));
}

void directedSteps_sse2(const uint8_t* px, uint64_t w, int32_t floor, uint8_t* rising, uint8_t* falling) {
    // A floor outside 0 to 254 is passed by every step or by none in a direction: the plain version.
    if (w < 17 || floor < 0 || floor > 254) {
        directedSteps_c(px, w, floor, rising, falling);
        return;
    }
    std::memset(rising, 0, (w + 7) / 8);
    std::memset(falling, 0, (w + 7) / 8);
    // The steps into columns 1 to w - 1 in groups of 16 as in edgeCandidates_sse2 (one from column 1,
    // the ones from each multiple of 16, one ending at column w - 1); then columns 1 and w - 1 cleared.
    // With a floor of at least 0, px[q] - px[q - 1] > floor exactly when the saturated difference is.
    const __m128i floorV = _mm_set1_epi8(static_cast<char>(floor));
    const auto group = [&](uint64_t q, uint32_t* up, uint32_t* down) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + q));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + q - 1));
        *up = ~static_cast<uint32_t>(_mm_movemask_epi8(atMost8(_mm_subs_epu8(a, b), floorV))) & 0xFFFFu;
        *down = ~static_cast<uint32_t>(_mm_movemask_epi8(atMost8(_mm_subs_epu8(b, a), floorV))) & 0xFFFFu;
    };
    uint32_t up = 0;
    uint32_t down = 0;
    group(1, &up, &down);
    orMaskBits(rising, 1, 16, up);
    orMaskBits(falling, 1, 16, down);
    for (uint64_t q = 16; q + 16 <= w; q += 16) {
        group(q, &up, &down);
        rising[q / 8] = static_cast<uint8_t>(up);
        rising[q / 8 + 1] = static_cast<uint8_t>(up >> 8);
        falling[q / 8] = static_cast<uint8_t>(down);
        falling[q / 8 + 1] = static_cast<uint8_t>(down >> 8);
    }
    group(w - 16, &up, &down);
    orMaskBits(rising, w - 16, 16, up);
    orMaskBits(falling, w - 16, 16, down);
    const uint8_t keep = static_cast<uint8_t>(~(1u << ((w - 1) % 8)));
    rising[(w - 1) / 8] &= keep;
    falling[(w - 1) / 8] &= keep;
    rising[0] &= 0xFC;
    falling[0] &= 0xFC;
}

#endif  // __SSE2__
