// The charts' geometry and scales: where the plot lies in a chart, how values map to its height
// (linear, or a symmetric log when a few values dwarf the rest), and the numbers the axes and tables
// print.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "page/htmlReport.h"

// Chart geometry in SVG user units: the plot area starts after the y labels and leaves room for the
// two lines of x labels (seconds, then frame numbers) below it.
constexpr int PLOT_LEFT = 72;
constexpr int PLOT_TOP = 8;
constexpr int PLOT_HEIGHT = 110;
constexpr int CHART_WIDTH = PLOT_LEFT + REPORT_PLOT_WIDTH + 16;
constexpr int CHART_HEIGHT = PLOT_TOP + PLOT_HEIGHT + 34;
// A series whose largest magnitude is more than this many times its median magnitude is drawn on a
// symmetric log scale, so a few huge values do not flatten the rest.
constexpr double SYMLOG_SPAN = 100.0;

// A number for a table cell: up to 6 significant digits, NaN and infinity spelled out.
std::string number(double v);
// Seconds as a short axis label: "12.5 s" below a minute, "M:SS" below an hour, "H:MM:SS" above.
std::string secondsLabel(double s);
// A step of 1, 2 or 5 times a power of ten, at least `raw`.
double niceStep(double raw);
// A y tick's label.
std::string tickLabel(double v);

// The vertical scale of one chart: linear, or symmetric log (sign(v) * log10(1 + |v| / knee)).
struct Scale {
    bool symlog = false;
    double knee = 1.0;
    double lo = 0.0;  // range in transformed units
    double hi = 1.0;

    double transform(double v) const { return symlog ? std::copysign(std::log10(1.0 + std::fabs(v) / knee), v) : v; }
    double y(double v) const {
        const double t = (transform(v) - lo) / (hi - lo);
        return PLOT_TOP + PLOT_HEIGHT * (1.0 - std::clamp(t, 0.0, 1.0));
    }
};

// The scale of a chart of the `measured` values (min and max among them); a flag's is fixed.
Scale chooseScale(const std::vector<double>& measured, double min, double max, bool flag);
// Tick values for the y axis of a scale.
std::vector<double> yTicks(const Scale& s);
