#include "indicators/interlace.h"

namespace {

constexpr uint32_t SIDE = INTERLACE_BLOCKSIZE;

// Four samples down one column go strictly down-up-down or up-down-up; equal neighbours fail.
// Evaluated without short-circuits: on busy pictures the comparisons are unpredictable.
bool alternates(uint8_t s0, uint8_t s1, uint8_t s2, uint8_t s3) {
    return ((s0 > s1) & (s1 < s2) & (s2 > s3)) | ((s0 < s1) & (s1 > s2) & (s2 < s3));
}

}  // namespace

// Samples in the rightmost w mod 4 columns and bottom h mod 4 rows belong to no block; 0 / 0 gives
// NaN for frames narrower or lower than 4 samples.
double interlace(const Image* frame) {
    const uint32_t w = static_cast<uint32_t>(frame->w);
    const uint32_t h = static_cast<uint32_t>(frame->h);
    const uint64_t stride = frame->w;

    double count = 0.0;
    for (uint64_t y = 0; y + SIDE <= h; y += SIDE) {
        const uint8_t* r0 = frame->data + y * stride;
        const uint8_t* r1 = r0 + stride;
        const uint8_t* r2 = r1 + stride;
        const uint8_t* r3 = r2 + stride;
        for (uint64_t x = 0; x + SIDE <= w; x += SIDE) {
            bool all = true;
            for (uint64_t c = x; c < x + SIDE; c++) {
                all &= alternates(r0[c], r1[c], r2[c], r3[c]);
            }
            if (all) {
                count += 1.0;
            }
        }
    }
    const uint32_t blocks = (w / SIDE) * (h / SIDE);  // whole blocks, counted in 32 bits
    return count / static_cast<double>(blocks);
}

Measured measureInterlace(const FrameInput& in) { return Measured::of(interlace(in.frame)); }
