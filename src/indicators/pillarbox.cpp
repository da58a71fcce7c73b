/*
 * Measures a flat bar at the left edge of a frame as a share of half its width. pillarbox tests
 * column pairs from the left with checkPillarBar and stops at the first pair that differs, and
 * measurePillarbox hands the quotient to the indicator record. Nothing is kept between frames.
 */
#include "indicators/pillarbox.h"
#include "indicators/list.h"

int32_t checkPillarBar(const uint8_t* data, int32_t w, int32_t h, int32_t i) {
    const uint32_t k = static_cast<uint32_t>(h) / 2;
    if (k == 0) {  // a 1-row frame compares nothing
        return 1;
    }
    // Widened to 64 bits so that the offset of the bottom row, (h - 1) * width, is not cut to 32
    // bits.
    const uint64_t width = static_cast<uint32_t>(w);
    const uint8_t* top = data + static_cast<uint32_t>(i);
    const uint8_t* bottom = top + (static_cast<uint32_t>(h) - 1) * width;
    // Walks inwards from the top and bottom rows together.
    for (uint32_t j = 0; j < k; j++) {
        if (top[0] != top[1]) {
            return 0;
        }
        if (bottom[0] != bottom[1]) {
            return 0;
        }
        top += width;
        bottom -= width;
    }
    return 1;
}

// Only the left half is examined: columns i and i + 1 for i below w / 2. 0 / 0 gives NaN for frames
// narrower than two columns.
double pillarbox(const Image* frame) {
    const uint32_t w = static_cast<uint32_t>(frame->w);
    const uint32_t h = static_cast<uint32_t>(frame->h);
    // With i below w / 2, column i + 1 still lies inside the row: at w = 2 the one pair is columns
    // 0 and 1.
    const uint32_t m = w / 2;
    double bars = 0.0;
    for (uint32_t i = 0; i < m; i++) {
        if (checkPillarBar(frame->data, static_cast<int32_t>(w), static_cast<int32_t>(h), static_cast<int32_t>(i)) ==
            0) {
            break;
        }
        // Counts matching pairs, not columns: a 90-column bar on a 720-wide frame matches at i = 0
        // to 88 and stops at 89 if the picture differs there, giving 89 / 360 = 0.247.
        bars = bars + 1.0;
    }
    return bars / static_cast<double>(m);
}

Measured measurePillarbox(const FrameInput& in) { return Measured::of(pillarbox(in.frame)); }

extern const Indicator PILLARBOX_INDICATOR = {
    .name = "pillarbox",
    .jsonName = "pillarbox",
    .kind = ValueKind::Real,
    .consoleHeader = "Pillarbox: \t",
    .logHeader = "Pillarbox: \t",
    .consoleFormat = "%-5.5f \t",
    .logFormat = "%-5.5f \t",
    .measure = measurePillarbox,
    .carryBytes = nullptr,
    .makeState = nullptr,
    .freeState = nullptr,
    .ordered = nullptr,
    .guide =
        {
            .title = "Pillarbox",
            .unit = "share of columns in a flat bar at the left edge, out of W / 2",
            .axis = "share",
            .worse = "higher: bars",
            .clean = "0",
            .impaired = "bars of 2 x 90 columns on 720: 0.25; black frame: 1",
            .blind = "everything but bars and flat frames",
        },
};
