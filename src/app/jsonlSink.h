// JSON Lines: one object per line.
//   {"type":"run", "program", "version", "input", "stream", "width", "height", "fps",
//    "start_frame", "requested_frames" (null when not given), "expected_frames" (null when unknown)}
//   {"type":"frame", "frame", "time" (frame / fps, seconds), then every indicator under its
//    lumaqc_column_name(c)}                                                    one per analysed frame
//   {"type":"summary", "frames", "end", "indicators": {name: {"count", "min", "max", "mean"}}, then
//    every member added with addSummaryMember}
//   {"type":"event", "state" ("open" or "closed"), "detector", "first_frame", "last_frame", "start",
//    "end", "start_seconds", "end_seconds", "duration", "peak"}          right after the row that
//    made the change (a live input's lost signal too); flushed at once
// In live mode rows and events also carry "stream_time" (the stream's timestamp, seconds) and
// "wall_time" (seconds since the Unix epoch), rows "skipped" (frames dropped before this one since
// the run began), and every line is flushed as it is written.
// Numbers are in their shortest round-trip form, NaN and infinity null; indicator values are the
// computed doubles (exposure before its truncation). Summary statistics cover the measured values
// (finite and not -1, see lumaqc_column_stats); "count" is the number of measured frames.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "app/sink.h"
#include "files/outputStream.h"
#include "text/json.h"

// The live members of the next row, set by the live driver before each row.
struct FrameStamp {
    double streamTime = 0.0;
    double wallTime = 0.0;
    int64_t skipped = 0;
};

class JsonlSink : public RowSink {
public:
    // Writes to `file` ("name" in error lines); `owned` files are closed at the end.
    JsonlSink(FILE* file, const std::string& name, bool owned);
    // A later output adds its own member to the summary object: `value` returns its JSON text.
    void addSummaryMember(std::string key, std::function<std::string()> value);
    // The summary object is the one the analyser `a` wrote (lumaqc_summary_json), read when the run ends.
    void setSummaryFrom(const lumaqc_analyser* a) { analyser_ = a; }

    // Live mode: rows take their live members from `stamp`, and every line is flushed.
    void setLiveStamp(const FrameStamp* stamp) { stamp_ = stamp; }

    void begin(const RunInfo& run) override;
    bool row(const FrameRow& row) override;
    void event(const EventChange& change) override;
    void end(const OutputEnding& ending) override;
    std::string failure() const override { return out_.failure(); }
    bool readerGone() const { return out_.readerGone(); }

private:
    void flush();

    OutputStream out_;
    double fps_ = 25.0;
    std::vector<std::pair<std::string, std::function<std::string()>>> extra_;
    const lumaqc_analyser* analyser_ = nullptr;
    std::string line_;  // the line being written
    const FrameStamp* stamp_ = nullptr;
};
