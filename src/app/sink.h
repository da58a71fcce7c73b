// Outputs of a run. The console, the log, the JSON Lines file, the progress line (and any later
// report) are interchangeable sinks; the driver treats them alike:
//
//   sink.begin(run)        once, before the first row, with the description of the run
//   sink.row(row)          once per analysed frame, in frame order; false asks the run to stop
//                          after this row (the reader of standard output has gone)
//   sink.event(change)     when an event opens and when it closes, right after the row that made it
//                          certain (in frame order); sinks that ignore events keep the default
//   sink.status(status)    on a live input, whenever the input's state changes (signal lost or back,
//                          frames skipped, a new segment) and about once a second otherwise
//   sink.end(ending)       once, after the last row, with how the run ended; flushes and closes
//   sink.failure()         after end(): empty when every write succeeded, otherwise one line
//                          naming the output and the error, which the driver prints on stderr
//
// A sink never prints to standard error itself and never exits; a failed write makes it stop
// writing and remember the first error, so the other outputs and the run go on.
#pragma once

#include <cstdint>
#include <string>

#include "analysis/engine.h"
#include "analysis/row.h"
#include "report/events.h"
#include "run/runEnding.h"

// What the run is about to analyse.
struct RunInfo {
    std::string input;     // as given on the command line ("-" for standard input)
    bool stream = false;   // read front to back (pipe, FIFO, character device)
    int32_t width = 0;
    int32_t height = 0;
    double fps = 25.0;
    int32_t start = 0;
    int64_t requested = -1;  // NumberOfFrames as given; -1 when not given
    int64_t expected = -1;   // frames the run analyses when the input holds them all; -1 unknown
    int threads = 0;         // --threads as given (0: online cores)
};

// An event as it opens (its first frame known, `last` the frame so far) and as it closes (every field
// final). Signal loss on a live input is the detector "signal_lost".
struct EventChange {
    enum class State { Open, Closed };
    State state = State::Open;
    Event event;
    double streamTime = 0.0;  // the stream timestamp, in seconds, of the frame that made the change
    double wallTime = 0.0;    // seconds since the Unix epoch when the change was seen
};

// The state of a live input, as the metrics and the live page show it.
struct LiveStatus {
    bool signal = true;            // frames are arriving
    int64_t framesSkipped = 0;     // whole frames dropped because analysis could not keep up
    int64_t decodeErrors = 0;      // packets or frames the decoder rejected
    int64_t segments = 1;          // 1 + the number of mid-stream changes of frame size or rate
    int32_t width = 0;             // the current segment's frame size and rate
    int32_t height = 0;
    double fps = 0.0;
    double lagSeconds = 0.0;       // how far the last analysed frame's stream time is behind the wall clock
    double wallTime = 0.0;         // seconds since the Unix epoch
};

class RowSink {
public:
    virtual ~RowSink() = default;
    virtual void begin(const RunInfo& run) = 0;
    virtual bool row(const Row& row) = 0;
    virtual void event(const EventChange& /*change*/) {}
    virtual void status(const LiveStatus& /*status*/) {}
    virtual void end(const RunEnding& ending) = 0;
    virtual std::string failure() const { return {}; }
};

// runAnalysis for a consumer that may run out of memory: a row it cannot take stops the run, which
// ends in order (its workers joined) before std::bad_alloc reaches the caller.
RunOutcome runAnalysisOrThrow(FrameSource& source, const RunConfig& config, const RowConsumer& consume);
