// Outputs of a run. The console, the log, the JSON Lines file, the progress line (and any later
// report) are interchangeable sinks; the driver treats them alike:
//
//   sink.begin(run)        once, before the first row, with the description of the run
//   sink.row(row)          once per analysed frame, in frame order, with its extra measures; false
//                          asks the run to stop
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
// writing and remember the first error, so the other outputs and the run go on. Rows and events are
// the library's public types, as its callback hands them out.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "lumaqc/lumaqc.h"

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
    int threads = 0;         // --threads as given (0: the cores this process may use)
};

// One analysed frame: the library's row and its extra measures (lumaqc_item_measure).
struct FrameRow {
    lumaqc_row row{};
    double measure[LUMAQC_MEASURE_COUNT]{};
};

// An event as it opens (its first frame known, `last` the frame so far) and as it closes (every field
// final). Signal loss on a live input is the detector "signal_lost".
struct EventChange {
    enum class State { Open, Closed };
    State state = State::Open;
    lumaqc_event event{};     // its detector text is static
    double confidence = 0.0;  // lumaqc_item_confidence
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

// How the run ended, as the outputs are told.
struct OutputEnding {
    lumaqc_run_details details{};  // details.end is a lumaqc_run_end
    bool interrupted = false;      // SIGHUP, SIGINT or SIGTERM
    int signal = 0;                // the signal that stopped it
};

// The JSON Lines name of the ending ("complete", ..., "interrupted" when a signal stopped the run).
const char* endingName(const OutputEnding& ending);

// Writes the row's line of the console or log table (lumaqc_text_style); false on a write error.
bool writeRowText(FILE* out, const lumaqc_row& row, int style);

class RowSink {
public:
    virtual ~RowSink() = default;
    virtual void begin(const RunInfo& run) = 0;
    virtual bool row(const FrameRow& row) = 0;
    virtual void event(const EventChange& /*change*/) {}
    virtual void status(const LiveStatus& /*status*/) {}
    virtual void end(const OutputEnding& ending) = 0;
    virtual std::string failure() const { return {}; }
};
