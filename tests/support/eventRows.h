// What the event tests share: events as spans of frames (eventSpans.h), and rows of clean coded footage
// to impair.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "report/events.h"
#include "support/eventSpans.h"

// 120 rows of clean coded footage: values wobble a little around a level of their own, far from every
// fixed threshold. Blur sits at 5 (a sharp source would read 3; a soft one 12).
inline std::vector<Row> footage(int n = 120) {
    std::vector<Row> rows(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        Row& r = rows[static_cast<size_t>(i)];
        const double wobble = (i % 3) - 1.0;
        r.frame = i;
        r.value[COL_BLOCKINESS] = 0.95 + 0.01 * wobble;
        r.value[COL_BLUR] = 5.0 + 0.1 * wobble;
        r.value[COL_TEMPORAL_ACT] = i == 0 ? 0.0 : 8.0 + wobble;
        r.value[COL_EXPOSURE] = 130.0 + wobble;
        r.value[COL_INTERLACE] = 0.004;
        r.value[COL_NOISE] = 1.0 + 0.05 * wobble;
        r.value[COL_BLOCK_LOSS] = 2.0;
        r.value[COL_FLICKERING] = -1.0;
        r.extra[EXTRA_MEAN_LUMA] = 110.0 + 0.5 * wobble;
        r.extra[EXTRA_FIELD_COMB] = 0.0;
        r.extra[EXTRA_GRID_STEPS] = 1.0 + 0.01 * wobble;
        r.extra[EXTRA_STILL_CHANGE] = i == 0 ? std::nan("") : 0.2 + 0.02 * wobble;
    }
    return rows;
}

// Sets a value on frames [first, last].
inline void set(std::vector<Row>& rows, int first, int last, const std::function<void(Row&)>& change) {
    for (int i = first; i <= last; i++) {
        change(rows[static_cast<size_t>(i)]);
    }
}
