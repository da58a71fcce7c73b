// The way a run ended and its stable name, shared by the program's outputs and the library's summary.
#pragma once

#include "analysis/engine.h"

// How the run ended, as the outputs report it.
struct RunEnding {
    RunOutcome outcome;
    bool interrupted = false;  // SIGINT or SIGTERM
    int signal = 0;            // the signal that stopped it
};

// Stable name of the way a run ended (JSON Lines "end" member).
const char* endingName(const RunEnding& ending);
const char* runEndName(RunEnd end);
