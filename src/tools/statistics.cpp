// Block and frame statistics and the temporal differences; the hot loops go through the kernel table.
#include "tools/definitions.h"
#include "tools/dsp.h"

int64_t sumPixels32(const Image32* src) {
    const uint64_t n = src->w * src->h;
    int64_t total = 0;
    for (uint64_t i = 0; i < n; i++) {
        total += static_cast<int64_t>(src->data[i]);
    }
    return total;
}

void blockSums(const Image* src, Image32* sums, uint64_t a, uint64_t n) { dsp().blockSums(src, sums, a, n); }

int64_t sumAndSquareSum(const Image* src, int64_t* sum, int64_t* squareSum) {
    return dsp().sumAndSquareSum(src, sum, squareSum);
}

void calculateStdDevs(const Image* src, Image32* sums, Image32* squareSums, ImageDouble* devs, uint64_t a,
                      uint64_t n) {
    dsp().calculateStdDevs(src, sums, squareSums, devs, a, n);
}

double temporalAct(const Image* a, const Image* b) { return dsp().temporalAct(a, b); }
