// What the HTTP server shows of a run in progress: counters, each indicator's last value and short
// average, the open and recent events, the live input's state, and a fixed-size ring of the last rows
// for the live page's charts. The run's thread updates it through a MetricsSink, each call O(1) under
// a short lock and without I/O; the server's threads take snapshots and render them.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/sink.h"
#include "lumaqc/lumaqc.h"

// The last rows the live page can chart: 3 minutes at 25 frames per second.
inline constexpr size_t LIVE_ROWS = 4500;
// Closed events kept for /events and the live page.
inline constexpr size_t RECENT_EVENTS = 100;
// Frames in the short moving average: one second of frames at the run's rate, at least 1.
inline constexpr size_t AVERAGE_MAX_FRAMES = 1000;

// A channel name from the input when --name is not given: a URL's host and port (or path), a file's
// name without its directory and last extension, "stdin" for "-".
std::string channelFromInput(const std::string& input);

// A copy of the state at one moment, with the rows after a given sequence number.
struct MetricsSnapshot {
    std::string channel;
    std::string input;
    bool started = false;  // begin() was called
    bool ended = false;
    std::string ending;    // endingName() once ended
    double fps = 25.0;
    int32_t width = 0;
    int32_t height = 0;
    int64_t frames = 0;      // rows seen
    int32_t lastFrame = -1;  // frame index of the last row, -1 before the first
    std::array<double, LUMAQC_COLUMN_COUNT> last{};     // the last row's values
    std::array<double, LUMAQC_COLUMN_COUNT> average{};  // mean of the measured values of the last second; NaN if none
    bool haveStatus = false;
    LiveStatus status;
    std::vector<std::string> detectors;           // every detector switched on, then "signal_lost"
    std::map<std::string, int64_t> eventsTotal;   // events that opened (or closed unannounced), by detector
    std::vector<EventChange> open;                // open events, in the order they opened
    std::vector<EventChange> recent;              // closed events, oldest first
    std::vector<lumaqc_row> rows;                 // rows after `since`, oldest first
    int64_t since = 0;                            // sequence number the rows follow
};

class MetricsState {
public:
    MetricsState(std::string channel, std::vector<std::string> detectors, size_t capacity = LIVE_ROWS);

    void begin(const RunInfo& run);
    void addRow(const lumaqc_row& row);
    void addEvent(const EventChange& change);
    void setStatus(const LiveStatus& status);
    void end(const OutputEnding& ending);

    // The state now, with at most `maxRows` of the rows whose sequence number (1 for the first row of
    // the run) is above `since`; the newest are kept when there are more.
    MetricsSnapshot snapshot(int64_t since, size_t maxRows) const;

private:
    mutable std::mutex mutex_;
    MetricsSnapshot state_;  // everything but rows, average and since
    std::vector<lumaqc_row> ring_;
    size_t capacity_;
    int64_t seq_ = 0;  // rows added; the newest row's sequence number
};

// The Prometheus text exposition (format 0.0.4) of a snapshot.
std::string renderMetrics(const MetricsSnapshot& s);
// A label value with backslash, double quote and newline escaped; bytes that are not UTF-8 become U+FFFD.
std::string escapeLabelValue(const std::string& value);
// The open and recent events as JSON (the /events body).
std::string renderEventsJson(const MetricsSnapshot& s);
// Everything the live page draws, as JSON: the run, the counters, the indicators' names, the rows
// after the snapshot's `since` (each [sequence, frame, values...]) and the events.
std::string renderLiveJson(const MetricsSnapshot& s);
