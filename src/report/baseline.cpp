#include "report/baseline.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

void RollingBaseline::push(double v) {
    if (!std::isfinite(v) || capacity_ == 0) {
        return;
    }
    // -0 joins as 0: the window holds values, and equal values are then equal in every bit, so the
    // one that leaves the sorted copy is the one that left the window.
    v += 0.0;
    if (static_cast<int32_t>(values_.size()) == capacity_) {
        sorted_.erase(std::lower_bound(sorted_.begin(), sorted_.end(), values_.front()));
        values_.pop_front();
    }
    values_.push_back(v);
    sorted_.insert(std::upper_bound(sorted_.begin(), sorted_.end(), v), v);
    fresh_ = false;
}

// The median from the sorted window: the middle value, or the mean of the two middle values when the
// count is even. The MAD the same way from the deviations |v - median|, which grow outwards from the
// median on both sides: two ascending runs, merged only up to their middle.
void RollingBaseline::update() const {
    if (fresh_) {
        return;
    }
    fresh_ = true;
    const size_t n = sorted_.size();
    if (n == 0) {
        median_ = mad_ = std::nan("");
        return;
    }
    median_ = n % 2 == 1 ? sorted_[n / 2] : (sorted_[n / 2 - 1] + sorted_[n / 2]) / 2.0;
    const double m = median_;
    // Below the median: indices left - 1 down to 0; at or above it: right up to n - 1.
    size_t left = static_cast<size_t>(std::lower_bound(sorted_.begin(), sorted_.end(), m) - sorted_.begin());
    size_t right = left;
    double previous = 0.0;
    double current = 0.0;
    for (size_t k = 0; k <= n / 2; k++) {
        const bool fromLeft =
            right == n || (left > 0 && std::fabs(sorted_[left - 1] - m) <= std::fabs(sorted_[right] - m));
        previous = current;
        current = fromLeft ? std::fabs(sorted_[--left] - m) : std::fabs(sorted_[right++] - m);
    }
    mad_ = n % 2 == 1 ? current : (previous + current) / 2.0;
}

double RollingBaseline::median() const {
    update();
    return median_;
}

double RollingBaseline::mad() const {
    update();
    return mad_;
}
