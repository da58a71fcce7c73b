/*
 * Maps the end of a run to a fixed text; the `interrupted` flag outranks the outcome, so a
 * signalled run reads "interrupted" even when its outcome is Complete.
 */
#include "run/runEnding.h"

const char* endingName(const RunEnding& ending) { return ending.interrupted ? "interrupted" : runEndName(ending.outcome.end); }

const char* runEndName(RunEnd end) {
    switch (end) {
        case RunEnd::Complete:
            return "complete";
        case RunEnd::EndOfInput:
            return "end_of_input";
        case RunEnd::Incomplete:
            return "incomplete";
        case RunEnd::ReadError:
            return "read_error";
        case RunEnd::Interrupted:
            return "interrupted";
        case RunEnd::SinkStopped:
            return "output_closed";
    }
    return "unknown";
}
