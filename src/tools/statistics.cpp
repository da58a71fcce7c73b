// Block and frame statistics and the temporal differences; the hot loops go through the kernel table.
#include <algorithm>
#include <vector>

#include "tools/definitions.h"
#include "tools/dsp.h"

// Widens each element before adding, so the total may pass the 32-bit range; an empty image gives
// 0.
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

// Rows per band of the shared passes; a multiple of the 8-row blocks.
constexpr uint64_t BAND = 64;
static_assert(BAND % STATS_BLOCK == 0);

// The block differences of rows y0 to y1 - 1 (y0 a multiple of 8) into out.
void differencesOfBand(const Image* current, const Image* previous, uint64_t y0, uint64_t y1, FrameDifferences* out) {
    const uint64_t w = current->w;
    const auto blockDiffs8 = dsp().blockDiffs8;
    uint32_t* sads = reinterpret_cast<uint32_t*>(out->blockSads.data);
    for (uint64_t y = y0; y < y1; y += 8) {
        const uint64_t rows = std::min<uint64_t>(8, y1 - y);
        const uint64_t blocks = rows == 8 ? w / 8 : 0;
        blockDiffs8(current->data + y * w, previous->data + y * w, w, rows, blocks, sads + (y / 8) * (w / 8),
                    &out->squares);
    }
}

// The block rows whose first row lies from y0 to y1 - 1 (y0 a multiple of 8) into stats.
void blocksOfBand(const Image* frame, uint64_t y0, uint64_t y1, BlockStats* stats) {
    const uint64_t cols = stats->sums.w;
    const uint64_t first = y0 / STATS_BLOCK;
    const uint64_t end = std::min<uint64_t>((y1 + STATS_BLOCK - 1) / STATS_BLOCK, stats->sums.h);
    if (first >= end) {
        return;
    }
    const Image rows = makeImage(frame->w, (end - first) * STATS_BLOCK, frame->data + first * STATS_BLOCK * frame->w);
    Image32 sums = makeImage32(cols, end - first, stats->sums.data + first * cols);
    Image32 squareSums = makeImage32(cols, end - first, stats->squareSums.data + first * cols);
    calculateStdDevs(&rows, &sums, &squareSums, nullptr, STATS_BLOCK, STATS_BLOCK);
}

// The row energy totals of a frame, band by band of rows from the top: the Sobel energies added row by
// row as doubles, the others as integers.
class EnergyTotals {
public:
    explicit EnergyTotals(const Image* frame) : frame_(frame) {
        const uint64_t w = frame->w;
        const uint64_t h = frame->h;
        valid_ = w >= 3 && h >= 3 && w < (uint64_t{1} << 31) && h < (uint64_t{1} << 31) && w * h < (uint64_t{1} << 31);
        if (valid_) {
            work().resize(6 * w);
        }
    }
    bool valid() const { return valid_; }
    // Rows from r to r + BAND - 1 that have a row below (r is 1 plus a multiple of BAND), in order.
    void addBand(uint64_t r) {
        const uint64_t w = frame_->w;
        const uint64_t h = frame_->h;
        if (!valid_ || r + 1 >= h) {
            return;
        }
        const uint64_t rows = std::min(BAND, h - 1 - r);
        uint64_t energies[3 * BAND];
        dsp().rowEnergiesRows(frame_->data + (r - 1) * w, w, w, rows, energies, work().data());
        for (uint64_t i = 0; i < rows; i++) {
            sobel_ += static_cast<double>(energies[3 * i]);
            roberts_ += static_cast<int64_t>(energies[3 * i + 1]);
            steps_ += static_cast<int64_t>(energies[3 * i + 2]);
        }
    }
    // The totals once every band is in; the last row has no row below, so no Sobel terms.
    FrameEnergies finish() const {
        const uint64_t w = frame_->w;
        const uint8_t* last = frame_->data + (frame_->h - 1) * w;
        return FrameEnergies{sobel_, roberts_ + static_cast<int64_t>(dsp().robertsRowEnergy(last - w, last, w)),
                             steps_ + static_cast<int64_t>(dsp().squaredStepSum(last, w))};
    }

private:
    static std::vector<int16_t>& work() {
        thread_local std::vector<int16_t> ring;
        return ring;
    }
    const Image* frame_;
    bool valid_ = false;
    double sobel_ = 0.0;
    int64_t roberts_ = 0;
    int64_t steps_ = 0;
};

BlockStats emptyBlockStats(const Image* frame, Scratch* scratch) {
    const uint64_t blocksX = static_cast<uint32_t>(frame->w) / STATS_BLOCK;
    const uint64_t blocksY = static_cast<uint32_t>(frame->h) / STATS_BLOCK;
    return BlockStats{scratch->image32(blocksX, blocksY), scratch->image32(blocksX, blocksY)};
}

}  // namespace

FrameDifferences frameDifferences(const Image* current, const Image* previous, Scratch* scratch) {
    FrameDifferences out{scratch->image32Raw(current->w / 8, current->h / 8), 0};
    differencesOfBand(current, previous, 0, current->h, &out);
    return out;
}

BlockStats blockStats8(const Image* frame, Scratch* scratch) {
    BlockStats stats = emptyBlockStats(frame, scratch);
    calculateStdDevs(frame, &stats.sums, &stats.squareSums, nullptr, STATS_BLOCK, STATS_BLOCK);
    return stats;
}

bool frameEnergies(const Image* frame, FrameEnergies* out) {
    EnergyTotals totals(frame);
    if (!totals.valid()) {
        return false;
    }
    for (uint64_t r = 1; r + 1 < frame->h; r += BAND) {
        totals.addBand(r);
    }
    *out = totals.finish();
    return true;
}

SharedStats sharedStats(const Image* frame, const Image* previous, Scratch* scratch) {
    SharedStats out{emptyBlockStats(frame, scratch), {}, false, {}};
    if (previous != nullptr) {
        out.differences = FrameDifferences{scratch->image32Raw(frame->w / 8, frame->h / 8), 0};
    }
    EnergyTotals totals(frame);
    // Rows y0 to y0 + BAND - 1 for the block statistics and the differences, then the energies of the
    // rows from y0 + 1, which read the band and two rows past it.
    const uint64_t blockRows = out.blocks8.sums.h * STATS_BLOCK;
    const uint64_t h = frame->h;
    for (uint64_t y0 = 0; y0 < h || y0 < blockRows; y0 += BAND) {
        blocksOfBand(frame, y0, y0 + BAND, &out.blocks8);
        if (previous != nullptr && y0 < h) {
            differencesOfBand(frame, previous, y0, std::min(h, y0 + BAND), &out.differences);
        }
        totals.addBand(y0 + 1);
    }
    if (totals.valid()) {
        out.energies = totals.finish();
        out.haveEnergies = true;
    }
    return out;
}
