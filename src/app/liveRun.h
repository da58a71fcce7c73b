// The run over a live input (--live URL): frames analysed as they arrive, stretch by stretch. A
// stretch ends when the signal is lost (no packet for --loss-after seconds: a "signal_lost" event
// opens and the input is reopened with growing pauses until frames return or --reconnect-limit
// attempts in a row have failed), when the frame size or rate changes (a new segment: a note and a
// "new_segment" event) or when the run ends (a stop signal, --frames, the end of standard input).
//
// Rows number the frames of the stream as received: a frame skipped because the analysis fell behind
// keeps its number (so the frame after it is not consecutive), and a lost signal advances the number
// by the frame periods it lasted, so frame / fps stays close to the time since the run began.
#pragma once

#include "app/options.h"
#include "app/sink.h"

// Runs the live watch described by the options and returns the exit status. `served`, when given, is
// one more output (the metrics of --listen), told of rows, events and the input's state like the others.
int runLive(const char* program, const Options& options, RowSink* served = nullptr);
