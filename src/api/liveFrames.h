// The frames of a live input as the engine reads them, one stretch at a time: a stretch holds frames
// of one size and rate and ends at a lost signal, a new segment, the end of standard input or a stop.
// Each frame delivered leaves an Arrival (its number, its times, the frames skipped before it) for
// the row that comes out of it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <deque>

#include "analysis/engine.h"
#include "input/liveSource.h"

// How long one wait for a frame lasts before the driver looks at the clock and the signals again.
inline constexpr double POLL_SECONDS = 0.1;

// Seconds since the Unix epoch, and on the monotonic clock.
inline double wallNow() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

inline double monoNow() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Why a stretch of frames ended.
enum class StretchEnd { Running, Lost, NewSegment, EndOfStream };

// The stream's clock of a frame: its presentation time, when it was decoded, and the frames dropped
// since the watch began.
struct LiveStamp {
    double streamTime = 0.0;
    double wallTime = 0.0;
    int64_t skipped = 0;
};

// What the row of an analysed frame carries besides its values.
struct Arrival {
    int32_t frame = 0;
    int64_t skippedNow = 0;  // frames dropped just before this one
    LiveStamp stamp;
};

// The frames of one stretch, of one size, for runAnalysis; the frame that starts the next stretch
// (after a change of size or rate) is kept for it.
class LiveFrames : public FrameSource {
public:
    // A wait for frames longer than `lossAfter` seconds is a lost signal.
    LiveFrames(LiveDecoder* decoder, double lossAfter, const std::atomic<bool>* stop)
        : decoder_(decoder), lossAfter_(lossAfter), stop_(stop) {}

    // Starts a stretch of frames of this size and rate, its first frame numbered `next`.
    void startStretch(int32_t width, int32_t height, double fps, int64_t next) {
        width_ = width;
        height_ = height;
        fps_ = fps;
        next_ = next;
        end_ = StretchEnd::Running;
        lastFrame_ = monoNow();
    }

    void setDecoder(LiveDecoder* decoder) { decoder_ = decoder; }
    // Takes a frame received outside a stretch (the first, or the first after a loss) as its start.
    void hold(LiveFrame frame) {
        held_ = std::move(frame);
        holding_ = true;
    }
    bool holding() const { return holding_; }
    const LiveFrame& held() const { return held_; }

    StretchEnd end() const { return end_; }
    int64_t nextFrame() const { return next_; }
    int64_t skipped() const { return skipped_; }
    std::deque<Arrival>& arrivals() { return arrivals_; }

    // The next frame of the stretch; End when the stretch ends (see end()).
    ReadResult read(uint8_t* luma) override;

    // The stream's rate as decoded may wobble in its last digits; a change of a hundredth is a change.
    bool sameRate(double fps) const { return fps <= 0.0 || fps_ <= 0.0 || std::fabs(fps - fps_) < 0.01; }

    // Skips frame numbers for a gap in reception of `seconds`.
    void skipTime(double seconds, double fps) {
        next_ += std::max<int64_t>(1, std::llround(seconds * fps));
    }

private:
    LiveDecoder* decoder_;
    double lossAfter_;
    const std::atomic<bool>* stop_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    double fps_ = 0.0;
    int64_t next_ = 0;
    int64_t skipped_ = 0;
    double lastFrame_ = 0.0;
    StretchEnd end_ = StretchEnd::Running;
    LiveFrame held_;
    bool holding_ = false;
    std::deque<Arrival> arrivals_;
};
