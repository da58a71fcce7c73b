// The frame source of a pushed run: the analysis runs on a thread of its own and reads each frame
// as the caller hands it over, copying (or converting) it straight into the analysis's buffer.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "analysis/engine.h"
#include "input/lumaConverter.h"

class PushSource : public FrameSource {
public:
    // `converter` converts planes of more than 8 bits; null when only 8-bit planes are pushed.
    PushSource(int32_t width, int32_t height) : width_(width), height_(height) {}

    void setConverter(LumaConverter* converter) { converter_ = converter; }

    // Waits until the analysis has taken the plane (true) or has ended without it (false).
    bool hand(const uint8_t* plane, size_t stride, int bitDepth);
    // No more frames: the next read ends the run.
    void close();
    // The analysis has ended: nothing more is taken.
    void analysisEnded();
    // A conversion failed; the run then ends as at a read error.
    bool conversionFailed() const { return conversionFailed_; }

    ReadResult read(uint8_t* luma) override;

private:
    int32_t width_;
    int32_t height_;
    LumaConverter* converter_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    const uint8_t* plane_ = nullptr;
    size_t stride_ = 0;
    int bitDepth_ = 8;
    bool closed_ = false;
    bool ended_ = false;
    bool taken_ = false;
    bool conversionFailed_ = false;
};
