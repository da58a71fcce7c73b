// Kernel filtering, block deviations of filtered values and run counting.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/definitions.h"
#include "tools/dsp.h"

// ---- runs --------------------------------------------------------------------------------------

namespace {

// The integer k0 with v > k0 exactly when double(v) > threshold, for every 32-bit v: floor of a finite
// threshold, clamped just outside the 32-bit range; a NaN threshold is never exceeded. Comparing
// integers saves a conversion per element.
int64_t exceededAbove(double threshold) {
    constexpr double LOW = -2147483649.0;
    constexpr double HIGH = 2147483647.0;
    if (threshold != threshold || threshold >= HIGH) {
        return static_cast<int64_t>(HIGH);
    }
    return threshold < LOW ? static_cast<int64_t>(LOW) : static_cast<int64_t>(std::floor(threshold));
}

}  // namespace

int32_t countSeqsH(const Image32* src, Image32* counts, uint64_t a, uint64_t n, int32_t L, double threshold) {
    const int64_t above = exceededAbove(threshold);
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
                    if (segment[i] > above) {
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
    const int64_t above = exceededAbove(threshold);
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
                    if (segment[i] > above) {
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
    const bool threeByThree = kw == 3 && kh == 3;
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
            if (threeByThree) {
                // Columns x0 + 1 up to the block's last inner column, and never past column w - 2.
                const uint64_t end = bw >= 3 ? std::min(x0 + bw - 1, w - 1) : 0;
                if (end > x0 + 1) {
                    const uint8_t* mid = src->data + y * w + x0 + 1;
                    dsp().kernelRow3x3(mid - w, mid, mid + w, kernel->data, out + x0 + 1, end - (x0 + 1));
                }
                continue;
            }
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
