// Integral images, element-wise conversions and arithmetic.
#include <algorithm>
#include <cmath>

#include "tools/definitions.h"

namespace {

// Element count of the flat (pixel-wise) operations: the low 32 bits of w and h multiplied as a
// signed 32-bit count (the product wraps instead of overflowing); callers write nothing when it is
// 0 or negative.
int32_t flatCount(uint64_t w, uint64_t h) {
    // Narrowing comes before the multiplication, so 65536 x 32768 gives 2^31, reads as a negative
    // count and leaves the destination untouched, while a width of 2^32 + 2 with height 3 counts 6
    // elements.
    return static_cast<int32_t>(static_cast<uint32_t>(w) * static_cast<uint32_t>(h));
}
}  // namespace

// ---- arithmetic --------------------------------------------------------------------------------

uint64_t columnsWithin(uint64_t r, uint64_t w, uint64_t limit) {
    const uint64_t start = r * w;
    // Gives how many of row r's w elements lie before flat index limit. With w = 10 and limit =
    // 25, row 1 gives 10, row 2 gives 5 and row 3 gives 0. Testing start first keeps limit - start
    // from wrapping below zero.
    return start >= limit ? 0 : std::min(w, limit - start);
}

// The count comes from srcA alone, so srcB and dest must hold at least that many elements. Each
// index is read before it is written, so dest may share a source's buffer.
void addSquares32(const Image32* srcA, const Image32* srcB, Image32* dest) {
    const int32_t n = flatCount(srcA->w, srcA->h);
    const int32_t* a = srcA->data;
    const int32_t* b = srcB->data;
    int32_t* d = dest->data;
    for (int32_t i = 0; i < n; i++) {
        // 32-bit products and sum, in unsigned arithmetic so an overflow wraps
        const uint32_t ua = static_cast<uint32_t>(a[i]);
        const uint32_t ub = static_cast<uint32_t>(b[i]);
        // With a = 50000 and b = 0 the square 2,500,000,000 exceeds the signed range and is stored
        // as -1,794,967,296.
        d[i] = static_cast<int32_t>(ua * ua + ub * ub);
    }
}

void multiply(const Image32* srcA, const Image32* srcB, Image32* dest) {
    const int32_t n = flatCount(srcA->w, srcA->h);
    const int32_t* a = srcA->data;
    const int32_t* b = srcB->data;
    int32_t* d = dest->data;
    for (int32_t i = 0; i < n; i++) {
        // The low 32 bits of a product are the same for signed and unsigned operands, so negative
        // factors come out right whenever the true product fits.
        d[i] = static_cast<int32_t>(static_cast<uint32_t>(a[i]) * static_cast<uint32_t>(b[i]));
    }
}

void divideDouble(const ImageDouble* srcA, const ImageDouble* srcB, ImageDouble* dest) {
    const int32_t n = flatCount(srcA->w, srcA->h);
    const double* a = srcA->data;
    const double* b = srcB->data;
    double* d = dest->data;
    for (int32_t i = 0; i < n; i++) {
        // Zero divisors are not filtered: x / 0 stores an infinity and 0 / 0 a NaN, which carry on
        // into later steps.
        d[i] = a[i] / b[i];
    }
}

// The loops follow dest's size, and the shift is a distance in the flat buffer, not within a row.
// In a source 8 wide, shift 8 compares with the pixel below, and shift 1 at column 7 with the
// first pixel of the next row. The caller must keep each shifted position inside src.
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
// ---- integral images ---------------------------------------------------------------------------

uint32_t sumPixels(const Image* src) {
    const uint64_t n = src->w * src->h;
    uint32_t total = 0;
    for (uint64_t i = 0; i < n; i++) {
        // Wraps modulo 2^32: 16,843,009 pixels of 255 total exactly 2^32 - 1, and one more such
        // pixel overflows.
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
    // Each size is tested by itself, so -2 x -3 gives 0 here, whereas sumH would read 6 elements.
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

// Each output is the sum of the pixels above and to the left, its own included: rows 1 2 and 3 4
// become 1 3 and 4 10. Row 0 is done apart because it has no row above. The source width is also
// the stride of dest, so both must be equally wide.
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
        // A block without area sums to 0; continuing would make the corner index (i + 1) * b - 1
        // or (k + 1) * a - 1 wrap to a huge value.
        if (a == 0 || b == 0) {
            for (uint64_t k = 0; k < cols; k++) {
                out[k] = 0;
            }
            continue;
        }
        // Last pixel row of the block row: for b = 4, block row 1 has its bottom corners in row 7
        // and its top corners in row 3.
        const T* bottom = integral + ((i + 1) * b - 1) * stride;
        const T* top = i == 0 ? nullptr : bottom - b * stride;
        uint32_t leftBottom = 0;
        uint32_t leftTop = 0;
        for (uint64_t k = 0; k < cols; k++) {
            const uint64_t x1 = (k + 1) * a - 1;
            const uint32_t rightBottom = static_cast<uint32_t>(bottom[x1]);
            const uint32_t rightTop = top == nullptr ? 0u : static_cast<uint32_t>(top[x1]);
            // Wrapped corners cancel out, so the result is exact as long as the block's own sum
            // fits, even where the integral has overflowed.
            out[k] = static_cast<int32_t>(rightBottom - leftBottom - rightTop + leftTop);
            leftBottom = rightBottom;
            leftTop = rightTop;
        }
    }
}

}  // namespace

// The integral must span at least dest->w * a columns and dest->h * b rows; nothing here checks
// it.
void blockSumsInteg(const Image32* integral, Image32* dest, uint64_t a, uint64_t b) {
    blockSumsFromIntegral(integral->data, integral->w, dest, a, b);
}

// Corners are 8-bit values here, so each result lies between -510 and 510.
void blockSumsInteg2(const Image* integral, Image32* dest, uint64_t a, uint64_t b) {
    blockSumsFromIntegral(integral->data, integral->w, dest, a, b);
}

// ---- conversions -------------------------------------------------------------------------------

int32_t truncateToInt32(double v) {
    // The bounds are exclusive because truncation drops the fraction: -2147483648.9 still becomes
    // INT32_MIN. NaN fails both comparisons and takes the fallback below.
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
    // Shapes must match, not just counts: 2 x 6 and 3 x 4 are unequal.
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
        // At most 2 * 255^2 = 130,050, so no wrapping arithmetic is needed.
        dest->data[i] = a * a + b * b;
    }
}

void convU8toI32(const Image* src, Image32* dest) {
    // Compares element counts, not shapes: 4 x 6 into 8 x 3 passes, with the elements kept in flat
    // order.
    TOOLKIT_CHECK(src->w * src->h == dest->w *dest->h);
    const uint64_t n = src->w * src->h;
    for (uint64_t i = 0; i < n; i++) {
        dest->data[i] = src->data[i];
    }
}

// Out-of-range values wrap: 300 becomes 44 and -1 becomes 255.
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
        // Converting both operands first keeps the fraction, so 7 / 2 gives 3.5, and turns a zero
        // divisor into an infinity or NaN instead of an undefined integer division.
        dest->data[i] = static_cast<double>(srcA->data[i]) / static_cast<double>(srcB->data[i]);
    }
}
