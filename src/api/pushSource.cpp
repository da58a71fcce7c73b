/*
 * Passes one plane at a time from the caller's thread to a reading thread, with one mutex and one
 * condition variable guarding the shared state. hand() lends the caller's pointer and blocks;
 * readAt() waits for its index, copies with the lock released and sets taken_, which lets hand()
 * count the plane and return.
 */
#include "api/pushSource.h"

#include <cerrno>
#include <cstring>

bool PushSource::hand(const uint8_t* plane, size_t stride, int bitDepth) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (ended_ || failed_) {
        return false;
    }
    plane_ = plane;
    stride_ = stride;
    bitDepth_ = bitDepth;
    taken_ = false;
    changed_.notify_all();
    // A reader copying the plane holds on to it until it is done, even when the analysis ends.
    changed_.wait(lock, [&] { return taken_ || (ended_ && !copying_); });
    const bool taken = taken_;
    plane_ = nullptr;
    if (taken) {
        handed_++;
    }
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

ReadResult PushSource::readAt(int64_t k, uint8_t* luma) const {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto inHand = [&] { return plane_ != nullptr && !taken_ && !copying_ && handed_ == k; };
    changed_.wait(lock, [&] { return inHand() || closed_ || ended_ || failed_; });
    // A plane in hand wins over the stop flags: a reader woken by close() still takes it, and gets
    // End only without one.
    if (!inHand()) {
        return ReadResult{ReadStatus::End, 0, 0};
    }
    // Set before unlocking: it keeps hand() from returning while the caller's memory is read, and
    // keeps a second reader off the plane.
    copying_ = true;
    lock.unlock();
    const ReadResult result = copy(luma);
    lock.lock();
    copying_ = false;
    taken_ = true;
    if (result.status != ReadStatus::Frame) {
        // The plane still counts as taken, so hand() returns true for it and false from the next
        // call on.
        failed_ = true;
    }
    changed_.notify_all();
    return result;
}

ReadResult PushSource::copy(uint8_t* luma) const {
    const size_t w = static_cast<size_t>(width_);
    if (bitDepth_ != 8) {
        if (converter_ == nullptr || !converter_->convert(plane_, stride_, luma)) {
            conversionFailed_.store(true);
            return ReadResult{ReadStatus::Error, 0, EIO};
        }
    } else if (stride_ == w) {
        std::memcpy(luma, plane_, w * static_cast<size_t>(height_));
    } else {
        // Drops the row padding: with width 1920 and stride 2048, row 2 goes from byte 4096 to
        // byte 3840.
        for (int32_t y = 0; y < height_; y++) {
            std::memcpy(luma + static_cast<size_t>(y) * w, plane_ + static_cast<size_t>(y) * stride_, w);
        }
    }
    return ReadResult{ReadStatus::Frame, static_cast<int64_t>(w) * height_, 0};
}
