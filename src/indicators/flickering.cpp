#include "indicators/flickering.h"

#include <cstdlib>
#include <cstring>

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
