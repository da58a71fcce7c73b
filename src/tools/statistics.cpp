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

namespace {

// Frame rows handled at once by the one-pass statistics: a multiple of the 8-row blocks, and the
// row energies' band, so that every total adds in the same order as on its own.
constexpr uint64_t BAND = 64;

bool energiesApply(uint64_t w, uint64_t h) {
    return w >= 3 && h >= 3 && w < (uint64_t{1} << 31) && h < (uint64_t{1} << 31) && w * h < (uint64_t{1} << 31);
}

// The block differences of the 8-row groups starting in rows y0 .. y1 - 1 (y0 a multiple of 8).
void differenceRows(const Image* current, const Image* previous, uint64_t y0, uint64_t y1, FrameDifferences* out) {
    const uint64_t w = current->w;
    const uint64_t h = current->h;
    const auto blockDiffs8 = dsp().blockDiffs8;
    uint32_t* sads = reinterpret_cast<uint32_t*>(out->blockSads.data);
    for (uint64_t y = y0; y < y1; y += 8) {
        const uint64_t rows = std::min<uint64_t>(8, h - y);
        const uint64_t blocks = rows == 8 ? w / 8 : 0;
        blockDiffs8(current->data + y * w, previous->data + y * w, w, rows, blocks, sads + (y / 8) * (w / 8),
                    &out->squares);
    }
}

// Sums and square sums of the 8x8 blocks in block rows by0 .. by1 - 1.
void blockStatRows(const Image* frame, BlockStats* stats, uint64_t by0, uint64_t by1) {
    if (by1 <= by0) {
        return;
    }
    const uint64_t cols = stats->sums.w;
    const Image band{frame->w, (by1 - by0) * STATS_BLOCK, frame->data + by0 * STATS_BLOCK * frame->w};
    Image32 sums{cols, by1 - by0, stats->sums.data + by0 * cols};
    Image32 squares{cols, by1 - by0, stats->squareSums.data + by0 * cols};
    calculateStdDevs(&band, &sums, &squares, nullptr, STATS_BLOCK, STATS_BLOCK);
}

// Row energies of the band of rows from r (at most BAND rows, none past h - 2), added in row order;
// `work` holds 6 * w values.
void energyBand(const Image* frame, uint64_t r, int16_t* work, FrameEnergies* out) {
    const uint64_t w = frame->w;
    const uint64_t rows = std::min(BAND, frame->h - 1 - r);
    uint64_t energies[3 * BAND];
    dsp().rowEnergiesRows(frame->data + (r - 1) * w, w, w, rows, energies, work);
    for (uint64_t i = 0; i < rows; i++) {
        out->sobel += static_cast<double>(energies[3 * i]);
        out->roberts += static_cast<int64_t>(energies[3 * i + 1]);
        out->steps += static_cast<int64_t>(energies[3 * i + 2]);
    }
}

// The last row has no row below: no Sobel terms.
void lastRowEnergies(const Image* frame, FrameEnergies* out) {
    const uint8_t* last = frame->data + (frame->h - 1) * frame->w;
    out->roberts += static_cast<int64_t>(dsp().robertsRowEnergy(last - frame->w, last, frame->w));
    out->steps += static_cast<int64_t>(dsp().squaredStepSum(last, frame->w));
}

std::vector<int16_t>& energyWork(uint64_t w) {
    thread_local std::vector<int16_t> work;
    work.resize(6 * w);
    return work;
}

}  // namespace

FrameDifferences frameDifferences(const Image* current, const Image* previous, Scratch* scratch) {
    FrameDifferences out{scratch->image32Raw(current->w / 8, current->h / 8), 0};
    differenceRows(current, previous, 0, current->h, &out);
    return out;
}

BlockStats blockStats8(const Image* frame, Scratch* scratch) {
    const uint64_t blocksX = static_cast<uint32_t>(frame->w) / STATS_BLOCK;
    const uint64_t blocksY = static_cast<uint32_t>(frame->h) / STATS_BLOCK;
    BlockStats stats{scratch->image32(blocksX, blocksY), scratch->image32(blocksX, blocksY)};
    blockStatRows(frame, &stats, 0, blocksY);
    return stats;
}

bool frameEnergies(const Image* frame, FrameEnergies* out) {
    if (!energiesApply(frame->w, frame->h)) {
        return false;
    }
    int16_t* work = energyWork(frame->w).data();
    FrameEnergies e{0.0, 0, 0};
    for (uint64_t r = 1; r + 1 < frame->h; r += BAND) {
        energyBand(frame, r, work, &e);
    }
    lastRowEnergies(frame, &e);
    *out = e;
    return true;
}

FrameStatistics frameStatistics(const Image* frame, const Image* previous, Scratch* scratch) {
    const uint64_t w = frame->w;
    const uint64_t h = frame->h;
    const uint64_t blocksX = static_cast<uint32_t>(w) / STATS_BLOCK;
    const uint64_t blocksY = static_cast<uint32_t>(h) / STATS_BLOCK;
    FrameStatistics out{};
    out.blocks = BlockStats{scratch->image32(blocksX, blocksY), scratch->image32(blocksX, blocksY)};
    if (previous != nullptr) {
        out.differences = FrameDifferences{scratch->image32Raw(w / 8, h / 8), 0};
    }
    out.hasEnergies = energiesApply(w, h);
    int16_t* work = out.hasEnergies ? energyWork(w).data() : nullptr;
    for (uint64_t y0 = 0; y0 < h; y0 += BAND) {
        const uint64_t y1 = std::min(h, y0 + BAND);
        blockStatRows(frame, &out.blocks, y0 / STATS_BLOCK, std::min(blocksY, y1 / STATS_BLOCK));
        // The energies' band from row y0 + 1 also reads the next band's first two rows.
        if (out.hasEnergies && y0 + 2 < h) {
            energyBand(frame, y0 + 1, work, &out.energies);
        }
        if (previous != nullptr) {
            differenceRows(frame, previous, y0, y1, &out.differences);
        }
    }
    if (out.hasEnergies) {
        lastRowEnergies(frame, &out.energies);
    }
    return out;
}
