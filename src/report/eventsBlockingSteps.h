// The blockiness detector's step rule: a short section of coarse blocks that a later coder smoothed
// (its deblocking leaves a fraction of the blocks' level), told from the programme's own coarser
// coding by how it starts and ends: within a frame, above the frames just before and after it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "analysis/row.h"
#include "report/baseline.h"

struct Event;

// grid_steps rising and Blockiness falling at once, within a frame, against their medians over the
// last frames of the shot (REFERENCE at most, LEAST_REFERENCE at least); held while both stay half
// that far. The section is certain once the picture has been back for NEIGHBOURS frames: each of
// its frames reads more grid steps and a lower Blockiness than every one of the NEIGHBOURS frames
// before it and after it, by CLEAR (a share). A section longer than `maxFrames` is a change of the
// programme, one shorter than `minFrames` a coder's wobble.
class BlockingSteps {
public:
    static constexpr int32_t REFERENCE = 8;
    static constexpr int32_t LEAST_REFERENCE = 3;
    static constexpr double GRID_RISE = 0.1;         // grid_steps over its median, as a share
    static constexpr double BLOCKINESS_FALL = 0.05;  // Blockiness below its median, as a share
    static constexpr int32_t NEIGHBOURS = 4;  // more than 1: the frame that comes back is the first
    static constexpr double CLEAR = 0.04;  // grid_steps; Blockiness by half that
    // grid_steps - 1 is the grid's step in excess of the picture's own steps: coarse blocks multiply it,
    // so every frame of the section reads that excess this share above the median's. A source blocky
    // before coding (grid_steps of 3) moves by a share of the whole ratio with its content.
    static constexpr double EXCESS_RISE = 0.25;
    // The frame before the section reads at most this share of the opening level (it would not hold).
    static constexpr double BEFORE = 0.5;
    // The step's strength: 1 at the opening level, 0.5 where it stops holding.
    static double departure(double grid, double blockiness, double refGrid, double refBlockiness);
    // The legend's words for the rule.
    static std::string rule(int32_t minFrames, int32_t maxFrames);

    BlockingSteps(int32_t minFrames, int32_t maxFrames) : minFrames_(minFrames), maxFrames_(maxFrames) {}

    // The next row. `judged`: consecutive, not black, measured, not a cut; `busy`: another detector's
    // impairment lies on it. A section confirmed on this row is appended to `confirmed`, unless
    // `covered` says the detector's other rules hold an event over some of its frames (first, last).
    void add(const Row& row, bool judged, bool busy, const std::function<bool(int32_t, int32_t)>& covered,
             std::vector<Event>& confirmed);

private:
    void restart();
    void learn(double grid, double blockiness);

    int32_t minFrames_;
    int32_t maxFrames_;
    RollingBaseline grid_{REFERENCE};
    RollingBaseline blockiness_{REFERENCE};
    std::vector<double> lastGrid_;  // the reference's last NEIGHBOURS frames, oldest first
    std::vector<double> lastBlockiness_;
    // The section in progress (open_), then the frames after it (waiting_), against the reference as it
    // stood on its first frame.
    bool open_ = false;
    bool waiting_ = false;
    int32_t after_ = 0;
    int32_t first_ = 0;
    int32_t last_ = 0;
    int32_t length_ = 0;
    double peak_ = 0.0;
    double strength_ = 0.0;
    double refGrid_ = 0.0;
    double refBlockiness_ = 0.0;
    double leastGrid_ = 0.0;        // the section's lowest grid_steps
    double mostBlockiness_ = 0.0;   // and highest Blockiness
};
