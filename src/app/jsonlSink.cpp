#include "app/jsonlSink.h"

#include <cmath>

#include "text/json.h"
#include "lumaqc/lumaqc.h"
#include "app/engineRows.h"

JsonlSink::JsonlSink(FILE* file, const std::string& name, bool owned) : out_(file, name, owned) {}

void JsonlSink::addSummaryMember(std::string key, std::function<std::string()> value) {
    extra_.emplace_back(std::move(key), std::move(value));
}

void JsonlSink::begin(const RunInfo& run) {
    fps_ = run.fps;
    JsonObject o;
    o.string("type", "run")
        .string("program", "lumaqc")
        .string("version", LUMAQC_VERSION_STRING)
        .string("input", run.input)
        .boolean("stream", run.stream)
        .integer("width", run.width)
        .integer("height", run.height)
        .number("fps", run.fps)
        .integer("start_frame", run.start);
    if (run.requested >= 0) {
        o.integer("requested_frames", run.requested);
    } else {
        o.null("requested_frames");
    }
    if (run.expected >= 0) {
        o.integer("expected_frames", run.expected);
    } else {
        o.null("expected_frames");
    }
    out_.write(o.str() + "\n");
}

bool JsonlSink::row(const FrameRow& row) {
    frames_++;
    JsonObject o;
    o.string("type", "frame").integer("frame", row.row.frame).number("time", row.row.frame / fps_);
    for (int c = 0; c < LUMAQC_COLUMN_COUNT; c++) {
        const double v = row.row.value[c];
        o.number(lumaqc_column_name(c), v);
        stats_[static_cast<size_t>(c)].add(v);
    }
    for (int x = 0; x < LUMAQC_MEASURE_COUNT; x++) {
        o.number(lumaqc_measure_name(x), row.measure[x]);
    }
    if (stamp_ != nullptr) {
        o.number("stream_time", stamp_->streamTime).number("wall_time", stamp_->wallTime).integer("skipped", stamp_->skipped);
    }
    out_.write(o.str() + "\n");
    if (stamp_ != nullptr) {
        flush();
    }
    return !out_.readerGone();
}

void JsonlSink::flush() {
    if (out_.writable()) {
        out_.checked(std::fflush(out_.file()) == 0);
    }
}

void JsonlSink::event(const EventChange& change) {
    JsonObject o;
    o.string("type", "event").string("state", change.state == EventChange::State::Open ? "open" : "closed");
    addEventMembers(o, engineEvent(change.event, change.confidence), fps_);
    if (stamp_ != nullptr) {
        o.number("stream_time", change.streamTime).number("wall_time", change.wallTime);
    }
    out_.write(o.str() + "\n");
    flush();
}

void JsonlSink::end(const OutputEnding& ending) {
    JsonObject summary;
    summary.string("type", "summary")
        .integer("frames", frames_)
        .string("end", endingName(ending))
        .raw("indicators", indicatorsJson(stats_));
    for (const auto& [key, value] : extra_) {
        summary.raw(key, value());
    }
    out_.write(summary.str() + "\n");
    out_.close();
}
