/*
 * Turns a series into the vertical scale of its chart, the tick values for that scale, and the
 * text of numbers and times. chooseScale settles the mapping first and leaves lo and hi in
 * transformed units. yTicks then works in those units: on a linear scale they equal the values, on
 * a symmetric log scale each candidate goes through transform before it is compared. No state is
 * kept between calls.
 */
#include "page/reportScale.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

std::string number(double v) {
    if (std::isnan(v)) {
        return "NaN";
    }
    if (std::isinf(v)) {
        return v > 0 ? "inf" : "-inf";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

std::string secondsLabel(double s) {
    char text[64];
    if (s < 60.0) {
        std::snprintf(text, sizeof text, "%g s", std::round(s * 1000.0) / 1000.0);
    } else {
        // Rounding comes before the split into fields, so 119.6 becomes 120 and prints 2:00, never
        // 1:60.
        const long long t = std::llround(s);
        if (t < 3600) {
            std::snprintf(text, sizeof text, "%lld:%02lld", t / 60, t % 60);
        } else {
            std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", t / 3600, t / 60 % 60, t % 60);
        }
    }
    return text;
}

double niceStep(double raw) {
    // The negated comparison also catches NaN, which has no usable logarithm, just like zero and
    // negatives.
    if (!(raw > 0.0) || !std::isfinite(raw)) {
        return 1.0;
    }
    // For raw 0.3, p is 0.1; 0.1 and 0.2 are too small, so the step is 0.5.
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0, 10.0}) {
        if (m * p >= raw) {
            return m * p;
        }
    }
    return 10.0 * p;
}

Scale chooseScale(const std::vector<double>& measured, double min, double max, bool flag) {
    Scale s;
    if (flag) {
        s.lo = -0.1;
        s.hi = 1.1;
        return s;
    }
    if (measured.empty()) {
        return s;
    }
    std::vector<double> mags;
    mags.reserve(measured.size());
    for (const double v : measured) {
        mags.push_back(std::fabs(v));
    }
    const size_t mid = mags.size() / 2;
    // A partial sort is enough for the middle element; with an even count this takes the upper of
    // the two middle values.
    std::nth_element(mags.begin(), mags.begin() + static_cast<std::ptrdiff_t>(mid), mags.end());
    const double median = mags[mid];
    const double largest = std::max(std::fabs(min), std::fabs(max));
    // With median 2 and largest 500, the limit of 200 is passed and the knee becomes 0.2.
    if (median > 0.0 && largest > SYMLOG_SPAN * median) {
        s.symlog = true;
        s.knee = median / 10.0;
    } else if (median == 0.0 && largest > 0.0) {
        // Mostly zeros with a few values: the smallest non-zero magnitude sets the knee.
        double smallest = largest;
        for (const double m : mags) {
            if (m > 0.0) {
                smallest = std::min(smallest, m);
            }
        }
        if (largest > SYMLOG_SPAN * smallest) {
            s.symlog = true;
            s.knee = smallest;
        }
    }
    // transform reads symlog and knee, so both must be settled by now.
    s.lo = s.transform(min);
    s.hi = s.transform(max);
    // A constant series has no height, and y() would divide by zero: a linear 20 becomes 18 to 22.
    if (s.hi - s.lo <= 0.0) {
        const double pad = s.symlog ? 0.5 : std::max(std::fabs(s.hi) * 0.1, 0.5);
        s.lo -= pad;
        s.hi += pad;
    } else {
        const double pad = (s.hi - s.lo) * 0.05;
        s.lo -= pad;
        s.hi += pad;
    }
    return s;
}

std::vector<double> yTicks(const Scale& s) {
    std::vector<double> ticks;
    if (!s.symlog) {
        const double step = niceStep((s.hi - s.lo) / 4.0);
        // The tolerance keeps a last tick that accumulated rounding pushes just past hi. For a
        // flag's range of -0.1 to 1.1 the step is 0.5, giving 0, 0.5 and 1.
        for (double t = std::ceil(s.lo / step) * step; t <= s.hi + step * 1e-9 && ticks.size() < 12; t += step) {
            ticks.push_back(std::fabs(t) < step * 1e-9 ? 0.0 : t);
        }
        return ticks;
    }
    // Symlog: zero and the powers of ten of either sign that lie inside the range.
    auto inside = [&](double v) {
        const double t = s.transform(v);
        return t >= s.lo && t <= s.hi;
    };
    if (inside(0.0)) {
        ticks.push_back(0.0);
    }
    for (int e = -12; e <= 15; e++) {
        const double p = std::pow(10.0, e);
        // Powers below the knee would crowd together around zero.
        if (p < s.knee) {
            continue;
        }
        if (inside(p)) {
            ticks.push_back(p);
        }
        if (inside(-p)) {
            ticks.push_back(-p);
        }
    }
    if (ticks.size() > 8) {
        std::vector<double> fewer;
        for (size_t i = 0; i < ticks.size(); i += 2) {
            fewer.push_back(ticks[i]);
        }
        ticks = fewer;
    }
    return ticks;
}


std::string tickLabel(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.4g", v);
    return text;
}
