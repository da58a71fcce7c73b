// Block and frame statistics and the temporal differences; the hot loops go through the kernel table.
#include <algorithm>
#include <vector>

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

FrameDifferences frameDifferences(const Image* current, const Image* previous, Scratch* scratch) {
    const uint64_t w = current->w;
    const uint64_t h = current->h;
    FrameDifferences out{scratch->image32Raw(w / 8, h / 8), 0};
    const auto blockDiffs8 = dsp().blockDiffs8;
    uint32_t* sads = reinterpret_cast<uint32_t*>(out.blockSads.data);
    for (uint64_t y = 0; y < h; y += 8) {
        const uint64_t rows = std::min<uint64_t>(8, h - y);
        const uint64_t blocks = rows == 8 ? w / 8 : 0;
        blockDiffs8(current->data + y * w, previous->data + y * w, w, rows, blocks, sads + (y / 8) * (w / 8),
                    &out.squares);
    }
    return out;
}

BlockStats blockStats8(const Image* frame, Scratch* scratch) {
    const uint64_t blocksX = static_cast<uint32_t>(frame->w) / STATS_BLOCK;
    const uint64_t blocksY = static_cast<uint32_t>(frame->h) / STATS_BLOCK;
    BlockStats stats{scratch->image32(blocksX, blocksY), scratch->image32(blocksX, blocksY)};
    calculateStdDevs(frame, &stats.sums, &stats.squareSums, nullptr, STATS_BLOCK, STATS_BLOCK);
    return stats;
}

bool frameEnergies(const Image* frame, FrameEnergies* out) {
    const uint64_t w = frame->w;
    const uint64_t h = frame->h;
    if (w < 3 || h < 3 || w >= (uint64_t{1} << 31) || h >= (uint64_t{1} << 31) || w * h >= (uint64_t{1} << 31)) {
        return false;
    }
    // Rows 1 to h - 2 in bands, each band's totals added in row order.
    constexpr uint64_t BAND = 64;
    thread_local std::vector<int16_t> work;
    work.resize(6 * w);
    uint64_t energies[3 * BAND];
    double sobel = 0.0;
    int64_t roberts = 0;
    int64_t steps = 0;
    for (uint64_t r = 1; r + 1 < h; r += BAND) {
        const uint64_t rows = std::min(BAND, h - 1 - r);
        dsp().rowEnergiesRows(frame->data + (r - 1) * w, w, w, rows, energies, work.data());
        for (uint64_t i = 0; i < rows; i++) {
            sobel += static_cast<double>(energies[3 * i]);
            roberts += static_cast<int64_t>(energies[3 * i + 1]);
            steps += static_cast<int64_t>(energies[3 * i + 2]);
        }
    }
    // The last row has no row below: no Sobel terms.
    const uint8_t* last = frame->data + (h - 1) * w;
    roberts += static_cast<int64_t>(dsp().robertsRowEnergy(last - w, last, w));
    steps += static_cast<int64_t>(dsp().squaredStepSum(last, w));
    *out = FrameEnergies{sobel, roberts, steps};
    return true;
}
