// How a run ends, decided in one place: the notes it leaves on standard error and its exit status,
// each chosen from an ordered table where the first row that applies wins.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/engine.h"

// Exit statuses besides 0. A stop signal gives 128 + its number: SIGHUP 129, SIGINT 130, SIGTERM 143.
inline constexpr int STATUS_WRITE_ERROR = 1;    // an output could not be written
inline constexpr int STATUS_PIPE_CLOSED = 141;  // 128 + SIGPIPE: the reader of standard output has gone
inline constexpr int STATUS_REFUSED = 255;      // invalid arguments, unusable input, read error, out of memory

// What the driver knows once the run has stopped.
struct RunFacts {
    RunOutcome outcome;
    std::string input;          // the input's name as given
    int32_t start = 0;          // start frame
    int64_t requested = -1;     // frames asked for on the command line (-1: all)
    int64_t count = -1;         // frames the run was to analyse (-1: until the input ends)
    int64_t inputBytes = 0;     // bytes of the input (a stream's: bytes read)
    int64_t frameBytes = 0;     // bytes of one whole frame
    int64_t lumaBytes = 0;      // bytes of one luma plane
    bool stream = false;        // read front to back (pipe, terminal, socket)
    int64_t streamFrameBytes = 0;  // a stream's bytes of the frame it ended in
    bool decoded = false;       // a compressed input: its notes and status come from the decoder
    std::vector<std::string> decodedNotes;
    int decodedStatus = 0;
    bool console = false;       // rows go to the console (a read error is reported there)
    bool interrupted = false;   // a stop signal arrived during the run
    int signal = 0;             // the last stop signal, also one after the last row
    bool reportAbandoned = false;  // a signal after the last row stopped the report being drawn
    std::string reportPath;
    std::vector<std::string> writeFailures;  // outputs a write failed on, as their sinks name them
    bool readerGone = false;    // standard output's reader went away
};

const char* stopSignalName(int signal);

// The lines (without the "lumaqc: " prefix) that tell how the run ended short of what was asked;
// they print before the outputs are closed.
std::vector<std::string> runNotes(const RunFacts& facts);

// The lines that tell what happened to the outputs as they were closed: a report a signal left
// unwritten, then every output a write failed on.
std::vector<std::string> outputNotes(const RunFacts& facts);

int exitStatus(const RunFacts& facts);
