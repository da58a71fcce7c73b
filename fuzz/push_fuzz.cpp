// Pushed planes of any size, stride, bit depth and length through the C interface: every call either
// succeeds or is refused with a message, and the run ends cleanly.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lumaqc/lumaqc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) {
        return 0;
    }
    static const int DEPTHS[] = {8, 8, 10, 16, 7, 12};
    lumaqc_settings s;
    lumaqc_settings_init(&s);
    s.width = data[0] % 80;  // 0 is refused
    s.height = data[1] % 72;
    s.threads = data[2] % 3;
    s.max_pixels = (data[2] & 0x80) != 0 ? 1000 : 0;
    const int depth = DEPTHS[data[3] % 6];
    const size_t padding = data[4] % 9;
    const int frames = data[5] % 5;
    data += 6;
    size -= 6;

    lumaqc_analyser* a = nullptr;
    if (lumaqc_analyser_create(&s, &a) != LUMAQC_OK) {
        lumaqc_analyser_free(a);
        return 0;
    }
    const size_t sample = depth > 8 ? 2 : 1;
    const size_t stride = static_cast<size_t>(s.width) * sample + padding;
    const size_t planeBytes = stride * static_cast<size_t>(s.height);
    std::vector<uint16_t> plane((planeBytes + 1) / 2 + 1);
    auto* bytes = reinterpret_cast<uint8_t*>(plane.data());
    lumaqc_item item;
    int got = 0;
    for (int f = 0; f < frames; f++) {
        // The plane's bytes come from the input, repeated; the last frame may be a byte too short.
        for (size_t i = 0; i < planeBytes; i++) {
            bytes[i] = size > 0 ? data[(i + static_cast<size_t>(f) * 7) % size] : 0;
        }
        const size_t given = f == frames - 1 && padding > 4 ? planeBytes - padding - 1 : planeBytes;
        lumaqc_push(a, bytes, given, stride, depth);
        while (lumaqc_poll(a, &item, &got) == LUMAQC_OK && got != 0) {
        }
    }
    lumaqc_finish(a);
    while (lumaqc_poll(a, &item, &got) == LUMAQC_OK && got != 0) {
    }
    lumaqc_analyser_free(a);
    return 0;
}
