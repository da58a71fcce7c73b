/*
 * Collects the run in a RowStore and turns it into an HTML page when the run ends.
 * ReportSink::end() takes everything from the store, so the store must outlive the sink and have
 * received the last row and event by then. The page goes through the output stream, and only a
 * complete write lets finishReplacedFile() put it in place.
 */
#include "app/reportSink.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

std::vector<ReportDetector> reportLegend(const lumaqc_event_options* options) {
    std::vector<ReportDetector> legend;
    lumaqc_detector_info d{};
    // Indexes are tried from 0 until the library returns something other than OK, which ends the
    // list.
    for (int i = 0; lumaqc_event_options_detector(options, i, &d, sizeof d) == LUMAQC_OK; i++) {
        legend.push_back({d.name, d.rule});
    }
    return legend;
}

void sortReportEvents(std::vector<ReportEvent>& events) {
    // A stable sort keeps events that compare equal in the order they closed.
    std::stable_sort(events.begin(), events.end(), [](const ReportEvent& a, const ReportEvent& b) {
        return lumaqc_event_order(&a.event, &b.event) < 0;
    });
}

int reportEnd(const OutputEnding& ending) {
    return ending.interrupted ? LUMAQC_END_INTERRUPTED : ending.details.end;
}

void RowStore::event(const EventChange& change) {
    // An opening event is skipped because its fields are not final yet; the same event comes again
    // when it closes.
    if (change.state == EventChange::State::Closed) {
        events_.push_back(ReportEvent{change.event, change.confidence});
        sorted_ = false;
    }
}

const std::vector<ReportEvent>& RowStore::events() {
    if (!sorted_) {
        sortReportEvents(events_);
        sorted_ = true;
    }
    return events_;
}

ReportSink::ReportSink(ReplacedFile file, const std::string& name, RowStore& store, const std::atomic<bool>* stop)
    : file_(std::move(file)), name_(name), out_(file_.file, name, true), store_(store), stop_(stop) {
    file_.file = nullptr;  // the stream closes it
}

// If end() never ran, the unfinished report is discarded.
ReportSink::~ReportSink() { finishReplacedFile(&file_, false); }

void ReportSink::end(const OutputEnding& ending) {
    const RunInfo& info = store_.run();
    ReportRun run;
    run.input = info.input;
    run.width = info.width;
    run.height = info.height;
    run.fps = info.fps;
    run.start = info.start;
    run.end = reportEnd(ending);
    // A run already stopped by a signal still gets its report; a signal after the last row stops it.
    run.stop = ending.interrupted ? nullptr : stop_;
    const std::string html = renderHtmlReport(run, store_.rows(), store_.events(), store_.legend());
    // An empty page means the drawing was abandoned, so nothing is written or renamed.
    if (html.empty()) {
        abandoned_ = true;
        out_.close();
        finishReplacedFile(&file_, false);
        return;
    }
    out_.write(html);
    // On the disk before the rename, so the name never points at a file still being written.
    if (!file_.temp.empty() && out_.writable()) {
        // fflush passes the stream's buffer to the system first; fsync alone would miss those
        // bytes.
        out_.checked(std::fflush(out_.file()) == 0 && ::fsync(::fileno(out_.file())) == 0);
    }
    // Closed before failure() is read, so that an error on closing also prevents the replacement.
    out_.close();
    const bool written = out_.failure().empty();
    const int error = finishReplacedFile(&file_, written);
    // After a failed write the stream's own error is the one to report, so a finishing error is
    // kept only when the write succeeded.
    if (written && error != 0) {
        finishError_ = name_ + ": " + std::strerror(error);
    }
}

std::string ReportSink::failure() const {
    const std::string failure = out_.failure();
    return failure.empty() ? finishError_ : failure;
}
