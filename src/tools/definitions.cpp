#include "tools/definitions.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Exits with status 255 after one line on standard error; used when a buffer cannot be had.
[[noreturn]] void outOfMemory(uint64_t w, uint64_t h, uint64_t elementSize) {
    std::fprintf(stderr, "lumaqc: out of memory: cannot allocate an image of %llu x %llu elements of %llu bytes\n",
                 static_cast<unsigned long long>(w), static_cast<unsigned long long>(h),
                 static_cast<unsigned long long>(elementSize));
    std::exit(-1);
}

// Byte count of a w x h buffer, or exit when it does not fit in 64 bits.
uint64_t bufferBytes(uint64_t w, uint64_t h, uint64_t elementSize) {
    uint64_t count = 0;
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(w, h, &count) || __builtin_mul_overflow(count, elementSize, &bytes)) {
        outOfMemory(w, h, elementSize);
    }
    return bytes;
}

template <typename T>
T* allocBuffer(uint64_t w, uint64_t h) {
    const uint64_t bytes = bufferBytes(w, h, sizeof(T));
    void* p = std::malloc(bytes);
    if (p == nullptr && bytes > 0) {
        outOfMemory(w, h, sizeof(T));
    }
    return static_cast<T*>(p);
}

template <typename T>
T* callocBuffer(uint64_t w, uint64_t h) {
    const uint64_t bytes = bufferBytes(w, h, sizeof(T));
    void* p = std::calloc(w * h, sizeof(T));
    if (p == nullptr && bytes > 0) {
        outOfMemory(w, h, sizeof(T));
    }
    return static_cast<T*>(p);
}

// Element count of the flat (pixel-wise) operations: the low 32 bits of w and h multiplied as a
// signed 32-bit count (the product wraps instead of overflowing); callers write nothing when it is
// 0 or negative.
int32_t flatCount(uint64_t w, uint64_t h) {
    return static_cast<int32_t>(static_cast<uint32_t>(w) * static_cast<uint32_t>(h));
}

}  // namespace

// ---- containers --------------------------------------------------------------------------------

Image makeImage(uint64_t w, uint64_t h, uint8_t* data) { return Image{w, h, data}; }
Image32 makeImage32(uint64_t w, uint64_t h, int32_t* data) { return Image32{w, h, data}; }
ImageDouble makeImageDouble(uint64_t w, uint64_t h, double* data) { return ImageDouble{w, h, data}; }

Image allocImage(uint64_t w, uint64_t h) { return Image{w, h, allocBuffer<uint8_t>(w, h)}; }
Image32 allocImage32(uint64_t w, uint64_t h) { return Image32{w, h, allocBuffer<int32_t>(w, h)}; }
ImageDouble allocImageDouble(uint64_t w, uint64_t h) { return ImageDouble{w, h, allocBuffer<double>(w, h)}; }

Image callocImage(uint64_t w, uint64_t h) { return Image{w, h, callocBuffer<uint8_t>(w, h)}; }
Image32 callocImage32(uint64_t w, uint64_t h) { return Image32{w, h, callocBuffer<int32_t>(w, h)}; }
ImageDouble callocImageDouble(uint64_t w, uint64_t h) { return ImageDouble{w, h, callocBuffer<double>(w, h)}; }

void freeImage(Image* img) { std::free(img->data); }
void freeImage32(Image32* img) { std::free(img->data); }
void freeImageDouble(ImageDouble* img) { std::free(img->data); }

// ---- statistics --------------------------------------------------------------------------------

#if defined(__SSE2__)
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
#endif

int64_t sumPixels32(const Image32* src) {
    const uint64_t n = src->w * src->h;
    int64_t total = 0;
    for (uint64_t i = 0; i < n; i++) {
        total += static_cast<int64_t>(src->data[i]);
    }
    return total;
}

