// What every summary (the JSON Lines summary, the HTML report, and the batch summary read from the
// former) says of a column: minimum, maximum and mean of its measured values, and how many frames
// those are. A value is measured when it is finite and not -1, the mark of a frame the indicator
// does not measure (flickering between the ends of its periods, block loss on small frames).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

inline bool isMeasured(double v) { return std::isfinite(v) && v != -1.0; }

struct ColumnSummary {
    int64_t measured = 0;
    int64_t nonFinite = 0;    // NaN or infinite
    int64_t notMeasured = 0;  // -1
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();
    double sum = 0.0;  // in frame order

    void add(double v) {
        if (!std::isfinite(v)) {
            nonFinite++;
        } else if (v == -1.0) {
            notMeasured++;
        } else {
            measured++;
            min = std::fmin(min, v);
            max = std::fmax(max, v);
            sum += v;
        }
    }
    // NaN when no frame was measured.
    double mean() const {
        return measured > 0 ? sum / static_cast<double>(measured) : std::numeric_limits<double>::quiet_NaN();
    }
};
