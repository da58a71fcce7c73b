#include "indicators/flickering.h"
#include "indicators/list.h"

#include <cstring>

#include "tools/dsp.h"

// Calls in one measuring period.
constexpr int32_t framePeriod = 8;
// Mean absolute block difference from which a still block starts changing.
constexpr double FLICKER_THRESHOLD = 0.0111;
// Share of blocks, those with the most state changes, that the measure averages.
constexpr double FLICKER_FRACTION = 0.03;

int compareElements(const void* a, const void* b) {
    return static_cast<int>(*static_cast<const uint8_t*>(b)) - static_cast<int>(*static_cast<const uint8_t*>(a));
}

void flickerBlockMeans(const Image* current, const Image* previous, ImageDouble* values, int32_t bs) {
    dsp().blockAbsDiffs(current, previous, values, bs);
    // Mean per pixel; the block area is a 32-bit product (wraps like its unsigned counterpart).
    const int32_t area = static_cast<int32_t>(static_cast<uint32_t>(bs) * static_cast<uint32_t>(bs));
    const double divisor = static_cast<double>(area);
    const uint64_t n = values->w * values->h;
    if (area > 0 && (area & (area - 1)) == 0) {
        // Dividing by a power of two gives the same bits as multiplying by its exact reciprocal,
        // which is much cheaper (8x8 blocks: 1/64).
        const double inverse = 1.0 / divisor;
        for (uint64_t k = 0; k < n; k++) {
            values->data[k] *= inverse;
        }
        return;
    }
    for (uint64_t k = 0; k < n; k++) {
        values->data[k] /= divisor;
    }
}

void flickerStepStates(const ImageDouble* values, Image* counts, Image* states, double threshold) {
    const uint64_t n = counts->w * counts->h;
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

void calculateFlickering(const Image* current, const Image* previous, Image* counts, Image* states, ImageDouble* values,
                         int32_t bs, double threshold) {
    // The grid is counts'; the means are taken over it.
    ImageDouble grid = makeImageDouble(counts->w, counts->h, values->data);
    flickerBlockMeans(current, previous, &grid, bs);
    flickerStepStates(values, counts, states, threshold);
}

double flickerPeriodStep(FlickerState* state, const ImageDouble* means) {
    flickerStepStates(means, &state->counts, &state->states, FLICKER_THRESHOLD);
    state->frameCount++;
    if (state->frameCount != framePeriod) {
        return -1.0;
    }

    // Block count from the low 32 bits of the grid size.
    const uint32_t n = static_cast<uint32_t>(state->counts.w) * static_cast<uint32_t>(state->counts.h);
    const uint32_t k = static_cast<uint32_t>(static_cast<double>(n) * FLICKER_FRACTION);
    // The k largest counts, taken from a histogram of the counts: the same total as the first k of
    // the counts sorted from the largest down.
    uint32_t histogram[256] = {};
    for (uint32_t i = 0; i < n; i++) {
        histogram[state->counts.data[i]]++;
    }
    int64_t sum = 0;
    uint32_t taken = 0;
    for (int32_t level = 255; level >= 0 && taken < k; level--) {
        const uint32_t use = histogram[level] < k - taken ? histogram[level] : k - taken;
        sum += static_cast<int64_t>(use) * level;
        taken += use;
    }
    const double result = static_cast<double>(sum) / static_cast<double>(k * static_cast<uint32_t>(framePeriod));

    state->frameCount = 0;
    if (n > 0) {
        std::memset(state->counts.data, 0, n);
        std::memset(state->states.data, 0, n);
    }
    return result;
}

double flickering(const Image* current, const Image* previous, FlickerState* state) {
    ImageDouble means = callocImageDouble(state->counts.w, state->counts.h);
    ImageDoubleGuard meansGuard(&means);
    flickerBlockMeans(current, previous, &means, BLOCKSIZE);
    return flickerPeriodStep(state, &means);
}

// ---- as an indicator: the block means per frame, the period in frame order

namespace {

struct OwnedFlickerState {
    FlickerState state;
    ~OwnedFlickerState() {
        freeImage(&state.counts);
        freeImage(&state.states);
    }
};

}  // namespace

uint64_t flickerCarryBytes(const RunParams& run) { return (run.width / BLOCKSIZE) * (run.height / BLOCKSIZE) * sizeof(double); }

Measured measureFlickering(const FrameInput& in) {
    if (in.previous == nullptr) {
        return Measured::of(0.0);
    }
    ImageDouble means = makeImageDouble(in.frame->w / BLOCKSIZE, in.frame->h / BLOCKSIZE, static_cast<double*>(in.carry));
    const uint64_t n = means.w * means.h;
    if (in.differences != nullptr) {
        // The shared block sums are what flickerBlockMeans adds to the zeroed cells; a mean is the
        // sum times 1/64, as there.
        static_assert(BLOCKSIZE == 8);
        for (uint64_t k = 0; k < n; k++) {
            means.data[k] = static_cast<double>(static_cast<uint32_t>(in.differences->blockSads.data[k])) * (1.0 / 64.0);
        }
        return Measured::of(0.0);
    }
    // A frame with no whole 8x8 block has no means; memset may not be handed the null buffer.
    if (n > 0) {
        std::memset(means.data, 0, n * sizeof(double));
    }
    flickerBlockMeans(in.frame, in.previous, &means, BLOCKSIZE);
    return Measured::of(0.0);
}

void* makeFlickerState(const RunParams& run) {
    auto* owned = new OwnedFlickerState;
    owned->state.counts = callocImage(run.width / BLOCKSIZE, run.height / BLOCKSIZE);
    owned->state.states = callocImage(run.width / BLOCKSIZE, run.height / BLOCKSIZE);
    return owned;
}

void freeFlickerState(void* state) { delete static_cast<OwnedFlickerState*>(state); }

// 0 on the first frame of the run, which has nothing to compare with and leaves the period alone.
double orderedFlickering(void* state, const OrderedInput& in, const RunParams& run) {
    if (in.first) {
        return 0.0;
    }
    auto* owned = static_cast<OwnedFlickerState*>(state);
    const ImageDouble means = makeImageDouble(run.width / BLOCKSIZE, run.height / BLOCKSIZE,
                                              static_cast<double*>(const_cast<void*>(in.carry)));
    return flickerPeriodStep(&owned->state, &means);
}

extern const Indicator FLICKERING_INDICATOR = {
    .name = "flickering",
    .jsonName = "flickering",
    .kind = ValueKind::Real,
    .consoleHeader = "Flickering:\n",
    .logHeader = "Flickering:\n",
    .consoleFormat = "%-5.5f\n",
    .logFormat = "%-5.5f\n",
    .measure = measureFlickering,
    .carryBytes = flickerCarryBytes,
    .makeState = makeFlickerState,
    .freeState = freeFlickerState,
    .ordered = orderedFlickering,
    .guide =
        {
            .title = "Flickering",
            .unit = "state changes per frame of the busiest 3% of 8x8 blocks, every 8th frame (-1 between)",
            .axis = "changes",
            .worse = "higher",
            .clean = "0.13 [0.12 – 0.42]",
            .impaired = "MPEG-2 q 16 / 31: 0.72 / 0.80; x264 CRF 43: 0.67; frozen after MPEG-2: 0.59",
            .blind = "brightness flicker (0.16 under ±15 levels: use the flicker detector), blur, noise",
        },
};
