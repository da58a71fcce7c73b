#include "indicators/blur.h"
#include "indicators/list.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tools/dsp.h"

// Edge pixels have a squared horizontal step above this many times the frame's mean.
constexpr double EDGE_THRESHOLD_FACTOR = 16.0;

// Largest squared step between two 8-bit samples.
constexpr int32_t MAX_SQUARED_STEP = 255 * 255;

namespace {

struct EdgeTotals {
    uint32_t edges;   // E: edge pixels found
    uint32_t widths;  // L: sum of their left and right widths
};

// Number of set bits from bit p upwards before the first clear one; the mask has `words` words.
uint32_t onesUpFrom(const uint8_t* mask, uint64_t p, uint64_t words) {
    uint64_t i = p / 64;
    const uint32_t first = static_cast<uint32_t>(std::countr_one(maskWord(mask, i) >> (p % 64)));
    uint32_t count = first;
    if (first == 64 - p % 64) {
        for (i++; i < words; i++) {
            const uint32_t ones = static_cast<uint32_t>(std::countr_one(maskWord(mask, i)));
            count += ones;
            if (ones < 64) {
                break;
            }
        }
    }
    return count;
}

// Number of set bits from bit p downwards before the first clear one.
uint32_t onesDownFrom(const uint8_t* mask, uint64_t p) {
    uint64_t i = p / 64;
    const uint32_t first = static_cast<uint32_t>(std::countl_one(maskWord(mask, i) << (63 - p % 64)));
    uint32_t count = first;
    if (first == p % 64 + 1) {
        while (i > 0) {
            i--;
            const uint32_t ones = static_cast<uint32_t>(std::countl_one(maskWord(mask, i)));
            count += ones;
            if (ones < 64) {
                break;
            }
        }
    }
    return count;
}

// onesUpFrom(mask, c + 1, words) + onesDownFrom(mask, c), for c below 64 * words, from the eight
// mask bytes around c where both runs end within them: c is bit 24 to 31 of that window, so runs of
// up to 31 bits above and 24 below are counted there; longer ones and columns near either end of the
// mask are counted word by word.
uint32_t runsBeside(const uint8_t* mask, uint64_t c, uint64_t words) {
    const uint64_t first = c / 8;
    if (first >= 3 && first + 5 <= 8 * words) {
        uint64_t window;
        std::memcpy(&window, mask + first - 3, 8);
        if constexpr (std::endian::native == std::endian::big) {
            window = __builtin_bswap64(window);
        }
        const uint64_t at = 24 + c % 8;
        const uint32_t up = static_cast<uint32_t>(std::countr_one(window >> (at + 1)));
        const uint32_t down = static_cast<uint32_t>(std::countl_one(window << (63 - at)));
        if (up < 63 - at && down <= at) {
            return up + down;
        }
    }
    return onesUpFrom(mask, c + 1, words) + onesDownFrom(mask, c);
}

// The largest k with k * k <= f, for f from 0 to MAX_SQUARED_STEP - 1.
uint8_t integerSqrt(int32_t f) {
    int32_t k = 0;
    while ((k + 1) * (k + 1) <= f) {
        k++;
    }
    return static_cast<uint8_t>(k);
}

// Scans the interior pixels (rows and columns 1 to size - 2) for edge pixels and adds up their widths.
// |gx| is kept for three rows at a time (above, current, below); the tests on g2 are the same tests
// on |gx|, its square root. A kernel marks the columns that pass the strength and local-maximum
// tests, and only those are visited; another marks the row's rising and falling steps, on which an
// edge's width is two runs of set bits. The counters are 32-bit and wrap like the signed counters
// they stand for.
//
// The run threshold of a pixel is 2^-10 of its 16x16 block's deviation, or 0 outside whole blocks.
// Such a deviation is the root of (q - s² / 256) / 255 for the block's sum s and square sum q of
// 8-bit samples: no cell wraps, s² / 256 and the difference are exact and not negative, so it lies
// from 0 to 128 and the threshold below 1. An integer step exceeds such a threshold exactly when it
// exceeds 0, so the steps are compared with 0 and the deviations need not be computed.
EdgeTotals scanEdges(const Image* frame, uint64_t w, uint64_t h, uint64_t limit, double T, Scratch* scratch) {
    EdgeTotals totals{0, 0};
    // g2 is at most MAX_SQUARED_STEP and T is never negative: with T at or above the largest step,
    // or NaN, no pixel passes the strength test.
    if (h < 3 || w < 3 || !(T < static_cast<double>(MAX_SQUARED_STEP))) {
        return totals;
    }
    // For an integer g2, g2 > T exactly when g2 > floor(T), and g2 = a * a > floor(T) exactly when
    // a > floorStep: the candidates pass the strength test already.
    const int32_t floorT = static_cast<int32_t>(T);
    const uint8_t floorStep = integerSqrt(floorT);
    const uint64_t stride = frame->w;
    // The masks are read 64 columns at a time.
    const uint64_t words = (w + 63) / 64;
    Image buffers = scratch->image(w, 3);
    // Candidates, then the rising and falling steps of the row; zero-filled, so the bytes past each
    // mask's (w + 7) / 8 stay 0.
    Image masks = scratch->image(words * 8, 3);
    uint8_t* mask = masks.data;
    uint8_t* rising = mask + words * 8;
    uint8_t* falling = rising + words * 8;
    uint8_t* up = buffers.data;
    uint8_t* row = up + w;
    uint8_t* down = row + w;
    // Rows of |gx|, the square root of g2.
    const auto absSteps = dsp().absSteps;
    absSteps(frame->data, 0, w, up);  // row 0 of g2 is 0
    absSteps(frame->data + stride, columnsWithin(1, w, limit), w, row);
    const auto edgeCandidatesAndSteps = dsp().edgeCandidatesAndSteps;
    for (uint64_t r = 1; r + 1 < h; r++) {
        absSteps(frame->data + (r + 1) * stride, columnsWithin(r + 1, w, limit), w, down);
        const uint8_t* px = frame->data + r * stride;
        const uint8_t* above = px - stride;
        edgeCandidatesAndSteps(up, row, down, px, above, w, floorStep, mask, rising, falling);
        // Chosen by index, not by a branch: which way an edge goes is as good as random.
        const uint8_t* const directions[2] = {rising, falling};
        for (uint64_t word = 0; word < words; word++) {
            for (uint64_t bits = maskWord(mask, word); bits != 0; bits &= bits - 1) {
                const uint64_t c = 64 * word + static_cast<uint64_t>(std::countr_zero(bits));
                const int32_t dx = px[c] - px[c - 1];
                const bool falls = (dx < 0) | (px[c + 1] - px[c] < 0);
                totals.edges++;
                // Steps in the edge's direction, rightwards from c + 1 up to column w - 2 and
                // leftwards from c down to column 2: the runs of set bits beside c in the row's mask
                // of steps in that direction, which holds columns 2 to w - 2 only.
                const uint8_t* runs = directions[falls];
                totals.widths += runsBeside(runs, c, words);
            }
        }
        uint8_t* oldest = up;
        up = row;
        row = down;
        down = oldest;
    }
    return totals;
}

}  // namespace

