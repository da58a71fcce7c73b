// Image toolkit: the three image containers and every operation on them.
// Operations are plain functions over containers passed by pointer; none keeps state.
//
// Why some sums wrap at 32 bits. Block sums, integral images, sumPixels, sumH and sumV, the element
// counts of the flat operations (the low 32 bits of w times h), the blockiness running sums, the
// slice strip counts and the block-loss run counts are 32-bit quantities by definition: on frames
// big or busy enough to pass 2^31 their printed values are the wrapped ones, and the output must stay
// the same bit for bit. They are computed in unsigned 32-bit arithmetic, where the wrap is defined
// behaviour and the order of additions does not matter, and must not be widened: a wider sum would
// print other values on exactly those frames. Sums that are not defined that way (the frame sum and
// square sum of contrast, temporal activity, the Sobel energy) use 64 bits or doubles and are exact.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <source_location>

// Block edge shared by the toolkit's callers; no operation reads it.
inline constexpr int64_t blockSize[2] = {8, 8};

// Check that stays on in every build: on failure it prints the assertion message
// "PROGRAM: SOURCE:LINE: FUNCTION: Assertion `CONDITION' failed." on standard error and aborts.
// SOURCE is the name given, LINE and FUNCTION (its bare name) those of the failing check.
[[noreturn]] void checkFailed(const char* condition, const char* source,
                              std::source_location where = std::source_location::current());
#define ALWAYS_CHECK(cond, source) ((cond) ? static_cast<void>(0) : checkFailed(#cond, source))
// The toolkit's size checks name the toolkit source.
#define TOOLKIT_CHECK(cond) ALWAYS_CHECK(cond, "tools/definitions.cpp")

// Ends the process on the main thread: "lumaqc: " and the printf-formatted message as one line on
// standard error, then exit status 255. Work on other threads reports failure by return value.
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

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

// Working memory of one thread, reused frame after frame. Buffers taken from it stay valid until
// the next reset(). It is a chain of blocks that each frame takes in the same order; it grows while
// the first frames ask for more than it holds, and from then on nothing is allocated any more. The
// blocks are kept rather than merged, so that memory touched once stays in use (a fresh block costs
// a page fault on every page of its first use). Failure to get memory is handled as for alloc*.
class Scratch {
public:
    Scratch() = default;
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    // Makes every buffer free again.
    void reset();
    // Buffers of w * h elements, zero-filled, or uninitialised for the *Raw forms.
    Image image(uint64_t w, uint64_t h);
    Image imageRaw(uint64_t w, uint64_t h);
    Image32 image32(uint64_t w, uint64_t h);
    Image32 image32Raw(uint64_t w, uint64_t h);
    ImageDouble imageDouble(uint64_t w, uint64_t h);
    ImageDouble imageDoubleRaw(uint64_t w, uint64_t h);
    // Blocks allocated since construction.
    uint64_t allocations() const { return allocations_; }

private:
    void* take(uint64_t w, uint64_t h, uint64_t elementSize, bool zero);

    struct Block {
        unsigned char* data;
        uint64_t size;
    };
    Block* blocks_ = nullptr;
    uint64_t blockCount_ = 0;
    uint64_t current_ = 0;  // the block buffers are taken from
    uint64_t used_ = 0;     // bytes taken from it
    uint64_t allocations_ = 0;
};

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

// Per block: sum and square sum added into 32-bit cells, sample deviation (divisor N - 1) written
// unless devs is null.
void calculateStdDevs(const Image* src, Image32* sums, Image32* squareSums, ImageDouble* devs, uint64_t a,
                      uint64_t n);

// Sample deviation (divisor N - 1) of a block of `area` values from its sum and square sum: the
// formula calculateStdDevs writes.
inline double blockDeviation(int32_t sum, int32_t squareSum, double area) {
    const int64_t s = sum;
    const double s2 = static_cast<double>(s * s);
    const double q = static_cast<double>(squareSum);
    return std::sqrt((q - s2 / area) / (area - 1.0));
}

// The 8x8 block statistics of a frame, computed once per frame for every indicator that needs them:
// the grid of whole blocks from the low 32 bits of w and h, and the sums and square sums
// calculateStdDevs leaves on zero-filled cells.
inline constexpr uint64_t STATS_BLOCK = 8;
struct BlockStats {
    Image32 sums;
    Image32 squareSums;
};
BlockStats blockStats8(const Image* frame, Scratch* scratch);

