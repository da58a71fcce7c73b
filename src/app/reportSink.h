// The outputs that need the whole run: a store of every row and every closed event, and the HTML
// report written from it.
#pragma once

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/sink.h"
#include "files/outputFile.h"
#include "files/outputStream.h"
#include "page/htmlReport.h"

// The report's legend: the detectors the library's event options switch on.
std::vector<ReportDetector> reportLegend(const lumaqc_event_options* options);
// Sorts events as the summary lists them (lumaqc_event_order).
void sortReportEvents(std::vector<ReportEvent>& events);
// How the run ended, for the report (a signal's stop is interrupted).
int reportEnd(const OutputEnding& ending);

// Keeps every row in memory: 152 bytes a frame, about 41 MB for three hours at 25 fps (up to twice
// that while the vector grows).
class RowStore : public RowSink {
public:
    explicit RowStore(std::vector<ReportDetector> legend) : legend_(std::move(legend)) {}
    void begin(const RunInfo& run) override { run_ = run; }
    bool row(const FrameRow& row) override {
        rows_.push_back(row.row);
        return true;
    }
    void event(const EventChange& change) override;
    void end(const OutputEnding&) override {}

    const RunInfo& run() const { return run_; }
    const std::vector<lumaqc_row>& rows() const { return rows_; }
    const std::vector<ReportDetector>& legend() const { return legend_; }
    // The closed events told so far, sorted by first frame, then by detector order.
    const std::vector<ReportEvent>& events();

private:
    std::vector<ReportDetector> legend_;
    RunInfo run_;
    std::vector<lumaqc_row> rows_;
    std::vector<ReportEvent> events_;
    bool sorted_ = true;
};

// Writes the HTML report of the store's run when the run ends, under a temporary name renamed into
// place once complete. A raised `stop` (a signal after the last row) abandons the drawing: the
// temporary file is removed and the previous report, if any, stays.
class ReportSink : public RowSink {
public:
    ReportSink(ReplacedFile file, const std::string& name, RowStore& store, const std::atomic<bool>* stop);
    ~ReportSink() override;
    void begin(const RunInfo&) override {}
    bool row(const FrameRow&) override { return true; }
    void end(const OutputEnding& ending) override;
    std::string failure() const override;
    bool abandoned() const { return abandoned_; }

private:
    ReplacedFile file_;
    std::string name_;
    OutputStream out_;
    RowStore& store_;
    const std::atomic<bool>* stop_;
    bool abandoned_ = false;
    std::string finishError_;  // the failed rename, or the flush or close before it
};
