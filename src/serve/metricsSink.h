// The output that feeds the HTTP server: every row, event and status of the run goes into the shared
// MetricsState (a short lock, no I/O), so a slow client never holds the run up.
#pragma once

#include "app/sink.h"
#include "serve/metricsState.h"

class MetricsSink : public RowSink {
public:
    explicit MetricsSink(MetricsState& state) : state_(state) {}

    void begin(const RunInfo& run) override { state_.begin(run); }
    bool row(const FrameRow& row) override {
        state_.addRow(row.row);
        return true;
    }
    void event(const EventChange& change) override { state_.addEvent(change); }
    void status(const LiveStatus& status) override { state_.setStatus(status); }
    void end(const OutputEnding& ending) override { state_.end(ending); }

private:
    MetricsState& state_;
};
