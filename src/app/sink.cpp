#include "app/sink.h"

#include <new>

const char* endingName(const RunEnding& ending) {
    if (ending.interrupted) {
        return "interrupted";
    }
    switch (ending.outcome.end) {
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

RunOutcome runAnalysisOrThrow(FrameSource& source, const RunConfig& config, const RowConsumer& consume) {
    bool memoryRanOut = false;
    const RunOutcome outcome = runAnalysis(source, config, [&](const Row& row) {
        try {
            return consume(row);
        } catch (const std::bad_alloc&) {
            memoryRanOut = true;
            return false;
        }
    });
    if (memoryRanOut) {
        throw std::bad_alloc();
    }
    return outcome;
}
