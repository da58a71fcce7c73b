// A rolling robust baseline: the median and the median absolute deviation of the last N values a
// detector accepted as normal. Detectors judge a frame against it to tell an impairment from the
// programme's own level, which varies from one source to the next.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

class RollingBaseline {
public:
    explicit RollingBaseline(int32_t capacity) : capacity_(capacity > 0 ? capacity : 0) {}

    // Adds a value, dropping the oldest once full. NaN and infinities are ignored.
    void push(double v);
    int32_t size() const { return static_cast<int32_t>(values_.size()); }
    // Median and median absolute deviation of the values held; NaN when empty. Computed on demand
    // from a sorted copy of the window (kept in order as values come and go) and cached until the next
    // push.
    double median() const;
    double mad() const;

private:
    void update() const;

    int32_t capacity_;
    std::deque<double> values_;
    mutable bool fresh_ = false;
    mutable double median_ = 0.0;
    mutable double mad_ = 0.0;
    std::vector<double> sorted_;  // the values held, in ascending order
};
