#include "indicators/freezing.h"

namespace {

// Consecutive calls, up to the latest, that counted a still frame. Main thread only.
int32_t freezingTemp = 0;

}  // namespace

// 1 once the picture has stood still (temporal activity exactly 0, not a blackout) for at least a
// tenth of a second of frames; the threshold is compared on every call, also right after a reset.
uint8_t freezing(uint8_t blackoutFlag, double temporalAct, double fps) {
    if (temporalAct == 0.0 && blackoutFlag == 0) {
        // Saturates instead of overflowing; no run has that many frames.
        if (freezingTemp < INT32_MAX) {
            freezingTemp++;
        }
    } else {
        freezingTemp = 0;
    }
    return static_cast<double>(freezingTemp) >= fps * 0.1 ? 1 : 0;
}
