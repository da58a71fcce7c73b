// JSON Lines: one object per line.
//   {"type":"run", "program", "version", "input", "stream", "width", "height", "fps",
//    "start_frame", "requested_frames" (null when not given), "expected_frames" (null when unknown)}
//   {"type":"frame", "frame", "time" (frame / fps, seconds), then every indicator under its
//    COLUMNS[c].jsonName}                                                      one per analysed frame
//   {"type":"summary", "frames", "end", "indicators": {name: {"count", "min", "max", "mean"}}, then
//    every member added with addSummaryMember}
// Numbers are in their shortest round-trip form, NaN and infinity null; indicator values are the
// computed doubles (exposure before its truncation). Summary statistics cover the measured values
// (finite and not -1, see ColumnSummary); "count" is the number of measured frames.
#pragma once

#include <array>
#include <functional>
#include <utility>
#include <vector>

#include "output/outputStream.h"
#include "app/sink.h"
#include "report/columnSummary.h"

// The summary's "indicators" object: each column's count of measured frames, min, max and mean.
std::string indicatorsJson(const std::array<ColumnSummary, COLUMN_COUNT>& stats);

class JsonlSink : public RowSink {
public:
    // Writes to `file` ("name" in error lines); `owned` files are closed at the end.
    JsonlSink(FILE* file, const std::string& name, bool owned);
    // A later output adds its own member to the summary object: `value` returns its JSON text.
    void addSummaryMember(std::string key, std::function<std::string()> value);

    void begin(const RunInfo& run) override;
    bool row(const Row& row) override;
    void end(const RunEnding& ending) override;
    std::string failure() const override { return out_.failure(); }
    bool readerGone() const { return out_.readerGone(); }

private:
    OutputStream out_;
    double fps_ = 25.0;
    int64_t frames_ = 0;
    std::array<ColumnSummary, COLUMN_COUNT> stats_{};
    std::vector<std::pair<std::string, std::function<std::string()>>> extra_;
};
