// Measures of a frame that the fifteen columns do not show, kept as evidence for the event detectors
// and written to JSON Lines under their own names. They never change a column, the console or the log.
#pragma once

#include <array>

#include "tools/definitions.h"

enum Extra : int {
    EXTRA_MEAN_LUMA,   // mean luma of the frame, 0..255: what a viewer sees flicker, unlike Exposure's highlights
    EXTRA_FIELD_COMB,  // share of the sampled moving samples that stand out from the other field's lines
                       // next to them, not from their own field's: combing, not detail or motion blur (0..1,
                       // NaN when too little moves)
    EXTRA_GRID_STEPS,  // mean step across the 8-pixel grid over the mean step at the 7 other offsets,
                       // horizontal and vertical together (about 1 on clean pictures, NaN on flat ones)
    EXTRA_STILL_CHANGE,  // how much the stillest quarter of the picture changed since the frame before:
                         // the 25th percentile of the sampled 8x8 blocks' mean absolute difference, luma
                         // levels, at most 2047 / 64 (NaN on the first frame or without a whole block)
    EXTRA_COUNT
};

// Names in JSON Lines, in Extra order.
inline constexpr std::array<const char*, EXTRA_COUNT> EXTRA_NAMES = {"mean_luma", "field_comb", "grid_steps",
                                                                        "still_change"};

// All extra measures of one frame. Integer sums divided once at the end: exact and the same on every
// thread and every kernel set.
// `previous` is the frame before (null on the first analysed frame: no block counts as moving);
// `blocks8`, when given, the frame's 8x8 block sums, which spare a pass for the mean; `differences`,
// when given, its 8x8 blocks' differences from `previous`, which spare a pass for still_change.
std::array<double, EXTRA_COUNT> measureExtras(const Image* frame, const Image* previous,
                                              const BlockStats* blocks8 = nullptr,
                                              const FrameDifferences* differences = nullptr);
