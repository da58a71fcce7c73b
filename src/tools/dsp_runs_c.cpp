// Plain versions of block loss's run kernels, of blackout's minimum and maximum, of exposure's search
// for the sums it keeps and of slice's repeat counts: the readable definition of each result.
#include "tools/dsp.h"

namespace {

// (up[v - 1] - row[v])² + (up[v] - row[v - 1])².
inline int32_t crossMagnitude(const uint8_t* up, const uint8_t* row, uint64_t v) {
    // The bytes promote to int, so the differences keep their sign, and the sum is at most 2 *
    // 255² = 130050.
    const int32_t a = up[v - 1] - row[v];
    const int32_t b = up[v] - row[v - 1];
    return a * a + b * b;
}

}  // namespace

void robertsAboveMask_c(const uint8_t* up, const uint8_t* row, uint64_t n, int32_t above, uint8_t* mask) {
    for (uint64_t i = 0; i < (n + 7) / 8; i++) {
        mask[i] = 0;
    }
    // Column 0 has no left neighbour, so its bit stays 0. Column 10 sets bit 2 of mask[1].
    for (uint64_t x = 1; x < n; x++) {
        if (crossMagnitude(up, row, x) > above) {
            mask[x / 8] = static_cast<uint8_t>(mask[x / 8] | (1u << (x % 8)));
        }
    }
}

// The counters carry each boundary column's current run from one call to the next, so rows must be
// passed in order.
void crossRunsDown_c(const uint8_t* up, const uint8_t* row, uint64_t cols, int32_t above, uint32_t L,
                     uint32_t* counters, uint32_t* hits) {
    for (uint64_t x = 1; x < cols; x++) {
        if (crossMagnitude(up, row, 16 * x) > above) {
            counters[x]++;
            // Equality counts a run once, as it reaches L: with L = 3, a run of 5 rows adds one
            // hit.
            if (counters[x] == L) {
                hits[x]++;
            }
        } else {
            counters[x] = 0;
        }
    }
}

// Needs n of at least 1, since values[0] is read first.
void minMax32_c(const int32_t* values, uint64_t n, int32_t* lo, int32_t* hi) {
    int32_t least = values[0];
    int32_t greatest = values[0];
    for (uint64_t i = 1; i < n; i++) {
        least = values[i] < least ? values[i] : least;
        greatest = values[i] > greatest ? values[i] : greatest;
    }
    *lo = least;
    *hi = greatest;
}

void repeatCounts16_c(const uint8_t* row, const uint8_t* down, uint64_t w, uint64_t rows, uint64_t* counts) {
    for (uint64_t r = 0; r < rows; r++) {
        const uint8_t* p = row + r * w;
        // Written as a sum because w - 16 would wrap for rows narrower than 16.
        for (uint64_t x = 0; x + 16 < w; x++) {
            counts[0] += static_cast<uint64_t>(p[x] == p[x + 16]);
        }
        if (down != nullptr) {
            const uint8_t* d = down + r * w;
            for (uint64_t x = 0; x < w; x++) {
                counts[1] += static_cast<uint64_t>(p[x] == d[x]);
            }
        }
    }
}

// Both bounds count as outside. Returning n for no match lets the AVX2 version add its own offset
// to a tail's result.
uint64_t firstOutside32_c(const int32_t* values, uint64_t n, int32_t lo, int32_t hi) {
    for (uint64_t i = 0; i < n; i++) {
        if (values[i] <= lo || values[i] >= hi) {
            return i;
        }
    }
    return n;
}