// Frame totals of three row energies, taken in one pass over the rows for every measure that uses
// one: the Sobel energies of rows 1 to h - 2 added row by row as doubles, and the squared Roberts
// cross magnitudes and squared horizontal steps of rows 1 to h - 1 (see rowEnergies in dsp.h).
struct FrameEnergies {
    double sobel;
    int64_t roberts;
    int64_t steps;
};
// False, leaving `out` alone, unless the frame has at least 3 rows and columns and fewer than 2^31
// samples: there every row counts whole and the Sobel sum stays below 2^53, so each total equals
// what its measure adds up on its own.
bool frameEnergies(const Image* frame, FrameEnergies* out);

// ---- temporal ----------------------------------------------------------------------------------

// What temporal activity and flickering take from a frame and the one before it, in one pass over
// both: the sum of absolute differences of every whole 8x8 block (grid (w / 8) x (h / 8)) and the
// exact sum of squared differences over all w * h samples.
struct FrameDifferences {
    Image32 blockSads;
    uint64_t squares;
};
// The two frames must be the same size; blockSads comes from scratch.
FrameDifferences frameDifferences(const Image* current, const Image* previous, Scratch* scratch);

// The three shared passes at once, band by band of rows so each band is read once while it is in
// cache: blocks8 as blockStats8 gives it, energies as frameEnergies does when haveEnergies (false
// where it returns false) and, with a previous frame, differences as frameDifferences.
struct SharedStats {
    BlockStats blocks8;
    FrameEnergies energies;
    bool haveEnergies;
    FrameDifferences differences;
};
SharedStats sharedStats(const Image* frame, const Image* previous, Scratch* scratch);

// Square root of the sum of squared pixel differences between two images of the same size (the
// size is taken from a). The sum is an exact 64-bit integer; 0.0 for an empty image.
double temporalAct(const Image* a, const Image* b);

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

// Number of leading columns of row r of a w-wide image that lie among its first `limit` elements in
// storage order. Flat operations cover only a 32-bit element count, which wraps for images of 2^32
// elements or more; past it the rows count as untouched.
uint64_t columnsWithin(uint64_t r, uint64_t w, uint64_t limit);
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
// Blocks of bw x bh (or a x n) elements; half is the kernel's w / 2. Each block has a border of half
// elements on all four sides: filter computes no output there, the deviations leave it out.

// Applies the kernel at the inner positions of the first count blocks of a strip (block b in columns
// b * bw to b * bw + bw - 1, rows 0 to bh - 1). The kernel is not mirrored: element (ky, kx) weighs the
// pixel ky - half rows below and kx - half columns right of the output. Each output starts at 0.0 and
// adds the products in kernel row order. Positions whose kernel window would leave the image are
// skipped; nothing outside the computed positions is written. Returns 0, or -1 after one line on
// standard output when src and dest differ in size or the kernel has more rows than src.
int32_t filter(const Image* src, ImageDouble* dest, const ImageDouble* kernel, int32_t count, uint32_t bw,
               uint32_t bh);

// Per a x n block of the grid given by sums: the inner elements (the border of half left out) added
// row by row into the double cells of sums and squareSums, and their sample deviation (divisor N - 1,
// N the inner element count, 0 for blocks no wider or taller than the two borders) written to devs.
// A kernel whose w and h differ prints a message without a line end and leaves every output alone.
void calculateStdDevsDouble_ommitZeros(const ImageDouble* src, ImageDouble* sums, ImageDouble* squareSums,
                                       ImageDouble* devs, const ImageDouble* kernel, uint64_t a, uint64_t n);

// ---- edges -------------------------------------------------------------------------------------

// Square root of the summed squared 3x3 Sobel responses (Gx² + Gy²) over the interior pixels,
// accumulated in double row by row; 0.0 when the image has fewer than three rows or columns.
double spatialAct(const Image* src);
// The same value with one double addition per interior sample: the straightforward definition that
// spatialAct's row totals are compared against in the tests.
double spatialActPlain(const Image* src);

// The three edge operators below take destinations of the source's size (checked; a mismatch
// aborts) and write every element of both. An image with no elements is left alone.

// Sobel components at every interior pixel: destX = right column minus left column, destY = lower
// row minus upper row (kernel weights 1, 2, 1), each from -1020 to 1020; the outermost rows and
// columns are 0. Returns the square root of the summed Gx² + Gy², the same value as spatialAct;
// 0.0 when the image has fewer than three rows or columns (or no elements).
double sobel(const Image* src, Image32* destX, Image32* destY);

// sobel with 8-bit destinations: each component is stored as its low 8 bits (-1020 -> 4, 1020 ->
// 252). Returns the sum of sqrt(bx² + by²) over the interior, bx and by the stored bytes, with the
// fraction dropped at every addition. Past the 32-bit range the conversion gives INT32_MIN, as the
// hardware conversion does (reached only by images of several million busy pixels), and the sum
// goes on from there. 0 for fewer than three rows or columns.
int32_t sobel2(const Image* src, Image* destX, Image* destY);

