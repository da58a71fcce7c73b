// Neighbour differences and edge operators.
#include <cmath>

#include "tools/definitions.h"
#include "tools/dsp.h"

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
        sum += static_cast<double>(dsp().sobelRowEnergy(up, mid, down, w));
    }
    return std::sqrt(sum);
}

double spatialActPlain(const Image* src) {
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
