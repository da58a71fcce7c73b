// The watch behind a live analyser: the reception (the decoder module's thread), the first frame,
// and the run stretch by stretch, with the happenings of the input (a lost signal, a new segment,
// skipped frames) and its state turned into items beside the rows and the detectors' events.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "api/analyserState.h"
#include "api/liveFrames.h"
#include "input/liveSource.h"
#include "report/columnSummary.h"

class LiveWatch {
public:
    LiveWatch(lumaqc_analyser* a, LiveRequest request, int32_t reconnectLimit)
        : a_(a), request_(std::move(request)), reconnectLimit_(reconnectLimit) {}

    // Opens the input and waits for its first frame, reopening as a lost signal would; settles the
    // run's size and rate. On failure the analyser's message says why.
    lumaqc_status firstFrame();
    bool started() const { return frames_ != nullptr; }
    // Watches until the end and delivers every item; the analyser's summary and details are set.
    lumaqc_status run();

private:
    enum class Change { Open, Closed };

    lumaqc_status watch();
    bool pauseBeforeAttempt(std::string* problem);
    bool regain();
    void newSegment(const LiveFrame& next);
    // The items of the happenings, each with the live state as it stands.
    void queue(PendingItem item, double streamTime, double wallTime);
    void queueEvent(Change change, const Event& e, double streamTime, double wallTime);
    void sendStatus();
    void statusIfDue();
    // The detectors after a row, and their events still open at the end of a stretch.
    void trackRow(const Row& row, double streamTime, double wallTime);
    void finishStretch(double streamTime, double wallTime);
    bool deliver();
    std::string summaryJson(const RunEnding& ending) const;

    lumaqc_analyser* a_;
    LiveRequest request_;
    int32_t reconnectLimit_;
    std::unique_ptr<LiveDecoder> decoder_;
    std::unique_ptr<LiveFrames> frames_;
    int64_t failures_ = 0;
    std::unique_ptr<EventTracker> tracker_;
    std::array<ColumnSummary, COLUMN_COUNT> stats_{};
    lumaqc_live_state state_{};
    double lastStatus_ = 0.0;  // monotonic time of the last status item
    double lastStreamTime_ = 0.0;
    int64_t at_ = 0;  // lumaqc_item_frame of the items made now: the row's frame, else the next frame
    bool gaveUp_ = false;
    std::string gaveUpWhy_;
};
