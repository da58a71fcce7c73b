// The frame source of a pushed run: the analysis runs on a thread of its own and reads each frame
// as the caller hands it over, copying (or converting) it straight into the analysis's buffer. With
// workers and large frames, the worker that analyses frame k takes it itself, so that the copy lands
// in its cache and no thread beyond the workers copies.
#pragma once

#include <atomic>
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
    bool conversionFailed() const { return conversionFailed_.load(); }

    ReadResult read(uint8_t* luma) override { return readAt(nextRead_++, luma); }
    // Frame k is the k-th plane handed over: a read of it waits until the caller hands it, or the
    // run ends (End).
    bool readsAnywhere() const override { return true; }
    ReadResult readAt(int64_t k, uint8_t* luma) const override;

private:
    ReadResult copy(uint8_t* luma) const;

    int32_t width_;
    int32_t height_;
    LumaConverter* converter_ = nullptr;
    int64_t nextRead_ = 0;  // read() only: the frame the next one delivers
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    const uint8_t* plane_ = nullptr;
    int64_t handed_ = 0;  // frames taken, so the index of the plane in hand
    size_t stride_ = 0;
    int bitDepth_ = 8;
    bool closed_ = false;
    bool ended_ = false;
    mutable bool copying_ = false;  // a reader copies plane_ with the lock released
    mutable bool taken_ = false;
    mutable bool failed_ = false;  // a conversion failed: no later frame is taken
    mutable std::atomic<bool> conversionFailed_{false};
};
