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

// ---- differences -------------------------------------------------------------------------------
// Every element of both destinations is written, row 0 and column 0 as 0, so the destinations need
// no zero-fill. Each element is a difference of two 8-bit samples, from -255 to 255.

// destX: sample minus its left neighbour; destY: sample minus its upper neighbour. The three images
// must be the same size; a mismatch aborts with the failed condition.
void gradient(const Image* src, Image32* destX, Image32* destY);

// Roberts cross: destX is the upper-left neighbour minus the sample, destY the upper neighbour minus
// the left one. Sizes are checked as in gradient.
void roberts(const Image* src, Image32* destX, Image32* destY);

// The Roberts cross at source row y * stepY and column x * stepX for destination element (x, y);
// the destination size is destX's. Nothing is checked: both steps must be at least 1, destY at least
// as wide and high as destX, and the source must reach row (destX->h - 1) * stepY and column
// (destX->w - 1) * stepX.
void robertsSkip(const Image* src, Image32* destX, Image32* destY, int32_t stepX, int32_t stepY);

// ---- arithmetic --------------------------------------------------------------------------------
// addSquares32, multiply and divideDouble treat their images as flat arrays of n elements, n being
// the low 32 bits of srcA's w times h as a signed 32-bit count; nothing is written when n <= 0.
// srcB and dest must hold n elements; dest may be srcA or srcB. Sizes are not checked.

// dest[i] = srcA[i] * srcA[i] + srcB[i] * srcB[i], in 32-bit arithmetic (wrapping, never trapping).
void addSquares32(const Image32* srcA, const Image32* srcB, Image32* dest);

// dest[i] = srcA[i] * srcB[i], in 32-bit arithmetic (wrapping, never trapping).
void multiply(const Image32* srcA, const Image32* srcB, Image32* dest);

// dest[i] = srcA[i] / srcB[i]; a zero divisor gives an infinity, or NaN for 0 / 0.
void divideDouble(const ImageDouble* srcA, const ImageDouble* srcB, ImageDouble* dest);

// dest(x, y) = 1 when the sample at s = y * src->w + x equals the sample at s + shift in src's
// buffer, else 0. The walk covers dest's w x h, stepping src by its own width; a shift of 16 looks
// 16 columns right, 16 * src->w looks 16 rows down. The caller keeps s + shift inside src.
void compareShifted(const Image* src, Image* dest, int32_t shift);

// ---- runs --------------------------------------------------------------------------------------
// Count, per a x n block of src, the runs of consecutive elements strictly above threshold (compared
// as doubles) that reach length L; a run adds 1 to its block's cell when its length reaches L, and
// never continues into the next block. counts' w and h give the grid; its cells are added to.
// Elements beyond the grid are not read. Both return 0.

// Runs along the rows of each block.
int32_t countSeqsH(const Image32* src, Image32* counts, uint64_t a, uint64_t n, int32_t L, double threshold);

// Runs down the columns of each block. counters holds one run length per source column of the grid
// (counts->w * a of them); they must be 0 on entry and are 0 again on return.
int32_t countSeqsV(const Image32* src, Image32* counts, Image32* counters, uint64_t a, uint64_t n, int32_t L,
                   double threshold);

// ---- filtering ---------------------------------------------------------------------------------

// ---- edges -------------------------------------------------------------------------------------

// Square root of the summed squared 3x3 Sobel responses (Gx² + Gy²) over the interior pixels,
// accumulated in double row by row; 0.0 when the image has fewer than three rows or columns.
double spatialAct(const Image* src);

// ---- integral images ---------------------------------------------------------------------------

// ---- conversions -------------------------------------------------------------------------------

