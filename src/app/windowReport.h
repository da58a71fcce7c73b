// The HTML report of a live watch (--live with --report): it covers the last --window of the stream
// (default an hour), so its memory stays bounded however long the watch runs. The rows of the window
// are kept in a ring, and the events that overlap it (closed ones, and those still open, drawn up to
// the last row). The report is written under a temporary name and renamed into place when the watch
// ends, a stop by SIGINT or SIGTERM included, and refreshed once a minute while it runs.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "app/sink.h"
#include "page/htmlReport.h"

class WindowReportSink : public RowSink {
public:
    // Seconds between two refreshes of the report while the watch runs.
    static constexpr double REFRESH_SECONDS = 60.0;

    WindowReportSink(std::string path, double windowSeconds, std::vector<ReportDetector> legend);
    void begin(const RunInfo& run) override;
    bool row(const FrameRow& row) override;
    void event(const EventChange& change) override;
    void end(const OutputEnding& ending) override;
    std::string failure() const override { return failure_; }

    // The rows and events the report would show now (events sorted, open ones drawn to the last row).
    const std::deque<lumaqc_row>& rows() const { return rows_; }
    std::vector<ReportEvent> events() const;

private:
    void forget();
    void write(int end);  // lumaqc_run_end

    std::string path_;
    double windowSeconds_;
    std::vector<ReportDetector> legend_;
    RunInfo run_;
    std::deque<lumaqc_row> rows_;
    std::vector<ReportEvent> closed_;
    std::vector<ReportEvent> open_;
    size_t prunedAt_ = 0;   // the number of closed events after the last pruning
    double lastWrite_ = 0;  // monotonic seconds of the last write (or of begin())
    std::string failure_;
};
