/*
 * Builds the HTML report as one string: the run's facts, a summary table, one SVG chart per
 * column, the events and a guide to the columns. renderHtmlReport drives the work, and the append
 * helpers add markup to the string it hands them. The first and last rows fix one TimeAxis, which
 * the charts, the shading and the event lanes share, so the same frame has the same x in each of
 * them. Event intervals are turned into screen spans once, then used for both the shading and the
 * timeline. A raised stop flag abandons the page and gives an empty string. writeHtmlReport
 * renders first and only then opens the file.
 */
#include "page/htmlReport.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

#include "page/reportScale.h"

namespace {

// The library's colour of a detector's events.
const char* detectorColour(const std::string& name) { return lumaqc_detector_colour(name.c_str()); }

// Makes text fit for element content and double-quoted attributes; a single quote passes
// unchanged. Each input character is looked at once, so the ampersand of an entity just written is
// not escaped again: "a<b" becomes "a&lt;b".
std::string escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        switch (ch) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += ch;
        }
    }
    return out;
}

// Formats through a fixed buffer, so one call adds at most 511 bytes and longer output is cut
// there. Text without a known bound, such as an input path or a chart's path data, is therefore
// joined with += instead. The arguments must match the format, as with printf.
template <typename... Args>
void appendf(std::string& out, const char* format, Args... args) {
    char buf[512];
    const int n = std::snprintf(buf, sizeof buf, format, args...);
    if (n > 0) {
        // snprintf returns the length it wanted to write, which may exceed the buffer. The min
        // keeps the append inside buf and leaves out the terminating zero.
        out.append(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
    }
}

// A column's summary over the computed values, as the JSON Lines summary gives it.
lumaqc_column_stats columnSummary(const std::vector<lumaqc_row>& rows, int c) {
    lumaqc_column_stats s;
    lumaqc_column_stats_init(&s);
    for (const lumaqc_row& row : rows) {
        lumaqc_column_stats_add(&s, row.value[c]);
    }
    return s;
}

// The struct starts zeroed, so a field the library does not fill reads as zero or null.
lumaqc_column_info describe(int c) {
    lumaqc_column_info info{};
    lumaqc_column_describe(c, &info, sizeof info);
    return info;
}

// The time of a frame boundary as the summary writes it.
std::string timecode(int64_t frame, double fps) {
    char text[64];
    lumaqc_timecode(frame, fps, text, sizeof text);
    return text;
}

// An event's duration at the report's rate, as the library computes lumaqc_event.duration: a live
// report draws an open event up to its last row.
double spanSeconds(const lumaqc_event& e, double fps) {
    // Both end frames count, hence the + 1: frames 10 to 34 at 25 fps last 25 / 25 = 1 second. The
    // cast comes first so that the subtraction is done in double and cannot overflow an integer.
    return (static_cast<double>(e.last_frame) - e.first_frame + 1.0) / fps;
}

// The value a chart draws: a real as computed, a flag or a level as the log prints it.
double drawnValue(const lumaqc_row& row, int c, const lumaqc_column_info& info) {
    return info.kind == LUMAQC_KIND_REAL ? row.value[c] : lumaqc_printed_value(&row, c);
}

// Frame range of the time axis: from the first analysed frame to the end of the last one.
struct TimeAxis {
    // These defaults stay in force when there are no rows; a length of 1 frame keeps x() from
    // dividing by zero.
    double firstFrame = 0.0;
    double frames = 1.0;
    double fps = 25.0;
    // Maps a frame boundary to chart units, with firstFrame at the plot's left edge and firstFrame
    // + frames at its right edge. With firstFrame 100 and frames 200, frame 150 falls at a quarter
    // of the width.
    double x(double frame) const { return PLOT_LEFT + REPORT_PLOT_WIDTH * (frame - firstFrame) / frames; }
};

// Grid lines down a plot of the given height, labelled below in seconds and in frame numbers.
void appendTimeTicks(std::string& out, const TimeAxis& axis, int plotHeight) {
    // Aims at about eight intervals over the axis, whatever its length.
    const double seconds = axis.frames / axis.fps;
    double step = niceStep(seconds / 8.0);
    if (step >= 60.0) {  // minutes and hours in steps a clock reader expects
        // Takes the first clock step that is at least an eighth of the axis. One hour needs 3600 /
        // 8 = 450 s, so the loop passes 60, 120 and 300 and stops at 600, which gives a line each
        // ten minutes.
        for (const double m : {60.0, 120.0, 300.0, 600.0, 900.0, 1800.0, 3600.0, 7200.0, 10800.0, 21600.0}) {
            step = m;
            if (m >= seconds / 8.0) {
                break;
            }
        }
    }
    // The longest clock step, 21600 s, covers eight intervals of a 48 hour axis; past that the
    // loop ends without a match and this falls back to niceStep.
    if (step < seconds / 8.0) {  // longer than the longest clock step: plain steps, still eight or so
        step = niceStep(seconds / 8.0);
    }
    const double startSeconds = axis.firstFrame / axis.fps;
    int ticks = 0;
    // Starts at the first multiple of the step at or after the axis start, so labels are round
    // even when the run begins mid-way: a start of 7 s with a step of 5 s begins at 10 s. The 1e-9
    // keeps a tick that belongs on the right edge when repeated addition has drifted slightly past
    // it, and the count of 16 bounds the loop.
    for (double t = std::ceil(startSeconds / step) * step; t <= startSeconds + seconds + 1e-9 && ticks < 16;
         t += step, ticks++) {
        const double frame = t * axis.fps;
        const double x = axis.x(frame);
        appendf(out, "<line class=\"grid\" x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\"/>", x, PLOT_TOP, x,
                PLOT_TOP + plotHeight);
        appendf(out, "<text class=\"xt\" x=\"%.1f\" y=\"%d\">%s</text>", x, PLOT_TOP + plotHeight + 13,
                secondsLabel(t).c_str());
        appendf(out, "<text class=\"xf\" x=\"%.1f\" y=\"%d\">f %lld</text>", x, PLOT_TOP + plotHeight + 26,
                std::llround(frame));
    }
}

// One chart: the column's series reduced to min and max per pixel column, over the shared shading.
void appendChart(std::string& out, const std::vector<lumaqc_row>& rows, int c, const TimeAxis& axis) {
    const lumaqc_column_info info = describe(c);
    const lumaqc_column_info& guide = info;
    const bool flag = info.kind == LUMAQC_KIND_FLAG;
    const size_t n = rows.size();
    // One bucket per chart unit at most, and one per row when the rows are fewer, so the size of
    // the path is bounded by the plot width and not by the length of the run. The caller draws
    // charts only when there are rows.
    const size_t buckets = std::min<size_t>(n, REPORT_PLOT_WIDTH);

    std::vector<double> measured;
    measured.reserve(n);
    // Starting from opposite infinities lets the first measured value replace both. If nothing is
    // measured, chooseScale gets them unchanged together with an empty list.
    double min = std::numeric_limits<double>::infinity();
    double max = -min;
    for (const lumaqc_row& row : rows) {
        const double v = drawnValue(row, c, info);
        // -1 marks a value that was not measured. It is left out along with NaN and infinity, so
        // that none of them stretches the scale.
        if (std::isfinite(v) && v != -1.0) {
            measured.push_back(v);
            min = std::min(min, v);
            max = std::max(max, v);
        }
    }
    const Scale scale = chooseScale(measured, min, max, flag);

    appendf(out, "<figure class=\"chart\" data-column=\"%s\"><figcaption>%s <span class=\"unit\">(%s%s)</span></figcaption>",
            info.name, guide.title, guide.unit, scale.symlog ? ", symmetric log scale" : "");
    appendf(out, "<svg viewBox=\"0 0 %d %d\" width=\"%d\" height=\"%d\" role=\"img\">", CHART_WIDTH, CHART_HEIGHT,
            CHART_WIDTH, CHART_HEIGHT);
    appendf(out, "<rect class=\"plot\" x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\"/>", PLOT_LEFT, PLOT_TOP,
            REPORT_PLOT_WIDTH, PLOT_HEIGHT);
    // Refers to the group that appendShading defines once for the page, so the rectangles are not
    // repeated in each chart. SVG paints in document order: placed here, the shading lies under
    // the grid and the series.
    out += "<use href=\"#shading\"/>";
    for (const double t : yTicks(scale)) {
        const double y = scale.y(t);
        appendf(out, "<line class=\"grid\" x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\"/>", PLOT_LEFT, y,
                PLOT_LEFT + REPORT_PLOT_WIDTH, y);
        appendf(out, "<text class=\"yt\" x=\"%d\" y=\"%.1f\">%s</text>", PLOT_LEFT - 4, y + 3.5, tickLabel(t).c_str());
    }
    appendTimeTicks(out, axis, PLOT_HEIGHT);

    // Per bucket: min and max of the measured values, and whether any value was NaN or infinite.
    std::string path;
    std::string marks;
    path.reserve(buckets * 24);
    for (size_t b = 0; b < buckets; b++) {
        // Integer bounds split the rows without gaps or overlap: 10 rows in 4 buckets give 0-2,
        // 2-5, 5-7 and 7-10, the upper bound excluded. As there are never more buckets than rows,
        // each holds at least one, which makes rows[from] and rows[to - 1] valid.
        const size_t from = b * n / buckets;
        const size_t to = (b + 1) * n / buckets;
        double lo = std::numeric_limits<double>::infinity();
        double hi = -lo;
        bool odd = false;
        for (size_t i = from; i < to; i++) {
            const double v = drawnValue(rows[i], c, info);
            if (!std::isfinite(v)) {
                odd = true;
            } else if (v != -1.0) {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        }
        // The centre of the frames the bucket covers, with the last frame counted whole: frames 10
        // to 19 give 10 + 0.5 * 10 = 15.
        const double x = axis.x(rows[from].frame + 0.5 * (rows[to - 1].frame - rows[from].frame + 1));
        // Recorded before the skip below, so a bucket that holds nothing but NaN still gets its
        // red tick.
        if (odd) {
            appendf(marks, "M%.1f %dv6", x, PLOT_TOP);
        }
        if (lo > hi) {
            continue;  // nothing measured here: the line joins the neighbours
        }
        // The path runs through each bucket's minimum and then its maximum, so a bucket with a
        // spread shows as a vertical stroke and a short spike survives the reduction. The first
        // point written opens the path with M, even if earlier buckets were skipped.
        appendf(path, "%s%.1f %.1f", path.empty() ? "M" : "L", x, scale.y(lo));
        if (hi != lo) {
            appendf(path, "L%.1f %.1f", x, scale.y(hi));
        }
    }
    if (!path.empty()) {
        out += "<path class=\"series\" d=\"" + path + "\"/>";
        // The added h0 is a segment of zero length; the round line caps of the .dot style turn it
        // into a visible dot.
        if (measured.size() == 1 || buckets < 2) {
            // A single point draws no line: mark it.
            out += "<path class=\"dot\" d=\"" + path + "h0\"/>";
        }
    } else {
        appendf(out, "<text class=\"none\" x=\"%d\" y=\"%d\">not measured on any frame</text>",
                PLOT_LEFT + REPORT_PLOT_WIDTH / 2, PLOT_TOP + PLOT_HEIGHT / 2);
    }
    if (!marks.empty()) {
        out += "<path class=\"nonfinite\" d=\"" + marks + "\"/>";
    }
    appendf(out, "<text class=\"axis\" x=\"12\" y=\"%d\" transform=\"rotate(-90 12 %d)\">%s</text>",
            PLOT_TOP + PLOT_HEIGHT / 2, PLOT_TOP + PLOT_HEIGHT / 2, escape(guide.axis).c_str());
    out += "</svg></figure>\n";
}

// Event intervals on screen per detector, merged where they touch: x from and to, in chart units.
using ScreenSpans = std::map<std::string, std::vector<std::pair<double, double>>>;

// Converts events to intervals in chart units, kept per detector. A new event is compared only
// with the last interval of its own detector, so the events of one detector must come in order of
// their start for touching ones to merge; different detectors may interleave freely.
ScreenSpans screenSpans(const std::vector<ReportEvent>& events, const TimeAxis& axis) {
    ScreenSpans spans;
    for (const ReportEvent& r : events) {
        const lumaqc_event& e = r.event;
        // An event that began before the first row (a live report's window) is drawn from the plot's edge.
        const double x0 = std::max(axis.x(e.first_frame), static_cast<double>(PLOT_LEFT));
        // The end is the boundary after the last frame, and an interval is at least one unit wide
        // so that a very short event on a long axis can still be seen.
        const double x1 = std::max(axis.x(e.last_frame + 1.0), x0 + 1.0);
        auto& list = spans[e.detector];
        // Gaps of up to half a unit are closed, which keeps the number of rectangles down: 100 to
        // 101 followed by 101.4 to 103 becomes 100 to 103. The max below keeps the longer end when
        // the new event lies inside the earlier one.
        if (!list.empty() && x0 <= list.back().second + 0.5) {
            list.back().second = std::max(list.back().second, x1);
        } else {
            list.emplace_back(x0, x1);
        }
    }
    return spans;
}

// The intervals as rectangles over the plot height, defined once and drawn under every chart.
void appendShading(std::string& out, const ScreenSpans& spans) {
    // Content inside defs is not painted where it stands; it appears only through the use element
    // in each chart. The coordinates are those of the charts, so the plot constants must stay
    // common to both.
    out += "<svg class=\"defs\" width=\"0\" height=\"0\" aria-hidden=\"true\"><defs><g id=\"shading\">";
    for (const auto& [detector, list] : spans) {
        // The .shade opacity applies to the group as a whole, so rectangles of one detector do not
        // darken each other, while the colours of different detectors blend where they overlap.
        appendf(out, "<g fill=\"%s\" class=\"shade\" data-detector=\"%s\">", detectorColour(detector),
                detector.c_str());
        for (const auto& [x0, x1] : list) {
            appendf(out, "<rect x=\"%.1f\" y=\"%d\" width=\"%.1f\" height=\"%d\"/>", x0, PLOT_TOP, x1 - x0,
                    PLOT_HEIGHT);
        }
        out += "</g>";
    }
    out += "</g></defs></svg>\n";
}

// One lane per detector on the shared time axis, so overlapping events stay apart.
void appendTimeline(std::string& out, const ScreenSpans& spans, const std::vector<ReportDetector>& lanes,
                    const TimeAxis& axis) {
    constexpr int LANE = 14;
    // The lanes take the place of the plot height: three detectors give 42 units. The 34 units
    // added below leave room for the two rows of tick labels, which sit 13 and 26 units under the
    // plot.
    const int height = LANE * static_cast<int>(lanes.size());
    appendf(out, "<figure class=\"timeline\"><figcaption>Events</figcaption><svg class=\"timeline\" "
                 "viewBox=\"0 0 %d %d\" width=\"%d\" height=\"%d\" role=\"img\">",
            CHART_WIDTH, PLOT_TOP + height + 34, CHART_WIDTH, PLOT_TOP + height + 34);
    for (size_t i = 0; i < lanes.size(); i++) {
        const int y = PLOT_TOP + LANE * static_cast<int>(i);
        appendf(out, "<rect class=\"lane\" x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\"/>", PLOT_LEFT, y + 1,
                REPORT_PLOT_WIDTH, LANE - 2);
        appendf(out, "<text class=\"yt\" x=\"%d\" y=\"%d\">%s</text>", PLOT_LEFT - 4, y + LANE - 3,
                lanes[i].name.c_str());
        // The lane and its name are already drawn at this point, so a detector without events
        // keeps an empty lane.
        const auto found = spans.find(lanes[i].name);
        if (found == spans.end()) {
            continue;
        }
        appendf(out, "<g fill=\"%s\">", detectorColour(lanes[i].name));
        for (const auto& [x0, x1] : found->second) {
            appendf(out, "<rect x=\"%.1f\" y=\"%d\" width=\"%.1f\" height=\"%d\"/>", x0, y + 1, x1 - x0, LANE - 2);
        }
        out += "</g>";
    }
    appendTimeTicks(out, axis, height);
    out += "</svg></figure>\n";
}

// The class names here are the ones the append functions write into the markup, so a class has to
// be renamed in both places. The 175px is the height assumed for a chart that has not been laid
// out yet.
const char* const STYLE =
    "body{font:14px/1.4 system-ui,sans-serif;margin:16px 24px;color:#1a1a1a;background:#fff}"
    "h1{font-size:20px;margin:0 0 8px}h2{font-size:17px;margin:20px 0 8px}"
    "table{border-collapse:collapse;margin:4px 0}td,th{border:1px solid #ccc;padding:2px 8px;text-align:left;"
    "vertical-align:top}th{background:#f2f2f2}td.n{text-align:right;font-variant-numeric:tabular-nums}"
    "dl.run{display:grid;grid-template-columns:max-content auto;gap:2px 12px}dt{font-weight:600}dd{margin:0}"
    // Charts below the window are laid out and painted when they are scrolled to.
    "figure.chart{margin:0 0 4px;content-visibility:auto;contain-intrinsic-size:auto 175px}"
    "figcaption{font-weight:600}.unit{font-weight:400;color:#555}"
    "svg text{font:11px system-ui,sans-serif;fill:#333}.yt{text-anchor:end}.xt,.xf,.none{text-anchor:middle}"
    ".xf{fill:#777}.axis{text-anchor:middle}.plot{fill:none;stroke:#999}.grid{stroke:#e6e6e6}"
    ".series{fill:none;stroke:#1f4e9a;stroke-width:1;stroke-linejoin:round}.dot{stroke:#1f4e9a;stroke-width:4;"
    "stroke-linecap:round}.nonfinite{stroke:#d00;stroke-width:1.5}.shade{opacity:.2}"
    ".lane{fill:#f4f4f4}figure.timeline{margin:0 0 8px}"
    ".legend span{display:inline-block;margin-right:14px}.legend i{display:inline-block;width:12px;height:12px;"
    "margin-right:4px;vertical-align:-1px;opacity:.6}";

}  // namespace

// Returns string literals, which the caller must not free; a code outside the list gives
// "unknown".
const char* runEndText(int end) {
    switch (end) {
        case LUMAQC_END_COMPLETE:
            return "every requested frame was analysed";
        case LUMAQC_END_END_OF_INPUT:
            return "the input ended";
        case LUMAQC_END_INCOMPLETE:
            return "the input ended inside a frame";
        case LUMAQC_END_READ_ERROR:
            return "a read failed";
        case LUMAQC_END_INTERRUPTED:
            return "interrupted";
        case LUMAQC_END_OUTPUT_CLOSED:
            return "an output stopped the run";
        default:
            return "unknown";
    }
}

std::string renderHtmlReport(const ReportRun& run, const std::vector<lumaqc_row>& rows,
                             const std::vector<ReportEvent>& events, const std::vector<ReportDetector>& legend) {
    std::string out;
    // Only a starting guess that saves reallocations, as the string grows when needed: 100000 rows
    // reserve 65536 + 50000 bytes.
    out.reserve(64 * 1024 + rows.size() / 2);
    // The page notes when it starts to be parsed; see the render-time note at the end.
    out += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<script>var lumaqcStart=performance.now();</script>";
    out += "<title>lumaqc report: " + escape(run.input) + "</title><style>";
    out += STYLE;
    out += "</style></head><body>\n<h1>lumaqc report</h1>\n";

    // The run.
    const double duration = static_cast<double>(rows.size()) / run.fps;
    out += "<section id=\"run\"><dl class=\"run\">";
    out += "<dt>Input</dt><dd>" + escape(run.input) + "</dd>";
    appendf(out, "<dt>Size</dt><dd>%d x %d</dd>", run.width, run.height);
    appendf(out, "<dt>FPS</dt><dd>%s</dd>", number(run.fps).c_str());
    appendf(out, "<dt>Frames analysed</dt><dd id=\"frames\">%zu", rows.size());
    // front() and back() are undefined on an empty vector, so the range is given only when there
    // are rows.
    if (!rows.empty()) {
        appendf(out, " (frames %d to %d)", rows.front().frame, rows.back().frame);
    }
    out += "</dd>";
    // Counts the analysed rows, not the position in the input: 250 rows at 25 fps give 10 s
    // wherever the run started.
    appendf(out, "<dt>Duration</dt><dd>%s (%s s)</dd>",
            timecode(static_cast<int64_t>(rows.size()), run.fps).c_str(), number(duration).c_str());
    appendf(out, "<dt>Run ended</dt><dd id=\"ending\">%s</dd>", runEndText(run.end));
    out += "</dl></section>\n";

    // Summary table.
    out += "<h2>Indicators</h2><table id=\"summary\"><tr><th>Indicator</th><th>Unit</th><th>Worse when</th>"
           "<th>Min</th><th>Max</th><th>Mean</th><th>Frames measured</th><th>NaN / inf</th><th>-1 (not measured)</th>"
           "</tr>";
    for (int c = 0; c < LUMAQC_COLUMN_COUNT; c++) {
        const lumaqc_column_stats s = columnSummary(rows, c);
        const lumaqc_column_info g = describe(c);
        // Without a measured value there is no minimum, maximum or mean to show, so a dash stands
        // in their place; the three counts are still printed.
        const bool any = s.measured > 0;
        appendf(out, "<tr data-column=\"%s\"><td>%s</td><td>%s</td><td>%s</td>", g.name, g.title, g.unit, g.worse);
        out += "<td class=\"n\">" + (any ? number(s.min) : std::string("–")) + "</td>";
        out += "<td class=\"n\">" + (any ? number(s.max) : std::string("–")) + "</td>";
        out += "<td class=\"n\">" + (any ? number(lumaqc_column_stats_mean(&s)) : std::string("–")) + "</td>";
        appendf(out, "<td class=\"n\">%lld</td><td class=\"n\">%lld</td><td class=\"n\">%lld</td></tr>",
                static_cast<long long>(s.measured), static_cast<long long>(s.non_finite),
                static_cast<long long>(s.not_measured));
    }
    out += "</table>\n";

    // Charts on one time axis.
    TimeAxis axis;
    axis.fps = run.fps;
    // Without rows the axis keeps its default length of one frame, so screenSpans below can still
    // divide by it. With rows, frames 100 to 349 give a length of 250.
    if (!rows.empty()) {
        axis.firstFrame = rows.front().frame;
        axis.frames = static_cast<double>(rows.back().frame) - rows.front().frame + 1.0;
    }
    out += "<h2>Charts</h2>\n<div class=\"legend\">";
    for (const ReportDetector& d : legend) {
        appendf(out, "<span><i style=\"background:%s\"></i>%s</span>", detectorColour(d.name), d.name.c_str());
    }
    out += "</div>\n<p>Events: one lane per detector, and shaded across every chart. Time axis in seconds (top) and frame numbers (bottom); each "
           "pixel column shows the minimum and maximum of its frames; red ticks at the top mark NaN or "
           "infinite values.</p>\n";
    // The axis must be complete before this call, as the spans hold finished screen positions. The
    // shading and the timeline both draw from this one result.
    const ScreenSpans spans = screenSpans(events, axis);
    appendShading(out, spans);
    out += "<section id=\"charts\">\n";
    // A null stop pointer means the page cannot be interrupted.
    auto stopped = [&run] { return run.stop != nullptr && run.stop->load(); };
    if (!rows.empty()) {
        appendTimeline(out, spans, legend, axis);
        for (int c = 0; c < LUMAQC_COLUMN_COUNT; c++) {
            // Tested before each chart, because a chart goes through all the rows and a long run
            // would otherwise delay the stop. The part already built is dropped.
            if (stopped()) {
                return {};
            }
            appendChart(out, rows, c, axis);
        }
    }
    // Catches a stop raised during the last chart. The flag is not looked at after this point, so
    // the rest of the page is completed.
    if (stopped()) {
        return {};
    }
    out += "</section>\n";

    // Events.
    appendf(out, "<h2>Events</h2><p id=\"event-count\">%zu event(s).", events.size());
    // The count above covers all events; only the table is limited, which keeps the page usable
    // when a run has very many.
    if (events.size() > REPORT_EVENT_ROWS) {
        appendf(out, " The first %zu are listed.", REPORT_EVENT_ROWS);
    }
    out += "</p><table id=\"events\"><tr><th>Detector</th><th>First frame</th><th>Last frame</th><th>Start</th>"
           "<th>End</th><th>Duration (s)</th><th>Peak</th><th>Confidence</th></tr>";
    for (size_t i = 0; i < events.size() && i < REPORT_EVENT_ROWS; i++) {
        const lumaqc_event& e = events[i].event;
        // The last frame is shown as the event's own last frame, but the end time is the boundary
        // after it: frames 50 to 74 at 25 fps start at 2 s, end at 3 s and last 1.000 s. The cast
        // to int64_t comes before the + 1 so that the largest frame number cannot overflow. A NaN
        // peak prints as a dash.
        appendf(out,
                "<tr class=\"event\" data-detector=\"%s\"><td><i style=\"background:%s\"></i>%s</td><td class=\"n\">%d</td>"
                "<td class=\"n\">%d</td><td class=\"start\">%s</td><td class=\"end\">%s</td><td class=\"n\">%.3f</td>"
                "<td class=\"n\">%s</td><td class=\"n confidence\">%.2f</td></tr>",
                e.detector, detectorColour(e.detector), e.detector, e.first_frame, e.last_frame,
                timecode(e.first_frame, run.fps).c_str(), timecode(static_cast<int64_t>(e.last_frame) + 1, run.fps).c_str(),
                spanSeconds(e, run.fps), std::isnan(e.peak) ? "–" : number(e.peak).c_str(), events[i].confidence);
    }
    out += "</table>\n<p>Confidence, 0 to 1: the mean of how far past its threshold the value went (the excess "
           "over the threshold's distance from normal, up to 1) and how long the event lasted (its frames over "
           "four times the detector's minimum, up to 1).</p>\n<h3>Detectors</h3><table id=\"detectors\"><tr><th>Detector</th><th>Flags</th></tr>";
    for (const ReportDetector& d : legend) {
        out += "<tr><td>" + escape(d.name) + "</td><td>" + escape(d.rule) + "</td></tr>";
    }
    out += "</table>\n";

    // Guide.
    out += "<h2>Guide to the columns</h2><table id=\"guide\"><tr><th>Indicator</th><th>Unit</th><th>Worse when</th>"
           "<th>Clean content</th><th>Under impairment</th><th>Does not see</th></tr>";
    for (int c = 0; c < LUMAQC_COLUMN_COUNT; c++) {
        const lumaqc_column_info g = describe(c);
        // Joined with += because the guide texts are prose, which could run past the limit of one
        // appendf call.
        out += std::string("<tr><td>") + g.title + "</td><td>" + escape(g.unit) + "</td><td>" + escape(g.worse) +
               "</td><td>" + escape(g.clean) + "</td><td>" + escape(g.impaired) + "</td><td>" + escape(g.blind) +
               "</td></tr>";
    }
    out += "</table>\n";
    // Milliseconds from the start of parsing to the first frame painted after load, for the
    // render-time check.
    // data-load-ms at the load event; data-render-ms once the first frame after it is painted, which a
    // headless browser may not paint before it dumps the page.
    out += "<script>function lumaqcMark(n){document.body.setAttribute(n,String(Math.round(performance.now()-"
           "lumaqcStart)));}addEventListener('load',function(){lumaqcMark('data-load-ms');"
           "requestAnimationFrame(function(){lumaqcMark('data-render-ms');});});</script>\n";
    out += "</body></html>\n";
    return out;
}

// Returns false with errno set by the step that failed. The page is complete in memory before
// fopen empties the file, so running out of memory while rendering leaves an existing file as it
// was.
bool writeHtmlReport(const std::string& path, const ReportRun& run, const std::vector<lumaqc_row>& rows,
                     const std::vector<ReportEvent>& events, const std::vector<ReportDetector>& legend) {
    const std::string html = renderHtmlReport(run, rows, events, legend);
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        return false;
    }
    const bool written = std::fwrite(html.data(), 1, html.size(), f) == html.size();
    // Saved at once, because fclose may overwrite errno.
    const int writeError = errno;
    // fclose stands first in the condition so that the file is closed even after a short write.
    // Its result matters too: buffered data is flushed here, so a full disk may show up only now.
    if (std::fclose(f) != 0 || !written) {
        // After a short write its own error is reported, being the earlier cause; otherwise errno
        // already holds the one from fclose.
        if (!written) {
            errno = writeError;
        }
        return false;
    }
    return true;
}
