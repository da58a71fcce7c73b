/*
 * Builds each row and event line in one reused string and writes it to the output stream: the
 * library supplies the row, event and summary objects, and live or added members are spliced in
 * before the closing brace. begin() must come first, as it sets the fps the later lines use, and
 * end() writes the summary and closes the stream. A live stamp also switches on flushing after
 * each row.
 */
#include "app/jsonlSink.h"

#include <cmath>

#include "lumaqc/lumaqc.h"
#include "text/json.h"

namespace {

// The library's JSON text of a row or an event, into `line`.
template <typename Write>
void libraryLine(std::string& line, Write write) {
    char buf[2048];
    const size_t n = write(buf, sizeof buf);
    // `n` excludes the terminating NUL, so 2047 characters fit the buffer, while 2048 take the
    // second call with 2049 bytes. `write` then runs twice and must give the same text both times.
    if (n < sizeof buf) {
        line.assign(buf, n);
        return;
    }
    line.assign(n + 1, '\0');
    write(line.data(), line.size());
    line.resize(n);
}

// Members after those of the library's object: its closing brace makes way for them.
void appendMembers(std::string& line, const JsonObject& members) {
    const std::string more = members.str();  // "{...}"
    if (more.size() > 2 && !line.empty()) {
        // {"a":1} and {"b":2} become {"a":1,"b":2}. The comma is added unconditionally, so the
        // first object must have a member of its own.
        line.pop_back();
        line += ',';
        line.append(more, 1, std::string::npos);
    }
}

}  // namespace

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
    libraryLine(line_, [&](char* buf, size_t size) {
        return lumaqc_row_json(&row.row, row.measure, LUMAQC_MEASURE_COUNT, fps_, buf, size);
    });
    if (stamp_ != nullptr) {
        JsonObject o;
        o.number("stream_time", stamp_->streamTime).number("wall_time", stamp_->wallTime).integer("skipped", stamp_->skipped);
        appendMembers(line_, o);
    }
    line_ += '\n';
    out_.write(line_);
    if (stamp_ != nullptr) {
        flush();
    }
    // Only a reader that has gone stops the run from here; a failed write is told through
    // failure().
    return !out_.readerGone();
}

void JsonlSink::flush() {
    if (out_.writable()) {
        out_.checked(std::fflush(out_.file()) == 0);
    }
}

void JsonlSink::event(const EventChange& change) {
    libraryLine(line_, [&](char* buf, size_t size) {
        return lumaqc_event_json(&change.event, change.confidence, change.state == EventChange::State::Open ? 1 : 0,
                                 fps_, buf, size);
    });
    if (stamp_ != nullptr) {
        JsonObject o;
        o.number("stream_time", change.streamTime).number("wall_time", change.wallTime);
        appendMembers(line_, o);
    }
    line_ += '\n';
    out_.write(line_);
    flush();
}

void JsonlSink::end(const OutputEnding&) {
    const char* json = "";
    if (analyser_ != nullptr) {
        lumaqc_summary_json(analyser_, &json);
    }
    std::string text = json;
    JsonObject members;
    for (const auto& [key, value] : extra_) {
        // The callbacks run now, not when they were added, so they give the state at the run's
        // end.
        members.raw(key, value());
    }
    appendMembers(text, members);
    out_.write(text + "\n");
    out_.close();
}
