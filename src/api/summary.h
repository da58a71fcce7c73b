// What the library gathers over a run for its closing summary: the statistics of each column, as the
// JSON Lines summary gives them, and the events found so far.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/row.h"
#include "report/columnSummary.h"
#include "report/events.h"

class RunSummary {
public:
    explicit RunSummary(const EventOptions& options) : tracker_(options) {}
    // The next row; events it closes are appended to `closed`, those it opens to `opened`.
    void add(const Row& row, std::vector<Event>& closed, std::vector<Event>& opened);
    // After the last row: the events still open are appended to `closed`.
    void finish(std::vector<Event>& closed);
    int64_t frames() const { return frames_; }
    // Off: rows only feed the statistics, and no event is found.
    void setEvents(bool on) { eventsOn_ = on; }
    // The JSON Lines summary object: frames, how the run ended, each column's count, min, max and
    // mean over its measured values, and the events sorted.
    std::string json(const char* endName, double fps) const;

private:
    int64_t frames_ = 0;
    bool eventsOn_ = true;
    std::array<ColumnSummary, COLUMN_COUNT> stats_{};
    EventTracker tracker_;
    std::vector<Event> events_;
};
