#include "flickering.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "main.h"

// Calls in one measuring period.
constexpr int32_t framePeriod = 8;
// Mean absolute block difference from which a still block starts changing.
constexpr double FLICKER_THRESHOLD = 0.0111;
// Share of blocks, those with the most state changes, that the measure averages.
constexpr double FLICKER_FRACTION = 0.03;

namespace {

// Calls made in the current period. Main thread only.
int32_t frameCount = 0;

}  // namespace

void calculateFlickering(const Image* current, const Image* previous, Image* counts, Image* states, ImageDouble* values,
                         int32_t bs, double threshold) {
    const uint64_t cw = counts->w;
    const uint64_t ch = counts->h;
    const uint64_t n = cw * ch;
    const uint64_t side = bs > 0 ? static_cast<uint64_t>(bs) : 0;
    const uint64_t stride = current->w;

    // Sum of absolute differences per block, one pixel row at a time. Each block row's sum is exact
    // in integers and added to the block value as a whole: the values start at 0 and every partial
    // sum is an integer far below 2^53, so this equals adding the differences one by one.
    for (uint64_t by = 0; by < ch; by++) {
        double* cells = values->data + by * cw;
        for (uint64_t py = 0; py < side; py++) {
            const uint64_t offset = (by * side + py) * stride;
            const uint8_t* cur = current->data + offset;
            const uint8_t* prev = previous->data + offset;
            uint64_t bx = 0;
#if defined(__SSE2__)
            if (side == 8) {
                // Two 8-pixel block rows per 16-byte load.
                for (; bx + 2 <= cw; bx += 2) {
                    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + bx * 8));
                    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + bx * 8));
                    uint64_t sad[2];
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(sad), _mm_sad_epu8(c, p));
                    cells[bx] += static_cast<double>(sad[0]);
                    cells[bx + 1] += static_cast<double>(sad[1]);
                }
            }
#endif
            for (; bx < cw; bx++) {
                const uint8_t* c = cur + bx * side;
                const uint8_t* p = prev + bx * side;
                uint64_t sad = 0;
                for (uint64_t px = 0; px < side; px++) {
                    const int32_t d = static_cast<int32_t>(c[px]) - static_cast<int32_t>(p[px]);
                    sad += static_cast<uint64_t>(d < 0 ? -d : d);
                }
                cells[bx] += static_cast<double>(sad);
            }
        }
    }

    // Mean per pixel; the block area is a 32-bit product (wraps like its unsigned counterpart).
    const int32_t area = static_cast<int32_t>(static_cast<uint32_t>(bs) * static_cast<uint32_t>(bs));
    const double divisor = static_cast<double>(area);
    for (uint64_t k = 0; k < n; k++) {
        values->data[k] /= divisor;
    }

    // A still block starts changing at a mean of threshold or more; a changing block is still
    // again only when it is identical in both frames. A NaN mean changes nothing.
    for (uint64_t k = 0; k < n; k++) {
        const double v = values->data[k];
        if (v >= threshold && states->data[k] == 0) {
            states->data[k] = 1;
            counts->data[k] = static_cast<uint8_t>(counts->data[k] + 1);
        } else if (v == 0.0 && states->data[k] == 1) {
            states->data[k] = 0;
            counts->data[k] = static_cast<uint8_t>(counts->data[k] + 1);
        }
    }
}

int compareElements(const void* a, const void* b) {
    return static_cast<int>(*static_cast<const uint8_t*>(b)) - static_cast<int>(*static_cast<const uint8_t*>(a));
}

// Steps the 8x8 block states against the previous frame. Every framePeriod-th call returns the
// mean changes per call of the 3% of blocks that changed most (0 / 0, a NaN, when 3% of the
// blocks is less than one block) and starts a new period with all blocks still and uncounted;
// the other calls return -1.0.
double flickering(const Image* current, const Image* previous, Image* counts, Image* states) {
    ImageDouble values = callocImageDouble(current->w / BLOCKSIZE, current->h / BLOCKSIZE);
    calculateFlickering(current, previous, counts, states, &values, BLOCKSIZE, FLICKER_THRESHOLD);
    freeImageDouble(&values);

    frameCount++;
    if (frameCount != framePeriod) {
        return -1.0;
    }

    // Block count from the low 32 bits of the grid size.
    const uint32_t n = static_cast<uint32_t>(counts->w) * static_cast<uint32_t>(counts->h);
    const uint32_t k = static_cast<uint32_t>(static_cast<double>(n) * FLICKER_FRACTION);
    if (n > 0) {
        std::qsort(counts->data, n, 1, compareElements);
    }
    int64_t sum = 0;
    for (uint32_t i = 0; i < k; i++) {
        sum += counts->data[i];
    }
    const double result = static_cast<double>(sum) / static_cast<double>(k * static_cast<uint32_t>(framePeriod));

    frameCount = 0;
    if (n > 0) {
        std::memset(counts->data, 0, n);
        std::memset(states->data, 0, n);
    }
    return result;
}
