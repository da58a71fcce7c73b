// How a run over a raw file or a stream ended short of what was asked, in words: the notes the
// library gives (lumaqc_notes) and the program prints on standard error. A compressed input's notes
// come from its decoder instead (decodedRunNotes).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/engine.h"

// What is known of the input once its run has stopped.
struct InputEnding {
    RunOutcome outcome;
    std::string input;             // the input's name as given
    int32_t start = 0;             // start frame
    int64_t requested = -1;        // frames asked for (-1: all)
    int64_t count = -1;            // frames the run was to analyse (-1: until the input ends)
    int64_t inputBytes = 0;        // bytes of the input (a stream's: bytes read)
    int64_t frameBytes = 0;        // bytes of one whole frame
    int64_t lumaBytes = 0;         // bytes of one luma plane
    bool stream = false;           // read front to back (pipe, terminal, socket)
    int64_t streamFrameBytes = 0;  // a stream's bytes of the frame it ended in
};

// The first rule of an ordered table that applies gives the lines (none when the run did all it
// was asked, or was stopped).
std::vector<std::string> inputEndingNotes(const InputEnding& facts);
