// The progress line on standard error: rewritten in place at most a few times a second (frames
// done, of how many when known, frames per second, elapsed time, time left when known) and erased
// at the end, so nothing of it stays between the lines of other output.
#pragma once

#include <chrono>
#include <string>

#include "app/sink.h"

// When the console rows go to the same terminal, the driver calls beforeRow() ahead of every row:
// the line is taken away so the row scrolls up in its place, and row() puts it back below it.
class ProgressSink : public RowSink {
public:
    ProgressSink(FILE* out, bool sharesTerminal);
    void beforeRow();
    void begin(const RunInfo& run) override;
    bool row(const FrameRow& row) override;
    void end(const OutputEnding& ending) override;

private:
    using Clock = std::chrono::steady_clock;
    void draw(Clock::time_point now);

    FILE* out_;
    bool sharesTerminal_;
    std::string line_;  // the text last drawn
    int64_t expected_ = -1;
    int64_t done_ = 0;
    Clock::time_point started_;
    Clock::time_point drawn_;
};
