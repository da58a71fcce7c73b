#include "indicators/blockiness.h"

#include <cstdlib>


namespace {

// Inside and across steps of one edge line, added into 32-bit running sums that wrap modulo 2^32
// (addition modulo 2^32 is associative, so adding a line total equals adding pixel by pixel).
struct Pass {
    uint32_t runInside = 0;
    uint32_t runAcross = 0;
    int64_t inside = 0;
    int64_t across = 0;

    // The running sums are never reset, so each accumulator receives the sum over this line and
    // every earlier line of the pass: the first edges weigh most.
    void endLine(uint32_t lineInside, uint32_t lineAcross) {
        runInside += lineInside;
        runAcross += lineAcross;
        inside += static_cast<int32_t>(runInside);  // the running sums are signed 32-bit
        across += static_cast<int32_t>(runAcross);
    }
};

uint32_t absStep(uint8_t a, uint8_t b) { return static_cast<uint32_t>(std::abs(a - b)); }

}  // namespace

// Edges are the multiples k of 8 with k + 8 within the frame, so an edge followed by a partial
// block is skipped. Returns inside / across, 1.0 for 0 / 0.
double blockiness(const Image* frame) {
    const uint32_t w = static_cast<uint32_t>(frame->w);
    const uint32_t h = static_cast<uint32_t>(frame->h);
    const uint64_t stride = frame->w;
    const uint8_t* p = frame->data;

    // Horizontal edges: rows k-2, k-1 inside the block above, row k across the edge.
    Pass rows;
    for (uint64_t k = BLOCKSIZE; k + BLOCKSIZE <= h; k += BLOCKSIZE) {
        const uint8_t* above2 = p + (k - 2) * stride;
        const uint8_t* above1 = above2 + stride;
        const uint8_t* below = above1 + stride;
        uint32_t lineInside = 0;
        uint32_t lineAcross = 0;
        for (uint32_t x = 0; x < w; x++) {
            lineInside += absStep(above1[x], above2[x]);
            lineAcross += absStep(above1[x], below[x]);
        }
        rows.endLine(lineInside, lineAcross);
    }

    // Vertical edges: columns c-1, c inside the block on the left, column c+1 = k across the edge.
    Pass cols;
    for (uint64_t k = BLOCKSIZE; k + BLOCKSIZE <= w; k += BLOCKSIZE) {
        const uint64_t c = k - 1;
        uint32_t lineInside = 0;
        uint32_t lineAcross = 0;
        for (uint32_t y = 0; y < h; y++) {
            const uint8_t* row = p + y * stride;
            lineInside += absStep(row[c], row[c - 1]);
            lineAcross += absStep(row[c], row[c + 1]);
        }
        cols.endLine(lineInside, lineAcross);
    }

    const uint64_t inside = static_cast<uint64_t>(rows.inside) + static_cast<uint64_t>(cols.inside);
    const uint64_t across = static_cast<uint64_t>(rows.across) + static_cast<uint64_t>(cols.across);
    double value = static_cast<double>(inside) / static_cast<double>(across);
    if (value != value) {  // 0 / 0: no step anywhere, no visible grid
        value = 1.0;
    }
    return value;
}

double blockToMOS(double v) {
    const double score = (v * 17.86 - 10.38) * 0.5;
    return score > 0.0 ? score : 0.0;
}

Measured measureBlockiness(const FrameInput& in) { return Measured::of(blockiness(in.frame)); }
