#include "report/baseline.h"

#include <algorithm>
#include <cmath>

namespace {

// Median of a sorted, non-empty list: the mean of the two middle values when the count is even.
double middle(const std::vector<double>& s) {
    const size_t n = s.size();
    return n % 2 == 1 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2.0;
}

}  // namespace

void RollingBaseline::push(double v) {
    if (!std::isfinite(v) || capacity_ == 0) {
        return;
    }
    if (static_cast<int32_t>(values_.size()) == capacity_) {
        values_.pop_front();
    }
    values_.push_back(v);
    fresh_ = false;
}

void RollingBaseline::update() const {
    if (fresh_) {
        return;
    }
    fresh_ = true;
    if (values_.empty()) {
        median_ = mad_ = std::nan("");
        return;
    }
    sorted_.assign(values_.begin(), values_.end());
    std::sort(sorted_.begin(), sorted_.end());
    median_ = middle(sorted_);
    for (double& v : sorted_) {
        v = std::fabs(v - median_);
    }
    std::sort(sorted_.begin(), sorted_.end());
    mad_ = middle(sorted_);
}

double RollingBaseline::median() const {
    update();
    return median_;
}

double RollingBaseline::mad() const {
    update();
    return mad_;
}
