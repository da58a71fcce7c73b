// How a run ends, decided in one place: the notes it leaves on standard error and its exit status,
// each chosen from an ordered table where the first row that applies wins.
#pragma once

#include <string>
#include <vector>

#include "lumaqc/lumaqc.h"

// Exit statuses besides 0. A stop signal gives 128 + its number: SIGHUP 129, SIGINT 130, SIGTERM 143.
inline constexpr int STATUS_WRITE_ERROR = 1;    // an output could not be written
inline constexpr int STATUS_PIPE_CLOSED = 141;  // 128 + SIGPIPE: the reader of standard output has gone
inline constexpr int STATUS_REFUSED = 255;      // invalid arguments, unusable input, read error, out of memory

// What the driver knows once the run has stopped.
struct RunFacts {
    lumaqc_run_details details{};       // from the library
    std::vector<std::string> inputNotes;  // the library's notes of how the input ended
    bool compressed = false;    // a compressed input: its notes and status come from the decoder
    bool console = false;       // rows go to the console (a raw input's read error is reported there)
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
