#include "app/windowReport.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "app/reportSink.h"
#include "files/outputFile.h"

namespace {

// Seconds on the monotonic clock, for the refreshes.
double monoNow() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

WindowReportSink::WindowReportSink(std::string path, double windowSeconds, std::vector<ReportDetector> legend)
    : path_(std::move(path)), windowSeconds_(windowSeconds), legend_(std::move(legend)) {}

void WindowReportSink::begin(const RunInfo& run) {
    run_ = run;
    lastWrite_ = monoNow();
}

bool WindowReportSink::row(const FrameRow& row) {
    rows_.push_back(row.row);
    forget();
    if (monoNow() - lastWrite_ >= REFRESH_SECONDS) {
        write(LUMAQC_END_COMPLETE);
    }
    return true;
}

void WindowReportSink::event(const EventChange& change) {
    const ReportEvent e{change.event, change.confidence};
    auto same = [&](const ReportEvent& o) {
        return std::strcmp(o.event.detector, e.event.detector) == 0 && o.event.first_frame == e.event.first_frame;
    };
    open_.erase(std::remove_if(open_.begin(), open_.end(), same), open_.end());
    if (change.state == EventChange::State::Open) {
        open_.push_back(e);
    } else {
        closed_.push_back(e);
    }
}

// Drops the rows older than the window, and the closed events that end before its first row: each
// time their number has doubled, so the pruning costs a constant per event.
void WindowReportSink::forget() {
    const double frames = windowSeconds_ * run_.fps;
    while (!rows_.empty() && rows_.back().frame - rows_.front().frame >= frames) {
        rows_.pop_front();
    }
    if (closed_.size() >= 2 * prunedAt_ + 64) {
        const int32_t first = rows_.empty() ? 0 : rows_.front().frame;
        closed_.erase(std::remove_if(closed_.begin(), closed_.end(), [&](const ReportEvent& e) { return e.event.last_frame < first; }),
                      closed_.end());
        prunedAt_ = closed_.size();
    }
}

std::vector<ReportEvent> WindowReportSink::events() const {
    std::vector<ReportEvent> events;
    if (rows_.empty()) {
        return events;
    }
    const int32_t first = rows_.front().frame;
    const int32_t last = rows_.back().frame;
    for (const ReportEvent& e : closed_) {
        if (e.event.last_frame >= first && e.event.first_frame <= last) {
            events.push_back(e);
        }
    }
    for (ReportEvent e : open_) {
        e.event.last_frame = std::max(e.event.last_frame, last);
        if (e.event.last_frame >= first && e.event.first_frame <= last) {
            events.push_back(e);
        }
    }
    sortReportEvents(events);
    return events;
}

void WindowReportSink::end(const OutputEnding& ending) { write(reportEnd(ending)); }

// Writes the report of the window as it is now; the previous one stays until the new one is whole.
// A failure is remembered (the first one) and the next refresh tries again.
void WindowReportSink::write(int end) {
    lastWrite_ = monoNow();
    if (rows_.empty()) {
        return;
    }
    ReportRun run;
    run.input = run_.input;
    run.width = run_.width;
    run.height = run_.height;
    run.fps = run_.fps;
    run.start = rows_.front().frame;
    run.end = end;
    const std::vector<lumaqc_row> rows(rows_.begin(), rows_.end());
    const std::string html = renderHtmlReport(run, rows, events(), legend_);
    ReplacedFile file = openReplacedFile(path_, nullptr);
    if (file.file == nullptr) {
        if (failure_.empty()) {
            failure_ = path_ + ": " + file.problem;
        }
        return;
    }
    bool written = std::fwrite(html.data(), 1, html.size(), file.file) == html.size();
    // On the disk before the rename, so the name never points at a file still being written.
    written = written && std::fflush(file.file) == 0 && (file.temp.empty() || ::fsync(::fileno(file.file)) == 0);
    const int error = written ? 0 : errno;
    const int finished = finishReplacedFile(&file, written);
    if (failure_.empty() && (error != 0 || finished != 0 || !written)) {
        failure_ = path_ + ": " + std::strerror(error != 0 ? error : finished != 0 ? finished : EIO);
    }
}
