#include "tools/definitions.h"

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
            for (uint64_t bx = 0; bx < cols; bx++) {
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
    int64_t s = 0;
    int64_t sq = 0;
    for (int32_t i = 0; i < count; i++) {
        const int64_t p = src->data[i];
        s += p;
        sq += p * p;
    }
    *sum = s;
    *squareSum = sq;
    return s;
}

void calculateStdDevs(const Image* src, Image32* sums, Image32* squareSums, ImageDouble* devs, uint64_t a,
                      uint64_t n) {
    const uint64_t cols = sums->w;
    const double area = static_cast<double>(a * n);
    for (uint64_t by = 0; by < sums->h; by++) {
        int32_t* sumRow = sums->data + by * cols;
        int32_t* sqRow = squareSums->data + by * cols;
        double* devRow = devs->data + by * cols;
        for (uint64_t j = 0; j < n; j++) {
            const uint8_t* row = src->data + (by * n + j) * src->w;
            for (uint64_t bx = 0; bx < cols; bx++) {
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
    uint64_t sum = 0;
    // 64-bit index, so images of any pixel count are summed in full.
    for (uint64_t k = 0; k < n; k++) {
        const int32_t d = static_cast<int32_t>(a->data[k]) - static_cast<int32_t>(b->data[k]);
        sum += static_cast<uint64_t>(d * d);
    }
    return std::sqrt(static_cast<double>(sum));
}

// ---- differences -------------------------------------------------------------------------------

// ---- arithmetic --------------------------------------------------------------------------------

// ---- runs --------------------------------------------------------------------------------------

// ---- filtering ---------------------------------------------------------------------------------

// ---- edges -------------------------------------------------------------------------------------

double spatialAct(const Image* src) {
    const uint32_t w = static_cast<uint32_t>(src->w);
    const uint32_t h = static_cast<uint32_t>(src->h);
    double sum = 0.0;
    if (h < 3 || w < 3) {
        return 0.0;
    }
    for (uint32_t y = 1; y + 1 < h; y++) {
        const uint8_t* up = src->data + static_cast<uint64_t>(y - 1) * src->w;
        const uint8_t* mid = up + src->w;
        const uint8_t* down = mid + src->w;
        for (uint32_t x = 1; x + 1 < w; x++) {
            const int32_t gx = (up[x + 1] + 2 * mid[x + 1] + down[x + 1]) - (up[x - 1] + 2 * mid[x - 1] + down[x - 1]);
            const int32_t gy = (down[x - 1] + 2 * down[x] + down[x + 1]) - (up[x - 1] + 2 * up[x] + up[x + 1]);
            sum += static_cast<double>(gx * gx + gy * gy);
        }
    }
    return std::sqrt(sum);
}

// ---- integral images ---------------------------------------------------------------------------

// ---- conversions -------------------------------------------------------------------------------

