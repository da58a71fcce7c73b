// What the library gathers over a run for its closing summary: every row (the events need them
// all, 128 bytes a frame) and the statistics of each column, as the JSON Lines summary gives them.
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
    void add(const Row& row);
    int64_t frames() const { return static_cast<int64_t>(rows_.size()); }
    const std::vector<Row>& rows() const { return rows_; }
    // The JSON Lines summary object: frames, how the run ended, each column's count, min, max and
    // mean over its finite values, and the events.
    std::string json(const char* endName, const std::vector<Event>& events, double fps) const;

private:
    struct Stats {
        int64_t count = 0;
        double min = std::numeric_limits<double>::infinity();
        double max = -std::numeric_limits<double>::infinity();
        double sum = 0.0;  // in frame order
    };
    std::vector<Row> rows_;
    std::array<Stats, COLUMN_COUNT> stats_{};
};