void blockSums(const Image* src, Image32* sums, uint64_t a, uint64_t n) {
    const uint64_t cols = sums->w;
    for (uint64_t by = 0; by < sums->h; by++) {
        int32_t* cells = sums->data + by * cols;
        for (uint64_t j = 0; j < n; j++) {
            const uint8_t* row = src->data + (by * n + j) * src->w;
            uint64_t bx = 0;
#if defined(__SSE2__)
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
#endif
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

int64_t sumAndSquareSum(const Image* src, int64_t* sum, int64_t* squareSum) {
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
#if defined(__SSE2__)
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
#endif
    for (; i < n; i++) {
        const uint64_t p = px[i];
        s += p;
        sq += p * p;
    }
    *sum = static_cast<int64_t>(s);
    *squareSum = static_cast<int64_t>(sq);
    return *sum;
}

void calculateStdDevs(const Image* src, Image32* sums, Image32* squareSums, ImageDouble* devs, uint64_t a,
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
#if defined(__SSE2__)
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
#endif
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

double temporalAct(const Image* a, const Image* b) {
    const uint64_t n = a->w * a->h;
    const uint8_t* pa = a->data;
    const uint8_t* pb = b->data;
    uint64_t sum = 0;
    // 64-bit index, so images of any pixel count are summed in full.
    uint64_t k = 0;
#if defined(__SSE2__)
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
#endif
    for (; k < n; k++) {
        const int32_t d = static_cast<int32_t>(pa[k]) - static_cast<int32_t>(pb[k]);
        sum += static_cast<uint64_t>(d * d);
    }
    return std::sqrt(static_cast<double>(sum));
}

void calculateFlickering(const Image* current, const Image* previous, Image* counts, Image* states, ImageDouble* values,
                         int32_t bs, double threshold) {
    const uint64_t cw = counts->w;
    const uint64_t ch = counts->h;
    const uint64_t n = cw * ch;
    const uint64_t side = bs > 0 ? static_cast<uint64_t>(bs) : 0;
    const uint64_t stride = current->w;

    // Sum of absolute differences per block, one pixel row at a time. Each block row's sum is exact
    // in integers and added to the block value as a whole: the values start at 0 and every partial
    // sum is an integer far below 2^53, so this equals adding the differences one by one.
    for (uint64_t by = 0; by < ch; by++) {
        double* cells = values->data + by * cw;
        for (uint64_t py = 0; py < side; py++) {
            const uint64_t offset = (by * side + py) * stride;
            const uint8_t* cur = current->data + offset;
            const uint8_t* prev = previous->data + offset;
            uint64_t bx = 0;
#if defined(__SSE2__)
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
#endif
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

    // Mean per pixel; the block area is a 32-bit product (wraps like its unsigned counterpart).
    const int32_t area = static_cast<int32_t>(static_cast<uint32_t>(bs) * static_cast<uint32_t>(bs));
    const double divisor = static_cast<double>(area);
    for (uint64_t k = 0; k < n; k++) {
        values->data[k] /= divisor;
    }

    // A still block starts changing at a mean of threshold or more; a changing block is still
    // again only when it is identical in both frames. A NaN mean changes nothing.
    for (uint64_t k = 0; k < n; k++) {
        const double v = values->data[k];
        if (v >= threshold && states->data[k] == 0) {
            states->data[k] = 1;
            counts->data[k] = static_cast<uint8_t>(counts->data[k] + 1);
        } else if (v == 0.0 && states->data[k] == 1) {
            states->data[k] = 0;
            counts->data[k] = static_cast<uint8_t>(counts->data[k] + 1);
        }
    }
}

// ---- differences -------------------------------------------------------------------------------

namespace {

// Row 0 of a destination of width w: no upper neighbour, so 0.
void zeroRow(int32_t* row, uint64_t w) {
    for (uint64_t x = 0; x < w; x++) {
        row[x] = 0;
    }
}

// Walks every sample with an upper and a left neighbour, handing op the upper row, the sample's
// row and the column; op returns the pair stored into destX and destY. Row 0 and column 0 of both
// destinations are 0.
template <typename Op>
void neighbourDifferences(const Image* src, Image32* destX, Image32* destY, Op op) {
    const uint64_t w = src->w;
    const uint64_t h = src->h;
    if (w == 0 || h == 0) {
        return;
    }
    zeroRow(destX->data, w);
    zeroRow(destY->data, w);
    for (uint64_t y = 1; y < h; y++) {
        const uint8_t* up = src->data + (y - 1) * w;
        const uint8_t* row = up + w;
        int32_t* dx = destX->data + y * w;
        int32_t* dy = destY->data + y * w;
        dx[0] = 0;
        dy[0] = 0;
        for (uint64_t x = 1; x < w; x++) {
            const auto [vx, vy] = op(up, row, x);
            dx[x] = vx;
            dy[x] = vy;
        }
    }
}

struct DifferencePair {
    int32_t x;
    int32_t y;
};

}  // namespace

void gradient(const Image* src, Image32* destX, Image32* destY) {
    TOOLKIT_CHECK(src->h == destX->h && src->w == destX->w);
    TOOLKIT_CHECK(src->h == destY->h && src->w == destY->w);
    // the sample minus its left neighbour, the sample minus its upper neighbour
    neighbourDifferences(src, destX, destY, [](const uint8_t* up, const uint8_t* row, uint64_t x) {
        return DifferencePair{row[x] - row[x - 1], row[x] - up[x]};
    });
}

void roberts(const Image* src, Image32* destX, Image32* destY) {
    TOOLKIT_CHECK(src->h == destX->h && src->w == destX->w);
    TOOLKIT_CHECK(src->h == destY->h && src->w == destY->w);
    // upper-left minus the sample, upper minus left: the upper sample is the minuend
    neighbourDifferences(src, destX, destY, [](const uint8_t* up, const uint8_t* row, uint64_t x) {
        return DifferencePair{up[x - 1] - row[x], up[x] - row[x - 1]};
    });
}

void robertsSkip(const Image* src, Image32* destX, Image32* destY, int32_t stepX, int32_t stepY) {
    const uint64_t dw = destX->w;
    const uint64_t dh = destX->h;
    if (dw == 0 || dh == 0) {
        return;
    }
    // Steps of at least 1, so the 64-bit source positions are never negative.
    const uint64_t sx = static_cast<uint64_t>(static_cast<int64_t>(stepX));
    const uint64_t sy = static_cast<uint64_t>(static_cast<int64_t>(stepY));
    zeroRow(destX->data, dw);
    zeroRow(destY->data, dw);
    for (uint64_t y = 1; y < dh; y++) {
        const uint8_t* row = src->data + y * sy * src->w;
        const uint8_t* up = row - src->w;
        int32_t* dx = destX->data + y * dw;
        int32_t* dy = destY->data + y * destY->w;
        dx[0] = 0;
        dy[0] = 0;
        for (uint64_t x = 1; x < dw; x++) {
            const uint64_t v = x * sx;
            dx[x] = up[v - 1] - row[v];
            dy[x] = up[v] - row[v - 1];
        }
    }
}

// ---- arithmetic --------------------------------------------------------------------------------

uint64_t columnsWithin(uint64_t r, uint64_t w, uint64_t limit) {
    const uint64_t start = r * w;
    return start >= limit ? 0 : std::min(w, limit - start);
}

void addSquares32(const Image32* srcA, const Image32* srcB, Image32* dest) {
    const int32_t n = flatCount(srcA->w, srcA->h);
    const int32_t* a = srcA->data;
    const int32_t* b = srcB->data;
    int32_t* d = dest->data;
    for (int32_t i = 0; i < n; i++) {
        // 32-bit products and sum, in unsigned arithmetic so an overflow wraps
        const uint32_t ua = static_cast<uint32_t>(a[i]);
        const uint32_t ub = static_cast<uint32_t>(b[i]);
        d[i] = static_cast<int32_t>(ua * ua + ub * ub);
    }
}

void multiply(const Image32* srcA, const Image32* srcB, Image32* dest) {
    const int32_t n = flatCount(srcA->w, srcA->h);
    const int32_t* a = srcA->data;
    const int32_t* b = srcB->data;
    int32_t* d = dest->data;
    for (int32_t i = 0; i < n; i++) {
        d[i] = static_cast<int32_t>(static_cast<uint32_t>(a[i]) * static_cast<uint32_t>(b[i]));
    }
}

void divideDouble(const ImageDouble* srcA, const ImageDouble* srcB, ImageDouble* dest) {
    const int32_t n = flatCount(srcA->w, srcA->h);
    const double* a = srcA->data;
    const double* b = srcB->data;
    double* d = dest->data;
    for (int32_t i = 0; i < n; i++) {
        d[i] = a[i] / b[i];
    }
}

void compareShifted(const Image* src, Image* dest, int32_t shift) {
    // Sign-extended to 64 bits; adding it in unsigned arithmetic also handles a negative shift.
    const uint64_t offset = static_cast<uint64_t>(static_cast<int64_t>(shift));
    for (uint64_t y = 0; y < dest->h; y++) {
        const uint8_t* row = src->data + y * src->w;
        const uint8_t* partner = src->data + (y * src->w + offset);
        uint8_t* out = dest->data + y * dest->w;
        for (uint64_t x = 0; x < dest->w; x++) {
            out[x] = row[x] == partner[x] ? 1 : 0;
        }
    }
}

// ---- runs --------------------------------------------------------------------------------------

int32_t countSeqsH(const Image32* src, Image32* counts, uint64_t a, uint64_t n, int32_t L, double threshold) {
    const uint64_t cols = counts->w;
    for (uint64_t by = 0; by < counts->h; by++) {
        int32_t* cells = counts->data + by * cols;
        for (uint64_t j = 0; j < n; j++) {
            const int32_t* row = src->data + (by * n + j) * src->w;
            for (uint64_t bx = 0; bx < cols; bx++) {
                const int32_t* segment = row + bx * a;
                // Each block's segment is judged by itself: the run restarts at the block's left edge.
                int64_t k = 0;
                for (uint64_t i = 0; i < a; i++) {
                    if (static_cast<double>(segment[i]) > threshold) {
                        k++;
                        if (k == L) {
                            cells[bx] = static_cast<int32_t>(static_cast<uint32_t>(cells[bx]) + 1u);
                        }
                    } else {
                        k = 0;
                    }
                }
            }
        }
    }
    return 0;
}

int32_t countSeqsV(const Image32* src, Image32* counts, Image32* counters, uint64_t a, uint64_t n, int32_t L,
                   double threshold) {
    const uint64_t cols = counts->w;
    for (uint64_t by = 0; by < counts->h; by++) {
        int32_t* cells = counts->data + by * cols;
        for (uint64_t j = 0; j < n; j++) {
            const int32_t* row = src->data + (by * n + j) * src->w;
            // The block row's last row clears every counter: a run stops at the bottom of its block.
            const bool lastRow = j + 1 == n;
            for (uint64_t bx = 0; bx < cols; bx++) {
                const int32_t* segment = row + bx * a;
                int32_t* c = counters->data + bx * a;
                for (uint64_t i = 0; i < a; i++) {
                    if (static_cast<double>(segment[i]) > threshold) {
                        const int32_t k = static_cast<int32_t>(static_cast<uint32_t>(c[i]) + 1u);
                        c[i] = k;
                        if (k == L) {
                            cells[bx] = static_cast<int32_t>(static_cast<uint32_t>(cells[bx]) + 1u);
                        }
                    } else {
                        c[i] = 0;
                    }
                    if (lastRow) {
                        c[i] = 0;
                    }
                }
            }
        }
    }
    return 0;
}

// ---- filtering ---------------------------------------------------------------------------------

int32_t filter(const Image* src, ImageDouble* dest, const ImageDouble* kernel, int32_t count, uint32_t bw,
               uint32_t bh) {
    if (src->w != dest->w || src->h != dest->h) {
        std::puts("Source and destination images do not match with their size!");
        return -1;
    }
    if (src->h < kernel->h) {
        std::puts("Source image is to small for that kernel!");
        return -1;
    }
    const uint64_t w = src->w;
    const uint64_t h = src->h;
    const uint64_t kw = kernel->w;
    const uint64_t kh = kernel->h;
    const uint64_t half = kw / 2;
    // The window of output (y, X) covers rows y - half to y - half + kh - 1 and columns X - half to
    // X - half + kw - 1; outputs whose window or own cell lies outside the image are not computed.
    for (int32_t b = 0; b < count; b++) {
        const uint64_t x0 = static_cast<uint64_t>(b) * bw;
        if (x0 + half >= w) {
            break;  // this block and those after it lie right of the image
        }
        for (uint64_t y = half; y + half < bh; y++) {
            if (y >= h || y + kh > h + half) {
                break;
            }
            double* out = dest->data + y * w;
            for (uint64_t x = half; x + half < bw; x++) {
                const uint64_t X = x0 + x;
                if (X >= w || X + kw > w + half) {
                    break;
                }
                double acc = 0.0;
                for (uint64_t ky = 0; ky < kh; ky++) {
                    const uint8_t* in = src->data + (y - half + ky) * w + (X - half);
                    const double* k = kernel->data + ky * kw;
                    for (uint64_t kx = 0; kx < kw; kx++) {
                        acc += static_cast<double>(in[kx]) * k[kx];
                    }
                }
                out[X] = acc;
            }
        }
    }
    return 0;
}

void calculateStdDevsDouble_ommitZeros(const ImageDouble* src, ImageDouble* sums, ImageDouble* squareSums,
                                       ImageDouble* devs, const ImageDouble* kernel, uint64_t a, uint64_t n) {
    if (kernel->w != kernel->h) {
        std::fputs("Provided kernel is not symmetric!", stdout);
        return;
    }
    const uint64_t half = kernel->w / 2;
    // Inner elements per block; a block no wider or taller than its two borders has none.
    const uint64_t innerW = a > 2 * half ? a - 2 * half : 0;
    const uint64_t innerH = n > 2 * half ? n - 2 * half : 0;
    const double count = static_cast<double>(innerW * innerH);
    const uint64_t cols = sums->w;
    for (uint64_t by = 0; by < sums->h; by++) {
        double* sumRow = sums->data + by * cols;
        double* sqRow = squareSums->data + by * cols;
        double* devRow = devs->data + by * cols;
        for (uint64_t j = half; j + half < n; j++) {
            const double* row = src->data + (by * n + j) * src->w;
            for (uint64_t bx = 0; bx < cols; bx++) {
                const double* px = row + bx * a;
                double s = sumRow[bx];
                double q = sqRow[bx];
                for (uint64_t i = half; i + half < a; i++) {
                    const double v = px[i];
                    s += v;
                    q += v * v;
                }
                sumRow[bx] = s;
                sqRow[bx] = q;
            }
        }
        for (uint64_t bx = 0; bx < cols; bx++) {
            const double s = sumRow[bx];
            devRow[bx] = std::sqrt((sqRow[bx] - (s * s) / count) / (count - 1.0));
        }
    }
}

// ---- edges -------------------------------------------------------------------------------------

namespace {

struct SobelResponse {
    int32_t gx;  // right column minus left column, weights 1, 2, 1
    int32_t gy;  // lower row minus upper row, weights 1, 2, 1
};

// The two 3x3 Sobel responses at column x of the middle row, each from -1020 to 1020.
inline SobelResponse sobelAt(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint64_t x) {
    return {(up[x + 1] + 2 * mid[x + 1] + down[x + 1]) - (up[x - 1] + 2 * mid[x - 1] + down[x - 1]),
            (down[x - 1] + 2 * down[x] + down[x + 1]) - (up[x - 1] + 2 * up[x] + up[x + 1])};
}

// Walks the interior samples row by row, handing each response and its output rows to store;
// the outermost rows and columns of both destinations are set to 0.
template <typename Dest, typename Store>
void forEachSobel(const Image* src, Dest* destX, Dest* destY, Store store) {
    const uint64_t w = src->w;
    const uint64_t h = src->h;
    for (uint64_t y = 0; y < h; y++) {
        auto* outX = destX->data + y * w;
        auto* outY = destY->data + y * w;
        if (y == 0 || y + 1 == h) {
            for (uint64_t x = 0; x < w; x++) {
                outX[x] = 0;
                outY[x] = 0;
            }
            continue;
        }
        const uint8_t* up = src->data + (y - 1) * w;
        const uint8_t* mid = up + w;
        const uint8_t* down = mid + w;
        outX[0] = 0;
        outY[0] = 0;
        for (uint64_t x = 1; x + 1 < w; x++) {
            store(outX, outY, x, sobelAt(up, mid, down, x));
        }
        outX[w - 1] = 0;
        outY[w - 1] = 0;
    }
}

}  // namespace

double spatialAct(const Image* src) {
    const uint32_t w = static_cast<uint32_t>(src->w);
    const uint32_t h = static_cast<uint32_t>(src->h);
    double sum = 0.0;
    if (h < 3 || w < 3) {
        return 0.0;
    }
    // Gx² + Gy² of the sample in column x, from -1020 to 1020 each: an integer of at most 2,080,800.
    auto term = [](const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint64_t x) {
        const SobelResponse g = sobelAt(up, mid, down, x);
        return g.gx * g.gx + g.gy * g.gy;
    };
    // Every term is an integer, so while the running sum stays at or below 2^53 each double addition
    // is exact and a row totalled in integers first adds up to the same bits. That holds for a row
    // whenever the sum before it is at most 2^53 minus the row's largest total, which covers every
    // image of fewer than about 4.3e9 interior samples. Past that bound a row adds its terms to the
    // double one by one, so larger images round as a per-term sum does.
    constexpr uint64_t lanes = 16;  // columns per vectorisable group, summed in 32 bits
    const uint64_t interiorWidth = w - 2;
    const double exactBelow = static_cast<double>((uint64_t{1} << 53) - interiorWidth * 2080800);
    for (uint32_t y = 1; y + 1 < h; y++) {
        const uint8_t* up = src->data + static_cast<uint64_t>(y - 1) * src->w;
        const uint8_t* mid = up + src->w;
        const uint8_t* down = mid + src->w;
        if (!(sum <= exactBelow)) {
            for (uint32_t x = 1; x + 1 < w; x++) {
                sum += static_cast<double>(term(up, mid, down, x));
            }
            continue;
        }
        uint64_t rowTotal = 0;
        uint64_t x = 1;
        for (; x + lanes < w; x += lanes) {
            uint32_t group = 0;  // at most 16 x 2,080,800
            for (uint64_t k = 0; k < lanes; k++) {
                group += static_cast<uint32_t>(term(up, mid, down, x + k));
            }
            rowTotal += group;
        }
        for (; x + 1 < w; x++) {
            rowTotal += static_cast<uint32_t>(term(up, mid, down, x));
        }
        sum += static_cast<double>(rowTotal);
    }
    return std::sqrt(sum);
}

double sobel(const Image* src, Image32* destX, Image32* destY) {
    TOOLKIT_CHECK(src->h == destX->h && src->w == destX->w);
    TOOLKIT_CHECK(src->h == destY->h && src->w == destY->w);
    double sum = 0.0;
    if (src->w == 0 || src->h == 0) {
        return 0.0;
    }
    forEachSobel(src, destX, destY, [&sum](int32_t* outX, int32_t* outY, uint64_t x, SobelResponse g) {
        outX[x] = g.gx;
        outY[x] = g.gy;
        sum += static_cast<double>(g.gx * g.gx + g.gy * g.gy);
    });
    return std::sqrt(sum);
}

int32_t sobel2(const Image* src, Image* destX, Image* destY) {
    TOOLKIT_CHECK(src->h == destX->h && src->w == destX->w);
    TOOLKIT_CHECK(src->h == destY->h && src->w == destY->w);
    int32_t total = 0;
    if (src->w == 0 || src->h == 0) {
        return 0;
    }
    forEachSobel(src, destX, destY, [&total](uint8_t* outX, uint8_t* outY, uint64_t x, SobelResponse g) {
        // components stored modulo 256
        const uint8_t bx = static_cast<uint8_t>(g.gx);
        const uint8_t by = static_cast<uint8_t>(g.gy);
        outX[x] = bx;
        outY[x] = by;
        const int32_t squares = bx * bx + by * by;
        total = truncateToInt32(static_cast<double>(total) + std::sqrt(static_cast<double>(squares)));
    });
    return total;
}

void absGradient(const Image* src, Image32* destX, Image32* destY) {
    TOOLKIT_CHECK(src->h == destX->h && src->w == destX->w);
    TOOLKIT_CHECK(src->h == destY->h && src->w == destY->w);
    neighbourDifferences(src, destX, destY, [](const uint8_t* up, const uint8_t* row, uint64_t x) {
        const int32_t dx = row[x] - row[x - 1];
        const int32_t dy = row[x] - up[x];
        return DifferencePair{dx < 0 ? -dx : dx, dy < 0 ? -dy : dy};
    });
}

// ---- integral images ---------------------------------------------------------------------------

uint32_t sumPixels(const Image* src) {
    const uint64_t n = src->w * src->h;
    uint32_t total = 0;
    for (uint64_t i = 0; i < n; i++) {
        total += src->data[i];
    }
    return total;
}

uint32_t sumH(const uint8_t* data, int32_t width, int32_t height) {
    // signed 32-bit product, wrapping: two negative sizes give a positive count
    const int32_t n = static_cast<int32_t>(static_cast<uint32_t>(width) * static_cast<uint32_t>(height));
    if (n <= 0) {
        return 0;
    }
    uint32_t total = 0;
    for (int32_t i = 0; i < n; i++) {
        total += data[i];
    }
    return total;
}

uint32_t sumV(const uint8_t* data, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) {
        return 0;
    }
    const uint64_t stride = static_cast<uint64_t>(width);
    const uint64_t rows = static_cast<uint64_t>(height);
    uint32_t total = 0;
    for (uint64_t c = 0; c < stride; c++) {
        const uint8_t* column = data + c;
        for (uint64_t r = 0; r < rows; r++) {
            total += column[r * stride];
        }
    }
    return total;
}

void integrate(const Image* src, Image32* dest) {
    const uint64_t w = src->w;
    const uint64_t h = src->h;
    if (h == 0) {
        return;
    }
    // 32-bit sums, wrapping like the unsigned counterpart
    uint32_t s = 0;
    for (uint64_t x = 0; x < w; x++) {
        s += src->data[x];
        dest->data[x] = static_cast<int32_t>(s);
    }
    for (uint64_t y = 1; y < h; y++) {
        const uint8_t* row = src->data + y * w;
        int32_t* out = dest->data + y * w;
        const int32_t* above = out - w;
        s = 0;
        for (uint64_t x = 0; x < w; x++) {
            s += row[x];
            out[x] = static_cast<int32_t>(static_cast<uint32_t>(above[x]) + s);
        }
    }
}

namespace {

// Four-corner block sums over an integral image of element type T. Each block row reads its
// bottom corner row and the row above it once; a block's right corners are the next block's
// left corners. Wrapping 32-bit arithmetic.
template <typename T>
void blockSumsFromIntegral(const T* integral, uint64_t stride, Image32* dest, uint64_t a, uint64_t b) {
    const uint64_t cols = dest->w;
    for (uint64_t i = 0; i < dest->h; i++) {
        int32_t* out = dest->data + i * cols;
        if (a == 0 || b == 0) {
            for (uint64_t k = 0; k < cols; k++) {
                out[k] = 0;
            }
            continue;
        }
        const T* bottom = integral + ((i + 1) * b - 1) * stride;
        const T* top = i == 0 ? nullptr : bottom - b * stride;
        uint32_t leftBottom = 0;
        uint32_t leftTop = 0;
        for (uint64_t k = 0; k < cols; k++) {
            const uint64_t x1 = (k + 1) * a - 1;
            const uint32_t rightBottom = static_cast<uint32_t>(bottom[x1]);
            const uint32_t rightTop = top == nullptr ? 0u : static_cast<uint32_t>(top[x1]);
            out[k] = static_cast<int32_t>(rightBottom - leftBottom - rightTop + leftTop);
            leftBottom = rightBottom;
            leftTop = rightTop;
        }
    }
}

}  // namespace

void blockSumsInteg(const Image32* integral, Image32* dest, uint64_t a, uint64_t b) {
    blockSumsFromIntegral(integral->data, integral->w, dest, a, b);
}

void blockSumsInteg2(const Image* integral, Image32* dest, uint64_t a, uint64_t b) {
    blockSumsFromIntegral(integral->data, integral->w, dest, a, b);
}

// ---- conversions -------------------------------------------------------------------------------

int32_t truncateToInt32(double v) {
    if (v > -2147483649.0 && v < 2147483648.0) {
        return static_cast<int32_t>(v);
    }
    return INT32_MIN;
}

void onlyCopy(const Image* src, Image* dest) {
    const uint64_t w = src->w;
    for (uint64_t y = 0; y < src->h; y++) {
        const uint8_t* row = src->data + y * w;
        uint8_t* out = dest->data + y * w;
        for (uint64_t x = 0; x < w; x++) {
            out[x] = row[x];
        }
    }
}

int32_t areEqual(const Image* srcA, const Image* srcB) {
    if (srcA == srcB) {
        return 1;
    }
    if (srcA->w != srcB->w || srcA->h != srcB->h) {
        return 0;
    }
    const uint64_t n = srcA->w * srcA->h;
    if (srcA->data == srcB->data || n == 0) {
        return 1;
    }
    for (uint64_t i = 0; i < n; i++) {
        if (srcA->data[i] != srcB->data[i]) {
            return 0;
        }
    }
    return 1;
}

void addSquares(const Image* srcA, const Image* srcB, Image32* dest) {
    const int32_t n = flatCount(srcA->w, srcA->h);
    for (int32_t i = 0; i < n; i++) {
        const int32_t a = srcA->data[i];
        const int32_t b = srcB->data[i];
        dest->data[i] = a * a + b * b;
    }
}

void convU8toI32(const Image* src, Image32* dest) {
    TOOLKIT_CHECK(src->w * src->h == dest->w *dest->h);
    const uint64_t n = src->w * src->h;
    for (uint64_t i = 0; i < n; i++) {
        dest->data[i] = src->data[i];
    }
}

void convI32toU8(const Image32* src, Image* dest) {
    TOOLKIT_CHECK(src->w * src->h == dest->w *dest->h);
    const uint64_t n = src->w * src->h;
    for (uint64_t i = 0; i < n; i++) {
        // low 8 bits, no clamping
        dest->data[i] = static_cast<uint8_t>(src->data[i]);
    }
}

void imageSqrt(const ImageDouble* src, ImageDouble* dest) {
    TOOLKIT_CHECK(src->w * src->h == dest->w *dest->h);
    const uint64_t n = src->w * src->h;
    for (uint64_t i = 0; i < n; i++) {
        dest->data[i] = std::sqrt(src->data[i]);
    }
}

void divide(const Image32* srcA, const Image32* srcB, ImageDouble* dest) {
    const int32_t n = flatCount(srcA->w, srcA->h);
    for (int32_t i = 0; i < n; i++) {
        dest->data[i] = static_cast<double>(srcA->data[i]) / static_cast<double>(srcB->data[i]);
    }
}

namespace {

// Prints lines of consecutive elements with the given format; stops reading at the buffer's end.
template <typename T>
void printElements(const T* data, uint64_t count, const char* format, int32_t firstCol, int32_t lastCol,
                   int32_t firstRow, int32_t lastRow) {
    // 64-bit spans: the bounds may be any 32-bit values
    const int64_t lines = static_cast<int64_t>(lastRow) - firstRow + 1;
    const int64_t span = static_cast<int64_t>(lastCol) - firstCol + 1;
    const uint64_t perLine = span > 0 ? static_cast<uint64_t>(span) : 0;
    uint64_t next = 0;
    for (int64_t r = 0; r < lines; r++) {
        for (uint64_t c = 0; c < perLine && next < count; c++) {
            std::printf(format, static_cast<int>(data[next]));
            next++;
        }
        std::putchar('\n');
    }
}

}  // namespace

void printRange(const Image* src, int32_t firstCol, int32_t lastCol, int32_t firstRow, int32_t lastRow) {
    printElements(src->data, src->w * src->h, "%03i ", firstCol, lastCol, firstRow, lastRow);
}

void printRange32(const Image32* src, int32_t firstCol, int32_t lastCol, int32_t firstRow, int32_t lastRow) {
    printElements(src->data, src->w * src->h, "%i  ", firstCol, lastCol, firstRow, lastRow);
}

int32_t tempCountSeqsH(const Image32* src, int32_t threshold, int32_t minRunLength) {
    const uint64_t w = src->w;
    // a run is counted once, at the element where its length reaches the minimum
    const uint64_t needed = minRunLength > 1 ? static_cast<uint64_t>(minRunLength) : 1;
    uint32_t count = 0;
    for (uint64_t y = 0; y < src->h; y++) {
        const int32_t* row = src->data + y * w;
        uint64_t run = 0;
        for (uint64_t x = 0; x < w; x++) {
            if (row[x] > threshold) {
                run++;
                if (run == needed) {
                    count++;
                }
            } else {
                run = 0;
            }
        }
    }
    // 32-bit count, wrapping; 2^31 runs would take an image of more than 16 GiB
    return static_cast<int32_t>(count);
}

int32_t tempCountSeqsH2(const Image32* src, int32_t threshold) { return tempCountSeqsH(src, threshold, 1); }

