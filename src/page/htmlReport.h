// The HTML report: one self-contained file (no network, no external script, font or image) with the
// run, a summary table and a time-series chart per indicator, the event intervals shaded across every
// chart, the event list and a guide to the columns. It is the program's page, drawn from the rows,
// events, column descriptors and detector legend of the public interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "lumaqc/lumaqc.h"

// What the report says about the run.
struct ReportRun {
    std::string input;
    int32_t width = 0;
    int32_t height = 0;
    double fps = 25.0;
    int32_t start = 0;
    int end = LUMAQC_END_COMPLETE;  // lumaqc_run_end
    // When set and raised while the report is drawn (a signal), drawing stops and the text is empty.
    const std::atomic<bool>* stop = nullptr;
};

// A closed event as the library handed it out (its detector text static), with its confidence.
struct ReportEvent {
    lumaqc_event event{};
    double confidence = 0.0;
};

// A detector of the legend (lumaqc_event_options_detector).
struct ReportDetector {
    std::string name;
    std::string rule;
};

// Width in pixels of a chart's plot area: a series longer than this is reduced to one bucket per
// pixel column, keeping the minimum and maximum of each bucket so no spike disappears.
inline constexpr int REPORT_PLOT_WIDTH = 900;

// At most this many events are listed one by one; the rest are counted (every event stays shaded).
inline constexpr size_t REPORT_EVENT_ROWS = 5000;

// How the run ended (lumaqc_run_end), in words.
const char* runEndText(int end);

// The whole report as text, or empty when `run.stop` was raised. `rows` are the rows of the run in
// frame order, `events` sorted as the summary lists them (lumaqc_event_order); `legend` the
// detectors that were switched on.
std::string renderHtmlReport(const ReportRun& run, const std::vector<lumaqc_row>& rows,
                             const std::vector<ReportEvent>& events, const std::vector<ReportDetector>& legend);

// Writes the report to `path`. Returns false, with errno set, when the file cannot be written.
bool writeHtmlReport(const std::string& path, const ReportRun& run, const std::vector<lumaqc_row>& rows,
                     const std::vector<ReportEvent>& events, const std::vector<ReportDetector>& legend);
