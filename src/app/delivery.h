// The program's side of the library's callbacks: the notes it prints on standard error, and the
// items of a run handed to the outputs.
#pragma once

#include <string>
#include <vector>

#include "app/progressSink.h"
#include "app/sink.h"
#include "lumaqc/lumaqc.h"

// The library's notes (lumaqc_set_note_callback): printed as they come while the input is opened,
// held during the run, so that they follow the progress line's erasure.
struct NoteLines {
    bool holding = false;
    std::vector<std::string> lines;

    static void take(const char* line, void* user);
};

// Hands every item of the run (lumaqc_set_callback) to the outputs: a row to each of them (a false
// from one stops the run after it), an event as it opens or closes to those that take events, at the
// stream time of the frame it came at. Memory that runs out in an output stops the run, which ends
// in order; the driver then tells the error.
struct Delivery {
    lumaqc_analyser* analyser;
    std::vector<RowSink*> sinks;
    ProgressSink* progress;
    double fps;
    bool memoryRanOut = false;

    static int take(const lumaqc_item* item, void* user);
    int row(const lumaqc_row& row);
    int event(const lumaqc_item& item);
};
