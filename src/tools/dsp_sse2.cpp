// SSE2 versions of the kernels: the same results as the plain versions in dsp_c.cpp, 16 bytes at a time.
#include "tools/dsp.h"

#if defined(__SSE2__)

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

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
        double* devRow = devs->data + by * cols;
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

uint64_t countEqual_sse2(const uint8_t* a, const uint8_t* b, uint64_t n) {
    uint64_t count = 0;
    uint64_t x = 0;
    // A byte lane steps by one per match (subtracting the all-ones of cmpeq), so it holds at most
    // 255 vectors' matches before the lanes are added up with psadbw.
    constexpr uint64_t LANE_SPAN = 255 * 16;
    const __m128i zero = _mm_setzero_si128();
    const uint64_t vectorEnd = n - n % 16;
    while (x < vectorEnd) {
        const uint64_t chunkEnd = vectorEnd - x > LANE_SPAN ? x + LANE_SPAN : vectorEnd;
        __m128i lanes = zero;
        for (; x < chunkEnd; x += 16) {
            const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
            const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(va, vb));
        }
        uint64_t halves[2];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), _mm_sad_epu8(lanes, zero));
        count += halves[0] + halves[1];
    }
    for (; x < n; x++) {
        count += a[x] == b[x] ? 1 : 0;
    }
    return count;
}

#endif  // __SSE2__
