// The bridge between the engine's own rows and events and the public ones the sinks take, for the
// drivers that still run the engine themselves (the live watch) and the outputs drawn by the report
// layer (the HTML report).
#pragma once

#include <string>
#include <vector>

#include "analysis/row.h"
#include "app/sink.h"
#include "report/events.h"
#include "run/runEnding.h"

// The row as the library hands it out: its time frame / fps, each value's state from the kept bits.
FrameRow publicRow(const Row& row, double fps);
// The engine's row of a public one (the kept bits from the states).
Row engineRow(const FrameRow& row);

// The event as the library hands it out; its detector text is kept for the program's lifetime.
lumaqc_event publicEvent(const Event& event, double fps);
Event engineEvent(const lumaqc_event& event, double confidence);

// How the run ended, in the engine's terms (a signal's stop is Interrupted).
RunEnd engineEnd(const OutputEnding& ending);
// The outputs' ending of an engine run.
OutputEnding outputEnding(const RunEnding& ending);

// runAnalysis for a consumer that may run out of memory: a row it cannot take stops the run, which
// ends in order (its workers joined) before std::bad_alloc reaches the caller.
RunOutcome runAnalysisOrThrow(FrameSource& source, const RunConfig& config, const RowConsumer& consume);

// A change of an engine event, for the sinks.
EventChange changeOf(EventChange::State state, const Event& event, double fps, double streamTime, double wallTime);
