// spatialAct as a plain loop: one double addition per interior sample.
#include <cmath>

#include "reference/reference.h"

// Returns the square root of the summed squared Sobel responses over the interior samples; it is
// not divided by their number, and a frame without interior samples gives 0.
double spatialActReference(const Image* src) {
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
            // Each gradient is at most 4 * 255 = 1020 in size, so the sum of squares, at most
            // 2080800, fits in 32 bits before the conversion.
            sum += static_cast<double>(gx * gx + gy * gy);
        }
    }
    return std::sqrt(sum);
}
