/*
 * Gathers what is known about a finished run and writes it as one HTML report. Nothing is written
 * until end(), which copies the run's facts out of the RowStore, takes its rows and events and
 * renders them in a single write. RowStore works the events out on demand and keeps them between
 * calls.
 */
#include "report/reportSink.h"

#include <cmath>

#include "app/json.h"

const std::vector<Event>& RowStore::events() {
    // The row count is the cache key: added rows force a fresh search, while a row changed in
    // place would not.
    if (!events_ || eventsOf_ != rows_.size()) {
        events_ = findEvents(rows_, options_);
        eventsOf_ = rows_.size();
    }
    return *events_;
}

std::string eventsJson(const std::vector<Event>& events, double fps) {
    std::string out = "[";
    for (const Event& e : events) {
        JsonObject o;
        o.string("detector", e.detector)
            .integer("first_frame", e.first)
            .integer("last_frame", e.last)
            .string("start", timecode(e.first, fps))
            .string("end", timecode(static_cast<int64_t>(e.last) + 1, fps))
            .number("start_seconds", eventStart(e, fps))
            .number("end_seconds", eventEnd(e, fps))
            .number("duration", eventDuration(e, fps))
            .number("peak", e.peak);
        if (out.size() > 1) {
            out += ",";
        }
        out += o.str();
    }
    return out + "]";
}

ReportSink::ReportSink(FILE* file, const std::string& name, RowStore& store)
    : out_(file, name, true), store_(store) {}

void ReportSink::end(const RunEnding& ending) {
    const RunInfo& info = store_.run();
    ReportRun run;
    run.input = info.input;
    run.width = info.width;
    run.height = info.height;
    run.fps = info.fps;
    run.start = info.start;
    // The interrupted flag wins over the outcome the engine recorded.
    run.end = ending.interrupted ? RunEnd::Interrupted : ending.outcome.end;
    out_.write(renderHtmlReport(run, store_.rows(), store_.events(), store_.options()));
    out_.close();
}