double blur(const Image* frame, Scratch* scratch, const FrameEnergies* energies) {
    // Low 32 bits of the frame size.
    const uint32_t w = static_cast<uint32_t>(frame->w);
    const uint32_t h = static_cast<uint32_t>(frame->h);
    // gx and gy are taken at the low 32 bits of the size: a frame of 2^32 or more columns or rows
    // stops at gradient's size check instead. The probe has no buffer and is never written.
    if (frame->w != w || frame->h != h) {
        Image32 probe = makeImage32(w, h, nullptr);
        gradient(frame, &probe, &probe);
    }
    Scratch own;
    Scratch& memory = scratch != nullptr ? *scratch : own;

    // g2 = gx² over the first w * h elements in storage order, the count a 32-bit product; row 0
    // and column 0 are 0.
    const uint32_t count = w * h;
    int64_t total = 0;
    if (energies != nullptr) {
        total = energies->steps;
    } else {
        for (uint64_t r = 1; r < h; r++) {
            total += static_cast<int64_t>(dsp().squaredStepSum(frame->data + r * frame->w, columnsWithin(r, w, count)));
        }
    }

    // 16 times the mean of g2 over the whole frame, its zero row 0 and column 0 included.
    const double G = static_cast<double>(total);
    const double T = (G / (static_cast<double>(h) * static_cast<double>(w))) * EDGE_THRESHOLD_FACTOR;

    const EdgeTotals totals = scanEdges(frame, w, h, count, T, &memory);
    const int32_t E = static_cast<int32_t>(totals.edges);
    const int32_t L = static_cast<int32_t>(totals.widths);
    const double value = L != 0 ? static_cast<double>(L) / static_cast<double>(E) : 0.0;

    return value;
}

double blurToMOS(double x) {
    const double y = -1.5 * x + 2.87;
    const double e = std::exp(y);
    const double q = e / (e + 1.0);
    const double m = std::pow(q, 0.14) * 5.0;
    // Also 0 when m is NaN (exp overflowing to inf / inf).
    return m > 0 ? m : 0.0;
}

