// Image toolkit: the three image containers and every operation on them.
// Operations are plain functions over containers passed by pointer; none keeps state.
#pragma once

#include <cstddef>
#include <cstdint>

// Block edge shared by the toolkit's callers; no operation reads it.
inline constexpr int64_t blockSize[2] = {8, 8};

// Size check that stays on in every build: on failure it prints the standard assertion message
// (condition, toolkit source, line, function) on standard error and aborts.
extern "C" [[noreturn]] void __assert_fail(const char* assertion, const char* file, unsigned int line,
                                           const char* function) noexcept;
#define TOOLKIT_CHECK(cond) \
    ((cond) ? static_cast<void>(0) : __assert_fail(#cond, "tools/definitions.cpp", __LINE__, __func__))

// ---- containers --------------------------------------------------------------------------------
// Row-major, no gap between rows: element (x, y) is data[y * w + x]. A copy shares the buffer.

struct Image {
    uint64_t w;
    uint64_t h;
    uint8_t* data;
};

struct Image32 {
    uint64_t w;
    uint64_t h;
    int32_t* data;
};

struct ImageDouble {
    uint64_t w;
    uint64_t h;
    double* data;
};

// Wrap an existing buffer of at least w * h elements; no allocation, no copy.
Image makeImage(uint64_t w, uint64_t h, uint8_t* data);
Image32 makeImage32(uint64_t w, uint64_t h, int32_t* data);
ImageDouble makeImageDouble(uint64_t w, uint64_t h, double* data);

// Uninitialised buffer of w * h elements. When the size overflows or the heap is exhausted the
// process prints one line on standard error and exits with status 255.
Image allocImage(uint64_t w, uint64_t h);
Image32 allocImage32(uint64_t w, uint64_t h);
ImageDouble allocImageDouble(uint64_t w, uint64_t h);

// Zero-filled buffer of w * h elements; failure handled as for alloc*.
Image callocImage(uint64_t w, uint64_t h);
Image32 callocImage32(uint64_t w, uint64_t h);
ImageDouble callocImageDouble(uint64_t w, uint64_t h);

// Release the buffer; the fields stay as they were. A null buffer is accepted.
void freeImage(Image* img);
void freeImage32(Image32* img);
void freeImageDouble(ImageDouble* img);

// Calls the matching free* when the enclosing scope ends; for functions with early returns.
template <typename T, void (*Free)(T*)>
class ScopedFree {
public:
    explicit ScopedFree(T* img) : img_(img) {}
    ~ScopedFree() { Free(img_); }
    ScopedFree(const ScopedFree&) = delete;
    ScopedFree& operator=(const ScopedFree&) = delete;

private:
    T* img_;
};
using ImageGuard = ScopedFree<Image, freeImage>;
using Image32Guard = ScopedFree<Image32, freeImage32>;
using ImageDoubleGuard = ScopedFree<ImageDouble, freeImageDouble>;

// ---- statistics --------------------------------------------------------------------------------
// Block operations take a block width a and height n; the first output's w and h give the grid.
// Partial blocks at the right and bottom are not read. Sums add into zero-filled outputs.

// Signed 64-bit total of all elements; 0 for an empty image.
int64_t sumPixels32(const Image32* src);

// Adds the pixels of each a x n block into its cell of sums (32-bit cells).
void blockSums(const Image* src, Image32* sums, uint64_t a, uint64_t n);

// Frame sum and square sum. The sum is 64-bit so frames of any size (4K, 8K) total exactly;
// below 8,421,504 pixels it equals a 32-bit sum. Stores both through the out arguments.
int64_t sumAndSquareSum(const Image* src, int64_t* sum, int64_t* squareSum);

// Per block: sum and square sum added into 32-bit cells, sample deviation (divisor N - 1) written.
void calculateStdDevs(const Image* src, Image32* sums, Image32* squareSums, ImageDouble* devs, uint64_t a,
                      uint64_t n);

// ---- temporal ----------------------------------------------------------------------------------

// Square root of the sum of squared pixel differences between two images of the same size (the
// size is taken from a). The sum is an exact 64-bit integer; 0.0 for an empty image.
double temporalAct(const Image* a, const Image* b);

// ---- differences -------------------------------------------------------------------------------

// ---- arithmetic --------------------------------------------------------------------------------

// ---- runs --------------------------------------------------------------------------------------

// ---- filtering ---------------------------------------------------------------------------------

// ---- edges -------------------------------------------------------------------------------------

// Square root of the summed squared 3x3 Sobel responses (Gx² + Gy²) over the interior pixels,
// accumulated in double row by row; 0.0 when the image has fewer than three rows or columns.
double spatialAct(const Image* src);

// ---- integral images ---------------------------------------------------------------------------

// ---- conversions -------------------------------------------------------------------------------

