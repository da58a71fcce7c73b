/*
 * Measures flat bars as a share of the height: letterbox walks row pairs from the outer edges
 * inwards and asks checkLetterBar about each, stopping at the first pair with any detail. No state
 * is kept between frames.
 */
#include "indicators/letterbox.h"
#include "indicators/list.h"

int32_t checkLetterBar(const uint8_t* data, int32_t w, int32_t h, int32_t i) {
    if (w <= 1) {  // no two samples to differ
        return 1;
    }
    // The 64-bit width makes the row offsets below 64-bit products, so they do not wrap on large
    // frames.
    const uint64_t width = static_cast<uint32_t>(w);
    const uint8_t* top = data + static_cast<uint32_t>(i) * width;
    const uint8_t* bottom = data + static_cast<uint32_t>(h - 1 - i) * width;
    // Equal neighbours all along a row mean one level throughout; the two rows are never compared
    // with each other, so a black top and a white bottom still pass.
    for (uint64_t x = 0; x + 1 < width; x++) {
        if (top[x] != top[x + 1]) {
            return 0;
        }
        if (bottom[x] != bottom[x + 1]) {
            return 0;
        }
    }
    return 1;
}

// Only the outermost run of flat pairs counts; an odd height's middle row is never examined.
// 0 / 0 gives NaN for frames lower than two rows.
double letterbox(const Image* frame) {
    const uint32_t w = static_cast<uint32_t>(frame->w);
    const uint32_t h = static_cast<uint32_t>(frame->h);
    const uint32_t n = h / 2;
    double bars = 0.0;
    for (uint32_t i = 0; i < n; i++) {
        if (checkLetterBar(frame->data, static_cast<int32_t>(w), static_cast<int32_t>(h), static_cast<int32_t>(i)) ==
            0) {
            break;
        }
        bars = bars + 1.0;
    }
    // With 576 rows n is 288, so 72 flat pairs give 72 / 288 = 0.25.
    return bars / static_cast<double>(n);
}

Measured measureLetterbox(const FrameInput& in) { return Measured::of(letterbox(in.frame)); }

extern const Indicator LETTERBOX_INDICATOR = {
    .name = "letterbox",
    .jsonName = "letterbox",
    .kind = ValueKind::Real,
    .consoleHeader = "Letterbox: \t",
    .logHeader = "Letterbox: \t",
    .consoleFormat = "%-5.5f \t",
    .logFormat = "%-5.5f \t",
    .measure = measureLetterbox,
    .carryBytes = nullptr,
    .makeState = nullptr,
    .freeState = nullptr,
    .ordered = nullptr,
    .guide =
        {
            .title = "Letterbox",
            .unit = "share of rows in flat bars at top and bottom",
            .axis = "share",
            .worse = "higher: bars",
            .clean = "0",
            .impaired = "bars of 2 x 72 rows on 576: 0.25; black frame: 1",
            .blind = "everything but bars and flat frames",
        },
};
