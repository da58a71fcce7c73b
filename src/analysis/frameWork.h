// The analysis of one run split in two: the per-frame part, which depends only on a frame and the
// one before it and may run for many frames at once, and the in-order part, which turns each
// frame's measurements into its row using what earlier rows left.
#pragma once

#include <array>
#include <cstdint>

#include "analysis/row.h"

// What the per-frame part leaves for the in-order part: the measured values and each indicator's
// carry. One record per frame in flight; its carry memory is allocated once.
struct FrameWork {
    Row row;
    std::array<Measured::Status, COLUMN_COUNT> status{};
    unsigned char* carry = nullptr;
};

class RunIndicators {
public:
    // `extras`: whether measure() also fills the row's extra measures.
    explicit RunIndicators(const RunParams& run, bool extras = true);
    ~RunIndicators();
    RunIndicators(const RunIndicators&) = delete;
    RunIndicators& operator=(const RunIndicators&) = delete;

    const RunParams& run() const { return run_; }
    // Carry bytes one frame needs, for every indicator together.
    uint64_t carryBytes() const { return carryTotal_; }

    // The per-frame part of every indicator, in column order; previous is null on the first
    // analysed frame. Safe to call for different frames at once, each with its own scratch, shared
    // scratch and work. `scratch` serves each measure in turn; `shared` holds what the frame's
    // measures share (its 8x8 block statistics; its row energy totals are taken here too).
    void measure(const Image* frame, const Image* previous, Scratch& scratch, Scratch& shared,
                 FrameWork& work) const;

    // The in-order part: call once per frame, in frame order. Fills in the values kept from the last
    // row and those of the ordered parts, and returns the row. Returns false, leaving the row
    // unfinished, when an indicator failed; failedColumn then names it.
    bool finish(FrameWork& work, int32_t frameIndex, Row& out, int* failedColumn);

private:
    RunParams run_;
    bool extras_;
    std::array<void*, COLUMN_COUNT> state_{};
    std::array<uint64_t, COLUMN_COUNT> carryOffset_{};
    uint64_t carryTotal_ = 0;
    Row last_{};
    bool first_ = true;
};
