#include "indicators/blockiness.h"
#include "indicators/list.h"

#include <cstdlib>
#include <vector>

#include "tools/dsp.h"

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


}  // namespace

// Edges are the multiples k of 8 with k + 8 within the frame, so an edge followed by a partial
// block is skipped. Returns inside / across, 1.0 for 0 / 0.
double blockiness(const Image* frame) {
    const uint32_t w = static_cast<uint32_t>(frame->w);
    const uint32_t h = static_cast<uint32_t>(frame->h);
    const uint64_t stride = frame->w;
    const uint8_t* p = frame->data;

    // Horizontal edges: rows k-2, k-1 inside the block above, row k across the edge. A line total
    // is taken modulo 2^32 like the 32-bit sum it stands for.
    Pass rows;
    for (uint64_t k = BLOCKSIZE; k + BLOCKSIZE <= h; k += BLOCKSIZE) {
        const uint8_t* above2 = p + (k - 2) * stride;
        const uint8_t* above1 = above2 + stride;
        const uint8_t* below = above1 + stride;
        rows.endLine(static_cast<uint32_t>(dsp().sumAbsDiff(above1, above2, w)),
                     static_cast<uint32_t>(dsp().sumAbsDiff(above1, below, w)));
    }

    // Vertical edges: columns c-1, c inside the block on the left, column c+1 = k across the edge,
    // for k = 8 (e + 1) and edge e; the lines are totalled in one pass down the frame.
    Pass cols;
    const uint64_t edges = w / BLOCKSIZE >= 2 ? w / BLOCKSIZE - 1 : 0;
    std::vector<uint64_t> steps(2 * edges);
    dsp().edgeColumnSteps(p, stride, h, edges, steps.data(), steps.data() + edges);
    for (uint64_t e = 0; e < edges; e++) {
        cols.endLine(static_cast<uint32_t>(steps[e]), static_cast<uint32_t>(steps[edges + e]));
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

extern const Indicator BLOCKINESS_INDICATOR = {
    .name = "blockiness",
    .jsonName = "blockiness",
    .kind = ValueKind::Real,
    .consoleHeader = "Blockiness: \t",
    .logHeader = "Blockiness: \t",
    .consoleFormat = "%-5.5f \t",
    .logFormat = "%-5.5f \t",
    .measure = measureBlockiness,
    .carryBytes = nullptr,
    .makeState = nullptr,
    .freeState = nullptr,
    .ordered = nullptr,
    .guide =
        {
            .title = "Blockiness",
            .unit = "ratio of steps inside 8x8 blocks to steps across their edges",
            .axis = "ratio",
            .worse = "lower (blocking pulls it below 1)",
            .clean = "1.00 [0.99 – 1.02]; real coded footage 0.83 [0.34 – 1.05]",
            .impaired = "MPEG-2 q 3 / 8 / 16 / 31: 0.79 / 0.61 / 0.49 / 0.37; x264 CRF 23 / 33 / 43: 0.93 / 0.91 / 0.85; "
                        "letterbox bars: 0.66",
            .blind = "blur, noise, interlacing, flicker, freezes; x264's deblocked output stays above 0.74",
        },
};
