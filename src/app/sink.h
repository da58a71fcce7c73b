// Outputs of a run. The console, the log, the JSON Lines file, the progress line (and any later
// report) are interchangeable sinks; the driver treats them alike:
//
//   sink.begin(run)        once, before the first row, with the description of the run
//   sink.row(row)          once per analysed frame, in frame order; false asks the run to stop
//                          after this row (the reader of standard output has gone)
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

// How the run ended, as the outputs report it.
struct RunEnding {
    RunOutcome outcome;
    bool interrupted = false;  // SIGINT or SIGTERM
    int signal = 0;            // the signal that stopped it
};

// Stable name of the way a run ended (JSON Lines "end" member).
const char* endingName(const RunEnding& ending);

class RowSink {
public:
    virtual ~RowSink() = default;
    virtual void begin(const RunInfo& run) = 0;
    virtual bool row(const Row& row) = 0;
    virtual void end(const RunEnding& ending) = 0;
    virtual std::string failure() const { return {}; }
};