namespace {


EdgeTotals scanEdgesPlain(const Image32* gx, const Image32* gy, const Image32* g2, const ImageDouble* devs, double T) {
    const uint64_t w = g2->w;
    const uint64_t h = g2->h;
    EdgeTotals totals{0, 0};
    for (uint64_t r = 1; r + 1 < h; r++) {
        const int32_t* up = g2->data + (r - 1) * w;
        const int32_t* row = up + w;
        const int32_t* down = row + w;
        const int32_t* dx = gx->data + r * w;
        const int32_t* dy = gy->data + r * w;
        const double* devRow = r / BLUR_BLOCKSIZE < devs->h ? devs->data + (r / BLUR_BLOCKSIZE) * devs->w : nullptr;
        for (uint64_t c = 1; c + 1 < w; c++) {
            const int32_t V = row[c];
            if (!(static_cast<double>(V) > T)) {
                continue;
            }
            const bool horizontalMax = V > row[c + 1] && V >= row[c - 1] && std::abs(dx[c]) >= std::abs(dy[c]);
            const bool verticalMax = V >= up[c] && V > down[c];
            if (!horizontalMax && !verticalMax) {
                continue;
            }
            const uint64_t block = c / BLUR_BLOCKSIZE;
            // 2^-10 of the block's deviation; 0 outside whole blocks.
            const double t = devRow != nullptr && block < devs->w ? devRow[block] * 0.0009765625 : 0.0;
            const int32_t s = (dx[c] < 0 || dx[c + 1] < 0) ? -1 : 1;
            totals.edges++;
            uint32_t width = 0;
            for (uint64_t q = c + 1; q + 1 < w && static_cast<double>(s * dx[q]) > t; q++) {
                width++;
            }
            for (uint64_t q = c; q >= 2 && static_cast<double>(s * dx[q]) > t; q--) {
                width++;
            }
            totals.widths += width;
        }
    }
    return totals;
}

}  // namespace

// The straightforward blur: full-frame gx, gy and g2 images and one plain scan, the definition the
// row-by-row version above is compared against.
double blurPlain(const Image* frame) {
    const uint32_t w = static_cast<uint32_t>(frame->w);
    const uint32_t h = static_cast<uint32_t>(frame->h);
    const uint32_t blocksX = w / BLUR_BLOCKSIZE;
    const uint32_t blocksY = h / BLUR_BLOCKSIZE;

    ImageDouble devs = callocImageDouble(blocksX, blocksY);
    Image32 sums = callocImage32(blocksX, blocksY);
    Image32 squareSums = callocImage32(blocksX, blocksY);
    calculateStdDevs(frame, &sums, &squareSums, &devs, BLUR_BLOCKSIZE, BLUR_BLOCKSIZE);

    Image32 gx = callocImage32(w, h);
    Image32 gy = callocImage32(w, h);
    Image32 g2 = callocImage32(w, h);
    gradient(frame, &gx, &gy);

    const uint32_t count = w * h;  // 32-bit product
    for (uint32_t i = 0; i < count; i++) {
        g2.data[i] = gx.data[i] * gx.data[i];
    }

    const double G = static_cast<double>(sumPixels32(&g2));
    // 16 times the mean of g2, its zero row 0 and column 0 included.
    const double T = (G / (static_cast<double>(h) * static_cast<double>(w))) * 16.0;

    const EdgeTotals totals = scanEdgesPlain(&gx, &gy, &g2, &devs, T);
    const int32_t E = static_cast<int32_t>(totals.edges);
    const int32_t L = static_cast<int32_t>(totals.widths);
    const double value = L != 0 ? static_cast<double>(L) / static_cast<double>(E) : 0.0;

    freeImage32(&g2);
    freeImage32(&gx);
    freeImage32(&gy);
    freeImage32(&sums);
    freeImage32(&squareSums);
    freeImageDouble(&devs);
    return value;
}

Measured measureBlur(const FrameInput& in) { return Measured::of(blur(in.frame, in.scratch, in.energies)); }

extern const Indicator BLUR_INDICATOR = {
    .name = "blur",
    .jsonName = "blur",
    .kind = ValueKind::Real,
    .consoleHeader = "Blur: \t\t",
    .logHeader = "Blur: \t",
    .consoleFormat = "%-7.3f \t",
    .logFormat = "%-5.3f \t",
    .measure = measureBlur,
    .carryBytes = nullptr,
    .makeState = nullptr,
    .freeState = nullptr,
    .ordered = nullptr,
    .guide =
        {
            .title = "Blur",
            .unit = "pixels (mean width of horizontal edges)",
            .axis = "px",
            .worse = "higher",
            .clean = "3.7 [2.4 – 6.2]; real coded footage 5.8 [3.2 – 10.3]",
            .impaired = "blur σ 1 / 2 / 4: 7.0 / 10.7 / 18.3; x264 CRF 43: 5.7 [3.2 – 8.9]; added noise lowers it; black: 0",
            .blind = "blocking at moderate rates, interlacing, freezes",
        },
};
