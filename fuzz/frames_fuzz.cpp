// The raw frame path: a frame size taken from the input's first bytes, the rest as the luma planes of
// consecutive frames (the last one possibly cut short), analysed by all fifteen indicators through
// the engine on one thread and then on two, and every row formatted as the console and log print it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "analysis/engine.h"
#include "analysis/row.h"

namespace {

// Sizes stay small so that a run takes milliseconds: up to 96 x 96.
constexpr int32_t SIDE_MAX = 96;
constexpr int64_t FRAMES_MAX = 12;

class MemorySource : public FrameSource {
public:
    MemorySource(const uint8_t* data, size_t size, int64_t lumaSize) : data_(data), size_(size), lumaSize_(lumaSize) {}

    ReadResult read(uint8_t* luma) override {
        ReadResult r;
        const size_t left = size_ - at_;
        const size_t take = left < static_cast<size_t>(lumaSize_) ? left : static_cast<size_t>(lumaSize_);
        std::memcpy(luma, data_ + at_, take);
        at_ += take;
        r.bytes = static_cast<int64_t>(take);
        r.status = take == 0 ? ReadStatus::End : take < static_cast<size_t>(lumaSize_) ? ReadStatus::Partial
                                                                                      : ReadStatus::Frame;
        return r;
    }

private:
    const uint8_t* data_;
    size_t size_;
    int64_t lumaSize_;
    size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) {
        return 0;
    }
    const int32_t width = 1 + data[0] % SIDE_MAX;
    const int32_t height = 1 + data[1] % SIDE_MAX;
    const int threads = 1 + (data[2] & 1);
    data += 3;
    size -= 3;
    const int64_t lumaSize = static_cast<int64_t>(width) * height;
    if (static_cast<int64_t>(size) > lumaSize * FRAMES_MAX) {
        size = static_cast<size_t>(lumaSize * FRAMES_MAX);
    }
    MemorySource source(data, size, lumaSize);
    RunConfig config;
    config.width = width;
    config.height = height;
    config.threads = threads;
    static FILE* sink = std::fopen("/dev/null", "w");
    int64_t expected = 0;
    const RunOutcome outcome = runAnalysis(source, config, [&](const Row& row) {
        if (row.frame != expected++) {
            __builtin_trap();
        }
        writeConsoleRow(sink, row);
        writeLogRow(sink, row);
        return true;
    });
    if (outcome.frames != static_cast<int64_t>(size) / lumaSize) {
        __builtin_trap();
    }
    return 0;
}