// Absolute first differences: destX = |P(y, x) - P(y, x - 1)|, destY = |P(y, x) - P(y - 1, x)|, from
// 0 to 255, for y >= 1 and x >= 1; row 0 and column 0 of both are 0.
void absGradient(const Image* src, Image32* destX, Image32* destY);

// ---- integral images ---------------------------------------------------------------------------

// Total of all w * h pixels in storage order, wrapping modulo 2^32 (exact up to 16,843,009 pixels).
uint32_t sumPixels(const Image* src);

// sumH: total of the n bytes from data on, n = width * height as a wrapping signed 32-bit product;
// 0 when n is 0 or negative. sumV: the same bytes walked column by column; 0 when width or height
// is 0 or negative. Both totals wrap modulo 2^32 and agree for positive sizes.
uint32_t sumH(const uint8_t* data, int32_t width, int32_t height);
uint32_t sumV(const uint8_t* data, int32_t width, int32_t height);

// Integral image: dest(y, x) = sum of src over rows 0..y and columns 0..x, in 32-bit arithmetic
// (exact while 255 * w * h < 2^31). dest must hold at least src's w * h elements (not checked).
void integrate(const Image* src, Image32* dest);

// Block sums of a x b blocks taken from an integral image by the four-corner rule; dest's w and h
// give the grid and every cell is written. integral's w is the row stride, and it must cover the
// grid's rows and columns (not checked). With a or b of 0 every block is empty and its cell is 0.
// Wrapping 32-bit arithmetic, so a block sum below 2^31 is exact even where the integral wrapped.
void blockSumsInteg(const Image32* integral, Image32* dest, uint64_t a, uint64_t b);

// As blockSumsInteg, with the integral values read as unsigned bytes from an 8-bit image.
void blockSumsInteg2(const Image* integral, Image32* dest, uint64_t a, uint64_t b);

// ---- conversions -------------------------------------------------------------------------------

// Truncation toward zero as the x86-64 conversion does it: NaN and values outside the signed 32-bit
// range give INT32_MIN, without undefined behaviour.
int32_t truncateToInt32(double v);

// Copies src's w * h pixels, row by row, into dest's buffer from its first element; dest's size is
// not read and its buffer must hold at least that many bytes.
void onlyCopy(const Image* src, Image* dest);

// 1 when both images have the same w, h and pixels (or are the same image), else 0.
int32_t areEqual(const Image* srcA, const Image* srcB);

// dest[i] = srcA[i]² + srcB[i]² (0 to 130,050) for the w * h elements of srcA, the count taken as
// a signed 32-bit product of the low 32 bits of w and h; nothing when it is 0 or negative.
void addSquares(const Image* srcA, const Image* srcB, Image32* dest);

// Element-wise conversions over w * h elements; source and destination must hold the same number
// of elements (checked; a mismatch aborts), their shapes may differ. convI32toU8 keeps the low 8
// bits (256 -> 0, 300 -> 44, -1 -> 255) without clamping. imageSqrt gives NaN for negatives.
void convU8toI32(const Image* src, Image32* dest);
void convI32toU8(const Image32* src, Image* dest);
void imageSqrt(const ImageDouble* src, ImageDouble* dest);

// dest[i] = srcA[i] / srcB[i] in double (x / 0 is an infinity of x's sign, 0 / 0 NaN), with the
// element count of addSquares.
void divide(const Image32* srcA, const Image32* srcB, ImageDouble* dest);

// Debug dumps on standard output: (lastRow - firstRow + 1) lines of (lastCol - firstCol + 1)
// values each, taken from consecutive elements of the buffer from its first element on, whatever
// the image's width. printRange prints "%03i " per value, printRange32 "%i  "; every line ends in
// a newline. Once all w * h elements are printed the remaining lines stay empty, so nothing is
// read past the buffer. No lines when firstRow > lastRow; empty lines when firstCol > lastCol.
void printRange(const Image* src, int32_t firstCol, int32_t lastCol, int32_t firstRow, int32_t lastRow);
void printRange32(const Image32* src, int32_t firstCol, int32_t lastCol, int32_t firstRow, int32_t lastRow);

// Run counters along rows: a run is a stretch of consecutive elements of one row strictly above
// threshold; runs end at the end of their row. tempCountSeqsH returns the number of runs whose
// length is at least minRunLength (every run when minRunLength <= 1); tempCountSeqsH2 returns the
// number of runs of any length. 0 for an image with no elements.
int32_t tempCountSeqsH(const Image32* src, int32_t threshold, int32_t minRunLength);
int32_t tempCountSeqsH2(const Image32* src, int32_t threshold);

