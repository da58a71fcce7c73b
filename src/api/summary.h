// What the library gathers over a run for its closing summary: the statistics of each column, as the
// JSON Lines summary gives them, and the events found so far.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "analysis/row.h"
#include "report/events.h"

class RunSummary {
public:
    explicit RunSummary(const EventOptions& options) : tracker_(options) {}
    // The next row; events it closes are appended to `closed`, those it opens to `opened`.
    void add(const Row& row, std::vector<Event>& closed, std::vector<Event>& opened);
    // After the last row: the events still open are appended to `closed`.
    void finish(std::vector<Event>& closed);
    int64_t frames() const { return frames_; }
    // The JSON Lines summary object: frames, how the run ended, each column's count, min, max and
    // mean over its finite values, and the events sorted.
    std::string json(const char* endName, double fps) const;

private:
    struct Stats {
        int64_t count = 0;
        double min = std::numeric_limits<double>::infinity();
        double max = -std::numeric_limits<double>::infinity();
        double sum = 0.0;  // in frame order
    };
    int64_t frames_ = 0;
    std::array<Stats, COLUMN_COUNT> stats_{};
    EventTracker tracker_;
    std::vector<Event> events_;
};
