#include "report/baseline.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

// Median of a non-empty list, reordering it: the middle value, or the mean of the two middle values
// when the count is even. A selection rather than a sort: the same values, in linear time.
double middle(std::vector<double>& s) {
    const size_t n = s.size();
    const auto mid = s.begin() + static_cast<std::ptrdiff_t>(n / 2);
    std::nth_element(s.begin(), mid, s.end());
    if (n % 2 == 1) {
        return *mid;
    }
    return (*std::max_element(s.begin(), mid) + *mid) / 2.0;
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
    median_ = middle(sorted_);
    for (double& v : sorted_) {
        v = std::fabs(v - median_);
    }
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
