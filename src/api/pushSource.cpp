/*
 * Hands frames from the pushing thread to the analysis thread, one at a time, under one mutex and
 * condition. hand() lends its plane and waits until read() has taken it, so the plane must stay
 * valid only for that call. close() lets a waiting plane through before read() reports the end,
 * and analysisEnded() frees a waiting hand().
 */
#include "api/pushSource.h"

#include <cerrno>
#include <cstring>

bool PushSource::hand(const uint8_t* plane, size_t stride, int bitDepth) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (ended_) {
        return false;
    }
    plane_ = plane;
    stride_ = stride;
    bitDepth_ = bitDepth;
    taken_ = false;
    changed_.notify_all();
    changed_.wait(lock, [&] { return taken_ || ended_; });
    const bool taken = taken_;
    plane_ = nullptr;
    return taken;
}

void PushSource::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

void PushSource::analysisEnded() {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}

ReadResult PushSource::read(uint8_t* luma) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return (plane_ != nullptr && !taken_) || closed_; });
    if (plane_ == nullptr || taken_) {
        return ReadResult{ReadStatus::End, 0, 0};
    }
    const size_t w = static_cast<size_t>(width_);
    ReadResult result{ReadStatus::Frame, static_cast<int64_t>(w) * height_, 0};
    if (bitDepth_ == 8) {
        // Without padding one copy does; a 640-wide plane with stride 704 is copied row by row,
        // skipping 64 bytes each time.
        if (stride_ == w) {
            std::memcpy(luma, plane_, w * static_cast<size_t>(height_));
        } else {
            for (int32_t y = 0; y < height_; y++) {
                std::memcpy(luma + static_cast<size_t>(y) * w, plane_ + static_cast<size_t>(y) * stride_, w);
            }
        }
    } else if (converter_ == nullptr || !converter_->convert(plane_, stride_, luma)) {
        conversionFailed_ = true;
        result = ReadResult{ReadStatus::Error, 0, EIO};
    }
    taken_ = true;
    changed_.notify_all();
    return result;
}
