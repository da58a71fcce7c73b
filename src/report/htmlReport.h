// The HTML report: one self-contained file (no network, no external script, font or image) with the
// run, a summary table and a time-series chart per indicator, the event intervals shaded across every
// chart, the event list and a guide to the columns.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/engine.h"
#include "analysis/row.h"
#include "report/events.h"

// What the report says about the run.
struct ReportRun {
    std::string input;
    int32_t width = 0;
    int32_t height = 0;
    double fps = 25.0;
    int32_t start = 0;
    RunEnd end = RunEnd::Complete;
    // When set and raised while the report is drawn (a signal), drawing stops and the text is empty.
    const std::atomic<bool>* stop = nullptr;
};

// Width in pixels of a chart's plot area: a series longer than this is reduced to one bucket per
// pixel column, keeping the minimum and maximum of each bucket so no spike disappears.
inline constexpr int REPORT_PLOT_WIDTH = 900;

// At most this many events are listed one by one; the rest are counted (every event stays shaded).
inline constexpr size_t REPORT_EVENT_ROWS = 5000;

// How the run ended, in words.
const char* runEndText(RunEnd end);

// The whole report as text, or empty when `run.stop` was raised. `rows` are the rows of the run in
// frame order; `legend` the detectors that were switched on.
std::string renderHtmlReport(const ReportRun& run, const std::vector<Row>& rows, const std::vector<Event>& events,
                             const std::vector<DetectorInfo>& legend);

// Writes the report to `path`. Returns false, with errno set, when the file cannot be written.
bool writeHtmlReport(const std::string& path, const ReportRun& run, const std::vector<Row>& rows,
                     const std::vector<Event>& events, const std::vector<DetectorInfo>& legend);
